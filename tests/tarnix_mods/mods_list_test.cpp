/*
 * Checks how the mod manager keeps its state in files: the order, the enabled mods and the latest
 * game mode in mods.json, and each mod's settings under mod_config. A typical test writes mods and
 * perhaps a prepared file, calls scan() to load them, changes state through the manager and calls
 * flush_config() before it reads the files back. Some then build a second manager over the same
 * folder, so that what it knows can come only from disk. Others cover damaged files, their backups
 * and the quiet period that gathers changes into one write. The last test reads the list's text
 * directly, without a manager.
 */
#include <thread>

#include "mod_manager_fixture.h"
#include "mods/mods_list.h"

namespace {

using namespace mod_test;
using nlohmann::json;
using namespace std::chrono_literals;

class ModsList : public ModManagerTest {
protected:
    // Throws if the file is missing its content or is no valid JSON, which fails the test that
    // called it.
    json read_list() const { return json::parse(read_text(app / "mods.json")); }
    void write_list(const json& j) const { write_text(app / "mods.json", j.dump()); }
};

TEST_F(ModsList, WithoutAListNewModsComeInOpeningOrderAndDefaultsDecide) {
    add_folder_mod("a", manifest("a"));
    add_folder_mod("b", manifest("b", "fixture", {{"enabled_by_default", false}}));
    scan();
    // The order in which mods are opened is not fixed by the test, so the expectation is taken
    // from the manager's own indices instead of being written as a, b.
    std::vector<std::string> opening{manager->get_mod_id(0), manager->get_mod_id(1)};
    EXPECT_EQ(order_ids(), opening);
    EXPECT_TRUE(manager->is_mod_enabled("a"));
    EXPECT_FALSE(manager->is_mod_enabled("b"));
}

TEST_F(ModsList, TheListOrdersAndEnablesAndNewModsComeFirst) {
    add_folder_mod("a", manifest("a"));
    add_folder_mod("b", manifest("b", "fixture", {{"enabled_by_default", false}}));
    add_folder_mod("c", manifest("c"));
    // The list disagrees with the manifests on purpose of each check below: "b" is off by default
    // but enabled here, "a" is the reverse, and "c" is not mentioned. The game mode is a number
    // where a string belongs.
    write_list({{"mod_order", {"b", "gone", "a", "b"}}, {"enabled_mods", {"b"}}, {"latest_game_mode", 7}});
    scan();
    // "b" listed twice keeps its last place; "gone" takes a place and names nothing.
    EXPECT_EQ(order_ids(), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_TRUE(manager->is_mod_enabled("b"));  // listed as enabled despite its default
    EXPECT_FALSE(manager->is_mod_enabled("a")); // listed, not enabled, despite its default
    EXPECT_TRUE(manager->is_mod_enabled("c"));  // new: its default
    // The 7 is passed over without spoiling the rest of the list, whose order and enabled mods
    // were still taken.
    EXPECT_EQ(manager->get_latest_game_mode(), "");
}

TEST_F(ModsList, ACorruptListFallsBackToItsBackup) {
    add_folder_mod("a", manifest("a"));
    add_folder_mod("b", manifest("b"));
    write_text(app / "mods.json", "{corrupt");
    // Differs from what the defaults would give, with "b" before "a" and nothing enabled, so the
    // checks below can pass only if the backup was really read.
    write_text(app / "mods.json.bak", json({{"mod_order", {"b", "a"}}, {"enabled_mods", json::array()},
                                             {"latest_game_mode", "mode_x"}})
                                          .dump());
    scan();
    EXPECT_EQ(order_ids(), (std::vector<std::string>{"b", "a"}));
    EXPECT_FALSE(manager->is_mod_enabled("a"));
    EXPECT_EQ(manager->get_latest_game_mode(), "mode_x");

    // The corrupt list is kept aside, and two writes leave it out of the backup.
    EXPECT_EQ(read_text(app / "mods.json.damaged"), "{corrupt");
    for (const char* mode : {"mode_y", "mode_z"}) {
        manager->set_latest_game_mode(mode);
        ASSERT_TRUE(manager->flush_config());
    }
    // Each write moves the previous list into the backup, so after mode_z is written the backup
    // holds mode_y.
    EXPECT_EQ(json::parse(read_text(app / "mods.json.bak"))["latest_game_mode"], "mode_y");
    EXPECT_EQ(read_text(app / "mods.json.damaged"), "{corrupt");
}

TEST_F(ModsList, ADamagedModSettingsFileIsKeptAside) {
    const json schema = {{"options", {{{"id", "level"}, {"name", "Level"}, {"type", "Enum"},
                                       {"options", {"Easy", "Hard"}}}}}};
    add_folder_mod("s", manifest("s", "fixture", {{"config_schema", schema}}));
    const std::filesystem::path file = app / "mod_config" / "s.json";
    // The comma after "Hard" makes this invalid JSON, although the stored level is easy to see.
    write_text(file, R"({"mod_id": "s", "storage": {"level": "Hard",}})");
    scan();
    // Nothing is salvaged from the damaged text: level has the value 0, "Easy", which an enum
    // without a default starts with, and not 1 for "Hard".
    EXPECT_EQ(manager->get_mod_config_value(index_of("s"), "level"), tarnix::config::ConfigValue(std::uint32_t{0}));
    EXPECT_EQ(read_text(app / "mod_config" / "s.json.damaged"), R"({"mod_id": "s", "storage": {"level": "Hard",}})");
    // Two saves are needed: the first may still find the damaged file in place as the one to back
    // up, and the second replaces that backup with a file the manager wrote.
    for (int round = 0; round < 2; round++) {
        manager->post_config_request(tarnix::mods::ModConfigQueueSaveMod{"s"});
        ASSERT_TRUE(manager->flush_config());
    }
    EXPECT_TRUE(json::accept(read_text(app / "mod_config" / "s.json.bak")));
    EXPECT_EQ(read_text(app / "mod_config" / "s.json.damaged"), R"({"mod_id": "s", "storage": {"level": "Hard",}})");
}

TEST_F(ModsList, ChangesRoundTripThroughTheFile) {
    add_folder_mod("a", manifest("a"));
    add_folder_mod("b", manifest("b", "fixture", {{"enabled_by_default", false}}));
    add_folder_mod("c", manifest("c", "fixture", {{"dependencies", {"b"}}, {"enabled_by_default", false}}));
    scan();
    manager->set_mod_index("", "c", 0);
    manager->set_mod_index("", "a", 1);
    // Both "b" and "c" are off by default, so "b" can be enabled only as the dependency of "c".
    manager->enable_mod("c", true, true); // b comes along, auto-enabled
    manager->enable_mod("a", false, true);
    manager->set_latest_game_mode("mode_y");
    ASSERT_TRUE(manager->flush_config());
    const json list = read_list();
    EXPECT_EQ(list["enabled_mods"], json::array({"c"})); // b is only auto-enabled
    EXPECT_EQ(list["latest_game_mode"], "mode_y");
    EXPECT_EQ(list["mod_order"], json::array({"c", "a", "b"}));
    // Keys in ascending order, four-space indents.
    EXPECT_EQ(read_text(app / "mods.json").find("    \"enabled_mods\""), 2u);

    // The new manager has only the files to go by. The list names just "c", so the auto-enabled
    // state of "b" has to be worked out again from the dependency.
    manager = make_manager();
    scan();
    EXPECT_EQ(order_ids(), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_TRUE(manager->is_mod_enabled("c"));
    EXPECT_TRUE(manager->is_mod_auto_enabled("b"));
    EXPECT_FALSE(manager->is_mod_enabled("a"));
    EXPECT_EQ(manager->get_latest_game_mode(), "mode_y");
}

TEST_F(ModsList, PerModSettingsRoundTripAndAForeignFileIsIgnored) {
    const json schema = {{"options", {{{"id", "level"}, {"name", "Level"}, {"type", "Enum"},
                                       {"options", {"Easy", "Hard"}}},
                                      {{"id", "scale"}, {"name", "Scale"}, {"type", "Number"}, {"precision", 1},
                                       {"default", 0.5}}}}};
    add_folder_mod("s", manifest("s", "fixture", {{"version", "1.2.3-x"}, {"config_schema", schema}}));
    add_folder_mod("t", manifest("t", "fixture", {{"config_schema", schema}}));
    // The values differ from both defaults, so it would show below if they were taken despite the
    // foreign mod_id.
    write_text(app / "mod_config" / "t.json",
               json({{"mod_id", "s"}, {"storage", {{"level", "Hard"}, {"scale", 2.5}}}}).dump());
    scan();
    manager->with_mod_config("s", [](tarnix::config::Config& c) {
        c.set_option_value("level", std::uint32_t{1});
        c.set_option_value("scale", 1.5);
    });
    manager->post_config_request(tarnix::mods::ModConfigQueueSaveMod{"s"});
    // A request for an unknown id is dropped: the flush still succeeds and no file is made for it.
    manager->post_config_request(tarnix::mods::ModConfigQueueSaveMod{"nobody"});
    ASSERT_TRUE(manager->flush_config());
    const json file = json::parse(read_text(app / "mod_config" / "s.json"));
    EXPECT_EQ(file["mod_id"], "s");
    EXPECT_EQ(file["mod_version"], "1.2.3-x");
    EXPECT_EQ(file["tarnix_version"], "1.0.0");
    // An enum is saved by its string and not its number: the 1 set above is written as "Hard", and
    // the second manager turns it back into 1.
    EXPECT_EQ(file["storage"]["level"], "Hard");
    EXPECT_EQ(file["storage"]["scale"], 1.5);
    EXPECT_FALSE(std::filesystem::exists(app / "mod_config" / "nobody.json"));

    // t's file names another mod: t keeps its defaults.
    const std::size_t t = index_of("t");
    EXPECT_EQ(manager->get_mod_config_value(t, "level"), tarnix::config::ConfigValue(std::uint32_t{0}));
    EXPECT_EQ(manager->get_mod_config_value(t, "scale"), tarnix::config::ConfigValue(0.5));

    manager = make_manager();
    scan();
    const std::size_t s = index_of("s");
    EXPECT_EQ(manager->get_mod_config_value(s, "level"), tarnix::config::ConfigValue(std::uint32_t{1}));
    EXPECT_EQ(manager->get_mod_config_value(s, "scale"), tarnix::config::ConfigValue(1.5));
}

// Run under ThreadSanitizer as well: the writer reads the state that these
// calls change.
TEST_F(ModsList, ABurstOfChangesIsWrittenOnceAfterItsQuietPeriod) {
    manager = make_manager(300ms);
    add_folder_mod("a", manifest("a"));
    add_folder_mod("b", manifest("b"));
    scan();
    // Ten changes 40 ms apart last about 400 ms, longer than the 300 ms quiet period. A wait
    // counted from the first change would have ended inside the loop, so each change has to start
    // it anew.
    for (int i = 0; i < 10; i++) {
        manager->enable_mod(i % 2 == 0 ? "a" : "b", i % 3 != 0, true);
        std::this_thread::sleep_for(40ms);
    }
    // Still gathering: the last change came less than the quiet period ago.
    EXPECT_FALSE(std::filesystem::exists(app / "mods.json"));
    // Polls with a generous limit instead of sleeping for a fixed time, so a slow machine does not
    // fail the test.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(app / "mods.json") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(std::filesystem::exists(app / "mods.json"));
    // Twice the quiet period, enough for a second write to show up if one were still pending.
    std::this_thread::sleep_for(600ms);
    // One write: a second one would have kept the first as the backup.
    EXPECT_FALSE(std::filesystem::exists(app / "mods.json.bak"));
    // The last states: i = 8 enabled "a" (8 % 3 != 0), i = 9 disabled "b".
    const json list = read_list();
    EXPECT_EQ(list["enabled_mods"], json::array({"a"}));
}

TEST_F(ModsList, AFlushWritesAtOnceWithoutWaitingForQuiet) {
    add_folder_mod("a", manifest("a"));
    scan();
    manager->enable_mod("a", false, true); // the quiet period is 100 s here
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(std::filesystem::exists(app / "mods.json"));
    ASSERT_TRUE(manager->flush_config());
    // With nothing enabled the member is written as an empty array and not left out.
    EXPECT_EQ(read_list()["enabled_mods"], json::array());
    EXPECT_TRUE(manager->flush_config()); // nothing pending: returns just the same
}

// The in-memory reading of the list, as the fuzz driver uses it: the same
// members taken, and nothing taken from a text that is no JSON.
TEST(ModsListText, ReadsTheMembersOfTheText) {
    struct Case {
        const char* text;
        bool read;
        std::string mode;
        std::vector<std::string> enabled, order;
    };
    // A member of the wrong type is read as empty, and one wrong element empties its whole array:
    // ["b", 3] gives no order at all. "[1]" is valid JSON and counts as read, but has no members
    // to take, so the mode stays as it was.
    const std::vector<Case> cases = {
        {R"({"mod_order": ["b", "a"], "enabled_mods": ["a"], "latest_game_mode": "m"})", true, "m", {"a"}, {"b", "a"}},
        {R"({"mod_order": ["b", 3], "enabled_mods": "a", "latest_game_mode": 7})", true, "", {}, {}},
        {"[1]", true, "kept", {}, {}},
        {"{corrupt", false, "kept", {}, {}},
        {"", false, "kept", {}, {}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.text);
        // A starting value that no row contains as input tells a mode left untouched from one that
        // was cleared to "".
        std::string mode = "kept";
        std::unordered_set<std::string> enabled;
        std::vector<std::string> order;
        EXPECT_EQ(tarnix::mods::read_mods_json_text(tc.text, mode, enabled, order), tc.read);
        EXPECT_EQ(mode, tc.mode);
        EXPECT_EQ(enabled, std::unordered_set<std::string>(tc.enabled.begin(), tc.enabled.end()));
        EXPECT_EQ(order, tc.order);
    }
}

} // namespace
