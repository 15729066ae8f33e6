#pragma once

// The active timers of the timer thread, ordered by expiry, then by address.
// A timer is in the set at most once: adding a timer that is already there
// with another expiry moves it.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace omnivale::detail {

class TimerSet {
public:
    struct Entry {
        std::uint64_t value; // the count at which the timer expires
        std::int32_t timer;  // guest address of the OSTimer
        auto operator<=>(const Entry&) const = default;
    };

    void add(std::int32_t timer, std::uint64_t value) {
        auto [it, inserted] = expiry_of_.try_emplace(timer, value);
        if (!inserted) {
            if (it->second == value) {
                return;
            }
            // Re-keyed, not added twice: the old entry would fire at the old time.
            by_expiry_.erase(Entry{it->second, timer});
            it->second = value;
        }
        by_expiry_.insert(Entry{value, timer});
    }

    bool empty() const { return by_expiry_.empty(); }
    std::size_t size() const { return by_expiry_.size(); }
    const Entry& first() const { return *by_expiry_.begin(); }

    Entry take_first() {
        Entry entry = *by_expiry_.begin();
        by_expiry_.erase(by_expiry_.begin());
        expiry_of_.erase(entry.timer);
        return entry;
    }

    const std::set<Entry>& entries() const { return by_expiry_; }

private:
    std::set<Entry> by_expiry_;
    std::map<std::int32_t, std::uint64_t> expiry_of_;
};

} // namespace omnivale::detail
