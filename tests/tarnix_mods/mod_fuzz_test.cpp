// Seeded random inputs for everything that reads a mod's files: the
// manifest with its config schema, the code mod's symbol file, BPS patches
// and the zip front end. Each case only has to end with a result from its
// table and no memory error.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>

#include "bps_builder.h"
#include "hexfold/mod_symbols.h"
#include "test_support/mod_test_support.h"
#include "mods/bps_patch.h"
#include "tarnix/mod_files.h"
#include "tarnix/mod_manifest.h"
#include "translate/symbol_file_builder.h"

namespace {

using namespace mod_test;
using nlohmann::json;

// Shared by all four tests. The generators have fixed seeds, so a failing iteration number can be
// reproduced.
constexpr int iterations = 100000;

// One of a few damaging edits: flip, insert, delete, truncate, duplicate a run.
Bytes mutate(const Bytes& base, std::mt19937& random) {
    // Works on a copy, so edits do not pile up from one iteration to the next.
    Bytes b = base;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; e++) {
        // Stays below the size, or is 0 for an empty buffer. Inserting then works on an empty
        // buffer, and the subtraction of at from the size in the last case cannot wrap.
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
        // Since at is below the size, this only shortens. It may leave nothing, which is why the
        // edits that touch an existing byte test for empty first.
        case 3: b.resize(at); break;
        case 4:
            if (!b.empty()) {
                b[at] = static_cast<std::uint8_t>(random());
            }
            break;
        default: {
            // Clips the run to what is left: with 10 bytes, at 8 and a draw of 12, n is 2. A draw
            // of 0 leaves the buffer unchanged.
            const std::size_t n = std::min<std::size_t>(b.size() - at, random() % 16);
            // The run is copied out first, because a vector must not insert a range of its own
            // elements into itself.
            Bytes run(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
            break;
        }
        }
    }
    return b;
}

TEST(ModFuzz, ManifestsWithConfigSchemas) {
    // Covers the four option types and both dependency kinds, so that mutations reach those
    // branches of the parser. The precision of 1e30 is far beyond any integer type.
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
        // Even iterations parse with a config and odd ones pass null, so both ways of calling the
        // parser are covered.
        if (i % 2 == 0) {
            config.emplace(tarnix::config::create_mod_config());
        }
        const auto result = tarnix::mods::parse_mod_manifest(info, input, detail, config ? &*config : nullptr);
        const auto code = static_cast<int>(result);
        // Any code from 0 to 20 is an acceptable outcome. The test is after crashes and stray
        // values, not a particular error.
        ASSERT_TRUE(code >= 0 && code <= 20) << code;
        if (result == tarnix::mods::ModOpenError::Good) {
            good++;
            // A manifest accepted after damage must still carry a well-formed id.
            ASSERT_TRUE(tarnix::mods::is_valid_mod_id(info.mod_id));
        }
    }
    EXPECT_GT(good, 100); // the mutations leave some manifests valid
}

// Standard output goes nowhere while it lives: the symbol parser prints the
// reason of every refusal.
class SilencedStdout {
public:
    // Swaps the file descriptor itself, so the printing code needs no change. The flush comes
    // first because text already buffered would otherwise end up in /dev/null.
    SilencedStdout() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    // Flushes before restoring, so that output still buffered from the silenced period is
    // discarded instead of appearing on the real stdout.
    ~SilencedStdout() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    SilencedStdout(const SilencedStdout&) = delete;
    SilencedStdout& operator=(const SilencedStdout&) = delete;

private:
    // Duplicate of the original stdout, owned by this object and closed in the destructor.
    int saved_;
};

TEST(ModFuzz, SymbolFiles) {
    const Bytes base = hexfold_test::sample_symbol_file();
    const Bytes binary(0x100, 0x5A);
    const Hexfold::SectionRomMap rom_map{{0x1000, 3}};
    {
        Hexfold::SymbolContext context;
        // The undamaged sample must parse, or the loop below would be fuzzing input that is
        // refused from the start.
        ASSERT_EQ(Hexfold::parse_mod_symbols(base, binary, rom_map, context), Hexfold::ModSymbolsResult::Good);
        ASSERT_EQ(context.functions.size(), 3u);
    }
    std::mt19937 random(2024);
    int parsed = 0;
    // Index of the first bad input, or -1. It is recorded instead of asserted on the spot because
    // gtest prints failures to stdout, which is silenced inside the loop.
    int first_bad = -1;
    {
        SilencedStdout quiet;
        for (int i = 0; i < iterations && first_bad < 0; i++) {
            Bytes file = mutate(base, random);
            // Counts, offsets and sizes are words: now and then forge one.
            if (i % 2 == 0 && file.size() >= 4) {
                // Picks an aligned word that lies wholly inside the file: 10 bytes give two words,
                // so at is 0 or 4.
                const std::size_t at = (random() % (file.size() / 4)) * 4;
                // Mostly values at the edges of signed and unsigned range, where adding to an
                // offset or multiplying a count is likely to overflow.
                const std::uint32_t forged[] = {
                    0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFD, static_cast<std::uint32_t>(random())};
                const std::uint32_t v = forged[random() % std::size(forged)];
                for (int k = 0; k < 4; k++) {
                    // Writes the word least significant byte first.
                    file[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
                }
            }
            Hexfold::SymbolContext context;
            const auto result = Hexfold::parse_mod_symbols(file, binary, rom_map, context);
            const int code = static_cast<int>(result);
            bool ok = code >= 0 && code <= 4;
            if (ok && result == Hexfold::ModSymbolsResult::Good) {
                parsed++;
                for (const Hexfold::Section& section : context.sections) {
                    // A successful parse must leave every section's relocations in ascending
                    // address order, even when the file's were shuffled by the damage.
                    ok = ok && std::is_sorted(section.relocs.begin(), section.relocs.end(),
                                              [](const auto& a, const auto& b) { return a.address < b.address; });
                }
            } else if (ok) {
                // A refusal must leave nothing behind from the parts read before the error.
                ok = context.sections.empty() && context.functions.empty() && context.imports.empty();
            }
            if (!ok) {
                first_bad = i;
            }
        }
    }
    EXPECT_EQ(first_bad, -1) << "input " << first_bad << " gave a result outside the table or a half-filled context";
    // Guards against a test that passes only because every input is refused.
    EXPECT_GT(parsed, 100);
}

TEST(ModFuzz, BpsPatches) {
    const Bytes source = bytes("ABCDEFGHIJKLMNOP");
    const Bytes base = sample_patch();
    std::mt19937 random(7);
    int applied = 0;
    for (int i = 0; i < iterations; i++) {
        Bytes patch = mutate(base, random);
        if (i % 4 == 0) { // now and then a patch of random bytes after the magic
            // Gives 4 to 43 bytes. The first four are kept, so that many of these patches get past
            // the magic and into the parsing of the body.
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
            // Zero means applied, and even then the output must respect the size limit, whatever
            // target size the damaged patch declares.
            ASSERT_LE(out.size(), tarnix::mods::max_bps_target_size);
        } else {
            // On failure no partly written output may remain.
            ASSERT_TRUE(out.empty());
        }
    }
    // Few damaged patches are expected to apply, but some edits change nothing, such as a
    // duplicated run of length 0.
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
        // The archive is already in memory, so the file errors possible with a path are not
        // acceptable here.
        ASSERT_TRUE(error == tarnix::mods::ModOpenError::Good || error == tarnix::mods::ModOpenError::InvalidZip);
        if (error != tarnix::mods::ModOpenError::Good) {
            continue;
        }
        opened++;
        // Damage may spare the directory and still hit the entries, so an archive that opens has
        // its entries read as well.
        for (const char* name : {"mod.json", "thumb.png", "dir/patch.bps"}) {
            bool found = false;
            const Bytes content = zip.read_file(name, found);
            // The limit for the name holds whatever size the damaged archive declares.
            ASSERT_LE(content.size(), tarnix::mods::max_mod_file_size(name));
            ASSERT_TRUE(found || content.empty());
            // The answer does not matter; the lookup only has to survive the damaged directory.
            zip.file_exists(name);
        }
    }
    EXPECT_GT(opened, 100);
}

} // namespace
