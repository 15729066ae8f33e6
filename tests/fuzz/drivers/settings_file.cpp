// Settings files: a tab with an option of every kind, or a mod's settings file
// (the first byte's low bit picks), loaded from the input and saved again.
#include "fuzz_support.h"
#include "mods/mods_list.h"
#include "tarnix/config.h"
#include "tarnix/game_registry.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static const bool folders = [] {
        tarnix::set_config_path(kvn_fuzz::scratch_folder());
        std::filesystem::create_directories(get_config_storage_dir(true));
        return true;
    }();
    (void)folders;
    const bool is_mod_config = data[0] & 1;
    Config tab = make_tab(data[0] & 2, is_mod_config);
    std::filesystem::remove(tab.file_path().string() + ".bak");
    kvn_fuzz::write_input(tab.file_path().lexically_relative(kvn_fuzz::scratch_folder()).string(), data + 1,
                          size - 1);
    const bool loaded = is_mod_config ? tarnix::mods::parse_mod_config_storage("fuzzed", tab) : tab.load();
    if (!loaded) {
        return 0;
    }
    KVN_FUZZ_CHECK(tab.save());
    Config again = make_tab(data[0] & 2, is_mod_config);
    KVN_FUZZ_CHECK(is_mod_config ? tarnix::mods::parse_mod_config_storage("fuzzed", again) : again.load());
    return 0;
}
