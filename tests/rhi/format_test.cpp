/*
 * Checks the renderer's plain data types with no device behind them: the byte size of each format
 * value, the sample positions that a multisampling setting fills in, and the defaults of the
 * descriptor structs. The size test walks numeric ranges of the enum, so moving a value into a
 * range of another size breaks it. The multisampling tests build the type with and without support
 * for sample locations and read back its count, flag and positions. The tests share no state.
 */
#include <grael/render_types.h>

#include <gtest/gtest.h>

namespace grael {
namespace {

TEST(RhiRenderFormatSize, ElementSizesOfEveryRow) {
    struct Row {
        uint32_t first, last, bytes;
    };
    // Inclusive ranges that leave no gap from 1 to 74, so each value is checked once; a format
    // added in the middle shifts the ranges after it.
    const Row rows[] = {{1, 4, 16},  {5, 8, 12},   {9, 14, 8},   {15, 18, 8}, {19, 23, 4},  {24, 24, 4},
                        {25, 30, 4}, {31, 32, 4},  {33, 33, 8},  {34, 36, 4}, {37, 41, 2},  {42, 43, 2},
                        {44, 44, 2}, {45, 48, 2},  {49, 53, 1},  {54, 56, 8}, {57, 59, 16}, {60, 62, 16},
                        {63, 65, 8}, {66, 68, 16}, {69, 71, 16}, {72, 74, 16}};
    for (const Row& row : rows) {
        for (uint32_t v = row.first; v <= row.last; v++) {
            EXPECT_EQ(RenderFormatSize(static_cast<RenderFormat>(v)), row.bytes) << "format " << v;
        }
    }
}

TEST(RhiRenderFormatSize, NamedFormatsAndOutOfRange) {
    EXPECT_EQ(RenderFormatSize(RenderFormat::R8G8B8A8_UNORM), 4u);
    EXPECT_EQ(RenderFormatSize(RenderFormat::D32_FLOAT_S8_UINT), 8u);
    // For block-compressed formats the size is that of one 4x4 block, not of a pixel.
    EXPECT_EQ(RenderFormatSize(RenderFormat::BC7_TYPELESS), 16u);
    EXPECT_EQ(RenderFormatSize(RenderFormat::UNKNOWN), 1u);
    // 75 is the first value past the table; it gets 1 like UNKNOWN, not 0.
    EXPECT_EQ(RenderFormatSize(static_cast<RenderFormat>(75)), 1u);
    EXPECT_EQ(RenderFormatSize(static_cast<RenderFormat>(0xFFFFFFFFu)), 1u);
}

TEST(RhiRenderMultisampling, WithoutSupportIsOneSampleAtTheCentre) {
    const RenderMultisampling ms(4, false);
    EXPECT_EQ(ms.sampleCount, 1u);
    EXPECT_FALSE(ms.sampleLocationsEnabled);
    for (const auto& loc : ms.sampleLocations) {
        EXPECT_EQ(loc.x, 0);
        EXPECT_EQ(loc.y, 0);
    }
}

TEST(RhiRenderMultisampling, StandardLocationsPerCount) {
    struct Case {
        uint32_t count;
        bool enabled;
        std::vector<std::pair<int, int>> locations;
    };
    // A coordinate is twice the eighths less 8: (3, 1) becomes (2*3 - 8, 2*1 - 8) = (-2, -6).
    const Case cases[] = {
        {1, false, {}},
        // Sixteenths of a pixel from the centre: the usual patterns, whose eighths from the
        // corner are (2, 2), (6, 6); (3, 1), (7, 3), (1, 5), (5, 7); (4, 2), (3, 5) ...
        {2, true, {{-4, -4}, {4, 4}}},
        {4, true, {{-2, -6}, {6, -2}, {-6, 2}, {2, 6}}},
        {8, true, {{0, -4}, {-2, 2}, {4, 0}, {-4, -6}, {-6, 4}, {-8, -2}, {2, 6}, {6, -8}}},
        {16, true, {}}, // no standard pattern: every location stays at the centre
    };
    for (const Case& c : cases) {
        const RenderMultisampling ms(c.count, true);
        EXPECT_EQ(ms.sampleCount, c.count);
        EXPECT_EQ(ms.sampleLocationsEnabled, c.enabled) << c.count;
        // Walks all 16 slots, so those beyond the sample count must lie at the centre too.
        for (size_t i = 0; i < 16; i++) {
            const auto expected = i < c.locations.size() ? c.locations[i] : std::pair<int, int>{0, 0};
            EXPECT_EQ(ms.sampleLocations[i].x, expected.first) << c.count << " sample " << i;
            EXPECT_EQ(ms.sampleLocations[i].y, expected.second) << c.count << " sample " << i;
        }
    }
}

TEST(RhiRenderTypes, DefaultsMeanNothingChosen) {
    const RenderTextureDesc tex;
    EXPECT_EQ(tex.multisampling.sampleCount, 1u);
    EXPECT_FALSE(tex.multisampling.sampleLocationsEnabled);
    EXPECT_EQ(tex.format, RenderFormat::UNKNOWN);
    const RenderTextureViewDesc view;
    EXPECT_EQ(view.mipLevels, 0xFFFFFFFFu);
    EXPECT_EQ(view.arraySize, 0xFFFFFFFFu);
    EXPECT_EQ(RenderDeviceDescription{}.name, "Unknown");
}

} // namespace
} // namespace grael
