/*
 * Checks how option values travel between a Config, its JSON file, that file's backup and the
 * copies set aside when a file is damaged. Most tests build the same five options with
 * make_config, put text on disk, load it and compare values, files and damage reports. The config
 * path and the list of damage reports are shared by the whole process, so the fixture points the
 * path at a new folder and empties the list around each test. The last tests cover mod configs and
 * the in-memory text forms, which must follow the same reading rules without touching the disk.
 */
#include <gtest/gtest.h>

#include "tarnix/config.h"
#include "tarnix/damaged_files.h"
#include "tarnix/file_utils.h"
#include "tarnix/game_registry.h"
#include "test_support/temp_folder.h"

using namespace tarnix::config;
namespace fs = std::filesystem;

namespace config_files_tests {
namespace {

// Number, key and display name. Files hold the key, so the third choice is stored as "Auto" and
// not as "Automatic".
const std::vector<EnumOption> modes = {{0, "Off", "Off"}, {1, "On", "On"}, {2, "Auto", "Automatic"}};

// Five options, each with a default that the tests rely on: mode 1 (On), whole 1, fine 0.5, flag
// false, name "player". The order matters too, since flag is addressed by its index, 3. With
// confirm set, a changed value stays pending until it is committed.
Config make_config(bool confirm = false) {
    Config c("General", "general", confirm);
    c.add_enum_option("mode", "Mode", "", modes, 1);
    c.add_number_option("whole", "Whole", "", -10, 10, 1, 0, false, 1);
    c.add_number_option("fine", "Fine", "", 0, 10, 0.1, 1, false, 0.5);
    c.add_bool_option("flag", "Flag", "", false);
    c.add_option(ConfigOption{"name", "Name", "", false, ConfigOptionType::String, StringOptionInfo{"player"}});
    return c;
}

// Gives each test its own folder, with general.json as the file under test because "general" is
// the id in make_config.
class ConfigFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        tarnix::set_config_path(dir.path());
        tarnix::take_damaged_file_reports(); // left by another test
    }
    // Leaves no reports behind for tests outside this fixture.
    void TearDown() override { tarnix::take_damaged_file_reports(); }
    fs::path file() const { return dir / "general.json"; }
    fs::path backup() const { return dir / "general.json.bak"; }
    TempFolder dir;
};

} // namespace

TEST_F(ConfigFilesTest, TextFormIsSortedFourSpaceIndentedWithoutFinalNewline) {
    Config c = make_config();
    // whole is written without its fraction, so 2.7 becomes 2, while fine keeps 2.7.
    c.set_option_value("whole", 2.7);
    c.set_option_value("fine", 2.7);
    c.set_option_value("mode", 2u);
    ASSERT_TRUE(c.save());
    // Members come out in alphabetical order, not in the order in which the options were added.
    EXPECT_EQ(read_text(file()), "{\n"
                                 "    \"fine\": 2.7,\n"
                                 "    \"flag\": false,\n"
                                 "    \"mode\": \"Auto\",\n"
                                 "    \"name\": \"player\",\n"
                                 "    \"whole\": 2\n"
                                 "}");
    // The fraction is cut towards zero: -2.7 gives -2, where rounding down would give -3.
    c.set_option_value("whole", -2.7);
    c.set_option_value("mode", 7u); // no choice has 7: the member is left out
    ASSERT_TRUE(c.save());
    nlohmann::json j = nlohmann::json::parse(read_text(file()));
    EXPECT_EQ(j["whole"], -2);
    EXPECT_FALSE(j.contains("mode"));
    // A new object, so mode can come only from the file or the default. With the member left out,
    // it is the default 1.
    Config back = make_config();
    ASSERT_TRUE(back.load());
    EXPECT_EQ(back.get_option_value("mode"), ConfigValue{1u});
}

// One member per row: what a file member loads as.
TEST_F(ConfigFilesTest, MemberValuesTable) {
    struct Case {
        const char* option;
        nlohmann::json member;
        ConfigValue expected;
    };
    // A member of the wrong type, or an enum key that is not known, gives the option's default and
    // not a failed load. Enum keys match without regard to case. Numbers beyond the option's range
    // are kept: whole ends at 10, yet 25 stays 25.
    const std::vector<Case> cases = {
        {"whole", 3, 3.0},
        {"whole", 3.0, 3.0},
        {"whole", 25, 25.0}, // not clamped
        {"whole", "3", 1.0}, // mistyped: default
        {"mode", "aUtO", 2u},
        {"mode", 2, 1u}, // a number is not an enum key
        {"mode", "nothing", 1u},
        {"flag", true, true},
        {"flag", 1, false},
        {"name", "x", std::string("x")},
        {"name", nlohmann::json::array(), std::string("player")},
        {"name", nullptr, std::string("player")},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::string(tc.option) + " = " + tc.member.dump());
        nlohmann::json doc = nlohmann::json::object();
        // The document holds just the one member under test; the other options are absent from it.
        doc[tc.option] = tc.member;
        write_text(file(), doc.dump());
        Config c = make_config();
        ASSERT_TRUE(c.load());
        EXPECT_EQ(c.get_option_value(tc.option), tc.expected);
    }
}

TEST_F(ConfigFilesTest, LoadCallsChangeCallbacksWithLoadAndEvaluatesDependencies) {
    write_text(file(), R"({"mode": "Off", "flag": true})");
    // Built with confirm, to show that loaded values are committed directly and do not end up as
    // pending changes.
    Config c = make_config(true);
    // flag is disabled while mode is 0. The file sets mode to "Off", so the load itself has to
    // work this out.
    c.add_disable_dependency("flag", "mode", 0u);
    std::vector<std::pair<ConfigValue, OptionChangeContext>> calls;
    c.add_option_change_callback("mode", [&](ConfigValue n, ConfigValue o, OptionChangeContext ctx) {
        // During a load the callback gets the same value as new and old.
        EXPECT_EQ(n, o);
        calls.emplace_back(n, ctx);
    });
    int loaded = 0;
    c.load_callback = [&] { loaded++; };
    ASSERT_TRUE(c.load());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, ConfigValue{0u});
    EXPECT_EQ(calls[0].second, OptionChangeContext::Load);
    EXPECT_EQ(loaded, 1);
    // Index 3 is flag, the fourth option added. Being disabled does not stop it from taking its
    // value from the file.
    EXPECT_TRUE(c.is_option_disabled(3));
    EXPECT_TRUE(c.option_updates.empty());
    EXPECT_EQ(c.get_pending_option_value("flag"), ConfigValue{true});
    EXPECT_FALSE(c.has_pending_changes());
}

TEST_F(ConfigFilesTest, MissingFileWritesDefaultsThenTheNextSaveKeepsABackup) {
    Config c = make_config();
    int loaded = 0;
    c.load_callback = [&] { loaded++; };
    ASSERT_TRUE(c.load());
    // The load callback runs only when there was a file to load; writing the defaults does not
    // count.
    EXPECT_EQ(loaded, 0);
    ASSERT_TRUE(fs::exists(file()));
    // There was no earlier file that could have become a backup.
    EXPECT_FALSE(fs::exists(backup()));
    const std::string defaults = read_text(file());

    c.set_option_value("flag", true);
    ASSERT_TRUE(c.save());
    // A save turns the previous file into the backup, so the backup now holds the defaults.
    EXPECT_EQ(read_text(backup()), defaults);
    EXPECT_NE(read_text(file()), defaults);
    // The temporary file must not outlast a successful save.
    EXPECT_FALSE(fs::exists(dir / "general.json.temp"));
}

// The unreadable file is moved aside before the backup is used, so that the
// next save neither rotates it over the good backup nor loses it.
TEST_F(ConfigFilesTest, UnparsableFileFallsBackToTheBackupAndIsKeptAside) {
    write_text(file(), "{ not json");
    write_text(backup(), R"({"name": "from backup"})");
    Config c = make_config();
    ASSERT_TRUE(c.load());
    EXPECT_EQ(c.get_option_value("name"), ConfigValue{std::string("from backup")});
    EXPECT_EQ(read_text(dir / "general.json.damaged"), "{ not json");
    // The unreadable file has been moved away, so this save has no general.json to rotate and the
    // backup stays as it was.
    ASSERT_TRUE(c.save());
    EXPECT_EQ(read_text(backup()), R"({"name": "from backup"})");
    EXPECT_NE(read_text(file()).find("from backup"), std::string::npos);
    // This save does rotate: the good file written by the first save becomes the backup.
    ASSERT_TRUE(c.save());
    EXPECT_NE(read_text(backup()).find("from backup"), std::string::npos);
    EXPECT_EQ(read_text(dir / "general.json.damaged"), "{ not json");
}

// Every shape of damage, with and without a good backup: the damaged bytes
// are kept as general.json.damaged, reported once, and no save puts them
// into the backup or over the copy.
TEST_F(ConfigFilesTest, DamagedFilesAreKeptAsideAndReportedOnce) {
    // The text is a std::string because the binary case starts with a zero byte; its length of 6
    // is given so that the string does not end there.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"trailing comma", R"({"name": "mine", "flag": true,})"},
        {"missing comma", R"({"name": "mine" "flag": true})"},
        {"truncated", R"({"name": "mi)"},
        {"binary", std::string("\x00\x01\xff\xfe\x7f{", 6)},
        {"empty", ""},
        {"not an object", "[1, 2]"},
    };
    for (const auto& c : cases) {
        for (bool with_backup : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (with_backup ? ", with a backup" : ", without a backup"));
            // Clears the files of the previous case. A leftover damaged copy would send the next
            // one to general.json.damaged-2.
            for (const char* name : {"general.json", "general.json.bak", "general.json.damaged"})
                fs::remove(dir / name);
            write_text(file(), c.text);
            if (with_backup) write_text(backup(), R"({"name": "from backup", "mode": "Off"})");

            Config config = make_config();
            ASSERT_TRUE(config.load());
            // With a backup, both values come from it: mode is "Off", 0. Without one they are the
            // defaults, "player" and 1.
            EXPECT_EQ(config.get_option_value("name"),
                      ConfigValue{std::string(with_backup ? "from backup" : "player")});
            EXPECT_EQ(config.get_option_value("mode"), ConfigValue{with_backup ? 0u : 1u});
            EXPECT_EQ(read_text(dir / "general.json.damaged"), c.text);

            // Taking the reports also empties the list, so the later check for an empty list sees
            // only new ones.
            const std::vector<tarnix::DamagedFile> reports = tarnix::take_damaged_file_reports();
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].path, file());
            EXPECT_EQ(reports[0].kept_as, dir / "general.json.damaged");
            EXPECT_EQ(reports[0].from_backup, with_backup);

            // Two saves and a second load: the copy stays, the backup never
            // holds the damaged bytes, and nothing more is reported.
            config.set_option_value("flag", true);
            ASSERT_TRUE(config.save());
            // The second save moves the result of the first into the backup, which is where
            // damaged bytes would turn up if they had been left in general.json.
            ASSERT_TRUE(config.save());
            Config again = make_config();
            ASSERT_TRUE(again.load());
            // flag was set before the saves, so this shows that the new file was read and not the
            // older backup.
            EXPECT_EQ(again.get_option_value("flag"), ConfigValue{true});
            EXPECT_EQ(again.get_option_value("name"), ConfigValue{std::string(with_backup ? "from backup" : "player")});
            EXPECT_TRUE(tarnix::take_damaged_file_reports().empty());
            EXPECT_EQ(read_text(dir / "general.json.damaged"), c.text);
            EXPECT_NE(read_text(backup()), c.text);
            // Besides differing from the damaged bytes, the backup must be JSON that parses.
            EXPECT_TRUE(nlohmann::json::accept(read_text(backup())));
        }
    }
}

// The plain name and -2 are taken, so the copy goes to the next free name, -3, and the report
// gives that name.
TEST_F(ConfigFilesTest, AnEarlierDamagedCopyIsNotReplaced) {
    write_text(dir / "general.json.damaged", "first");
    write_text(dir / "general.json.damaged-2", "second");
    write_text(file(), "{ third");
    Config c = make_config();
    ASSERT_TRUE(c.load());
    EXPECT_EQ(read_text(dir / "general.json.damaged"), "first");
    EXPECT_EQ(read_text(dir / "general.json.damaged-2"), "second");
    EXPECT_EQ(read_text(dir / "general.json.damaged-3"), "{ third");
    const std::vector<tarnix::DamagedFile> reports = tarnix::take_damaged_file_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kept_as, dir / "general.json.damaged-3");
}

// The message has two parts that vary: an empty kept_as means that the file could not be moved,
// and the flag selects the backup or the defaults as the replacement.
TEST(DamagedFileMessage, NamesTheFileAndItsCopy) {
    EXPECT_EQ(tarnix::damaged_file_message({"/s/general.json", "/s/general.json.damaged", false}),
              "Could not read /s/general.json. It was kept as /s/general.json.damaged. The defaults are used "
              "instead.");
    EXPECT_EQ(tarnix::damaged_file_message({"/s/controls.json", "/s/controls.json.damaged", true}),
              "Could not read /s/controls.json. It was kept as /s/controls.json.damaged. Its backup was used "
              "instead.");
    EXPECT_EQ(tarnix::damaged_file_message({"/s/mods.json", "", false}),
              "Could not read /s/mods.json. It could not be moved aside and is left where it is. The defaults are "
              "used instead.");
}

// Valid JSON that is not an object counts as an unreadable file: the backup,
// else the defaults, and never an exception.
TEST_F(ConfigFilesTest, DocumentThatIsNotAnObject) {
    for (const char* text : {"[1, 2]", "42", "\"text\"", "null"}) {
        SCOPED_TRACE(text);
        write_text(file(), text);
        // Without this, the backup of the previous round would be used in place of the defaults.
        fs::remove(backup());
        Config c = make_config();
        ASSERT_TRUE(c.load());
        EXPECT_EQ(c.get_option_value("mode"), ConfigValue{1u});

        // The first load did not leave the bad text in place, so it is written again for the case
        // with a backup.
        write_text(file(), text);
        write_text(backup(), R"({"mode": "Off"})");
        Config b = make_config();
        ASSERT_TRUE(b.load());
        EXPECT_EQ(b.get_option_value("mode"), ConfigValue{0u});
    }
}

// The check refuses a document that parsed well. That differs from damage: load returns false, the
// values keep their defaults and the file is neither moved nor rewritten.
TEST_F(ConfigFilesTest, RejectingCheckChangesNothing) {
    write_text(file(), R"({"flag": true})");
    Config c = make_config();
    EXPECT_FALSE(c.load([](const nlohmann::json& j) { return j.contains("version"); }));
    EXPECT_EQ(c.get_option_value("flag"), ConfigValue{false});
    EXPECT_EQ(read_text(file()), R"({"flag": true})");
}

TEST_F(ConfigFilesTest, DeserializerThatMeetsAnotherTypeGivesTheDefault) {
    write_text(file(), R"({"whole": "seven", "fine": 4})");
    Config c = make_config();
    // get<double> throws on the string "seven". The load must turn that into the default 1 and
    // still succeed.
    c.set_option_deserializer("whole", [](const nlohmann::json& j) { return ConfigValue{j.get<double>() * 2}; });
    c.set_option_deserializer("fine", [](const nlohmann::json& j) { return ConfigValue{j.get<double>() * 2}; });
    // The reverse of the deserializer: 4 in the file loads as 8, and 8 is written out as 4 again.
    c.set_option_serializer("fine", [](const ConfigValue& v) { return nlohmann::json(std::get<double>(v) / 2); });
    ASSERT_TRUE(c.load());
    EXPECT_EQ(c.get_option_value("whole"), ConfigValue{1.0});
    EXPECT_EQ(c.get_option_value("fine"), ConfigValue{8.0});
    EXPECT_EQ(c.values_to_json()["fine"], 4.0);
}

// The save callback runs even though the write fails, so it is no proof that the file was stored.
// The missing folder is not created either.
TEST_F(ConfigFilesTest, SaveIntoAMissingFolderFailsCleanly) {
    tarnix::set_config_path(dir / "absent");
    Config c = make_config();
    int saved = 0;
    c.save_callback = [&] { saved++; };
    EXPECT_FALSE(c.save());
    EXPECT_EQ(saved, 1);
    EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST_F(ConfigFilesTest, ModConfigDocument) {
    tarnix::Version v;
    ASSERT_TRUE(tarnix::Version::from_string("0.2.12", v));
    // The project version is written into each mod config as tarnix_version, so it is set before
    // the save.
    tarnix::set_project_version(v);
    // A save does not create missing folders, so this one has to exist first.
    fs::create_directories(dir / "mod_config");

    Config c = create_mod_config();
    c.set_id("some.mod");
    c.set_mod_version("1.0.0");
    c.add_bool_option("flag", "", "", false);
    ASSERT_TRUE(c.load()); // no file: a mod config writes nothing
    EXPECT_FALSE(fs::exists(dir / "mod_config" / "some.mod.json"));

    c.set_option_value("flag", true);
    ASSERT_TRUE(c.save());
    nlohmann::json j = nlohmann::json::parse(read_text(dir / "mod_config" / "some.mod.json"));
    // The option values sit under "storage", beside the mod's id and version and the project
    // version.
    EXPECT_EQ(j, (nlohmann::json{{"mod_id", "some.mod"},
                                 {"mod_version", "1.0.0"},
                                 {"tarnix_version", "0.2.12"},
                                 {"storage", {{"flag", true}}}}));

    // The first text has no storage and the second has an array in its place. Both still load and
    // leave flag at its default.
    for (const char* text : {R"({"mod_id": "some.mod"})", R"({"storage": [true]})"}) {
        SCOPED_TRACE(text);
        write_text(dir / "mod_config" / "some.mod.json", text);
        Config d = create_mod_config();
        d.set_id("some.mod");
        d.add_bool_option("flag", "", "", false);
        EXPECT_TRUE(d.load());
        EXPECT_EQ(d.get_option_value("flag"), ConfigValue{false});
    }
}

// Text after the first complete value is ignored, while an empty file holds no value and is
// refused.
TEST_F(ConfigFilesTest, ReadJsonReadsTheFirstValueOnly) {
    write_text(file(), R"({"a": 1} trailing)");
    nlohmann::json j;
    ASSERT_TRUE(tarnix::read_json_with_backups(file(), j));
    EXPECT_EQ(j["a"], 1);
    write_text(file(), "");
    EXPECT_FALSE(tarnix::read_json_with_backups(file(), j));
}

// The in-memory forms read as the file does and touch no file: an unreadable
// text is not kept aside, and no defaults are written.
TEST_F(ConfigFilesTest, TextFormsReadAndWriteNoFile) {
    struct Case {
        const char* text;
        bool loads;
        ConfigValue mode, whole;
    };
    // Each row starts with whole set to 7, which tells two outcomes apart: a mistyped member
    // resets it to the default 1, while an unusable document leaves the 7 alone. Even then
    // load_text returns true.
    const std::vector<Case> cases = {
        {R"({"mode": "Auto", "whole": -4} trailing)", true, 2u, -4.0},
        {R"({"mode": 2, "whole": "3"})", true, 1u, 1.0}, // mistyped members: defaults
        // No usable document: the values stay as they were (a new tab's defaults).
        {"[1, 2]", true, 1u, 7.0},
        {R"({"mode": "Off",})", true, 1u, 7.0},
        {"", true, 1u, 7.0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.text);
        Config c = make_config();
        c.set_option_value("whole", 7.0);
        EXPECT_EQ(c.load_text(tc.text), tc.loads);
        EXPECT_EQ(c.get_option_value("mode"), tc.mode);
        EXPECT_EQ(c.get_option_value("whole"), tc.whole);
    }
    // A refusal by the caller's check is what makes load_text return false.
    EXPECT_FALSE(
        make_config().load_text(R"({"flag": true})", [](const nlohmann::json& j) { return j.contains("version"); }));
    EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing written, nothing moved aside";
    EXPECT_TRUE(tarnix::take_damaged_file_reports().empty());

    // With confirm set, both changes are pending. save_text commits them first, so the text holds
    // "Off" and the 2 cut from 2.7, and nothing stays pending.
    Config c = make_config(true);
    c.set_option_value("mode", 0u); // pending: committed by the save, as save() does
    c.set_option_value("whole", 2.7);
    EXPECT_EQ(c.save_text(), "{\n"
                             "    \"fine\": 0.5,\n"
                             "    \"flag\": false,\n"
                             "    \"mode\": \"Off\",\n"
                             "    \"name\": \"player\",\n"
                             "    \"whole\": 2\n"
                             "}");
    EXPECT_FALSE(c.has_pending_changes());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(ConfigFilesTest, ReadJsonTextTakesOnlyAUsableFirstValue) {
    nlohmann::json j;
    ASSERT_TRUE(tarnix::read_json_text(R"({"a": 1} trailing)", j));
    EXPECT_EQ(j, (nlohmann::json{{"a", 1}}));
    EXPECT_FALSE(tarnix::read_json_text("", j));
    EXPECT_FALSE(tarnix::read_json_text("[1,", j));
    // The array parses, but the check wants an object. Like the empty and the cut-off text before
    // it, it must leave j holding the first result.
    EXPECT_FALSE(tarnix::read_json_text("[1]", j, [](const nlohmann::json& d) { return d.is_object(); }));
    EXPECT_EQ(j, (nlohmann::json{{"a", 1}})) << "a refused text leaves the output as it was";
}

} // namespace config_files_tests
