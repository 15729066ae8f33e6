// Tile coordinates and look-at directions of a display frame between two game
// frames, as tables of weights against values worked out by hand.
#include <gtest/gtest.h>

#include "frame/interpolation.h"
#include "frame_fixture.h"

namespace Prismo {
namespace {

using test::Frames;

// Workload 1 follows workload 0 with two tiles (the first matched, scrolled from
// (0, 8, 32, 40) to (4, 8, 36, 40); the second not) and two look-ats (the first
// matched, its x direction turned by (0.5, 0, -0.5)).
struct TileScene {
    Frames f;
    FrameMatch previous, current;
    TileScene() {
        for (Workload* w : {&f.slots[0], &f.slots[1]}) {
            w->drawData.rdpTiles.resize(2);
            w->drawData.rspLookAtVector.resize(2);
        }
        RDPTile& moved = f.slots[1].drawData.rdpTiles[0];
        moved.uls = 4, moved.ult = 8, moved.lrs = 36, moved.lrt = 40;
        RDPTile& still = f.slots[1].drawData.rdpTiles[1];
        still.uls = 100, still.ult = 100, still.lrs = 200, still.lrt = 200;
        RSPLookAt& turned = f.slots[1].drawData.rspLookAtVector[0];
        turned.x[0] = 1.0f, turned.x[2] = 0.0f;
        turned.y[1] = 1.0f;
        f.slots[1].drawData.rspLookAtVector[1].x[0] = 7.0f;

        const u32 ids[] = {1};
        current.build(f.ring, ids, 1);
        current.workloadMatches[1].valid = 1;
        current.workloadMatches[1].tiles.resize(2);
        TileMatch& tm = current.workloadMatches[1].tiles[0];
        tm.matched = 1;
        tm.from[0] = 0, tm.from[1] = 8, tm.from[2] = 32, tm.from[3] = 40;
        current.workloadMatches[1].tiles[1].from[0] = -50; // not matched: never read
        current.workloadMatches[1].lookAts.resize(2);
        LookAtMatch& lm = current.workloadMatches[1].lookAts[0];
        lm.matched = 1;
        lm.deltaX[0] = 0.5f, lm.deltaX[2] = -0.5f;
        lm.deltaY[1] = 0.25f;
        current.workloadMatches[1].lookAts[1].deltaX[0] = 3.0f; // not matched
    }
    FrameInterpolationContext context(float weight, bool withPrevious = true) {
        return FrameInterpolationContext{f.ring, &current, withPrevious ? &previous : nullptr, weight, 0.0f, 1.0f};
    }
};

TEST(TileInterpolation, MatchedTilesMoveWithTheWeightAndOthersKeepTheirCoordinates) {
    const struct {
        float weight;
        float uls, lrs; // of the matched tile; ult and lrt did not move
    } cases[] = {{0.0f, 0, 32}, {0.25f, 1, 33}, {0.5f, 2, 34}, {1.0f, 4, 36}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weight);
        TileScene s;
        interpolateTiles(s.context(c.weight));
        const std::vector<RDPTile>& tiles = s.f.slots[1].drawData.interpTiles;
        ASSERT_EQ(tiles.size(), 2u);
        EXPECT_FLOAT_EQ(tiles[0].uls, c.uls);
        EXPECT_FLOAT_EQ(tiles[0].lrs, c.lrs);
        EXPECT_FLOAT_EQ(tiles[0].ult, 8);
        EXPECT_FLOAT_EQ(tiles[0].lrt, 40);
        EXPECT_FLOAT_EQ(tiles[1].uls, 100);
        EXPECT_FLOAT_EQ(tiles[1].lrt, 200);
    }
}

TEST(TileInterpolation, MatchedLookAtsTurnBackByTheRestOfTheWeight) {
    const struct {
        float weight;
        float x0, x2, y1; // of the matched look-at
    } cases[] = {{0.0f, 0.5f, 0.5f, 0.75f}, {0.5f, 0.75f, 0.25f, 0.875f}, {1.0f, 1.0f, 0.0f, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weight);
        TileScene s;
        interpolateLookAts(s.context(c.weight));
        const std::vector<RSPLookAt>& l = s.f.slots[1].drawData.interpLookAts;
        ASSERT_EQ(l.size(), 2u);
        EXPECT_FLOAT_EQ(l[0].x[0], c.x0);
        EXPECT_FLOAT_EQ(l[0].x[2], c.x2);
        EXPECT_FLOAT_EQ(l[0].y[1], c.y1);
        EXPECT_FLOAT_EQ(l[1].x[0], 7.0f);
    }
}

TEST(TileInterpolation, WithoutAPreviousFrameOrAValidMatchNothingIsWritten) {
    const struct {
        const char* what;
        bool previous;
        bool valid;
    } cases[] = {{"no previous frame", false, true}, {"match not valid", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TileScene s;
        s.current.workloadMatches[1].valid = c.valid ? 1 : 0;
        s.f.slots[1].drawData.interpTiles.assign(1, RDPTile{});
        s.f.slots[1].drawData.interpTiles[0].uls = -9;
        interpolateTiles(s.context(0.5f, c.previous));
        interpolateLookAts(s.context(0.5f, c.previous));
        ASSERT_EQ(s.f.slots[1].drawData.interpTiles.size(), 1u);
        EXPECT_FLOAT_EQ(s.f.slots[1].drawData.interpTiles[0].uls, -9);
        EXPECT_TRUE(s.f.slots[1].drawData.interpLookAts.empty());
    }
}

// Game data can leave fewer match records than tiles or look-ats (or more):
// only the entries both have are read.
TEST(TileInterpolation, MatchListsOfAnotherLengthAreBounded) {
    TileScene s;
    s.current.workloadMatches[1].tiles.resize(1);
    s.current.workloadMatches[1].lookAts.resize(5, LookAtMatch{{1, 1, 1, 0}, {1, 1, 1, 0}, 1});
    s.current.workloadMatches[1].lookAts[1].matched = 1;
    interpolateTiles(s.context(0.5f));
    interpolateLookAts(s.context(0.5f));
    EXPECT_FLOAT_EQ(s.f.slots[1].drawData.interpTiles[0].uls, 2);
    EXPECT_FLOAT_EQ(s.f.slots[1].drawData.interpTiles[1].uls, 100);
    EXPECT_FLOAT_EQ(s.f.slots[1].drawData.interpLookAts[1].x[0], 5.5f); // 7 - 0.5 x 3
    EXPECT_EQ(s.f.slots[1].drawData.interpLookAts.size(), 2u);
}

} // namespace
} // namespace Prismo
