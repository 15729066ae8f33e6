// mods.json: the enabled mods, their order and the last game mode.
#include "fuzz_support.h"
#include "mods/mods_list.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = kvn_fuzz::write_input("mods.json", data, size);
    std::string latest_game_mode = "untouched";
    std::unordered_set<std::string> enabled;
    std::vector<std::string> ordered_ids;
    if (!tarnix::mods::read_mods_json(path, latest_game_mode, enabled, ordered_ids)) {
        KVN_FUZZ_CHECK(latest_game_mode == "untouched" && enabled.empty() && ordered_ids.empty());
    }
    return 0;
}
