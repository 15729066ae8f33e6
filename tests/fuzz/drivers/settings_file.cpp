// Settings files: a tab with an option of every kind, or a mod's settings file
// (the first byte's low bit picks; the next asks for confirmation), loaded
// from the input and saved again. In memory: the file path moves each
// unreadable input aside as a damaged copy and syncs every save.
#include "fuzz_support.h"
#include "mods/mods_list.h"
#include "tarnix/config.h"

namespace {

using namespace tarnix::config;

Config make_tab(bool requires_confirmation, bool is_mod_config) {
    Config c = is_mod_config ? create_mod_config() : Config("General", "general", requires_confirmation);
    if (is_mod_config) {
        c.set_id("fuzzed"); // a mod's config takes the mod's id, which its file must name
    }
    c.add_enum_option("mode", "Mode", "", {{0, "Off", "Off"}, {1, "On", "On"}, {2, "Auto", "Automatic"}}, 1);
    c.add_number_option("whole", "Whole", "", -10, 10, 1, 0, false, 1);
    c.add_number_option("fine", "Fine", "", 0, 10, 0.1, 1, false, 0.5);
    c.add_percent_option("volume", "Volume", "", 50);
    c.add_bool_option("flag", "Flag", "", false);
    c.add_option(ConfigOption{"name", "Name", "", false, ConfigOptionType::String, StringOptionInfo{"player"}});
    c.add_disable_dependency("fine", "mode", 0u);
    c.add_hide_dependency("name", "flag", std::vector<ConfigValue>{ConfigValue{true}});
    return c;
}

// Each tab is declared once and copied per input: declaring one costs more
// than most inputs take to read.
const Config& tab_of(std::uint8_t first) {
    static const Config tabs[4] = {make_tab(false, false), make_tab(false, true), make_tab(true, false),
                                   make_tab(true, true)};
    return tabs[first & 3];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool is_mod_config = data[0] & 1;
    const tarnix::JsonCheck check = is_mod_config ? tarnix::mods::mod_config_storage_check("fuzzed") : nullptr;
    Config tab = tab_of(data[0]);
    if (!tab.load_text(kvn_fuzz::text(data + 1, size - 1), check)) {
        return 0;
    }
    const std::string saved = tab.save_text();
    Config again = tab_of(data[0]);
    KVN_FUZZ_CHECK(again.load_text(saved, check));
    KVN_FUZZ_CHECK(again.save_text() == saved); // what was saved reads back as itself
    return 0;
}
