#pragma once

// The "graphics" settings tab: the renderer's settings. Its changes need
// confirmation; every load and every write of graphics.json hands the saved
// values to the renderer as one GraphicsConfig.
//
// Threads: the tab's Config belongs to the UI thread (and to the main thread
// during start-up, before the UI runs). The renderer's reports (MSAA support,
// the display's refresh rate) come from the gfx thread and F11 from the main
// thread's event pump: those calls only record what happened, and
// process_graphics_reports() applies it to the Config on the UI thread. The
// fullscreen switch reaches the renderer at once, from the values published
// for other threads.

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include <tarnix/config.h>

namespace tarnixui::config {

tarnix::config::Config& create_graphics_tab(const std::string& name);
tarnix::config::Config& get_graphics_config();

// The pending value in context 1 (a page edit), the saved value otherwise.
void read_graphics_option(tarnix::config::ConfigValue& out, const std::string& option_id,
                          tarnix::config::OptionChangeContext context);
void update_downsampling_status(std::uint32_t resolution, tarnix::config::OptionChangeContext context);

// Start-up, on the main thread: without D3D12 its choice is shown as not
// available, with the reason; a saved choice of it stays as it is.
void update_api_availability(bool d3d12_available);
// Any thread (the gfx thread): recorded for the UI thread.
void update_msaa_availability(bool sample_positions_supported);
void update_framerate_description(unsigned refresh_rate);
// Any thread (the event pump on F11 and Alt+Enter): the renderer switches at
// once; the tab's saved window mode follows on the UI thread.
void toggle_fullscreen();

// UI thread: applies what the calls above recorded since the last pass.
void process_graphics_reports();

std::string build_framerate_description(unsigned refresh_rate);
// UI thread: the saved values to the renderer.
void apply_graphics_config();

// The stored form of ds_option: a number (truncated), a bool (0 or 1), or one
// of its keys; anything else is the default, "Off".
tarnix::config::ConfigValue downsampling_from_json(const nlohmann::json& value);

} // namespace tarnixui::config
