/*
 * Checks the state a manager keeps about opened mods without loading them: enabled and
 * auto-enabled mods, load order, game mode counts and settings. Each test writes its mods, scans
 * once and then changes the state through the manager. In the first two tests the steps build on
 * each other, so each expected result depends on the calls before it and the order of the steps
 * matters.
 */
#include <set>

#include "mod_manager_fixture.h"

namespace {

using namespace mod_test;
using nlohmann::json;
using tarnix::mods::DependencyStatus;
using tarnix::mods::no_index;

class ModManagerState : public ModManagerTest {
protected:
    // Filters the given ids down to the auto-enabled ones, so a single set comparison shows both
    // what is missing and what should not be there.
    std::set<std::string> auto_enabled(std::initializer_list<const char*> ids) const {
        std::set<std::string> out;
        for (const char* id : ids) {
            if (manager->is_mod_auto_enabled(id)) {
                out.insert(id);
            }
        }
        return out;
    }
};

// The required chain is a to b to c, d shares b and also needs "ghost", which has no mod, and x
// and y need each other. All are off by default, so each enabled state comes from the calls below.
TEST_F(ModManagerState, EnablingFollowsRequiredDependenciesThroughChainsAndCycles) {
    add_folder_mod("a", manifest("a", "fixture", {{"enabled_by_default", false}, {"dependencies", {"b"}},
                                                 {"optional_dependencies", {"opt"}}}));
    add_folder_mod("b", manifest("b", "fixture", {{"enabled_by_default", false}, {"dependencies", {"c:1.0.0"}}}));
    add_folder_mod("c", manifest("c", "fixture", {{"enabled_by_default", false}}));
    add_folder_mod("d", manifest("d", "fixture", {{"enabled_by_default", false}, {"dependencies", {"b", "ghost"}}}));
    add_folder_mod("x", manifest("x", "fixture", {{"enabled_by_default", false}, {"dependencies", {"y"}}}));
    add_folder_mod("y", manifest("y", "fixture", {{"enabled_by_default", false}, {"dependencies", {"x"}}}));
    add_folder_mod("opt", manifest("opt", "fixture", {{"enabled_by_default", false}}));
    ASSERT_TRUE(scan().empty());
    // The list includes "opt" to show that optional dependencies are not followed, and "ghost"
    // although no such mod exists.
    const auto all = {"a", "b", "c", "d", "x", "y", "opt", "ghost"};

    // Enabling an unknown id must have no effect, as the exact sets below would show.
    manager->enable_mod("nobody", true, false);
    manager->enable_mod("a", true, false);
    EXPECT_TRUE(manager->is_mod_enabled("a"));
    EXPECT_EQ(auto_enabled(all), (std::set<std::string>{"b", "c"}));

    manager->enable_mod("d", true, false);
    // A dependency that no opened mod has is still recorded.
    EXPECT_EQ(auto_enabled(all), (std::set<std::string>{"b", "c", "ghost"}));
    // a no longer needs b, but d still does, and through b also c. An auto-enabled mod is dropped
    // only when no enabled mod reaches it any more.
    manager->enable_mod("a", false, false);
    EXPECT_FALSE(manager->is_mod_enabled("a"));
    EXPECT_EQ(auto_enabled(all), (std::set<std::string>{"b", "c", "ghost"})); // d still needs them
    manager->enable_mod("d", false, false);
    EXPECT_TRUE(auto_enabled(all).empty());

    // The walk has to stop at mods it has already reached. x is itself in the set because y
    // requires it.
    manager->enable_mod("x", true, false);
    EXPECT_EQ(auto_enabled(all), (std::set<std::string>{"x", "y"}));
}

TEST_F(ModManagerState, LoadOrderMovesWithinTheModsOfOneGame) {
    for (const char* id : {"f1", "o1", "f2", "f3"}) {
        add_folder_mod(id, manifest(id, id[0] == 'o' ? "other" : "fixture"));
    }
    scan();
    // Put the opening order aside: the test states the order it wants.
    manager->set_mod_index("", "f1", 0);
    // With an empty game id the position counts across the mods of all games.
    manager->set_mod_index("", "o1", 1);
    manager->set_mod_index("", "f2", 2);
    manager->set_mod_index("", "f3", 3);
    ASSERT_EQ(order_ids(), (std::vector<std::string>{"f1", "o1", "f2", "f3"}));

    manager->set_mod_index("fixture", "f3", 0);
    EXPECT_EQ(order_ids(), (std::vector<std::string>{"f3", "f1", "o1", "f2"}));
    manager->set_mod_index("fixture", "f3", 2); // among f1, f2: before nothing, at the end
    EXPECT_EQ(order_ids(), (std::vector<std::string>{"f1", "o1", "f2", "f3"}));
    // The position is counted among the other mods of the game, with the moved one taken out. Here
    // f2 and f3 remain, so 1 means directly before f3. o1 is not counted, and ends up in front
    // only because f1 left its place.
    manager->set_mod_index("fixture", "f1", 1);
    EXPECT_EQ(order_ids(), (std::vector<std::string>{"o1", "f2", "f1", "f3"}));
    manager->set_mod_index("fixture", "f1", 1); // its own place
    EXPECT_EQ(order_ids(), (std::vector<std::string>{"o1", "f2", "f1", "f3"}));
    // A position past the end is cut back to the last place.
    manager->set_mod_index("fixture", "f2", 50);
    EXPECT_EQ(order_ids(), (std::vector<std::string>{"o1", "f1", "f3", "f2"}));
    // get_mod_index counts across all games: o1 and f1 come before f3, which makes 2, although f3
    // is second among the mods of its own game.
    EXPECT_EQ(manager->get_mod_index("f3"), 2u);
    EXPECT_EQ(manager->get_mod_index("nobody"), no_index);
    auto details = manager->get_mod_details_for_game("fixture");
    ASSERT_EQ(details.size(), 3u);
    EXPECT_EQ(details[0].mod_id, "f1");
    EXPECT_EQ(details[2].mod_id, "f2");
    EXPECT_EQ(manager->get_mod_details_for_game("").size(), 4u);
    EXPECT_TRUE(manager->get_mod_details_for_game("unregistered").empty());
}

// With true, disabled game modes are counted too, so "fixture" has g1 and g2; with false, only g1.
// An empty game id covers both games and adds g3. "plain" is not a game mode and does not count.
TEST_F(ModManagerState, GameModeCountsAndKnownIssues) {
    add_folder_mod("g1", manifest("g1", "fixture", {{"custom_gamemode", true}}));
    add_folder_mod("g2", manifest("g2", "fixture", {{"custom_gamemode", true}, {"enabled_by_default", false}}));
    add_folder_mod("g3", manifest("g3", "other", {{"custom_gamemode", true}}));
    add_folder_mod("plain", manifest("plain"));
    scan();
    EXPECT_EQ(manager->count_game_mode_mods("fixture", true), 2u);
    EXPECT_EQ(manager->count_game_mode_mods("fixture", false), 1u);
    EXPECT_EQ(manager->count_game_mode_mods("", true), 3u);
    EXPECT_EQ(manager->count_game_mode_mods("", false), 2u);
    EXPECT_EQ(manager->count_game_mode_mods("unregistered", true), 0u);
    EXPECT_FALSE(manager->check_known_issue("g1", {1, 0, 0, ""}));
    EXPECT_EQ(manager->has_known_issue("g1"), 0);
    // None of these mods declares a dependency, so it does not matter which one was opened as
    // index 0.
    EXPECT_EQ(manager->is_dependency_met(0, "anything"), DependencyStatus::NotDeclared);
}

// with_mod_config returns whether the mod was found. For an unknown id the callback must not run
// at all, so that callback reports a test failure if it is called.
TEST_F(ModManagerState, SettingsAreChangedUnderTheStorageLock) {
    add_folder_mod("s", manifest("s", "fixture", {{"config_schema", {{"options", {{{"id", "n"}, {"name", "N"},
                                                                                    {"type", "Number"}}}}}}}));
    scan();
    EXPECT_TRUE(manager->with_mod_config("s", [](tarnix::config::Config& c) { c.set_option_value("n", 4.0); }));
    EXPECT_FALSE(manager->with_mod_config("nobody", [](tarnix::config::Config&) { ADD_FAILURE(); }));
    // "s" is the only mod, so it has index 0, and the value set inside the callback must be
    // visible through the manager's own getter.
    EXPECT_EQ(manager->get_mod_config_value(0, "n"), tarnix::config::ConfigValue(4.0));
}

} // namespace
