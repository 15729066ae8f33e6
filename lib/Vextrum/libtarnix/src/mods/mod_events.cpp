// The event table and its runner.

#include <algorithm>
#include <cstdio>
#include <vector>

#include "mod_hooks.h"
#include "tarnix/error_report.h"
#include "mods/mod_manager.h"

namespace tarnix::mods {
namespace {

// Keeps a list of mod callbacks for each event index and runs them when guest code triggers the
// event. The table must be resized before callbacks are added, as add_event_callback throws on an
// index past its end. Sorting then puts each list in mod order, which is the order the trigger
// follows.
struct EventCallback {
    std::size_t mod_index;
    GuestFunction* function;
};

std::vector<std::vector<EventCallback>>& events() {
    static std::vector<std::vector<EventCallback>> table;
    return table;
}

} // namespace

void tarnix_trigger_event(std::uint8_t* rdram, RegisterContext* ctx, std::uint32_t event_index) {
    auto& table = events();
    if (event_index >= table.size()) {
        std::printf("Event %u triggered, but only %zu events have been registered!\n", event_index, table.size());
        report_error("Encountered an error with loaded mods: event index out of bounds");
        fatal_exit("lib/Vextrum/libtarnix/src/mod_events", __LINE__, "tarnix_trigger_event", 1);
    }
    // Callbacks work on the caller's own context. Restoring this copy after each one gives the
    // next callback the original arguments and the caller its registers back.
    const RegisterContext saved = *ctx;
    for (const EventCallback& callback : table[event_index]) {
        callback.function(rdram, ctx);
        *ctx = saved;
    }
}

void resize_event_table(std::size_t count) { events().resize(count); }
std::size_t num_events_registered() { return events().size(); }

void add_event_callback(std::size_t event_index, std::size_t mod_index, GuestFunction* function) {
    events().at(event_index).push_back({mod_index, function});
}

void sort_event_callbacks(const ModManager& manager) {
    for (auto& callbacks : events()) {
        std::sort(callbacks.begin(), callbacks.end(), [&](const EventCallback& a, const EventCallback& b) {
            return manager.get_mod_order_index(a.mod_index) < manager.get_mod_order_index(b.mod_index);
        });
    }
}

void clear_event_table() {
    for (auto& callbacks : events()) {
        callbacks.clear();
    }
    events().clear();
}

} // namespace tarnix::mods
