#pragma once

// Saved settings values that threads other than the UI's read: the value is
// copied into an atomic now and after every load or saved change, so that a
// reader never looks into the Config that the UI thread is changing. Pending
// values (a page's unapplied edits) are not published.

#include <atomic>
#include <string>
#include <utility>
#include <variant>

#include <tarnix/config.h>

namespace tarnixui::config {

// Adds a change callback after any the option already has.
inline void chain_option_change_callback(tarnix::config::Config& config, const std::string& id,
                                         tarnix::config::OptionChangeCallback callback) {
    auto found = config.schema.index_by_id.find(id);
    if (found == config.schema.index_by_id.end()) return;
    tarnix::config::OptionChangeCallback previous;
    if (auto it = config.change_callbacks.find(found->second); it != config.change_callbacks.end())
        previous = it->second;
    config.add_option_change_callback(id, [previous = std::move(previous), callback = std::move(callback)](
                                              tarnix::config::ConfigValue value, tarnix::config::ConfigValue old_value,
                                              tarnix::config::OptionChangeContext context) {
        if (previous) previous(value, old_value, context);
        callback(std::move(value), std::move(old_value), context);
    });
}

// `out` must outlive the Config (process-wide values do). T is the option's
// value type: bool, std::uint32_t or double.
template <typename T>
void publish_option(tarnix::config::Config& config, const std::string& id, std::atomic<T>& out) {
    tarnix::config::ConfigValue now = config.get_option_value(id);
    if (const T* v = std::get_if<T>(&now)) out.store(*v);
    chain_option_change_callback(config, id,
                                 [&out](tarnix::config::ConfigValue value, tarnix::config::ConfigValue,
                                        tarnix::config::OptionChangeContext context) {
                                     if (context == tarnix::config::OptionChangeContext::Pending) return;
                                     if (const T* v = std::get_if<T>(&value)) out.store(*v);
                                 });
}

} // namespace tarnixui::config
