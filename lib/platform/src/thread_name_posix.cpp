#include "platform/thread_name.h"

#include <pthread.h>

namespace platform {

void set_current_thread_name(const std::string& name) {
    // Longer names are refused outright (ERANGE), so they are cut first.
    pthread_setname_np(pthread_self(), name.substr(0, max_thread_name_length).c_str());
}

} // namespace platform
