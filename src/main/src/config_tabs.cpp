/*
 * Sends config lookups through one replaceable registry, and lets a second change callback join
 * the one an option already has. The installed pointer is not owned here, so the registry must
 * outlive its use; storing null brings back the built-in one.
 */
#include "kvn/config_tabs.h"

#include <atomic>

namespace kvn::config {

namespace {
LocalTabRegistry& default_registry() {
    static LocalTabRegistry registry;
    return registry;
}
std::atomic<TabRegistry*> g_installed{nullptr};
} // namespace

void set_tab_registry(TabRegistry* registry) { g_installed.store(registry); }

TabRegistry& tab_registry() {
    TabRegistry* registry = g_installed.load();
    return registry ? *registry : default_registry();
}

tarnix::config::Config* find_config(const std::string& id) { return tab_registry().find_config(id); }

void chain_change_callback(tarnix::config::Config& config, const std::string& option_id,
                           tarnix::config::OptionChangeCallback callback) {
    auto found = config.schema.index_by_id.find(option_id);
    // An unknown option id is ignored and the callback dropped, with no error to the caller.
    if (found == config.schema.index_by_id.end()) {
        return;
    }
    auto existing = config.change_callbacks.find(found->second);
    if (existing == config.change_callbacks.end() || !existing->second) {
        config.add_option_change_callback(option_id, std::move(callback));
        return;
    }
    // Copied, so the lambda keeps its own callback whatever happens to the map entry. With A
    // registered, chaining B registers one callback that runs A, then B, with the same arguments.
    tarnix::config::OptionChangeCallback first = existing->second;
    config.add_option_change_callback(
        option_id, [first = std::move(first), second = std::move(callback)](tarnix::config::ConfigValue now,
                                                                            tarnix::config::ConfigValue before,
                                                                            tarnix::config::OptionChangeContext c) {
            first(now, before, c);
            second(now, before, c);
        });
}

} // namespace kvn::config
