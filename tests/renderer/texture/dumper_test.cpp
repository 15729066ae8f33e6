// The texture dumper: display lists through a real State dump their textures,
// and the dump's ranges stay inside RDRAM.
#include <gtest/gtest.h>

#include <cinttypes>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "hash_reference.h"
#include "texture/texture_cache_adapter.h"
#include "texture/texture_dumper.h"
#include "rig.h"
#include "texture/dump_fixture.h"

namespace Prismo::test::dumper_tests {
namespace {

namespace fs = std::filesystem;

// Two paths lead to the texture dumper here. In the first two tests runTwoTextures drives a Rig's
// State: one looks at the sources the rig's own texture sink collected, the other plugs in a
// TextureCacheAdapter over RecordingCache and compares the files on disk with the uploads and with
// RDRAM. The last two tests skip the State and call TextureDumper directly on the memory of a
// DumpConsole, which allows loads and folders that the display list does not produce. The dump
// folder has to be set before the list runs or dump is called.
class RecordingCache : public TextureCacheTarget {
public:
    void queueUpload(TextureUpload upload) override { uploads.push_back(std::move(upload)); }
    bool hasAnyHashSetEntry(u64) override { return false; }
    void waitForUploads() override {}
    void incrementLock() override {}
    void decrementLock() override {}
    bool evict(u64, std::vector<u64>& evicted) override {
        evicted.clear();
        return false;
    }
    std::vector<TextureUpload> uploads;
};

// A file that cannot be opened gives an empty vector, so a missing dump shows up as a size or
// content mismatch. Binary mode keeps the bytes as written.
std::vector<u8> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

// A missing or malformed file makes parse throw, which fails the test at that point.
nlohmann::json readJson(const fs::path& p) {
    std::ifstream in(p);
    return nlohmann::json::parse(in);
}

// The hash is padded to 16 hex digits: 0xABC becomes 0000000000000abc.v5. The 5 is the same
// version that the tests pass to referenceHash.
std::string baseName(u64 hash) {
    char b[32];
    std::snprintf(b, sizeof(b), "%016" PRIx64 ".v5", hash);
    return b;
}

class ScratchFolder {
public:
    // Must be constructed inside a running test, since the test's name is part of the path. Runs
    // can share a seed, so anything left under the same path is removed first; otherwise stale
    // files would upset the file count.
    ScratchFolder() {
        path = fs::temp_directory_path() /
               ("prismo_dump_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    // Runs on a failed ASSERT too, as that only returns from the test body.
    ~ScratchFolder() { fs::remove_all(path); }
    fs::path path;
};

TEST(TextureDumper, TheSeamCarriesTheDrawCallsLoadsRAMFrameAndFolder) {
    Rig rig;
    rig.interpreter->setTextureDumpFolder("dumps");
    runTwoTextures(rig);
    ASSERT_EQ(rig.textures.sources.size(), 2u);
    for (const TextureSource& s : rig.textures.sources) {
        EXPECT_EQ(s.rdramSize, rig.ram.size());
        EXPECT_EQ(s.frame, 0u); // the workload being closed
        // Compares addresses: the source borrows the State's own path object instead of holding a
        // copy.
        EXPECT_EQ(s.dumpFolder, &rig.state->textureDumpFolder);
    }
    EXPECT_EQ(rig.state->textureDumpFolder, fs::path("dumps"));
    // The first draw call's loads are the palette and the CI8 texture, the second's its own.
    EXPECT_EQ(rig.textures.sources[0].drawLoadCount, 2u);
    EXPECT_EQ(rig.textures.sources[1].drawLoadCount, 1u);
}

TEST(TextureDumper, DisplayListDumpsAPaletteTextureAndAnRGBA16Texture) {
    ScratchFolder folder;
    Rig rig;
    RecordingCache cache;
    TextureCacheAdapter adapter(cache);
    // Has to happen before the list runs, so that both draws reach cache.uploads through the
    // adapter.
    rig.state->external.textureCache = &adapter;
    rig.interpreter->setTextureDumpFolder(folder.path);

    runTwoTextures(rig);

    ASSERT_EQ(cache.uploads.size(), 2u);
    // Copies bytes in the order rig.ram stores them, with no swapping, because the raw dumps are
    // expected in that same order.
    const auto ram = [&](u32 a, u32 n) { return std::vector<u8>(rig.ram.begin() + a, rig.ram.begin() + a + n); };
    {
        SCOPED_TRACE("CI8");
        const TextureUpload& u = cache.uploads[0];
        const fs::path b = folder.path / baseName(u.hash);
        const std::vector<u8> tmem = readFile(b.string() + ".tmem");
        // An ASSERT, because referenceHash below reads through tmem.data() and would run off a
        // shorter buffer.
        ASSERT_EQ(tmem.size(), 4096u);
        // The dumped TMEM is what the hash was taken of.
        EXPECT_EQ(tmem, u.bytes);
        EXPECT_EQ(u.hash, referenceHash(tmem.data(), u.loadTile, 16, 8, 0x8000, 5));
        // 8 rows of 16 bytes.
        EXPECT_EQ(readFile(b.string() + ".rice.rdram"), ram(CI8, 128));
        // A TLUT load of 256 entries counts 8 bytes per entry.
        EXPECT_EQ(readFile(b.string() + ".rice.palette.rdram"), ram(Palette, 2048));
        const nlohmann::json load = readJson(b.string() + ".rice.json");
        EXPECT_EQ(load["type"], "Tile");
        EXPECT_EQ(load["texture"], (nlohmann::json{{"address", CI8}, {"fmt", 2}, {"siz", 1}, {"width", 16}}));
        // The JSON keeps the raw 10.2 coordinate: texel 15 is stored as 60.
        EXPECT_EQ(load["tile"]["lrs"], 15 << 2);
        EXPECT_EQ(load["tile"]["lrt"], 7 << 2);
        const nlohmann::json palette = readJson(b.string() + ".rice.palette.json");
        EXPECT_EQ(palette["type"], "TLUT");
        EXPECT_EQ(palette["texture"]["address"], Palette);
        // Counted in 64-bit words: 256 * 8 = 2048, the start of TMEM's upper half.
        EXPECT_EQ(palette["tile"]["tmem"], 256);
        const nlohmann::json tile = readJson(b.string() + ".tile.json");
        EXPECT_EQ(tile["width"], 16);
        EXPECT_EQ(tile["height"], 8);
        EXPECT_EQ(tile["tlut"], "RGBA16");
        EXPECT_EQ(tile["tile"]["fmt"], 2);
        EXPECT_EQ(tile["tile"]["siz"], 1);
        EXPECT_EQ(tile["tile"]["line"], 2);
        // Written indented by 4, with no final newline.
        const std::vector<u8> text = readFile(b.string() + ".tile.json");
        EXPECT_NE(std::string(text.begin(), text.end()).find("\n    \"height\": 8"), std::string::npos);
        EXPECT_NE(text.back(), '\n');
    }
    {
        SCOPED_TRACE("RGBA16");
        const TextureUpload& u = cache.uploads[1];
        const fs::path b = folder.path / baseName(u.hash);
        const std::vector<u8> tmem = readFile(b.string() + ".tmem");
        EXPECT_EQ(u.hash, referenceHash(tmem.data(), u.loadTile, 8, 8, 0, 5));
        EXPECT_EQ(readFile(b.string() + ".rice.rdram"), ram(RGBA16, 128));
        EXPECT_EQ(readJson(b.string() + ".tile.json")["tlut"], "None");
        // The same list loaded a palette earlier, but this draw has no TLUT mode, so no palette
        // files may appear.
        EXPECT_FALSE(fs::exists(b.string() + ".rice.palette.rdram"));
        EXPECT_FALSE(fs::exists(b.string() + ".rice.palette.json"));
    }
    u32 files = 0;
    for (const auto& e : fs::directory_iterator(folder.path)) files += e.is_regular_file();
    // Six for CI8: .tmem, .tile.json, and a .rdram and .json each for the texture and its palette.
    // RGBA16 lacks the palette pair, which leaves four.
    EXPECT_EQ(files, 6u + 4u);
}

// Memory for calling the dumper without a State. The 512 loads stand one per 64-bit word of the
// 4096-byte TMEM, so index 256 is where the palette half begins.
struct DumpConsole {
    std::vector<u8> tmem = std::vector<u8>(4096);
    std::vector<u8> rdram = std::vector<u8>(1u << 16);
    LoadOperation loads[512];
    fs::path folder;
    // The result points into this object, which must outlive it and whose vectors must not be
    // resized meanwhile.
    TextureSource source() {
        TextureSource s;
        s.tmem = tmem.data();
        s.loads = loads;
        s.rdram = rdram.data();
        s.rdramSize = static_cast<u32>(rdram.size());
        s.dumpFolder = &folder;
        return s;
    }
};

TEST(TextureDumper, RangesAreClippedToRAM) {
    ScratchFolder folder;
    DumpConsole c;
    c.folder = folder.path;
    // Multiplying by 7 gives 256 different values before repeating, so a range shifted by a few
    // bytes cannot compare equal.
    for (u32 i = 0; i < c.rdram.size(); i++) c.rdram[i] = static_cast<u8>(i * 7);
    TileDescriptor sampled;
    sampled.siz = 2;
    // 16 rows of 32 bytes starting 64 bytes before the end: 64 bytes are left.
    c.loads[0].type = LoadOperationType::Tile;
    c.loads[0].tile.lrs = 15 << 2;
    c.loads[0].tile.lrt = 15 << 2;
    c.loads[0].textureImage = TextureImage{static_cast<u32>(c.rdram.size()) - 64, 0, 2, 16};
    // A palette load far past the end: no raw file, but its description.
    c.loads[256].type = LoadOperationType::TLUT;
    c.loads[256].tile.lrs = 255 << 2;
    c.loads[256].textureImage = TextureImage{0xFFFFF000u, 0, 2, 1};
    TextureDumper dumper;
    sampled.siz = 1;
    dumper.dump(0xABC, c.source(), sampled, 16, 16, 0xC000);
    const std::string b = (folder.path / baseName(0xABC)).string();
    EXPECT_EQ(readFile(b + ".rice.rdram"), std::vector<u8>(c.rdram.end() - 64, c.rdram.end()));
    EXPECT_FALSE(fs::exists(b + ".rice.palette.rdram"));
    EXPECT_TRUE(fs::exists(b + ".rice.palette.json"));
    EXPECT_EQ(readJson(b + ".tile.json")["tlut"], "IA16");
    // A hash is dumped once.
    fs::remove(b + ".tmem");
    // With .tmem deleted, a second dump of the same hash would bring it back; its absence shows
    // that nothing was written.
    dumper.dump(0xABC, c.source(), sampled, 16, 16, 0xC000);
    EXPECT_FALSE(fs::exists(b + ".tmem"));
    EXPECT_EQ(dumper.dumpedHashes().size(), 1u);
}

TEST(TextureDumper, WarnsOnceWhenFilesCannotBeOpened) {
    DumpConsole c;
    // The parent is missing as well, and the dumper is expected to fail on opening files there,
    // not to create folders.
    c.folder = fs::temp_directory_path() / "prismo_dump_folder_that_does_not_exist" / "sub";
    TextureDumper dumper;
    testing::internal::CaptureStderr();
    dumper.dump(1, c.source(), TileDescriptor{}, 8, 8, 0x8000);
    dumper.dump(2, c.source(), TileDescriptor{}, 8, 8, 0x8000);
    const std::string err = testing::internal::GetCapturedStderr();
    // An exact match: only the first file tried is named, and neither the other files of hash 1
    // nor those of hash 2 add a line.
    EXPECT_EQ(err,
              "[Prismo] Unable to write texture dump file " + (c.folder / "0000000000000001.v5.tmem").string() + ".\n");
    // Both hashes count as dumped although no file could be opened, so a failed dump is not tried
    // again.
    EXPECT_EQ(dumper.dumpedHashes().size(), 2u);
}

} // namespace
} // namespace Prismo::test::dumper_tests
