// The mod system from several threads at once, for ThreadSanitizer: the
// runtime's scan against a menu that reads the enabled mods, and the mod heap
// shared by threads that run off the game threads.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "test_support/mod_test_support.h"
#include "mods/mod_heap.h"
#include "tarnix/game_registry.h"
#include "tarnix/mods.h"

namespace {

using namespace mod_test;
namespace mods = tarnix::mods;

// The scan reads the mods list and enables the listed and default mods; a
// menu thread asks meanwhile which are enabled, through the same wrappers.
TEST(ModThreads, TheRuntimesScanAndAMenuShareTheEnabledMods) {
    TempFolder app;
    tarnix::set_config_path(app.path());
    tarnix::set_project_version({1, 0, 0, ""});
    ASSERT_TRUE(mods::initialize_mod_paths());
    mods::register_mod_game_id("fixture");
    constexpr int count = 12;
    for (int i = 0; i < count; i++) {
        const std::string id = "m" + std::to_string(i);
        write_folder_mod(app / "mods" / id, {{"mod.json", manifest_bytes(manifest(id))}});
    }

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread menu([&] {
        while (!done.load()) {
            for (int i = 0; i < count; i++) {
                mods::is_mod_enabled("m" + std::to_string(i));
                mods::is_mod_auto_enabled("m" + std::to_string(i));
            }
            mods::get_mod_details_for_game("fixture");
            reads++;
        }
    });
    for (int round = 0; round < 6; round++) {
        mods::scan_mods();
    }
    // The menu must have overlapped at least one scan.
    while (reads.load() < 2) {
        std::this_thread::yield();
    }
    done = true;
    menu.join();

    for (int i = 0; i < count; i++) {
        EXPECT_TRUE(mods::is_mod_enabled("m" + std::to_string(i))) << i;
    }
    EXPECT_EQ(mods::get_mod_details_for_game("fixture").size(), static_cast<std::size_t>(count));
    mods::close_mods();
}

// Four threads allocate, fill, check and free blocks of one heap. Each block
// keeps its owner's pattern until freed; at the end the heap is one block.
TEST(ModThreads, OneHeapServesSeveralThreads) {
    constexpr std::uint32_t size = 1u << 20;
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]);
    void* heap = mods::heap_init(buffer.get(), size);
    ASSERT_NE(heap, nullptr);

    std::atomic<int> damaged{0};
    auto work = [&](unsigned seed) {
        std::mt19937 random(seed);
        struct Live {
            std::uint8_t* p;
            std::uint32_t n;
        };
        std::vector<Live> live;
        const auto mark = static_cast<std::uint8_t>(0x40 + seed);
        for (int op = 0; op < 3000; op++) {
            if (live.size() < 24 && (live.empty() || random() % 3 != 0)) {
                const std::uint32_t n = 1 + random() % 700;
                auto* p = static_cast<std::uint8_t*>(mods::heap_alloc(heap, n));
                if (p != nullptr) {
                    std::memset(p, mark, n);
                    live.push_back({p, n});
                }
            } else {
                const std::size_t k = random() % live.size();
                for (std::uint32_t b = 0; b < live[k].n; b++) {
                    if (live[k].p[b] != mark) {
                        damaged++;
                        break;
                    }
                }
                mods::heap_free(heap, live[k].p);
                live[k] = live.back();
                live.pop_back();
            }
        }
        for (const Live& l : live) {
            mods::heap_free(heap, l.p);
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; t++) {
        threads.emplace_back(work, t + 1);
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_EQ(mods::heap_statistics(heap).bytes_in_use, 0u);
    EXPECT_EQ(mods::heap_block_count(heap), 1u);
}

} // namespace
