/*
 * Checks reads at given offsets from a file opened read-only: a read either fills the whole buffer
 * or fails. The fixture writes the ten digits "0123456789" for each test, so every byte's value
 * equals its offset as a digit. The other tests cover which kinds of path may be opened at all.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/read_only_file.h"
#include <test_support/temp_folder.h>

namespace fs = std::filesystem;

namespace {

class ReadOnlyFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary stream is closed at the end of this statement, so the digits are in the
        // file before a test opens it.
        std::ofstream(file, std::ios::binary) << "0123456789";
    }
    // Declared before `file`, whose initializer uses it; members are initialized in order of
    // declaration.
    TempFolder folder;
    fs::path file = folder.path() / "pack.zip";
};

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_F(ReadOnlyFileTest, ReadsAnyRangeInsideTheFileAndRefusesOnePastItsEnd) {
    std::optional<platform::ReadOnlyFile> opened = platform::ReadOnlyFile::open(file);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->size(), 10u);
    struct Case {
        std::uint64_t offset;
        std::size_t size;
        bool ok;
        const char* text;
    };
    // The end is exclusive: 10+0 is an empty read that succeeds, while 8+3 would need offset 10
    // and fails, although two bytes are there.
    const Case cases[] = {
        {0, 10, true, "0123456789"}, {3, 4, true, "3456"}, {9, 1, true, "9"}, {10, 0, true, ""},
        {8, 3, false, nullptr},      {10, 1, false, nullptr}, {1ull << 40, 1, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.size);
        std::vector<std::uint8_t> out(c.size);
        // The buffer's size is the number of bytes asked for.
        EXPECT_EQ(opened->read_at(c.offset, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(text_of(out), c.text);
        }
    }
    // Moving hands the open file over.
    platform::ReadOnlyFile moved = std::move(*opened);
    std::vector<std::uint8_t> out(2);
    EXPECT_TRUE(moved.read_at(5, out));
    EXPECT_EQ(text_of(out), "56");
}

TEST_F(ReadOnlyFileTest, AFileThatShrankSinceItOpenedGivesAFailedReadNotShortData) {
    std::optional<platform::ReadOnlyFile> opened = platform::ReadOnlyFile::open(file);
    ASSERT_TRUE(opened);
    // The file was 10 bytes when opened and is now 6, so four bytes from offset 4 would have
    // passed the earlier size but only two are left.
    fs::resize_file(file, 6);
    std::vector<std::uint8_t> out(4);
    EXPECT_FALSE(opened->read_at(4, out));
    out.resize(2);
    // The failed read does not spoil the open file: offsets 4 and 5 still exist and can be read.
    EXPECT_TRUE(opened->read_at(4, out));
    EXPECT_EQ(text_of(out), "45");
}

TEST_F(ReadOnlyFileTest, OnlyRegularFilesOpenAndAFifoDoesNotBlock) {
    const fs::path fifo = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nothing has the pipe open for writing, so an ordinary blocking open for reading would hang
    // here.
    EXPECT_FALSE(platform::ReadOnlyFile::open(fifo));
    EXPECT_FALSE(platform::ReadOnlyFile::open(folder.path()));
    EXPECT_FALSE(platform::ReadOnlyFile::open(folder.path() / "missing"));
    EXPECT_FALSE(platform::ReadOnlyFile::open("/dev/null"));
}

TEST_F(ReadOnlyFileTest, ALinkIsFollowedUnlessRefused) {
    const fs::path link = folder.path() / "link";
    fs::create_symlink(file, link);
    std::optional<platform::ReadOnlyFile> followed = platform::ReadOnlyFile::open(link);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->size(), 10u);
    // Refused because the path itself is a link, even though its target is a regular file; the
    // next line opens that target with the same option.
    EXPECT_FALSE(platform::ReadOnlyFile::open(link, {.follow_links = false}));
    EXPECT_TRUE(platform::ReadOnlyFile::open(file, {.follow_links = false}));
}

} // namespace
