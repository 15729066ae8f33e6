#pragma once

// The error box's view of the drawing thread (ui_frame.cpp reports each
// present), so that a waiting box never waits for a prompt that thread would
// have to draw; and the drawing thread's frames while it waits for a box.

namespace tarnixui::detail {

void note_present();
// On the drawing thread, while it waits for a fatal error's box: its frames
// draw the shown documents as they are, and take no input or update passes.
bool waiting_for_box();

} // namespace tarnixui::detail
