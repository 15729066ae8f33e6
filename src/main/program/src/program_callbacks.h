#pragma once

// The game application's callbacks in the runtime's start record.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tarnix/start_config.h"

struct SDL_Window;

namespace kvn::program {

// The start record with every callback set and the requeue flags filled; the
// arguments and the version are the caller's.
tarnix::StartConfig make_start_config();

// Formats the message, hands it to the error report (standard error and the
// message box) and ends the process with status 1.
[[noreturn]] void exit_error(const char* format, const char* text);

// The window icon, a PNG compiled into the program.
std::span<const std::uint8_t> window_icon_png();
// Sets the icon of `window`; false (no icon) when the image does not decode.
bool set_window_icon(SDL_Window* window, std::span<const std::uint8_t> png);

// The window the program made; null before window creation.
SDL_Window* program_window();

// Starts making the render interface and device for the renderer, when the
// graphics settings ask for Vulkan: it needs no window, so it goes on while the
// runtime makes the window, and the renderer context takes both over.
void prepare_render_device();

} // namespace kvn::program
