// The texture map's slots and eviction clock, and the replacement map's
// references and pool budget, on records without GPU objects.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <vector>

#include "prismo/gpu/user_paths.h"
#include "prismo/texture/texture_cache.h"
#include "prismo/texture/texture_map.h"

namespace Prismo {
namespace {

constexpr u64 MiB = u64(1) << 20;

std::unique_ptr<Texture> record(u32 width, u32 height, u64 memorySize = 0, u32 mipmaps = 1) {
    auto t = std::make_unique<Texture>();
    t->width = width;
    t->height = height;
    t->memorySize = memorySize;
    t->mipmaps = mipmaps;
    return t;
}

// Adds a streamed texture of `bytes` for a file and returns it.
Texture* addStreamed(ReplacementMap& map, const std::string& path, u64 bytes, u32 fsIndex = 0) {
    auto t = record(16, 16, bytes);
    Texture* added = map.add(t, fsIndex, path, true);
    EXPECT_EQ(t, nullptr);
    return added;
}

TEST(TextureMapEviction, IdleAllowanceFollowsHowLongATextureWasUsed) {
    // {creation, last use, first workload at which it goes}
    const struct {
        u64 created, lastUse, releasedAt;
    } cases[] = {
        {0, 0, 8},       // created and never used again: 8 workloads
        {10, 14, 22},    // used for 4 workloads: still 8
        {10, 19, 28},    // used for 9: 9 idle workloads
        {0, 200, 328},   // used for 200: capped at 128
        {5, 132, 259},   // used for 127: 127
        {100, 100, 108}, // creation at 100
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "created " << c.created << " last use " << c.lastUse);
        TextureMap map;
        map.add(0xAB, c.created, record(8, 8));
        TextureUse use;
        if (c.lastUse != c.created) {
            ASSERT_TRUE(map.use(0xAB, c.lastUse, use));
        }
        std::vector<u64> evicted;
        EXPECT_FALSE(map.evict(c.releasedAt - 1, evicted));
        EXPECT_TRUE(evicted.empty());
        EXPECT_TRUE(map.evict(c.releasedAt, evicted));
        EXPECT_EQ(evicted, std::vector<u64>{0xAB});
        EXPECT_FALSE(map.use(0xAB, c.releasedAt, use));
        EXPECT_EQ(use.index, 0u);
        EXPECT_EQ(map.texturesToRelease.size(), 1u);
    }
}

TEST(TextureMapEviction, AUseInTheCurrentWorkloadStopsTheWalk) {
    TextureMap map;
    map.add(1, 0, record(8, 8)); // would go at 8
    map.add(2, 0, record(8, 8));
    map.add(3, 0, record(8, 8));
    TextureUse use;
    // LRU order, oldest first: 2, then 1 used now, then 3 used now.
    ASSERT_TRUE(map.use(1, 20, use));
    ASSERT_TRUE(map.use(3, 20, use));
    std::vector<u64> evicted;
    EXPECT_TRUE(map.evict(20, evicted));
    EXPECT_EQ(evicted, std::vector<u64>{2});
    // Texture 1 was created at 0 and last used at 20; its node is now the
    // oldest, and lastUse = now stops the walk before texture 3 is looked at.
    EXPECT_FALSE(map.evict(20, evicted));
    EXPECT_TRUE(map.use(3, 21, use));
}

TEST(TextureMapSlots, FreedIndicesAreReusedLastFirstWithAHigherVersion) {
    TextureMap map;
    map.add(10, 0, record(8, 8));
    map.add(11, 0, record(8, 8));
    map.add(12, 5, record(8, 8));
    std::vector<u64> evicted;
    ASSERT_TRUE(map.evict(8, evicted)); // 10 and 11 go, oldest first
    EXPECT_EQ(evicted, (std::vector<u64>{10, 11}));
    const u32 before = map.changeCount;
    map.add(13, 9, record(4, 2));
    TextureUse use;
    ASSERT_TRUE(map.use(13, 9, use));
    EXPECT_EQ(use.index, 1u); // slot of 11, freed last
    EXPECT_EQ(map.versions[1], 2u);
    EXPECT_EQ(map.versions[0], 1u);
    EXPECT_EQ(map.changeCount, before + 1);
    EXPECT_EQ(use.dimensions.width, 4.0f);
    EXPECT_EQ(use.dimensions.height, 2.0f);
    EXPECT_EQ(use.dimensions.mipLevels, 1.0f);
    map.add(14, 9, record(8, 8));
    ASSERT_TRUE(map.use(14, 9, use));
    EXPECT_EQ(use.index, 0u);
    map.add(15, 9, record(8, 8));
    ASSERT_TRUE(map.use(15, 9, use));
    EXPECT_EQ(use.index, 3u); // nothing free: a new slot
}

TEST(TextureMapReplacements, ScaleDimensionsAndTheSwitch) {
    TextureMap map;
    map.add(7, 0, record(8, 4));
    auto r = record(32, 8, 4096, 3);
    Texture* replacement = map.replacementMap.add(r, 0, "a.dds", true);
    map.setReplacement(7, replacement, true, true);
    TextureUse use;
    ASSERT_TRUE(map.use(7, 1, use));
    EXPECT_TRUE(use.hasReplacement);
    EXPECT_EQ(use.scale.x, 4.0f);
    EXPECT_EQ(use.scale.y, 2.0f);
    EXPECT_EQ(use.dimensions.width, 32.0f);
    EXPECT_EQ(use.dimensions.height, 8.0f);
    EXPECT_EQ(use.dimensions.mipLevels, 3.0f);
    EXPECT_TRUE(use.hasMipmaps);
    EXPECT_TRUE(use.shiftHalf);

    map.replacementsEnabled = false;
    ASSERT_TRUE(map.use(7, 2, use));
    EXPECT_FALSE(use.hasReplacement);
    EXPECT_EQ(use.scale.x, 1.0f);
    EXPECT_EQ(use.scale.y, 1.0f);
    EXPECT_EQ(use.dimensions.width, 8.0f);
    EXPECT_FALSE(use.hasMipmaps);
    EXPECT_FALSE(use.shiftHalf);

    // The same replacement again only changes the shift bit, and keeps one reference.
    map.replacementsEnabled = true;
    const u32 version = map.versions[0];
    map.setReplacement(7, replacement, false, true);
    EXPECT_EQ(map.versions[0], version);
    EXPECT_FALSE(map.replacementShiftHalfBit(0));
    EXPECT_EQ(map.replacementMap.loadedTextures.begin()->second.references, 1);
}

TEST(ReplacementReferences, SlotsHoldReferencesThatEvictionAndReplacementDrop) {
    TextureMap map;
    ReplacementMap& replacements = map.replacementMap;
    Texture* shared = addStreamed(replacements, "shared.png", 100);
    auto p = record(16, 16, 50);
    Texture* permanent = replacements.add(p, 0, "pre.png", false);
    EXPECT_EQ(replacements.cachedBytes, 100u); // a permanent texture is counted by its adder
    map.add(1, 0, record(8, 8));
    map.add(2, 0, record(8, 8));
    map.add(3, 0, record(8, 8));
    map.setReplacement(1, shared, false, true);
    map.setReplacement(2, shared, false, true);
    map.setReplacement(3, permanent, false, false);
    EXPECT_EQ(replacements.usedBytes, 100u);
    EXPECT_TRUE(replacements.unreferencedTextures.empty());

    TextureUse use;
    ASSERT_TRUE(map.use(2, 10, use));
    ASSERT_TRUE(map.use(3, 10, use));
    std::vector<u64> evicted;
    ASSERT_TRUE(map.evict(10, evicted)); // slot 1 goes; slot 2 still references the texture
    EXPECT_EQ(evicted, std::vector<u64>{1});
    EXPECT_EQ(replacements.usedBytes, 100u);
    EXPECT_TRUE(replacements.unreferencedTextures.empty());

    // Replacing slot 2's texture drops the last reference.
    Texture* other = addStreamed(replacements, "other.png", 10);
    map.setReplacement(2, other, false, true);
    EXPECT_EQ(replacements.usedBytes, 10u);
    ASSERT_EQ(replacements.unreferencedTextures.size(), 1u);
    EXPECT_EQ(replacements.unreferencedTextures.front(), shared);

    // Evicting the slot of a permanent texture leaves the map's counts alone.
    ASSERT_TRUE(map.evict(30, evicted));
    EXPECT_EQ(evicted, (std::vector<u64>{2, 3}));
    EXPECT_EQ(replacements.usedBytes, 0u);
    EXPECT_EQ(replacements.unreferencedTextures.size(), 2u);
    EXPECT_NE(replacements.getFromRelativePath(0, "pre.png"), nullptr);
}

TEST(ReplacementBudget, EvictsTheLongestUnreferencedFirstDownToTheLimit) {
    // 150 MiB streamed, 60 referenced, limit 100: the oldest unreferenced go
    // until 100 is reached; with only 40 unreferenced all go, stopping at 110.
    for (const bool mostlyReferenced : {false, true}) {
        SCOPED_TRACE(mostlyReferenced);
        TextureMap map;
        ReplacementMap& replacements = map.replacementMap;
        replacements.poolLimit = 100 * MiB;
        replacements.queuedPaths.assign(1, {});
        std::vector<Texture*> textures;
        const u32 count = 15; // 10 MiB each
        for (u32 i = 0; i < count; i++) {
            const std::string path = "t" + std::to_string(i) + ".png";
            replacements.queuedPaths[0].insert(path);
            textures.push_back(addStreamed(replacements, path, 10 * MiB));
        }
        const u32 referencedCount = mostlyReferenced ? 11 : 6;
        for (u32 i = 0; i < count; i++) map.add(1000 + i, 0, record(4, 4));
        for (u32 i = 0; i < referencedCount; i++)
            map.setReplacement(1000 + (2 * i) % count, textures[(2 * i) % count], false, true);
        EXPECT_EQ(replacements.usedBytes, referencedCount * 10 * MiB);
        TextureReleaseList released;
        replacements.evict(released);
        // Unreferenced, oldest added first: the odd indices above the referenced ones.
        std::vector<bool> referenced(count, false);
        for (u32 i = 0; i < referencedCount; i++) referenced[(2 * i) % count] = true;
        std::vector<Texture*> expectedOrder;
        for (u32 i = 0; i < count; i++) {
            if (!referenced[i]) expectedOrder.push_back(textures[i]);
        }
        const size_t expectedReleased = mostlyReferenced ? expectedOrder.size() : 5;
        ASSERT_EQ(released.size(), expectedReleased);
        for (size_t i = 0; i < released.size(); i++) EXPECT_EQ(released[i].get(), expectedOrder[i]) << i;
        EXPECT_EQ(replacements.cachedBytes, mostlyReferenced ? 110 * MiB : 100 * MiB);
        for (const auto& t : released) {
            // The file is asked for again when a check next needs it.
            bool found = false;
            for (u32 i = 0; i < count; i++) {
                if (textures[i] == t.get()) found = replacements.queuedPaths[0].count("t" + std::to_string(i) + ".png");
            }
            EXPECT_FALSE(found);
        }
    }
}

TEST(ReplacementBudget, ATextureFreedByTwoSlotsQueuesBehindEarlierOnes) {
    TextureMap map;
    ReplacementMap& replacements = map.replacementMap;
    replacements.queuedPaths.assign(1, {});
    Texture* a = addStreamed(replacements, "a.png", 1);
    Texture* b = addStreamed(replacements, "b.png", 1);
    map.add(1, 0, record(4, 4));
    map.add(2, 0, record(4, 4));
    map.setReplacement(1, a, false, true);
    map.setReplacement(2, a, false, true);
    map.setReplacement(1, b, false, true); // a keeps slot 2's reference
    EXPECT_EQ(replacements.unreferencedTextures.size(), 0u);
    std::vector<u64> evicted;
    TextureUse use;
    ASSERT_TRUE(map.use(1, 50, use));
    ASSERT_TRUE(map.evict(50, evicted)); // slot 2 goes: a is unreferenced now
    ASSERT_EQ(replacements.unreferencedTextures.size(), 1u);
    ASSERT_TRUE(map.evict(200, evicted)); // slot 1 goes: b follows, in front of a
    ASSERT_EQ(replacements.unreferencedTextures.size(), 2u);
    EXPECT_EQ(replacements.unreferencedTextures.front(), b);
    // The limit is 0 before it is set: everything unreferenced goes, a first.
    TextureReleaseList released;
    replacements.evict(released);
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[0].get(), a);
    EXPECT_EQ(released[1].get(), b);
    EXPECT_EQ(replacements.cachedBytes, 0u);
}

TEST(ReplacementMapLookups, KeysIncludeThePackAndAKnownFileKeepsItsTexture) {
    ReplacementMap replacements;
    Texture* a = addStreamed(replacements, "dir/a.png", 8, 1);
    EXPECT_EQ(replacements.getFromRelativePath(1, "dir/a.png"), a);
    EXPECT_EQ(replacements.getFromRelativePath(0, "dir/a.png"), nullptr);
    EXPECT_EQ(replacements.getFromRelativePath(1, "dir/b.png"), nullptr);
    auto again = record(4, 4, 8);
    EXPECT_EQ(replacements.add(again, 1, "dir/a.png", true), a);
    EXPECT_NE(again, nullptr); // left with the caller
    EXPECT_EQ(replacements.cachedBytes, 8u);
    // A texture that is not streamed has no references to count.
    Texture stranger;
    replacements.addReference(&stranger);
    replacements.removeReference(&stranger);
    EXPECT_EQ(replacements.usedBytes, 0u);
}

TEST(ReplacementMapDatabase, UnusedEntriesGoAndSavingWritesTheDatabase) {
    ReplacementMap replacements;
    ReplacementTexture withPath{"a/b", {"00000000000000aa", ""}, ReplacementOperation::Auto, ReplacementShift::Auto};
    ReplacementTexture resolved{"", {"00000000000000bb", ""}, ReplacementOperation::Auto, ReplacementShift::Auto};
    ReplacementTexture unused{"", {"00000000000000cc", ""}, ReplacementOperation::Auto, ReplacementShift::Auto};
    replacements.database.addReplacement(withPath);
    replacements.database.addReplacement(unused);
    replacements.database.addReplacement(resolved);
    replacements.resolvedMaps.resize(1);
    ReplacementCheck check;
    check.relativePath = "bb.png";
    replacements.resolvedMaps[0][0xbb] = check;
    replacements.removeUnusedEntries();
    ASSERT_EQ(replacements.database.textures.size(), 2u);
    EXPECT_EQ(replacements.database.textures[0].hashes.prismo, "00000000000000aa");
    EXPECT_EQ(replacements.database.textures[1].hashes.prismo, "00000000000000bb");
    EXPECT_EQ(replacements.database.textureIndexByHash.at(0xbb), 1u);
    EXPECT_EQ(replacements.database.textureIndexByHash.count(0xcc), 0u);

    std::ostringstream text;
    EXPECT_TRUE(replacements.saveDatabase(text));
    ReplacementDatabase reread;
    ASSERT_TRUE(readReplacementDatabase(text.str(), reread));
    ASSERT_EQ(reread.textures.size(), 2u);
    EXPECT_EQ(reread.textures[0].path, "a/b");
    std::ostringstream broken;
    broken.setstate(std::ios::badbit);
    EXPECT_FALSE(replacements.saveDatabase(broken));
}

TEST(TextureCacheSizing, PoolLimitAndStreamWorkers) {
    EXPECT_EQ(texturePoolLimit(600 * MiB, false, 0), 512 * MiB);
    EXPECT_EQ(texturePoolLimit(768 * MiB, false, 0), 512 * MiB); // exactly 512: raised to it anyway
    EXPECT_EQ(texturePoolLimit(3072 * MiB, false, 0), 2048 * MiB);
    EXPECT_EQ(texturePoolLimit(0, false, 0), 512 * MiB);
    const u32 threads[][2] = {{0, 1}, {1, 1}, {3, 1}, {4, 1}, {8, 2}, {15, 3}, {64, 16}};
    for (const auto& t : threads) EXPECT_EQ(streamWorkerCount(t[0]), t[1]) << t[0];
}

TEST(ActiveTexturePacks, TheFlagFollowsTheList) {
    setActiveTexturePackPaths({"/packs/a", "/packs/b"});
    EXPECT_TRUE(hasActiveTexturePacks());
    EXPECT_EQ(getActiveTexturePackPaths().size(), 2u);
    setActiveTexturePackPaths({});
    EXPECT_FALSE(hasActiveTexturePacks());
    EXPECT_TRUE(getActiveTexturePackPaths().empty());
}

} // namespace
} // namespace Prismo
