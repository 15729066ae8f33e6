/*
 * Exercises platform::patch_code on real memory: a fixture maps three pages with a known byte
 * pattern, the tests change the protection of some of them, patch across or near a page boundary,
 * then compare bytes and permissions. Permissions are read from the kernel's own list of mappings,
 * so the checks do not rely on the patcher's report. Within a test the order matters: permissions
 * are checked before bytes_at, because reading the bytes back changes the protection of all three
 * pages. The last test executes the patched bytes.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/code_patch.h"

namespace {

// The kernel's permission string ("r-xp") of the mapping holding `address`,
// or "" when none does.
std::string permissions_at(const void* address) {
    // Opened anew on each call, because every mprotect can split or merge mappings and change the
    // list.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    while (std::getline(maps, line)) {
        unsigned long low = 0;
        unsigned long high = 0;
        // Four permission letters and the terminating zero; the %4s below keeps the scan within
        // it.
        char permissions[5] = {};
        // The end of a mapping is exclusive: an address equal to `high` belongs to the next
        // mapping, which is how base + page finds the second page and not the first.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &low, &high, permissions) == 3 && low <= at && at < high) {
            return permissions;
        }
    }
    return "";
}

// Three anonymous pages filled with a known pattern; the test gives each its protection.
class Pages : public testing::Test {
protected:
    void SetUp() override {
        page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* m = ::mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(m, MAP_FAILED);
        base = static_cast<std::uint8_t*>(m);
        // Neighbouring bytes differ by 7 modulo 256, so a write that is shifted by one byte shows
        // up. With a 4096-byte page, offset 4095 holds 249 and offset 4096 starts again at 0.
        for (std::size_t i = 0; i < 3 * page; ++i) base[i] = static_cast<std::uint8_t>(i * 7);
    }
    void TearDown() override {
        // A null base means there is nothing left to unmap, as after a test that released its
        // pages itself.
        if (base != nullptr) ::munmap(base, 3 * page);
    }
    void protect(std::size_t index, int protection) {
        ASSERT_EQ(::mprotect(base + index * page, page, protection), 0);
    }
    // Reads back with the pages made readable (the test's own view, not the patcher's).
    std::vector<std::uint8_t> bytes_at(std::size_t offset, std::size_t size) {
        // Replaces the protection of all three pages, so permissions_at must be asked first. It
        // also needs all three still mapped.
        EXPECT_EQ(::mprotect(base, 3 * page, PROT_READ), 0);
        return std::vector<std::uint8_t>(base + offset, base + offset + size);
    }

    std::size_t page = 0;
    std::uint8_t* base = nullptr;
};

// One row: the mmap protections given to the first two pages before the patch, and the permission
// strings expected after it. The final "p" in those strings marks a private mapping.
struct ProtectionCase {
    const char* name;
    int first;
    int second;
    const char* first_after;
    const char* second_after;
};

TEST_F(Pages, EachPageGetsBackTheProtectionItHad) {
    const ProtectionCase cases[] = {
        {"read-only stays read-only and not executable", PROT_READ, PROT_READ, "r--p", "r--p"},
        {"read-execute returns to read-execute", PROT_READ | PROT_EXEC, PROT_READ | PROT_EXEC, "r-xp", "r-xp"},
        {"read-only then read-execute", PROT_READ, PROT_READ | PROT_EXEC, "r--p", "r-xp"},
        {"read-execute then read-write", PROT_READ | PROT_EXEC, PROT_READ | PROT_WRITE, "r-xp", "rw-p"},
        {"no access then read-only", PROT_NONE, PROT_READ, "---p", "r--p"},
    };
    const std::uint8_t patch[] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
    for (const ProtectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh pages per case: the patched bytes straddle the boundary, four on each side.
        TearDown();
        SetUp();
        protect(0, c.first);
        protect(1, c.second);
        // With 4096-byte pages the eight bytes cover offsets 4092 to 4099, so a single call has to
        // open and restore two pages whose protections may differ.
        std::uint8_t* at = base + page - 4;
        ASSERT_TRUE(platform::patch_code(at, patch));
        EXPECT_EQ(permissions_at(base), c.first_after);
        EXPECT_EQ(permissions_at(base + page), c.second_after);
        EXPECT_EQ(permissions_at(base + 2 * page), "rw-p"); // outside the span: untouched
        // Twelve bytes from page - 6: two of the old pattern, the eight patched ones, and two more
        // of the pattern, so a write that runs over at either end is caught.
        const std::vector<std::uint8_t> written = bytes_at(page - 6, 12);
        const std::vector<std::uint8_t> expected = {
            std::uint8_t((page - 6) * 7), std::uint8_t((page - 5) * 7), 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
            std::uint8_t((page + 4) * 7), std::uint8_t((page + 5) * 7)};
        EXPECT_EQ(written, expected);
    }
}

// The patch is two bytes and ends exactly at the page boundary, while the save buffer is six, so
// only the save crosses into the second page.
TEST_F(Pages, PreviousBytesAreSavedBeforeTheWriteOverTheLongerOfTheTwo) {
    protect(0, PROT_READ | PROT_EXEC);
    protect(1, PROT_READ);
    std::uint8_t* at = base + page - 2;
    const std::uint8_t patch[] = {1, 2};
    std::uint8_t previous[6] = {};
    ASSERT_TRUE(platform::patch_code(at, patch, previous));
    const std::uint8_t expected_previous[6] = {
        std::uint8_t((page - 2) * 7), std::uint8_t((page - 1) * 7), std::uint8_t(page * 7),
        std::uint8_t((page + 1) * 7), std::uint8_t((page + 2) * 7), std::uint8_t((page + 3) * 7)};
    EXPECT_EQ(std::memcmp(previous, expected_previous, 6), 0);
    // The save reached into the second page, so it too was opened and closed again.
    EXPECT_EQ(permissions_at(base), "r-xp");
    EXPECT_EQ(permissions_at(base + page), "r--p");
    // The buffer's length must not widen the write: the two bytes after the patch still hold the
    // pattern.
    const std::vector<std::uint8_t> after = bytes_at(page - 2, 4);
    EXPECT_EQ(after, (std::vector<std::uint8_t>{1, 2, std::uint8_t(page * 7), std::uint8_t((page + 1) * 7)}));
}

TEST_F(Pages, ASpanReachingAnUnmappedPageIsRefusedWithNothingWritten) {
    protect(0, PROT_READ | PROT_EXEC);
    protect(1, PROT_READ | PROT_EXEC);
    ASSERT_EQ(::munmap(base + 2 * page, page), 0);
    const std::uint8_t patch[] = {9, 9, 9, 9};
    std::uint8_t previous[4] = {};
    // Two of the four bytes lie in the second page and two in the hole. The next call starts
    // inside the hole, where no byte is mapped.
    EXPECT_FALSE(platform::patch_code(base + 2 * page - 2, patch, previous));
    EXPECT_FALSE(platform::patch_code(base + 2 * page + 16, patch));
    EXPECT_EQ(permissions_at(base), "r-xp");
    EXPECT_EQ(permissions_at(base + page), "r-xp");
    const std::uint8_t expected[2] = {std::uint8_t((2 * page - 2) * 7), std::uint8_t((2 * page - 1) * 7)};
    // Compared in place, since the page is still readable; bytes_at would fail here because its
    // mprotect spans the unmapped page.
    EXPECT_EQ(std::memcmp(base + 2 * page - 2, expected, 2), 0);
    ASSERT_EQ(::munmap(base, 2 * page), 0);
    // Keeps TearDown from unmapping an address range this test has already given back.
    base = nullptr;
}

TEST_F(Pages, PatchedCodeRunsAndThePageStaysExecutable) {
    // mov eax, 1; ret  becomes  mov eax, 2; ret
    const std::uint8_t one[] = {0xB8, 1, 0, 0, 0, 0xC3};
    // Copied in while the page is still writable; the protect call below takes that away.
    std::memcpy(base, one, sizeof one);
    protect(0, PROT_READ | PROT_EXEC);
    auto* function = reinterpret_cast<int (*)()>(base);
    EXPECT_EQ(function(), 1);
    const std::uint8_t two[] = {2};
    // Offset 1 is the lowest byte of the little-endian operand after the 0xB8 opcode, so replacing
    // that one byte turns the returned 1 into 2.
    ASSERT_TRUE(platform::patch_code(base + 1, two));
    EXPECT_EQ(function(), 2);
    EXPECT_EQ(permissions_at(base), "r-xp");
}

} // namespace
