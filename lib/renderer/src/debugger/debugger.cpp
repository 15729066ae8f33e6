/*
 * Draws the debugger page with ImGui and writes the user's choices back into the debugger state
 * and the workload's draw calls. Each pass first settles the view controls, then recolors the draw
 * calls, and only then draws the sections whose hovering paints over those colors. Clicking a
 * warning moves the selection to a draw call, which the framebuffer pair tree, drawn last,
 * receives through the same state. The selection request lasts for one pass, so the order of these
 * steps matters.
 */
#include "debugger/debugger.h"

#include <algorithm>

#include <imgui.h>

#include "debugger/framebuffer_pair_tree.h"
#include "math/matrix.h"
#include "prismo/vi.h"

namespace Prismo {

namespace {

// Extracts count bits starting at bit first: bits(0x00250200, 16, 10) gives 0x25, or 37. count
// must stay below 32, since shifting a 32-bit one by 32 is undefined.
u32 bits(u32 v, u32 first, u32 count) { return (v >> first) & ((1u << count) - 1u); }

// Chooses a draw call's tint from the active view. The sampler view is tested first and returns on
// each of its paths, so it hides the group view when both are enabled. The result is 0 when
// neither applies, which includes a projection that is not RSP in the group view.
u32 drawCallColor(const DebuggerState& state, const Workload& w, const Projection& projection, const DrawCall& call) {
    const DebuggerColors& colors = debuggerColors();
    const DrawData& d = w.drawData;
    if (state.viewNativeSamplers) {
        if (call.tileCount == 0) return colors.noTiles;
        // counted can end below tileCount when the call's range runs past rdpTiles, so the test
        // for a full match compares against the tiles really examined. With 3 tiles of which 2
        // have a nonzero nativeSampler, the call gets someTiles.
        u32 native = 0, counted = 0;
        for (u32 k = 0; k < call.tileCount && call.tileIndex + k < d.rdpTiles.size(); k++, counted++)
            if (d.rdpTiles[call.tileIndex + k].nativeSampler != 0) native++;
        if (counted > 0 && native == counted) return colors.everyTile;
        return native > 0 ? colors.someTiles : colors.noTile;
    }
    if (state.viewTransformGroups && projection.isRSP()) {
        const u32 m = call.minWorldMatrix;
        // A matrix index without an entry gives ~0u, which also fails the bounds check below and
        // ends as id 0xFFFFFFFF.
        const u32 group = m < d.worldTransformGroupIndices.size() ? d.worldTransformGroupIndices[m] : ~0u;
        const u32 g = group < d.transformGroups.size() ? d.transformGroups[group].id : 0xFFFFFFFFu;
        if (g == 0) return colors.group0;
        // The group id is the seed, so calls sharing a group start from the same value. Without an
        // id the matrix index takes its place. The two formulas keep the cases apart: no red
        // without an id, no blue with one.
        u32 seed = g == 0xFFFFFFFFu ? m : g;
        const float r1 = randomUnitFloat(seed);
        const float r2 = randomUnitFloat(seed);
        if (g == 0xFFFFFFFFu) return Float4ToRGBA32({0.0f, 0.25f * r2, 0.25f + 0.75f * r1, 0.5f});
        return Float4ToRGBA32({0.25f + 0.75f * r2, 0.25f * r1, 0.0f, 0.5f});
    }
    return 0;
}

// Serves both burst registers, which are shown with the same field layout: bits 0-7, 8-15, 16-19
// and 20-29.
void burstLines(u32 v) {
    ImGui::Indent();
    ImGui::Text("H Sync Width: %u", bits(v, 0, 8));
    ImGui::Text("Color Width: %u", bits(v, 8, 8));
    ImGui::Text("V Sync Width: %u", bits(v, 16, 4));
    ImGui::Text("Color Start: %u", bits(v, 20, 10));
    ImGui::Unindent();
}

// Splits the packed VI registers into their fields for display. The type and anti-aliasing fields
// are masked to two bits, so they stay within the four-entry name tables whatever the register
// holds.
void viTable(const VI& vi) {
    static const char* const types[4] = {"BLANK", "RESERVED", "16_BIT", "TYPE_32_BIT"};
    static const char* const aa[4] = {"RESAMP_ALWAYS_FETCH", "RESAMP_FETCH_IF_NEEDED", "RESAMP_ONLY", "Unknown"};
    ImGui::Indent();
    ImGui::Text("Status:");
    ImGui::Indent();
    ImGui::Text("Type:");
    ImGui::SameLine();
    ImGui::Text("%s", types[bits(vi.status, 0, 2)]);
    ImGui::Text("Gamma Dither Enable: %u", bits(vi.status, 2, 1));
    ImGui::Text("Gamma Correction Enable: %u", bits(vi.status, 3, 1));
    ImGui::Text("Divot Enable: %u", bits(vi.status, 4, 1));
    ImGui::Text("V Bus Clock Enable: %u", bits(vi.status, 5, 1));
    ImGui::Text("Serrate: %u", bits(vi.status, 6, 1));
    ImGui::Text("Test Mode: %u", bits(vi.status, 7, 1));
    ImGui::Text("Anti-Aliasing Mode:");
    ImGui::SameLine();
    ImGui::Text("%s", aa[bits(vi.status, 8, 2)]);
    ImGui::Text("Reserved: %u", bits(vi.status, 10, 1));
    ImGui::Text("Diagnostics: %u", bits(vi.status, 11, 1));
    ImGui::Text("Pixel Advance: %u", bits(vi.status, 12, 4));
    ImGui::Text("Dither Filter: %u", bits(vi.status, 16, 1));
    ImGui::Unindent();
    ImGui::Text("Origin: %u / 0x%X", vi.origin, vi.origin);
    ImGui::Text("Width: %u", vi.width);
    ImGui::Text("Intr: %u", vi.v_intr);
    ImGui::Text("V Current Line: %u", vi.v_current);
    ImGui::Text("Burst:");
    burstLines(vi.burst);
    ImGui::Text("V Sync: %u", vi.v_sync);
    ImGui::Text("H Sync:");
    ImGui::Indent();
    ImGui::Text("H Sync: %u", bits(vi.h_sync, 0, 12));
    ImGui::Text("Leap: %u", bits(vi.h_sync, 16, 5));
    ImGui::Unindent();
    ImGui::Text("Leap:");
    ImGui::Indent();
    ImGui::Text("Leap A: %u", bits(vi.leap, 16, 12));
    ImGui::Text("Leap B: %u", bits(vi.leap, 0, 12));
    ImGui::Unindent();
    ImGui::Text("H Region:");
    ImGui::Indent();
    // The start sits in the upper half and the end in the lower half: 0x006C02EC reads as start
    // 108 and end 748. The vertical region is split the same way.
    ImGui::Text("H Start: %u", bits(vi.h_start, 16, 10));
    ImGui::Text("H End: %u", bits(vi.h_start, 0, 10));
    ImGui::Unindent();
    ImGui::Text("V Region:");
    ImGui::Indent();
    ImGui::Text("V Start: %u", bits(vi.v_start, 16, 10));
    ImGui::Text("V End: %u", bits(vi.v_start, 0, 10));
    ImGui::Unindent();
    ImGui::Text("V Burst:");
    burstLines(vi.v_burst);
    ImGui::Text("X Transform:");
    ImGui::Indent();
    ImGui::Text("X Scale: %f", vi.xScaleInverse());
    ImGui::Text("X Offset: %f", vi.xOffset());
    ImGui::Unindent();
    ImGui::Text("Y Transform:");
    ImGui::Indent();
    ImGui::Text("Y Scale: %f", vi.yScaleInverse());
    ImGui::Text("Y Offset: %f", vi.yOffset());
    ImGui::Unindent();
    ImGui::Unindent();
}

// Selects the draw call a diagnostic refers to. Load and tile messages carry only an index, so the
// call is found by searching the workload, while blender messages name the pair, projection and
// call directly. Other kinds change nothing.
void navigateTo(DebuggerState& state, const Workload& w, const WorkloadMessage& message) {
    switch (message.kind) {
    case WorkloadMessageKind::LoadOperation:
    case WorkloadMessageKind::TextureTile: {
        const bool load = message.kind == WorkloadMessageKind::LoadOperation;
        const s64 n = message.indices[0];
        bool found = false;
        DrawCallLocation match;
        forEachDrawCall(
            w, [&](const FramebufferPair&, const Projection&, const DrawCall& call, const DrawCallLocation& at) {
                // Widening to s64 keeps start + count from wrapping and lets a negative index
                // compare correctly. The range is half open: tileIndex 4 with tileCount 2 covers
                // tiles 4 and 5. If several calls match, the last one visited wins.
                const s64 start = load ? s64(call.loadIndex) : s64(call.tileIndex);
                const s64 count = load ? s64(call.loadCount) : s64(call.tileCount);
                if (n >= start && n < start + count) {
                    match = at;
                    found = true;
                }
            });
        // When no call uses the load or tile, the earlier selection and highlights stay untouched.
        if (!found) return;
        if (load)
            state.highlightedLoadOperation = s32(n);
        else
            state.highlightedTile = s32(n);
        state.selectedPair = match.pair;
        state.selectedProjection = match.projection;
        state.selectedCall = match.drawCall;
        state.openSelection = true;
        break;
    }
    case WorkloadMessageKind::Blender:
        state.selectedPair = message.indices[0];
        state.selectedProjection = message.indices[1];
        state.selectedCall = message.indices[2];
        // A blender message concerns the call as a whole, so load and tile highlights from an
        // earlier selection are cleared with -1.
        state.highlightedLoadOperation = -1;
        state.highlightedTile = -1;
        state.openSelection = true;
        break;
    default: break;
    }
}

// Paints a group's draw calls in the hover color. Pair and projection indices outside the workload
// make it return early, a negative first call ends the loop at once, and calls beyond
// drawCallCount are passed over.
void highlightGroup(Workload& w, const DrawCallGroup& group) {
    if (group.pairIndex < 0 || u32(group.pairIndex) >= w.fbPairCount) return;
    FramebufferPair& pair = w.fbPairs[group.pairIndex];
    if (group.projectionIndex < 0 || u32(group.projectionIndex) >= pair.projectionCount) return;
    Projection& projection = pair.projections[group.projectionIndex];
    for (s32 c = group.firstDrawCall; c >= 0 && c < group.firstDrawCall + group.count; c++)
        if (u32(c) < projection.drawCallCount) projection.drawCalls[c].highlightColor = debuggerColors().hover;
}

} // namespace

// Rewrites the highlight of each visited draw call except the hovered ones, whose color is left as
// it stands. Writing 0 where no view applies is what removes tints left by an earlier pass.
void colorDrawCalls(const DebuggerState& state, Workload& workload) {
    forEachDrawCall(workload, [&](const FramebufferPair&, const Projection& projection, DrawCall& call,
                                  const DrawCallLocation& at) {
        if (state.hovered.isHovered(at.pair, at.projection, at.drawCall)) return;
        call.highlightColor = drawCallColor(state, workload, projection, call);
    });
}

// Builds one pass of the page. It needs a valid state and workload; the VI pointer and the preset
// flag may be null. The preset flag is cleared first, so a true value afterwards comes from this
// pass.
void drawDebugger(const DebuggerPageInputs& page) {
    DebuggerState& state = *page.state;
    Workload& w = *page.workload;
    if (page.newPresetRequested != nullptr) *page.newPresetRequested = false;
    DebuggerViewContext context;
    context.state = page.state;
    context.workload = page.workload;
    context.framebufferManager = page.framebufferManager;
    context.replacement.textureCache = page.textureCache;
    context.replacement.dialogs = page.dialogs;
    context.dialogs = page.dialogs;
    context.newPresetKey = page.newPresetKey;
    context.newPresetRequested = page.newPresetRequested;

    ImGui::BeginChild("##debugger", ImVec2(0, 0), false, ImGuiWindowFlags_None);
    // The button comes before the key test because || stops at the first true operand: in the
    // other order, the button would not be drawn in a pass where the key is pressed.
    if (ImGui::Button(state.paused ? "Resume (F4)" : "Pause (F4)") || page.pauseKeyPressed)
        state.paused = !state.paused;

    const s32 lastPair = s32(w.fbPairCount) - 1;
    ImGui::SliderInt("View Framebuffer", &state.viewFramebuffer, -1, lastPair, "%d");
    // The pair count can shrink between workloads, so a kept index is pulled back to the last
    // pair. With no pairs lastPair is -1, the value for viewing none.
    state.viewFramebuffer = std::min(state.viewFramebuffer, lastPair);
    ImGui::SameLine();
    ImGui::BeginDisabled(state.viewFramebuffer < 0);
    ImGui::Checkbox("View Depth Buffer", &state.viewDepthBuffer);
    ImGui::EndDisabled();
    ImGui::SliderInt("View Draw Call", &state.viewDrawCall, -1, s32(w.drawCallCount), "%d");
    state.viewDrawCall = std::min(state.viewDrawCall, s32(w.drawCallCount));
    ImGui::SliderFloat("Interpolation Weight", &state.interpolationWeight, 0.0f, 1.0f, "%.3f");
    ImGui::Checkbox("View Transform Groups", &state.viewTransformGroups);
    ImGui::Checkbox("View Native Samplers", &state.viewNativeSamplers);
    ImGui::Separator();

    u32 calls = 0, triangles = 0, syncs = 0;
    for (u32 p = 0; p < w.fbPairCount; p++) {
        const FramebufferPair& pair = w.fbPairs[p];
        // The last pair counts even without needsSync: three pairs with only the first flagged
        // give 2 synchronizations.
        if (pair.needsSync || p + 1 == w.fbPairCount) syncs++;
        if (s32(p) == state.viewFramebuffer)
            state.viewedFramebufferAddress = state.viewDepthBuffer ? pair.depthAddress : pair.colorAddress;
        for (u32 j = 0; j < pair.projectionCount; j++) {
            const Projection& projection = pair.projections[j];
            calls += projection.drawCallCount;
            for (u32 c = 0; c < projection.drawCallCount; c++) triangles += projection.drawCalls[c].triangleCount;
        }
    }
    // Must run before the S2D section, whose hover highlights would otherwise be overwritten in
    // the same pass.
    colorDrawCalls(state, w);
    ImGui::Text("Frame stats");
    ImGui::Text("Draw calls: %u", calls);
    ImGui::Text("Triangles: %u", triangles);
    ImGui::Text("Framebuffer Pairs: %u", w.fbPairCount);
    ImGui::Text("RDRAM Synchronizations: %u", syncs);
    ImGui::Separator();

    // Read before the checkbox changes it, so the camera is taken over only in the pass where it
    // is switched on and not reset in later ones.
    const bool cameraWasEnabled = state.camera.enabled;
    ImGui::Checkbox("Free Camera Enabled", &state.camera.enabled);
    if (state.camera.enabled && !cameraWasEnabled && w.fbPairCount > 0) {
        for (u32 p = 0; p < w.fbPairCount; p++)
            for (u32 j = 0; j < w.fbPairs[p].projectionCount; j++)
                if (w.fbPairs[p].projections[j].type == ProjectionType::Perspective) {
                    state.takeOverCamera(w, p, j);
                    break;
                }
    }

    if (ImGui::CollapsingHeader("VI") && page.vi != nullptr) viTable(*page.vi);

    if (!w.diagnostics.empty() && ImGui::CollapsingHeader("Warnings")) {
        ImGui::Indent();
        for (size_t i = 0; i < w.diagnostics.size(); i++) {
            // Diagnostics may share the same text, and ImGui derives widget ids from labels, so
            // the index keeps the entries distinct.
            ImGui::PushID(s32(i));
            if (ImGui::Selectable(w.diagnostics[i].text.c_str(), false)) navigateTo(state, w, w.diagnostics[i]);
            ImGui::PopID();
        }
        ImGui::Unindent();
    }

    if (!w.s2dCommands.empty()) {
        const bool open = ImGui::CollapsingHeader("S2D Commands");
        // IsItemHovered refers to the last submitted item, so it is asked right after the header,
        // before the contents are drawn. Hovering the header highlights the groups of all
        // commands, hovering one entry only its own.
        if (ImGui::IsItemHovered())
            for (const DrawCallGroup& group : w.s2dCommands) highlightGroup(w, group);
        if (open) {
            ImGui::Indent();
            for (size_t i = 0; i < w.s2dCommands.size(); i++) {
                ImGui::PushID(s32(i));
                const std::string label = "Command #" + std::to_string(i);
                ImGui::CollapsingHeader(label.c_str());
                if (ImGui::IsItemHovered()) highlightGroup(w, w.s2dCommands[i]);
                ImGui::PopID();
            }
            ImGui::Unindent();
        }
    }

    const DrawData& d = w.drawData;
    if (!d.rspFogVector.empty() && ImGui::CollapsingHeader("Fog")) {
        ImGui::Indent();
        for (size_t i = 0; i < d.rspFogVector.size(); i++)
            ImGui::Text("Fog #%zu: Mul %f Offset %f", i, d.rspFogVector[i].mul, d.rspFogVector[i].offset);
        ImGui::Unindent();
    }
    if (!d.rspLightVector.empty() && ImGui::CollapsingHeader("Lights")) {
        ImGui::Indent();
        for (size_t i = 0; i < d.rspLightVector.size(); i++) {
            const RSPLight& l = d.rspLightVector[i];
            ImGui::Text("Light #%zu: DirPos %f %f %f COL %f %f %f COLC %f %f %f KC %u KL %u KQ %u", i, l.posDir[0],
                        l.posDir[1], l.posDir[2], l.col[0], l.col[1], l.col[2], l.colc[0], l.colc[1], l.colc[2], l.kc,
                        l.kl, l.kq);
        }
        ImGui::Unindent();
    }
    if (!d.rspLookAtVector.empty() && ImGui::CollapsingHeader("LookAt")) {
        ImGui::Indent();
        for (size_t i = 0; i < d.rspLookAtVector.size(); i++) {
            const RSPLookAt& l = d.rspLookAtVector[i];
            ImGui::Text("LookAt #%zu: X %f %f %f Y %f %f %f", i, l.x[0], l.x[1], l.x[2], l.y[0], l.y[1], l.y[2]);
        }
        ImGui::Unindent();
    }
    if (d.modifyPosUints.size() >= 2 && ImGui::CollapsingHeader("Modify")) {
        ImGui::Indent();
        // Entries come in pairs, a packed word and a raw value. The low bit of the first selects Z
        // or XY and the rest is the number shown: 13 prints as Modify Z #6. The i + 1 bound
        // ignores an unpaired last word.
        for (size_t i = 0; i + 1 < d.modifyPosUints.size(); i += 2) {
            const u32 first = d.modifyPosUints[i], raw = d.modifyPosUints[i + 1];
            ImGui::Text("%s", (first & 1) ? "Modify Z" : "Modify XY");
            ImGui::SameLine();
            ImGui::Text("#%u: %u (Raw value)", first >> 1, raw);
        }
        ImGui::Unindent();
    }

    ImGui::Separator();
    drawFramebufferPairTree(context);
    ImGui::EndChild();
    // Cleared only after the tree has been drawn, so a warning clicked in this pass can still open
    // its selection there, and the request does not repeat in the next pass.
    state.openSelection = false;
}

} // namespace Prismo
