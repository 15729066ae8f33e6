/*
 * Checks the patching of live host functions: a jump is written over a function's first 12 bytes,
 * and restoring puts the saved bytes back. The fixture builds tiny machine-code functions in its
 * own pages, so the tests can call them, compare their bytes and read page protections from the
 * kernel. The function being patched crosses a page boundary, which makes the patcher handle two
 * pages in one write.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "mods/host_patch.h"

namespace {

using tarnix::mods::HostPatches;

// Two pages of read-execute code: `mov eax, 1; ret` placed so that its first
// 12 bytes straddle the page boundary, and `mov eax, 2; ret` elsewhere.
class HostCode : public testing::Test {
protected:
    // Code is written while the pages are still writable; the switch to read-execute has to come
    // last, or the copies would fault.
    void SetUp() override {
        page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* m = ::mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(m, MAP_FAILED);
        code = static_cast<std::uint8_t*>(m);
        std::memset(code, 0x90, 3 * page);
        // The 6-byte function ends exactly at the page boundary, so a 12-byte patch puts 6 bytes
        // on each page.
        one = code + page - 6;
        const std::uint8_t ret1[] = {0xB8, 1, 0, 0, 0, 0xC3};
        const std::uint8_t ret2[] = {0xB8, 2, 0, 0, 0, 0xC3};
        std::memcpy(one, ret1, sizeof ret1);
        two = code + page + 64;
        std::memcpy(two, ret2, sizeof ret2);
        // The third page is left unmapped: a function there cannot be patched.
        ASSERT_EQ(::munmap(code + 2 * page, page), 0);
        ASSERT_EQ(::mprotect(code, 2 * page, PROT_READ | PROT_EXEC), 0);
    }
    // Only two pages remain to unmap, as SetUp has already released the third.
    void TearDown() override { ::munmap(code, 2 * page); }

    static int call(const void* f) { return reinterpret_cast<int (*)()>(const_cast<void*>(f))(); }

    std::size_t page = 0;
    std::uint8_t* code = nullptr;
    std::uint8_t* one = nullptr;
    std::uint8_t* two = nullptr;
};

// The patch consists of two bytes, the 8-byte absolute address of the destination, and two more
// bytes, so the parts are compared separately.
TEST_F(HostCode, APatchRedirectsAndRestoringPutsTheBytesBack) {
    std::uint8_t before[16];
    std::memcpy(before, one, 16);
    HostPatches patches;
    ASSERT_TRUE(patches.patch(one, two, "mod_a"));
    EXPECT_EQ(call(one), 2);
    const std::uint8_t expected[12] = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0};
    // The zeros in the expected array only hold the place of the address, so just its first and
    // last two bytes are compared.
    EXPECT_EQ(std::memcmp(one, expected, 2), 0);
    std::uint64_t target;
    std::memcpy(&target, one + 2, 8);
    EXPECT_EQ(target, reinterpret_cast<std::uint64_t>(two));
    EXPECT_EQ(std::memcmp(one + 10, expected + 10, 2), 0);
    EXPECT_EQ(std::memcmp(one + 12, before + 12, 4), 0); // bytes 12 to 15 untouched
    ASSERT_EQ(patches.patches().size(), 1u);
    EXPECT_EQ(patches.patches()[0].mod_id, "mod_a");
    EXPECT_TRUE(patches.restore_all());
    EXPECT_EQ(std::memcmp(one, before, 16), 0);
    EXPECT_EQ(call(one), 1);
    EXPECT_TRUE(patches.empty());
}

TEST_F(HostCode, PagesAreReadExecuteAgainAfterTheWrite) {
    HostPatches patches;
    ASSERT_TRUE(patches.patch(one, two, ""));
    // The kernel's own account of the mapping's protection.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    bool found = false;
    const auto first = reinterpret_cast<std::uintptr_t>(code);
    while (std::getline(maps, line)) {
        std::uintptr_t lo = 0;
        std::uintptr_t hi = 0;
        char perms[5] = {};
        // A mapping's end address is exclusive, hence the strict comparison with hi.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) == 3 && lo <= first && first < hi) {
            found = true;
            EXPECT_STREQ(perms, "r-xp");
        }
    }
    // Without this the test would pass when no line of the map matched.
    EXPECT_TRUE(found);
    patches.restore_all();
}

// The kernel's permission string of the mapping holding `address`.
std::string permissions_at(const void* address) {
    // The map is opened anew on each call, so the answer reflects protections at that moment.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    while (std::getline(maps, line)) {
        std::uintptr_t lo = 0;
        std::uintptr_t hi = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) == 3 && lo <= at && at < hi) return perms;
    }
    return "";
}

TEST_F(HostCode, APatchReachingADataPageLeavesItWritableAndNotExecutable) {
    // The saved bytes reach into the second page; make it data.
    ASSERT_EQ(::mprotect(code + page, page, PROT_READ | PROT_WRITE), 0);
    HostPatches patches;
    ASSERT_TRUE(patches.patch(one, two, "mod_a"));
    EXPECT_EQ(permissions_at(code), "r-xp");
    EXPECT_EQ(permissions_at(code + page), "rw-p");
    code[page + 200] = 5; // still writable: this would fault on a read-execute page
    EXPECT_TRUE(patches.restore_all());
    EXPECT_EQ(permissions_at(code), "r-xp");
    EXPECT_EQ(permissions_at(code + page), "rw-p");
    // Calling is possible only after the restore: the original 6 bytes lie wholly on the
    // executable page, while the patched jump runs on into the data page, where its destination
    // lies too.
    EXPECT_EQ(call(one), 1);
}

TEST_F(HostCode, AFunctionOnUnmappedPagesIsAFailureNotACrash) {
    HostPatches patches;
    // The address is 16 bytes into the page that SetUp unmapped; the refused patch must leave no
    // record behind.
    EXPECT_FALSE(patches.patch(code + 2 * page + 16, two, "mod_a"));
    EXPECT_TRUE(patches.empty());
}

} // namespace
