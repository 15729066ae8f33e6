/*
 * Copies a configuration option into an atomic, once at registration and again from a change
 * callback, so other threads can read the atomic without touching the Config. The three overloads
 * only fix the type for one shared template.
 */
#include "settings_state.h"

#include <variant>

#include "kvn/config_tabs.h"

namespace kvn::config {

namespace detail {

namespace {

template <typename T>
void mirror_value(tarnix::config::Config& config, const std::string& id, std::atomic<T>& out) {
    tarnix::config::ConfigValue now = config.get_option_value(id);
    // A value of another type gives null here, and the atomic keeps its previous value.
    if (const T* v = std::get_if<T>(&now)) {
        out.store(*v);
    }
    // The callback holds a reference to the atomic, so the atomic must live as long as the
    // callback can fire.
    chain_change_callback(config, id,
                          [&out](tarnix::config::ConfigValue value, tarnix::config::ConfigValue,
                                 tarnix::config::OptionChangeContext context) {
                              // Pending values are the settings page's, not yet the game's.
                              if (context == tarnix::config::OptionChangeContext::Pending) {
                                  return;
                              }
                              if (const T* v = std::get_if<T>(&value)) {
                                  out.store(*v);
                              }
                          });
}

} // namespace

void mirror(tarnix::config::Config& config, const std::string& id, std::atomic<bool>& out) {
    mirror_value(config, id, out);
}
void mirror(tarnix::config::Config& config, const std::string& id, std::atomic<std::uint32_t>& out) {
    mirror_value(config, id, out);
}
void mirror(tarnix::config::Config& config, const std::string& id, std::atomic<double>& out) {
    mirror_value(config, id, out);
}

} // namespace detail

} // namespace kvn::config
