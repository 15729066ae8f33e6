#pragma once

// The SDL event pump: quit and the fullscreen keys, binding-scan input,
// mouse-click latches, controller hot-plug, file drops, and everything the
// menus need, which goes to the UI's event queue. Main thread only.

#include <cstdint>

#include <SDL.h>

#include <tarnixinput/controllers.h>

namespace tarnixinput {

// Drains SDL's queue; once per pass of the main loop.
void handle_events();
// Routes one event; true when the program must quit now.
bool handle_sdl_event(const SDL_Event& event);
// True once a handled event asked to quit; stays true.
bool is_quit_requested();

// 1: relative mouse mode, 2: hide the cursor, anything else: no request.
using MouseCaptureCallback = std::int32_t (*)();
void set_mouse_capture_callback(MouseCaptureCallback callback);

// To the UI's queue unless input is being captured or a scan ended in this pump.
void forward_event_to_ui(const SDL_Event& event);
// Gives the controllers met in single-player mode their profiles.
void assign_recorded_controllers();
std::int32_t get_or_create_controller_profile(const ControllerIdentity& identity);

} // namespace tarnixinput
