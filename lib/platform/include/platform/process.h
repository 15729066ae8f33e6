#pragma once

// Other programs, started from this one and waited for.

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// The system's id of a started process; 0 is none.
using ProcessId = int;

// Starts the program at `path` with `arguments` as its whole argument list (the
// program's name first) and this process's environment. It inherits the standard
// streams and no other file of this process, and its signal mask and dispositions
// are the caller's (start_process is for ordinary threads, not signal handlers).
// Returns its id; 0 when it could not start, with the system's error number in
// `error`. A process that is never waited for stays listed until this one ends.
ProcessId start_process(const std::filesystem::path& path, const std::vector<std::string>& arguments, int& error);

// Waits until the process has ended, through interruptions by signals. Its exit
// status, or -1 when a signal ended it or it is no child of this process.
int wait_for_process(ProcessId process);

} // namespace platform
