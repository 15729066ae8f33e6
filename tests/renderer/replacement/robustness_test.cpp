// 100,000 seeded inputs through each texture-pack front end: valid files with
// a few fields, bytes or lengths changed. Nothing may crash, read out of bounds
// (ASan) or break the invariants the drivers check.
#include <gtest/gtest.h>

#include <random>

#include "image_fixtures.h"
#include "low_mip_fixtures.h"
#include "pack_fixtures.h"
#include "replacement_fuzz_drivers.h"

namespace Prismo::test {
namespace {

constexpr int kInputs = 100000;

// Makes one to four random edits to a copy of the seed. Edits stack, so a later one can hit bytes
// an earlier one inserted, and all choices come from rng, so the same generator state gives the
// same result.
std::vector<uint8_t> mutate(const std::vector<uint8_t>& seed, std::mt19937& rng) {
    std::vector<uint8_t> b = seed;
    const uint32_t interesting[] = {0, 1, 0x7F, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 512, 4096};
    const int changes = 1 + int(rng() % 4);
    for (int c = 0; c < changes; c++) {
        // An earlier truncation at index 0 can empty the buffer, and the modulo below needs a
        // nonzero size.
        if (b.empty()) b.push_back(uint8_t(rng()));
        const size_t at = rng() % b.size();
        switch (rng() % 6) {
        case 0: b[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: b[at] = uint8_t(rng()); break;
        case 2: {
            // The 10 must match the number of entries in interesting.
            const uint32_t v = rng() % 2 ? interesting[rng() % 10] : uint32_t(rng());
            // Writes the value low byte first, so 0x80000000 becomes 00 00 00 80; near the end it
            // is cut off rather than growing the file.
            for (size_t i = 0; i < 4 && at + i < b.size(); i++) b[at + i] = uint8_t(v >> (8 * i));
            break;
        }
        case 3: b.resize(at); break;
        case 4: b.insert(b.begin() + long(at), uint8_t(rng())); break;
        default: {
            const size_t n = std::min<size_t>(rng() % 64, b.size() - at);
            b.insert(b.end(), b.begin() + long(at), b.begin() + long(at + n));
        }
        }
    }
    return b;
}

template <typename Driver>
void runSeeded(const std::vector<std::vector<uint8_t>>& seeds, uint32_t seed, Driver&& driver) {
    std::mt19937 rng(seed);
    // The unchanged seeds go first, so the checks also run on the inputs before any damage.
    for (const auto& s : seeds) driver(s.data(), s.size());
    for (int i = 0; i < kInputs; i++) {
        // Every input starts from an original seed, not from the previous input, so damage does
        // not pile up over the run.
        const auto input = mutate(seeds[rng() % seeds.size()], rng);
        driver(input.data(), input.size());
    }
}

TEST(ReplacementRobustness, ZipReader) {
    const auto a = randomBytes(300, 1);
    std::vector<uint8_t> text(2000);
    // A six-byte cycle compresses well, so the deflate and Zstandard entries have sizes far apart.
    for (size_t i = 0; i < text.size(); i++) text[i] = uint8_t("abcab "[i % 6]);
    std::vector<ZipItem> items = {storedItem("a.png", a), deflateItem("t\\b.dds", text), zstdItem("c.png", text),
                                  storedItem("d/", {})};
    ZipWriter writer;
    const auto plain = writer.build(items);
    const auto zip64End = writer.build(items, true);
    // The earlier archives are already built, so this affects only the third, which uses zip64 in
    // both its entries and its end records.
    for (ZipItem& item : items) item.zip64 = true;
    const auto zip64 = writer.build(items, true);
    ZipFuzzer fuzzer;
    runSeeded({plain, zip64End, zip64}, 101, [&](const uint8_t* d, size_t n) { fuzzer.run(d, n); });
}

TEST(ReplacementRobustness, DDSHeadersAndLayouts) { runSeeded(sampleDDSFiles(), 102, fuzzDDS); }

TEST(ReplacementRobustness, PNGFrontEnd) {
    // The pixel data fits the sizes: 8 * 8 * 4 = 256 and 5 * 3 * 3 = 45.
    runSeeded({makePNG(8, 8, randomBytes(256, 4), PNG_COLOR_TYPE_RGBA), makePNG(5, 3, randomBytes(45, 5), PNG_COLOR_TYPE_RGB)},
              103, fuzzPNG);
}

TEST(ReplacementRobustness, DatabaseResolutionAndRiceNames) {
    // Paths and hashes are chosen to meet the names in fuzzPack, exactly or nearly: tex/a.PNG
    // differs from a pack file only in case.
    const std::string text = R"({"configuration": {"autoPath": "rice", "defaultOperation": "stream", "hashVersion": 5},
        "textures": [{"path": "tex/a.PNG", "hashes": {"prismo": "00000000000000aa"}, "operation": "preload"},
                     {"hashes": {"prismo": "00000000000000cc", "rice": "1a2b3c4d#2#1"}},
                     {"path": "", "hashes": {"prismov1": "dd", "rice": "b"}, "shift": "none"}],
        "operationFilters": [{"wildcard": "ui/*", "operation": "preload"}],
        "shiftFilters": [{"wildcard": "*.dds", "shift": "half"}], "extraFiles": ["x"]})";
    std::string prismo = text;
    // Hits the autoPath value alone, because the rice hash keys are followed by a colon, not a
    // comma.
    prismo.replace(prismo.find("rice\","), 4, "prismo");
    auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    // The last seed is not JSON; it exercises the rice file name parsing, which the driver runs on
    // every input.
    runSeeded({bytes(text), bytes(prismo), bytes("GAME#1a2b3c4d#2#1_all.png")}, 104, fuzzDatabase);
}

TEST(ReplacementRobustness, WildcardAgainstTheRecursiveReference) {
    std::mt19937 rng(105);
    const char alphabet[] = "ab*?/.";
    for (int i = 0; i < kInputs; i++) {
        std::vector<uint8_t> input;
        const size_t pathLength = rng() % 10, wildcardLength = rng() % 10;
        // Half the draws are limited to a and b, so letters dominate the path while wildcard
        // characters still turn up in it. Lengths stay at 9 or less, below the driver's cut.
        for (size_t k = 0; k < pathLength; k++) input.push_back(uint8_t(alphabet[rng() % 2 ? rng() % 2 : rng() % 6]));
        input.push_back(0);
        for (size_t k = 0; k < wildcardLength; k++) input.push_back(uint8_t(alphabet[rng() % 6]));
        fuzzWildcard(input.data(), input.size());
    }
}

TEST(ReplacementRobustness, LowMipReader) { runSeeded(sampleLowMipFiles(randomBytes), 106, fuzzLowMip); }

} // namespace
} // namespace Prismo::test
