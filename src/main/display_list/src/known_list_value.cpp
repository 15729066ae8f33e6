// The build setting that names the extended list (see CMakeLists.txt).
#include "kvn/display_list/hook.h"

#ifndef KVN_KNOWN_LIST_FNV
#define KVN_KNOWN_LIST_FNV 0
#endif

namespace kvn {

std::uint64_t known_list_fnv() { return static_cast<std::uint64_t>(KVN_KNOWN_LIST_FNV); }

} // namespace kvn
