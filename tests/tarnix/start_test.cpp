// The command line's game choice, and the save writer (which needs a chosen
// game and, at the end, the quit flag: so it runs last).

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "fixture/fixture_game.h"
#include "game_start.h"
#include "save_writer.h"
#include "tarnix/error_report.h"
#include "tarnix/file_utils.h"
#include "tarnix/game_registry.h"
#include "tarnix/rdram.h"
#include "tarnix/rom.h"
#include "tarnix/runtime_state.h"
#include "tarnix/save.h"
#include "tarnix/start.h"
#include "tarnix/ultra_entry_points.h"
#include "test_support/synthetic_rom.h"
#include "test_support/temp_folder.h"

using namespace tarnix;
using namespace std::chrono_literals;

namespace {

const std::vector<std::uint8_t>& en_rom() {
    static const std::vector<std::uint8_t> rom = make_rom("ARGS EN", 0x1000, 11);
    return rom;
}

class GameArgumentsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static TempFolder dir;
        set_config_path(dir.path());
        GameDefinition jp;
        jp.rom_hash = 1; // no ROM has this digest
        jp.internal_name = "ARGS JP";
        jp.display_name = "Args JP";
        jp.game_id = "args.jp";
        jp.mod_game_id = "args";
        register_game(jp);
        GameDefinition en = jp;
        en.rom_hash = xxh3(en_rom());
        en.internal_name = "ARGS EN";
        en.display_name = "Args EN";
        en.game_id = "args.en";
        register_game(en);
        std::ofstream(dir / "en.rom", std::ios::binary)
            .write(reinterpret_cast<const char*>(en_rom().data()), static_cast<std::streamsize>(en_rom().size()));
        ASSERT_EQ(select_rom(dir / "en.rom", "args.en"), RomValidationError::Good);
        check_all_stored_roms();
    }
};

} // namespace

TEST_F(GameArgumentsTest, MessagesAndChoices) {
    // The ids --game takes: each game's own, then the mods' name for them, once.
    const std::string list =
        "\"args.jp\" (Args JP) (No ROM)\n\"args.en\" (Args EN)\n\"args\" (whichever of these has a ROM)\n";
    struct Case {
        std::vector<std::string> args;
        std::string expected_stderr;
        const char* started; // game id, or null when no game starts
    };
    const std::vector<Case> cases = {
        {{"--game", "args"}, "", "args.en"},
        {{"--game", "args.en"}, "", "args.en"},
        {{"--game", "nope", "--fullscreen", "--game", "args"}, "", "args.en"},
        {{"--game", "args.jp"},
         "Game \"args.jp\" does not have a valid ROM. Please select a ROM on the launcher first.\n"
         "Game \"args.jp\" is not available. Possible options are:\n" +
             list,
         nullptr},
        {{"--game", "nope"}, "Game \"nope\" is not available. Possible options are:\n" + list, nullptr},
        {{"--game"}, "No argument was specified for the game. Possible options are:\n" + list, nullptr},
        {{"--game-mode"},
         "No argument was specified for the game mode. The game must be specified first to show the options.\n",
         nullptr},
        {{"--game", "args", "--game-mode"},
         "No argument was specified for the game mode. Possible options are:\n",
         nullptr},
        {{"--game", "args", "--game-mode", "party"},
         "Game mode \"party\" is not available. Possible options are:\n",
         nullptr},
        {{}, "", nullptr},
    };
    for (const Case& tc : cases) {
        std::vector<std::string> storage = {"program"};
        storage.insert(storage.end(), tc.args.begin(), tc.args.end());
        std::vector<char*> argv;
        std::string joined;
        for (std::string& s : storage) {
            argv.push_back(s.data());
            joined += s + " ";
        }
        SCOPED_TRACE(joined);
        game_state_value().store(game_state::none);
        ::testing::internal::CaptureStderr();
        handle_game_arguments(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), tc.expected_stderr);
        if (tc.started != nullptr) {
            EXPECT_EQ(game_state_value().load(), game_state::chosen);
            EXPECT_EQ(get_current_game(), tc.started);
            EXPECT_EQ(get_current_game_mode(), "");
        } else {
            EXPECT_EQ(game_state_value().load(), game_state::none);
        }
    }
    game_state_value().store(game_state::none);
}

std::vector<std::string> boxes;

// A --game whose game has no stored ROM reaches the player's window through the
// error report, not standard error alone; an unknown id only lists the ids.
TEST_F(GameArgumentsTest, AGameWithoutARomIsReportedToThePlayer) {
    boxes.clear();
    set_message_box([](const char* text) { boxes.emplace_back(text); });
    for (const char* id : {"args.jp", "nope"}) {
        std::string storage[] = {"program", "--game", id};
        char* argv[] = {storage[0].data(), storage[1].data(), storage[2].data()};
        game_state_value().store(game_state::none);
        ::testing::internal::CaptureStderr();
        handle_game_arguments(3, argv);
        ::testing::internal::GetCapturedStderr();
    }
    set_message_box(nullptr);
    EXPECT_EQ(boxes,
              std::vector<std::string>{
                  "Game \"args.jp\" does not have a valid ROM. Please select a ROM on the launcher first."});
    EXPECT_EQ(game_state_value().load(), game_state::none);
}

std::vector<std::uint32_t> states_at_report;

// The report waits for the player, who can only see a prompt once the launcher
// is drawn again: the state is back at none before it is made.
TEST_F(GameArgumentsTest, StoredRomThatFailsToLoadReturnsToTheLauncher) {
    std::uint8_t* rdram = fixture::rdram();
    RegisterContext ctx{};
    start_game("args.jp", ""); // registered, but no stored ROM
    states_at_report.clear();
    set_message_box([](const char*) { states_at_report.push_back(game_state_value().load()); });
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(run_game_start(rdram, &ctx));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error opening stored ROM! Please restart this program.\n");
    set_message_box(nullptr);
    EXPECT_EQ(states_at_report, std::vector<std::uint32_t>{game_state::none});
    EXPECT_EQ(game_state_value().load(), game_state::none);
    EXPECT_EQ(get_running_game(), nullptr);
}

TEST_F(GameArgumentsTest, QuitAfterTheChoiceIsAQuit) {
    EXPECT_EXIT(
        {
            RegisterContext ctx{};
            start_game("args.en", "");
            quit();
            bool done = run_game_start(fixture::rdram(), &ctx);
            // _Exit: exit handlers would delete the suite's folder under the parent.
            std::_Exit(done && get_running_game() == nullptr && get_rom_data().empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {
void entry_must_not_run(std::uint8_t*, RegisterContext*) { std::_Exit(3); }
void quit_in_init(std::uint8_t*, RegisterContext*) { quit(); }
bool quit_while_checking(const GameDefinition&, std::span<const std::uint8_t>) {
    quit();
    return true;
}
} // namespace

// A quit at any step of the game start ends it there: the entry never runs and
// nothing throws (saving, for one, would find no chosen game).
TEST_F(GameArgumentsTest, QuitDuringTheGameStartEndsItCleanly) {
    struct Case {
        const char* step;
        bool quit_in_rom_check;
        bool quit_in_init_callback;
    };
    for (Case c : {Case{"loading the stored ROM", true, false}, Case{"the init callback", false, true}}) {
        SCOPED_TRACE(c.step);
        EXPECT_EXIT(
            {
                GameDefinition game;
                // A digest no ROM has: the check goes on to the acceptance callback.
                game.rom_hash = c.quit_in_rom_check ? 1 : xxh3(en_rom());
                game.internal_name = "ARGS EN";
                game.display_name = "Quit Test";
                game.game_id = "quit.test";
                game.save_type = SaveType::Eeprom4Kbit;
                game.entrypoint_address = static_cast<std::int32_t>(0x80000400u);
                game.entrypoint = entry_must_not_run;
                game.on_init_callback = c.quit_in_init_callback ? quit_in_init : nullptr;
                register_game(game);
                set_rom_accept_callback([](const GameDefinition&, std::span<const std::uint8_t>) { return true; });
                if (auto code = select_rom(get_config_path() / "en.rom", "quit.test");
                    code != RomValidationError::Good) {
                    std::_Exit(40 + static_cast<int>(code));
                }
                if (c.quit_in_rom_check) {
                    set_rom_accept_callback(quit_while_checking);
                }
                RegisterContext ctx{};
                start_game("quit.test", "");
                bool done = false;
                try {
                    done = run_game_start(fixture::rdram(), &ctx);
                } catch (const std::exception&) {
                    std::_Exit(5);
                }
                std::_Exit(done && is_quitting() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

namespace {
void choose_another_game_in_init(std::uint8_t*, RegisterContext*) { start_game("args.jp", ""); }
void entry_reports_save_path(std::uint8_t*, RegisterContext*) {
    std::_Exit(get_save_file_path() == get_config_path() / "saves" / "save.first.bin" ? 0 : 1);
}
} // namespace

// A second choice while the first game starts (here from its init callback)
// must not give the first game the other game's save.
TEST_F(GameArgumentsTest, TheGameBeingStartedGetsItsOwnSave) {
    // The child starts the game's threads: it must not be a fork of this
    // process, which already runs threads of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            GameDefinition game;
            game.rom_hash = xxh3(en_rom());
            game.internal_name = "ARGS EN";
            game.display_name = "Save First";
            game.game_id = "save.first";
            game.save_type = SaveType::Eeprom4Kbit;
            game.entrypoint_address = static_cast<std::int32_t>(0x80000400u);
            game.entrypoint = entry_reports_save_path;
            game.on_init_callback = choose_another_game_in_init;
            register_game(game);
            if (select_rom(get_config_path() / "en.rom", "save.first") != RomValidationError::Good) {
                std::_Exit(2);
            }
            RegisterContext ctx{};
            start_game("save.first", "");
            run_game_start(fixture::rdram(), &ctx);
            std::_Exit(3); // the entry ends the process
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(GameChoiceTest, QuitKeepsAChosenGameStateButForgetsTheGame) {
    game_state_value().store(game_state::none);
    start_game("chosen.game", "mode");
    EXPECT_EQ(get_current_game(), "chosen.game");
    EXPECT_EQ(mods::get_latest_game_mode(), "mode");
    // Saving below needs the chosen game; quit is checked in a child, which
    // ends with _Exit: other threads may hold the allocator's lock at the fork.
    EXPECT_EXIT(
        {
            quit();
            bool threw = false;
            try {
                get_current_game();
            } catch (const std::runtime_error&) {
                threw = true;
            }
            std::_Exit(threw && game_state_value().load() == game_state::chosen && is_quitting() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            game_state_value().store(game_state::none);
            quit();
            std::_Exit(game_state_value().load() == game_state::quitting ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Before the writer starts: the end of a cycle driven by hand. A write that
// came in after the cycle's wait is written to the old file before the flush
// is answered.
TEST(SaveFlushTest, AFlushWritesWhatIsStillPendingBeforeItIsAnswered) {
    TempFolder dir;
    set_config_path(dir.path());
    std::uint8_t* rdram = fixture::rdram();
    init_save_buffer(SaveType::Eeprom4Kbit);
    set_save_file_path("", "flush");
    ASSERT_TRUE(load_save_file());
    EXPECT_FALSE(end_writer_cycle()); // no request: nothing answered
    copy_to_rdram(rdram, guest_address(0x80600000), std::vector<std::uint8_t>(8, 0x5A));
    save_write(rdram, static_cast<std::int32_t>(0x80600000u), 16, 8);
    post_flush_request();
    EXPECT_FALSE(take_flush_ack());
    ASSERT_TRUE(end_writer_cycle());
    EXPECT_TRUE(take_flush_ack());
    std::vector<std::uint8_t> on_disk = read_file(dir / "saves" / "flush.bin");
    ASSERT_EQ(on_disk.size(), 512u);
    EXPECT_EQ(on_disk[16], 0x5A);
    EXPECT_EQ(on_disk[23], 0x5A);
    init_save_buffer(SaveType::None);
}

// Last: it starts the one save writer of the process and ends with the quit flag.
TEST(SaveWriterTest, BurstsCoalesceAndFilesSwitch) {
    TempFolder dir;
    set_config_path(dir.path());
    std::uint8_t* rdram = fixture::rdram();
    set_save_type(SaveType::Eeprom4Kbit);
    start_game("writer.game", "");
    init_saving(rdram, "writer.game");
    const std::filesystem::path file = dir / "saves" / "writer.game.bin";
    EXPECT_EQ(get_save_file_path(), file);

    RegisterContext ctx{};
    const std::uint32_t buffer = 0x80600000;
    auto write_block = [&](std::uint32_t block, std::uint8_t value) {
        std::vector<std::uint8_t> bytes(8, value);
        copy_to_rdram(rdram, guest_address(buffer), bytes);
        ctx.r5 = block;
        ctx.r6 = sign_extend(buffer);
        osEepromWrite_tarnix(rdram, &ctx);
    };
    for (std::uint32_t block = 0; block < 10; block++) {
        write_block(block, static_cast<std::uint8_t>(block + 1));
    }
    for (int i = 0; i < 200 && !std::filesystem::exists(file); i++) {
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(50ms);
    std::vector<std::uint8_t> on_disk = read_file(file);
    ASSERT_EQ(on_disk.size(), 512u);
    EXPECT_EQ(on_disk[0], 1);
    EXPECT_EQ(on_disk[79], 10);
    // One write for the burst: a second one would have left the first as a backup.
    EXPECT_FALSE(std::filesystem::exists(dir / "saves" / "writer.game.bin.bak"));

    ASSERT_TRUE(change_save_file("some.mod", "slot"));
    EXPECT_EQ(copy_save_buffer(), std::vector<std::uint8_t>(512, 0));
    write_block(3, 0x33);
    ASSERT_TRUE(change_save_file("", "writer.game")); // flushes the pending write of the slot first
    EXPECT_EQ(read_file(dir / "saves" / "some.mod" / "slot.bin")[24], 0x33);
    EXPECT_EQ(copy_save_buffer(), on_disk);

    quit();
    join_save_writer();
}
