/*
 * Keeps an eventfd descriptor in the pointer value of a HANDLE, with no allocation behind it. A
 * negative descriptor becomes a null handle, and null is passed on as -1.
 */
#include "d3d12/d3d12_event.h"

#include <cstdint>

#include "platform/event.h"

namespace grael {

namespace {

int descriptorOf(HANDLE event) { return event == nullptr ? -1 : int(reinterpret_cast<intptr_t>(event)); }

} // namespace

HANDLE createEvent() {
    const int fd = platform::create_event();
    return fd < 0 ? nullptr : reinterpret_cast<HANDLE>(intptr_t(fd));
}

void waitForEvent(HANDLE event) { platform::wait_for_event(descriptorOf(event)); }

void closeEvent(HANDLE event) { platform::close_event(descriptorOf(event)); }

} // namespace grael
