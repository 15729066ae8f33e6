/*
 * Runs whole loads through ModManager::load_mods and checks both the reported failures and what is
 * left afterwards. Mods are written to disk, scanned, then loaded against a small cart image held
 * in the fixture, which the manager reads and replaces through callbacks. Failures are flattened
 * to tuples for comparison. After a failed load the tests look for an unchanged image, no live
 * mods, or a later load that succeeds.
 */
#include "bps_builder.h"
#include "fixture/fixture_game.h"
#include "mod_manager_fixture.h"
#include "mods/mod_hooks.h"
#include "translate/symbol_file_builder.h"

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

    // Connects the manager to the rom member. The callbacks belong to one manager, so a manager
    // made later needs them set again, which load does on each call. The span is a view into rom
    // and is no longer valid once the second callback has replaced the vector.
    void use_test_rom() {
        manager->set_rom_access({[this] { return std::span<const std::uint8_t>(rom); },
                                 [this](std::vector<std::uint8_t> r) { rom = std::move(r); }});
    }

    // ram_used starts at a nonzero value, so a zero afterwards shows that load_mods wrote it. RAM
    // is passed as null; tests whose mod code gets placed call load_mods themselves with
    // fixture::rdram().
    std::vector<ModLoadFailure> load(const std::string& mode = "") {
        use_test_rom();
        ram_used = 0xDEAD;
        return manager->load_mods(game, mode, nullptr, 0x81000000u, ram_used);
    }

    // Turns failures into tuples, which have equality and can be written as brace lists. Tests
    // also use decltype(plain({})) to name the type of the expected list.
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
    // "fixture" is registered first in make_manager, which gives it index 0.
    EXPECT_EQ(manager->loaded_game_index(), 0u);
    // A second start while mods are live loads nothing again.
    EXPECT_TRUE(load().empty());
    // The image already holds the patch, so applying it a second time would start from the wrong
    // source data.
    EXPECT_EQ(std::string(rom.begin(), rom.end()), "ABCDxyzKLMKLMKLMABBC");
}

// Covers two patches competing for one cart image, then a patch that stops after its four-byte
// marker. Both loads must fail with the image untouched.
TEST_F(ModLoading, RomPatchFailures) {
    add_folder_mod("p1", manifest("p1"), {{"patch.bps", sample_patch()}});
    add_folder_mod("p2", manifest("p2"), {{"patch.bps", sample_patch()}});
    add_folder_mod("p3", manifest("p3", "fixture", {{"enabled_by_default", false}}), {{"patch.bps", bytes("BPS1")}});
    scan();
    // Which of p1 and p2 is opened first is not fixed here, so the test works it out from the
    // lower index. The failure is expected on the later mod, with the earlier one named in its
    // details.
    const std::string first = manager->get_mod_id(std::min(index_of("p1"), index_of("p2")));
    const std::string second = first == "p1" ? "p2" : "p1";
    EXPECT_EQ(plain(load()), (decltype(plain({})){{second, ModLoadError::RomPatchConflict, "conflicts with Mod " + first}}));
    EXPECT_FALSE(manager->mods_loaded());
    EXPECT_EQ(rom, bytes("ABCDEFGHIJKLMNOP"));

    // With both valid patches disabled there is no conflict left, so the load gets as far as
    // reading the damaged patch of p3.
    manager->enable_mod("p1", false, false);
    manager->enable_mod("p2", false, false);
    manager->enable_mod("p3", true, false);
    EXPECT_EQ(plain(load()), (decltype(plain({})){{"p3", ModLoadError::InvalidRomPatch, ""}}));
    EXPECT_EQ(rom, bytes("ABCDEFGHIJKLMNOP"));
    EXPECT_FALSE(manager->mods_loaded());
}

// The project version is 1.0.0 from the fixture. "old" asks for 1.0.1 and fails, while "same" asks
// for 1.0.0-rc and passes. "other_game" and "mode" ask for 9.0.0 but are checked only if selected,
// so the first load reports "old" alone.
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

    // The three dependencies cover the outcomes: "missing" has no mod, lib 1.10.0 satisfies 1.2.0
    // because version parts compare as numbers, and big 1.9.9 falls short of 2.0.0. The absent
    // optional dependency must add no failure.
    add_folder_mod("needs", manifest("needs", "fixture", {{"dependencies", {"missing", "lib:1.2.0", "big:2.0.0"}},
                                                         {"optional_dependencies", {"absent"}}}));
    add_folder_mod("lib", manifest("lib", "fixture", {{"version", "1.10.0"}, {"enabled_by_default", false}}));
    add_folder_mod("big", manifest("big", "fixture", {{"version", "1.9.9"}, {"enabled_by_default", false}}));
    // The new manager starts over from the folder with all the mods in it, so "old" and "mode"
    // have to be disabled on it again to keep their version failures out of the result.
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

// An id that was not registered is a failure, with the id itself in place of a mod id. A
// registered game with no mods is a successful load: it counts as loaded, with no RAM used and no
// events.
TEST_F(ModLoading, AnUnregisteredGameAndAGameWithoutMods) {
    game.mod_game_id = "nope";
    EXPECT_EQ(plain(load()), (decltype(plain({})){{"nope", ModLoadError::InvalidGame, ""}}));
    game.mod_game_id = "fixture";
    EXPECT_TRUE(load().empty());
    EXPECT_EQ(ram_used, 0u);
    EXPECT_EQ(tarnix::mods::num_events_registered(), 0u);
    EXPECT_TRUE(manager->mods_loaded());
}

// Both files are a single byte. The expected message is about the symbol file, so that is the
// first of the two to stop the load.
TEST_F(ModLoading, ADamagedCodeModFailsItsCodeStageAndNothingStaysLoaded) {
    add_folder_mod("code", manifest("code"), {{"mod_syms.bin", bytes("x")}, {"mod_binary.bin", bytes("y")}});
    scan();
    EXPECT_EQ(plain(load()), (decltype(plain({})){{"code", ModLoadError::CodeLoadFailed,
                                                   "Failed to parse mod symbol file"}}));
    EXPECT_FALSE(manager->mods_loaded());
}

// A section's size and bss come from the mod's file: a layout that wraps in 32
// bits, runs past the end of RAM or leaves the heap less than 1 MiB is refused
// before anything is written.
TEST_F(ModLoading, ACodeLayoutThatDoesNotFitIsRefused) {
    // The section starts at 0x81000000 with 0x40 bytes. "wraps" adds 0xFFFFFFF0, and 0x40 +
    // 0xFFFFFFF0 is 0x30 in 32 bits, which would look tiny. "past_ram" ends at 0xA1000040, beyond
    // 0xA0000000. "no_heap" ends at 0x9FF00001, leaving 0xFFFFF bytes, one less than 1 MiB.
    struct Case {
        const char* name;
        std::uint32_t bss;
        bool fits;
    } cases[] = {
        {"wraps", 0xFFFFFFF0u, false},
        {"past_ram", 0x20000000u, false},
        // From 0x81000000, 0x40 bytes plus this bss end 1 MiB below 0xA0000000.
        {"no_heap", 0x1EF00000u - 0x40u + 1u, false},
        {"fits", 0x1000u, true},
    };
    for (const Case& c : cases) {
        hexfold_test::SymbolFileBuilder symbols;
        hexfold_test::SectionLayout section;
        section.size = 0x40;
        section.bss = c.bss;
        section.functions = {{0, 8}}; // jr ra; nop
        symbols.sections.push_back(section);
        Bytes binary(0x40, 0);
        // The bytes are big-endian, 03 E0 00 08, and the rest of the section stays zero, which is
        // nop.
        binary[0] = 0x03, binary[1] = 0xE0, binary[3] = 0x08;
        // The same manager scans in each round, so the previous round's mod has to leave the
        // folder or it would be loaded along with this one.
        std::filesystem::remove_all(mods_folder());
        add_folder_mod(c.name, manifest(c.name), {{"mod_syms.bin", symbols.build()}, {"mod_binary.bin", binary}});
        scan();
        use_test_rom();
        ram_used = 0;
        const auto failures = manager->load_mods(game, "", fixture::rdram(), 0x81000000u, ram_used);
        if (c.fits) {
            EXPECT_TRUE(failures.empty()) << c.name;
            // For bss 0x1000 the sum 0x1040 is already a multiple of 16, and the further 1024
            // bytes make it 0x1440.
            EXPECT_EQ(ram_used, ((0x40u + c.bss + 15u) & ~15u) + 1024u) << c.name;
        } else {
            EXPECT_EQ(plain(failures),
                      (decltype(plain({})){{c.name, ModLoadError::CodeLoadFailed, "Failed to parse mod symbol file"}}))
                << c.name;
        }
        // load_mods does nothing while mods are live, so without this a round after a successful
        // one would test nothing.
        manager->unload_mods();
    }
}

// A HI16/LO16 pair aimed at an import would have the code read the section
// table at the import's special index, far past its end: the mod is refused
// when its symbol file is read, with the reader's message.
TEST_F(ModLoading, AHalfAddressAimedAtAnImportIsRefused) {
    hexfold_test::SymbolFileBuilder symbols;
    hexfold_test::SectionLayout section;
    section.size = 0x10;
    section.functions = {{0, 0x10}}; // lui a0,0; addiu a0,a0,0; jr ra; nop
    // Types 5 and 6 are the MIPS HI16 and LO16 relocations, placed on the lui at offset 0 and the
    // addiu at offset 4.
    section.relocs = {{0x0, 5, 0, 0xFFFFFFFE}, {0x4, 6, 0, 0xFFFFFFFE}};
    symbols.sections.push_back(section);
    const auto base = symbols.name("*");
    const auto function = symbols.name("func");
    symbols.dependencies = {{0, base[0], base[1]}};
    symbols.imports = {{function[0], function[1], 0}};
    const Bytes binary{0x3C, 0x04, 0, 0, 0x24, 0x84, 0, 0, 0x03, 0xE0, 0, 0x08, 0, 0, 0, 0};
    add_folder_mod("hostile", manifest("hostile"), {{"mod_syms.bin", symbols.build()}, {"mod_binary.bin", binary}});
    scan();
    use_test_rom();
    ram_used = 0;
    // The returned failure carries only the general parse message. The reader's exact reason goes
    // to standard output, so the capture has to surround the load.
    testing::internal::CaptureStdout();
    const auto failures = manager->load_mods(game, "", fixture::rdram(), 0x81000000u, ram_used);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(plain(failures),
              (decltype(plain({})){{"hostile", ModLoadError::CodeLoadFailed, "Failed to parse mod symbol file"}}));
    EXPECT_NE(output.find("Reloc 0 in section 0 is a HI16 relocation aimed at import 0, which can only be called"),
              std::string::npos)
        << output;
    EXPECT_FALSE(manager->mods_loaded());
}

// Whatever a stage throws ends at the load's boundary as failure 5, and the
// load is undone.
TEST_F(ModLoading, AThrowingStageIsACodeLoadFailure) {
    add_folder_mod("p", manifest("p"), {{"patch.bps", sample_patch()}});
    scan();
    // Reading the image works but storing the patched one throws, so the exception comes up in the
    // middle of a load. It belongs to no single mod, hence the empty id in the expected failure.
    manager->set_rom_access({[this] { return std::span<const std::uint8_t>(rom); },
                             [](std::vector<std::uint8_t>) { throw std::runtime_error("no room"); }});
    std::uint32_t used = 0;
    std::vector<ModLoadFailure> failures;
    ASSERT_NO_THROW(failures = manager->load_mods(game, "", nullptr, 0x81000000u, used));
    EXPECT_EQ(plain(failures),
              (decltype(plain({})){{"", ModLoadError::CodeLoadFailed, "Code mod loading internal error:no room"}}));
    EXPECT_EQ(static_cast<int>(ModLoadError::CodeLoadFailed), 5);
    EXPECT_FALSE(manager->mods_loaded());
    EXPECT_EQ(rom, bytes("ABCDEFGHIJKLMNOP"));
    // Nothing of the failed load stays behind: the next one goes through.
    EXPECT_TRUE(load().empty());
    EXPECT_EQ(std::string(rom.begin(), rom.end()), "ABCDxyzKLMKLMKLMABBC");
}

// The numeric values are pinned along with the texts, so an enumerator inserted ahead of them
// makes this fail. The casts to -4 and 22 give values with no enumerator, whose text must carry
// the number.
TEST(ModLoadErrors, Texts) {
    using tarnix::mods::mod_load_error_to_string;
    using tarnix::mods::mod_open_error_to_string;
    using tarnix::mods::ModOpenError;
    EXPECT_EQ(mod_load_error_to_string(ModLoadError::MissingDependency), "Missing dependency");
    EXPECT_EQ(static_cast<int>(ModLoadError::MissingDependency), 3);
    EXPECT_EQ(mod_load_error_to_string(static_cast<ModLoadError>(-4)), "Unknown mod loading error -4");
    EXPECT_EQ(mod_open_error_to_string(ModOpenError::DuplicateEnumStrings),
              "Duplicate enum strings found in mod.json (enum strings are case insensitive)");
    EXPECT_EQ(mod_open_error_to_string(ModOpenError::ConfigSchemaTooLarge), "Config schema in mod.json is too large");
    EXPECT_EQ(static_cast<int>(ModOpenError::ConfigSchemaTooLarge), 21);
    EXPECT_EQ(mod_open_error_to_string(static_cast<ModOpenError>(22)), "Unknown mod opening error: 22");
    EXPECT_EQ(tarnix::mods::code_mod_load_error_to_string(tarnix::mods::CodeModLoadError::UnsupportedApiVersion),
              "Mod DLL has an unsupported API version");
}

} // namespace
