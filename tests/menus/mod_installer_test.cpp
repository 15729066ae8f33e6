// The mod installer against archives the tests make: code mods, texture packs,
// containers of mods with native libraries, updates of installed mods, and
// archives whose entry names try to write outside the mods folder.

#include <tarnixui/menus/mod_installer.h>

#include <tarnix/game_registry.h>
#include <tarnix/mods.h>

#include <gtest/gtest.h>

#include "test_support/mod_test_support.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace tarnixui;
using namespace mod_test;
namespace fs = std::filesystem;

// Every regular file and link below `root`, as paths relative to it, sorted.
std::vector<std::string> listing(const fs::path& root) {
    // A missing or unreadable root ends the loop before it starts and gives an empty list, so an
    // empty result alone does not prove that the folder exists.
    std::vector<std::string> out;
    std::error_code ec;
    // The iterator does not follow links to folders by default, so what lies behind a link inside
    // the root is not listed. The error code versions keep a failure from throwing; the walk then
    // ends early with what it has.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // is_directory looks through a link, so a link to a folder would be dropped here without
        // the second test. Plain folders are left out, which is why an empty "sub" does not show
        // up in the results.
        if (!it->is_directory() || it->is_symlink()) out.push_back(it->path().lexically_relative(root).string());
    }
    // Directory order is unspecified, so the names are sorted to compare with fixed lists.
    // Expected lists in the tests must therefore be written in byte order, for example "helper.so"
    // before "helper.so.new".
    std::sort(out.begin(), out.end());
    return out;
}

// Builds a well-formed code mod on disk and hands back its bytes, so a test can drop it as a file
// or nest it as an entry of another archive. Version and payload can be varied to tell two builds
// of one id apart.
Bytes mod_archive(const std::string& id, const std::string& version = "1.0.0", const std::string& payload = "code") {
    Bytes data;
    TempFolder scratch;
    const fs::path path = scratch / "m.zip";
    EXPECT_TRUE(write_zip(path, {{"mod.json", manifest_bytes(manifest(id, "fixture", {{"version", version}}))},
                                 {"mod_binary.bin", bytes(payload)}}));
    // The bytes are read into the return value before the scratch folder goes out of scope.
    return read_bytes(path);
}

// The archive holds no mod.json, so the database entry, whose spelling the caller picks, is what
// can mark it as a pack.
Bytes pack_archive(const std::string& database_name) {
    TempFolder scratch;
    const fs::path path = scratch / "p.zip";
    EXPECT_TRUE(write_zip(path, {{database_name, bytes("{}")}, {"tex/a.png", bytes("png")}}));
    return read_bytes(path);
}

// A zip whose entries carry raw name bytes, not marked as UTF-8.
bool write_zip_raw_names(const fs::path& path, const Entries& entries) {
    // Reports failure by returning false, after giving back what libzip still holds. ZIP_TRUNCATE
    // lets a caller write the same path again without keeping entries from the earlier archive.
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) return false;
    for (const auto& [name, data] : entries) {
        // The copy must come from malloc because libzip releases it with free. The extra byte
        // keeps the request above zero for an empty entry, where malloc may return null.
        void* copy = std::malloc(data.size() + 1);
        std::memcpy(copy, data.data(), data.size());
        // The last argument hands the buffer to the source. libzip reads it no earlier than
        // zip_close, so it has to outlive this loop.
        zip_source_t* source = zip_source_buffer(archive, copy, data.size(), 1);
        // A successful add makes the archive owner of the source. After a failed add the source
        // still belongs to the caller, so it is freed here before the archive is discarded
        // unwritten.
        if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_RAW) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    // The file is written at this point, so a disk error shows up here and not while entries are
    // added.
    return zip_close(archive) == 0;
}

// GoogleTest builds a new fixture object for each test, so staged files and installed mods do not
// carry over from one test to the next.
class ModInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The config path is set before the mods folder is asked for, and the folders are created
        // afterwards because the tests write into them directly.
        tarnix::set_config_path(app.path() / "app");
        mods = tarnix::get_mods_folder_path();
        fs::create_directories(mods);
        fs::create_directories(drops);
        fs::create_directories(outside);
    }

    fs::path drop(const std::string& name, const Bytes& data) {
        write_bytes(drops / name, data);
        return drops / name;
    }
    // A failed write is recorded without stopping the test, and the path is returned either way,
    // so later expectations may fail as a consequence.
    fs::path drop_zip(const std::string& name, const Entries& entries) {
        EXPECT_TRUE(write_zip(drops / name, entries));
        return drops / name;
    }

    // Starts from an empty installation and passes no limits. The staged files stay on disk when
    // the returned object is dropped; removing or renaming them takes a call to cancel or finish.
    ModInstallation prepare(const std::list<fs::path>& paths) {
        ModInstallation installation;
        prepare_mod_installation(paths, installation);
        return installation;
    }

    // Must stay declared before drops and outside: members are initialised in declaration order,
    // and both of those take their path from it.
    TempFolder app;
    // Empty until SetUp has run, so it cannot be used in another member's initialiser.
    fs::path mods;
    fs::path drops = app.path() / "drops";
    fs::path outside = app.path() / "outside";
};

// Staging writes the archive next to its final name with ".new" appended, and finishing renames
// it. The byte comparisons before and after show that the archive is copied unchanged and not
// unpacked.
TEST_F(ModInstallerTest, CodeModIsStagedThenFinishedInPlace) {
    const Bytes archive = mod_archive("alpha", "1.2.3");
    ModInstallation installation = prepare({drop("alpha.nrm", archive)});
    ASSERT_TRUE(installation.errors.empty()) << installation.errors.front();
    ASSERT_EQ(installation.staged_mods.size(), 1u);
    const StagedMod& mod = installation.staged_mods[0];
    EXPECT_EQ(mod.mod_id, "alpha");
    EXPECT_EQ(mod.display_name, "Mod alpha");
    EXPECT_EQ(mod.version, (tarnix::Version{1, 2, 3, ""}));
    // The install path is already the final name, although the file on disk still ends in ".new".
    EXPECT_EQ(mod.install_path, mods / "alpha.nrm");
    EXPECT_FALSE(mod.overwrite);
    EXPECT_EQ(listing(mods), std::vector<std::string>{"alpha.nrm.new"});
    EXPECT_EQ(read_bytes(mods / "alpha.nrm.new"), archive);

    // The list starts with an old entry, so finding it empty afterwards shows that finishing
    // discards earlier messages as well as adding none.
    std::vector<std::string> messages{"left over"};
    finish_mod_installation(installation, messages);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(listing(mods), std::vector<std::string>{"alpha.nrm"});
    EXPECT_EQ(read_bytes(mods / "alpha.nrm"), archive);
}

// A pack has no manifest to name it, so id and display name come from the file name without its
// extension: "Hi Res.zid" gives "Hi Res".
TEST_F(ModInstallerTest, TexturePacksAreFoundByTheirDatabaseInAnyCase) {
    // Dropped on its own a pack gets 0.0.0; found inside a container, unset.
    ModInstallation direct = prepare({drop("Hi Res.zid", pack_archive("Prismo.JSON"))});
    ASSERT_TRUE(direct.errors.empty()) << direct.errors.front();
    ASSERT_EQ(direct.staged_mods.size(), 1u);
    EXPECT_EQ(direct.staged_mods[0].mod_id, "Hi Res");
    EXPECT_EQ(direct.staged_mods[0].display_name, "Hi Res");
    EXPECT_EQ(direct.staged_mods[0].version, (tarnix::Version{0, 0, 0, ""}));

    ModInstallation contained = prepare({drop_zip("download.zip", {{"pack.zid", pack_archive("prismo.json")}})});
    ASSERT_TRUE(contained.errors.empty()) << contained.errors.front();
    ASSERT_EQ(contained.staged_mods.size(), 1u);
    EXPECT_EQ(contained.staged_mods[0].mod_id, "pack");
    EXPECT_EQ(contained.staged_mods[0].version, tarnix::Version{});
    EXPECT_EQ(read_bytes(mods / "pack.zid.new"), pack_archive("prismo.json"));

    // Without the database (or with it in a folder) a ".zid" is no mod; a
    // manifest that fails to parse wins over the database.
    const fs::path nested = drop_zip("nested.zid", {{"sub/prismo.json", bytes("{}")}});
    // A lone brace is not valid JSON, so the manifest is present but unreadable while the database
    // beside it is in order.
    const fs::path broken = drop_zip("broken.zid", {{"mod.json", bytes("{")}, {"prismo.json", bytes("{}")}});
    ModInstallation refused = prepare({nested, broken});
    // These messages carry the full path of the drop, and they follow the order in which the drops
    // were passed.
    EXPECT_EQ(refused.errors,
              (std::vector<std::string>{nested.string() + " is not a mod.", broken.string() + " is not a mod."}));
    EXPECT_TRUE(refused.staged_mods.empty());
}

TEST_F(ModInstallerTest, UpdateOfAnInstalledModReplacesItWithoutLeavingABackup) {
    // The older version is put straight into the mods folder, as if an earlier install had
    // finished, which is what sets the overwrite flag below.
    write_bytes(mods / "alpha.nrm", mod_archive("alpha", "1.0.0"));
    const Bytes update = mod_archive("alpha", "2.0.0", "newer code");
    ModInstallation installation = prepare({drop("alpha.nrm", update)});
    ASSERT_EQ(installation.staged_mods.size(), 1u);
    EXPECT_TRUE(installation.staged_mods[0].overwrite);
    EXPECT_EQ(installation.staged_mods[0].version, (tarnix::Version{2, 0, 0, ""}));

    std::vector<std::string> messages;
    finish_mod_installation(installation, messages);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(read_bytes(mods / "alpha.nrm"), update);
    // The exact listing rules out both a leftover ".new" file and the old version kept under
    // another name.
    EXPECT_EQ(listing(mods), std::vector<std::string>{"alpha.nrm"});
}

// Finishing moves the installed file aside before the staged one takes its name. When that second
// step fails, the old file must return under its own name, or the user would lose a working mod
// through a failed update.
TEST_F(ModInstallerTest, FailedSwapPutsTheInstalledFileBack) {
    const Bytes installed = mod_archive("alpha", "1.0.0");
    write_bytes(mods / "alpha.nrm", installed);
    ModInstallation installation = prepare({drop("alpha.nrm", mod_archive("alpha", "2.0.0"))});
    ASSERT_EQ(installation.staged_mods.size(), 1u);
    fs::remove(mods / "alpha.nrm.new"); // the second rename cannot succeed
    std::vector<std::string> messages;
    finish_mod_installation(installation, messages);
    EXPECT_EQ(messages, std::vector<std::string>{"Unable to rename alpha.nrm."});
    EXPECT_EQ(read_bytes(mods / "alpha.nrm"), installed);
    EXPECT_EQ(listing(mods), std::vector<std::string>{"alpha.nrm"});
}

TEST_F(ModInstallerTest, ContainerStagesModsWithTheirLibrariesAndCancelRemovesThem) {
    write_bytes(mods / "helper.so", bytes("old library")); // already installed
    const Bytes first = mod_archive("first");
    const fs::path archive = drop_zip("bundle.zip", {{"readme.txt", bytes("hello")},
                                                     {"broken.nrm", bytes("not a zip")},
                                                     {"first.nrm", first},
                                                     {"core.so", bytes("library one")},
                                                     // another system's library: not ours to load
                                                     {"core.dll", bytes("library for Windows")},
                                                     {"second.nrm", mod_archive("second")},
                                                     {"helper.so", bytes("library two")},
                                                     {"inner.zip", mod_archive("inner")}});
    ModInstallation installation = prepare({archive});
    EXPECT_EQ(installation.errors, std::vector<std::string>{"Invalid mod (broken.nrm) in bundle.zip."});
    ASSERT_EQ(installation.staged_mods.size(), 2u);
    const StagedMod& main = installation.staged_mods[0];
    EXPECT_EQ(main.mod_id, "first");
    // Targets are listed under their final names in archive order, while the files on disk still
    // carry ".new".
    EXPECT_EQ(main.target_files, (std::vector<fs::path>{mods / "core.so", mods / "helper.so"}));
    // No first.nrm is installed, but helper.so is, and replacing one target file is enough to set
    // the flag.
    EXPECT_TRUE(main.overwrite); // through the library alone
    EXPECT_TRUE(installation.staged_mods[1].target_files.empty());
    EXPECT_FALSE(installation.staged_mods[1].overwrite);
    EXPECT_EQ(listing(mods), (std::vector<std::string>{"core.so.new", "first.nrm.new", "helper.so", "helper.so.new",
                                                       "second.nrm.new"}));
    EXPECT_EQ(read_bytes(mods / "first.nrm.new"), first);

    // Taken before cancelling, which works on the installation itself, so the number of staged
    // mods can still be compared at the end.
    ModInstallation copy = installation;
    std::vector<std::string> messages;
    cancel_mod_installation(installation, messages);
    EXPECT_TRUE(messages.empty());
    // Cancelling deletes the staged files and leaves the installed helper.so where it was.
    EXPECT_EQ(listing(mods), std::vector<std::string>{"helper.so"});

    // Staging the same archive again after a cancel must work as it did the first time, with no
    // leftovers in the way.
    installation = prepare({archive});
    finish_mod_installation(installation, messages);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(listing(mods), (std::vector<std::string>{"core.so", "first.nrm", "helper.so", "second.nrm"}));
    EXPECT_EQ(read_bytes(mods / "helper.so"), bytes("library two"));
    // The list of staged mods keeps its two entries after finishing, so a caller can still read
    // what was installed.
    EXPECT_EQ(copy.staged_mods.size(), installation.staged_mods.size());
}

// One bad drop does not stop the others from being looked at: five drops give five messages in the
// order they were passed.
TEST_F(ModInstallerTest, DropsThatAreNotModsEachGetTheirMessage) {
    const fs::path folder = drops / "a folder";
    fs::create_directories(folder);
    const fs::path loose = drop("mod.json", manifest_bytes(manifest("loose")));
    // The upper-case extension is not taken for a mod's, so the file is searched as a container,
    // and a bare mod.json inside a container is not a mod.
    const fs::path upper = drop_zip("MOD.NRM", {{"mod.json", manifest_bytes(manifest("upper"))}});
    // A library needs a mod to belong to. Without one the archive is reported as empty of mods and
    // a.so is not staged, as the empty mods folder below confirms.
    const fs::path libs_only = drop_zip("libs.zip", {{"a.so", bytes("x")}});
    const fs::path no_manifest = drop_zip("empty.nrm", {{"readme.txt", bytes("x")}});
    ModInstallation installation = prepare({folder, loose, upper, libs_only, no_manifest});
    EXPECT_EQ(installation.errors, (std::vector<std::string>{
                                       "a folder is not a valid zip or mod.",
                                       "mod.json is not a valid zip or mod.",
                                       "No mods found in MOD.NRM.",
                                       "No mods found in libs.zip.",
                                       no_manifest.string() + " is not a mod.",
                                   }));
    EXPECT_TRUE(installation.staged_mods.empty());
    EXPECT_TRUE(listing(mods).empty());

    // Any ".so" among the drops refuses the lot before anything is opened.
    const fs::path good = drop("good.nrm", mod_archive("good"));
    installation = prepare({good, drop("native.so", bytes("x"))});
    EXPECT_EQ(installation.errors,
              std::vector<std::string>{"The provided mod(s) must be installed without extracting the ZIP file(s). "
                                       "Please install the mod ZIP file(s) directly."});
    EXPECT_TRUE(installation.staged_mods.empty());
    EXPECT_TRUE(listing(mods).empty());
    // An empty list of drops is accepted and gives neither mods nor errors.
    installation = prepare({});
    EXPECT_TRUE(installation.errors.empty());
    EXPECT_TRUE(installation.staged_mods.empty());
}

// Each name is tried alone in an archive around a valid mod, so the name is the sole reason for
// refusal. The checks then look at the folders themselves and not just at the messages.
TEST_F(ModInstallerTest, HostileEntryNamesAreRefusedAndNothingLeavesTheModsFolder) {
    // By its text "link/evil.nrm" stays below the mods folder; it leads out only once the link is
    // resolved, so a check of the name's characters alone would not catch it.
    fs::create_directory_symlink(outside, mods / "link");
    // Exists so that "sub/../../evil.nrm" passes through a real folder on its way up.
    fs::create_directories(mods / "sub");
    const Bytes mod = mod_archive("evil");
    // 1100 letters and the extension make 1104 bytes, past the limit of 1023. The refusal message
    // leaves the name out.
    const std::string long_name = std::string(1100, 'a') + ".nrm";
    struct Case {
        std::string name;
        std::string message;
        bool library = false; // an archive of libraries alone has no mods either
    };
    const std::string escapes = ": it would be installed outside the mod directory.";
    // In the names with raw bytes, a hex escape takes in all hex digits that follow it, so the
    // next character must not be one: the "n" after \xfe and the "l" after \xaf end the escape.
    const std::vector<Case> cases = {
        {"/tmp/evil.nrm", "Skipped /tmp/evil.nrm in hostile.zip" + escapes},
        {"C:/evil.nrm", "Skipped C:/evil.nrm in hostile.zip" + escapes},
        {"../evil.nrm", "Skipped ../evil.nrm in hostile.zip" + escapes},
        {"sub/../../evil.nrm", "Skipped sub/../../evil.nrm in hostile.zip" + escapes},
        {"..\\evil.nrm", "Skipped ..\\evil.nrm in hostile.zip" + escapes},
        {"sub\\evil.so", "Skipped sub\\evil.so in hostile.zip" + escapes, true},
        {"link/evil.nrm", "Skipped link/evil.nrm in hostile.zip" + escapes},
        {"../outside/evil.so", "Skipped ../outside/evil.so in hostile.zip" + escapes, true},
        {long_name, "Skipped an entry of hostile.zip whose name is longer than 1023 bytes."},
        {"bad\xff\xfename.nrm", "Skipped an entry of hostile.zip whose name is not valid UTF-8."},
        {"over\xc0\xaflong.nrm", "Skipped an entry of hostile.zip whose name is not valid UTF-8."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        const fs::path archive = drops / "hostile.zip";
        // The raw writer stores the name bytes exactly as given, including those that are not
        // valid UTF-8. The same path is truncated and reused each round.
        ASSERT_TRUE(write_zip_raw_names(archive, {{c.name, mod}}));
        ModInstallation installation = prepare({archive});
        std::vector<std::string> expected{c.message};
        // A refused mod entry already explains why nothing was found, so no second message follows
        // it. A refused library does not count as a mod entry, and the general message is added.
        if (c.library) expected.push_back("No mods found in hostile.zip.");
        EXPECT_EQ(installation.errors, expected);
        EXPECT_TRUE(installation.staged_mods.empty());
        // The link made above is the one thing listed, for the walk skips the empty "sub" folder
        // and does not enter the link.
        EXPECT_EQ(listing(mods), std::vector<std::string>{"link"});
        // A file written through the link would appear here.
        EXPECT_TRUE(listing(outside).empty());
        EXPECT_TRUE(listing(drops).size() == 1u);
    }
    // Staging would have added ".new" to the absolute name, so that is the path to look for.
    EXPECT_FALSE(fs::exists("/tmp/evil.nrm.new"));

    // A name of exactly 1023 bytes still fits, in a folder of the mods folder.
    const std::string longest = "sub/" + std::string(max_entry_name_bytes - 8, 'b') + ".nrm";
    // "sub/" and ".nrm" take 4 bytes each, so 1015 letters bring the name to exactly 1023.
    ASSERT_EQ(longest.size(), max_entry_name_bytes);
    // Longer than one file name may be on this file system: refused by the
    // file system instead, which must also leave nothing behind.
    ModInstallation installation = prepare({drop_zip("fits.zip", {{"sub/ok.nrm", mod}, {longest, mod}})});
    // The entry that was staged first survives the failure of the one after it.
    ASSERT_EQ(installation.staged_mods.size(), 1u);
    // The folder part of an entry name is kept below the mods folder.
    EXPECT_EQ(installation.staged_mods[0].install_path, mods / "sub" / "ok.nrm");
    EXPECT_EQ(installation.errors, std::vector<std::string>{"Unable to write to mod directory."});
}

// Calls the name check directly, without an archive, to pin down which result each kind of name
// gets. The empty name counts as absolute, and so does a drive prefix without a slash, as in
// "z:a.nrm".
TEST_F(ModInstallerTest, EntryNameCheckTable) {
    struct Case {
        std::string name;
        EntryNameCheck expected;
    };
    // Two dots are refused as a whole component and not inside a name, so "a..b.nrm" passes where
    // "a/../b.nrm" does not. The last two rows fix the length limit: 1023 bytes pass and 1024 do
    // not.
    const std::vector<Case> cases = {
        {"a.nrm", EntryNameCheck::Ok},
        {"folder/a.nrm", EntryNameCheck::Ok},
        {"./a.nrm", EntryNameCheck::Ok},
        {"a..b.nrm", EntryNameCheck::Ok},
        {"caf\xc3\xa9.nrm", EntryNameCheck::Ok},
        {"\xf0\x9f\x8e\xae.nrm", EntryNameCheck::Ok},
        {"", EntryNameCheck::Absolute},
        {"/a.nrm", EntryNameCheck::Absolute},
        {"z:a.nrm", EntryNameCheck::Absolute},
        {"a\\b.nrm", EntryNameCheck::Backslash},
        {"..", EntryNameCheck::ParentComponent},
        {"a/../b.nrm", EntryNameCheck::ParentComponent},
        {"\xed\xa0\x80.nrm", EntryNameCheck::NotUtf8},     // a UTF-16 surrogate
        {"\xf4\x90\x80\x80.nrm", EntryNameCheck::NotUtf8}, // past U+10FFFF
        {"\xe2\x82.nrm", EntryNameCheck::NotUtf8},         // cut short
        {std::string(1024, 'x'), EntryNameCheck::TooLong},
        {std::string(1023, 'x'), EntryNameCheck::Ok},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_entry_name(mods, c.name), c.expected) << c.name.substr(0, 40);
    }
}

// Covers the three ways a file gets staged: a mod dropped directly, a mod inside a container, and
// a library. Each must replace a ".new" file left by an earlier run instead of stopping at it.
TEST_F(ModInstallerTest, StaleStagedFilesOfAnInterruptedInstallAreReplaced) {
    // An earlier install stopped between staging and finishing.
    write_bytes(mods / "alpha.nrm.new", bytes("stale"));
    write_bytes(mods / "bundle_mod.nrm.new", bytes("stale"));
    write_bytes(mods / "native.so.new", bytes("stale"));
    // A staged name that is a link must not lead the new copy elsewhere.
    fs::create_symlink(outside / "target", mods / "beta.nrm.new");

    const Bytes alpha = mod_archive("alpha");
    const Bytes beta = mod_archive("beta");
    const Bytes bundled = mod_archive("bundled");
    ModInstallation installation =
        prepare({drop("alpha.nrm", alpha), drop("beta.nrm", beta),
                 drop_zip("bundle.zip", {{"bundle_mod.nrm", bundled}, {"native.so", bytes("lib")}})});
    ASSERT_TRUE(installation.errors.empty()) << installation.errors.front();
    ASSERT_EQ(installation.staged_mods.size(), 3u);
    EXPECT_EQ(read_bytes(mods / "alpha.nrm.new"), alpha);
    EXPECT_EQ(read_bytes(mods / "beta.nrm.new"), beta);
    // The link itself must be gone and replaced by a regular file; comparing bytes would not show
    // this, since reading follows links.
    EXPECT_FALSE(fs::is_symlink(mods / "beta.nrm.new"));
    EXPECT_TRUE(listing(outside).empty());

    std::vector<std::string> messages;
    finish_mod_installation(installation, messages);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(listing(mods), (std::vector<std::string>{"alpha.nrm", "beta.nrm", "bundle_mod.nrm", "native.so"}));
    EXPECT_EQ(read_bytes(mods / "bundle_mod.nrm"), bundled);
    EXPECT_EQ(read_bytes(mods / "native.so"), bytes("lib"));
}

// A ".new" file from an earlier run is replaced, but one staged by the same call is not. The two
// drops share a file name and differ in version, so the bytes show which of them was kept.
TEST_F(ModInstallerTest, SameFileDroppedTwiceKeepsTheFirstStagedCopy) {
    fs::create_directories(drops / "other");
    const Bytes first = mod_archive("alpha", "1.0.0");
    write_bytes(drops / "other" / "alpha.nrm", mod_archive("alpha", "2.0.0"));
    ModInstallation installation = prepare({drop("alpha.nrm", first), drops / "other" / "alpha.nrm"});
    EXPECT_EQ(installation.errors, std::vector<std::string>{"Unable to install alpha.nrm to mod directory."});
    EXPECT_EQ(installation.staged_mods.size(), 1u);
    EXPECT_EQ(read_bytes(mods / "alpha.nrm.new"), first);
}

TEST_F(ModInstallerTest, DamagedEntryIsNotLeftStaged) {
    // A stored entry whose bytes are changed after the archive was written
    // fails its CRC check while it is extracted.
    const Bytes inner = mod_archive("alpha");
    // The last argument stores the entry uncompressed, so the inner archive's bytes appear
    // unchanged in the outer file and the search below can find them.
    ASSERT_TRUE(write_zip(drops / "bundle.zip", {{"alpha.nrm", inner}}, true));
    Bytes archive = read_bytes(drops / "bundle.zip");
    const auto at = std::search(archive.begin(), archive.end(), inner.begin(), inner.end());
    // Stops the test before the iterator is used, since the end of the range must not be written
    // through.
    ASSERT_NE(at, archive.end());
    // XOR with a nonzero value is certain to change the byte. The middle of the entry's data is
    // hit, so the outer archive's headers stay readable and the damage shows up during extraction.
    at[inner.size() / 2] ^= 0x5A;
    write_bytes(drops / "bundle.zip", archive);
    ModInstallation installation = prepare({drops / "bundle.zip"});
    EXPECT_EQ(installation.errors, std::vector<std::string>{"Failed to install bundle.zip to mod directory."});
    EXPECT_TRUE(listing(mods).empty());
}

// A small dropped zip that inflates far beyond what its entries may take while
// staging: each entry and the drop's total are bounded, and an entry past a
// bound is refused like a failed extraction, its staged file deleted.
TEST_F(ModInstallerTest, ArchiveEntriesAreBoundedEachAndInTotal) {
    // 3 MiB of zeros compress to under 64 KiB, as asserted below, so a bound on the dropped file's
    // own size would not notice them.
    const Bytes zeros(3u << 20, 0);
    const fs::path bomb = drop_zip("bomb.zip", {{"big.nrm", zeros}});
    ASSERT_LT(fs::file_size(bomb), 64u << 10);
    const Bytes a = mod_archive("a"), b = mod_archive("b");
    const fs::path first = drop_zip("first.zip", {{"a.nrm", a}});
    const fs::path second = drop_zip("second.zip", {{"b.nrm", b}});
    const fs::path with_library = drop_zip("lib.zip", {{"a.nrm", a}, {"big.so", zeros}});
    // The exact inflated size of both small mods, used to test the total at its edge: at this sum
    // both fit, and at one byte less the first still fits and the second is refused.
    const std::uint64_t both = a.size() + b.size();
    constexpr std::uint64_t mib = 1u << 20;

    struct Case {
        const char* what;
        std::list<fs::path> drops;
        // The bound for a single entry comes first, then the total, which is shared by all drops
        // of one call.
        ExtractionLimits limits;
        std::vector<std::string> errors;
        std::vector<std::string> staged;
    };
    // A size equal to its bound is accepted. When a library is refused, the mod staged before it
    // stays. Under the default bounds the 3 MiB entry is extracted in full and then rejected
    // because zeros are not a mod archive.
    const std::vector<Case> cases = {
        {"an entry over its bound", {bomb}, {mib, 8 * mib}, {"Failed to install bomb.zip to mod directory."}, {}},
        {"an entry over the total", {bomb}, {8 * mib, mib}, {"Failed to install bomb.zip to mod directory."}, {}},
        {"a library over its bound", {with_library}, {mib, 8 * mib}, {"Failed to install lib.zip to mod directory."},
         {"a.nrm.new"}},
        {"entries exactly at their bound", {first}, {a.size(), a.size()}, {}, {"a.nrm.new"}},
        {"one byte over the total of two drops", {first, second}, {mib, both - 1},
         {"Failed to install second.zip to mod directory."}, {"a.nrm.new"}},
        {"two drops exactly at the total", {first, second}, {mib, both}, {}, {"a.nrm.new", "b.nrm.new"}},
        {"the default bounds take the whole bomb", {bomb}, default_extraction_limits, {"Invalid mod (big.nrm) in bomb.zip."},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModInstallation installation;
        // Called directly because the fixture's prepare has no way to pass limits.
        prepare_mod_installation(c.drops, installation, c.limits);
        EXPECT_EQ(installation.errors, c.errors);
        EXPECT_EQ(installation.staged_mods.size(), c.staged.size());
        EXPECT_EQ(listing(mods), c.staged);
        std::vector<std::string> messages;
        // Clears the mods folder between rounds, so the next listing shows that round's files
        // alone.
        cancel_mod_installation(installation, messages);
        EXPECT_TRUE(listing(mods).empty());
    }
    // The shift is done on a 64-bit value because 4 GiB does not fit in a 32-bit int.
    EXPECT_EQ(default_extraction_limits.entry_bytes, std::uint64_t{4} << 30);
    EXPECT_EQ(default_extraction_limits.total_bytes, std::uint64_t{8} << 30);
}

} // namespace
