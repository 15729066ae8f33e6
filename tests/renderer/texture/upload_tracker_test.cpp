// Upload tracking through the cache adapter: one queued upload per hash until
// the cache evicts it, with the TMEM copy and the Rice name of every new hash.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hash_reference.h"
#include "texture/texture_cache_adapter.h"
#include "texture/tmem_hash.h"

namespace Prismo::test {
namespace {

// Drives the texture cache adapter against a fake cache that records what reaches it. A test fills
// fake console memory, uploads through the adapter, then reads the recorded uploads to see what
// was queued and with which contents. The adapter's record of uploaded hashes decides whether an
// upload is queued again, and only an eviction reported by the cache removes a hash from it. Each
// test declares the cache before the adapter that refers to it, so the cache is destroyed last.
class RecordingCache : public TextureCacheTarget {
public:
    void queueUpload(TextureUpload upload) override { uploads.push_back(std::move(upload)); }
    bool hasAnyHashSetEntry(u64 hash) override { return hash == 42; }
    void waitForUploads() override { waits++; }
    void incrementLock() override { locks++; }
    void decrementLock() override { locks--; }
    bool evict(u64 now, std::vector<u64>& evicted) override {
        // A list set in toEvict is handed out by one call only; with nothing set, the call reports
        // no eviction but still records its time.
        evicted = toEvict;
        evictedAt.push_back(now);
        toEvict.clear();
        return !evicted.empty();
    }
    std::vector<TextureUpload> uploads;
    std::vector<u64> toEvict, evictedAt;
    int waits = 0, locks = 0;
};

struct Console {
    // Parentheses give 4096 zero bytes; in braces the number would be read as a single element.
    std::vector<u8> tmem = std::vector<u8>(4096);
    std::vector<u8> rdram = std::vector<u8>(1u << 16);
    u16 palette[256] = {};
    // One slot per 8-byte word of TMEM: 4096 / 8 = 512.
    LoadOperation loads[512];
    // The source holds pointers into this object, so it must not outlive the Console.
    TextureSource source(u64 frame) {
        TextureSource s;
        s.tmem = tmem.data();
        s.palette = palette;
        s.loads = loads;
        s.rdram = rdram.data();
        s.rdramSize = static_cast<u32>(rdram.size());
        s.frame = frame;
        return s;
    }
};

// One-byte texels with a line of one 8-byte word: an 8x2 tile covers 16 bytes without gaps.
DrawCallTile drawTile(u16 tmem, u16 width, u16 height) {
    DrawCallTile t;
    t.tile.fmt = 0;
    t.tile.siz = 1;
    t.tile.line = 1;
    t.tile.tmem = tmem;
    t.width = width;
    t.height = height;
    return t;
}

TEST(TextureUploadTracker, QueuesEachHashOnceUntilEvicted) {
    RecordingCache cache;
    TextureCacheAdapter adapter(cache);
    Console c;
    // TMEM gets a pattern while rdram stays zero, so the two memories the test relies on hold
    // different bytes.
    for (u32 i = 0; i < 4096; i++) c.tmem[i] = static_cast<u8>(i * 13);
    // An 8x2 load of zero bytes at 0x1000 into word 0.
    c.loads[0].type = LoadOperationType::Tile;
    c.loads[0].tile.siz = 1;
    // Tile corners are inclusive and carry two fraction bits: 7 << 2 is texel 7, which makes 8
    // columns, and 1 << 2 below makes 2 rows.
    c.loads[0].tile.lrs = 7 << 2;
    c.loads[0].tile.lrt = 1 << 2;
    c.loads[0].textureImage = TextureImage{0x1000, 0, 1, 8};
    const DrawCallTile t = drawTile(0, 8, 2);

    const u64 h = adapter.uploadTMEM(c.source(7), t);
    EXPECT_EQ(h, referenceHash(c.tmem.data(), t.tile, 8, 2, 0, 5));
    ASSERT_EQ(cache.uploads.size(), 1u);
    // This reference points into the vector, so it may only be read before the next upload is
    // queued.
    const TextureUpload& u = cache.uploads[0];
    EXPECT_EQ(u.hash, h);
    EXPECT_EQ(u.creationFrame, 7u);
    EXPECT_EQ(u.width, 8u);
    EXPECT_EQ(u.height, 2u);
    EXPECT_TRUE(u.decodeTMEM);
    EXPECT_EQ(u.bytes, c.tmem);
    EXPECT_EQ(u.loadTile.tmem, 0);
    // Computed without any pack active: a pack enabled later can still match it.
    EXPECT_EQ(u.riceName, "00004140#0#1");

    EXPECT_EQ(adapter.uploadTMEM(c.source(8), t), h);
    EXPECT_EQ(cache.uploads.size(), 1u);

    // An eviction of another hash changes nothing; of this one, queues it again.
    std::vector<u64> evicted;
    // A hash other than h: the adapter must forget just what the cache lists.
    cache.toEvict = {h + 1};
    EXPECT_TRUE(adapter.evict(9, evicted));
    adapter.uploadTMEM(c.source(9), t);
    EXPECT_EQ(cache.uploads.size(), 1u);
    cache.toEvict = {h};
    EXPECT_TRUE(adapter.evict(10, evicted));
    EXPECT_EQ(evicted, std::vector<u64>{h});
    EXPECT_FALSE(adapter.tracker().isUploaded(h));
    adapter.uploadTMEM(c.source(11), t);
    ASSERT_EQ(cache.uploads.size(), 2u);
    EXPECT_EQ(cache.uploads[1].creationFrame, 11u);
    EXPECT_EQ(cache.evictedAt, (std::vector<u64>{9, 10}));
}

// The texels can still be uploaded when no name can be computed, so the upload is queued with the
// name left empty.
TEST(TextureUploadTracker, LoadsWithoutANameQueueAnEmptyName) {
    RecordingCache cache;
    TextureCacheAdapter adapter(cache);
    Console c;
    c.loads[0].type = LoadOperationType::Tile;
    c.loads[0].tile.siz = 1;
    c.loads[0].tile.lrs = 7 << 2;
    c.loads[0].tile.lrt = 1 << 2;
    c.loads[0].textureImage = TextureImage{0x1002, 0, 1, 8}; // not a multiple of 4
    adapter.uploadTMEM(c.source(0), drawTile(0, 8, 2));
    ASSERT_EQ(cache.uploads.size(), 1u);
    EXPECT_TRUE(cache.uploads[0].riceName.empty());
}

TEST(TextureUploadTracker, RawAndHashOnlyUploads) {
    RecordingCache cache;
    TextureCacheAdapter adapter(cache);
    Console c;
    for (u32 i = 0; i < 4096; i++) c.tmem[i] = static_cast<u8>(i * 5 + 1);
    // Word 3 and a TLUT are set on purpose: a raw upload must queue 0 for both, as checked below.
    DrawCallTile t = drawTile(3, 64, 64);
    t.tlut = 0x8000;
    const u64 raw = adapter.uploadRawTMEM(c.source(4), t, 0, 4096);
    std::vector<u8> expected(c.tmem);
    // Offset 0 and count 4096 (0x1000) as two little-endian 16-bit values follow the bytes.
    expected.insert(expected.end(), {0, 0, 0, 0x10});
    EXPECT_EQ(raw, XXH3_64bits(expected.data(), expected.size()));
    ASSERT_EQ(cache.uploads.size(), 1u);
    EXPECT_FALSE(cache.uploads[0].decodeTMEM);
    EXPECT_EQ(cache.uploads[0].tlut, 0u);
    EXPECT_EQ(cache.uploads[0].loadTile.tmem, 0);
    EXPECT_EQ(cache.uploads[0].bytes.size(), 4096u);
    EXPECT_TRUE(cache.uploads[0].riceName.empty());
    adapter.uploadRawTMEM(c.source(5), t, 0, 4096);
    EXPECT_EQ(cache.uploads.size(), 1u);

    adapter.uploadWithoutTMEM(c.source(6), 0x1234, t);
    adapter.uploadWithoutTMEM(c.source(7), 0x1234, t);
    ASSERT_EQ(cache.uploads.size(), 2u);
    EXPECT_EQ(cache.uploads[1].hash, 0x1234u);
    // Frame 6 shows that the first call queued the upload and the one in frame 7 added nothing.
    EXPECT_EQ(cache.uploads[1].creationFrame, 6u);
    EXPECT_TRUE(cache.uploads[1].bytes.empty());
    EXPECT_FALSE(cache.uploads[1].decodeTMEM);

    // The rest of the seam reaches the cache unchanged.
    EXPECT_TRUE(adapter.hasAnyHashSetEntry(42));
    adapter.incrementLock();
    adapter.waitForUploads();
    EXPECT_EQ(cache.locks, 1);
    EXPECT_EQ(cache.waits, 1);
    adapter.decrementLock();
    EXPECT_EQ(cache.locks, 0);
}

} // namespace
} // namespace Prismo::test
