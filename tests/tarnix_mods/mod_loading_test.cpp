#include "bps_builder.h"
#include "mod_manager_fixture.h"
#include "mods/mod_hooks.h"

namespace {

using namespace mod_test;
using nlohmann::json;
using tarnix::mods::ModLoadError;
using tarnix::mods::ModLoadFailure;

class ModLoading : public ModManagerTest {
protected:
    void SetUp() override {
        ModManagerTest::SetUp();
        game.mod_game_id = "fixture";
        rom = bytes("ABCDEFGHIJKLMNOP");
    }

    void use_test_rom() {
        manager->set_rom_access({[this] { return std::span<const std::uint8_t>(rom); },
                                 [this](std::vector<std::uint8_t> r) { rom = std::move(r); }});
    }

    std::vector<ModLoadFailure> load(const std::string& mode = "") {
        use_test_rom();
        ram_used = 0xDEAD;
        return manager->load_mods(game, mode, nullptr, 0x81000000u, ram_used);
    }

    static std::vector<std::tuple<std::string, ModLoadError, std::string>> plain(
        const std::vector<ModLoadFailure>& failures) {
        std::vector<std::tuple<std::string, ModLoadError, std::string>> out;
        for (const auto& f : failures) {
            out.emplace_back(f.mod_id, f.error, f.details);
        }
        return out;
    }

    tarnix::GameDefinition game;
    std::vector<std::uint8_t> rom;
    std::uint32_t ram_used = 0;
};

TEST_F(ModLoading, ARomPatchModGivesThePatchedCartImage) {
    add_folder_mod("p", manifest("p"), {{"patch.bps", sample_patch()}});
    scan();
    EXPECT_TRUE(load().empty());
    EXPECT_EQ(std::string(rom.begin(), rom.end()), "ABCDxyzKLMKLMKLMABBC");
    EXPECT_EQ(ram_used, 0u);
    EXPECT_TRUE(manager->mods_loaded());
    EXPECT_EQ(manager->loaded_game_index(), 0u);
    // A second start while mods are live loads nothing again.
    EXPECT_TRUE(load().empty());
    EXPECT_EQ(std::string(rom.begin(), rom.end()), "ABCDxyzKLMKLMKLMABBC");
}

TEST_F(ModLoading, RomPatchFailures) {
    add_folder_mod("p1", manifest("p1"), {{"patch.bps", sample_patch()}});
    add_folder_mod("p2", manifest("p2"), {{"patch.bps", sample_patch()}});
    add_folder_mod("p3", manifest("p3", "fixture", {{"enabled_by_default", false}}), {{"patch.bps", bytes("BPS1")}});
    scan();
    const std::string first = manager->get_mod_id(std::min(index_of("p1"), index_of("p2")));
    const std::string second = first == "p1" ? "p2" : "p1";
    EXPECT_EQ(plain(load()), (decltype(plain({})){{second, ModLoadError::RomPatchConflict, "conflicts with Mod " + first}}));
    EXPECT_FALSE(manager->mods_loaded());
    EXPECT_EQ(rom, bytes("ABCDEFGHIJKLMNOP"));

    manager->enable_mod("p1", false, false);
    manager->enable_mod("p2", false, false);
    manager->enable_mod("p3", true, false);
    EXPECT_EQ(plain(load()), (decltype(plain({})){{"p3", ModLoadError::InvalidRomPatch, ""}}));
    EXPECT_EQ(rom, bytes("ABCDEFGHIJKLMNOP"));
    EXPECT_FALSE(manager->mods_loaded());
}

TEST_F(ModLoading, SelectionVersionsAndDependencies) {
    add_folder_mod("old", manifest("old", "fixture", {{"minimum_tarnix_version", "1.0.1"}}));
    add_folder_mod("same", manifest("same", "fixture", {{"minimum_tarnix_version", "1.0.0-rc"}}));
    add_folder_mod("other_game", manifest("other_game", "other", {{"minimum_tarnix_version", "9.0.0"}}));
    add_folder_mod("mode", manifest("mode", "fixture", {{"custom_gamemode", true}, {"minimum_tarnix_version", "9.0.0"}}));
    scan();
    EXPECT_EQ(plain(load("not_it")), (decltype(plain({})){{"old", ModLoadError::ProjectVersionTooOld, "1.0.1"}}));
    EXPECT_EQ(plain(load("mode")).size(), 2u); // the game mode selects "mode" too
    manager->enable_mod("old", false, false);
    manager->enable_mod("mode", false, false);

    add_folder_mod("needs", manifest("needs", "fixture", {{"dependencies", {"missing", "lib:1.2.0", "big:2.0.0"}},
                                                         {"optional_dependencies", {"absent"}}}));
    add_folder_mod("lib", manifest("lib", "fixture", {{"version", "1.10.0"}, {"enabled_by_default", false}}));
    add_folder_mod("big", manifest("big", "fixture", {{"version", "1.9.9"}, {"enabled_by_default", false}}));
    manager = make_manager();
    scan();
    manager->enable_mod("old", false, false);
    manager->enable_mod("mode", false, false);
    // lib and big are selected although only auto-enabled.
    EXPECT_EQ(plain(load()), (decltype(plain({})){
                                 {"needs", ModLoadError::MissingDependency, "missing"},
                                 {"needs", ModLoadError::WrongDependencyVersion,
                                  "requires mod \"big\" 2.0.0, got 1.9.9"}}));
}

TEST_F(ModLoading, AnUnregisteredGameAndAGameWithoutMods) {
    game.mod_game_id = "nope";
    EXPECT_EQ(plain(load()), (decltype(plain({})){{"nope", ModLoadError::InvalidGame, ""}}));
    game.mod_game_id = "fixture";
    EXPECT_TRUE(load().empty());
    EXPECT_EQ(ram_used, 0u);
    EXPECT_EQ(tarnix::mods::num_events_registered(), 0u);
    EXPECT_TRUE(manager->mods_loaded());
}

TEST_F(ModLoading, ADamagedCodeModFailsItsCodeStageAndNothingStaysLoaded) {
    add_folder_mod("code", manifest("code"), {{"mod_syms.bin", bytes("x")}, {"mod_binary.bin", bytes("y")}});
    scan();
    EXPECT_EQ(plain(load()), (decltype(plain({})){{"code", ModLoadError::CodeLoadFailed,
                                                   "Failed to parse mod symbol file"}}));
    EXPECT_FALSE(manager->mods_loaded());
}

TEST(ModLoadErrors, Texts) {
    using tarnix::mods::mod_load_error_to_string;
    using tarnix::mods::mod_open_error_to_string;
    using tarnix::mods::ModOpenError;
    EXPECT_EQ(mod_load_error_to_string(ModLoadError::MissingDependency), "Missing dependency");
    EXPECT_EQ(static_cast<int>(ModLoadError::MissingDependency), 3);
    EXPECT_EQ(mod_load_error_to_string(static_cast<ModLoadError>(-4)), "Unknown mod loading error -4");
    EXPECT_EQ(mod_open_error_to_string(ModOpenError::DuplicateEnumStrings),
              "Duplicate enum strings found in mod.json (enum strings are case insensitive)");
    EXPECT_EQ(mod_open_error_to_string(static_cast<ModOpenError>(21)), "Unknown mod opening error: 21");
    EXPECT_EQ(tarnix::mods::code_mod_load_error_to_string(tarnix::mods::CodeModLoadError::UnsupportedApiVersion),
              "Mod DLL has an unsupported API version");
}

} // namespace
