#pragma once

// The platform layer's process-wide objects, with their lifetimes. Everything else
// belongs to an object its caller owns (a DynamicLibrary, a ReadOnlyFile, a code
// patch) or to the host.
//
// - libcurl (download_curl.cpp, loaded_curl()): loaded and initialised by the first
//   download, under its once flag, and never unloaded, since its global state is
//   not meant to be torn down while another thread may still use it; null for the
//   process when it cannot be loaded. Any thread.
// - The "logged once" flag of each KVN_LOG_ERROR_ONCE site (platform/log.h): one
//   atomic per call site, set by its first report. Any thread.
//
// Per thread, not per process:
// - the signal stack (signal_stack_posix.cpp, t_signal_stack): mapped by
//   add_signal_stack on the thread that calls it and unmapped as that thread ends,
//   after the stack it had before is put back.
