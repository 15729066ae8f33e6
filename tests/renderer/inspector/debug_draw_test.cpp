// The debug-draw context: primitives per layer become draw lists, the sorted
// ones farthest first and merged across kinds; the input-driven mode state.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "inspector/debug_draw.h"
#include "inspector_state/debugger_hover.h"

namespace Prismo {
namespace {

DebugDrawVertex at(float x, float y = 0, float z = 0, u32 word = 0) { return {x, y, z, 0, word}; }

struct Expected {
    u32 layer;
    DebugDrawKind kind;
    u32 count;
    float firstX; // x of the list's first vertex
};

void expectLists(const DebugDrawContext& c, const std::vector<Expected>& expected) {
    const auto& lists = c.drawLists();
    ASSERT_EQ(lists.size(), expected.size());
    for (size_t i = 0; i < lists.size(); i++) {
        EXPECT_EQ(lists[i].layerId, expected[i].layer) << i;
        EXPECT_EQ(lists[i].kind, expected[i].kind) << i;
        EXPECT_EQ(lists[i].vertexCount, expected[i].count) << i;
        EXPECT_EQ(lists[i].first->x, expected[i].firstX) << i;
    }
}

TEST(PrismoDebugDraw, UnsortedPrimitivesBecomeOneListPerLayerAndKind) {
    DebugDrawContext c;
    c.newFrame();
    c.endFrame();
    EXPECT_TRUE(c.drawLists().empty());
    EXPECT_TRUE(c.furtherDrawLists().empty());

    c.newFrame();
    c.addTriangle(at(1), at(2), at(3));
    c.addPoint(at(4));
    c.pushLayer(7);
    c.addLine(at(5), at(6));
    c.addTriangle(at(8), at(9), at(10));
    c.popLayer();
    c.addTriangle(at(11), at(12), at(13)); // back on layer 0
    const u8 bytes[3] = {1, 2, 3};
    c.addFurtherData(bytes, 3);
    c.endFrame();
    expectLists(c, {{0, DebugDrawKind::Triangles, 6, 1},
                    {0, DebugDrawKind::Points, 1, 4},
                    {7, DebugDrawKind::Triangles, 3, 8},
                    {7, DebugDrawKind::Lines, 2, 5}});
    EXPECT_EQ(c.drawLists()[0].first[3].x, 11); // the second triangle follows the first
    ASSERT_EQ(c.furtherDrawLists().size(), 1u);
    EXPECT_EQ(c.furtherDrawLists()[0].size, 3u);
    EXPECT_EQ(c.furtherDrawLists()[0].data[2], 3);

    // The next frame starts empty, layers kept.
    c.newFrame();
    c.endFrame();
    EXPECT_TRUE(c.drawLists().empty());
}

TEST(PrismoDebugDraw, SortedPrimitivesGoBackToFrontAcrossKinds) {
    DebugDrawContext c;
    c.setSortOrigin(0, 0, 0);
    c.newFrame();
    // Squared distances from the origin, averaged per primitive:
    // triangle T1 at x = 10 (100), point P at x = 8 (64), line L at x = 6 and 6 (36),
    // triangle T2 at x = 2, 2, 2 (4), triangle T3 at y = 20 (400).
    c.addTriangle(at(10), at(10), at(10), true);
    c.addPoint(at(8), true);
    c.addLine(at(6), at(6), true);
    c.addTriangle(at(2), at(2), at(2), true);
    c.addTriangle(at(0, 20), at(0, 20), at(0, 20), true);
    c.addTriangle(at(50), at(51), at(52)); // unsorted: listed first
    c.pushLayer(3);
    c.addPoint(at(1), true);
    c.addPoint(at(0, 0, 3), true); // 9: farther than the point at x = 1
    c.endFrame();
    // T3 then T1 merge into one list (same layer and kind, consecutive after the sort).
    expectLists(c, {{0, DebugDrawKind::Triangles, 3, 50},
                    {0, DebugDrawKind::Triangles, 6, 0},
                    {0, DebugDrawKind::Points, 1, 8},
                    {0, DebugDrawKind::Lines, 2, 6},
                    {0, DebugDrawKind::Triangles, 3, 2},
                    {3, DebugDrawKind::Points, 2, 0}});
    const auto& lists = c.drawLists();
    EXPECT_EQ(lists[1].first[0].y, 20);
    EXPECT_EQ(lists[1].first[3].x, 10);
    EXPECT_EQ(lists[5].first[1].x, 1);
}

TEST(PrismoDebugDraw, ModeInputsActOnlyWhenPressed) {
    DebugDrawContext c;
    EXPECT_EQ(c.mode(), 0u);
    c.setInput(2, true);
    c.newFrame();
    EXPECT_EQ(c.mode(), 1u);
    c.setInput(2, false);
    c.setInput(3, true);
    c.setInput(4, true); // input 4 wins over 3 when both go down
    c.newFrame();
    EXPECT_EQ(c.mode(), 0u);
    c.setInput(4, false);
    c.newFrame(); // 3 is still held: no new press
    EXPECT_EQ(c.mode(), 0u);
    c.setInput(3, false);
    c.newFrame();
    c.setInput(3, true);
    c.newFrame();
    EXPECT_EQ(c.mode(), 2u);
    c.setInput(1, true);
    c.newFrame();
    c.newFrame(); // held
    EXPECT_TRUE(c.toggled());
    EXPECT_EQ(c.itemDepthValue(), 3.4028235e38f);

    const float plane[4] = {0, 1, 0, 2};
    c.setPlane(0, plane);
    c.setPlane(4, plane);
    c.newFrame();
    EXPECT_EQ(c.activePlaneCount(), 2u);
    c.setSkipFirstPlane(true);
    c.newFrame();
    EXPECT_EQ(c.activePlaneCount(), 1u);

    c.setDirection(3, 0, 4);
    c.newFrame();
    EXPECT_FLOAT_EQ(c.directionVector()[0], 0.6f);
    EXPECT_FLOAT_EQ(c.directionVector()[2], 0.8f);
}

TEST(PrismoDebuggerHover, TheFirstDrawCallCanBeHovered) {
    DebuggerHover hover;
    EXPECT_FALSE(hover.isHovered(0, 0, 0)); // nothing hovered yet
    hover.set(0, 0, 0);
    EXPECT_TRUE(hover.isHovered(0, 0, 0));
    EXPECT_FALSE(hover.isHovered(0, 0, 1));
    hover.clear();
    EXPECT_FALSE(hover.isHovered(0, 0, 0));
    hover.set(1, 2, 3);
    EXPECT_TRUE(hover.isHovered(1, 2, 3));
    EXPECT_FALSE(hover.isHovered(0, 0, 0));
    EXPECT_EQ(hoverHighlightColor(), 0xFF00FF7Fu);
}

} // namespace
} // namespace Prismo
