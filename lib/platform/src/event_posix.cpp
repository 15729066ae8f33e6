/*
 * An event is an eventfd counter: signalling adds one, and waiting blocks until it is above zero,
 * then resets it, so three signals before a wait release one wait.
 */
#include "platform/event.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

int create_event() {
    int fd = eventfd(0, EFD_CLOEXEC);
    // Descriptor 0 is free only when standard input is closed.
    if (fd == 0) {
        // The duplicate gets the lowest free number from 1 up.
        const int other = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        close(fd);
        fd = other;
    }
    return fd < 0 ? -1 : fd;
}

void wait_for_event(int event) {
    if (event < 0) return;
    std::uint64_t count = 0;
    while (read(event, &count, sizeof(count)) < 0 && errno == EINTR) {}
}

void signal_event(int event) {
    const std::uint64_t one = 1;
    while (write(event, &one, sizeof(one)) < 0 && errno == EINTR) {}
}

bool close_event(int event) { return event < 0 || close(event) == 0; }

} // namespace platform
