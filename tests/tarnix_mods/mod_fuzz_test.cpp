// Seeded random inputs for everything that reads a mod's files: the
// manifest with its config schema, BPS patches and the zip front end. Each
// case only has to end with a result from its table and no memory error.

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "bps_builder.h"
#include "mod_test_support.h"
#include "mods/bps_patch.h"
#include "tarnix/mod_files.h"
#include "tarnix/mod_manifest.h"

namespace {

using namespace mod_test;
using nlohmann::json;

constexpr int iterations = 100000;

// One of a few damaging edits: flip, insert, delete, truncate, duplicate a run.
Bytes mutate(const Bytes& base, std::mt19937& random) {
    Bytes b = base;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; e++) {
        const std::size_t at = b.empty() ? 0 : random() % b.size();
        switch (random() % 6) {
        case 0:
            if (!b.empty()) {
                b[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            }
            break;
        case 1: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random())); break;
        case 2:
            if (!b.empty()) {
                b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
            }
            break;
        case 3: b.resize(at); break;
        case 4:
            if (!b.empty()) {
                b[at] = static_cast<std::uint8_t>(random());
            }
            break;
        default: {
            const std::size_t n = std::min<std::size_t>(b.size() - at, random() % 16);
            Bytes run(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
            break;
        }
        }
    }
    return b;
}

TEST(ModFuzz, ManifestsWithConfigSchemas) {
    const json schema = {
        {"options",
         {{{"id", "mode"}, {"name", "Mode"}, {"type", "Enum"}, {"options", {"A", "B"}}, {"default", "b"}},
          {{"id", "n"}, {"name", "N"}, {"type", "Number"}, {"min", 0}, {"max", 9}, {"precision", 1e30},
           {"disabled_from", {{"id", "mode"}, {"matches", {"A"}}}}},
          {{"id", "s"}, {"name", "S"}, {"type", "String"}, {"hidden_from", {{"id", "b"}, {"matches", true}}}},
          {{"id", "b"}, {"name", "B"}, {"type", "Bool"}, {"default", false}}}}};
    const Bytes base = manifest_bytes(manifest("fuzzed", "fixture",
                                               {{"dependencies", {"x:1.0.0"}},
                                                {"native_libraries", {{"lib", {"f"}}}},
                                                {"config_schema", schema}}));
    std::mt19937 random(2026);
    int good = 0;
    for (int i = 0; i < iterations; i++) {
        const Bytes input = mutate(base, random);
        tarnix::mods::ModInfo info;
        std::string detail;
        std::optional<tarnix::config::Config> config;
        if (i % 2 == 0) {
            config.emplace(tarnix::config::create_mod_config());
        }
        const auto result = tarnix::mods::parse_mod_manifest(info, input, detail, config ? &*config : nullptr);
        const auto code = static_cast<int>(result);
        ASSERT_TRUE(code >= 0 && code <= 20) << code;
        if (result == tarnix::mods::ModOpenError::Good) {
            good++;
            ASSERT_TRUE(tarnix::mods::is_valid_mod_id(info.mod_id));
        }
    }
    EXPECT_GT(good, 100); // the mutations leave some manifests valid
}

TEST(ModFuzz, BpsPatches) {
    const Bytes source = bytes("ABCDEFGHIJKLMNOP");
    const Bytes base = sample_patch();
    std::mt19937 random(7);
    int applied = 0;
    for (int i = 0; i < iterations; i++) {
        Bytes patch = mutate(base, random);
        if (i % 4 == 0) { // now and then a patch of random bytes after the magic
            patch.resize(4 + random() % 40);
            for (std::size_t k = 4; k < patch.size(); k++) {
                patch[k] = static_cast<std::uint8_t>(random());
            }
        }
        Bytes out;
        const std::int32_t result = tarnix::mods::apply_bps_patch(source, patch, out);
        ASSERT_TRUE(result >= 0 && result <= 2);
        if (result == 0) {
            applied++;
            ASSERT_LE(out.size(), tarnix::mods::max_bps_target_size);
        } else {
            ASSERT_TRUE(out.empty());
        }
    }
    EXPECT_GT(applied, 10);
}

TEST(ModFuzz, ZipFrontEnd) {
    TempFolder app;
    ASSERT_TRUE(write_zip(app / "base.nrm", {{"mod.json", manifest_bytes(manifest("z"))},
                                             {"thumb.png", bytes(std::string(300, 'p'))},
                                             {"dir/patch.bps", sample_patch()}}));
    const Bytes base = read_bytes(app / "base.nrm");
    std::mt19937 random(99);
    int opened = 0;
    for (int i = 0; i < iterations; i++) {
        const Bytes archive = mutate(base, random);
        tarnix::mods::ModOpenError error;
        tarnix::mods::ZipModFileHandle zip(archive, error);
        ASSERT_TRUE(error == tarnix::mods::ModOpenError::Good || error == tarnix::mods::ModOpenError::InvalidZip);
        if (error != tarnix::mods::ModOpenError::Good) {
            continue;
        }
        opened++;
        for (const char* name : {"mod.json", "thumb.png", "dir/patch.bps"}) {
            bool found = false;
            const Bytes content = zip.read_file(name, found);
            ASSERT_LE(content.size(), tarnix::mods::max_mod_file_size(name));
            ASSERT_TRUE(found || content.empty());
            zip.file_exists(name);
        }
    }
    EXPECT_GT(opened, 100);
}

} // namespace
