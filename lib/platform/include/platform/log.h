#pragma once

// Reporting, in three tiers:
//   - log_error: a failure reported once, where it happens, as one line on standard
//     error. The text is the caller's own, without a prefix: many are messages that
//     players and tests read as they stand. KVN_LOG_ERROR_ONCE is for a call site
//     that would otherwise repeat its line every frame.
//   - KVN_ASSERT: an invariant that only our own code can break. It stays on in
//     every build; a broken one reports where and aborts, so the crash handler
//     writes its report.
//   - fatal_error: a request that cannot be carried out and cannot be refused;
//     reports and aborts the same way.

#include <atomic>

namespace platform {

// Writes the formatted text and a newline to standard error in one write, so
// that lines from different threads never interleave. Long lines are cut.
void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

[[noreturn]] void fatal_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

[[noreturn]] void assertion_failed(const char* condition, const char* file, int line);

} // namespace platform

#define KVN_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : ::platform::assertion_failed(#condition, __FILE__, __LINE__))

// The first call of this site logs; later ones are silent.
#define KVN_LOG_ERROR_ONCE(...)                                                   \
    do {                                                                          \
        static std::atomic<bool> kvn_logged_once_{false};                         \
        if (!kvn_logged_once_.exchange(true, std::memory_order_relaxed))          \
            ::platform::log_error(__VA_ARGS__);                                   \
    } while (false)
