/*
 * Shows the state words of one draw call as text in four collapsible ImGui nodes.
 * drawRenderStateView calls one helper per node; each reads the call without changing it and
 * returns early while its node is closed, so decoding is done only for open nodes. The helpers cut
 * bit fields out of the words with field() and use them as flags or as indices into name tables.
 * The combiner formulas and the blender analysis come from the inspector functions.
 */
#include "debugger/render_state_view.h"

#include <imgui.h>

#include "inspector/combiner_text.h"
#include "inspector/render_state.h"

namespace Prismo {

namespace {

// Returns `count` bits starting at bit `first`, moved down to bit 0. For 0x00100000, field(word,
// 20, 2) is 1. `count` must stay below 32, as shifting a 32-bit value by 32 is undefined.
u32 field(u32 word, u32 first, u32 count) { return (word >> first) & ((1u << count) - 1u); }

void fieldLine(const char* heading, const char* name) {
    ImGui::Text("%s", heading);
    ImGui::SameLine();
    ImGui::Text("%s", name);
}

// The first TreeNode argument is a fixed id and the second the visible label, so the node stays
// open when another call's values change the label. The other nodes do the same. TreePop belongs
// only to a node that returned true.
void drawCombine(const DrawCall& call) {
    if (!ImGui::TreeNode("Combine", "Combine: %u %u", call.combine[0], call.combine[1])) return;
    ImGui::Indent();
    for (u32 c = 0; c < 2; c++) {
        // The flag selects the second cycle's formula. Both cycles are listed whatever cycle type
        // the call uses.
        const std::string color = colorCombinerText(call.combine, c == 1);
        const std::string alpha = alphaCombinerText(call.combine, c == 1);
        ImGui::Text("Cycle #%u:", c);
        ImGui::Indent();
        ImGui::Text("Color: %s", color.c_str());
        ImGui::Text("Alpha: %s", alpha.c_str());
        ImGui::Unindent();
    }
    ImGui::Unindent();
    ImGui::TreePop();
}

// Decodes the low word, but needs the high word too, because the blender analysis takes both.
void drawOtherModeLow(const DrawCall& call) {
    const u32 L = call.otherMode[0], H = call.otherMode[1];
    if (!ImGui::TreeNode("Other mode low", "Other mode low: %u", L)) return;
    ImGui::Indent();
    // A two-bit field yields 0 to 3, so each table needs exactly four entries in the order of the
    // field's values; that is what makes the unchecked indexing below valid.
    static const char* const alphaCompare[4] = {"Alpha compare: G_AC_NONE", "Alpha compare: G_AC_THRESHOLD",
                                                "Alpha compare: UNKNOWN", "Alpha compare: G_AC_DITHER"};
    static const char* const coverage[4] = {"Coverage destination: CVG_DST_CLAMP", "Coverage destination: CVG_DST_WRAP",
                                            "Coverage destination: CVG_DST_FULL", "Coverage destination: CVG_DST_SAVE"};
    static const char* const zMode[4] = {"Z mode: ZMODE_OPA", "Z mode: ZMODE_INTER", "Z mode: ZMODE_XLU",
                                         "Z mode: ZMODE_DEC"};
    ImGui::Text("%s", alphaCompare[field(L, 0, 2)]);
    ImGui::Text("%s", coverage[field(L, 8, 2)]);
    ImGui::Text("Coverage multiply alpha: %d", int(field(L, 12, 1)));
    ImGui::Text("Alpha coverage select: %d", int(field(L, 13, 1)));
    ImGui::Text("Color on coverage: %d", int(field(L, 7, 1)));
    ImGui::Text("Anti-aliasing enabled: %d", int(field(L, 3, 1)));
    ImGui::Text("%s", field(L, 2, 1) ? "Z source: G_ZS_PRIM" : "Z source: G_ZS_PIXEL");
    ImGui::Text("Z compare: %d", int(field(L, 4, 1)));
    ImGui::Text("Z update: %d", int(field(L, 5, 1)));
    ImGui::Text("%s", zMode[field(L, 10, 2)]);
    ImGui::Text("Force blender: %d", int(field(L, 14, 1)));
    const BlenderAnalysis a = analyzeBlender(L, H);
    ImGui::Text("Blender cycles used: %d", int(a.cyclesUsed));
    ImGui::Text("Blender cycles computed: %d", int(a.cyclesComputed));
    ImGui::Text("Blender simple emulation: %d", a.simpleEmulation ? 1 : 0);
    // The approximation, like the per-cycle flags further down, is shown only when the blender is
    // not emulated the simple way.
    if (!a.simpleEmulation) ImGui::Text("Blender approximation: %d", int(a.approximation));
    for (u32 c = 0; c < 2; c++) {
        // The two cycles' selectors are interleaved: cycle 0 has its four at bits 30, 26, 22 and
        // 18, and cycle 1 has its own two bits lower, at 28, 24, 20 and 16. With L = 0x10000000, P
        // reads 0 in cycle 0 and 1 in cycle 1.
        const u32 shift = c == 0 ? 0 : 2;
        const char* p = blenderColorInputName(field(L, 30 - shift, 2));
        const char* alpha = blenderAlphaInputName(field(L, 26 - shift, 2));
        const char* m = blenderColorInputName(field(L, 22 - shift, 2));
        const char* b = blenderWeightInputName(field(L, 18 - shift, 2));
        ImGui::Text("Cycle #%d:", int(c));
        ImGui::Indent();
        ImGui::Text("P: %s", p);
        ImGui::Text("M: %s", m);
        ImGui::Text("A: %s", alpha);
        ImGui::Text("B: %s", b);
        ImGui::Text("Color = (%s * %s + %s * %s)", p, alpha, m, b);
        // The division by the sum of the weights is shown only on the last computed cycle: with
        // cyclesComputed = 2 that is c = 1, and with 0 it appears on neither.
        if (c + 1 == a.cyclesComputed) {
            ImGui::SameLine();
            ImGui::Text(" / (%s + %s)", alpha, b);
        }
        if (!a.simpleEmulation) {
            ImGui::Text("Passthrough: %d", a.passthrough[c] ? 1 : 0);
            ImGui::Text("Numerator can overflow: %d", a.numeratorCanOverflow[c] ? 1 : 0);
            ImGui::Text("Uses framebuffer color: %d", a.usesFramebufferColor[c] ? 1 : 0);
        }
        ImGui::Unindent();
    }
    ImGui::Unindent();
    ImGui::TreePop();
}

// Each name table is indexed by a two-bit field of the high word, so entry order is the encoding.
// For H = 0x2000 the filter field is 0x2000 >> 12 = 2, which prints G_TF_BILERP. Values without a
// name keep an "Unknown" entry to hold the later ones in place.
void drawOtherModeHigh(const DrawCall& call) {
    const u32 H = call.otherMode[1];
    if (!ImGui::TreeNode("Other mode high", "Other mode high: %u", H)) return;
    ImGui::Indent();
    static const char* const cycle[4] = {"G_CYC_1CYCLE", "G_CYC_2CYCLE", "G_CYC_COPY", "G_CYC_FILL"};
    static const char* const filter[4] = {"G_TF_POINT", "Unknown", "G_TF_BILERP", "G_TF_AVERAGE"};
    static const char* const detail[4] = {"G_TD_CLAMP", "G_TD_SHARPEN", "G_TD_DETAIL", "G_TD_SHARPEN | G_TD_DETAIL"};
    static const char* const lut[4] = {"G_TT_NONE", "Unknown", "G_TT_RGBA16", "G_TT_IA16"};
    static const char* const alphaDither[4] = {"G_AD_PATTERN", "G_AD_NOTPATTERN", "G_AD_NOISE", "G_AD_DISABLE"};
    static const char* const rgbDither[4] = {"G_CD_MAGICSQ", "G_CD_BAYER", "G_CD_NOISE", "G_CD_DISABLE"};
    fieldLine("Cycle type:", cycle[field(H, 20, 2)]);
    fieldLine("Texture filtering:", filter[field(H, 12, 2)]);
    fieldLine("Texture detail:", detail[field(H, 17, 2)]);
    fieldLine("Texture LUT:", lut[field(H, 14, 2)]);
    fieldLine("Alpha Dither:", alphaDither[field(H, 4, 2)]);
    fieldLine("RGB Dither:", rgbDither[field(H, 6, 2)]);
    ImGui::Text("Combiner key: %s", field(H, 8, 1) ? "G_CK_KEY" : "G_CK_NONE");
    ImGui::Text("Texture LOD: %s", field(H, 16, 1) ? "G_TL_LOD" : "G_TL_TILE");
    ImGui::Text("Texture perspective: %s", field(H, 19, 1) ? "G_TP_PERSP" : "G_TP_NONE");
    ImGui::Unindent();
    ImGui::TreePop();
}

// Most flags sit at fixed bits, but the culling and smooth shading bits are taken from masks
// carried by the call, so those two lines follow whatever layout the call was recorded with.
void drawGeometryMode(const DrawCall& call) {
    const u32 G = call.geometryMode;
    if (!ImGui::TreeNode("Geometry mode", "Geometry mode: %u", G)) return;
    ImGui::Indent();
    ImGui::Text("Lighting: %d", int(field(G, 17, 1)));
    ImGui::Text("Point lighting: %d", int(field(G, 22, 1)));
    ImGui::Text("Texture gen: %d", int(field(G, 18, 1)));
    ImGui::Text("Texture gen linear: %d", int(field(G, 19, 1)));
    ImGui::Text("Fog: %d", int(field(G, 16, 1)));
    // Prints the masked bits in place, not shifted down: a mask of 0x3000 with only 0x2000 set
    // shows 8192.
    ImGui::Text("Cull flags: %u", G & call.cullBothMask);
    ImGui::Text("Shading: %u", field(G, 2, 1));
    ImGui::Text("Shading smooth: %u", (G & call.smoothShadingBit) != 0 ? 1u : 0u);
    ImGui::Unindent();
    ImGui::TreePop();
}

} // namespace

void drawRenderStateView(const DrawCall& call) {
    drawCombine(call);
    drawOtherModeLow(call);
    drawOtherModeHigh(call);
    drawGeometryMode(call);
}

} // namespace Prismo
