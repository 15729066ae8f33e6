// Hostile texture packs loaded through the whole cache while memory is limited
// (texture/allocation_limit.h) and another thread looks a texture up as the
// frame does: every load returns in bounded time, refused or loaded, nothing
// runs out of memory outside the load that asked for it, and the cache goes on
// working once the limit is lifted.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "texture/allocation_limit.h"
#include "texture/cache_fixture.h"

namespace Prismo::test {
namespace {

using Clock = std::chrono::steady_clock;

// A database of legal size and depth whose document takes far more memory than the
// limit: `count` entries of a path and a hash each.
std::vector<uint8_t> largeDatabase(u32 count) {
    std::vector<DatabaseEntry> entries;
    entries.reserve(count);
    for (u32 i = 0; i < count; i++) entries.push_back({0x100000000ull + i, "t" + std::to_string(i)});
    return databaseText(entries);
}

TEST_F(TextureCacheTest, HostilePacksUnderAMemoryLimitEndInTimeAndTheLookupsGoOn) {
    const NativeTexture red(0xF801), green(0x07C1);
    cache->queueUpload(red.upload());
    cache->queueUpload(green.upload());
    cache->waitForUploads();

    // Every input is made before the limit.
    auto entries = std::make_shared<MemoryFileSystem>();
    entries->put("prismo.json", largeDatabase(150000));
    ASSERT_LT(entries->getSize("prismo.json"), kMaxDatabaseSize);
    // 8 MiB at its stored depth, 4 MiB once decoded to RGBA8.
    auto preload = std::make_shared<MemoryFileSystem>();
    preload->put("prismo.json", databaseText({{green.hash, "big", "preload"}}));
    preload->put("big.png", makeZeroPNG16(1024, 1024));
    write(folder / "many.pmz", zipListing(524288)); // as many records as a zip may list
    auto brackets = std::make_shared<MemoryFileSystem>();
    // Four million: the file is read under the limit, then refused by its depth.
    brackets->put("prismo.json", std::vector<uint8_t>(size_t(4) << 20, '['));
    auto good = std::make_shared<MemoryFileSystem>();
    good->put("prismo.json", databaseText({{red.hash, "red", "preload"}}));
    good->put("red.png", pngOf(8, 4, 1));
    // A load first without the limit, which makes what the first load makes once.
    ASSERT_TRUE(cache->loadReplacementPacks({{good, false}}));
    cache->waitForIdle();
    cache->clearReplacements();

    // The frame's lookups, exempt from the limit: one of a few bytes would fail
    // only at the moment a load holds everything, as a real limit leaves it to
    // chance. What is checked is that the loads' failures stay in the loads.
    std::atomic<bool> stop{false};
    std::atomic<u64> lookups{0}, misses{0};
    std::atomic<s64> longestMicros{0};
    std::thread frames([&] {
        exemptThreadFromAllocationLimit();
        for (u64 now = 2; !stop; now++) {
            const auto start = Clock::now();
            TextureUse u;
            if (!cache->useTexture(red.hash, now, u) || cache->getTexture(u.index) == nullptr) misses++;
            const s64 micros = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
            if (micros > longestMicros) longestMicros = micros;
            lookups++;
        }
    });

    // Under the limit nothing here may fail a check (a failure message allocates):
    // results are kept and looked at once it is lifted.
    struct Load {
        const char* name;
        bool returned = false;
        s64 millis = 0;
    };
    Load loads[] = {{"a database of 150000 entries"}, {"a zip of 524288 records"}, {"a preload of 1024 x 1024 at 16 bits"},
                    {"four million brackets"}};
    const auto timed = [](Load& load, auto&& run) {
        const auto start = Clock::now();
        load.returned = run();
        load.millis = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    testing::internal::CaptureStderr();
    setAllocationLimit(heldAllocationBytes() + (size_t(16) << 20));
    timed(loads[0], [&] { return cache->loadReplacementPacks({{entries, false}}); });
    timed(loads[1], [&] { return cache->loadReplacements({{folder / "many.pmz", ""}}); });
    // Loaded or refused: the C decoder's buffers and the staging memory are not
    // the program's operator new, which is all this limit counts.
    timed(loads[2], [&] {
        const bool loaded = cache->loadReplacementPacks({{preload, false}});
        cache->waitForIdle();
        return loaded;
    });
    timed(loads[3], [&] { return cache->loadReplacementPacks({{brackets, false}}); });
    setAllocationLimit();
    const std::string errors = testing::internal::GetCapturedStderr();

    for (const Load& load : loads) {
        SCOPED_TRACE(load.name);
        // The database of brackets held the lock for 96 s; here each ends
        // in a few seconds (generous for a loaded machine under the sanitizers).
        EXPECT_LT(load.millis, 30000);
        std::printf("%s: %s in %lld ms\n", load.name, load.returned ? "true" : "false", (long long)load.millis);
    }
    EXPECT_TRUE(loads[0].returned); // the pack is read; its database is reported
    EXPECT_NE(errors.find("JSON parsing error: out of memory reading the database\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("JSON parsing error: the database nests deeper than 64 levels\n"), std::string::npos)
        << errors;

    // Lifted: a pack loads as before, and the lookups never failed nor waited.
    ASSERT_TRUE(cache->loadReplacementPacks({{good, false}}));
    cache->waitForIdle();
    const TextureUse u = use(red.hash, 1u << 30);
    ASSERT_TRUE(u.hasReplacement);
    EXPECT_EQ(readRGBA(cache->getReplacementTexture(u.index)), gradient(8, 4, 1));
    stop = true;
    frames.join();
    EXPECT_GT(lookups.load(), 0u);
    EXPECT_EQ(misses.load(), 0u);
    EXPECT_LT(longestMicros.load(), 2000000) << "a lookup waited for a load";
}

} // namespace
} // namespace Prismo::test
