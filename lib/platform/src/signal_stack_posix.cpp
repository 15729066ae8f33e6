#include "platform/signal_stack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

namespace {

// Owned by one thread; its destructor runs as the thread ends.
struct ThreadSignalStack {
    void* mapping = nullptr;
    std::size_t mapping_size = 0;
    stack_t previous{};

    ~ThreadSignalStack() {
        if (mapping == nullptr) {
            return;
        }
        // The one that was set before (a sanitizer's, for one) goes back, so
        // whoever made it still finds it to free.
        if ((previous.ss_flags & SS_DISABLE) != 0) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            ::sigaltstack(&off, nullptr);
        } else {
            ::sigaltstack(&previous, nullptr);
        }
        ::munmap(mapping, mapping_size);
    }
};

thread_local ThreadSignalStack t_signal_stack;

} // namespace

bool add_signal_stack() {
    if (t_signal_stack.mapping != nullptr) {
        return true;
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t size = std::max<std::size_t>(signal_stack_size, SIGSTKSZ);
    const std::size_t usable = (size + page - 1) / page * page;
    void* mapping = ::mmap(nullptr, usable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return false;
    }
    // The lowest page is the guard: a handler that overruns its stack faults
    // there instead of writing over whatever lies below.
    ::mprotect(mapping, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + page;
    stack.ss_size = usable;
    stack_t previous{};
    if (::sigaltstack(&stack, &previous) != 0) {
        ::munmap(mapping, usable + page);
        return false;
    }
    t_signal_stack.mapping = mapping;
    t_signal_stack.mapping_size = usable + page;
    t_signal_stack.previous = previous;
    return true;
}

} // namespace platform
