#pragma once

// The crash message box's seam: a function shown the message in place of the
// box, so that a test's crashing child records what the box would have shown
// instead of waiting for a player. Null restores the box.

namespace kvn::crash {

void set_message_box_hook(void (*hook)(const char* message));

} // namespace kvn::crash
