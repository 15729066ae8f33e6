// The render state view's lines for the standard blender modes and the
// other-mode fields, read back as the text ImGui logs while it draws them.
#include <gtest/gtest.h>

#include <string>

#include "imgui_harness.h"
#include "debugger/render_state_view.h"

namespace Prismo {
namespace {

// The four nodes open, their lines as ImGui logs them (one line per row).
std::string renderStateText(const DrawCall& call) {
    // Each call gets a new context, so open nodes and log text from one case cannot leak into the
    // next.
    test::ImGuiHarness imgui;
    std::string text;
    imgui.frame([&] {
        // GetID hashes the label with the current window's id stack, so this has to run inside the
        // window and before the view draws. A stored 1 marks a tree node as open; the lines of a
        // closed node would be neither drawn nor logged.
        for (const char* node : {"Combine", "Other mode low", "Other mode high", "Geometry mode"})
            ImGui::GetStateStorage()->SetInt(ImGui::GetID(node), 1);
        ImGui::LogToBuffer();
        drawRenderStateView(call);
        // Copied before LogFinish, which clears ImGui's log buffer.
        text = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
    });
    return text;
}

bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

// The two cycles interleave: each field of the first cycle sits two bits above the same field of
// the second. With m0 = m1 = 1 and the rest 0, bits 22 and 20 are set, which gives 0x00500000.
constexpr u32 blender(u32 p0, u32 a0, u32 m0, u32 b0, u32 p1, u32 a1, u32 m1, u32 b1) {
    return p0 << 30 | a0 << 26 | m0 << 22 | b0 << 18 | p1 << 28 | a1 << 24 | m1 << 20 | b1 << 16;
}
constexpr u32 Force = 1u << 14;
// The cycle type takes bits 20 and 21 of the high word; the remaining value, 3, is the fill type
// used in the next test.
constexpr u32 OneCycle = 0, TwoCycle = 1u << 20, Copy = 2u << 20;

TEST(PrismoRenderStateView, BlenderLinesOfTheStandardModes) {
    const u32 over = blender(0, 0, 1, 0, 0, 0, 1, 0); // the combiner's colour over memory, both cycles
    const std::string overFormula = "Color = (CC_OR_BLENDER * CC_ALPHA + FRAMEBUFFER_COLOR * ONE_MINUS_A)";
    const std::string suffix = "/ (CC_ALPHA + ONE_MINUS_A)";
    struct Case {
        const char* what;
        u32 L, H;
        const char* used;
        const char* computed;
        const char* simple;
        const char* approximation; // null: no approximation line
        int suffixes;              // division suffixes drawn
    };
    const Case cases[] = {
        {"one cycle", over, OneCycle, "Blender cycles used: 1", "Blender cycles computed: 0",
         "Blender simple emulation: 1", nullptr, 0},
        {"one cycle, forced", over | Force, OneCycle, "Blender cycles used: 1", "Blender cycles computed: 1",
         "Blender simple emulation: 1", nullptr, 1},
        {"copy, forced", over | Force, Copy, "Blender cycles used: 0", "Blender cycles computed: 0",
         "Blender simple emulation: 1", nullptr, 0},
        {"two cycles", over, TwoCycle, "Blender cycles used: 2", "Blender cycles computed: 1",
         "Blender simple emulation: 1", nullptr, 1},
        {"two cycles, forced", over | Force, TwoCycle, "Blender cycles used: 2", "Blender cycles computed: 2",
         "Blender simple emulation: 0", "Blender approximation: 1", 1},
        {"two cycles, forced, fog alpha first", blender(0, 1, 1, 0, 0, 0, 1, 0) | Force, TwoCycle,
         "Blender cycles used: 2", "Blender cycles computed: 2", "Blender simple emulation: 0",
         "Blender approximation: 2", 1},
    };
    for (const Case& k : cases) {
        DrawCall call;
        call.otherMode[0] = k.L;
        call.otherMode[1] = k.H;
        const std::string text = renderStateText(call);
        EXPECT_TRUE(has(text, k.used)) << k.what << "\n" << text;
        EXPECT_TRUE(has(text, k.computed)) << k.what;
        EXPECT_TRUE(has(text, k.simple)) << k.what;
        // Searching for the label without its number lets a null entry assert that no
        // approximation line is drawn at all.
        EXPECT_EQ(has(text, "Blender approximation:"), k.approximation != nullptr) << k.what;
        if (k.approximation) {
            EXPECT_TRUE(has(text, k.approximation)) << k.what;
        }
        EXPECT_EQ(has(text, "Passthrough:"), k.approximation != nullptr) << k.what << ": per-cycle flags";
        int suffixes = 0;
        // Restarting one character past each hit visits every occurrence, and npos ends the loop.
        for (size_t at = text.find(suffix); at != std::string::npos; at = text.find(suffix, at + 1)) suffixes++;
        EXPECT_EQ(suffixes, k.suffixes) << k.what;
        // This holds for the fog alpha case too: only its first cycle has another alpha selector,
        // and its second still blends over memory.
        EXPECT_TRUE(has(text, overFormula)) << k.what;
    }
}

TEST(PrismoRenderStateView, FieldNamesOfTheOtherModesAndGeometryMode) {
    DrawCall call;
    call.otherMode[0] = 2u | 1u << 2 | 3u << 10;                             // alpha compare 2, Z from prim, decal
    call.otherMode[1] = 1u << 12 | 1u << 14 | 3u << 20 | 1u << 8 | 1u << 19; // filter 1, LUT 1, fill
    call.geometryMode = 1u << 17 | 1u << 9 | 1u << 10 | 1u << 2;
    // The cull mask comes with the call. Bits 9 and 10 are both set in the geometry mode above, so
    // the masked value is 512 + 1024, the 1536 expected below.
    call.cullBothMask = 3u << 9;
    // Bit 21 is absent from the geometry mode, so smooth shading must read 0 although shading
    // itself reads 1.
    call.smoothShadingBit = 1u << 21;
    const std::string text = renderStateText(call);
    for (const char* line : {"Alpha compare: UNKNOWN", "Z source: G_ZS_PRIM", "Z mode: ZMODE_DEC", "G_CYC_FILL",
                             "Texture filtering:", "G_CK_KEY", "G_TP_PERSP", "G_TL_TILE", "Lighting: 1",
                             "Cull flags: 1536", "Shading: 1", "Shading smooth: 0", "Combine: 0 0", "Cycle #1:"})
        EXPECT_TRUE(has(text, line)) << line << "\n" << text;
    // Texture filtering 1 and texture LUT 1 both read "Unknown".
    size_t unknowns = 0;
    // The search is case-sensitive, so the "UNKNOWN" of the alpha compare line is not counted.
    for (size_t at = text.find("Unknown"); at != std::string::npos; at = text.find("Unknown", at + 1)) unknowns++;
    EXPECT_EQ(unknowns, 2u) << text;
}

} // namespace
} // namespace Prismo
