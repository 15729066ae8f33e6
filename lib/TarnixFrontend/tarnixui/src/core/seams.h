#pragma once

// The framework's parts that a test puts its own in place of: the clock of key
// repeats and the file picker's back end. The tests and the program's test probe
// reach this header through tarnixui_internal.

#include <cstdint>
#include <memory>

#include <tarnixui/file_dialog.h>

namespace tarnixui {

// The clock of key repeats, nanoseconds since start; the console runtime's by
// default (null restores it).
void set_ui_clock(std::int64_t (*clock)());

// Replaces the back end and the picker thread; null restores GTK. Not while a
// pick is running.
void set_file_picker_backend(std::unique_ptr<FilePickerBackend> backend);

} // namespace tarnixui
