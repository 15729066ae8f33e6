// Seeds of the mod readers: manifests, the mods list, symbol files, MIPS code,
// BPS patches, mod zips and settings files.
#include "mods/mods_list.h"
#include "seeds.h"
#include "tarnix_mods/bps_builder.h"
#include "test_support/mod_test_support.h"
#include "translate/symbol_file_builder.h"

namespace kvn_fuzz {

namespace {

using nlohmann::json;

Seeds manifest_seeds() {
    // nlohmann::json turns a braced list into an object only when each element is a pair that
    // starts with a string, so the list of options stays an array while each option becomes an
    // object. "n" refers to "mode", which comes before it, and "s" to "b", which comes after.
    const json schema = {
        {"options",
         {{{"id", "mode"}, {"name", "Mode"}, {"type", "Enum"}, {"options", {"A", "B"}}, {"default", "B"}},
          {{"id", "n"}, {"name", "N"}, {"type", "Number"}, {"min", 0}, {"max", 9}, {"step", 1}, {"precision", 0},
           {"percent", false}, {"default", 3}, {"disabled_from", {{"id", "mode"}, {"matches", {"A"}}}}},
          {{"id", "s"}, {"name", "S"}, {"type", "String"}, {"default", "x"},
           {"hidden_from", {{"id", "b"}, {"matches", true}}}},
          {{"id", "b"}, {"name", "B"}, {"type", "Bool"}, {"default", false}}}}};
    return {mod_test::manifest_bytes(mod_test::manifest("plain")),
            mod_test::manifest_bytes(mod_test::manifest(
                "full", "fixture",
                {{"dependencies", {"x:1.0.0"}},
                 {"optional_dependencies", {"y:2.1.0"}},
                 {"native_libraries", {{"lib", {"f", "g"}}}},
                 {"description", "d"},
                 {"short_description", "s"},
                 {"enabled_by_default", false},
                 {"custom_gamemode", true},
                 {"config_schema", schema}}))};
}

Seeds mods_list_seeds() {
    const std::filesystem::path path = scratch_folder() / "seed-mods.json";
    // The second list repeats both names of the first in another order and adds "c", so the two
    // agree in neither order nor content.
    KVN_FUZZ_CHECK(tarnix::mods::write_mods_json(path, "mode_a", {"a", "b"}, {"b", "c", "a"}));
    return {mod_test::read_bytes(path)};
}

// A leaf function, a switch through a jump table (its address relocated) and a
// function that calls another, as big-endian words after the driver's header.
Seeds mips_seeds() {
    auto words = [](Bytes header, std::initializer_list<std::uint32_t> code) {
        for (std::uint32_t w : code) {
            for (int shift : {24, 16, 8, 0}) {
                header.push_back(static_cast<std::uint8_t>(w >> shift));
            }
        }
        return header;
    };
    // Adds two arguments (0x00851021 is addu v0,a0,a1) in a 16-byte stack frame. The last word
    // releases the frame from the delay slot of jr, so it must stay right after it.
    const Bytes leaf = words({0, 0}, {0x27BDFFF0, 0xAFBF000C, 0x00851021, 0x8FBF000C, 0x03E00008, 0x27BD0010});
    // sltiu, beqz to the end, sll, lui/addu/lw of the table, jr, then the cases and the table.
    const Bytes jump_table = words({0, 2, 3, 2, 0x30, 0, 5, 3, 0x30, 0},
                                   {0x2C810003, 0x10200008, 0x00047080, 0x3C018100, 0x002E0821, 0x8C2E0030,
                                    0x01C00008, 0x00000000, 0x24020001, 0x03E00008, 0x00000000, 0x24020002,
                                    0x81000020, 0x81000024, 0x8100002C});
    // The jal overwrites ra, so the caller keeps it at 20(sp) meanwhile. The floating-point words
    // after the first return are add.s and mtc1.
    const Bytes calls = words({1, 1, 2, 1, 0, 0},
                              {0x27BDFFE8, 0xAFBF0014, 0x0C400006, 0x00000000, 0x8FBF0014, 0x27BD0018,
                               0x03E00008, 0x00000000, 0x46062000, 0x44800000, 0x03E00008, 0x00000000});
    // The numbers in jump_table depend on its layout: twelve words of code from 0x81000000 put the
    // table at 0x30, the offset in the lw, and its entries point at words 8, 9 and 11. Adding an
    // instruction means recomputing them.
    return {leaf, jump_table, calls};
}

Seeds bps_seeds() {
    const Bytes patch = mod_test::sample_patch();
    const Bytes empty = mod_test::BpsBuilder(0, 0).finish();
    // The leading byte is for the driver and no part of the patch. The second patch is finished
    // without anything added to it.
    return {prefixed(16, patch), prefixed(0, empty)};
}

Seeds mod_zip_seeds() {
    const std::filesystem::path path = scratch_folder() / "seed-mod.zip";
    Seeds seeds;
    for (bool store : {false, true}) {
        KVN_FUZZ_CHECK(mod_test::write_zip(path,
                                           {{"mod.json", mod_test::manifest_bytes(mod_test::manifest("z"))},
                                            {"thumb.png", bytes(std::string(300, 'p'))},
                                            {"patch.bps", mod_test::sample_patch()},
                                            {"mod_syms.bin", hexfold_test::sample_symbol_file()},
                                            {"dir/", {}}},
                                           store));
        // Both rounds write to the same path, so each archive has to be read back before the next
        // one replaces it.
        seeds.push_back(mod_test::read_bytes(path));
    }
    return seeds;
}

// The first byte: bit 0 a mod's settings file, bit 1 a tab that needs confirmation.
Seeds settings_seeds() {
    const json values = {{"mode", "Auto"}, {"whole", 3},   {"fine", 2.5},
                         {"volume", 75},   {"flag", true}, {"name", "someone"}};
    const json mod = {{"mod_id", "fuzzed"}, {"mod_version", "1.0.0"}, {"storage", values}};
    // Only the document led by 1 has the mod's wrapper, with the values under "storage"; the other
    // two are the bare values, once indented and once compact.
    return {prefixed(0, bytes(values.dump(4))), prefixed(2, bytes(values.dump())), prefixed(1, bytes(mod.dump(4)))};
}

} // namespace

std::vector<SeedSource> mod_seed_sources() {
    return {{"mod_manifest", manifest_seeds},
            {"mods_list", mods_list_seeds},
            {"mod_symbols", [] { return Seeds{hexfold_test::sample_symbol_file()}; }},
            {"mips_translation", mips_seeds},
            {"bps_patch", bps_seeds},
            {"mod_zip", mod_zip_seeds},
            {"settings_file", settings_seeds}};
}

} // namespace kvn_fuzz
