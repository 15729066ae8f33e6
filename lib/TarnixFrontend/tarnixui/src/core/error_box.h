#pragma once

// The error box's view of the drawing thread (ui_frame.cpp reports each
// present), so that a waiting box never waits for a prompt that thread would
// have to draw.

namespace tarnixui::detail {

void note_present();

} // namespace tarnixui::detail
