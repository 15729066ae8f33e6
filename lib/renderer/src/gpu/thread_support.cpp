/*
 * Forwards thread naming and signal stack setup to the platform layer for the calling thread.
 */
#include "gpu/thread_support.h"

#include <platform/signal_stack.h>
#include <platform/thread_name.h>

namespace Prismo {

void setCurrentThreadName(const std::string& utf8Name) { platform::set_current_thread_name(utf8Name); }

void addCurrentThreadSignalStack() { platform::add_signal_stack(); }

} // namespace Prismo
