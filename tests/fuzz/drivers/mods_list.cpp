// mods.json: the enabled mods, their order and the last game mode. Read from
// memory: the file path moves each unreadable input aside as a damaged copy.
#include "fuzz_support.h"
#include "mods/mods_list.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string latest_game_mode = "untouched";
    std::unordered_set<std::string> enabled;
    std::vector<std::string> ordered_ids;
    if (!tarnix::mods::read_mods_json_text(kvn_fuzz::text(data, size), latest_game_mode, enabled, ordered_ids)) {
        KVN_FUZZ_CHECK(latest_game_mode == "untouched" && enabled.empty() && ordered_ids.empty());
    }
    return 0;
}
