/*
 * Checks the renderer glue's plain logic without a device: graphics options turned into renderer
 * settings, the highest usable antialiasing level, the texture pack action queue, and the
 * recognition of the texture pack option. The first two are tables of inputs and expected results.
 * The queue test is one sequence in which each drain builds on the sets left by the drain before
 * it, so its steps can't be reordered.
 */
#include <tarnixui/renderer_glue.h>

#include <tarnix/config.h>

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace tarnixui::renderer;
using omnivale::renderer::GraphicsConfig;

TEST(SettingsMappingTest, ResolutionAspectAndColourFormat) {
    // The first four fields are option values, the rest the expected settings. In the third row,
    // res 1 gives a base of 2, and ds 3 makes the multiplier 2 * 3 = 6 with a downsample of 3. A
    // ds of 0 counts as 1, and the hr value 7 in the fourth row falls back to 0.
    struct Case {
        int res, ds, hr, hpfb;
        std::uint32_t resolution;
        double multiplier;
        std::uint32_t downsample, ext_aspect, color_format;
    } cases[] = {
        {0, 0, 0, 0, 2, 1, 1, 0, 2},
        {1, 0, 1, 1, 2, 2, 1, 2, 1},
        {1, 3, 2, 2, 2, 6, 3, 1, 0},
        {0, 4, 7, 0, 2, 4, 4, 0, 2},
        {2, 3, 0, 0, 1, 5, 1, 0, 2}, // the multiplier keeps its earlier value
    };
    for (const Case& c : cases) {
        GraphicsConfig g;
        g.res_option = c.res;
        g.ds_option = c.ds;
        g.hr_option = c.hr;
        g.hpfb_option = c.hpfb;
        g.ar_option = 1;
        g.msaa_option = 2;
        g.rr_option = 2;
        g.rr_manual_value = 144;
        UserSettings u;
        // A starting value that no other row expects, so the last row can show it was left alone
        // and the others that it was overwritten.
        u.resolution_multiplier = 5;
        apply_settings_mapping(g, u);
        EXPECT_EQ(u.resolution, c.resolution) << c.res << "," << c.ds;
        EXPECT_EQ(u.resolution_multiplier, c.multiplier) << c.res << "," << c.ds;
        EXPECT_EQ(u.downsample_multiplier, c.downsample) << c.res << "," << c.ds;
        EXPECT_EQ(u.ext_aspect_ratio, c.ext_aspect);
        if (c.hr == 1) {
            // 16 / 9, checked only for the hr value that sets a target.
            EXPECT_DOUBLE_EQ(u.ext_aspect_target, 1.7777777777777777);
        }
        EXPECT_EQ(u.internal_color_format, c.color_format);
        EXPECT_EQ(u.aspect_ratio, 1u);
        EXPECT_EQ(u.antialiasing, 2u);
        EXPECT_EQ(u.refresh_rate, 2u);
        EXPECT_EQ(u.refresh_rate_target, 144);
        EXPECT_EQ(u.display_buffering, 1u);
    }
    // Option 0 maps to 3 and the options 1 to 3 move down by one. A value outside the list, such
    // as 9, gets the same result as 0.
    EXPECT_EQ(graphics_api_for(0), 3u);
    EXPECT_EQ(graphics_api_for(1), 0u);
    EXPECT_EQ(graphics_api_for(2), 1u);
    EXPECT_EQ(graphics_api_for(3), 2u);
    EXPECT_EQ(graphics_api_for(9), 3u);
}

// The level is the number of unbroken set bits from bit 1 upwards in both masks. 0b1010 stops at
// the missing bit 2 and gives 1, and 0b1100 lacks bit 1 and gives 0 despite its higher bits.
// Without sample locations the level is 0 whatever the masks hold.
TEST(MaxMsaaTest, LevelFromBothFormatsAndSampleLocations) {
    struct Case {
        bool locations;
        std::uint32_t color, depth, level;
    } cases[] = {
        {true, 0b1110, 0b1110, 3}, {true, 0b0110, 0b1110, 2}, {true, 0b1110, 0b0010, 1},
        {true, 0b1100, 0b1110, 0}, {false, 0b1110, 0b1110, 0}, {true, 0b1010, 0b1010, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(max_msaa_level(c.locations, c.color, c.depth), c.level);
    set_max_msaa(2);
    EXPECT_EQ(get_max_msaa(), 2u);
}

TEST(TexturePackQueueTest, ActionsApplyInOrderAndUnknownModsAreLeftOut) {
    TexturePackSets sets;
    std::map<std::string, std::int32_t> order{{"a", 0}, {"b", 2}, {"c", 1}};
    auto index = [&](const std::string& id) {
        auto it = order.find(id);
        // -1 marks a mod as unknown, which is how "gone" drops out of the result.
        return it == order.end() ? -1 : it->second;
    };
    EXPECT_FALSE(drain_texture_pack_actions(sets, index)) << "nothing queued, nothing to reload";
    enable_texture_pack("a");
    enable_texture_pack("b");
    enable_texture_pack("c");
    enable_texture_pack("gone"); // no longer in the load order
    secondary_disable_texture_pack("c");
    auto packs = drain_texture_pack_actions(sets, index);
    ASSERT_TRUE(packs);
    // Sorted by falling index, not in the order of enabling: b has 2 and a has 0. c is enabled but
    // switched off by the secondary setting, and a pack needs both.
    EXPECT_EQ(*packs, (std::vector<std::string>{"b", "a"}));
    secondary_enable_texture_pack("c");
    disable_texture_pack("b");
    packs = drain_texture_pack_actions(sets, index);
    ASSERT_TRUE(packs);
    // a was not queued again; it is still in the sets from the first drain. c now passes both
    // settings, and its index 1 puts it ahead of a.
    EXPECT_EQ(*packs, (std::vector<std::string>{"c", "a"}));
    trigger_texture_pack_update();
    // A bare trigger changes neither set but still counts as queued work, so the same two packs
    // come back and not an empty result.
    packs = drain_texture_pack_actions(sets, index);
    ASSERT_TRUE(packs);
    EXPECT_EQ(packs->size(), 2u);
}

TEST(TexturePackOptionTest, OnlyTheSpecialIdWithTheRightShape) {
    tarnix::config::ConfigOption option;
    option.id = "_tarnix_texture_pack_enabled";
    option.type = tarnix::config::ConfigOptionType::Bool;
    option.info = tarnix::config::BoolOptionInfo{};
    EXPECT_TRUE(texture_pack_option_enabled(option, false));
    option.type = tarnix::config::ConfigOptionType::Enum;
    option.info = tarnix::config::EnumOptionInfo{{{0, "off", "Off"}, {1, "on", "On"}}, 0};
    EXPECT_TRUE(texture_pack_option_enabled(option, false));
    // An enum needs both its off and on entries to qualify; with one entry the right id isn't
    // enough.
    option.info = tarnix::config::EnumOptionInfo{{{0, "off", "Off"}}, 0};
    EXPECT_FALSE(texture_pack_option_enabled(option, false));
    option.type = tarnix::config::ConfigOptionType::Number;
    EXPECT_FALSE(texture_pack_option_enabled(option, false));
    option.id = "other";
    option.type = tarnix::config::ConfigOptionType::Bool;
    EXPECT_FALSE(texture_pack_option_enabled(option, false));
}

} // namespace
