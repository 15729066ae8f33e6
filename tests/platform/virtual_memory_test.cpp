/*
 * Exercises reserving, protecting, populating and releasing address ranges, and the reported size
 * of physical memory. The range tests reserve first and then open pages for writing, since they
 * store through the returned pointer. Results are compared with what the kernel itself reports,
 * through mincore and /proc/meminfo.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/virtual_memory.h"

namespace {

TEST(VirtualMemory, ReleaseReportsWhetherTheSystemFreedTheRange) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::uint8_t* base = platform::reserve_memory(16 * page);
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(platform::protect_memory(base, page, platform::Protection::ReadWrite));
    base[0] = 1;
    // An address off the page grid is refused and leaves the reservation alone.
    EXPECT_FALSE(platform::release_memory(base + 1, 4 * page));
    EXPECT_EQ(base[0], 1);
    EXPECT_TRUE(platform::release_memory(base, 16 * page));
    // Releasing null counts as success, whatever the size.
    EXPECT_TRUE(platform::release_memory(nullptr, 16 * page));
}

TEST(VirtualMemory, PopulatedPagesAreResidentZeroedAndWritable) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::uint8_t* base = platform::reserve_memory(8 * page);
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(platform::protect_memory(base, 8 * page, platform::Protection::ReadWrite));
    if (!platform::populate_memory(base + page, 4 * page)) {
        GTEST_SKIP() << "the kernel cannot populate ranges";
    }
    std::vector<unsigned char> resident(8);
    // Has to run before the byte checks below, because reading an untouched page can itself make
    // it resident.
    ASSERT_EQ(::mincore(base, 8 * page, resident.data()), 0);
    // Only the four pages asked for, before anything touched them.
    const std::vector<unsigned char> expected = {0, 1, 1, 1, 1, 0, 0, 0};
    // mincore defines only the lowest bit of each byte, so the others are masked off.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(resident[i] & 1, expected[i]) << "page " << i;
    // Covers pages 1 to 4: with 4096-byte pages, bytes 4096 to 20479.
    for (std::size_t i = page; i < 5 * page; ++i) ASSERT_EQ(base[i], 0) << "byte " << i;
    base[page] = 7;
    EXPECT_EQ(base[page], 7);
    EXPECT_TRUE(platform::release_memory(base, 8 * page));
}

TEST(VirtualMemory, PhysicalMemoryIsTheKernelsMemTotal) {
    // /proc/meminfo counts the same pages in KiB: the two agree to within a page.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    while (meminfo >> key && key != "MemTotal:") meminfo.ignore(1 << 10, '\n');
    ASSERT_TRUE(meminfo >> kib) << "no MemTotal line";
    const std::uint64_t bytes = platform::physical_memory();
    const std::uint64_t page = platform::page_size();
    // The page is added on this side because subtracting it from the unsigned total could wrap.
    EXPECT_GE(bytes + page, kib * 1024);
    EXPECT_LE(bytes, kib * 1024 + page);
}

} // namespace
