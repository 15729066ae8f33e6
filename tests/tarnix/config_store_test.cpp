/*
 * Checks the option store of a Config in memory: declared defaults, set, commit and revert,
 * dependencies between options, the queue of UI updates and the enum lookups. Many tests start
 * from make_config, whose order of declaration fixes the indices: mode 0, scale 1, flag 2, text 3.
 * They change the object by option id, then read the result back by index or id, or straight from
 * its public containers such as option_updates and disabled_options. Whether the Config asks for
 * confirmation decides if a set value is saved at once or stays pending, so the flag passed to
 * make_config matters in each test.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnix/config.h"

using namespace tarnix::config;

namespace {

// One recorded callback invocation. The defaulted comparison covers all three fields, so comparing
// two vectors of calls checks arguments, count and order together.
struct Call {
    ConfigValue new_value;
    ConfigValue old_value;
    OptionChangeContext context;
    bool operator==(const Call&) const = default;
};

const std::vector<EnumOption> modes = {{0, "Off", "Off"}, {1, "On", "On"}, {2, "Auto", "Automatic"}};

// A tab with an enum controller, a number, a bool and a string option.
Config make_config(bool confirm) {
    // With confirm true a set value stays pending until it is committed or reverted; with false it
    // becomes the saved value immediately.
    Config c("Graphics", "graphics", confirm);
    c.add_enum_option("mode", "Mode", "", modes, 0);
    // The last argument, 2.5, is the default that later tests read back.
    c.add_number_option("scale", "Scale", "", 0, 10, 1, 1, false, 2.5);
    c.add_bool_option("flag", "Flag", "", true);
    // The general form needs a type and an info alternative that agree; "abc" is the default value
    // of the option.
    c.add_option(ConfigOption{"text", "Text", "", false, ConfigOptionType::String, StringOptionInfo{"abc"}});
    return c;
}

// Returns the kinds queued for one option in queue order. The first match is enough because the
// queue gathers the kinds of an option in one entry; an empty result means nothing was queued for
// it.
std::vector<OptionUpdateKind> kinds_of(const Config& c, std::size_t index) {
    for (const OptionUpdate& u : c.option_updates) {
        if (u.option_index == index) {
            return u.kinds;
        }
    }
    return {};
}

} // namespace

TEST(ConfigValueTest, EqualityByAlternativeAndContent) {
    EXPECT_EQ(ConfigValue{}, ConfigValue{});
    EXPECT_EQ(ConfigValue{1u}, ConfigValue{1u});
    // The same number in another alternative is a different value, so the type of a literal is
    // part of each comparison in these tests: an enum needs 0u, a number 2.5.
    EXPECT_NE(ConfigValue{1u}, ConfigValue{1.0});
    EXPECT_NE(ConfigValue{true}, ConfigValue{1u});
    // NaN is unequal to itself, and the comparison of contents keeps that rule.
    EXPECT_NE(ConfigValue{std::nan("")}, ConfigValue{std::nan("")});
    EXPECT_EQ(ConfigValue{std::string("a")}, ConfigValue{std::string("a")});
}

TEST(ConfigStoreTest, DeclarationFillsDefaultsAndIndices) {
    Config c = make_config(true);
    EXPECT_EQ(c.file_name, "graphics.json");
    EXPECT_EQ(c.get_option_value("mode"), ConfigValue{0u});
    EXPECT_EQ(c.get_option_value("scale"), ConfigValue{2.5});
    EXPECT_EQ(c.get_pending_option_value("flag"), ConfigValue{true});
    EXPECT_EQ(c.get_option_value("text"), ConfigValue{std::string("abc")});
    // Reading the value of an unknown id gives the empty ConfigValue, while get_option_by_id
    // throws for one.
    EXPECT_EQ(c.get_option_value("missing"), ConfigValue{});
    EXPECT_EQ(c.get_option_by_index(2).id, "flag");
    // EXPECT_THROW sees only the exception's type. The inner catch checks the message and must
    // rethrow, or the outer macro would report that nothing was thrown.
    EXPECT_THROW(
        {
            try {
                c.get_option_by_id("nope");
            } catch (const std::out_of_range& e) {
                EXPECT_STREQ(e.what(), "Option ID not found: nope");
                throw;
            }
        },
        std::out_of_range);
    EXPECT_THROW(
        {
            try {
                // Four options make 3 the last valid index, so 4 is the first one refused.
                c.get_option_by_index(4);
            } catch (const std::out_of_range& e) {
                EXPECT_STREQ(e.what(), "Option index out of range: 4");
                throw;
            }
        },
        std::out_of_range);
    // Type and info that disagree fail with a variant-access error and add nothing.
    EXPECT_THROW(c.add_option(ConfigOption{"bad", "", "", false, ConfigOptionType::Bool, StringOptionInfo{}}),
                 std::bad_variant_access);
    EXPECT_FALSE(c.has_option("bad"));
}

TEST(ConfigStoreTest, PendingValueWithoutConfirmationIsTheDefault) {
    Config c = make_config(false);
    c.set_option_value("scale", 7.0);
    EXPECT_EQ(c.get_option_value("scale"), ConfigValue{7.0});
    // The set went straight to the saved value, so the pending side still holds the declared 2.5
    // and not 7.0.
    EXPECT_EQ(c.get_pending_option_value("scale"), ConfigValue{2.5});
}

// Change callbacks: which calls a sequence of set_option_value / commit /
// revert makes, with and without confirmation.
TEST(ConfigStoreTest, ChangeCallbacksTable) {
    // One row: the sets run in turn, then the commit, then the revert, as far as the row asks for
    // them. Expected calls list the new value, the old value and the context.
    struct Case {
        const char* name;
        bool confirm;
        std::vector<ConfigValue> sets; // values set on "mode" in turn
        bool save;
        bool revert;
        std::vector<Call> expected;
        bool pending_after;
    };
    // In "pending then save" the set reports 1 from 0 as Pending, and the commit reports 1 from 0
    // again as Saved: its old value is the saved 0, not the pending 1. In "pending and back" both
    // sets call back, yet nothing is pending afterwards, because 0 equals the saved value again.
    const std::vector<Case> cases = {
        {"immediate change", false, {1u}, false, false, {{1u, 0u, OptionChangeContext::Saved}}, false},
        {"immediate equal value", false, {0u}, false, false, {}, false},
        {"pending change", true, {2u}, false, false, {{2u, 0u, OptionChangeContext::Pending}}, true},
        {"pending and back",
         true,
         {2u, 0u},
         false,
         false,
         {{2u, 0u, OptionChangeContext::Pending}, {0u, 2u, OptionChangeContext::Pending}},
         false},
        {"pending then save",
         true,
         {1u},
         true,
         false,
         {{1u, 0u, OptionChangeContext::Pending}, {1u, 0u, OptionChangeContext::Saved}},
         false},
        {"pending then revert",
         true,
         {1u},
         false,
         true,
         {{1u, 0u, OptionChangeContext::Pending}, {0u, 1u, OptionChangeContext::Pending}},
         false},
        {"revert with nothing changed", true, {}, false, true, {}, false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Config c = make_config(tc.confirm);
        std::vector<Call> calls;
        c.add_option_change_callback("mode", [&](ConfigValue n, ConfigValue o, OptionChangeContext ctx) {
            calls.push_back({n, o, ctx});
        });
        for (const ConfigValue& v : tc.sets) {
            c.set_option_value("mode", v);
        }
        if (tc.save) {
            // save() also writes the file; the commit alone is what is under test.
            c.commit_option("mode");
        }
        if (tc.revert) {
            // A revert queues a Value update for all four options, changed or not, as the row
            // without sets shows. The exact match also shows that the earlier set of mode queued
            // nothing itself.
            c.revert_pending_values();
            for (std::size_t i = 0; i < 4; i++) {
                EXPECT_EQ(kinds_of(c, i), std::vector<OptionUpdateKind>{OptionUpdateKind::Value});
            }
        }
        EXPECT_EQ(calls, tc.expected);
        EXPECT_EQ(c.has_pending_changes(), tc.pending_after);
    }
}

TEST(ConfigStoreTest, UndeclaredIdsChangeNothing) {
    Config c = make_config(false);
    int calls = 0;
    c.add_option_change_callback("mode", [&](ConfigValue, ConfigValue, OptionChangeContext) { calls++; });
    c.set_option_value("ghost", 1u);
    c.commit_option("ghost");
    c.set_option_disabled("ghost", true);
    c.set_option_status_text("ghost", "x");
    c.set_option_description("ghost", "x");
    c.set_enum_value_disabled("ghost", 1, true);
    // Had this dependency been kept, setting mode to 1 below would disable its dependent and queue
    // an update.
    c.add_disable_dependency("ghost", "mode", 1u);
    c.add_option_change_callback("ghost", [&](ConfigValue, ConfigValue, OptionChangeContext) { calls++; });
    c.set_option_value("mode", 1u);
    // The one call comes from the callback on mode; the callback given for the undeclared id was
    // not attached to anything.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(c.option_updates.empty());
    EXPECT_TRUE(c.disabled_options.empty());
    EXPECT_FALSE(c.saved_values.contains("ghost"));
}

// Dependencies: the state of "scale" (index 1) and "flag" (index 2) after
// "mode" takes each value, with the updates queued by that change.
TEST(ConfigStoreTest, DependenciesTable) {
    struct Case {
        const char* name;
        std::uint32_t mode;
        bool scale_disabled;
        bool flag_hidden;
        // A kind names the state that changed, not its direction: Disabled is queued when scale
        // becomes enabled too.
        std::vector<OptionUpdateKind> scale_updates;
        std::vector<OptionUpdateKind> flag_updates;
    };
    // scale disabled while mode is Off or Auto; flag hidden while mode is Auto.
    const std::vector<Case> cases = {
        {"to On enables scale", 1, false, false, {OptionUpdateKind::Disabled}, {}},
        {"to Off again: no change", 0, true, false, {}, {}},
        {"to Auto hides flag", 2, true, true, {}, {OptionUpdateKind::Hidden}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Config c = make_config(false);
        // The values after the controller's id are alternatives: scale is disabled while mode
        // equals 0 or 2.
        c.add_disable_dependency("scale", "mode", 0u, 2u);
        c.add_hide_dependency("flag", "mode", 2u);
        for (std::size_t i = 0; i < 4; i++) {
            c.update_option_dependencies(i); // as a load does
        }
        EXPECT_TRUE(c.is_option_disabled(1));
        // Drops whatever the setup queued, so that only updates caused by the next set are
        // compared. Going from 0 to 2 then queues nothing for scale, since both values disable it.
        c.option_updates.clear();

        c.set_option_value("mode", tc.mode);
        EXPECT_EQ(c.is_option_disabled(1), tc.scale_disabled);
        EXPECT_EQ(c.is_option_hidden(2), tc.flag_hidden);
        EXPECT_EQ(kinds_of(c, 1), tc.scale_updates);
        EXPECT_EQ(kinds_of(c, 2), tc.flag_updates);
    }
}

TEST(ConfigStoreTest, DependencyEdgeCases) {
    Config c = make_config(true);
    // Two dependencies of one dependent share one list: the second replaces the values.
    c.add_disable_dependency("scale", "mode", 1u);
    c.add_disable_dependency("scale", "flag", std::vector<ConfigValue>{false});
    c.update_option_dependencies(0);
    EXPECT_FALSE(c.is_option_disabled(1)) << "mode 0 is not in the list {false}";
    // The shared list is now {false}. The bool false matches it, so flag disables scale, although
    // the unsigned 0 of mode did not.
    c.set_option_value("flag", false);
    EXPECT_TRUE(c.is_option_disabled(1));

    // Dependencies follow the pending value under confirmation.
    c.add_hide_dependency("text", "mode", 2u);
    c.set_option_value("mode", 2u);
    EXPECT_TRUE(c.is_option_hidden(3));
    // The saved value is still 0, so the hiding above can only come from the pending 2.
    EXPECT_EQ(c.get_option_value("mode"), ConfigValue{0u});

    // A statically hidden dependent never enters hidden_options.
    Config h("t", "t");
    h.add_bool_option("ctl", "", "", false);
    // The final true declares dep as hidden from the start. Its dependency matches below, but
    // there is no state left to change, so neither an entry nor an update appears.
    h.add_bool_option("dep", "", "", false, true);
    h.add_hide_dependency("dep", "ctl", std::vector<ConfigValue>{true});
    h.set_option_value("ctl", true);
    EXPECT_TRUE(h.hidden_options.empty());
    EXPECT_TRUE(h.option_updates.empty());

    // An equal value calls no callback but still re-evaluates its dependents.
    Config e("t", "t");
    e.add_bool_option("ctl", "", "", false);
    e.add_bool_option("dep", "", "", false);
    e.add_disable_dependency("dep", "ctl", std::vector<ConfigValue>{false});
    int calls = 0;
    e.add_option_change_callback("ctl", [&](ConfigValue, ConfigValue, OptionChangeContext) { calls++; });
    // ctl already holds false, so there is no change to report, but false is in the list of dep
    // and the evaluation disables it.
    e.set_option_value("ctl", false);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(e.is_option_disabled(1));
}

TEST(ConfigStoreTest, UiUpdateQueueKeepsFirstAppearanceOrderAndRepeats) {
    Config c = make_config(false);
    c.set_option_status_text("flag", "why");
    // Repeating the same text queues a second StatusText: texts are not compared with the current
    // one, unlike the disabled state below.
    c.set_option_status_text("flag", "why");
    c.set_option_description("mode", "new");
    c.set_enum_value_disabled("mode", 2, true);
    c.set_option_disabled("flag", true);
    c.set_option_disabled("flag", true); // already disabled: nothing queued
    ASSERT_EQ(c.option_updates.size(), 2u);
    // flag was touched first and so comes first, although mode has the lower index; the later
    // Disabled of flag joins its existing entry.
    EXPECT_EQ(c.option_updates[0].option_index, 2u);
    EXPECT_EQ(c.option_updates[0].kinds,
              (std::vector<OptionUpdateKind>{OptionUpdateKind::StatusText, OptionUpdateKind::StatusText,
                                             OptionUpdateKind::Disabled}));
    EXPECT_EQ(c.option_updates[1].kinds,
              (std::vector<OptionUpdateKind>{OptionUpdateKind::Description, OptionUpdateKind::EnumValueDisabled}));
    EXPECT_EQ(c.get_option_status_text(2), "why");
    EXPECT_EQ(c.get_option_status_text(0), "");
    EXPECT_TRUE(c.is_enum_value_disabled(0, 2));
    EXPECT_FALSE(c.is_enum_value_disabled(0, 1));
    EXPECT_EQ(c.get_option_by_id("mode").description, "new");
}

TEST(ConfigStoreTest, EnumLookups) {
    EXPECT_EQ(find_enum_option_by_key(modes, "aUTo")->value, 2u);
    EXPECT_EQ(find_enum_option_by_key(modes, ""), modes.end());
    // The whole key has to match apart from case; beginning with "Auto" is not enough.
    EXPECT_EQ(find_enum_option_by_key(modes, "Autoo"), modes.end());
    std::vector<EnumOption> with_empty = {{5, "", "none"}};
    EXPECT_EQ(find_enum_option_by_key(with_empty, "")->value, 5u);
    EXPECT_EQ(find_enum_option_by_value(modes, 1)->key, "On");
    EXPECT_TRUE(is_new_enum_option({}, "Off", 0));
    // An option is new only if both its key and its value are unused. Here the key is taken in
    // another case though 9 is free; in the next line the value 1 is taken though the key is free.
    EXPECT_FALSE(is_new_enum_option(modes, "OFF", 9));
    EXPECT_FALSE(is_new_enum_option(modes, "New", 1));
    EXPECT_TRUE(is_new_enum_option(modes, "New", 9));
}

TEST(ConfigStoreTest, RepeatedIdPointsToTheNewOption) {
    Config c("t", "t");
    c.add_bool_option("x", "first", "", false);
    c.add_bool_option("x", "second", "", true);
    // The first option stays in the schema, so the list grows to two, but its id now leads to the
    // second option and its default.
    EXPECT_EQ(c.get_config_schema().options.size(), 2u);
    EXPECT_EQ(c.get_option_by_id("x").name, "second");
    EXPECT_EQ(c.get_option_value("x"), ConfigValue{true});
}
