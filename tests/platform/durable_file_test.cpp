#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/durable_file.h"
#include <test_support/temp_folder.h>

namespace fs = std::filesystem;

namespace {

// The file's text, or "<missing>".
std::string text_or_missing(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        return "<missing>";
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// One write the way the runtime's files are written: the new text to P.temp,
// synced; the old P kept as P.bak; P.temp renamed over P.
bool durable_write(const fs::path& path, const std::string& text) {
    fs::path temp = path;
    temp += ".temp";
    fs::path backup = path;
    backup += ".bak";
    write_text(temp, text);
    if (!platform::sync_file(temp)) {
        return false;
    }
    if (fs::exists(path) && !platform::keep_backup(path, backup)) {
        return false;
    }
    if (!platform::replace_file(temp, path)) {
        return false;
    }
    platform::sync_parent_folder(path);
    return true;
}

class DurableFile : public ::testing::Test {
protected:
    TempFolder folder;
    fs::path file = folder.path() / "general.json";
    fs::path backup = folder.path() / "general.json.bak";
    fs::path temp = folder.path() / "general.json.temp";
};

} // namespace

TEST_F(DurableFile, EachWriteKeepsThePreviousContentsAsTheBackup) {
    ASSERT_TRUE(durable_write(file, "first"));
    EXPECT_EQ(text_or_missing(file), "first");
    EXPECT_FALSE(fs::exists(backup)) << "nothing to back up on the first write";
    EXPECT_FALSE(fs::exists(temp));

    ASSERT_TRUE(durable_write(file, "second"));
    EXPECT_EQ(text_or_missing(file), "second");
    EXPECT_EQ(text_or_missing(backup), "first");

    // The backup is replaced, not appended to, and is not the same file as P:
    // writing P again leaves the backup one version behind.
    ASSERT_TRUE(durable_write(file, "third, longer than the others"));
    EXPECT_EQ(text_or_missing(file), "third, longer than the others");
    EXPECT_EQ(text_or_missing(backup), "second");
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(DurableFile, KeepBackupCopiesTheCurrentContentsOverAStaleBackup) {
    write_text(file, "current");
    write_text(backup, "a stale backup that is longer");
    ASSERT_TRUE(platform::keep_backup(file, backup));
    EXPECT_EQ(text_or_missing(backup), "current");
    EXPECT_EQ(text_or_missing(file), "current");
}

TEST_F(DurableFile, FailuresLeaveTheFilesAlone) {
    // No file to back up: a failure, and no staging file is left behind.
    EXPECT_FALSE(platform::keep_backup(file, backup));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder.path() / "general.json.bak.temp"));

    write_text(file, "kept");
    EXPECT_FALSE(platform::replace_file(temp, file)) << "no temporary file";
    EXPECT_EQ(text_or_missing(file), "kept");

    EXPECT_FALSE(platform::sync_file(folder.path() / "missing"));
    EXPECT_TRUE(platform::sync_file(file));
}

TEST_F(DurableFile, AReaderSeesTheOldOrTheNewContentsNeverAnythingElse) {
    const std::string old_text(64 * 1024, 'o');
    const std::string new_text(64 * 1024, 'n');
    ASSERT_TRUE(durable_write(file, old_text));

    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            std::string text = text_or_missing(file);
            if (text != old_text && text != new_text) {
                bad_reads++;
            }
        }
    });
    for (int i = 0; i < 100; i++) {
        ASSERT_TRUE(durable_write(file, i % 2 == 0 ? new_text : old_text));
    }
    done = true;
    reader.join();
    EXPECT_EQ(bad_reads.load(), 0);
}

namespace {
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
} // namespace

TEST_F(DurableFile, WriteFileCreatesOrTruncatesWithOrWithoutSync) {
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "synced" : "not synced");
        fs::remove(file);
        ASSERT_TRUE(platform::write_file(file, bytes_of("a longer first text"), {.sync = sync}));
        EXPECT_EQ(text_or_missing(file), "a longer first text");
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_all, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_TRUE(platform::write_file(file, bytes_of("short"), {.sync = sync}));
        EXPECT_EQ(text_or_missing(file), "short");
        ASSERT_TRUE(platform::write_file(file, {}, {.sync = sync}));
        EXPECT_EQ(fs::file_size(file), 0u);
    }
}

TEST_F(DurableFile, WriteFileFailuresSayWhyInErrno) {
    errno = 0;
    EXPECT_FALSE(platform::write_file(folder.path() / "missing" / "file", bytes_of("x")));
    EXPECT_EQ(errno, ENOENT);
    // A full device takes the open and refuses the write.
    if (fs::exists("/dev/full")) {
        errno = 0;
        EXPECT_FALSE(platform::write_file("/dev/full", bytes_of("x")));
        EXPECT_EQ(errno, ENOSPC);
    }
}

// A pipe cannot be synced: the sync option is seen to ask for it, and its
// failure is the write's.
TEST_F(DurableFile, WriteFileSyncsOnlyWhenAsked) {
    const fs::path pipe = folder.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int reader = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK); // keeps the write's open from waiting
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(platform::write_file(pipe, bytes_of("abc")));
    errno = 0;
    EXPECT_FALSE(platform::write_file(pipe, bytes_of("def"), {.sync = true}));
    EXPECT_EQ(errno, EINVAL);
    char got[7] = {};
    EXPECT_EQ(::read(reader, got, 6), 6);
    EXPECT_STREQ(got, "abcdef");
    ::close(reader);
}
