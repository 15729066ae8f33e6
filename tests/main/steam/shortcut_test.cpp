/*
 * Tests adding the program to each Steam user's binary shortcut list, together with its backup and
 * grid artwork. Each case builds a Steam folder in a temporary place, runs add_shortcut, and
 * compares the resulting list byte for byte with one assembled by hand through VdfBuilder and
 * program_fields. This catches changes in field order, key spelling or other games' entries as
 * well as wrong values. Result is checked alongside the files, because ok, added, artwork_written
 * and message can vary independently. Most tests pass an executable path and artwork; two use the
 * overload that works out the running program's own.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kvn/steam/shortcut.h"
#include "steam_fixture.h"

namespace fs = std::filesystem;
using kvn::steam::ArtworkFile;
using kvn::steam::Installation;
using kvn::steam::Result;
using steam_test::Bytes;
using steam_test::program_fields;
using steam_test::read_bytes;
using steam_test::VdfBuilder;
using steam_test::write_bytes;
using steam_test::zlib_app_id;

namespace {

// Two other games, with fields of every kind the client writes.
VdfBuilder& other_entries(VdfBuilder& b) {
    b.map("0").i32("appid", 0x80000011u).str("AppName", "Other").str("Exe", "\"/opt/other/run\"");
    b.fixed(0x07, "LastPlayTime64", 8, 1).fixed(0x0A, "signed", 8, 9).fixed(0x03, "float", 4, 3);
    b.map("tags").str("0", "favorite").end().end();
    b.map("1").str("exe", "\"/opt/third\"").fixed(0x04, "ptr", 4, 7).fixed(0x06, "color", 4, 5).end();
    return b;
}

// A Steam installation with two users. Nothing is created on disk here: a user without a config
// folder or list is the starting case that add_shortcut has to handle, and the executable need not
// exist either.
struct SteamFolder {
    // Has to stay the first member, because the initialisers of exe and installation below call
    // temp.path() and members are initialised in declaration order.
    steam_test::TempFolder temp;
    fs::path exe = temp.path() / "games" / "Korvane" / "korvane";
    Installation installation{temp.path() / "steam", {"111", "222"}};

    fs::path config(const std::string& user) const { return installation.steam_dir / "userdata" / user / "config"; }
    fs::path list(const std::string& user) const { return config(user) / "shortcuts.vdf"; }
    fs::path backup(const std::string& user) const { return config(user) / "shortcuts.vdf.kvntarnix-backup"; }
    // Adds quotes but escapes nothing, so it matches the program's output only for paths without
    // quotes, backslashes, dollar signs or backticks. A test with such a path writes the escaped
    // text itself.
    std::string quoted_exe() const { return "\"" + exe.string() + "\""; }
    std::string quoted_dir() const { return "\"" + exe.parent_path().string() + "\""; }
};

const std::vector<ArtworkFile> no_artwork;

} // namespace

// Compares the program's checksum with zlib's for a Unix path, a path with backslashes and an
// empty quoted path. The id is taken over the quoted text, so the quotes are part of the input.
TEST(Shortcut, AppIdIsZlibCrcWithTheTopBitSet) {
    for (const std::string quoted : {"\"/opt/korvane/korvane\"", "\"C:\\Games\\K\\k.exe\"", "\"\""}) {
        EXPECT_EQ(kvn::steam::shortcut_app_id(quoted, "Korvane Tarnixed"), zlib_app_id(quoted)) << quoted;
    }
}

// Double quotes, backslashes, dollar signs and backticks each get a backslash in front, while
// spaces and single quotes pass unchanged. For example, /$HOME becomes /\$HOME inside the outer
// quotes.
TEST(Shortcut, PathsAreQuotedAndEscapedForTheClientsCommandLine) {
    struct Case {
        const char* path;
        const char* quoted;
    };
    const Case cases[] = {
        {"/opt/k/korvane", "\"/opt/k/korvane\""},
        {"/home/a/My \"Best\" Games/korvane", "\"/home/a/My \\\"Best\\\" Games/korvane\""},
        {"/home/a/back\\slash/$HOME/`x`", "\"/home/a/back\\\\slash/\\$HOME/\\`x\\`\""},
        {"/home/a/it's here", "\"/home/a/it's here\""},
    };
    for (const Case& c : cases) EXPECT_EQ(kvn::steam::quoted_utf8(c.path), c.quoted) << c.path;
}

// Two users, one with a list of other games: the first run adds the entry to
// both, the second finds it and updates it in place; backups hold the list as
// each run read it.
TEST(Shortcut, AddsThenUpdatesForEveryUser) {
    SteamFolder steam;
    VdfBuilder existing;
    existing.map("shortcuts");
    other_entries(existing).end().end();
    // Only user 111 gets a list. User 222 has no config folder yet, so one run covers both
    // extending a list and creating one.
    write_bytes(steam.list("111"), existing.bytes);

    const std::vector<ArtworkFile> artwork = {{"a.jpg", {1, 2, 3}}, {"b.jpg", {4}}};
    const Result first = kvn::steam::add_shortcut(steam.installation, steam.exe, artwork);
    EXPECT_TRUE(first.ok) << first.message;
    EXPECT_TRUE(first.added);
    // Counts the pictures, not the copies: two files written for two users are reported as 2, not
    // 4.
    EXPECT_EQ(first.artwork_written, 2);
    EXPECT_EQ(first.message, "");

    VdfBuilder with_entry;
    with_entry.map("shortcuts");
    // Two entries, "0" and "1", are already there, so the new one is keyed "2". Their bytes have
    // to come through unchanged ahead of it.
    other_entries(with_entry).map("2");
    program_fields(with_entry, steam.quoted_exe(), steam.quoted_dir(), steam.exe.string());
    with_entry.end().end().end();
    EXPECT_EQ(read_bytes(steam.list("111")), with_entry.bytes);
    EXPECT_EQ(read_bytes(steam.backup("111")), existing.bytes);

    VdfBuilder alone;
    alone.map("shortcuts").map("0");
    // The first entry of a new list is keyed "0". With no earlier list to preserve, no backup is
    // made for this user.
    program_fields(alone, steam.quoted_exe(), steam.quoted_dir(), steam.exe.string());
    alone.end().end().end();
    EXPECT_EQ(read_bytes(steam.list("222")), alone.bytes);
    EXPECT_FALSE(fs::exists(steam.backup("222")));
    for (const char* user : {"111", "222"}) {
        EXPECT_EQ(read_bytes(steam.config(user) / "grid" / "a.jpg"), (Bytes{1, 2, 3})) << user;
        // The new list is first written under this name, so a leftover would mean that the final
        // replacement had not taken place.
        EXPECT_FALSE(fs::exists(steam.config(user) / "shortcuts.vdf.kvntarnix-new")) << user;
    }

    // The user changed the entry meanwhile; the second run puts the fields back
    // and keeps the key.
    Bytes edited = with_entry.bytes;
    // The terminating zero is part of the search text, so the match ends exactly where the value
    // begins. Inserting "-x" there turns the empty launch options into "-x" and leaves the file
    // well formed. No other entry in this list has that key, so the first match is the right one.
    const std::string launch = std::string("LaunchOptions") + '\0';
    auto at = std::search(edited.begin(), edited.end(), launch.begin(), launch.end());
    ASSERT_NE(at, edited.end());
    edited.insert(at + static_cast<std::ptrdiff_t>(launch.size()), {'-', 'x'});
    write_bytes(steam.list("111"), edited);

    // With no artwork given, the last argument comes back as the message, while ok stays true
    // because the list itself was written.
    const Result second = kvn::steam::add_shortcut(steam.installation, steam.exe, no_artwork, "no artwork, because");
    EXPECT_TRUE(second.ok) << second.message;
    EXPECT_FALSE(second.added);
    EXPECT_EQ(second.artwork_written, 0);
    EXPECT_EQ(second.message, "no artwork, because");
    EXPECT_EQ(read_bytes(steam.list("111")), with_entry.bytes);
    // The backup now holds the edited bytes, not the older list saved by the first run. User 222
    // gets a first backup here, since this time a list was there to read.
    EXPECT_EQ(read_bytes(steam.backup("111")), edited);
    EXPECT_EQ(read_bytes(steam.list("222")), alone.bytes);
    EXPECT_EQ(read_bytes(steam.backup("222")), alone.bytes);
}

// An entry belongs to the program only if its whole quoted Exe text is equal. The "X" after the
// path checks that a shared beginning is not enough, so a new entry is added instead of that one
// being overwritten.
TEST(Shortcut, MatchesByExeTextAndKeysNewEntriesByCount) {
    SteamFolder steam;
    steam.installation.user_ids = {"111"};
    // Entries "1" and "2": the new one is keyed "2" (the count), after the old "2".
    VdfBuilder listed;
    listed.map("shortcuts");
    listed.map("1").str("Exe", "\"/x\"").end();
    listed.map("2").str("Exe", "\"" + steam.exe.string() + "X\"").end();
    listed.end().end();
    write_bytes(steam.list("111"), listed.bytes);
    Result result = kvn::steam::add_shortcut(steam.installation, steam.exe, no_artwork);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(result.added);
    VdfBuilder expected;
    expected.map("shortcuts");
    expected.map("1").str("Exe", "\"/x\"").end();
    expected.map("2").str("Exe", "\"" + steam.exe.string() + "X\"").end();
    // Two maps keyed "2" are expected here: the key comes from the number of entries and is not
    // checked against the keys in use.
    expected.map("2");
    program_fields(expected, steam.quoted_exe(), steam.quoted_dir(), steam.exe.string());
    expected.end().end().end();
    EXPECT_EQ(read_bytes(steam.list("111")), expected.bytes);

    // "exe" in lower case matches; a path that differs in letter case does not.
    VdfBuilder lower;
    lower.map("shortcuts");
    lower.map("0").str("exe", steam.quoted_exe()).end();
    lower.map("1").str("Exe", "\"" + steam.temp.path().string() + "/GAMES/Korvane/korvane\"").end();
    lower.end().end();
    write_bytes(steam.list("111"), lower.bytes);
    result = kvn::steam::add_shortcut(steam.installation, steam.exe, no_artwork);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_FALSE(result.added);
    VdfBuilder replaced;
    replaced.map("shortcuts").map("0");
    program_fields(replaced, steam.quoted_exe(), steam.quoted_dir(), steam.exe.string());
    replaced.end();
    replaced.map("1").str("Exe", "\"" + steam.temp.path().string() + "/GAMES/Korvane/korvane\"").end();
    replaced.end().end();
    EXPECT_EQ(read_bytes(steam.list("111")), replaced.bytes);
}

// A path with a quote in it goes into Exe and StartDir escaped, and the id
// follows the escaped text.
TEST(Shortcut, QuotedPathIsEscapedInTheEntry) {
    SteamFolder steam;
    steam.installation.user_ids = {"111"};
    steam.exe = steam.temp.path() / "say \"hi\"" / "korvane";
    ASSERT_TRUE(kvn::steam::add_shortcut(steam.installation, steam.exe, no_artwork).ok);
    // Written out with its backslashes by hand, so the expected bytes do not rely on the escaping
    // code being tested. The icon field takes the plain path, without quotes or escapes.
    const std::string dir = steam.temp.path().string() + "/say \\\"hi\\\"";
    VdfBuilder expected;
    expected.map("shortcuts").map("0");
    program_fields(expected, "\"" + dir + "/korvane\"", "\"" + dir + "\"", steam.exe.string());
    expected.end().end().end();
    EXPECT_EQ(read_bytes(steam.list("111")), expected.bytes);
}

// A damaged list stops the run with its message; the users before it keep
// their new lists, the damaged one is neither backed up nor changed.
TEST(Shortcut, DamagedListIsLeftAlone) {
    // The second list has a type byte 0x05 and a key followed directly by end bytes. The third
    // stops inside a string value. In the last, every pair of zero bytes opens a map with an empty
    // key, giving 2048 nested maps that are never closed.
    const Bytes damaged[] = {
        VdfBuilder{}.map("shortcuts").map("0").str("Exe", "x").end().end().bytes, // no closing 0x08
        VdfBuilder{}.map("shortcuts").byte(0x05).z("k").end().end().bytes,
        VdfBuilder{}.map("shortcuts").byte(0x01).z("k").raw("unterminated").bytes,
        Bytes(4096, 0x00),
    };
    for (const Bytes& bytes : damaged) {
        SteamFolder steam;
        // The damage is put in the second user's list, so that user 111 has already been handled
        // when the run stops.
        write_bytes(steam.list("222"), bytes);
        const Result result = kvn::steam::add_shortcut(steam.installation, steam.exe, no_artwork);
        EXPECT_FALSE(result.ok);
        // added is true although ok is false: the entry did reach user 111 before the damaged list
        // was met.
        EXPECT_TRUE(result.added);
        EXPECT_EQ(result.message,
                  "Steam's shortcut list (" + steam.list("222").string() + ") couldn't be read, so it was left alone.");
        EXPECT_TRUE(fs::exists(steam.list("111")));
        EXPECT_EQ(read_bytes(steam.list("222")), bytes);
        EXPECT_FALSE(fs::exists(steam.backup("222")));
    }
}

// A file of zero bytes counts as a list without entries, not as a damaged one. It still gets a
// backup, which is itself empty, because the file existed.
TEST(Shortcut, EmptyListIsBackedUpAndReplaced) {
    SteamFolder steam;
    steam.installation.user_ids = {"111"};
    write_bytes(steam.list("111"), {});
    const Result result = kvn::steam::add_shortcut(steam.installation, steam.exe, no_artwork);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(result.added);
    EXPECT_TRUE(fs::exists(steam.backup("111")));
    EXPECT_EQ(fs::file_size(steam.backup("111")), 0u);
    EXPECT_GT(fs::file_size(steam.list("111")), 0u);
}

// Each failure has its own message, and the messages name the path concerned. The steps share one
// folder, so each sets up its obstacle after the previous call has finished.
TEST(Shortcut, FailuresAreReported) {
    SteamFolder steam;
    steam.installation.user_ids = {"111"};
    EXPECT_EQ(kvn::steam::add_shortcut(steam.installation, fs::path{}, no_artwork).message,
              "Couldn't find this program's own file.");

    // The new file's place is taken by a folder: it cannot be written, and the
    // list stays as it was.
    const Bytes existing = VdfBuilder{}.map("shortcuts").end().end().bytes;
    write_bytes(steam.list("111"), existing);
    fs::create_directories(steam.config("111") / "shortcuts.vdf.kvntarnix-new");
    Result result = kvn::steam::add_shortcut(steam.installation, steam.exe, no_artwork);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Couldn't write " + (steam.config("111") / "shortcuts.vdf.kvntarnix-new").string() + ".");
    EXPECT_EQ(read_bytes(steam.list("111")), existing);

    // A list that is a folder cannot be read.
    fs::remove_all(steam.config("111"));
    fs::create_directories(steam.list("111"));
    result = kvn::steam::add_shortcut(steam.installation, steam.exe, no_artwork);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message,
              "Steam's shortcut list (" + steam.list("111").string() + ") couldn't be read, so it was left alone.");
}

// The running program's own entry: without artwork the shortcut is still
// added, and the message says why there is none.
TEST(Shortcut, AddsTheRunningProgramWithoutArtwork) {
    SteamFolder steam;
    steam.installation.user_ids = {"111"};
    const Result result = kvn::steam::add_shortcut(steam.installation);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(result.added);
    EXPECT_EQ(result.artwork_written, 0);
    // The wording depends on whether the build has an artwork address. Without one the exact text
    // is known; with one, only the presence of a reason is checked.
    if (kvn::steam::artwork_source_address().empty()) {
        EXPECT_EQ(result.message, "This build names no artwork service, so the shortcut has no artwork.");
    } else {
        EXPECT_FALSE(result.message.empty());
    }
    // On Linux this link names the running test binary, which is the path the one-argument
    // overload is expected to register.
    const std::string own = fs::read_symlink("/proc/self/exe").string();
    VdfBuilder expected;
    expected.map("shortcuts").map("0");
    program_fields(expected, kvn::steam::quoted_utf8(own), kvn::steam::quoted_utf8(fs::path(own).parent_path()), own);
    expected.end().end().end();
    EXPECT_EQ(read_bytes(steam.list("111")), expected.bytes);
    // The grid folder is created even when there is nothing to put in it.
    EXPECT_TRUE(fs::is_directory(steam.config("111") / "grid"));
    EXPECT_TRUE(fs::is_empty(steam.config("111") / "grid"));
}

// The running program with the artwork source: one picture for both users;
// when it cannot be had the shortcut is still added and the message says why.
TEST(Shortcut, AddsTheRunningProgramWithArtworkFromTheSource) {
    SteamFolder steam;
    // Three bytes per pixel, so 40 * 40 * 3 = 4800 bytes, all with the value 200.
    kvn::steam::Image picture{40, 40, Bytes(40 * 40 * 3, 200)};
    int fetches = 0;
    // The lambda holds picture and fetches by reference. Assigning to picture later therefore
    // changes what the source returns, without installing a new one.
    kvn::steam::set_artwork_source(kvn::steam::ArtworkSource{"local", [&](const std::string&) {
                                                                 ++fetches;
                                                                 return picture;
                                                             }});
    const std::uint32_t id = zlib_app_id(kvn::steam::quoted_utf8(fs::read_symlink("/proc/self/exe")));
    Result result = kvn::steam::add_shortcut(steam.installation);
    ASSERT_TRUE(result.ok) << result.message;
    // A single fetch has to serve all three output files and both users. Fetching per file or per
    // user would raise this count.
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(result.artwork_written, 3);
    EXPECT_EQ(result.message, "");
    for (const char* user : {"111", "222"})
        EXPECT_TRUE(fs::is_regular_file(steam.config(user) / "grid" / (std::to_string(id) + "_hero.jpg"))) << user;

    // An empty image stands for a failed download. The grid folders are removed as well, so that
    // pictures from the first run cannot be mistaken for new ones.
    picture = {};
    fs::remove_all(steam.config("111") / "grid");
    fs::remove_all(steam.config("222") / "grid");
    result = kvn::steam::add_shortcut(steam.installation);
    // The source refers to local variables of this test, so it is cleared while they still exist.
    // Clearing it also returns later tests to the default source.
    kvn::steam::set_artwork_source(std::nullopt);
    ASSERT_TRUE(result.ok) << result.message;
    // The first run already put the entry in both lists, so this one updates it. Missing artwork
    // does not turn the run into a failure.
    EXPECT_FALSE(result.added);
    EXPECT_EQ(result.artwork_written, 0);
    EXPECT_EQ(result.message, "The artwork couldn't be downloaded, so the shortcut has none.");
    for (const char* user : {"111", "222"}) EXPECT_TRUE(fs::is_empty(steam.config(user) / "grid")) << user;
}

// Artwork made from a local picture lands in every user's grid folder under
// the id's names.
TEST(Shortcut, WritesArtworkFromALocalPictureForEveryUser) {
    SteamFolder steam;
    kvn::steam::Image picture{64, 40, {}};
    // Gives the pixels varying colours: red is the index modulo 256, green stays 90 and blue is
    // the row. Pixel 300, for example, becomes 44, 90, 4.
    for (int i = 0; i < 64 * 40; ++i) {
        picture.pixels.insert(picture.pixels.end(),
                              {static_cast<std::uint8_t>(i), 90, static_cast<std::uint8_t>(i / 64)});
    }
    // The picture names have to carry the same id as the entry's appid field, so it is computed
    // from the same quoted path.
    const std::uint32_t id = zlib_app_id(steam.quoted_exe());
    const kvn::steam::Image sources[] = {picture};
    const std::vector<ArtworkFile> artwork = kvn::steam::make_artwork_from(id, sources);
    // The last argument is only reported when there is no artwork, so here the message stays
    // empty.
    const Result result = kvn::steam::add_shortcut(steam.installation, steam.exe, artwork, "unused");
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.artwork_written, 3);
    EXPECT_EQ(result.message, "");
    for (const char* user : {"111", "222"}) {
        // One picture yields three files per user, told apart by what follows the id: "p",
        // nothing, or "_hero".
        for (const std::string suffix : {"p", "", "_hero"}) {
            const fs::path file = steam.config(user) / "grid" / (std::to_string(id) + suffix + ".jpg");
            const Bytes bytes = read_bytes(file);
            // Checked with ASSERT because the lines below index the first two bytes. 0xFF 0xD8 is
            // the marker that opens every JPEG file.
            ASSERT_GT(bytes.size(), 2u) << file;
            EXPECT_EQ(bytes[0], 0xFF) << file;
            EXPECT_EQ(bytes[1], 0xD8) << file;
        }
    }
}
