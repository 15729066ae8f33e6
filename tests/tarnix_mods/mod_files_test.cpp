/*
 * Tests the two handles that read a mod's files, one over a zip archive and one over a folder. A
 * constructor reports through its error argument whether the source could be opened, and reads
 * then report through a found flag, so an empty file can be told from an absent one. The cases
 * write small archives or folders into a temporary folder, some with damaged data or false sizes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "test_support/mod_test_support.h"
#include "tarnix/mod_files.h"

namespace {

using namespace mod_test;
using tarnix::mods::LooseModFileHandle;
using tarnix::mods::ModOpenError;
using tarnix::mods::ZipModFileHandle;

TEST(ZipModFiles, EntriesAreFoundByTheirExactFullName) {
    TempFolder app;
    const auto path = app / "a.nrm";
    ASSERT_TRUE(write_zip(path, {{"mod.json", bytes("{}")},
                                 {"MOD.JSON", bytes("upper")},
                                 {"sub/mod.json", bytes("deep")},
                                 {"empty.bin", {}}}));
    // Starts as an error so that the check below proves the constructor wrote Good.
    ModOpenError error = ModOpenError::FileError;
    ZipModFileHandle zip(path, error);
    ASSERT_EQ(error, ModOpenError::Good);
    bool found = false;
    EXPECT_EQ(zip.read_file("mod.json", found), bytes("{}"));
    EXPECT_TRUE(found);
    EXPECT_EQ(zip.read_file("MOD.JSON", found), bytes("upper"));
    EXPECT_EQ(zip.read_file("sub/mod.json", found), bytes("deep"));
    // Differs from both stored names only in case. The flag is still true from the previous read,
    // so it must be cleared on a miss.
    EXPECT_TRUE(zip.read_file("Mod.json", found).empty());
    EXPECT_FALSE(found);
    // Zero bytes with found set: callers must use the flag, not the size, to decide whether an
    // entry exists.
    EXPECT_TRUE(zip.read_file("empty.bin", found).empty());
    EXPECT_TRUE(found);
    EXPECT_TRUE(zip.file_exists("sub/mod.json"));
    // A name that is only the tail of an entry's name must not match.
    EXPECT_FALSE(zip.file_exists("json"));
}

TEST(ZipModFiles, OpenErrors) {
    TempFolder app;
    write_bytes(app / "text.nrm", bytes("this is no zip archive at all"));
    ModOpenError error = ModOpenError::Good;
    ZipModFileHandle not_zip(app / "text.nrm", error);
    EXPECT_EQ(error, ModOpenError::InvalidZip);
    ZipModFileHandle missing(app / "missing.nrm", error);
    EXPECT_EQ(error, ModOpenError::FileError);
    // Reading through a handle that failed to open is allowed and acts as a miss.
    bool found = true;
    EXPECT_TRUE(missing.read_file("mod.json", found).empty());
    EXPECT_FALSE(found);
    // Begins with the signature of a zip's end record but is 10 bytes long, less than the 22 that
    // record needs.
    ZipModFileHandle from_memory(bytes("PK\x05\x06 short"), error);
    EXPECT_EQ(error, ModOpenError::InvalidZip);
}

TEST(ZipModFiles, AnEntryWhoseDataDoesNotMatchItsCrcIsNotRead) {
    TempFolder app;
    const auto path = app / "a.nrm";
    const std::string text = "the original content of a stored entry";
    ASSERT_TRUE(write_zip(path, {{"data.bin", bytes(text)}}, true));
    Bytes archive = read_bytes(path);
    // The text can be found in the raw archive because the entry was written uncompressed. The
    // edit turns the "o" of "original" into "O".
    auto at = std::search(archive.begin(), archive.end(), text.begin(), text.end());
    ASSERT_NE(at, archive.end());
    *(at + 4) ^= 0x20; // same size, different bytes
    ModOpenError error;
    ZipModFileHandle zip(archive, error);
    // Opening does not check entry data, so the damage shows up only when the entry is read.
    ASSERT_EQ(error, ModOpenError::Good);
    bool found = true;
    EXPECT_TRUE(zip.read_file("data.bin", found).empty());
    EXPECT_FALSE(found);
}

// The limit depends on the file name: 1 MiB for mod.json, 16 MiB for thumb.png, 256 MiB for
// patch.bps and 512 MiB for mod_binary.bin.
TEST(ZipModFiles, DeclaredSizesAreCappedBeforeAnythingIsRead) {
    struct Case {
        const char* name;
        std::uint64_t declared;
        bool readable;
    };
    const Bytes data = bytes("{}");
    // Most cases are one byte over their limit. 8 GiB is a multiple of 2^32, so a size cut to 32
    // bits would become 0 and slip under the limit. The last case declares the true size, 2.
    for (Case c : {Case{"mod.json", 8ull << 30, false}, Case{"mod.json", (1u << 20) + 1, false},
                   Case{"thumb.png", (16u << 20) + 1, false}, Case{"patch.bps", (256u << 20) + 1, false},
                   Case{"mod_binary.bin", (512ull << 20) + 1, false}, Case{"mod.json", 2, true}}) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.declared));
        ModOpenError error;
        ZipModFileHandle zip(zip_declaring(c.name, c.declared, data), error);
        ASSERT_EQ(error, ModOpenError::Good);
        bool found = false;
        Bytes read = zip.read_file(c.name, found);
        EXPECT_EQ(found, c.readable);
        EXPECT_EQ(read, c.readable ? data : Bytes{});
    }
}

TEST(LooseModFiles, OnlyRegularFilesAreRead) {
    TempFolder app;
    const auto root = app / "mod";
    write_folder_mod(root, {{"mod.json", bytes("{\"a\":1}")}, {"empty", {}}, {"sub/inner.txt", bytes("x")}});
    ModOpenError error;
    LooseModFileHandle folder(root, error);
    ASSERT_EQ(error, ModOpenError::Good);
    bool found = false;
    EXPECT_EQ(folder.read_file("mod.json", found), bytes("{\"a\":1}"));
    EXPECT_TRUE(found);
    EXPECT_TRUE(folder.read_file("empty", found).empty());
    EXPECT_TRUE(found);
    EXPECT_EQ(folder.read_file("sub/inner.txt", found), bytes("x"));
    // A directory inside the mod is a miss, although files below it can be read by their relative
    // path.
    EXPECT_TRUE(folder.read_file("sub", found).empty());
    EXPECT_FALSE(found);
    EXPECT_FALSE(folder.file_exists("sub"));
    EXPECT_TRUE(folder.file_exists("empty"));
    // Opening a FIFO for reading waits for a writer, so the handle has to look at the file type
    // before it opens anything.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    EXPECT_TRUE(folder.read_file("fifo", found).empty()); // would block if opened
    EXPECT_FALSE(found);
    EXPECT_FALSE(folder.file_exists("fifo"));
    EXPECT_TRUE(folder.read_file("missing", found).empty());
    EXPECT_FALSE(found);
}

TEST(LooseModFiles, OpenErrors) {
    TempFolder app;
    write_bytes(app / "file", bytes("x"));
    ModOpenError error = ModOpenError::Good;
    LooseModFileHandle over_file(app / "file", error);
    // A path that exists but is no folder gets its own error, distinct from a missing path.
    EXPECT_EQ(error, ModOpenError::NotAFileOrFolder);
    LooseModFileHandle missing(app / "nothing", error);
    EXPECT_EQ(error, ModOpenError::FileError);
}

} // namespace
