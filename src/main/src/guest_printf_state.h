#pragma once

// What the guest printf keeps: the mod log (mod_log.txt in the working folder
// of the first print, tried once), and the mutex that keeps one print's output
// whole. Any game thread prints.

#include <cstdio>
#include <mutex>

#include "module_state.h"

namespace kvn::detail {

struct PrintfState {
    PrintfState() = default;
    PrintfState(const PrintfState&) = delete;
    PrintfState& operator=(const PrintfState&) = delete;
    ~PrintfState() {
        if (log != nullptr) {
            std::fclose(log);
        }
    }

    std::mutex mutex; // serialises the output and guards the log below
    std::FILE* log = nullptr;
    bool log_tried = false;
};

} // namespace kvn::detail
