#pragma once

// Messages for the player that arise where no prompt can be opened at once:
// on other threads, before the UI exists, or while another prompt is up.
// They wait here and the UI thread shows them one at a time in the info
// prompt. The runtime's reports of damaged settings files become one such
// message, listing every file.

#include <functional>
#include <string>

namespace tarnixui {

// Any thread. `closed` runs on the UI thread once the player has closed the
// prompt (or a newer prompt replaced it).
void queue_notice(std::string header, std::string text, std::function<void()> closed = {});

// UI thread, once per frame with no context open: when the prompt exists and
// shows nothing, opens the oldest waiting message (the damaged-file reports
// first gathered into one).
void show_queued_notices();

// The message that lists the damaged-file reports taken so far; empty when
// there are none. Takes them.
std::string take_damaged_files_notice();

} // namespace tarnixui
