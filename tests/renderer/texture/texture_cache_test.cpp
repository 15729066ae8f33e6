// The texture cache on the device: TMEM decoded by the upload thread, packs
// made by the test replacing it, streaming through gated file systems, the
// pool budget, pack reloads racing the workers, and editing a folder pack.
#include <atomic>
#include <future>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "cache_fixture.h"
#include "texture/texture_cache_adapter.h"
#include "texture/dump_fixture.h"
#include "platform/thread_priority.h"
#include "shaders/sampled.ps.hlsl.h"
#include "shaders/sampled.vs.hlsl.h"
#include "replacement/low_mip_fixtures.h"

namespace Prismo::test {
namespace {

// The RGBA8 texels that the native test textures decode to. 0xF801 read as 5-5-5-1 bits is red 31,
// green 0, blue 0, alpha 1; 0x07C1 is green 31 with alpha 1. A full five bits become 255.
const std::vector<uint8_t> kRed = {255, 0, 0, 255};
const std::vector<uint8_t> kGreen = {0, 255, 0, 255};

// The image in the layout readRGBA is compared with: four bytes a texel, rows without padding. 8 x
// 4 gives 128 bytes.
std::vector<uint8_t> solid(const std::vector<uint8_t>& texel, u32 w, u32 h) {
    std::vector<uint8_t> out;
    for (u32 i = 0; i < w * h; i++) out.insert(out.end(), texel.begin(), texel.end());
    return out;
}

// Binary mode keeps the bytes as they are on disk, which the byte-for-byte comparisons of saved
// databases rely on.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Name and nice value of every thread of the process.
std::vector<std::pair<std::string, int>> threadsOfThisProcess() {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name = readText(task.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        const std::string stat = readText(task.path() / "stat");
        // The thread name in stat stands in parentheses and may itself hold spaces or a closing
        // one, so the fields are split only after the last ')'. Adding 2 skips it and the space
        // behind it.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        int nice = 0;
        // What follows the name is field 3 of stat, so counting starts there; the nice value is
        // field 19.
        for (int i = 3; i <= 19 && fields >> field; i++) {
            if (i == 19) nice = std::stoi(field);
        }
        out.emplace_back(name, nice);
    }
    return out;
}

TEST_F(TextureCacheTest, ThreadsAreNamedAndStreamWorkersRunBelowNormal) {
    // Each thread names itself when it starts.
    int uploadThreads = 0, streamThreads = 0;
    // The condition is tried again until it holds, so both counters are set back on each attempt.
    // Otherwise the counts of earlier attempts would add up and the equality could be missed.
    ASSERT_TRUE(eventually([&] {
        uploadThreads = streamThreads = 0;
        for (const auto& [name, nice] : threadsOfThisProcess()) {
            uploadThreads += name == "Prismo Texture";
            // A worker counts only with both its name and its nice value in place; one seen before
            // it has set both is looked at again on the next attempt.
            streamThreads += name == "Prismo Stream" && nice == platform::thread_nice_value(platform::ThreadPriority::BelowNormal);
        }
        return uploadThreads == 1 && streamThreads == 2;
    }));
    EXPECT_EQ(cache->averageStreamTime(), 0u); // nothing streamed: no division
}

TEST_F(TextureCacheTest, EvictedTexturesLiveUntilTheOutermostUnlock) {
    const NativeTexture red(0xF801), green(0x07C1);
    cache->queueUpload(red.upload(0));
    cache->queueUpload(green.upload(0));
    cache->waitForUploads();
    // Counts what waits to be destroyed. It takes the map's mutex, so it must not be called while
    // the test holds it.
    const auto released = [&] {
        std::lock_guard<std::mutex> lock(cache->textureMapLock);
        return cache->textureMap.texturesToRelease.size();
    };
    // Locks nest: the count goes to 2, the first decrement brings it to 1 and must release
    // nothing, and only the second, reaching 0, empties the list.
    cache->incrementLock();
    cache->incrementLock();
    std::vector<u64> evicted;
    // Both textures were last used at workload 0, which is old enough to be evicted at 8.
    ASSERT_TRUE(cache->evict(8, evicted));
    EXPECT_EQ(evicted.size(), 2u);
    EXPECT_EQ(released(), 2u);
    cache->decrementLock();
    EXPECT_EQ(released(), 2u);
    cache->decrementLock();
    EXPECT_EQ(released(), 0u);
    TextureUse u;
    EXPECT_FALSE(cache->useTexture(red.hash, 9, u));
    // A lookup that fails leaves index 0 in the result.
    EXPECT_EQ(u.index, 0u);
}

TEST_F(TextureCacheTest, ReplacementsDroppedByAReloadOrClearLiveUntilTheFramesInFlightEnd) {
    // A frame in flight bound the pack's replacement. Clearing or reloading the
    // packs takes it out of the slot, but the texture itself must outlive the
    // frame: it waits in the release list, still readable, until the last lock
    // is given back.
    for (const bool reload : {false, true}) {
        SCOPED_TRACE(reload);
        auto pack = std::make_shared<MemoryFileSystem>();
        const NativeTexture red(reload ? 0x07C1 : 0xF801); // a new texture each round
        pack->put("prismo.json", databaseText({{red.hash, "r", "stall"}}));
        pack->put("r.png", pngOf(16, 8, 33));
        ASSERT_TRUE(cache->loadReplacementPacks({{pack, true}}));
        cache->queueUpload(red.upload());
        cache->waitForIdle();
        const TextureUse u = use(red.hash);
        ASSERT_TRUE(u.hasReplacement);
        cache->incrementLock(); // the frame
        // The raw pointer stands for what a frame has bound. It is also used as the identity of
        // the texture when the release list is searched below.
        Texture* bound = cache->getReplacementTexture(u.index);
        ASSERT_NE(bound, nullptr);
        const auto waiting = [&] {
            std::lock_guard<std::mutex> lock(cache->textureMapLock);
            const TextureReleaseList& list = cache->textureMap.texturesToRelease;
            return std::any_of(list.begin(), list.end(), [&](const auto& t) { return t.get() == bound; });
        };
        if (reload) {
            auto other = std::make_shared<MemoryFileSystem>();
            other->put("prismo.json", databaseText({{red.hash, "o", "stall"}}));
            other->put("o.png", pngOf(8, 8, 7));
            ASSERT_TRUE(cache->loadReplacementPacks({{other, true}}));
        } else {
            cache->clearReplacements();
        }
        cache->waitForIdle();
        // After a clear the slot has no replacement, and after a reload it may have the other
        // pack's. Either way it must not be the texture the frame bound.
        EXPECT_NE(cache->getReplacementTexture(u.index), bound);
        EXPECT_TRUE(waiting());
        // Under ASan a destroyed texture would fail here.
        EXPECT_EQ(readRGBA(bound), gradient(16, 8, 33));
        cache->decrementLock();
        EXPECT_FALSE(waiting());
        // Taken only after the last call of waiting(), which locks the same mutex: a std::mutex
        // locked twice by one thread is undefined behaviour. It is given back at the end of the
        // round, before the next pack is loaded.
        std::lock_guard<std::mutex> lock(cache->textureMapLock);
        EXPECT_TRUE(cache->textureMap.texturesToRelease.empty());
    }
    // Indices past the table have no texture.
    EXPECT_EQ(cache->getTexture(1u << 20), nullptr);
    EXPECT_EQ(cache->getReplacementTexture(1u << 20), nullptr);
}

TEST_F(TextureCacheTest, AFolderPackReplacesTheDecodedTextureUntilSwitchedOff) {
    const NativeTexture red(0xF801), green(0x07C1, 4, 4);
    cache->queueUpload(red.upload(3));
    cache->queueUpload(green.upload(3));
    cache->waitForUploads();
    TextureUse u = use(red.hash);
    EXPECT_FALSE(u.hasReplacement);
    EXPECT_EQ(u.dimensions.width, 8.0f);
    EXPECT_EQ(u.dimensions.height, 4.0f);
    EXPECT_EQ(readRGBA(cache->getTexture(u.index)), solid(kRed, 8, 4));
    EXPECT_EQ(readRGBA(cache->getTexture(use(green.hash).index)), solid(kGreen, 4, 4));

    // Paths in the database carry no extension. The same form of entry finds a PNG for one texture
    // and a DDS for the other.
    write(folder / "pack/prismo.json", databaseText({{red.hash, "sub/red"}, {green.hash, "green", "preload"}}));
    write(folder / "pack/sub/red.png", pngOf(16, 8, 40));
    // BC1 with three mips: 4x4, 2x2 and 1x1 blocks of 8 bytes.
    DDSHeader header;
    header.width = 16;
    header.height = 16;
    header.mipCount = 3;
    header.pixelFlags = 0x4;
    header.fourCC = code4("DXT1");
    const std::vector<uint8_t> blocks = randomBytes(128 + 32 + 8, 21);
    write(folder / "pack/green.dds", makeDDS(header, blocks));
    ASSERT_TRUE(cache->loadReplacementDirectory({folder / "pack", ""}));
    cache->waitForIdle();
    u = use(red.hash, 2);
    EXPECT_TRUE(u.hasReplacement);
    // The scale is the replacement's size over the native size: 16 / 8 across and 8 / 4 down.
    EXPECT_EQ(u.scale.x, 2.0f);
    EXPECT_EQ(u.scale.y, 2.0f);
    EXPECT_EQ(u.dimensions.width, 16.0f);
    EXPECT_EQ(u.dimensions.height, 8.0f);
    EXPECT_FALSE(u.hasMipmaps);
    EXPECT_TRUE(u.shiftHalf);
    EXPECT_EQ(readRGBA(cache->getReplacementTexture(u.index)), gradient(16, 8, 40));
    const TextureUse g = use(green.hash, 2);
    ASSERT_TRUE(g.hasReplacement);
    EXPECT_TRUE(g.hasMipmaps);
    EXPECT_EQ(g.dimensions.mipLevels, 3.0f);
    // The green texture is 4 x 4 and its replacement 16 x 16, so the scale is 4.
    EXPECT_EQ(g.scale.x, 4.0f);
    Texture* dds = cache->getReplacementTexture(g.index);
    ASSERT_NE(dds, nullptr);
    EXPECT_EQ(dds->format, grael::RenderFormat::BC1_UNORM);
    // The blocks are compared undecoded, level by level: bytes 0 to 127, 128 to 159 and 160 to 167
    // of the data. A wrong offset or row pitch for any level would show here.
    EXPECT_EQ(readBlocks(dds, 0), std::vector<uint8_t>(blocks.begin(), blocks.begin() + 128));
    EXPECT_EQ(readBlocks(dds, 1), std::vector<uint8_t>(blocks.begin() + 128, blocks.begin() + 160));
    EXPECT_EQ(readBlocks(dds, 2), std::vector<uint8_t>(blocks.begin() + 160, blocks.end()));
    EXPECT_TRUE(cache->hasAnyHashSetEntry(red.hash));
    EXPECT_FALSE(cache->hasAnyHashSetEntry(0x5EED));

    // Switching off hides the replacement without unloading the pack: the lookup reports the
    // native size and a scale of 1, and the replacement getter returns null.
    cache->setReplacementsEnabled(false);
    u = use(red.hash, 3);
    EXPECT_FALSE(u.hasReplacement);
    EXPECT_EQ(u.scale.x, 1.0f);
    EXPECT_EQ(u.dimensions.width, 8.0f);
    EXPECT_EQ(cache->getReplacementTexture(u.index), nullptr);
    // Switched on again before the clear, so that the missing replacement below is due to the
    // clear and not to the switch.
    cache->setReplacementsEnabled(true);

    // Clearing takes the replacement away again.
    cache->clearReplacements();
    EXPECT_FALSE(use(red.hash, 4).hasReplacement);
    EXPECT_FALSE(cache->hasAnyHashSetEntry(red.hash));
}

TEST_F(TextureCacheTest, AQuadShowsTheNativeColourThenTheReplacementThenTheNativeColourAgain) {
    outputDirectory = PRISMO_TEST_OUTPUT_DIR;
    constexpr u32 kSize = kFrameSize;
    const auto drawFrame = [&](u64 hash, const char* name) {
        // The qualified name is needed. Inside the lambda plain drawFrame would name the lambda's
        // own variable, whose type is not known until its initialiser ends.
        return TextureCacheTest::drawFrame(hash, name, k_sampled_vert, sizeof(k_sampled_vert), k_sampled_frag,
                                           sizeof(k_sampled_frag));
    };
    const NativeTexture red(0xF801);
    cache->queueUpload(red.upload());
    cache->waitForUploads();
    EXPECT_EQ(drawFrame(red.hash, "texture_cache_frame_native.png"), solid(kRed, kSize, kSize));

    write(folder / "pack/prismo.json", databaseText({{red.hash, "quad"}}));
    // The image has the size of the frame, so each pixel shows one texel and the frame can be
    // compared exactly. The native texture is a single colour, for which its size does not matter.
    write(folder / "pack/quad.png", pngOf(kSize, kSize, 90));
    ASSERT_TRUE(cache->loadReplacementDirectory({folder / "pack", ""}));
    cache->waitForIdle();
    EXPECT_EQ(drawFrame(red.hash, "texture_cache_frame_replaced.png"), gradient(kSize, kSize, 90));

    cache->setReplacementsEnabled(false);
    EXPECT_EQ(drawFrame(red.hash, "texture_cache_frame_switched_off.png"), solid(kRed, kSize, kSize));
}

TEST_F(TextureCacheTest, UploadsWithoutBytesOrSizeTakeASlotAndCanBeReplaced) {
    TextureUpload bare;
    bare.hash = 0x00000000DEADBEEF;
    bare.width = 8;
    bare.height = 8;
    TextureUpload flat = NativeTexture(0xF801).upload();
    flat.hash = 0xF1A7;
    flat.width = 0; // nothing the device could make: kept raw
    cache->queueUpload(bare);
    cache->queueUpload(flat);
    cache->waitForUploads();
    for (const u64 hash : {bare.hash, flat.hash}) {
        const TextureUse u = use(hash);
        Texture* t = cache->getTexture(u.index);
        ASSERT_NE(t, nullptr);
        // Neither upload gets a device texture. The slot holds only the raw TMEM copy, with the
        // format of plain bytes, yet it is a valid slot that lookups find.
        EXPECT_EQ(t->texture, nullptr);
        EXPECT_NE(t->tmem, nullptr);
        EXPECT_EQ(t->format, grael::RenderFormat::R8_UINT);
    }
    auto pack = std::make_shared<MemoryFileSystem>();
    pack->put("prismo.json", databaseText({{bare.hash, "bare", "stall"}}));
    pack->put("bare.png", pngOf(16, 16, 8));
    ASSERT_TRUE(cache->loadReplacementPacks({{pack, true}}));
    cache->waitForIdle();
    const TextureUse u = use(bare.hash);
    ASSERT_TRUE(u.hasReplacement);
    // The scale is worked out from the size given with the upload, 16 / 8, although no native
    // image was ever decoded.
    EXPECT_EQ(u.scale.x, 2.0f);
    EXPECT_EQ(readRGBA(cache->getReplacementTexture(u.index)), gradient(16, 16, 8));
}

TEST_F(TextureCacheTest, TheLaterPackWinsAndAnUnknownHashVersionLoadsNothing) {
    const NativeTexture red(0xF801), green(0x07C1);
    auto early = std::make_shared<MemoryFileSystem>(), late = std::make_shared<MemoryFileSystem>();
    auto future = std::make_shared<MemoryFileSystem>();
    early->put("prismo.json", databaseText({{red.hash, "r"}, {green.hash, "g"}}));
    early->put("r.png", pngOf(8, 8, 1));
    early->put("g.png", pngOf(8, 8, 2));
    late->put("prismo.json", databaseText({{red.hash, "r"}}));
    late->put("r.png", pngOf(16, 16, 3));
    // The last argument is the hash version written to the database, one that the cache does not
    // know. The larger image would give itself away if the entry were used after all.
    future->put("prismo.json", databaseText({{green.hash, "g"}}, 6));
    future->put("g.png", pngOf(32, 32, 4));
    // A folder of files without Rice names is not a pack.
    write(folder / "rice/readme.txt", {1});
    write(folder / "rice/plain.png", pngOf(2, 2, 0));
    setActiveTexturePackPaths({folder / "rice"});
    cache->queueUpload(red.upload());
    cache->queueUpload(green.upload());
    ASSERT_TRUE(cache->loadReplacementPacks({{early, false}, {late, false}, {future, false}}));
    cache->waitForIdle();
    EXPECT_EQ(readRGBA(cache->getReplacementTexture(use(red.hash).index)), gradient(16, 16, 3));
    EXPECT_EQ(readRGBA(cache->getReplacementTexture(use(green.hash).index)), gradient(8, 8, 2));
    // The image shown is the late pack's, so one load in total means the early pack's file of the
    // same name was never read: the winner is settled before anything is streamed.
    EXPECT_EQ(late->loads("r.png") + early->loads("r.png"), 1);
    {
        // The three packs keep their places even when one yields nothing, so indices into the file
        // systems and the resolved maps stay aligned. The Rice folder without usable names takes
        // no place. The block ends the lock before the cache is called again.
        std::lock_guard<std::mutex> lock(cache->textureMapLock);
        EXPECT_EQ(cache->textureMap.replacementMap.fileSystems.size(), 3u);
        EXPECT_TRUE(cache->textureMap.replacementMap.resolvedMaps[2].empty());
    }
    // One folder and no Rice pack: the single folder may be edited.
    write(folder / "pack/prismo.json", databaseText({{red.hash, "r", "stream", "auto"}, {green.hash, "g"}}));
    write(folder / "pack/r.png", pngOf(8, 4, 5));
    write(folder / "pack/g.png", pngOf(8, 4, 6));
    ASSERT_TRUE(cache->loadReplacementDirectory({folder / "pack", ""}));
    cache->waitForIdle();
    EXPECT_TRUE(use(red.hash).shiftHalf);
    EXPECT_TRUE(use(green.hash).shiftHalf);
    // The entry without a shift of its own follows the default; the other keeps its own.
    cache->setReplacementDefaultShift(ReplacementShift::None);
    cache->waitForIdle();
    EXPECT_FALSE(use(red.hash).shiftHalf);
    EXPECT_TRUE(use(green.hash).shiftHalf);
    cache->setReplacementShift(green.hash, ReplacementShift::None);
    cache->setReplacementShift(0x1234, ReplacementShift::Half); // no entry: ignored
    cache->waitForIdle();
    EXPECT_FALSE(use(green.hash).shiftHalf);
    // The edits above live in memory until this call; reading the file back shows that both the
    // default shift and the two entries were written.
    EXPECT_TRUE(cache->saveReplacementDatabase());
    ReplacementDatabase saved;
    ASSERT_TRUE(readReplacementDatabase(readText(folder / "pack/prismo.json"), saved));
    EXPECT_EQ(saved.configuration.defaultShift, ReplacementShift::None);
    EXPECT_EQ(saved.textures.size(), 2u);
}

TEST_F(TextureCacheTest, AZipPackOfAnOlderHashVersionAndASubFolder) {
    // Rows 32 bytes apart but 16 long: version 1 hashes the gaps too.
    NativeTexture red(0xF801);
    red.tile.line = 4;
    // The tile has changed since the constructor, so the hash is taken again. The cache looks
    // textures up by the current version, while the pack below knows only the version 1 hash.
    red.hash = hashTMEM(red.tmem.data(), red.tile, 8, 4, 0, CurrentHashVersion);
    const u64 v1 = hashTMEM(red.tmem.data(), red.tile, 8, 4, 0, 1);
    // If both versions gave the same hash, the pack would match even without any handling of older
    // versions, and the test would show nothing.
    ASSERT_NE(v1, red.hash);
    ZipWriter writer;
    // Each item is stored in another way: plain, deflate and zstd. The database's name uses a
    // backslash, which must still be found under "base". The image in "other" has the same name
    // but another size, so taking it from the wrong folder would show in the scale.
    const auto zip =
        writer.build({storedItem("base\\prismo.json", databaseText({{v1, "img"}}, 1)),
                      deflateItem("base/img.png", pngOf(8, 8, 9)), zstdItem("other/img.png", pngOf(4, 4, 1))});
    write(folder / "pack.pmz", zip);
    cache->queueUpload(red.upload());
    ASSERT_TRUE(cache->loadReplacementDirectory({folder / "pack.pmz", "base"}));
    cache->waitForIdle();
    const TextureUse u = use(red.hash);
    ASSERT_TRUE(u.hasReplacement);
    // The replacement is 8 x 8 and the native texture 8 x 4, so only the height is scaled.
    EXPECT_EQ(u.scale.x, 1.0f);
    EXPECT_EQ(u.scale.y, 2.0f);
    EXPECT_EQ(readRGBA(cache->getReplacementTexture(u.index)), gradient(8, 8, 9));
    // A zip pack cannot be edited.
    EXPECT_FALSE(cache->saveReplacementDatabase());
}

TEST_F(TextureCacheTest, ARicePackEnabledAfterTheTextureWasCachedStillReplacesIt) {
    const NativeTexture red(0xF801);
    // The tracker names every new texture, packs or not.
    cache->queueUpload(red.upload(0, "0a1b2c3d#0#2"));
    cache->waitForUploads();
    write(folder / "rice/GAME#0A1B2C3D#0#2_all.png", pngOf(32, 16, 5));
    write(folder / "rice/GAME#0A1B2C3D.png", pngOf(2, 2, 6)); // no '_': not a Rice name
    write(folder / "rice/notes.txt", {1, 2, 3});
    setActiveTexturePackPaths({folder / "rice"});
    // Reads the list of active pack paths again. The texture is already in the map, so it gets its
    // replacement from the check that follows a load and not from an upload.
    cache->reloadTexturePacks();
    cache->waitForIdle();
    TextureUse u = use(red.hash);
    ASSERT_TRUE(u.hasReplacement);
    // 32 / 8 across; the height gives the same, 16 / 4.
    EXPECT_EQ(u.scale.x, 4.0f);
    EXPECT_TRUE(u.shiftHalf);
    EXPECT_EQ(readRGBA(cache->getReplacementTexture(u.index)), gradient(32, 16, 5));
    // A Rice folder beside one folder pack: the pack is not editable.
    write(folder / "pack/prismo.json", databaseText({}));
    ASSERT_TRUE(cache->loadReplacementDirectory({folder / "pack", ""}));
    EXPECT_FALSE(cache->saveReplacementDatabase());
    EXPECT_FALSE(std::filesystem::exists(folder / "pack/prismo.json.new"));

    // With no active paths left, a reload drops the Rice pack. The lookup right after it already
    // sees the native texture, without waiting for the workers.
    setActiveTexturePackPaths({});
    cache->reloadTexturePacks();
    EXPECT_FALSE(use(red.hash).hasReplacement);
}

TEST_F(TextureCacheTest, TheLowMipComesFirstAndOneRequestServesTwoTextures) {
    auto pack = std::make_shared<MemoryFileSystem>();
    const NativeTexture a(0xF801), b(0x07C1);
    pack->put("prismo.json", databaseText({{a.hash, "big"}, {b.hash, "big"}}));
    pack->put("big.png", pngOf(32, 32, 77));
    LowMipFixtureRecord low;
    low.width = 8;
    low.height = 4;
    low.format = 28; // R8G8B8A8_UNORM
    // One level of 4 rows at a pitch of 256 bytes makes 1024. A row needs only 8 x 4 = 32 bytes;
    // the rest is padding.
    low.sizes = {1024};
    low.pitches = {256};
    low.path = "big.png";
    low.levels = {randomBytes(1024, 3)};
    std::vector<uint8_t> lowMips;
    appendLowMip(lowMips, low);
    pack->put("prismo-low-mip-cache.bin", lowMips);
    // Holds any read of the full image until it is opened below, which gives the test time to see
    // the low mip in its place.
    pack->gate("big.png");

    ASSERT_TRUE(cache->loadReplacementPacks({{pack, false}}));
    cache->queueUpload(a.upload());
    cache->queueUpload(b.upload());
    cache->waitForUploads();
    ASSERT_TRUE(eventually([&] { return use(a.hash).hasReplacement && use(b.hash).hasReplacement; }));
    TextureUse u = use(a.hash);
    EXPECT_EQ(u.dimensions.width, 8.0f); // the placeholder
    EXPECT_EQ(u.dimensions.height, 4.0f);
    // Both textures want the same file, and the fixture's cache has two stream workers, so a
    // second request could have started as well. Exactly one read is waiting.
    ASSERT_TRUE(eventually([&] { return pack->waiting() == 1; }));
    EXPECT_EQ(pack->loads("big.png"), 1);
    u64 used = 0, cached = 0, limit = 0;
    cache->getPoolStats(used, cached, limit);
    EXPECT_EQ(used, 1024u); // the low mips count as permanent
    EXPECT_EQ(cached, 1024u);

    pack->open("big.png");
    cache->waitForIdle();
    // Opening the gate replaces the placeholder in both slots, though only one request was made:
    // the finished stream serves every texture that waited for the path.
    for (const u64 hash : {a.hash, b.hash}) {
        u = use(hash);
        ASSERT_TRUE(u.hasReplacement);
        EXPECT_EQ(u.dimensions.width, 32.0f);
        EXPECT_EQ(u.scale.x, 4.0f);
    }
    // Both slots point to the same texture object, which is why the pool below counts it once.
    EXPECT_EQ(cache->getReplacementTexture(use(a.hash).index), cache->getReplacementTexture(use(b.hash).index));
    EXPECT_EQ(readRGBA(cache->getReplacementTexture(use(a.hash).index)), gradient(32, 32, 77));
    EXPECT_EQ(pack->loads("big.png"), 1);
    cache->getPoolStats(used, cached, limit);
    // One streamed texture referenced by two slots is counted once; it stays
    // although the limit is 0, because slots reference it.
    const u64 full = 32 * 256;
    EXPECT_EQ(cached, 1024 + full);
    EXPECT_EQ(used, 1024 + full);
    EXPECT_EQ(limit, 0u);
}

TEST_F(TextureCacheTest, APreloadDecodedOnTheUploadThreadIsReferencedByItsSlot) {
    // The preload's stream fails during the load, so the upload thread reads the
    // file itself when it checks the texture. The texture it adds is streamed:
    // under a limit of 0 the budget would free it at once unless the slot that
    // shows it holds a reference.
    auto pack = std::make_shared<MemoryFileSystem>();
    const NativeTexture red(0xF801);
    pack->put("prismo.json", databaseText({{red.hash, "pre", "preload"}}));
    pack->put("pre.png", pngOf(16, 16, 12));
    // Makes only the first read fail. The second, made by the upload thread, succeeds, which gives
    // the count of 2 checked below.
    pack->failFirst("pre.png", 1);
    cache->queueUpload(red.upload());
    cache->waitForUploads();
    ASSERT_TRUE(cache->loadReplacementPacks({{pack, false}}));
    cache->waitForIdle();
    EXPECT_EQ(pack->loads("pre.png"), 2);
    const TextureUse u = use(red.hash);
    ASSERT_TRUE(u.hasReplacement);
    u64 used = 0, cached = 0, limit = 0;
    cache->getPoolStats(used, cached, limit);
    // 16 rows at a pitch of 256 bytes, 4096 in all. Used equals cached because the slot's
    // reference keeps the texture from counting as free.
    EXPECT_EQ(cached, 16u * 256u);
    EXPECT_EQ(used, cached);
    {
        std::lock_guard<std::mutex> lock(cache->textureMapLock);
        EXPECT_NE(cache->textureMap.replacementMap.getFromRelativePath(0, "pre.png"), nullptr);
        // The slot must be marked as holding a reference, so that its later eviction gives back
        // exactly the one it took.
        EXPECT_TRUE(cache->textureMap.replacementReferencedBit(u.index));
    }
    // Frames in flight end: whatever was released is destroyed, the replacement is not.
    cache->incrementLock();
    cache->decrementLock();
    EXPECT_EQ(readRGBA(cache->getReplacementTexture(u.index)), gradient(16, 16, 12));
}

TEST_F(TextureCacheTest, AFailedStreamEndsItsChecksAndIsNotAskedForAgain) {
    auto pack = std::make_shared<MemoryFileSystem>();
    const NativeTexture a(0xF801), b(0x07C1);
    pack->put("prismo.json", databaseText({{a.hash, "bad"}, {b.hash, "bad"}}));
    pack->put("bad.png", {0x89, 'P', 'N', 'G', 1, 2, 3}); // does not decode
    ASSERT_TRUE(cache->loadReplacementPacks({{pack, true}}));
    cache->queueUpload(a.upload());
    cache->queueUpload(b.upload());
    cache->waitForIdle();
    EXPECT_EQ(pack->loads("bad.png"), 1);
    // Each recheck finds the entry again and would ask for the file, were its path not on the list
    // of failed ones.
    for (int round = 0; round < 3; round++) {
        cache->recheckReplacements(false, 0);
        cache->waitForIdle();
    }
    EXPECT_EQ(pack->loads("bad.png"), 1);
    EXPECT_FALSE(use(a.hash).hasReplacement);
    {
        std::lock_guard<std::mutex> lock(cache->textureMapLock);
        const ReplacementMap& map = cache->textureMap.replacementMap;
        // The failure must also clear the textures waiting for the path; they would otherwise wait
        // for a stream that never comes.
        EXPECT_TRUE(map.waitingRequests[0].empty());
        EXPECT_EQ(map.failedPaths[0].count("bad.png"), 1u);
    }
    // The next load asks again.
    ASSERT_TRUE(cache->loadReplacementPacks({{pack, true}}));
    cache->waitForIdle();
    EXPECT_EQ(pack->loads("bad.png"), 2);
}

TEST_F(TextureCacheTest, UnderTheBudgetTheOldestUnreferencedReplacementGoesFirst) {
    auto pack = std::make_shared<MemoryFileSystem>();
    std::vector<NativeTexture> natives;
    std::vector<DatabaseEntry> entries;
    for (u32 i = 0; i < 3; i++) {
        // Gives 0x0843, 0x1087 and 0x18C9: three different texels, hence three hashes, each with
        // the alpha bit set.
        natives.emplace_back(uint16_t(0x0843 * (i + 1) | 1));
        entries.push_back({natives[i].hash, "t" + std::to_string(i)});
        pack->put("t" + std::to_string(i) + ".png", pngOf(16, 16, uint8_t(i)));
    }
    pack->put("prismo.json", databaseText(entries));
    // Room for two of the three images, which take 16 x 256 = 4096 bytes each.
    cache->setPoolLimit(2 * 16 * 256);
    ASSERT_TRUE(cache->loadReplacementPacks({{pack, false}}));
    for (u32 i = 0; i < 3; i++) {
        // One at a time and waited for, so that the images enter the pool in a known order and
        // each texture has its own last use: 0, 1 and 2.
        cache->queueUpload(natives[i].upload(u64(i)));
        cache->waitForIdle();
        ASSERT_TRUE(use(natives[i].hash, i).hasReplacement);
    }
    // Evict the slots one by one in age order: 0 at workload 8, then 1, then 2.
    std::vector<u64> evicted;
    // Eviction gives back the slots' references to t0 and t1. The slot last used at workload 2 is
    // still too young at 9, so t2 stays referenced.
    ASSERT_TRUE(cache->evict(8, evicted));
    ASSERT_TRUE(cache->evict(9, evicted));
    // Both textures are unreferenced; the budget frees nothing until a batch ends.
    u64 used = 0, cached = 0, limit = 0;
    cache->getPoolStats(used, cached, limit);
    EXPECT_EQ(cached, 3u * 4096u);
    EXPECT_EQ(used, 4096u);
    // An unrelated texture without a replacement; it is uploaded only so that a batch ends and the
    // budget is applied.
    cache->queueUpload(NativeTexture(0x1111).upload(10));
    cache->waitForIdle();
    cache->getPoolStats(used, cached, limit);
    // Freeing t0 brings the pool from 12288 to 8192 bytes, which is within the limit, so t1 stays
    // although nothing refers to it either.
    EXPECT_EQ(cached, 2u * 4096u);
    std::lock_guard<std::mutex> lock(cache->textureMapLock);
    EXPECT_EQ(cache->textureMap.replacementMap.getFromRelativePath(0, "t0.png"), nullptr);
    EXPECT_NE(cache->textureMap.replacementMap.getFromRelativePath(0, "t1.png"), nullptr);
    EXPECT_NE(cache->textureMap.replacementMap.getFromRelativePath(0, "t2.png"), nullptr);
}

TEST_F(TextureCacheTest, ReloadsDuringStreamingNeverLeaveAStaleBinding) {
    // Two packs replace the same textures with images of different sizes, and
    // are loaded in turn while a second thread uploads, looks up and evicts, as
    // the display-list and workload threads do. After the last load every
    // replacement is the last pack's.
    auto first = std::make_shared<MemoryFileSystem>();
    auto second = std::make_shared<MemoryFileSystem>();
    std::vector<NativeTexture> natives;
    std::vector<DatabaseEntry> entries;
    for (u32 i = 0; i < 6; i++) {
        natives.emplace_back(uint16_t(0x1000 + i * 0x0842 + 1));
        // Textures 0 and 3 are stalled, that is read by the upload thread, and the others are
        // streamed by the workers, so reloads race both paths.
        entries.push_back({natives[i].hash, "t" + std::to_string(i), i % 3 == 0 ? "stall" : "stream"});
        first->put("t" + std::to_string(i) + ".png", pngOf(8, 8, uint8_t(i)));
        second->put("t" + std::to_string(i) + ".png", pngOf(16, 16, uint8_t(i)));
    }
    first->put("prismo.json", databaseText(entries));
    second->put("prismo.json", databaseText(entries));

    std::atomic<bool> stop{false};
    std::thread frames([&] {
        u64 now = 0;
        std::vector<u64> evicted;
        // The hashes the thread believes to be in the cache. A texture is uploaded when it is
        // first met and again only after an eviction has removed its hash from here.
        std::set<u64> queued;
        for (u64 iteration = 0; !stop; iteration++) {
            // Held over the lookups as a frame does, so that a replacement dropped by a reload at
            // this moment is not destroyed while its width is read below.
            cache->incrementLock();
            for (size_t i = 0; i < natives.size(); i++) {
                const NativeTexture& n = natives[i];
                // Each texture goes unused for stretches, so that slots are evicted too.
                if ((iteration / 20 + i) % 2 != 0) continue;
                if (queued.insert(n.hash).second) cache->queueUpload(n.upload(now));
                TextureUse u;
                if (cache->useTexture(n.hash, now, u) && u.hasReplacement) {
                    const Texture* r = cache->getReplacementTexture(u.index);
                    // A reload may take the replacement away between the lookup and this call, so
                    // null is allowed here. A texture that is returned must come from one of the
                    // two packs.
                    if (r != nullptr) {
                        EXPECT_TRUE(r->width == 8 || r->width == 16) << r->width;
                    }
                }
            }
            cache->decrementLock();
            if (iteration % 5 == 0) cache->waitForUploads();
            if (cache->evict(now, evicted)) {
                for (u64 h : evicted) queued.erase(h);
            }
            now += 3;
        }
    });
    constexpr int kReloads = 1000;
    // The packs alternate without waiting for idle, so each load meets streams and batches that
    // were started for the pack before it.
    for (int i = 0; i < kReloads; i++) cache->loadReplacementPacks({{i % 2 == 0 ? first : second, true}});
    stop = true;
    frames.join();
    cache->waitForIdle();
    // Loaded once more with the other thread gone, so that the final state depends on this pack
    // alone.
    ASSERT_TRUE(cache->loadReplacementPacks({{second, true}}));
    cache->waitForIdle();
    // Every texture once more, uploaded after the last load.
    std::vector<u64> evicted;
    // A workload far beyond any the thread reached, so every slot left is evicted and the uploads
    // below all create new ones.
    cache->evict(u64(1) << 40, evicted);
    for (const NativeTexture& n : natives) cache->queueUpload(n.upload(u64(1) << 40));
    cache->waitForIdle();
    std::lock_guard<std::mutex> lock(cache->textureMapLock);
    const TextureMap& map = cache->textureMap;
    for (size_t i = 0; i < natives.size(); i++) {
        SCOPED_TRACE(i);
        const auto slot = map.hashToIndex.find(natives[i].hash);
        ASSERT_NE(slot, map.hashToIndex.end());
        const Texture* replacement = map.replacements[slot->second];
        ASSERT_NE(replacement, nullptr);
        // Compares pointers and not only sizes: the slot must show the very texture that the
        // current map holds under this path, not a leftover with the same look.
        EXPECT_EQ(replacement, map.replacementMap.getFromRelativePath(0, "t" + std::to_string(i) + ".png"));
        EXPECT_EQ(replacement->width, 16u);
    }
}

TEST_F(TextureCacheTest, ATextureStillInItsBatchDuringALoadIsLookedUpInTheNewPacks) {
    // The upload thread reads a stalled replacement of the first pack for a new
    // texture and is held there while a second pack loads. The load's own
    // recheck cannot see the texture, which is not in the map yet; the batch must
    // look it up in the new packs when it adds it.
    const NativeTexture red(0xF801);
    auto first = std::make_shared<MemoryFileSystem>(), second = std::make_shared<MemoryFileSystem>();
    first->put("prismo.json", databaseText({{red.hash, "old", "stall"}}));
    first->put("old.png", pngOf(8, 8, 1));
    // Keeps the upload thread inside its read of this file, and so the texture in its batch, until
    // the second load is over.
    first->gate("old.png");
    second->put("prismo.json", databaseText({{red.hash, "new"}}));
    second->put("new.png", pngOf(32, 32, 2));
    ASSERT_TRUE(cache->loadReplacementPacks({{first, false}}));
    cache->queueUpload(red.upload());
    ASSERT_TRUE(eventually([&] { return first->waiting() == 1; }));
    // This load has to finish while the upload thread is still held. If it waited for the batch,
    // the test would hang here, as the gate is opened only afterwards.
    ASSERT_TRUE(cache->loadReplacementPacks({{second, false}}));
    first->open("old.png");
    cache->waitForIdle();
    const TextureUse u = use(red.hash);
    ASSERT_TRUE(u.hasReplacement);
    // The size tells the packs apart: 8 would be the first pack's image, 32 is the second's.
    EXPECT_EQ(u.dimensions.width, 32.0f);
    EXPECT_EQ(readRGBA(cache->getReplacementTexture(u.index)), gradient(32, 32, 2));
}

// Forwards to the cache and keeps a copy of every upload.
class RecordingForwarder : public TextureCacheTarget {
public:
    explicit RecordingForwarder(TextureCache& cache) : cache(cache) {}
    void queueUpload(TextureUpload upload) override {
        // The copy is made first, because the next line moves the upload away.
        uploads.push_back(upload);
        cache.queueUpload(std::move(upload));
    }
    bool hasAnyHashSetEntry(u64 hash) override { return cache.hasAnyHashSetEntry(hash); }
    void waitForUploads() override { cache.waitForUploads(); }
    void incrementLock() override { cache.incrementLock(); }
    void decrementLock() override { cache.decrementLock(); }
    bool evict(u64 now, std::vector<u64>& evicted) override { return cache.evict(now, evicted); }
    TextureCache& cache;
    std::vector<TextureUpload> uploads;
};

TEST_F(TextureCacheTest, DumpedTexturesArePickedUpByTheirHashAndTheirRiceName) {
    Rig rig;
    RecordingForwarder forwarder(*cache);
    TextureCacheAdapter adapter(forwarder);
    rig.state->external.textureCache = &adapter;
    std::filesystem::create_directories(folder / "dumps");
    rig.interpreter->setTextureDumpFolder(folder / "dumps");
    runTwoTextures(rig);
    cache->waitForUploads();
    // The order follows the two textures drawn by the run: first the one with a palette, then the
    // 16-bit one. The names below depend on it.
    ASSERT_EQ(forwarder.uploads.size(), 2u);
    const TextureUpload &ci8 = forwarder.uploads[0], &rgba16 = forwarder.uploads[1];
    EXPECT_EQ(ci8.tlut, 0x8000u);
    const std::string hashName = ReplacementDatabase::hashToString(ci8.hash);
    // The dump is named after the same hash that the upload carries, so a file named after a dump
    // will match the texture.
    EXPECT_TRUE(std::filesystem::exists(folder / "dumps" / (hashName + ".v5.tmem")));
    ASSERT_FALSE(rgba16.riceName.empty());
    EXPECT_FALSE(use(ci8.hash).hasReplacement);

    // A pack entry without a path finds the file named after the hash; the
    // Rice folder names its file after the Rice name, upper-cased as tools write it.
    std::string riceFile = rgba16.riceName;
    // The cast matters: toupper is undefined for a negative value, which a plain char may have.
    for (char& c : riceFile) c = char(std::toupper(static_cast<unsigned char>(c)));
    // The database is written out by hand because its single entry must have a hash and no path at
    // all.
    const std::string entry =
        R"({"configuration": {"configurationVersion": 3, "hashVersion": 5}, "textures": [{"hashes": {"prismo": ")" +
        hashName + R"("}}]})";
    write(folder / "pack/prismo.json", std::vector<uint8_t>(entry.begin(), entry.end()));
    // The image lies in a subfolder that the database does not mention, so it can only be found by
    // its file name, which is the hash.
    write(folder / "pack/dumped" / (hashName + ".png"), pngOf(32, 16, 50));
    write(folder / "rice" / ("GAME#" + riceFile + "_all.png"), pngOf(16, 16, 51));
    setActiveTexturePackPaths({folder / "rice"});
    ASSERT_TRUE(cache->loadReplacementDirectory({folder / "pack", ""}));
    cache->waitForIdle();
    TextureUse u = use(ci8.hash);
    ASSERT_TRUE(u.hasReplacement);
    EXPECT_EQ(u.scale.x, 2.0f);
    EXPECT_EQ(readRGBA(cache->getReplacementTexture(u.index)), gradient(32, 16, 50));
    u = use(rgba16.hash);
    ASSERT_TRUE(u.hasReplacement);
    EXPECT_EQ(u.scale.x, 2.0f);
    EXPECT_TRUE(u.shiftHalf);
    EXPECT_EQ(readRGBA(cache->getReplacementTexture(u.index)), gradient(16, 16, 51));
}

TEST_F(TextureCacheTest, DestroyingTheCacheDropsQueuedStreamRequests) {
    // A single stream worker serves the requests one after another, so a queue is sure to build up
    // behind the first.
    makeCache(1);
    auto pack = std::make_shared<MemoryFileSystem>();
    // 40 reads of 20 ms would keep the one worker busy for 800 ms, long enough for the cache to be
    // destroyed with requests still queued.
    pack->loadDelay = std::chrono::milliseconds(20);
    std::vector<NativeTexture> natives;
    std::vector<DatabaseEntry> entries;
    for (u32 i = 0; i < 40; i++) {
        natives.emplace_back(uint16_t(0x0101 + i * 0x0404));
        entries.push_back({natives[i].hash, "t" + std::to_string(i)});
        pack->put("t" + std::to_string(i) + ".png", pngOf(4, 4, uint8_t(i)));
    }
    pack->put("prismo.json", databaseText(entries));
    ASSERT_TRUE(cache->loadReplacementPacks({{pack, false}}));
    for (const NativeTexture& n : natives) cache->queueUpload(n.upload());
    // Waits for the uploads only. Waiting for idle would also wait for the streams and empty the
    // queue this test needs.
    cache->waitForUploads();
    // Accepts a read of either the first or the last image, so the check does not depend on which
    // end of the queue is served first.
    ASSERT_TRUE(eventually([&] { return pack->loads("t39.png") + pack->loads("t0.png") > 0; }));
    // Returns only once the cache and its threads are gone. The test still holds the pack, so the
    // reads can be counted afterwards; fewer than 40 means that queued requests were dropped and
    // not worked off.
    cache.reset();
    int served = 0;
    for (u32 i = 0; i < 40; i++) served += pack->loads("t" + std::to_string(i) + ".png");
    EXPECT_LT(served, 40);
}

TEST_F(TextureCacheTest, APackThatCannotBeOpenedIsSkippedAndTheRestLoad) {
    const NativeTexture red(0xF801);
    write(folder / "pack/prismo.json", databaseText({{red.hash, "red"}}));
    write(folder / "pack/red.png", pngOf(8, 4, 1));
    cache->queueUpload(red.upload());
    testing::internal::CaptureStderr();
    // The result is false as soon as one pack fails, even though the others are in use. It does
    // not mean that nothing was loaded.
    EXPECT_FALSE(cache->loadReplacements({{folder / "pack", ""}, {folder / "missing", ""}}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to identify what type of filesystem the path is."),
              std::string::npos);
    cache->waitForIdle();
    EXPECT_TRUE(use(red.hash).hasReplacement);
}

TEST_F(TextureCacheTest, HostileDatabasesAreReportedAndThePacksBesideThemLoad) {
    // Between two good packs: a database of sixteen million brackets and one over
    // 64 MiB. Each is reported as a JSON error; the oversized one is never read.
    const NativeTexture red(0xF801), green(0x07C1);
    auto good = std::make_shared<MemoryFileSystem>(), deep = std::make_shared<MemoryFileSystem>(),
         large = std::make_shared<MemoryFileSystem>(), later = std::make_shared<MemoryFileSystem>();
    good->put("prismo.json", databaseText({{red.hash, "red"}}));
    good->put("red.png", pngOf(8, 4, 1));
    // 16 MiB of brackets is well below the 64 MiB limit, so this database passes the size check
    // and must be stopped by its depth.
    deep->put("prismo.json", std::vector<uint8_t>(size_t(16) << 20, '['));
    std::vector<uint8_t> padded = databaseText({{green.hash, "green"}});
    // One byte over the limit, and padded with spaces, which JSON allows at the end. The text
    // would still parse, so nothing but its size can be the reason for refusing it.
    padded.resize((size_t(64) << 20) + 1, ' ');
    large->put("prismo.json", std::move(padded));
    large->put("green.png", pngOf(4, 4, 2));
    later->put("prismo.json", databaseText({{green.hash, "green2"}}));
    later->put("green2.png", pngOf(4, 4, 3));
    cache->queueUpload(red.upload());
    cache->queueUpload(green.upload());
    cache->waitForUploads();
    testing::internal::CaptureStderr();
    // The load succeeds even so: a pack with an unreadable database counts as loaded and merely
    // has no entries.
    EXPECT_TRUE(cache->loadReplacementPacks({{good, false}, {deep, false}, {large, false}, {later, false}}));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("JSON parsing error: the database nests deeper than 64 levels\n"), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("JSON parsing error: the database is larger than 64 MiB\n"), std::string::npos) << errors;
    // The size is asked for before the file is read, so a database that is too large costs no
    // memory.
    EXPECT_EQ(large->loads("prismo.json"), 0);
    cache->waitForIdle();
    const TextureUse r = use(red.hash), g = use(green.hash);
    ASSERT_TRUE(r.hasReplacement);
    ASSERT_TRUE(g.hasReplacement);
    EXPECT_EQ(readRGBA(cache->getReplacementTexture(r.index)), gradient(8, 4, 1));
    // Green is listed by both the oversized and the last pack. The image with seed 3 shows that
    // the entry came from the last one.
    EXPECT_EQ(readRGBA(cache->getReplacementTexture(g.index)), gradient(4, 4, 3));
}

TEST_F(TextureCacheTest, TheFramesLookupsNeverWaitForAPackLoad) {
    // The load is held in turn while it reads the database, the low-mip cache and
    // a preload. A lookup from another thread, as the workload thread makes,
    // returns meanwhile with the native texture; once the load ends the
    // replacement is there.
    const NativeTexture red(0xF801);
    cache->queueUpload(red.upload());
    cache->waitForUploads();
    LowMipFixtureRecord low;
    low.width = 4;
    low.height = 2;
    low.format = 28; // R8G8B8A8_UNORM
    // Two rows of 4 texels at 4 bytes each: a pitch of 16 without padding, 32 bytes in all.
    low.sizes = {32};
    low.pitches = {16};
    low.path = "red.png";
    low.levels = {randomBytes(32, 4)};
    std::vector<uint8_t> lowMips;
    appendLowMip(lowMips, low);
    // One round for each stage of the load. The entry is a preload, so the image is read as part
    // of the load itself and can hold it up as well.
    for (const char* held : {"prismo.json", "prismo-low-mip-cache.bin", "red.png"}) {
        SCOPED_TRACE(held);
        auto pack = std::make_shared<MemoryFileSystem>();
        pack->put("prismo.json", databaseText({{red.hash, "red", "preload"}}));
        pack->put("red.png", pngOf(8, 4, 1));
        pack->put("prismo-low-mip-cache.bin", lowMips);
        pack->gate(held);
        // The load needs a thread of its own, because it stays blocked until this one opens the
        // gate.
        std::thread load([&] { EXPECT_TRUE(cache->loadReplacementPacks({{pack, false}})); });
        ASSERT_TRUE(eventually([&] { return pack->waiting() == 1; }));
        // With launch::async the lookup runs at once on another thread. The default policy could
        // put it off until get() and then run it here, after the load.
        auto lookup = std::async(std::launch::async, [&] {
            TextureUse u;
            return cache->useTexture(red.hash, 2, u) && !u.hasReplacement &&
                   cache->getTexture(u.index) != nullptr;
        });
        // Waits with a time limit, so that a blocked lookup is reported as a failure and does not
        // hang the test.
        const bool returned = lookup.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        // EXPECT and not ASSERT, so that the gate is opened and the load joined even when the
        // lookup came too late.
        EXPECT_TRUE(returned) << "the lookup waited for the load";
        pack->open(held);
        load.join();
        EXPECT_TRUE(lookup.get());
        cache->waitForIdle();
        const TextureUse u = use(red.hash, 3);
        ASSERT_TRUE(u.hasReplacement);
        EXPECT_EQ(readRGBA(cache->getReplacementTexture(u.index)), gradient(8, 4, 1));
        // Puts the native texture back, as the lookup in the next round expects no replacement
        // while the load is held.
        cache->clearReplacements();
    }
}

TEST_F(TextureCacheTest, HostilePacksAreRefusedWhileTheFrameKeepsLookingUp) {
    // A zip listing one entry more than the cap, a preload of a 16-bit image of
    // 16384 x 4096 (512 MiB at its stored depth) and a database of brackets, each
    // loaded while another thread looks the texture up as frames do. Each is
    // refused; the native texture stays in use throughout.
    const NativeTexture red(0xF801);
    cache->queueUpload(red.upload());
    cache->waitForUploads();
    std::atomic<bool> stop{false};
    std::atomic<u64> lookups{0}, misses{0};
    std::thread frames([&] {
        // The workload rises with each lookup, so the texture always counts as just used and its
        // slot stays in place.
        for (u64 now = 2; !stop; now++) {
            TextureUse u;
            // A replacement counts as a miss too, since none of the three packs may ever supply
            // one.
            if (!cache->useTexture(red.hash, now, u) || u.hasReplacement) misses++;
            lookups++;
        }
    });

    // The cap is 524288 entries, so this is the smallest listing that must be refused. Here the
    // whole pack fails, not just a file in it.
    write(folder / "many.pmz", zipListing(524289));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cache->loadReplacements({{folder / "many.pmz", ""}}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to load file system as a pack for replacements."),
              std::string::npos);

    write(folder / "deep/prismo.json", databaseText({{red.hash, "big", "preload"}}));
    // Four 16-bit channels are 8 bytes a texel: 16384 x 4096 x 8 = 536870912 bytes.
    write(folder / "deep/big.png", makeZeroPNG16(16384, 4096));
    // The pack itself is sound and loads; only its image is refused. The hash therefore stays
    // known, as the next checks show, while the texture has no replacement.
    EXPECT_TRUE(cache->loadReplacements({{folder / "deep", ""}}));
    cache->waitForIdle();
    EXPECT_TRUE(cache->hasAnyHashSetEntry(red.hash));
    EXPECT_FALSE(use(red.hash, 1u << 20).hasReplacement);

    auto brackets = std::make_shared<MemoryFileSystem>();
    brackets->put("prismo.json", std::vector<uint8_t>(size_t(16) << 20, '['));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(cache->loadReplacementPacks({{brackets, false}}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("JSON parsing error:"), std::string::npos);
    // Each load replaces the packs before it, so the previous pack's entry is gone, and the
    // refused database adds none of its own.
    EXPECT_FALSE(cache->hasAnyHashSetEntry(red.hash));

    stop = true;
    frames.join();
    EXPECT_GT(lookups.load(), 0u);
    EXPECT_EQ(misses.load(), 0u);
}

TEST_F(TextureCacheTest, SavingCreatesTheDatabaseThenKeepsTheOldOne) {
    const NativeTexture red(0xF801), green(0x07C1);
    // This pack is loaded first only to leave an entry behind: hash 0x1234 must not turn up in the
    // database saved later for the other folder.
    write(folder / "a/prismo.json", databaseText({{0x1234, "x"}}));
    write(folder / "a/x.png", pngOf(4, 4, 1));
    ASSERT_TRUE(cache->loadReplacementDirectory({folder / "a", ""}));
    // A folder without a database starts from the default database, not a's.
    write(folder / "b/sub/tex.png", pngOf(16, 8, 2));
    write(folder / "b/other.png", pngOf(8, 8, 3));
    ASSERT_TRUE(cache->loadReplacementDirectory({folder / "b", ""}));
    cache->queueUpload(red.upload());
    cache->queueUpload(green.upload());
    cache->waitForIdle();
    // The path is given with a backslash and an extension. The entry saved below has a forward
    // slash and no extension, like those written by hand.
    ASSERT_TRUE(cache->addReplacementFromFile(red.hash, "sub\\tex.png", ReplacementShift::None));
    cache->waitForIdle();
    TextureUse u = use(red.hash);
    ASSERT_TRUE(u.hasReplacement);
    EXPECT_FALSE(u.shiftHalf);
    EXPECT_EQ(readRGBA(cache->getReplacementTexture(u.index)), gradient(16, 8, 2));

    ASSERT_TRUE(cache->saveReplacementDatabase());
    EXPECT_TRUE(std::filesystem::exists(folder / "b/prismo.json"));
    // There was no earlier database to keep, so no .old file appears, and a finished save leaves
    // no .new file behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "b/prismo.json.old"));
    EXPECT_FALSE(std::filesystem::exists(folder / "b/prismo.json.new"));
    const std::string firstSave = readText(folder / "b/prismo.json");
    EXPECT_EQ(firstSave.find("0000000000001234"), std::string::npos);
    ReplacementDatabase saved;
    ASSERT_TRUE(readReplacementDatabase(firstSave, saved));
    ASSERT_EQ(saved.textures.size(), 1u);
    EXPECT_EQ(saved.textures[0].path, "sub/tex");
    EXPECT_EQ(saved.textures[0].hashes.prismo, ReplacementDatabase::hashToString(red.hash));
    EXPECT_EQ(saved.textures[0].operation, ReplacementOperation::Auto);
    EXPECT_EQ(saved.textures[0].shift, ReplacementShift::None);

    // The same file for a second texture is not decoded again.
    ASSERT_TRUE(cache->addReplacementFromFile(green.hash, "sub/tex.png", ReplacementShift::Half));
    cache->waitForIdle();
    // The same pointer for both hashes: the second entry shares the texture that is already
    // loaded.
    EXPECT_EQ(cache->getReplacementTexture(use(green.hash).index), cache->getReplacementTexture(use(red.hash).index));
    ASSERT_TRUE(cache->saveReplacementDatabase());
    // The second save keeps the previous file under .old, byte for byte. At any save after the
    // first, one earlier state can be recovered.
    EXPECT_EQ(readText(folder / "b/prismo.json.old"), firstSave);

    // A reload resolves the saved map.
    ASSERT_TRUE(cache->loadReplacementDirectory({folder / "b", ""}));
    cache->waitForIdle();
    EXPECT_TRUE(use(red.hash).hasReplacement);
    EXPECT_TRUE(use(green.hash).hasReplacement);
    EXPECT_TRUE(use(green.hash).shiftHalf);
    EXPECT_FALSE(use(red.hash).shiftHalf);

    // Two folders: nothing may be edited or written.
    ASSERT_TRUE(cache->loadReplacements({{folder / "a", ""}, {folder / "b", ""}}));
    const std::string before = readText(folder / "b/prismo.json");
    EXPECT_FALSE(cache->saveReplacementDatabase());
    EXPECT_FALSE(cache->addReplacementFromFile(red.hash, "other.png", ReplacementShift::None));
    // The refusals must leave both files untouched, so they are compared as text and not as parsed
    // databases: a rewrite with equal content but another layout would fail as well.
    EXPECT_EQ(readText(folder / "b/prismo.json"), before);
    const std::vector<uint8_t> original = databaseText({{0x1234, "x"}});
    EXPECT_EQ(readText(folder / "a/prismo.json"), std::string(original.begin(), original.end()));
}

} // namespace
} // namespace Prismo::test
