/*
 * Sets an environment variable; without `replace`, an existing value stays and counts as success.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace platform {

bool set_environment_variable(const char* name, const char* value, bool replace) {
    return setenv(name, value, replace ? 1 : 0) == 0;
}

} // namespace platform
