#include <tarnixui/menus/sound_tab.h>

#include <tarnixui/config/published_value.h>
#include <tarnixui/config/registry.h>

#include <atomic>
#include <stdexcept>

namespace tarnixui::config {

namespace {

std::atomic<bool> g_sound_tab_created{false};
// Read by the audio thread for every buffer; the UI thread changes the tab.
std::atomic<double> g_published_main_volume{100};

void require_created() {
    if (!g_sound_tab_created.load()) {
        throw std::runtime_error("sound config has not been created yet. Call create_sound_tab() first.");
    }
}

} // namespace

tarnix::config::Config& create_sound_tab(const std::string& name) {
    g_sound_tab_created.store(true);
    tarnix::config::Config& config = create_config_tab(name, "sound", false);
    config.add_percent_option("main_volume", "Main Volume", "Controls the main volume of the game.", 100);
    publish_option(config, "main_volume", g_published_main_volume);
    return config;
}

tarnix::config::Config& get_sound_config() {
    require_created();
    return get_config("sound");
}

double get_main_volume() {
    require_created();
    return g_published_main_volume.load();
}

} // namespace tarnixui::config
