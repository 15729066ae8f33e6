/*
 * Tests how ROM files are selected, stored and checked again. select_rom compares a chosen file
 * with a registered game and stores an accepted image in the config folder; check_all_stored_roms
 * and load_stored_rom check that copy later, and is_rom_valid tells whether it may be offered. The
 * registry belongs to the whole process, so the fixture registers its games once, while each test
 * gets a fresh folder as config path. Tests pick an outcome by the name, size or last argument
 * given to make_rom. Cases that could hang run in a child process whose exit code carries the
 * result.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tarnix/file_utils.h"
#include "tarnix/game_registry.h"
#include "mods/mod_manager.h"
#include "tarnix/rom.h"
#include "test_support/synthetic_rom.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;
using tarnix::RomValidationError;

namespace {

constexpr const char* game_name = "TARNIX FIXTURE";

// The game the tests register, with the digest of a ROM they make.
std::vector<std::uint8_t> good_rom() { return make_rom(game_name, 0x2000, 1); }

// Runs its body once per process. The flag is set before the assertions, and a failing ASSERT
// leaves only this function, so a failed registration is not tried again by later tests. The order
// here gives the positions that the registration order test expects.
void register_test_games() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    tarnix::GameDefinition game;
    game.rom_hash = xxh3(good_rom());
    game.internal_name = game_name;
    game.display_name = "Fixture";
    game.game_id = "fixture.registry";
    game.mod_game_id = "fixture";
    ASSERT_TRUE(tarnix::register_game(game));

    // A ROM whose size is not a multiple of 4 is digested after padding.
    std::vector<std::uint8_t> padded = make_rom("ODD", 0x1003, 2);
    // One zero byte rounds 0x1003 up to 0x1004, the form whose digest is registered.
    padded.resize(0x1004, 0);
    tarnix::GameDefinition odd = game;
    odd.rom_hash = xxh3(padded);
    odd.internal_name = "ODD";
    odd.game_id = "fixture.odd";
    odd.mod_game_id = "";
    ASSERT_TRUE(tarnix::register_game(odd));

    tarnix::GameDefinition anonymous = game;
    // Without an internal name there is nothing to compare a ROM's name with, so a wrong digest
    // for this game gives IncorrectVersion and not IncorrectRom. Its digest is still that of
    // good_rom.
    anonymous.internal_name = "";
    anonymous.game_id = "fixture.noname";
    ASSERT_TRUE(tarnix::register_game(anonymous));

    // A second registration of an id keeps the first definition.
    tarnix::GameDefinition again = game;
    again.display_name = "Replacement";
    // The call reports success even though the id is taken and the new definition is dropped.
    ASSERT_TRUE(tarnix::register_game(again));
}

// Peak resident memory of this process, which Linux reports in KiB. The peak does not fall when
// memory is freed, so the difference of two readings also shows a buffer that was released in
// between.
long peak_memory_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class GameRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        register_test_games();
        tarnix::set_config_path(dir.path());
        tarnix::set_rom_accept_callback({});
    }
    // The acceptance callback of a test may capture its local variables by reference, so it must
    // not outlive the test. TearDown also runs after a failed assertion.
    void TearDown() override { tarnix::set_rom_accept_callback({}); }

    fs::path write_rom(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        fs::path p = dir / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the caller uses the path. An existing file of that name is replaced.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

    // New for each test, since GoogleTest builds a fixture object per test. As SetUp makes it the
    // config path, a file written here as "fixture.odd.z64" takes the place of that game's stored
    // copy.
    TempFolder dir;
};

} // namespace

// Only a regular file of a cartridge's size is read; anything else is no ROM.
TEST_F(GameRegistryTest, SelectRomRefusesWhatIsNoRegularFileOrTooLarge) {
    std::vector<std::uint8_t> header = make_rom(game_name, 0x1000, 4); // this game, another version
    // 64 MiB, or 67,108,864 bytes; a file of exactly this size is still read.
    const std::uintmax_t limit = 64u << 20;
    fs::path at_limit = write_rom("at_limit.z64", header);
    fs::resize_file(at_limit, limit); // sparse: cheap to make
    fs::path too_big = write_rom("too_big.z64", header);
    // Adding 4 keeps the size a multiple of 4, so padding plays no part in the refusal.
    fs::resize_file(too_big, limit + 4);
    // IncorrectVersion needs the name in the header, so this result shows that the file at the
    // limit was really examined, whereas NotARom below shows that the larger one was turned away.
    EXPECT_EQ(tarnix::select_rom(at_limit, "fixture.registry"), RomValidationError::IncorrectVersion);
    EXPECT_EQ(tarnix::select_rom(too_big, "fixture.registry"), RomValidationError::NotARom);
    fs::create_directory(dir / "folder.z64");
    EXPECT_EQ(tarnix::select_rom(dir / "folder.z64", "fixture.registry"), RomValidationError::NotARom);
    EXPECT_EQ(tarnix::select_rom(dir / "missing.z64", "fixture.registry"), RomValidationError::FailedToOpen);
    EXPECT_FALSE(fs::exists(dir / "fixture.registry.z64"));

    // Opening a FIFO for reading waits for a writer: the alarm ends a hang.
    const fs::path fifo = dir / "fifo.z64";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The child hands the result back as its exit code. If the alarm fires, the child dies from a
    // signal instead of exiting, and the expectation fails.
    EXPECT_EXIT(
        {
            ::alarm(5);
            std::_Exit(static_cast<int>(tarnix::select_rom(fifo, "fixture.registry")));
        },
        ::testing::ExitedWithCode(static_cast<int>(RomValidationError::NotARom)), "");
}

TEST_F(GameRegistryTest, SelectRomResults) {
    std::vector<std::uint8_t> good = good_rom();
    std::vector<std::uint8_t> other_version = make_rom(game_name, 0x2000, 9);
    std::vector<std::uint8_t> other_game = make_rom("ANOTHER GAME", 0x2000, 1);
    std::vector<std::uint8_t> not_rom = good;
    // Changing the first byte makes the first word fit none of the three accepted byte orders.
    not_rom[0] = 0x12;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        const char* game_id;
        RomValidationError expected;
        bool stored;
    };
    // The name separates the two kinds of mismatch: the right name with another digest is
    // IncorrectVersion, another name is IncorrectRom. Byte order is settled before that, since a
    // swapped file of another version gets the same answer as a plain one.
    const std::vector<Case> cases = {
        {"big-endian", good, "fixture.registry", RomValidationError::Good, true},
        {"16-bit swapped", to_byteswapped(good), "fixture.registry", RomValidationError::Good, true},
        {"little-endian", to_little_endian(good), "fixture.registry", RomValidationError::Good, true},
        {"unknown first word", not_rom, "fixture.registry", RomValidationError::NotARom, false},
        {"same name, other digest", other_version, "fixture.registry", RomValidationError::IncorrectVersion, false},
        {"swapped, other digest", to_byteswapped(other_version), "fixture.registry",
         RomValidationError::IncorrectVersion, false},
        {"other game", other_game, "fixture.registry", RomValidationError::IncorrectRom, false},
        {"game without a name", other_game, "fixture.noname", RomValidationError::IncorrectVersion, false},
        {"empty file", {}, "fixture.registry", RomValidationError::EmptyFile, false},
        {"unregistered game", good, "fixture.none", RomValidationError::OtherError, false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Several rows share a game, so a copy stored by an earlier row would otherwise make a
        // refused file look stored.
        fs::remove(tarnix::stored_rom_path(tc.game_id));
        fs::path path = write_rom("input.rom", tc.file);
        EXPECT_EQ(tarnix::select_rom(path, tc.game_id), tc.expected);
        EXPECT_EQ(fs::exists(tarnix::stored_rom_path(tc.game_id)), tc.stored);
        if (tc.stored) {
            // Whatever the byte order of the input, the stored copy is the big-endian image.
            EXPECT_EQ(tarnix::read_file(tarnix::stored_rom_path(tc.game_id)), good);
        }
    }
    EXPECT_EQ(tarnix::select_rom(dir / "missing.rom", "fixture.registry"), RomValidationError::FailedToOpen);
    // With both the game and the file missing, the unknown game is what gets reported.
    EXPECT_EQ(tarnix::select_rom(dir / "missing.rom", "fixture.none"), RomValidationError::OtherError);
}

TEST_F(GameRegistryTest, OddSizedRomIsPaddedBeforeTheDigestAndStoredPadded) {
    std::vector<std::uint8_t> odd = make_rom("ODD", 0x1003, 2);
    // The padding byte is added at the end of the file, at 0x1003. Reversing the last four bytes
    // then moves it to 0x1000, so the digest differs.
    EXPECT_EQ(tarnix::select_rom(write_rom("odd.rom", to_little_endian(odd)), "fixture.odd"),
              RomValidationError::IncorrectVersion)
        << "a little-endian file of odd length swaps the padding into the image";
    EXPECT_EQ(tarnix::select_rom(write_rom("odd.rom", odd), "fixture.odd"), RomValidationError::Good);
    std::vector<std::uint8_t> stored = tarnix::read_file(tarnix::stored_rom_path("fixture.odd"));
    // Stops the test on a shorter file, because the next line reads index 0x1003, the last byte.
    ASSERT_EQ(stored.size(), 0x1004u);
    EXPECT_EQ(stored[0x1003], 0);
}

TEST_F(GameRegistryTest, AcceptanceCallbackStoresOtherDigests) {
    std::vector<std::uint8_t> patched = make_rom(game_name, 0x2000, 5);
    std::size_t seen = 0;
    // The digest of this image is not the registered one, so the callback's answer decides. The
    // file on disk is byte-swapped, but the callback is compared against the big-endian image, as
    // is the stored copy below.
    tarnix::set_rom_accept_callback([&](const tarnix::GameDefinition& g, std::span<const std::uint8_t> rom) {
        seen = rom.size();
        return g.game_id == "fixture.registry" && rom[0x100] == patched[0x100];
    });
    EXPECT_EQ(tarnix::select_rom(write_rom("p.rom", to_byteswapped(patched)), "fixture.registry"),
              RomValidationError::Good);
    EXPECT_EQ(seen, patched.size());
    EXPECT_EQ(tarnix::read_file(tarnix::stored_rom_path("fixture.registry")), patched);
}

TEST_F(GameRegistryTest, FailedStoreIsReported) {
    fs::path rom = write_rom("good.rom", good_rom());
    // The input lies in a folder that exists and can be read; only the destination is missing, and
    // storing does not create it.
    tarnix::set_config_path(dir / "absent");
    EXPECT_EQ(tarnix::select_rom(rom, "fixture.registry"), RomValidationError::FailedToStore);
}

TEST_F(GameRegistryTest, StoredCopiesAreCheckedAtStart) {
    ASSERT_EQ(tarnix::select_rom(write_rom("good.rom", good_rom()), "fixture.registry"), RomValidationError::Good);
    // A stored copy that fails its check is deleted.
    std::vector<std::uint8_t> corrupt = make_rom("ODD", 0x1004, 77);
    // Written directly under the stored name, so select_rom never sees it. Name and size fit the
    // game, and only the digest is wrong.
    write_rom("fixture.odd.z64", corrupt);
    // True although one copy failed: the result tells whether failing copies could be removed, not
    // whether all were good.
    EXPECT_TRUE(tarnix::check_all_stored_roms());
    EXPECT_TRUE(tarnix::is_rom_valid("fixture.registry"));
    EXPECT_FALSE(tarnix::is_rom_valid("fixture.odd"));
    EXPECT_FALSE(fs::exists(dir / "fixture.odd.z64"));

    // A failing copy that cannot be deleted (here a folder with contents in
    // its place) is reported, and the check goes on.
    fs::create_directories(dir / "fixture.noname.z64" / "inside");
    EXPECT_FALSE(tarnix::check_all_stored_roms());
    EXPECT_FALSE(tarnix::is_rom_valid("fixture.noname"));
    EXPECT_TRUE(tarnix::is_rom_valid("fixture.registry"));
}

// The stored copies are checked at every start: one that is no regular file
// (a FIFO would block the start for good) or is larger than any cartridge (a
// huge file would exhaust memory; here a sparse gigabyte, and the peak of the
// process's memory shows whether it was read) fails unread, and goes.
TEST_F(GameRegistryTest, StoredCopiesThatAreNoRegularFileOrTooLargeFailUnread) {
    const fs::path fifo = dir / "fixture.odd.z64";
    const fs::path huge = dir / "fixture.noname.z64";
    // The huge file begins with the image this game accepts, so its size alone must rule it out.
    // The memory bound of 256 * 1024 KiB is 256 MiB, a quarter of the file, which reading it whole
    // would exceed. The FIFO is made a second time because the check has already removed the
    // first.
    EXPECT_EXIT(
        {
            ::alarm(20);
            if (::mkfifo(fifo.c_str(), 0600) != 0) {
                // Codes 10 and 11 mean that the setup failed, which keeps them apart from 1, a
                // failed check.
                std::_Exit(10);
            }
            write_rom("fixture.noname.z64", good_rom());
            std::error_code ec;
            fs::resize_file(huge, std::uintmax_t{1} << 30, ec);
            if (ec) {
                std::_Exit(11);
            }
            const long peak_before = peak_memory_kib();
            tarnix::check_all_stored_roms();
            const bool unread = peak_memory_kib() - peak_before < 256 * 1024;
            const bool checked = !tarnix::is_rom_valid("fixture.odd") && !tarnix::is_rom_valid("fixture.noname") &&
                                 !fs::exists(fifo) && !fs::exists(huge) && unread;
            // The game start's load of the stored copy takes the same road.
            ::mkfifo(fifo.c_str(), 0600);
            const bool loaded = tarnix::load_stored_rom("fixture.odd");
            std::_Exit(checked && !loaded && !fs::exists(fifo) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(GameRegistryTest, LoadStoredRomFillsTheCartImage) {
    ASSERT_EQ(tarnix::select_rom(write_rom("good.rom", good_rom()), "fixture.registry"), RomValidationError::Good);
    tarnix::check_all_stored_roms();
    ASSERT_TRUE(tarnix::is_rom_valid("fixture.registry"));
    ASSERT_TRUE(tarnix::load_stored_rom("fixture.registry"));
    // Loading a good copy leaves its valid mark in place.
    EXPECT_TRUE(tarnix::is_rom_valid("fixture.registry"));
    std::span<const std::uint8_t> image = tarnix::get_rom_data();
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.end()), good_rom());

    EXPECT_FALSE(tarnix::load_stored_rom("fixture.none"));
    // Replaces the stored copy behind the registry's back while the game is still marked valid.
    // The load must therefore check the digest again and not rely on the mark; it fails, deletes
    // the copy and clears the mark.
    write_rom("fixture.registry.z64", make_rom(game_name, 0x2000, 3));
    EXPECT_FALSE(tarnix::load_stored_rom("fixture.registry"));
    EXPECT_FALSE(fs::exists(tarnix::stored_rom_path("fixture.registry")));
    // Deleted at game start, the copy is no longer offered.
    EXPECT_FALSE(tarnix::is_rom_valid("fixture.registry"));
}

TEST_F(GameRegistryTest, RegistrationOrderAndFirstDefinitionKept) {
    std::vector<tarnix::GameDefinition> games = tarnix::get_registered_games();
    // A lower bound, because other tests in the same process may register games too; only the
    // first positions are compared.
    ASSERT_GE(games.size(), 3u);
    EXPECT_EQ(games[0].game_id, "fixture.registry");
    EXPECT_EQ(games[0].display_name, "Fixture");
    EXPECT_EQ(games[1].game_id, "fixture.odd");
    // Held until the end of the test, so that the mod manager is read under its mutex. Registering
    // a game also makes its mod_game_id known there.
    std::lock_guard lock(tarnix::mods::mod_mutex());
    EXPECT_TRUE(tarnix::mods::mod_manager().has_mod_game_id("fixture"));
}

TEST(GameRegistryDeathTest, EmptyDisplayNameEndsTheProcess) {
    tarnix::GameDefinition game;
    game.game_id = "nameless";
    // The exit happens in a child, so the test process goes on. The text is a pattern matched
    // against the child's error output.
    EXPECT_EXIT(tarnix::register_game(game), ::testing::ExitedWithCode(1), "Game display name was not set.");
}
