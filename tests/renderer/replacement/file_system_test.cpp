// Pack file systems: folders (with traversal, links and FIFOs) and zip archives
// made by Info-ZIP zip, Python's zipfile and the test's own writer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "image_fixtures.h"
#include "pack_fixtures.h"
#include "packs/file_system_directory.h"
#include "packs/file_system_zip.h"

namespace Prismo::test {
namespace {

namespace fs = std::filesystem;

// Keeps the names in the order the iterator yields them, so comparing the result also checks the
// order. Only ==, ++ and * are asked of the iterator.
std::vector<std::string> walk(FileSystem& files) {
    std::vector<std::string> out;
    for (auto it = files.begin(); !(it == files.end()); ++it) out.push_back(*it);
    return out;
}

// The content every archive of the cross-check holds.
std::map<std::string, std::vector<uint8_t>> packContent() {
    std::vector<uint8_t> pattern(50000);
    // Runs of seven equal bytes that cycle through 13 values and repeat after 91 bytes: 0 to 6
    // give 0, 7 to 13 give 1, and 91 gives 0 again. It compresses well, unlike the random bytes of
    // tex/a.png.
    for (size_t i = 0; i < pattern.size(); i++) pattern[i] = uint8_t((i / 7) % 13);
    // Covers a tiny file, incompressible and compressible data, an empty file and a nested folder.
    return {
        {"prismo.json", {'{', '}', '\n'}},
        {"tex/a.png", randomBytes(3000, 1)},
        {"tex/b.dds", pattern},
        {"empty.bin", {}},
        {"sub/deep/d.txt", {'h', 'i'}},
    };
}

// Holds any file system against the expected map: existence, size, bytes, listing and the answers
// for missing names. It returns void because ASSERT needs that, and a failed ASSERT leaves only
// this function, so the caller goes on to its next archive.
void expectContent(FileSystem& files, const std::map<std::string, std::vector<uint8_t>>& content,
                   const std::string& label) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : content) {
        names.push_back(name);
        EXPECT_TRUE(files.exists(name)) << label << " " << name;
        EXPECT_EQ(files.getSize(name), bytes.size()) << label << " " << name;
        // Eight bytes larger than the file and filled with a marker, so a load that writes past
        // the file's size is noticed.
        std::vector<uint8_t> loaded(bytes.size() + 8, 0xEE);
        ASSERT_TRUE(files.load(name, loaded.data(), loaded.size())) << label << " " << name;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), loaded.begin())) << label << " " << name;
        // Only the file's bytes are written.
        EXPECT_EQ(loaded[bytes.size()], 0xEE) << label << " " << name;
        // A buffer one byte too small must make the load fail instead of returning part of the
        // file. Empty files are left out because size() - 1 would wrap around.
        if (!bytes.empty()) {
            EXPECT_FALSE(files.load(name, loaded.data(), bytes.size() - 1)) << label << " " << name;
        }
    }
    EXPECT_EQ(walk(files), names) << label; // std::map keeps them sorted
    EXPECT_FALSE(files.exists("missing.png")) << label;
    // Zero is the size of a missing file and of an empty one; only exists tells the two apart.
    EXPECT_EQ(files.getSize("missing.png"), 0u) << label;
    uint8_t byte = 0;
    EXPECT_FALSE(files.load("missing.png", &byte, 1)) << label;
    EXPECT_FALSE(files.exists("")) << label;
}

// Asks the shell whether it can find the command; an exit status of 0 means yes.
bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns the raw status of std::system. Zero means success; other values are encoded by the
// platform, so callers should only compare with 0.
int run(const std::string& command) {
    return std::system(command.c_str());
}

// Builds archives of the same five files in many ways and expects the reader to serve them all
// alike. The files are also written to src, which the external tools pack.
TEST(FileSystemZipTest, ArchivesOfEveryMakerServeTheSameContent) {
    ScratchDir dir;
    const auto content = packContent();
    for (const auto& [name, bytes] : content) writeFile(dir / ("src/" + name), bytes);

    std::vector<std::pair<std::string, fs::path>> archives;
    ZipWriter writer;
    std::vector<ZipItem> stored, deflated, zstd, mixed;
    int i = 0;
    for (const auto& [name, bytes] : content) {
        stored.push_back(storedItem(name, bytes));
        deflated.push_back(deflateItem(name, bytes));
        zstd.push_back(zstdItem(name, bytes));
        // Alternates the three methods within one archive. In map order empty.bin is stored,
        // prismo.json deflated, sub/deep/d.txt in zstd, tex/a.png stored and tex/b.dds deflated.
        mixed.push_back(i % 3 == 0 ? storedItem(name, bytes) : i % 3 == 1 ? deflateItem(name, bytes)
                                                                           : zstdItem(name, bytes));
        i++;
    }
    // The list holds pointers, so the item vectors are not copied.
    for (auto& [label, items] : std::vector<std::pair<std::string, std::vector<ZipItem>*>>{
             {"stored", &stored}, {"deflate", &deflated}, {"zstd", &zstd}, {"mixed", &mixed}}) {
        writeFile(dir / (label + ".zip"), writer.build(*items));
        archives.push_back({"writer " + label, dir / (label + ".zip")});
    }
    // The second argument asks for a zip64 end record while the entries keep their ordinary 32-bit
    // fields.
    writeFile(dir / "zip64.zip", writer.build(mixed, true));
    archives.push_back({"writer zip64 end record", dir / "zip64.zip"});
    // Changes mixed in place, which is fine only because the archives that need the plain items
    // have been written by now.
    for (ZipItem& item : mixed) item.zip64 = true;
    writeFile(dir / "zip64extra.zip", writer.build(mixed, true));
    archives.push_back({"writer zip64 extra fields", dir / "zip64extra.zip"});

    if (haveTool("zip")) {
        const std::string src = (dir / "src").string();
        // Runs inside src so that the names are relative, and writes the archive outside it so
        // that it does not pack itself. With -r zip also adds entries for the folders, which the
        // listing must leave out. -0 stores and -9 deflates.
        ASSERT_EQ(run("cd '" + src + "' && zip -q -r -0 ../infozip0.zip ."), 0);
        ASSERT_EQ(run("cd '" + src + "' && zip -q -r -9 ../infozip9.zip ."), 0);
        archives.push_back({"Info-ZIP stored", dir / "infozip0.zip"});
        archives.push_back({"Info-ZIP deflate", dir / "infozip9.zip"});
    } else {
        // A missing tool counts as a failure, yet the test goes on and checks the other archives.
        ADD_FAILURE() << "Info-ZIP zip is missing (package zip)";
    }
    if (haveTool("python3")) {
        for (const char* method : {"ZIP_STORED", "ZIP_DEFLATED"}) {
            const fs::path out = dir / (std::string("python_") + method + ".zip");
            // Walks the folder and stores each file under its path relative to src; folders get no
            // entries of their own.
            const std::string script = "import zipfile,os,sys\n"
                                       "src=sys.argv[1]\n"
                                       "with zipfile.ZipFile(sys.argv[2],'w',zipfile." +
                                       std::string(method) +
                                       ") as z:\n"
                                       "  for root,dirs,files in os.walk(src):\n"
                                       "    for f in files:\n"
                                       "      p=os.path.join(root,f); z.write(p, os.path.relpath(p,src))\n";
            writeFile(dir / "make.py", std::vector<uint8_t>(script.begin(), script.end()));
            ASSERT_EQ(run("python3 '" + (dir / "make.py").string() + "' '" + (dir / "src").string() + "' '" +
                          out.string() + "'"),
                      0);
            archives.push_back({std::string("python ") + method, out});
        }
    } else {
        ADD_FAILURE() << "python3 is missing";
    }

    // All archives are opened only now, in one loop, and the label tells in a failure message
    // which maker's archive it was.
    for (const auto& [label, path] : archives) {
        auto zip = FileSystemZip::create(path.string(), "");
        ASSERT_NE(zip, nullptr) << label;
        expectContent(*zip, content, label);
    }
}

// Names written with backslashes must be found under forward slashes, and a base folder must hide
// whatever lies outside it.
TEST(FileSystemZipTest, BackslashNamesAndABaseSubFolder) {
    ScratchDir dir;
    const auto a = randomBytes(100, 2), x = randomBytes(50, 3), c = randomBytes(10, 4);
    if (!haveTool("python3")) GTEST_SKIP() << "python3 is missing";
    // Python keeps backslashes in names on this platform, as archivers on Windows write them.
    writeFile(dir / "a", a);
    writeFile(dir / "x", x);
    writeFile(dir / "c", c);
    // The backslashes are escaped twice: four in this literal are two in the Python source and one
    // in the stored name. The last entry ends in a slash and so stands for a folder.
    const std::string script = "import zipfile,sys\n"
                               "d=sys.argv[1]\n"
                               "with zipfile.ZipFile(d+'/pack.zip','w',zipfile.ZIP_DEFLATED) as z:\n"
                               "  z.write(d+'/a','textures\\\\a\\\\b.png')\n"
                               "  z.write(d+'/x','textures/x.png')\n"
                               "  z.write(d+'/c','other/c.png')\n"
                               "  z.writestr('textures/dir/', b'')\n";
    writeFile(dir / "make.py", std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_EQ(run("python3 '" + (dir / "make.py").string() + "' '" + dir.path().string() + "'"), 0);

    auto whole = FileSystemZip::create((dir / "pack.zip").string(), "");
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(walk(*whole), (std::vector<std::string>{"other/c.png", "textures/a/b.png", "textures/x.png"}));
    // The folder entry is left out of the listing but counted.
    EXPECT_EQ(whole->reader().skipped().directories, 1u);

    // With no slash, a slash or a backslash at its end, the base means the same folder.
    for (const char* base : {"textures", "textures/", "textures\\"}) {
        auto sub = FileSystemZip::create((dir / "pack.zip").string(), base);
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(walk(*sub), (std::vector<std::string>{"a/b.png", "x.png"})) << base;
        EXPECT_FALSE(sub->exists("other/c.png"));
        // Names are relative to the base, so the full name from the archive finds nothing.
        EXPECT_FALSE(sub->exists("textures/x.png"));
        std::vector<uint8_t> got(100);
        ASSERT_TRUE(sub->load("a/b.png", got.data(), got.size()));
        EXPECT_EQ(got, a);
        EXPECT_EQ(sub->makeCanonical("a/b.png"), "a/b.png");
    }
}

TEST(FileSystemZipTest, ArchivesThatCannotBeIndexed) {
    ScratchDir dir;
    // A valid archive with one entry, used as the source of the damaged copies below.
    const auto good = ZipWriter().build({storedItem("a.png", randomBytes(64, 5))});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"empty file", {}},
        {"not a zip", randomBytes(4096, 6)},
        {"end record cut off", std::vector<uint8_t>(good.begin(), good.end() - 1)},
    };
    // Overwrites bytes at a distance from the end in a fresh copy of the good archive. Without a
    // comment, the end record's last fields are the total entry count at 12, the directory size at
    // 10, the directory offset at 6 and the comment length at 2.
    auto patched = [&](const char* name, size_t fromEnd, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> b = good;
        std::copy(bytes.begin(), bytes.end(), b.end() - fromEnd);
        cases.push_back({name, b});
    };
    // A central record takes at least 46 bytes, so 64 of them need 2944, more than the directory
    // has. Reserving memory by the count alone would be a mistake.
    patched("entry count above the directory", 12, {0x40, 0x00, 0x40, 0x00}); // 64 entries in 1 record's bytes
    // Little-endian 0x00010000, 65536, in an archive of a few hundred bytes.
    patched("directory offset past the end", 6, {0x00, 0x00, 0x01, 0x00});
    // A size of 65535, which reaches far outside the file.
    patched("directory size past the end", 10, {0xFF, 0xFF, 0x00, 0x00});
    // A count of 0xFFFF says that the real value is in a zip64 record, and this archive has none
    // to find.
    patched("zip64 without its locator", 12, {0xFF, 0xFF, 0xFF, 0xFF});
    for (const Case& c : cases) {
        writeFile(dir / "bad.zip", c.bytes);
        EXPECT_EQ(FileSystemZip::create((dir / "bad.zip").string(), ""), nullptr) << c.name;
    }
    EXPECT_EQ(FileSystemZip::create((dir / "none.zip").string(), ""), nullptr);
    EXPECT_EQ(FileSystemZip::create(dir.path().string(), ""), nullptr) << "a folder";
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none. Create
    // has to recognise it without waiting, or the test would hang here.
    ASSERT_EQ(::mkfifo((dir / "fifo.zip").c_str(), 0600), 0);
    EXPECT_EQ(FileSystemZip::create((dir / "fifo.zip").string(), ""), nullptr) << "a FIFO";
}

// Opens an archive of four entries with a limit of four and then of three, so the limit itself is
// still allowed.
TEST(FileSystemZipTest, ArchivesListingMoreEntriesThanTheCapAreRefused) {
    ScratchDir dir;
    std::vector<ZipItem> items;
    for (int i = 0; i < 4; i++) items.push_back(storedItem("t" + std::to_string(i) + ".png", randomBytes(16, 7)));
    ZipLimits limits;
    limits.maxEntryCount = 4;
    // The entry count comes from a different record in each pass, and the cap has to hold for
    // both.
    for (const bool zip64End : {false, true}) {
        writeFile(dir / "four.zip", ZipWriter().build(items, zip64End));
        const auto four = FileSystemZip::create((dir / "four.zip").string(), "", limits);
        ASSERT_NE(four, nullptr);
        EXPECT_TRUE(four->exists("t3.png"));
        limits.maxEntryCount = 3;
        EXPECT_EQ(FileSystemZip::create((dir / "four.zip").string(), "", limits), nullptr) << zip64End;
        // Back to four for the second pass, which begins with the archive that must open.
        limits.maxEntryCount = 4;
    }
    // Pins the default, 2 to the power of 19, so a change to it has to be made here too.
    EXPECT_EQ(ZipLimits{}.maxEntryCount, 524288u);
}

// Zip bombs and damaged entries: each is refused, the rest of the archive stays.
TEST(FileSystemZipTest, HostileEntriesAreRefused) {
    ScratchDir dir;
    const auto fine = randomBytes(300, 7);
    std::vector<uint8_t> zeros(17u << 20, 0); // deflates about 1000:1
    std::vector<ZipItem> items;
    items.push_back(deflateItem("fine.png", fine));
    // Only 16 bytes of data exist. 4 GiB is 2 to the power of 32, one more than a 32-bit field can
    // hold, hence the zip64 fields. Both sizes are equal, so the rule that stored sizes must match
    // does not catch this one.
    ZipItem huge = storedItem("declares-4GiB.png", randomBytes(16, 8));
    huge.zip64 = true;
    huge.declaredUncompressed = 4ull << 30;
    huge.declaredCompressed = 4ull << 30;
    items.push_back(huge);
    // The compressed size is left as it is, so only the declared output is absurd.
    ZipItem hugeDeflate = deflateItem("deflate-declares-4GiB.png", randomBytes(16, 8));
    hugeDeflate.zip64 = true;
    hugeDeflate.declaredUncompressed = 4ull << 30;
    items.push_back(hugeDeflate);
    items.push_back(deflateItem("ratio-1000.dds", zeros));
    // A stored entry is copied as it is, so 40 bytes cannot become 80.
    ZipItem unequal = storedItem("stored-unequal.png", randomBytes(40, 9));
    unequal.declaredUncompressed = 80;
    items.push_back(unequal);
    ZipItem encrypted = storedItem("encrypted.png", randomBytes(40, 10));
    // Bit 0 of the flags marks an encrypted entry.
    encrypted.flags = 1;
    items.push_back(encrypted);
    ZipItem method14 = storedItem("lzma.png", randomBytes(40, 11));
    method14.method = 14;
    items.push_back(method14);
    ZipItem pastEnd = storedItem("offset-past-end.png", randomBytes(40, 12));
    pastEnd.zip64 = true;
    // An offset of 1 TiB, which also needs the zip64 field.
    pastEnd.declaredOffset = 1ull << 40;
    items.push_back(pastEnd);
    ZipItem sizePastEnd = deflateItem("size-past-end.png", randomBytes(40, 13));
    // The compressed size runs past the end of the file, while the small uncompressed size keeps
    // the ratio limit from being the reason.
    sizePastEnd.declaredCompressed = 0x7FFFFFFF;
    sizePastEnd.declaredUncompressed = 40;
    items.push_back(sizePastEnd);
    // Two records on one local header: the overlapping-entry bomb.
    items.push_back(storedItem("overlap-a.png", randomBytes(64, 14)));
    items.push_back(storedItem("overlap-b.png", randomBytes(64, 14))); // pointed at overlap-a below
    // Comes after the refused entries and shows that indexing carries on past them.
    items.push_back(zstdItem("last.png", fine));
    auto bytes = ZipWriter().build(items);
    // Point overlap-b's record at overlap-a's local header.
    const std::string overlapA = "overlap-a.png";
    uint32_t overlapAOffset = 0;
    {
        // The first occurrence of the name is in the local header, where 30 fixed bytes precede
        // it.
        auto at = std::search(bytes.begin(), bytes.end(), overlapA.begin(), overlapA.end());
        overlapAOffset = uint32_t(at - bytes.begin()) - 30;
        const std::string b = "overlap-b.png";
        // The last occurrence is in the central directory, where the name follows 46 fixed bytes.
        // The offset of the local header is the field at byte 42 of that record.
        auto rec = std::find_end(bytes.begin(), bytes.end(), b.begin(), b.end()); // its central record
        const size_t record = size_t(rec - bytes.begin()) - 46;
        put32(bytes, record + 42, overlapAOffset);
    }
    writeFile(dir / "bomb.zip", bytes);

    auto zip = FileSystemZip::create((dir / "bomb.zip").string(), "");
    ASSERT_NE(zip, nullptr);
    // Of the twelve entries two remain. The counters below account for the other ten: 4 + 1 + 1 +
    // 4.
    EXPECT_EQ(walk(*zip), (std::vector<std::string>{"fine.png", "last.png"}));
    const ZipSkipped& skipped = zip->reader().skipped();
    EXPECT_EQ(skipped.badSizes, 4u); // two 4 GiB, the ratio, the unequal stored sizes
    EXPECT_EQ(skipped.encrypted, 1u);
    EXPECT_EQ(skipped.unsupportedMethod, 1u);
    EXPECT_EQ(skipped.outOfRange, 4u); // offset, size, both overlapping records
    // A skipped entry behaves like one that is not in the archive.
    EXPECT_EQ(zip->getSize("lzma.png"), 0u);
    std::vector<uint8_t> got(300);
    ASSERT_TRUE(zip->load("fine.png", got.data(), got.size()));
    EXPECT_EQ(got, fine);
    ASSERT_TRUE(zip->load("last.png", got.data(), got.size()));
    EXPECT_EQ(got, fine);

    // The ratio entry is sound data: it reads once the cap allows it.
    ZipLimits generous;
    // Allows about a million to one, well above the thousand that the zeros reach.
    generous.maxCompressionRatio = 1u << 20;
    auto open = FileSystemZip::create((dir / "bomb.zip").string(), "", generous);
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(open->exists("ratio-1000.dds"));
    // Filled with ones, so the zeros must come from the load.
    std::vector<uint8_t> big(zeros.size(), 1);
    ASSERT_TRUE(open->load("ratio-1000.dds", big.data(), big.size()));
    EXPECT_EQ(big, zeros);
}

// Data that does not decompress into exactly the declared size fails to load.
TEST(FileSystemZipTest, EntriesDecompressIntoExactlyTheirDeclaredSize) {
    ScratchDir dir;
    const auto data = randomBytes(200, 15);
    std::vector<ZipItem> items;
    // 8 is deflate and 93 is zstd; both decoders have to keep the same rules.
    for (uint16_t method : {uint16_t(8), uint16_t(93)}) {
        // The data is 200 bytes, so these are one too few, one too many, half, and none at all.
        for (uint64_t declared : {uint64_t(199), uint64_t(201), uint64_t(100), uint64_t(0)}) {
            ZipItem item = method == 8 ? deflateItem("", data) : zstdItem("", data);
            item.name = std::to_string(method) + "-" + std::to_string(declared);
            item.declaredUncompressed = declared;
            items.push_back(item);
        }
        ZipItem truncated = method == 8 ? deflateItem("", data) : zstdItem("", data);
        truncated.name = std::to_string(method) + "-truncated";
        // Half of the compressed stream is gone, so it breaks off before its end.
        truncated.data.resize(truncated.data.size() / 2);
        items.push_back(truncated);
        ZipItem garbage = method == 8 ? deflateItem("", data) : zstdItem("", data);
        garbage.name = std::to_string(method) + "-garbage";
        // Multiplying by 31 and adding 7 modulo 256 changes each byte value (0 becomes 7, 1
        // becomes 38) and keeps the length, so the stream is damaged but not shortened.
        for (auto& b : garbage.data) b = uint8_t(b * 31 + 7);
        items.push_back(garbage);
    }
    writeFile(dir / "sizes.zip", ZipWriter().build(items));
    auto zip = FileSystemZip::create((dir / "sizes.zip").string(), "");
    ASSERT_NE(zip, nullptr);
    for (const ZipItem& item : items) {
        // The entries are indexed all the same: a wrong size shows only when the data is
        // decompressed.
        ASSERT_TRUE(zip->exists(item.name)) << item.name;
        // Larger than any of the declared sizes and than the real data, so a lack of room is not
        // why the loads fail.
        std::vector<uint8_t> buffer(400);
        EXPECT_FALSE(zip->load(item.name, buffer.data(), buffer.size())) << item.name;
    }
}

TEST(FileSystemZipTest, DamageAfterOpeningFailsLoadsWithoutCrashing) {
    ScratchDir dir;
    const auto a = randomBytes(5000, 16), b = randomBytes(5000, 17);
    auto bytes = ZipWriter().build({storedItem("a.png", a), deflateItem("b.png", b)});
    writeFile(dir / "pack.zip", bytes);
    auto zip = FileSystemZip::create((dir / "pack.zip").string(), "");
    ASSERT_NE(zip, nullptr);
    std::vector<uint8_t> got(5000);
    ASSERT_TRUE(zip->load("b.png", got.data(), got.size()));
    // A wrong local signature.
    bytes[0] = 'Q';
    writeFile(dir / "pack.zip", bytes);
    EXPECT_FALSE(zip->load("a.png", got.data(), got.size()));
    // Damage to one entry leaves the other readable.
    ASSERT_TRUE(zip->load("b.png", got.data(), got.size()));
    // Truncated on disk under the open archive: a short read, not a SIGBUS.
    fs::resize_file(dir / "pack.zip", 2000);
    EXPECT_FALSE(zip->load("b.png", got.data(), got.size()));
    fs::resize_file(dir / "pack.zip", 0);
    EXPECT_FALSE(zip->load("a.png", got.data(), got.size()));
}

// Gives each test a fresh pack folder and a second folder outside it, with links that lead out of
// the pack, a link that stays inside, empty folders and a FIFO.
class FileSystemDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(pack / "prismo.json", {'{', '}'});
        writeFile(pack / "tex/a.png", randomBytes(700, 20));
        writeFile(pack / "tex/z/b.dds", randomBytes(300, 21));
        // The capital letter sorts before the lower-case names in byte order, which the walk test
        // relies on.
        writeFile(pack / "B.png", {1});
        writeFile(outside / "secret.png", {'s', 'e', 'c'});
        fs::create_directories(pack / "emptydir/deeper");
        fs::create_symlink(outside / "secret.png", pack / "tex/link.png");
        fs::create_directory_symlink(outside.path(), pack / "linkdir");
        // The target is within the pack, so this link may be resolved, unlike the two above.
        fs::create_symlink(pack / "tex/a.png", pack / "inner-link.png");
        // Has the name of an ordinary image, so only the file's type gives it away.
        ASSERT_EQ(::mkfifo((pack / "tex/fifo.png").c_str(), 0600), 0);
    }
    ScratchDir pack, outside;
};

// Links, the FIFO and empty folders do not show up, and neither does inner-link.png, though it can
// be resolved by name.
TEST_F(FileSystemDirectoryTest, WalksRegularFilesInSortedOrder) {
    FileSystemDirectory files(pack.path());
    EXPECT_EQ(walk(files), (std::vector<std::string>{"B.png", "prismo.json", "tex/a.png", "tex/z/b.dds"}));
    ScratchDir onlyFolders;
    fs::create_directories(onlyFolders / "a/b");
    FileSystemDirectory none(onlyFolders.path());
    EXPECT_TRUE(none.begin() == none.end());
    // A root that does not exist gives an empty walk and no exception.
    FileSystemDirectory missing(pack / "nothing-here");
    EXPECT_TRUE(missing.begin() == missing.end());
}

// The marker in the larger buffer shows that load writes 700 bytes and no more, and a buffer of
// 699 is refused.
TEST_F(FileSystemDirectoryTest, ReadsFilesAndCanonicalForms) {
    FileSystemDirectory files(pack.path());
    const auto a = readFile(pack / "tex/a.png");
    std::vector<uint8_t> got(800, 0xEE);
    ASSERT_TRUE(files.load("tex/a.png", got.data(), got.size()));
    EXPECT_TRUE(std::equal(a.begin(), a.end(), got.begin()));
    EXPECT_EQ(got[700], 0xEE);
    EXPECT_FALSE(files.load("tex/a.png", got.data(), 699));
    // Backslashes are taken as separators here too.
    ASSERT_TRUE(files.load("tex\\a.png", got.data(), got.size()));
    EXPECT_EQ(files.getSize("tex/a.png"), 700u);
    EXPECT_TRUE(files.exists("tex/z/b.dds"));
    EXPECT_FALSE(files.exists(""));
    EXPECT_EQ(files.makeCanonical("tex/./z/b.dds"), "tex/z/b.dds");
    EXPECT_EQ(files.makeCanonical("tex//a.png"), "tex/a.png");
    // An empty string is the answer for a path that cannot be resolved, so callers have to test
    // for it.
    EXPECT_EQ(files.makeCanonical("tex/missing.png"), "");
    // A link that stays inside the pack reads as its target.
    EXPECT_EQ(files.makeCanonical("inner-link.png"), "tex/a.png");
}

TEST_F(FileSystemDirectoryTest, PathsOutOfThePackAndSpecialFilesAreRefused) {
    FileSystemDirectory files(pack.path());
    // This file's path starts with the pack's own path as text: for a pack at /tmp/p it is
    // /tmp/p-sibling.png. A prefix comparison that ignores the separator would take it for a file
    // in the pack.
    writeFile(pack.path().parent_path() / (pack.path().filename().string() + "-sibling.png"), {1, 2});
    const std::string sibling = "../" + pack.path().filename().string() + "-sibling.png";
    // Relative and absolute ways out, with both separators, links that lead out, the FIFO, a
    // folder and the empty path. The last string is given its length of 11 to keep the embedded
    // NUL; cut off there, it would name the existing tex/a.png.
    const std::string cases[] = {
        "../" + outside.path().filename().string() + "/secret.png",
        sibling,
        (outside / "secret.png").string(),
        "/etc/passwd",
        "tex/../../x.png",
        "tex\\..\\..\\x.png",
        "..",
        "tex/link.png",
        "linkdir/secret.png",
        "tex/fifo.png",
        "tex",
        "",
        std::string("tex/a.png\0x", 11),
    };
    for (const std::string& path : cases) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<uint8_t> got(64);
        EXPECT_FALSE(files.load(path, got.data(), got.size())) << path;
        EXPECT_EQ(files.getSize(path), 0u) << path;
        EXPECT_EQ(files.makeCanonical(path), "") << path;
        EXPECT_FALSE(files.exists(path)) << path;
        // The time limit is meant for the FIFO: none of the calls may wait for a writer.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << path;
        // Removing a file that is not there is no error, so this can run after each case.
        fs::remove(pack.path().parent_path() / "x.png");
    }
    // Two dots matter only as a whole path component, not inside a name, and a leading single dot
    // is allowed.
    EXPECT_TRUE(isSafeRelativePath("a..b/c..png"));
    EXPECT_TRUE(isSafeRelativePath("tex/.hidden"));
    // Refused for having the component at all, even though the path would not climb above the
    // root.
    EXPECT_FALSE(isSafeRelativePath("a/.."));
    // A leading backslash counts as an absolute path, like a leading slash.
    EXPECT_FALSE(isSafeRelativePath("\\a"));
}

} // namespace
} // namespace Prismo::test
