#include "d3d12/d3d12_event.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace grael {

namespace {

int descriptorOf(HANDLE event) { return int(reinterpret_cast<intptr_t>(event)); }

} // namespace

HANDLE createEvent() {
    int fd = eventfd(0, EFD_CLOEXEC);
    // Descriptor 0 would be the null handle (it is free only when standard input is closed).
    if (fd == 0) {
        const int other = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        close(fd);
        fd = other;
    }
    if (fd < 0) return nullptr;
    return reinterpret_cast<HANDLE>(intptr_t(fd));
}

void waitForEvent(HANDLE event) {
    if (event == nullptr) return;
    uint64_t count = 0;
    // A read takes the whole count, which is what an auto-reset event does to its signals.
    while (read(descriptorOf(event), &count, sizeof(count)) < 0 && errno == EINTR) {
    }
}

void closeEvent(HANDLE event) {
    if (event != nullptr) close(descriptorOf(event));
}

} // namespace grael
