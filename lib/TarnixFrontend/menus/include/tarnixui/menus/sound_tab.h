#pragma once

// The "sound" settings tab with the main volume; changes are saved at once and
// the file is written when the tab is left.

#include <string>

#include <tarnix/config.h>

namespace tarnixui::config {

tarnix::config::Config& create_sound_tab(const std::string& name);
tarnix::config::Config& get_sound_config();
// Any thread (the audio thread, for every buffer it queues): the saved main
// volume, 0 to 100, as published after every load and saved change.
double get_main_volume();

} // namespace tarnixui::config
