/*
 * Checks how the program's arguments become saved settings, a chosen game, a stored ROM and a list
 * of arguments to pass on. Most tests go through the fixture's parse, which returns an outcome
 * holding the errors, the way the run should end and the remaining arguments. Others call
 * parse_command_line, which also prints the help or shows the problems in a box. Settings are
 * checked both in the live tabs and in a fresh read of the tab's file, since a value could change
 * in memory without being saved. The tabs are declared and loaded before each test.
 */
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "kvn/cli.h"
#include "kvn/game_table.h"
#include "kvn/rom_accept.h"
#include "settings_fixture.h"

namespace {

using kvn::cli::End;
using kvn_test::SettingsFixture;
using tarnix::config::ConfigValue;


class CommandLine : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        declare_all();
        load_all();
    }
    // Puts a program path in front, as a real argv has. The pointers are taken only after that
    // insert, which may move the strings, and args keeps them alive for the whole call.
    kvn::cli::Outcome parse(std::vector<std::string> args) {
        args.insert(args.begin(), "/opt/kvn/KvNTarnixed");
        std::vector<const char*> argv;
        for (const std::string& a : args) {
            argv.push_back(a.c_str());
        }
        return kvn::cli::parse_arguments(static_cast<int>(argv.size()), argv.data());
    }
    // The tab's file as another start would read it.
    ConfigValue saved_in_file(const std::string& tab, const std::string& id) {
        // A second Config for the same tab borrows one option's declaration from the live tab and
        // then loads the file. Its value therefore can't come from what the live tab holds in
        // memory. The option is added before load so that there is something to load into.
        tarnix::config::Config reread("x", tab, false);
        const tarnix::config::Config* declared = kvn::config::find_config(tab);
        reread.add_option(declared->get_option_by_id(id));
        reread.load();
        return reread.get_option_value(id);
    }
};

TEST_F(CommandLine, SetSavesAsTheMenuWould) {
    // Mixes both spellings, "--set x" and "--set=x", with names in capitals and names without a
    // tab. 142% is 18.4 steps of 5 above 50, which snaps to 18 steps: 50 + 90 = 140.
    auto out = parse({"--set", "Graphics.WM_OPTION=windowed", "--set=cheats.max_score=on", "--set",
                      "stick_sensitivity=142%", "--set=mouse_aim=relative"});
    // The text after << is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
    EXPECT_EQ(out.end, End::Run);
    EXPECT_EQ(graphics->get_option_value("wm_option"), ConfigValue{std::uint32_t{0}});
    EXPECT_EQ(saved_in_file("cheats", "max_score"), ConfigValue{true});
    EXPECT_EQ(saved_in_file("enhancements", "stick_sensitivity"), ConfigValue{140.0}); // 50 + 5n
    EXPECT_EQ(saved_in_file("general", "mouse_aim"), ConfigValue{std::uint32_t{1}});
    EXPECT_TRUE(kvn::config::get_game_flag(kvn::config::GameFlag::MaxScore));

    // The graphics tab waits for confirmation in the menu; the command line applies it.
    parse({"--fullscreen"});
    EXPECT_EQ(graphics->get_option_value("wm_option"), ConfigValue{std::uint32_t{1}});
    EXPECT_EQ(saved_in_file("graphics", "wm_option"), ConfigValue{std::uint32_t{1}});
    parse({"--windowed"});
    EXPECT_EQ(saved_in_file("graphics", "wm_option"), ConfigValue{std::uint32_t{0}});
}

TEST_F(CommandLine, NumbersSnapToTheStepAndClamp) {
    // The range is 0 to 100 in steps of 5, with 10 as the default. 42 is 8.4 steps and becomes 40,
    // 47.5 is 9.5 steps and rounds up to 50, and 250 and -3 are held to the ends. The last case
    // finds 50 from the one before, so its 10 was really stored.
    sound->add_number_option("test_percent", "Test", "", 0, 100, 5, 0, true, 10);
    struct Case {
        const char* value;
        double stored;
    } cases[] = {{"42%", 40}, {"250", 100}, {"-3", 0}, {"47.5", 50}, {" 12", 10}};
    for (const Case& c : cases) {
        auto out = parse({"--set", std::string("sound.test_percent=") + c.value});
        EXPECT_TRUE(out.errors.empty()) << c.value;
        EXPECT_EQ(sound->get_option_value("test_percent"), ConfigValue{c.stored}) << c.value;
    }
}

// Arguments paired with the exact text of the one error they must cause; the ROM test uses it too.
struct BadValue {
    std::vector<std::string> args;
    std::string message;
};

TEST_F(CommandLine, ProblemsAreCollectedNeverThrown) {
    sound->add_number_option("test_percent", "Test", "", 0, 100, 5, 0, true, 10);
    general->add_number_option("rumble_pak_strength", "Strength", "", 0, 10, 0, 0, false, 1);
    cheats->add_number_option("stick_sensitivity", "Duplicate", "", 0, 1, 0, 0, false, 0);
    // Each message repeats the argument as it was typed, so an empty "--set=" leaves a gap before
    // the colon. 1e999 is too large for a double and is refused, whereas a plain 250 is clamped.
    // The added strength option isn't a percentage, so its message lacks "(percent)". The
    // duplicate on the cheats tab makes the bare name stick_sensitivity ambiguous.
    const BadValue cases[] = {
        {{"--set"}, "--set needs tab.setting=value"},
        {{"--game"}, "--game needs a game (jp, en or kvn)"},
        {{"--rom"}, "--rom needs a ROM file"},
        {{"--set="}, "--set : write it as tab.setting=value"},
        {{"--set", "graphics.bloom"}, "--set graphics.bloom: write it as tab.setting=value"},
        {{"--set", "nosuch.bloom=Low"},
         "--set nosuch.bloom=Low: no setting \"nosuch.bloom\" (--list-settings lists them)"},
        {{"--set", "graphics.nosuch=1"},
         "--set graphics.nosuch=1: no setting \"graphics.nosuch\" (--list-settings lists them)"},
        {{"--set", "mouse_buttons_bound=on"},
         "--set mouse_buttons_bound=on: no setting \"mouse_buttons_bound\" (--list-settings lists them)"},
        {{"--set", "infinite_continues=on"},
         "--set infinite_continues=on: no setting \"infinite_continues\" (--list-settings lists them)"},
        {{"--set", "bloom=bright"}, "--set bloom=bright: use one of: Off, Low, High"},
        {{"--set", "test_percent=abc"}, "--set test_percent=abc: use a number, 0 to 100 (percent)"},
        {{"--set", "test_percent="}, "--set test_percent=: use a number, 0 to 100 (percent)"},
        {{"--set", "test_percent=1e999"}, "--set test_percent=1e999: use a number, 0 to 100 (percent)"},
        {{"--set", "test_percent=5 5"}, "--set test_percent=5 5: use a number, 0 to 100 (percent)"},
        {{"--set", "rumble_pak_strength=x"}, "--set rumble_pak_strength=x: use a number, 0 to 10"},
        {{"--set", "rumble_pak=maybe"}, "--set rumble_pak=maybe: use on or off"},
        {{"--set", "stick_sensitivity=100"},
         "--set stick_sensitivity=100: \"stick_sensitivity\" is on more than one tab; write it as "
         "enhancements.stick_sensitivity cheats.stick_sensitivity"},
    };
    for (const BadValue& c : cases) {
        // Declared outside the macro, which wraps its statement in a block of its own; the checks
        // below still need the result.
        kvn::cli::Outcome out;
        ASSERT_NO_THROW(out = parse(c.args)) << c.message;
        ASSERT_EQ(out.errors.size(), 1u) << c.message;
        EXPECT_EQ(out.errors[0], c.message);
    }
    // Still the default of 10 after four refused values for this setting.
    EXPECT_EQ(sound->get_option_value("test_percent"), ConfigValue{10.0}) << "a refused --set changes nothing";
}

TEST_F(CommandLine, EnumValuesIgnorePunctuationAndCase) {
    graphics->add_enum_option("wm_test", "Test", "", {{0, "windowed", "Windowed"}, {1, "fullscreen", "Full Screen"}},
                              0);
    for (const char* v : {"full-screen", "FullScreen", "Full Screen!", "1"}) {
        // Back to 0 and saved in each round, so the 1 expected below must come from this round's
        // argument.
        graphics->set_option_value("wm_test", std::uint32_t{0});
        graphics->save();
        auto out = parse({"--set", std::string("wm_test=") + v});
        if (std::string(v) == "1") {
            EXPECT_EQ(out.errors.size(), 1u) << "a number is no choice";
            continue;
        }
        EXPECT_TRUE(out.errors.empty()) << v;
        EXPECT_EQ(graphics->get_option_value("wm_test"), ConfigValue{std::uint32_t{1}}) << v;
    }
}

TEST_F(CommandLine, UnknownArgumentsGoToTheRuntimeBeforeTheGame) {
    // "--game-mode" only begins like "--game" and must not be taken for it. Arguments the parser
    // doesn't know keep their order, and the game is added after them under its full ID, though it
    // was given before "-x".
    auto out = parse({"--game-mode", "boss_rush", "--game", "JP", "-x"});
    EXPECT_EQ(out.arguments, (std::vector<std::string>{"/opt/kvn/KvNTarnixed", "--game-mode", "boss_rush", "-x",
                                                       "--game", "kvn.n64.jp.1.0"}));
    EXPECT_EQ(parse({"--game", "english"}).arguments.back(), "kvn.n64.en.fan");
    // A full ID is passed on just as it was typed, capitals included; only the short names are
    // replaced.
    EXPECT_EQ(parse({"--game", "Kvn.N64.JP.1.0"}).arguments.back(), "Kvn.N64.JP.1.0");
    EXPECT_EQ(parse({"--game", "kvn"}).arguments.back(), "kvn");
    EXPECT_EQ(parse({"--set", "--game"}).arguments.size(), 1u) << "the value is taken whatever it looks like";
    EXPECT_EQ(parse({}).arguments, std::vector<std::string>{"/opt/kvn/KvNTarnixed"});
    // With no argv at all, a fixed program name still fills the first place.
    EXPECT_EQ(kvn::cli::parse_arguments(0, nullptr).arguments, std::vector<std::string>{"KvNTarnixed"});
}

TEST_F(CommandLine, HelpStopsBeforeAnythingIsSaved) {
    // The --set stands before --help and is still not saved, so settings can't be written while
    // the arguments are being read.
    auto out = parse({"--set", "cheats.max_score=on", "--help", "--bogus"});
    EXPECT_EQ(out.end, End::Help);
    EXPECT_EQ(saved_in_file("cheats", "max_score"), ConfigValue{false});
    EXPECT_EQ(parse({"-h"}).end, End::Help);
    EXPECT_EQ(parse({"/?"}).end, End::Help);
    // Printed, and nothing to run: the program ends as it always does, not here.
    const char* argv[] = {"prog", "--help"};
    ::testing::internal::CaptureStdout();
    const std::optional<std::vector<std::string>> args = kvn::cli::parse_command_line(2, argv);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(args);
    // rfind from position 0 can match only at the very start, which makes this a "begins with"
    // check.
    EXPECT_EQ(printed.rfind("Korvane Tarnixed\n\n  --game <jp|en|kvn>", 0), 0u) << printed;
}

TEST_F(CommandLine, ListSettingsSavesFirstAndListsTheNewValue) {
    // The bad --set after --list-settings is still read and reported, and it doesn't keep the good
    // one from being saved.
    auto out = parse({"--set", "cheats.max_score=on", "--list-settings", "--set", "bloom=x"});
    EXPECT_EQ(out.end, End::ListSettings);
    EXPECT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(saved_in_file("cheats", "max_score"), ConfigValue{true});

    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    kvn::cli::list_settings(f);
    // The stream sets text and size when it is flushed or closed, so they are read only after
    // this. The buffer then belongs to the caller and is freed once it has been copied.
    std::fclose(f);
    const std::string listing(text, size);
    std::free(text);
    EXPECT_NE(listing.find("[general]\n  general.joystick_deadzone = 5\n      Joystick Deadzone: 0 to 100 (percent)\n"),
              std::string::npos);
    EXPECT_NE(listing.find("  general.mouse_aim = Absolute\n      Mouse Aim: Off, Relative, Absolute\n"),
              std::string::npos);
    EXPECT_NE(listing.find("  cheats.max_score = on\n      Maximum Score: on or off\n"), std::string::npos);
    EXPECT_NE(listing.find("  graphics.screen_filter = None\n      Screen Filter: None, CRT, Scanlines, LCD\n"),
              std::string::npos);
    EXPECT_NE(listing.find("[sound]\n  sound.main_volume = 100\n"), std::string::npos);
    EXPECT_EQ(listing.find("mouse_buttons_bound"), std::string::npos);
    EXPECT_EQ(listing.find("infinite_continues"), std::string::npos);
    EXPECT_LT(listing.find("[general]"), listing.find("[graphics]"));
    EXPECT_LT(listing.find("[sound]"), listing.find("[enhancements]"));
    EXPECT_LT(listing.find("[enhancements]"), listing.find("[cheats]"));
}

TEST_F(CommandLine, ProblemsShowInOneWarningBox) {
    const char* argv[] = {"prog", "--set", "bloom=x", "--rom"};
    auto args = kvn::cli::parse_command_line(4, argv);
    // Problems don't stop the start: the bad arguments are dropped and the program name is still
    // returned.
    EXPECT_EQ(args, std::vector<std::string>{"prog"});
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0], "Korvane Tarnixed|Some command line options weren't used:\n\n--set bloom=x: use one of: "
                           "Off, Low, High\n--rom needs a ROM file\n\n--help lists the options, --list-settings the "
                           "settings.");
    ui.boxes.clear();
    const char* fine[] = {"prog", "--set", "bloom=low"};
    kvn::cli::parse_command_line(3, fine);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(CommandLine, RomIsStoredAndChosen) {
    std::vector<std::uint8_t> jp = kvn_test::make_rom("VELMORAAN OSKA", 300000, 3);
    std::vector<std::uint8_t> en = kvn_test::make_rom("Korvane", 300000, 4);
    kvn::register_games(
        kvn::make_game_table({XXH3_64bits(jp.data(), jp.size()), XXH3_64bits(en.data(), en.size())}, nullptr));
    // Games an earlier test of this process registered keep their digests;
    // the acceptance callback makes these ROMs theirs whatever the digests.
    tarnix::set_rom_accept_callback([jp, en](const tarnix::GameDefinition& g, std::span<const std::uint8_t> rom) {
        // Each game accepts only its own image. The four-iterator form of std::equal compares the
        // lengths too, so a shorter or longer file is refused.
        const std::vector<std::uint8_t>& own = g.game_id == kvn::game_id_jp ? jp : en;
        return std::equal(rom.begin(), rom.end(), own.begin(), own.end());
    });
    // Stored with each pair of bytes swapped, while the copy saved under the game's ID must equal
    // the unswapped jp.
    kvn_test::write_bytes(folder / "jp.v64", kvn_test::to_byteswapped(jp));
    kvn_test::write_bytes(folder / "en.z64", en);
    std::vector<std::uint8_t> other_jp = jp;
    // One changed bit far behind the header: the title still names the game, but the content no
    // longer matches. That leads to a different message from the one for a ROM with a foreign
    // title.
    other_jp[0x2000] ^= 1;
    kvn_test::write_bytes(folder / "other_jp.z64", other_jp);
    std::vector<std::uint8_t> not_kvn = kvn_test::make_rom("SOMETHING ELSE", 300000, 5);
    kvn_test::write_bytes(folder / "else.z64", not_kvn);
    kvn_test::write_bytes(folder / "text.txt", {'h', 'e', 'l', 'l', 'o'});
    kvn_test::write_bytes(folder / "empty.z64", {});
    const std::string dir = folder.path().string() + "/";

    auto out = parse({"--rom", dir + "jp.v64"});
    EXPECT_TRUE(out.errors.empty());
    EXPECT_EQ(out.arguments.back(), "kvn.n64.jp.1.0");
    EXPECT_EQ(kvn_test::read_bytes(folder / "kvn.n64.jp.1.0.z64"), jp);

    // Both options choose a game. The English ROM is stored all the same, but the later --game
    // decides which one starts.
    out = parse({"--rom", dir + "en.z64", "--game", "jp"});
    EXPECT_EQ(out.arguments.back(), "kvn.n64.jp.1.0") << "the last one wins";
    EXPECT_TRUE(std::filesystem::exists(folder / "kvn.n64.en.fan.z64"));

    const BadValue cases[] = {
        {{"--rom", dir + "missing.z64"}, "--rom: couldn't open the ROM " + dir + "missing.z64"},
        {{"--rom", dir + "text.txt"}, "--rom: " + dir + "text.txt isn't a ROM"},
        {{"--rom", dir + "empty.z64"}, "--rom: " + dir + "empty.z64 is empty"},
        {{"--rom", dir + "other_jp.z64"},
         "--rom: " + dir + "other_jp.z64 is Korvane, but not the Japanese release's code"},
        {{"--rom", dir + "else.z64"}, "--rom: " + dir + "else.z64 isn't Korvane"},
    };
    for (const BadValue& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--game");
        args.push_back("en");
        std::rotate(args.begin(), args.begin() + 2, args.end()); // --game en first: a failed --rom keeps it
        auto bad = parse(args);
        ASSERT_EQ(bad.errors.size(), 1u) << c.message;
        EXPECT_EQ(bad.errors[0], c.message);
        EXPECT_EQ(bad.arguments.back(), "kvn.n64.en.fan");
    }

    // A ROM that passes but cannot be stored says so, and no other game is tried.
    const std::filesystem::path absent = folder / "absent";
    // Nothing has created this folder, so the ROM passes its checks and then can't be written.
    tarnix::set_config_path(absent);
    out = parse({"--game", "en", "--rom", dir + "jp.v64"});
    // Put back before the checks, because a failed ASSERT leaves the test at once and would keep
    // the wrong path set.
    tarnix::set_config_path(folder.path());
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0], "--rom: " + dir + "jp.v64 is Korvane, but it couldn't be saved in " + absent.string() +
                                 "; check that the folder can be written to");
    EXPECT_EQ(out.arguments.back(), "kvn.n64.en.fan") << "the earlier choice stays";
}

} // namespace
