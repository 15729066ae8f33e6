#pragma once

#include <unistd.h>

// The traps write their message on standard output; death tests match the
// child's standard error, so send one to the other inside the dying statement.
#define KVN_STDOUT_TO_STDERR() ::dup2(STDERR_FILENO, STDOUT_FILENO)
