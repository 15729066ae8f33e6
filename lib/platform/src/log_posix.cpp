#include "platform/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace platform {
namespace {

// Formats into one buffer and writes it with a single write(2): stdio's lock
// would keep lines whole too, but not against a crash handler writing directly.
void write_line(const char* format, std::va_list args) {
    char line[2048];
    int length = std::vsnprintf(line, sizeof line - 1, format, args);
    if (length < 0) return;
    std::size_t size = static_cast<std::size_t>(length) < sizeof line - 1 ? static_cast<std::size_t>(length)
                                                                          : sizeof line - 2;
    line[size++] = '\n';
    std::fflush(stderr);  // whatever stdio still holds goes first
    const char* at = line;
    while (size > 0) {
        ssize_t written = ::write(STDERR_FILENO, at, size);
        if (written <= 0) return;
        at += written;
        size -= static_cast<std::size_t>(written);
    }
}

} // namespace

void log_error(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    write_line(format, args);
    va_end(args);
}

void fatal_error(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    write_line(format, args);
    va_end(args);
    std::abort();
}

void assertion_failed(const char* condition, const char* file, int line) {
    log_error("%s:%d: assertion failed: %s", file, line, condition);
    std::abort();
}

} // namespace platform
