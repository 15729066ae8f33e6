// The debugger's views, built headless in a Dear ImGui context of their own:
// picking on a recorded scene and the framebuffer pair tree it opens, the free
// camera, the explicit hover flag, shader dumps through the dialog seam, and
// the tile texture replacement controls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <sstream>
#include <vector>

#include "imgui_harness.h"
#include "debugger/debugger.h"
#include "debugger/debugger_inspector_page.h"
#include "inspector_overlay/inspector_dialogs.h"
#include "debugger/draw_call_view.h"
#include "debugger/framebuffer_pair_tree.h"
#include "debugger/picking.h"
#include "debugger/tile_replacement.h"
#include "prismo/passes/vi_renderer.h"
#include "prismo/vi.h"
#include "rig.h"

namespace Prismo {
namespace {

using test::ImGuiHarness;

// A triangle over (10, 10), (60, 10), (10, 60) in framebuffer pixels at one depth.
void addTriangle(DrawData& d, float x, float y, float depth) {
    // posScreen holds four floats per vertex, so this is the number of vertices already stored.
    // The second triangle gets base 3 and the third base 6, which keeps earlier face indices
    // valid.
    const u32 base = u32(d.posScreen.size() / 4);
    const float corners[3][2] = {{x, y}, {x + 50, y}, {x, y + 50}};
    for (const auto& c : corners) {
        // The three position arrays grow together by one vertex per corner, so that one index fits
        // them all. Just the screen positions carry real values here; the other two are filler of
        // the right length.
        d.posScreen.insert(d.posScreen.end(), {c[0], c[1], depth, 0.0f});
        d.posTransformed.insert(d.posTransformed.end(), {0, 0, 0, 1});
        d.posVector.insert(d.posVector.end(), {0, 0, 0});
    }
    for (u32 k = 0; k < 3; k++) d.faceIndices.push_back(base + k);
}

// faceIndex is a position in DrawData::faceIndices, not a triangle number. Each triangle takes
// three entries, so the second one added starts at 3 and the third at 6.
DrawCall triangleCall(u32 faceIndex) {
    DrawCall call;
    call.triangleCount = 1;
    call.faceIndicesStart[1] = faceIndex;
    return call;
}

// The edges are in quarter pixels, as FixedRect holds them: 80 is pixel 20 and 400 is pixel 100.
DrawCall rectCall(s32 l, s32 t, s32 r, s32 b) {
    DrawCall call;
    call.rect = FixedRect(l, t, r, b);
    return call;
}

void addProjection(FramebufferPair& pair, ProjectionType type, std::vector<DrawCall> calls) {
    Projection projection;
    projection.type = type;
    projection.drawCalls = std::move(calls);
    // Counted from the member, because the parameter has been moved from by now.
    projection.drawCallCount = u32(projection.drawCalls.size());
    pair.projections.push_back(std::move(projection));
    // The pair keeps its count apart from the vector's size, so both must grow for each projection
    // added.
    pair.projectionCount++;
}

// Pair 0: a perspective triangle away from the cursor at (20, 20). Pair 1: two
// rectangles under it (the second with its right and bottom edge exactly on
// it), then perspective triangles under it at depths 0.5, 0.2 and just past 1.
struct Scene {
    Workload w;
    Scene() {
        // The order of these four triangles fixes the face indices that the triangleCall arguments
        // below refer to. Adding one in front would shift them all by three.
        DrawData& d = w.drawData;
        addTriangle(d, 300, 300, 0.5f);  // faces 0-2
        addTriangle(d, 10, 10, 0.5f);    // 3-5
        addTriangle(d, 10, 10, 0.2f);    // 6-8
        addTriangle(d, 10, 10, 1.0001f); // 9-11
        // Clearing before the resize leaves two freshly made pairs, whatever a new Workload starts
        // out with.
        w.fbPairs.clear();
        w.fbPairs.resize(2);
        w.fbPairCount = 2;
        // The two addresses differ so that a test can tell from an address alone which pair is
        // being viewed.
        w.fbPairs[0].colorAddress = 0x100000;
        w.fbPairs[1].colorAddress = 0x200000;
        addProjection(w.fbPairs[0], ProjectionType::Perspective, {triangleCall(0)});
        addProjection(w.fbPairs[1], ProjectionType::Rectangles, {rectCall(0, 0, 400, 400), rectCall(0, 0, 80, 80)});
        addProjection(w.fbPairs[1], ProjectionType::Perspective, {triangleCall(3), triangleCall(6), triangleCall(9)});
        // One call in pair 0, then two rectangles and three triangles in pair 1. This total must
        // be changed along with the calls above, as the slider limits and the ordering of picked
        // rectangles are expected to follow from it.
        w.drawCallCount = 6;
    }
    // Returns a reference into the workload, so tests can both set up a call and read back what
    // the views wrote to it. The indices are not checked.
    DrawCall& call(u32 p, u32 j, u32 c) { return w.fbPairs[p].projections[j].drawCalls[c]; }
};

// In framebuffer pixels, not window pixels. It lies in the triangles at (10, 10) since 20 + 20 is
// below 70, the sum of x and y along their long edge.
const float Cursor[2] = {20.0f, 20.0f};

TEST(PrismoDebugger, PickingListsTheCallsUnderTheCursorNearestFirst) {
    ImGuiHarness imgui;
    Scene scene;
    DebuggerState state;
    // Keys sort in ascending order, so a triangle's depth competes with a rectangle's place in the
    // drawing order. The rectangles are calls 1 and 2 of 6 counted from 0, giving 0.83 and 0.67,
    // which puts both behind the triangles at 0.2 and 0.5. The triangle at 1.0001 is left out, and
    // pair 0's triangle is not under the cursor.
    imgui.frame({}, [&] { pickDrawCalls(state, scene.w, Cursor); });
    // Depth 0.2, depth 0.5, then the rectangles by drawing order: keys 1 - 2/6 and 1 - 1/6.
    const std::vector<PickedCall> expected = {{1, 1, 1}, {1, 1, 0}, {1, 0, 1}, {1, 0, 0}};
    EXPECT_EQ(state.pickedCalls, expected);
    // With AnyPopupId ImGui ignores the name and asks whether any popup is open at this level.
    // That works here, after the frame, where the popup's id could not be formed from the window
    // that opened it.
    EXPECT_TRUE(ImGui::IsPopupOpen(PickPopupName, ImGuiPopupFlags_AnyPopupId));

    // Nothing under the pointer: no popup, and the list stays as it was.
    DebuggerState missed;
    missed.pickedCalls = {{7, 7, 7}};
    // A second harness, so that the popup opened above does not count as open in the check below.
    ImGuiHarness other;
    // Right of the larger rectangle, which ends at pixel 100, and clear of the triangles, which
    // end at 60 or start at 300.
    const float nowhere[2] = {200.0f, 5.0f};
    other.frame({}, [&] { pickDrawCalls(missed, scene.w, nowhere); });
    EXPECT_EQ(missed.pickedCalls, (std::vector<PickedCall>{{7, 7, 7}}));
    EXPECT_FALSE(ImGui::IsPopupOpen(PickPopupName, ImGuiPopupFlags_AnyPopupId));
}

// The pointer over an 800x480 window that shows a progressive 320x240 image
// with the black borders removed: through the rectangle the VI pass draws into
// and the resolution scale, to framebuffer pixels. Worked out by hand: at scale
// 1x1 (and 2x2) the image is 640x480 at x 80 (bars left and right); at 2x1 it
// is 800x300 at y 90, and the horizontal offset from the centre counts twice.
TEST(PrismoDebugger, ThePickingCursorFollowsTheImageTheVIPassDraws) {
    VI vi;
    vi.status = 0x2;
    vi.width = 320;
    vi.h_start = 0x006C02EC;
    vi.v_start = 0x002501FF;
    vi.x_scale = 0x200;
    vi.y_scale = 0x400;
    u32 fbW = 0, fbH = 0;
    vi.framebufferSize(fbW, fbH);
    // The expected cursors below are worked out for a 320x240 framebuffer, so another size ends
    // the test here instead of failing each case.
    ASSERT_EQ(fbW, 320u);
    ASSERT_EQ(fbH, 240u);
    // Scale is the resolution scale per axis, mouse is in window pixels and expected in
    // framebuffer pixels. For the mouse at (600, 165) and scale 2x1, x is 160 + 2 * (600 - 400) /
    // 800 * 320 = 320 and y is (165 - 90) / 300 * 240 = 60.
    const struct {
        float scale[2];
        float mouse[2];
        float expected[2];
    } cases[] = {
        {{1, 1}, {400, 240}, {160, 120}}, // the centre
        {{1, 1}, {80, 0}, {0, 0}},        // the image's corners, not the window's
        {{1, 1}, {720, 480}, {320, 240}},
        {{1, 1}, {240, 120}, {80, 60}},
        {{1, 1}, {0, 240}, {-40, 120}}, // on the left bar: outside the framebuffer
        {{2, 2}, {240, 120}, {80, 60}},
        {{2, 1}, {400, 240}, {160, 120}},
        {{2, 1}, {600, 165}, {320, 60}},
        {{2, 1}, {200, 315}, {0, 180}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale[0] << "x" << c.scale[1] << " at " << c.mouse[0] << ", "
                                        << c.mouse[1]);
        grael::RenderViewport viewport;
        grael::RenderRect scissor;
        // The rectangle comes from the VI pass's own function and not from numbers written here,
        // so the cursor is checked against the image as it is really placed.
        VIRenderer::computeOutputRect(800, 480, vi, c.scale, 1, true, viewport, scissor);
        const float rect[4] = {viewport.x, viewport.y, viewport.width, viewport.height};
        // No case expects (-1, -1), so a cursor that was never written cannot pass.
        float cursor[2] = {-1, -1};
        ASSERT_TRUE(pickCursor(rect, c.scale, fbW, fbH, c.mouse, cursor));
        EXPECT_NEAR(cursor[0], c.expected[0], 1e-3);
        EXPECT_NEAR(cursor[1], c.expected[1], 1e-3);
    }

    // An empty image (a VI showing nothing) gives no cursor rather than a division by zero.
    const float empty[4] = {400, 240, 0, 0};
    const float scale[2] = {1, 1};
    const float mouse[2] = {400, 240};
    // These values must survive the call: on failure pickCursor returns false and leaves the
    // output as it was.
    float cursor[2] = {-1, -1};
    EXPECT_FALSE(pickCursor(empty, scale, fbW, fbH, mouse, cursor));
    EXPECT_EQ(cursor[0], -1.0f);
}

// A right click over no window picks through the rectangle the frame names:
// the image drawn 640x480 at x 80 on a 1280x2000 display puts the framebuffer's
// (20, 20) at (120, 40), where the scene has its four calls.
TEST(PrismoDebugger, TheGameEditorsPagePicksThroughTheFramesOutputRectangle) {
    test::Rig rig;
    // Gives the state a VI of a known size, because the page turns the pointer into framebuffer
    // pixels with the size the current VI reports, asserted below.
    rig.state->updateScreen(test::screen320x240(), false);
    u32 fbW = 0, fbH = 0;
    rig.state->currentVI().framebufferSize(fbW, fbH);
    ASSERT_EQ(fbW, 320u);
    ASSERT_EQ(fbH, 240u);
    Scene scene;
    InspectorDebuggerPage page;
    // The frames are made here, not by the harness: its window would cover the pointer.
    ImGuiHarness imgui;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(120, 40);
    // ImGui reports a click when a button goes from up to down between two frames, so one frame
    // with the button up has to come first.
    for (const bool down : {false, true}) {
        io.MouseDown[1] = down;
        ImGui::NewFrame();
        DebuggerFrame frame{*rig.state, rig.inspector().debugger, scene.w, nullptr, nullptr, false};
        frame.hasOutput = true;
        // The rectangle is x, y, width and height. The y at index 1 is not set here, since the
        // image starts at the top of the display.
        frame.outputRect[0] = 80;
        frame.outputRect[2] = 640;
        frame.outputRect[3] = 480;
        // Runs between NewFrame and Render with no window begun, so the pointer is over the bare
        // display.
        page.beforeWindow(frame);
        ImGui::Render();
    }
    // The same four calls in the same order as when the cursor is passed to pickDrawCalls
    // directly.
    const std::vector<PickedCall> expected = {{1, 1, 1}, {1, 1, 0}, {1, 0, 1}, {1, 0, 0}};
    EXPECT_EQ(rig.inspector().debugger.pickedCalls, expected);
}

// Whether the header `label` under the ids `path` of the page's child region is open.
bool headerOpen(std::initializer_list<int> path, const std::string& label) {
    ImGui::BeginChild("##debugger");
    for (int id : path) ImGui::PushID(id);
    // The storage belongs to the child window, so it has to be read between BeginChild and
    // EndChild. A header that was never toggled has no entry and reads as 0, closed.
    const bool open = ImGui::GetStateStorage()->GetInt(ImGui::GetID(label.c_str()), 0) != 0;
    for (size_t i = 0; i < path.size(); i++) ImGui::PopID();
    ImGui::EndChild();
    return open;
}

// Writes the open flag where ImGui keeps it, using the same id path as headerOpen. Called after
// the page has been drawn, it shows its effect when the page is drawn next.
void setHeaderOpen(std::initializer_list<int> path, const std::string& label) {
    ImGui::BeginChild("##debugger");
    for (int id : path) ImGui::PushID(id);
    ImGui::GetStateStorage()->SetInt(ImGui::GetID(label.c_str()), 1);
    for (size_t i = 0; i < path.size(); i++) ImGui::PopID();
    ImGui::EndChild();
}

// A page with everything it points to. The inputs hold raw pointers into this struct, so the
// struct must stay in place and outlive the frames drawn from it.
struct PageRig {
    ImGuiHarness imgui;
    Scene scene;
    DebuggerState state;
    VI vi;
    DebuggerDialogs dialogs;
    DrawCallKey key;
    bool keyRequested = false;
    // Built anew for each frame; the lasting state is in the members it points to.
    DebuggerPageInputs page() {
        DebuggerPageInputs p;
        p.state = &state;
        p.vi = &vi;
        p.workload = &scene.w;
        p.dialogs = &dialogs;
        p.newPresetKey = &key;
        p.newPresetRequested = &keyRequested;
        return p;
    }
    // One inspector frame in the game editor's order: the popup, then the page.
    void frame(const std::function<void()>& after = {}) {
        imgui.frame(
            [&] {
                drawDebugger(page());
                if (after) after();
            },
            [&] { drawPickPopup(state, scene.w); });
    }
};

TEST(PrismoDebugger, ChoosingAPickedCallOpensTheTreeAlongItsPath) {
    PageRig rig;
    // The user had opened another pair and another call.
    rig.frame([] {
        setHeaderOpen({0}, "Framebuffers #0");
        setHeaderOpen({1}, "Framebuffers #1");
        setHeaderOpen({1, 1}, "Perspective #1");
        setHeaderOpen({1, 1, 0}, "Call #0");
    });
    // The pick takes its position from Cursor, so this mouse position does not affect which calls
    // are listed.
    rig.imgui.mouse(5, 5, false);
    rig.imgui.frame([&] { drawDebugger(rig.page()); },
                    [&] {
                        // Picking asks for the popup and drawPickPopup begins it in the same
                        // frame. ImGui fills in the Window pointer read below when the popup is
                        // begun; until then it is null.
                        pickDrawCalls(rig.state, rig.scene.w, Cursor);
                        drawPickPopup(rig.state, rig.scene.w);
                    });
    ASSERT_FALSE(ImGui::GetCurrentContext()->OpenPopupStack.empty());
    ImGuiWindow* popup = ImGui::GetCurrentContext()->OpenPopupStack[0].Window;
    ASSERT_NE(popup, nullptr);
    // The content's start plus half a line of text falls on the first entry. This leans on ImGui's
    // internal window data, as the popup's position is not known in advance.
    const ImVec2 first(popup->DC.CursorStartPos.x + 10, popup->DC.CursorStartPos.y + ImGui::GetFontSize() / 2);

    // Hovering the first entry (pair 1, projection 1, call 1) highlights it and names it.
    rig.imgui.mouse(first.x, first.y, false);
    // ImGui works out what is hovered from the windows as the previous frame left them, so a popup
    // that has just appeared needs an extra frame before its entries react.
    rig.frame();
    rig.frame();
    EXPECT_TRUE(rig.state.hovered.isHovered(1, 1, 1));
    EXPECT_EQ(rig.scene.call(1, 1, 1).highlightColor, debuggerColors().hover);
    // Hovering just colours the call; the tree must not move until an entry is clicked.
    EXPECT_FALSE(rig.state.openSelection);

    // A click on it selects it, and this frame's tree opens exactly along it.
    rig.imgui.mouse(first.x, first.y, true);
    // The press and the release each get a frame, so that ImGui sees a whole click on the entry.
    rig.frame();
    rig.imgui.mouse(first.x, first.y, false);
    // Each flag starts as the opposite of what is expected below, so the test fails if the
    // callback never runs.
    bool pair0 = true, pair1 = false, projection0 = true, projection1 = false, call0 = true, call1 = false,
         call2 = true;
    rig.frame([&] {
        pair0 = headerOpen({0}, "Framebuffers #0");
        pair1 = headerOpen({1}, "Framebuffers #1");
        projection0 = headerOpen({1, 0}, "Rectangle #0");
        projection1 = headerOpen({1, 1}, "Perspective #1");
        // This call was opened by hand at the start, so finding it closed shows that choosing a
        // call also closes its siblings and does not merely open the path.
        call0 = headerOpen({1, 1, 0}, "Call #0");
        call1 = headerOpen({1, 1, 1}, "Call #1");
        call2 = headerOpen({1, 1, 2}, "Call #2");
    });
    EXPECT_EQ(rig.state.selectedPair, 1u);
    EXPECT_EQ(rig.state.selectedProjection, 1u);
    EXPECT_EQ(rig.state.selectedCall, 1u);
    EXPECT_FALSE(pair0);
    EXPECT_TRUE(pair1);
    EXPECT_FALSE(projection0);
    EXPECT_TRUE(projection1);
    EXPECT_FALSE(call0);
    EXPECT_TRUE(call1);
    EXPECT_FALSE(call2);
    EXPECT_FALSE(rig.state.openSelection) << "the request acts for one draw of the page";
    EXPECT_FALSE(ImGui::IsPopupOpen(PickPopupName, ImGuiPopupFlags_AnyPopupId));
}

TEST(PrismoDebugger, TheHoverFlagKeepsTheFirstCallsColourOnlyWhenItIsHovered) {
    Scene scene;
    DebuggerState state;
    state.viewNativeSamplers = true; // calls without tiles get the no-tiles colour
    // A value that is neither of the debugger's colours, to show that it gets overwritten.
    scene.call(0, 0, 0).highlightColor = 0x12345678;
    colorDrawCalls(state, scene.w);
    // Nothing hovered: the call at (0, 0, 0) is coloured like every other one.
    EXPECT_EQ(scene.call(0, 0, 0).highlightColor, debuggerColors().noTiles);
    EXPECT_EQ(debuggerColors().noTiles, 0x4040407Fu);

    // The hover colour is already in place when colorDrawCalls runs, and must still be there
    // afterwards.
    scene.call(0, 0, 0).highlightColor = debuggerColors().hover;
    // Indices 0, 0, 0 are a real call and also what an empty hover would hold, so a separate
    // active flag has to tell the two apart.
    state.hovered.set(0, 0, 0);
    colorDrawCalls(state, scene.w);
    EXPECT_EQ(scene.call(0, 0, 0).highlightColor, debuggerColors().hover);
    EXPECT_EQ(scene.call(1, 0, 0).highlightColor, debuggerColors().noTiles);
}

TEST(PrismoDebugger, ANewStateViewsEverythingWithTheGameCamera) {
    const DebuggerState s;
    // In these four fields -1 stands for no choice, because 0 is a valid index.
    EXPECT_EQ(s.highlightedLoadOperation, -1);
    EXPECT_EQ(s.highlightedTile, -1);
    EXPECT_EQ(s.viewFramebuffer, -1);
    EXPECT_EQ(s.viewDrawCall, -1);
    EXPECT_EQ(s.interpolationWeight, 1.0f);
    EXPECT_FALSE(s.camera.enabled);
    EXPECT_EQ(s.camera.view, Mat4::identity());
    EXPECT_EQ(s.camera.nearPlane, 1.0f);
    EXPECT_EQ(s.camera.farPlane, 1000.0f);
    EXPECT_EQ(s.camera.fieldOfView, 0.75f);
    EXPECT_FALSE(s.hovered.active);
    // The three indices are unsigned, so one sum checks that they all start at 0.
    EXPECT_EQ(s.selectedPair + s.selectedProjection + s.selectedCall, 0u);
    // The hover colour (1, 0, 1, 0.5): an exact half goes down to 127.
    EXPECT_EQ(debuggerColors().hover, 0xFF00FF7Fu);
}

// Taking the expected values as a reference to a 4x4 array makes the compiler reject any other
// shape. Translations sit in the last row, m[3][0] to m[3][2].
void expectMatrix(const Mat4& m, const float (&expected)[4][4], const char* what) {
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            EXPECT_NEAR(m.m[r][c], expected[r][c], 1e-5f) << what << " [" << r << "][" << c << "]";
}

TEST(PrismoDebugger, TheFreeCameraPansDolliesAndRotatesByTheMouse) {
    // Near 1, far 11: a full display of movement is 2 units.
    DebuggerCamera base;
    // The view is left at its default, the identity, which matches the inverse set below. Both
    // matrices are checked, since a move has to keep them inverse to each other.
    base.enabled = true;
    base.inverseView = Mat4::identity();
    base.nearPlane = 1.0f;
    base.farPlane = 11.0f;
    const s32 display[2] = {500, 400};
    const s32 start[2] = {100, 100};
    struct Case {
        const char* what;
        s32 to[2];
        // As the cases show, the flags are in turn: pointer over an overlay window, middle button,
        // Ctrl and Alt. The middle button alone pans, Ctrl dollies, Alt rotates, and Ctrl wins
        // when both are held.
        FreeCameraInput input;
        float view[4][4];
        float inverseView[4][4];
    };
    const float c = 0.87758256f, s = 0.47942554f; // cos and sin of 5 x 0.1
    // The dolly adds the two movements: (0.1 + 0.25) * 2 = 0.7 along z. Each inverse view undoes
    // its view, so its translation has the opposite sign.
    const Case cases[] = {
        // 50 px right, 100 px down: dx 0.1, dy 0.25; the view moves by (0.2, -0.5, 0) in camera space.
        {"pan",
         {150, 200},
         {false, true, false, false},
         {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0.2f, -0.5f, 0, 1}},
         {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-0.2f, 0.5f, 0, 1}}},
        {"dolly",
         {150, 200},
         {false, true, true, false},
         {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0.7f, 1}},
         {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -0.7f, 1}}},
        {"Ctrl and Alt dolly",
         {150, 200},
         {false, true, true, true},
         {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0.7f, 1}},
         {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -0.7f, 1}}},
        // 50 px right only: a yaw of 0.5 rad about Y; the view is its transpose.
        {"rotate",
         {150, 100},
         {false, true, false, true},
         {{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 0, 1}},
         {{c, 0, s, 0}, {0, 1, 0, 0}, {-s, 0, c, 0}, {0, 0, 0, 1}}},
        {"over an overlay window",
         {150, 200},
         {true, true, false, false},
         {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}},
         {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
        {"middle button up",
         {150, 200},
         {false, false, false, false},
         {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}},
         {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
    };
    for (const Case& k : cases) {
        // Every case starts from a fresh copy, so the movements do not add up from one case to the
        // next.
        DebuggerCamera camera = base;
        s32 last[2] = {start[0], start[1]};
        updateFreeCamera(last, camera, k.to, display, k.input);
        expectMatrix(camera.view, k.view, k.what);
        expectMatrix(camera.inverseView, k.inverseView, k.what);
        // It follows even when the camera stays still. Otherwise the next drag would start with a
        // jump over the whole distance moved in between.
        EXPECT_EQ(last[0], k.to[0]) << k.what << ": the last mouse position always follows";
        EXPECT_EQ(last[1], k.to[1]) << k.what;
    }

    // A degenerate projection (near = far) moves nothing.
    DebuggerCamera flat = base;
    // Movement is measured in fractions of the distance between the planes, which is 0 here, so
    // the view must remain exactly the identity.
    flat.farPlane = flat.nearPlane;
    s32 last[2] = {start[0], start[1]};
    const s32 to[2] = {150, 200};
    updateFreeCamera(last, flat, to, display, {false, true, false, false});
    EXPECT_EQ(flat.view, Mat4::identity());
}

TEST(PrismoDebugger, TakingOverTheCameraReadsThePlanesOfTheGamesProjection) {
    Scene scene;
    // A perspective projection with near 2, far 100 and a field of view of 0.8 rad.
    const float n = 2, f = 100;
    Mat4 proj;
    // The planes can be recovered from these entries: with a = m[2][2] = -1.0408 and b = m[3][2] =
    // -4.0816, near is b / (a - 1) = 2 and far is b / (a + 1) = 100. The field of view is 2 *
    // atan(1 / m[1][1]) = 0.8.
    proj.m[0][0] = 1.0f;
    proj.m[1][1] = 1.0f / std::tan(0.4f);
    proj.m[2][2] = -(f + n) / (f - n);
    proj.m[2][3] = -1.0f;
    proj.m[3][2] = -2.0f * f * n / (f - n);
    Mat4 view = Mat4::identity();
    view.m[3][0] = 5.0f;
    // The identity at index 0 is a decoy: transformIndex 1 must be used for both lists, or the
    // checks below fail.
    scene.w.drawData.viewTransforms = {Mat4::identity(), view};
    scene.w.drawData.projTransforms = {Mat4::identity(), proj};
    scene.w.fbPairs[1].projections[1].transformIndex = 1;
    DebuggerState state;
    // A leftover index from earlier use, which taking over the camera has to reset to 0.
    state.camera.projectionIndex = 3;
    state.takeOverCamera(scene.w, 1, 1);
    EXPECT_TRUE(state.camera.enabled);
    EXPECT_EQ(state.camera.projectionIndex, 0u);
    EXPECT_EQ(state.camera.view, view);
    EXPECT_NEAR(state.camera.inverseView.m[3][0], -5.0f, 1e-6f);
    EXPECT_NEAR(state.camera.nearPlane, 2.0f, 1e-4f);
    // The tolerance is wider than for the near plane because far comes from dividing by a + 1, a
    // small difference of about -0.04 that magnifies rounding.
    EXPECT_NEAR(state.camera.farPlane, 100.0f, 1e-2f);
    EXPECT_NEAR(state.camera.fieldOfView, 0.8f, 1e-5f);
}

TEST(PrismoDebugger, ViewportRectanglesAreOrderedWhateverTheClipRatios) {
    RSPViewport v;
    // The scale is half the size and the translation the centre: 160 - 160 = 0 to 160 + 160 = 320
    // pixels across and 0 to 240 down. In quarter pixels that is 1280 by 960.
    v.scale[0] = 160;
    v.scale[1] = 120;
    v.translate[0] = 160;
    v.translate[1] = 120;
    const s16 normal[4] = {1, 1, -1, -1};
    // Opposite signs swap which side is computed first, so the edges have to be sorted to give the
    // same rectangle.
    const s16 reversed[4] = {-1, -1, 1, 1};
    EXPECT_EQ(viewportRect(v, normal), FixedRect(0, 0, 1280, 960));
    EXPECT_EQ(viewportRect(v, reversed), FixedRect(0, 0, 1280, 960));
}

TEST(PrismoDebugger, ThePageClampsItsSlidersAndTheStateReachesTheWorkload) {
    PageRig rig;
    // Both values are beyond the scene's two pairs and six calls, as can happen when a smaller
    // workload follows a larger one.
    rig.state.viewFramebuffer = 5;
    rig.state.viewDrawCall = 40;
    rig.frame();
    EXPECT_EQ(rig.state.viewFramebuffer, 1) << "lowered to the last pair";
    EXPECT_EQ(rig.state.viewDrawCall, 6) << "the draw-call total itself is allowed";
    EXPECT_EQ(rig.state.viewedFramebufferAddress, rig.scene.w.fbPairs[1].colorAddress);

    PageRig empty;
    // The vector and both counts are emptied together, because the counts are stored separately.
    empty.scene.w.fbPairs.clear();
    empty.scene.w.fbPairCount = 0;
    empty.scene.w.drawCallCount = 0;
    empty.state.viewFramebuffer = 3;
    empty.frame();
    // With no pairs the last index is 0 - 1 = -1, which is also the value for no choice.
    EXPECT_EQ(empty.state.viewFramebuffer, -1);

    DebuggerState state;
    state.paused = true;
    state.viewFramebuffer = 1;
    state.viewDrawCall = 4;
    state.interpolationWeight = 0.25f;
    state.camera.enabled = true;
    state.camera.view.m[3][1] = 2.0f;
    Workload w;
    // Copies what the renderer needs from the debugger into the workload. The pair limit goes to
    // passLimits[0] and the call limit to passLimits[1].
    state.copyInto(w);
    EXPECT_TRUE(w.debugger.paused);
    EXPECT_EQ(w.passLimits[0], 1);
    EXPECT_EQ(w.passLimits[1], 4);
    EXPECT_EQ(w.pausedWeight, 0.25f);
    EXPECT_EQ(w.freeCamera.freeCameraEnabled, 1);
    EXPECT_EQ(w.freeCamera.freeCameraView.m[3][1], 2.0f);
}

TEST(PrismoDebugger, AWarningOpensTheCallItIsAbout) {
    struct Case {
        const char* what;
        WorkloadMessageKind kind;
        // The meaning depends on the kind. For a load operation or a texture tile the first number
        // is an index into the workload's list, and the owning call must be searched for; for
        // other kinds, such as Blender here, they are pair, projection and call.
        u32 indices[3];
        bool opens;
        PickedCall selected;
        s32 load, tile;
    };
    const Case cases[] = {
        {"a load operation of the second rectangle",
         WorkloadMessageKind::LoadOperation,
         {5, 0, 0},
         true,
         {1, 0, 1},
         5,
         -1},
        {"a load operation in no call", WorkloadMessageKind::LoadOperation, {50, 0, 0}, false, {0, 0, 0}, -1, -1},
        {"a texture tile of the last triangle", WorkloadMessageKind::TextureTile, {2, 0, 0}, true, {1, 1, 2}, -1, 2},
        {"a draw call", WorkloadMessageKind::Blender, {1, 1, 0}, true, {1, 1, 0}, -1, -1},
    };
    for (const Case& k : cases) {
        PageRig rig;
        // Start 4 and count 2 cover load operations 4 and 5, so warning 5 belongs to this call and
        // 50 to none. The tile range set below covers tile 2 alone.
        rig.scene.call(1, 0, 1).loadIndex = 4;
        rig.scene.call(1, 0, 1).loadCount = 2;
        rig.scene.call(1, 1, 2).tileIndex = 2;
        rig.scene.call(1, 1, 2).tileCount = 1;
        rig.scene.w.diagnostics.push_back({k.kind, "warning", {k.indices[0], k.indices[1], k.indices[2]}});
        // The warnings are drawn as items only while their header is open, so it is opened one
        // frame ahead.
        rig.frame([] { setHeaderOpen({}, "Warnings"); });
        bool opened = false;
        rig.frame([] {
            ImGui::BeginChild("##debugger");
            ImGui::PushID(0);
            // ActivateItem queues the press for the next frame, when the page draws the item
            // again. The pushed 0 is the warning's index, so the id matches the page's.
            ImGui::ActivateItem(ImGui::GetID("warning"));
            ImGui::PopID();
            ImGui::EndChild();
        });
        rig.frame([&] { opened = headerOpen({1}, "Framebuffers #1"); });
        EXPECT_EQ(opened, k.opens) << k.what;
        EXPECT_EQ((PickedCall{rig.state.selectedPair, rig.state.selectedProjection, rig.state.selectedCall}),
                  k.selected)
            << k.what;
        EXPECT_EQ(rig.state.highlightedLoadOperation, k.load) << k.what;
        EXPECT_EQ(rig.state.highlightedTile, k.tile) << k.what;
    }
}

// The path is a macro that the build must define.
std::string glslangValidator() { return KVN_GLSLANG_VALIDATOR_PATH; }

TEST(PrismoDebugger, DumpedShadersAreSavedOnTheNextFrameAndCompile) {
    PageRig rig;
    rig.state.selectedPair = 1;
    rig.state.selectedProjection = 1;
    rig.state.selectedCall = 1;
    // Asks the page to open the tree along the selection, since the dump buttons exist only while
    // the call's header is open.
    rig.state.openSelection = true;
    DrawCall& call = rig.scene.call(1, 1, 1);
    call.shaderDescription = {0xFC121824u, 0xFF33FFFFu, 0x00552078u, 0x00102C10u, 0};
    // The frame is built with the present queue's mutex held, as the renderer does.
    std::mutex presentMutex;
    auto frame = [&](const std::function<void()>& after = {}) {
        std::lock_guard<std::mutex> lock(presentMutex);
        rig.frame(after);
    };
    frame();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("prismo_debugger_dump_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const bool pixel : {true, false}) {
        const char* button = pixel ? "Dump Pixel Shader" : "Dump Vertex Shader";
        frame([&] {
            ImGui::BeginChild("##debugger");
            // The three ids are pair 1, projection 1 and call 1, the path of the selected call.
            ImGui::PushID(1);
            ImGui::PushID(1);
            ImGui::PushID(1);
            ImGui::ActivateItem(ImGui::GetID(button));
            ImGui::PopID();
            ImGui::PopID();
            ImGui::PopID();
            ImGui::EndChild();
        });
        // The queued press takes effect in this frame, which leaves a save request waiting in the
        // dialogs.
        frame();
        ASSERT_TRUE(rig.dialogs.pending()) << button;
        const std::filesystem::path target = folder / (pixel ? "ps.hlsl" : "vs.hlsl");
        bool mutexFree = false;
        DebuggerDialogs::Filter filter;
        // Starts as Open, so that the later check for Save can only pass if the picker was really
        // called.
        DebuggerDialogs::Kind kind = DebuggerDialogs::Kind::Open;
        // Outside the frame: the picker must not find the present mutex held.
        ASSERT_TRUE(rig.dialogs.runPending([&](DebuggerDialogs::Kind k, const DebuggerDialogs::Filter& f) {
            // The lock can be taken just when no frame is holding it, and it is given back at once
            // so that the next frame can lock it.
            mutexFree = presentMutex.try_lock();
            if (mutexFree) presentMutex.unlock();
            kind = k;
            filter = f;
            return target;
        }));
        EXPECT_TRUE(mutexFree);
        EXPECT_EQ(kind, DebuggerDialogs::Kind::Save);
        EXPECT_EQ(filter.name, "HLSL");
        EXPECT_EQ(filter.extensions, "hlsl");
        EXPECT_FALSE(std::filesystem::exists(target)) << "written on the next frame";
        // The picker has only supplied a path; the page writes the file when it is drawn again.
        frame();
        ASSERT_TRUE(std::filesystem::exists(target)) << button;

        // -D reads the source as HLSL and -V produces SPIR-V. Stage and entry point are passed
        // explicitly because an .hlsl file name does not tell them. The output goes to a log that
        // is shown if compiling fails.
        const std::string command = glslangValidator() + " -D -V -S " + (pixel ? "frag" : "vert") + " -e " +
                                    (pixel ? "PSMain" : "VSMain") + " -o " + (folder / "out.spv").string() + " " +
                                    target.string() + " > " + (folder / "log.txt").string() + " 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream log(folder / "log.txt");
        std::stringstream text;
        text << log.rdbuf();
        EXPECT_EQ(status, 0) << button << "\n" << text.str();
    }
    std::filesystem::remove_all(folder);
}

TEST(PrismoDebugger, TheGameEditorsPageRunsTheViewsPickersThroughTheInspectorsPickers) {
    test::Rig rig;
    Scene scene;
    DebuggerState& state = rig.inspector().debugger;
    state.selectedPair = 1;
    state.selectedProjection = 1;
    state.selectedCall = 1;
    state.openSelection = true;
    const std::filesystem::path target =
        std::filesystem::temp_directory_path() / ("prismo_debugger_page_" + std::to_string(::getpid()) + ".hlsl");
    // Declared before the dialogs, whose picker writes to it by reference. Locals are destroyed in
    // reverse order, so the dialogs are gone before it is.
    FileDialogRequest asked;
    // Stands in for the system's file dialog: it records the request, and returning true means
    // that a file was chosen.
    InspectorDialogs dialogs([&](const FileDialogRequest& request, std::filesystem::path& chosen) {
        asked = request;
        chosen = target;
        return true;
    });
    InspectorDebuggerPage page;
    ImGuiHarness imgui;
    DrawCallKey key;
    bool requested = false;
    auto frame = [&](const std::function<void()>& after = {}) {
        // A choice made on the picker's thread is handed over here, before the page is drawn, so
        // the page's own code runs on this thread.
        dialogs.deliver();
        imgui.frame([&] {
            DebuggerFrame f{*rig.state, rig.inspector().debugger, scene.w, nullptr, &dialogs, false};
            page.draw(f, key, requested);
            if (after) after();
        });
    };
    frame();
    frame([] {
        ImGui::BeginChild("##debugger");
        ImGui::PushID(1);
        ImGui::PushID(1);
        ImGui::PushID(1);
        ImGui::ActivateItem(ImGui::GetID("Dump Pixel Shader"));
        ImGui::PopID();
        ImGui::PopID();
        ImGui::PopID();
        ImGui::EndChild();
    });
    frame(); // pressed: the request goes to the inspector's picker thread
    // Frames must keep running while waiting, as the answer is delivered and the file written from
    // within them. The limit of 5000 rounds, at least 1 ms each, lets a lost request fail instead
    // of hanging.
    for (int i = 0; i < 5000 && (dialogs.isOpen() || !std::filesystem::exists(target)); i++) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(asked.kind, FileDialogKind::SaveFile);
    ASSERT_EQ(asked.filters.size(), 1u);
    EXPECT_EQ(asked.filters[0].name, "HLSL");
    std::ifstream file(target);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("PSMain"), std::string::npos);
    std::filesystem::remove(target);
}

// A texture cache as the replacement controls see it.
struct FakeCache final : TextureReplacementSource {
    bool single = true;
    u32 version = 5;
    std::filesystem::path directory;
    std::vector<std::pair<u64, ReplacementCheck>> entries;
    std::vector<std::string> calls;
    bool singleDirectory() override { return single; }
    u32 hashVersion() override { return version; }
    std::filesystem::path firstDirectory() override { return directory; }
    bool findEntry(u64 hash, ReplacementCheck& entry) override {
        // Searches from the back, so that of several entries with the same hash the last one added
        // wins.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            if (it->first == hash) {
                entry = it->second;
                return true;
            }
        return false;
    }
    bool addReplacementFromFile(u64 hash, const std::string& path, ReplacementShift shift) override {
        // The hash is written in decimal and the shift as its number: 0x1a with Auto becomes "add
        // 26 <path> 2".
        calls.push_back("add " + std::to_string(hash) + " " + path + " " + std::to_string(u32(shift)));
        return true;
    }
    void setReplacementShift(u64, ReplacementShift) override {}
    void setReplacementOperation(u64, ReplacementOperation) override {}
    bool textureTMEM(u64, u64, std::vector<u8>&) override { return false; }
};

TEST(PrismoDebugger, ReplaceExplainsWhyAReplacementCannotBeMade) {
    const std::filesystem::path pack =
        std::filesystem::temp_directory_path() / ("prismo_debugger_pack_" + std::to_string(::getpid()));
    // Just the folder is made. The image itself does not exist, since the fake cache never opens
    // the path it receives.
    std::filesystem::create_directories(pack / "sub");
    struct Case {
        const char* what;
        bool single;
        u32 version;
        bool hasDirectory;
        const char* popup; // null: none
        bool picker;
        const char* added; // the cache call, or null
    };
    // The checks run in order: the single directory and the hash version are looked at before the
    // picker opens, the relative path after a file is chosen. Without a directory no relative path
    // can be formed, which gives the last case.
    const Case cases[] = {
        {"two packs, or a zip pack", false, 5, true, "Replace directory only", false, nullptr},
        {"database hash version 4", true, 4, true, "Replace outdated", false, nullptr},
        {"version 5: the picker, then the cache", true, 5, true, nullptr, true, "add 26 sub/tex.png 2"},
        {"no relative form of the chosen file", true, 5, false, "Replace error", true, nullptr},
    };
    const char* const popups[] = {"Replace directory only", "Replace outdated", "Replace error"};
    for (const Case& k : cases) {
        ImGuiHarness imgui;
        FakeCache cache;
        cache.single = k.single;
        cache.version = k.version;
        if (k.hasDirectory) cache.directory = pack;
        DebuggerDialogs dialogs;
        TextureReplacementContext context;
        context.textureCache = &cache;
        context.dialogs = &dialogs;
        std::vector<bool> open(3);
        auto draw = [&](bool press) {
            imgui.frame([&] {
                drawTextureReplacement(context, 0x1a, ReplacementShift::Auto);
                if (press) ImGui::ActivateItem(ImGui::GetID("Replace"));
                // Must be asked inside the window, because a popup's id depends on the window and
                // ids around it. The flags are overwritten by each draw, so the last draw is what
                // counts.
                for (int i = 0; i < 3; i++) open[i] = ImGui::IsPopupOpen(popups[i]);
            });
        };
        // This draw queues the press and the next one acts on it, opening a popup or asking for
        // the picker.
        draw(true);
        draw(false);
        if (k.picker) {
            ASSERT_TRUE(dialogs.runPending([&](DebuggerDialogs::Kind kind, const DebuggerDialogs::Filter& filter) {
                EXPECT_EQ(kind, DebuggerDialogs::Kind::Open);
                EXPECT_EQ(filter.name, "Image Files");
                EXPECT_EQ(filter.extensions, "dds,png");
                return pack / "sub" / "tex.png";
            })) << k.what;
            // The chosen file is dealt with on the draw after the picker has answered, and that
            // draw calls the cache or opens the error popup.
            draw(false);
        } else {
            EXPECT_FALSE(dialogs.pending()) << k.what;
        }
        // Checks all three names, so a second popup opened by mistake fails too. A null popup
        // means that none may be open.
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(open[i], k.popup != nullptr && std::string(k.popup) == popups[i]) << k.what << ": " << popups[i];
        if (k.added)
            EXPECT_EQ(cache.calls, std::vector<std::string>{k.added}) << k.what;
        else
            EXPECT_TRUE(cache.calls.empty()) << k.what;
    }
    std::filesystem::remove_all(pack);
}

TEST(PrismoDebugger, AFileBesideThePackIsMadeRelativeWithAParentStep) {
    const std::filesystem::path pack("/tmp/packs/mine");
    // generic_string writes forward slashes on every platform, which keeps the comparison
    // independent of the system.
    EXPECT_EQ(replacementRelativePath("/tmp/packs/mine/sub/a.png", pack).generic_string(), "sub/a.png");
    EXPECT_EQ(replacementRelativePath("/tmp/packs/other.png", pack).generic_string(), "../other.png");
    // With no pack directory the result is an empty path, which the controls report as "Replace
    // error".
    EXPECT_TRUE(replacementRelativePath("/tmp/packs/a.png", "").empty());
}

} // namespace
} // namespace Prismo
