// The graphics and sound tabs: their options and files, what reaches the
// renderer and the audio output, and the reports other threads make.

#include "test_support/settings_tabs_fixture.h"

#include <tarnixui/renderer_glue.h>

#include <omnivale/renderer.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using namespace tarnixui::config;
using menus_test::option_index;
using menus_test::tabs;
using tarnix::config::ConfigValue;
using tarnix::config::OptionChangeContext;

// Exercises the graphics and sound tabs from file to consumer: values are loaded or edited, then
// read back from the config, its JSON file, the renderer's configuration or the volume getter. The
// tests share the one set of tabs returned by tabs(), so each sets the values it depends on by
// loading them or by removing the file first. Reports and the fullscreen toggle are only recorded
// for the tab, which takes them over in process_graphics_reports(), so the order of those calls is
// part of what is tested.
std::uint32_t saved_enum(const tarnix::config::Config& config, const std::string& id) {
    return std::get<std::uint32_t>(config.get_option_value(id));
}
std::string status_of(const tarnix::config::Config& config, const std::string& id) {
    return config.get_option_status_text(option_index(config, id));
}

// Builds the whole configuration expected in the renderer. The three parameters are the fields
// these tests vary; the fixed ones are the defaults, so comparing against it also shows that no
// other option has moved.
omnivale::renderer::GraphicsConfig record(std::int32_t res, std::int32_t wm, std::int32_t ds) {
    omnivale::renderer::GraphicsConfig g;
    g.developer_mode = false;
    g.res_option = res;
    g.wm_option = wm;
    g.hr_option = 1;
    g.api_option = 0;
    g.ar_option = 1;
    g.msaa_option = 1;
    g.rr_option = 1;
    g.hpfb_option = 2;
    g.rr_manual_value = 60;
    g.ds_option = ds;
    return g;
}

// Runs first in its own process and also first in a whole-program run: no
// tab exists yet.
TEST(SettingsTabs, GettersBeforeTheirTabIsCreated) {
    // Turns a call into a string that can be compared: the text of a std::runtime_error, or "no
    // error" if the call returns. Any other exception type escapes and fails the test.
    auto message = [](auto call) {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([] { get_main_volume(); }),
              "sound config has not been created yet. Call create_sound_tab() first.");
    EXPECT_EQ(message([] { toggle_fullscreen(); }),
              "Graphics config has not been created yet. Call create_graphics_tab() first.");
    EXPECT_EQ(message([] { update_msaa_availability(true); }),
              "Graphics config has not been created yet. Call create_graphics_tab() first.");
    // Building the description needs no tab, unlike the calls above.
    EXPECT_NE(build_framerate_description(60).find("60hz"), std::string::npos);
}

TEST(GraphicsTab, OptionsAreDeclaredInOrderWithTheirDefaults) {
    tarnix::config::Config& g = *tabs().graphics;
    std::vector<std::string> ids;
    for (const auto& option : g.schema.options) ids.push_back(option.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"developer_mode", "res_option", "ds_option", "ar_option", "wm_option",
                                             "rr_option", "rr_manual_value", "msaa_option", "hr_option", "api_option",
                                             "hpfb_option"}));
    EXPECT_TRUE(g.requires_confirmation);
    EXPECT_TRUE(g.get_option_by_id("developer_mode").hidden);
    EXPECT_TRUE(g.get_option_by_id("hpfb_option").hidden);
    EXPECT_EQ(g.get_option_by_id("rr_manual_value").name, "");

    // A fresh folder: the defaults are written and handed to the renderer.
    std::filesystem::remove(tabs().folder / "graphics.json");
    ASSERT_TRUE(g.load());
    // Auto is value 2 of res_option, so the defaults read as auto resolution, windowed, no
    // downsampling.
    EXPECT_EQ(omnivale::renderer::get_graphics_config(), record(2, 0, 0));
    const nlohmann::json file = tabs().read_file(g);
    EXPECT_EQ(file["res_option"], "Auto");
    EXPECT_EQ(file["ds_option"], 0); // a number, not its key
    EXPECT_EQ(file["hr_option"], "Clamp16x9");
    EXPECT_EQ(file["rr_manual_value"], 60);
    EXPECT_TRUE(g.is_option_disabled(option_index(g, "ds_option")));
    EXPECT_TRUE(g.is_option_hidden(option_index(g, "rr_manual_value")));
    const std::string tail = "Detected display refresh rate: 60hz</tarnix-color>";
    const std::string& description = g.get_option_by_id("rr_option").description;
    // Only the end is compared, as the text before it is not under test. A description shorter
    // than the tail would wrap the subtraction, and substr would then throw std::out_of_range.
    EXPECT_EQ(description.substr(description.size() - tail.size()), tail);
}

TEST(GraphicsTab, StoredDownsamplingIsReadInEveryForm) {
    struct Case {
        nlohmann::json stored;
        std::uint32_t expected;
    };
    // Numbers lose their fraction (4.9 gives 4), booleans count as 0 or 1, and keys match in
    // either case ("2X" gives 2). Unknown keys, null, arrays and objects fall back to 0, which is
    // off.
    const std::vector<Case> cases = {
        {4, 4},    {2, 2},     {0, 0},    {4.9, 4}, {true, 1},    {false, 0},  {"4x", 4},
        {"2X", 2}, {"Off", 0}, {"8x", 0}, {"", 0},  {nullptr, 0}, {{1, 2}, 0}, {nlohmann::json::object(), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::get<std::uint32_t>(downsampling_from_json(c.stored)), c.expected) << c.stored.dump();
    }

    // A file holding the key: read without an error, shown with its status,
    // and written back as a number on the next save.
    tarnix::config::Config& g = *tabs().graphics;
    tabs().load(g, {{"res_option", "Original"}, {"ds_option", "4x"}, {"wm_option", "Windowed"}});
    EXPECT_EQ(saved_enum(g, "ds_option"), 4u);
    EXPECT_EQ(status_of(g, "ds_option"), "Rendered in 960p and scaled to 240p");
    // Loading alone hands the values to the renderer; no separate apply is needed.
    EXPECT_EQ(omnivale::renderer::get_graphics_config(), record(0, 0, 4));
    ASSERT_TRUE(g.save());
    EXPECT_EQ(tabs().read_file(g)["ds_option"], 4);
}

// A hand-edited target far outside the option's range saturates on its way to
// the renderer instead of converting with undefined results (1e300 became
// INT32_MIN on x86-64).
TEST(GraphicsTab, ManualRefreshRateFromAHandEditedFileSaturates) {
    tarnix::config::Config& g = *tabs().graphics;
    // 4294967296 is 2 to the power 32, which would become 0 if only its low 32 bits were kept. The
    // fractions show rounding toward zero: 144.7 gives 144 and -7.9 gives -7. The lowest int is
    // written as a subtraction because 2147483648 does not fit an int.
    const std::vector<std::pair<double, std::int32_t>> cases = {
        {1e300, 2147483647}, {-1e300, -2147483647 - 1}, {4294967296.0, 2147483647}, {144.7, 144}, {-7.9, -7}};
    for (const auto& [stored, expected] : cases) {
        tabs().load(g, {{"rr_manual_value", stored}});
        EXPECT_EQ(omnivale::renderer::get_graphics_config().rr_manual_value, expected) << stored;
    }
}

TEST(GraphicsTab, DownsamplingStatusFollowsThePage) {
    tarnix::config::Config& g = *tabs().graphics;
    tabs().load(g, {{"res_option", "Original2x"}, {"ds_option", 2}});
    EXPECT_EQ(status_of(g, "ds_option"), "Rendered in 960p and scaled to 480p");
    struct Step {
        const char* id;
        std::uint32_t value;
        const char* status;
    };
    // The steps build on each other, each changing one option and keeping the rest. The first has
    // 480p times 4, shown as 4K; the second keeps the factor 4 but drops to 240p, giving 960p; the
    // third halves that to 480p. The last reaches auto resolution with downsampling already off,
    // and the status still explains why it is not available.
    const std::vector<Step> steps = {
        {"ds_option", 4, "Rendered in 4K and scaled to 480p"},
        {"res_option", 0, "Rendered in 960p and scaled to 240p"},
        {"ds_option", 2, "Rendered in 480p and scaled to 240p"},
        {"ds_option", 0, ""},
        {"res_option", 2, "Downsampling is not available at auto resolution"},
    };
    for (const Step& s : steps) {
        g.set_option_value(s.id, s.value);
        EXPECT_EQ(status_of(g, "ds_option"), s.status) << s.id << " " << s.value;
    }
    EXPECT_TRUE(g.is_option_disabled(option_index(g, "ds_option")));
    // Pending edits have not reached the renderer; discarding brings the
    // saved values back.
    EXPECT_EQ(omnivale::renderer::get_graphics_config(), record(1, 0, 2));
    g.revert_pending_values();
    EXPECT_EQ(status_of(g, "ds_option"), "Rendered in 960p and scaled to 480p");
}

TEST(GraphicsTab, RendererReportsReachTheTabOnTheUiThread) {
    tarnix::config::Config& g = *tabs().graphics;
    const std::size_t msaa = option_index(g, "msaa_option");
    tarnixui::renderer::set_max_msaa(2); // up to 4X
    update_msaa_availability(true);
    update_framerate_description(144);
    // Value 3 lies above the reported maximum of 2, yet it stays selectable until the reports are
    // processed.
    EXPECT_FALSE(g.is_enum_value_disabled(msaa, 3)); // recorded only
    process_graphics_reports();
    EXPECT_FALSE(g.is_enum_value_disabled(msaa, 1));
    EXPECT_FALSE(g.is_enum_value_disabled(msaa, 2));
    EXPECT_TRUE(g.is_enum_value_disabled(msaa, 3));
    EXPECT_FALSE(g.is_option_disabled(msaa));
    // Both refresh rate options carry the same text, so a new rate has to update the two of them.
    for (const char* id : {"rr_option", "rr_manual_value"}) {
        const std::string& d = g.get_option_by_id(id).description;
        EXPECT_EQ(d, build_framerate_description(144));
        EXPECT_NE(d.find("Detected display refresh rate: 144hz</tarnix-color>"), std::string::npos);
    }

    // Without support the whole option is disabled, rather than single values as above.
    update_msaa_availability(false);
    process_graphics_reports();
    EXPECT_TRUE(g.is_option_disabled(msaa));
    EXPECT_EQ(status_of(g, "msaa_option"), "Not available (missing sample positions support)");
    EXPECT_EQ(saved_enum(g, "msaa_option"), 1u); // the stored value stays
}

TEST(GraphicsTab, FullscreenToggleSwitchesTheRendererAtOnce) {
    tarnix::config::Config& g = *tabs().graphics;
    tabs().load(g, {{"res_option", "Auto"}, {"wm_option", "Windowed"}});
    toggle_fullscreen();
    // The renderer has switched before the tab has processed anything.
    EXPECT_EQ(omnivale::renderer::get_graphics_config().wm_option, 1);
    process_graphics_reports();
    EXPECT_EQ(saved_enum(g, "wm_option"), 1u);
    // The toggle is committed to the tab, so it must not be left as an edit waiting for
    // confirmation.
    EXPECT_FALSE(g.has_pending_changes());
    toggle_fullscreen();
    // The second toggle has to start from the first one's result: 1 to 0 to 1. If both started
    // from the tab's saved 1, the outcome would be 0.
    toggle_fullscreen(); // twice before the UI thread looks: back to fullscreen
    EXPECT_EQ(omnivale::renderer::get_graphics_config().wm_option, 1);
    process_graphics_reports();
    EXPECT_EQ(saved_enum(g, "wm_option"), 1u);

    // It starts from the page's unapplied value: saved windowed, fullscreen
    // chosen on the page, F11 gives windowed.
    toggle_fullscreen();
    process_graphics_reports();
    ASSERT_EQ(saved_enum(g, "wm_option"), 0u);
    // Saved is now 0 and pending is 1, so the two possible starting points give different results:
    // toggling the pending value gives 0, toggling the saved one would give 1. The aspect ratio
    // edit is there to show that unrelated pending edits survive.
    g.set_option_value("wm_option", std::uint32_t{1});
    g.set_option_value("ar_option", std::uint32_t{0});
    toggle_fullscreen();
    EXPECT_EQ(omnivale::renderer::get_graphics_config().wm_option, 0);
    process_graphics_reports();
    EXPECT_EQ(saved_enum(g, "wm_option"), 0u);
    // The pending value must follow too, or applying the page later would bring fullscreen back.
    EXPECT_EQ(std::get<std::uint32_t>(g.get_pending_option_value("wm_option")), 0u);
    EXPECT_EQ(saved_enum(g, "ar_option"), 1u); // only the window mode was committed
    EXPECT_TRUE(g.has_pending_changes());
    // Drops the aspect ratio edit that is still pending, since the tab is shared with the other
    // tests.
    g.revert_pending_values();
}

TEST(SoundTab, MainVolumeIsStoredAndPublished) {
    tarnix::config::Config& s = *tabs().sound;
    EXPECT_EQ(&get_sound_config(), &s);
    EXPECT_FALSE(s.requires_confirmation);
    std::filesystem::remove(tabs().folder / "sound.json");
    ASSERT_TRUE(s.load());
    EXPECT_EQ(get_main_volume(), 100.0);
    EXPECT_EQ(tabs().read_file(s)["main_volume"], 100);
    // This tab asks for no confirmation, so an edit reaches get_main_volume() without a commit.
    // Zero is a real volume here, not a missing value that falls back to 100.
    s.set_option_value("main_volume", 0.0);
    EXPECT_EQ(get_main_volume(), 0.0);
    // A whole number in the file is read as a double, and loading publishes it just as an edit
    // does.
    tabs().load(s, {{"main_volume", 37}});
    EXPECT_EQ(get_main_volume(), 37.0);
}

} // namespace
