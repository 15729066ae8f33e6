/*
 * Draws the workload as a tree of framebuffer pairs, their projections and their draw calls, and
 * hands each open call to drawDrawCallView(). Two things are passed down the levels: whether an
 * item lies on the path of the current selection, which forces headers open or closed, and whether
 * a header above is hovered, which recolours the calls below it. The hover colour is written into
 * the workload's draw calls, so hovering works on closed headers as well. The viewport and matrix
 * text comes from the workload's shared DrawData, with defaults where an entry is absent.
 */
#include "debugger/framebuffer_pair_tree.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "debugger/draw_call_view.h"

namespace Prismo {

// Gives the viewport's clip rectangle in quarter pixels, each edge being translate minus ratio
// times scale. With translate 160, scale 160 and ratios 1 and -1, the x edges are 0 and 320,
// stored as 0 and 1280.
FixedRect viewportRect(const RSPViewport& v, const s16 r[4]) {
    const s32 x0 = s32(std::lround((v.translate[0] - r[0] * v.scale[0]) * 4.0f));
    const s32 y0 = s32(std::lround((v.translate[1] - r[1] * v.scale[1]) * 4.0f));
    const s32 x1 = s32(std::lround((v.translate[0] - r[2] * v.scale[0]) * 4.0f));
    const s32 y1 = s32(std::lround((v.translate[1] - r[3] * v.scale[1]) * 4.0f));
    // The signs of the ratios and scales decide which edge comes out smaller, so the edges are
    // sorted to keep the upper left corner first.
    return FixedRect(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

namespace {

const char* flushReasonLine(FlushReason reason) {
    switch (reason) {
    case FlushReason::SamplesColorImage: return "The next framebuffer pair samples from this color image.";
    case FlushReason::SamplesDepthImage: return "The next framebuffer pair samples from this depth image.";
    case FlushReason::ColorImageChanged: return "The color image was changed.";
    case FlushReason::DepthImageChanged: return "The depth image was changed.";
    case FlushReason::ProcessedAllDisplayLists: return "All display lists were processed.";
    default: return "No valid reason provided.";
    }
}

// Prints the fields that belong to the operation's type; the IDs are cast to match the %llu format
// on platforms where 64-bit types differ.
void operationLines(const FramebufferOperation& op) {
    using ull = unsigned long long;
    switch (op.type) {
    case FramebufferOperationType::DrawChanges:
        ImGui::Text("WriteChanges");
        ImGui::Text("Address: 0x%08X", op.address);
        ImGui::Text("Tile ID: %llu", ull(op.changesId));
        break;
    case FramebufferOperationType::TileCopy:
        ImGui::Text("CreateTileCopy");
        ImGui::Text("Address (Operation): 0x%08X", op.address);
        ImGui::Text("Tile ID: %llu", ull(op.tileCopyId));
        ImGui::Text("Address (Tile): 0x%08X", op.tile.address);
        ImGui::Text("Left: %u", op.tile.left);
        ImGui::Text("Top: %u", op.tile.top);
        ImGui::Text("Right: %u", op.tile.right);
        ImGui::Text("Bottom: %u", op.tile.bottom);
        labelledName("Pixel Size:", pixelSizeName(op.tile.siz));
        labelledName("Pixel Format:", imageFormatName(op.tile.fmt));
        break;
    case FramebufferOperationType::Reinterpret:
        ImGui::Text("ReinterpretTile");
        ImGui::Text("Source Tile ID: %llu", ull(op.sourceId));
        labelledName("Source Pixel Size:", pixelSizeName(op.sourceSiz));
        labelledName("Source Pixel Format:", imageFormatName(op.sourceFmt));
        ImGui::Text("Destination Tile ID: %llu", ull(op.destinationId));
        labelledName("Destination Pixel Size:", pixelSizeName(op.destinationSiz));
        labelledName("Destination Pixel Format:", imageFormatName(op.destinationFmt));
        ImGui::Text("UL Scale S: %d", int(op.ulScaleX));
        ImGui::Text("UL Scale T: %d", int(op.alwaysOne));
        ImGui::Text("Texel Shift: %u %u", op.texelShift[0], op.texelShift[1]);
        ImGui::Text("Texel Mask: 0x%X 0x%X", op.texelMask[0], op.texelMask[1]);
        ImGui::Text("TLUT Hash: 0x%016llx", ull(op.tlutHash));
        break;
    default: ImGui::Text("Unknown"); break;
    }
}

// An empty list draws nothing. The caller gives each list of a pair its own id, because both
// contain labels such as "Operation #0".
void operationList(const std::vector<FramebufferOperation>& ops, int id, const char* name) {
    ImGui::PushID(id);
    if (!ops.empty() && ImGui::TreeNode(name, "%s", name)) {
        ImGui::Indent();
        for (size_t m = 0; m < ops.size(); m++) {
            const std::string label = "Operation #" + std::to_string(m);
            if (ImGui::TreeNode(label.c_str(), "%s", label.c_str())) {
                ImGui::Indent();
                // Puts the first line, the operation's type, beside the node's label; the
                // remaining lines follow below it.
                ImGui::SameLine();
                operationLines(ops[m]);
                ImGui::Unindent();
                ImGui::TreePop();
            }
        }
        ImGui::Unindent();
        ImGui::TreePop();
    }
    ImGui::PopID();
}

// Shows the viewport, clip ratios, matrix group and matrices stored under one transform index.
// Each array is checked separately, so one that is too short costs its own values and not the
// whole block.
void viewportBlock(const DrawData& d, u32 t) {
    const RSPViewport v = t < d.rspViewportVector.size() ? d.rspViewportVector[t] : RSPViewport();
    s16 r[4] = {};
    // Each viewport has four ratios in a row, so index 2 reads entries 8 to 11. If they are absent
    // the ratios stay 0 and the rectangle shrinks to the translate point.
    if (size_t(t) * 4 + 4 <= d.viewportClipRatios.size())
        for (int i = 0; i < 4; i++) r[i] = d.viewportClipRatios[t * 4 + i];
    const FixedRect rect = viewportRect(v, r);
    ImGui::Separator();
    ImGui::Text("Viewport Scale: %f %f %f", v.scale[0], v.scale[1], v.scale[2]);
    ImGui::Text("Viewport Translate: %f %f %f", v.translate[0], v.translate[1], v.translate[2]);
    ImGui::Text("Viewport Clip Ratios: %d %d %d %d", r[0], r[1], r[2], r[3]);
    // These numbers are still in quarter pixels, so a width of 320 appears as 1280.
    ImGui::Text("Viewport Rect: %d %d %d %d", rect.ulx, rect.uly, rect.lrx, rect.lry);
    ImGui::Separator();
    // A missing entry becomes the largest index, which fails the next check and gives a default
    // group instead of wrongly showing group 0.
    const u32 group = t < d.viewProjTransformGroupIndices.size() ? d.viewProjTransformGroupIndices[t] : ~0u;
    const TransformGroup g = group < d.transformGroups.size() ? d.transformGroups[group] : TransformGroup();
    const u8* s = g.settings;
    ImGui::Text("%s", "Matrix group:");
    ImGui::Indent();
    ImGui::Text("0x%08X (POS %u ROT %u SCA %u SKEW %u PERSP %u VERT %u TC %u TILE %u LOOKAT %u ORDER %u ASPECT %u "
                "EDIT %u)",
                g.id, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11]);
    ImGui::Unindent();
    auto matrix = [&](const std::vector<Mat4>& list) { return t < list.size() ? list[t] : Mat4(); };
    matrixLines("View (estimate):", matrix(d.viewTransforms));
    ImGui::Separator();
    matrixLines("Projection (estimate):", matrix(d.projTransforms));
    ImGui::Separator();
    matrixLines("Merged projection (RSP):", matrix(d.viewProjTransforms));
    ImGui::Separator();
    ImGui::Separator();
}

// Recolours every call of the projection in the workload itself. The colour stays until something
// else writes it, as leaving the header does not undo it here.
void highlightProjection(Projection& projection) {
    for (u32 c = 0; c < projection.drawCallCount; c++) projection.drawCalls[c].highlightColor = debuggerColors().hover;
}

} // namespace

void drawFramebufferPairTree(DebuggerViewContext& context) {
    DebuggerState& state = *context.state;
    Workload& w = *context.workload;
    const u32 hover = debuggerColors().hover;
    for (u32 p = 0; p < w.fbPairCount; p++) {
        FramebufferPair& pair = w.fbPairs[p];
        // Projection and call labels repeat from pair to pair, so the pair's index is pushed to
        // keep their ImGui state apart. Each way out of the loop body needs the matching PopID().
        ImGui::PushID(s32(p));
        const bool pairOnPath = state.openSelection && p == state.selectedPair;
        // While a selection is being opened, the header on its path is forced open and the others
        // closed; otherwise the user's choice stands.
        if (state.openSelection) ImGui::SetNextItemOpen(pairOnPath);
        const std::string pairLabel = framebufferPairLabel(p);
        const bool pairOpen = ImGui::CollapsingHeader(pairLabel.c_str());
        // IsItemHovered() speaks of the last item drawn, so it must be read before anything else
        // is added.
        const bool pairHovered = ImGui::IsItemHovered();
        // A closed pair skips all its contents, but hovering its header still highlights every
        // call inside.
        if (!pairOpen) {
            if (pairHovered)
                for (u32 j = 0; j < pair.projectionCount; j++) highlightProjection(pair.projections[j]);
            ImGui::PopID();
            continue;
        }
        ImGui::Indent();
        ImGui::Text("Display List Address: 0x%08X", pair.displayListAddress);
        ImGui::Text("Display List Counter: %llu", static_cast<unsigned long long>(pair.displayListCount));
        ImGui::Text("Flush Reason:");
        ImGui::SameLine();
        ImGui::Text("%s", flushReasonLine(pair.flushReason));
        ImGui::Separator();
        ImGui::Text("Color:");
        ImGui::Indent();
        ImGui::Text("Address: %u / 0x%X", pair.colorAddress, pair.colorAddress);
        labelledName("Color format:", imageFormatName(pair.colorFmt));
        labelledName("Pixel size:", pixelSizeName(pair.colorSiz));
        ImGui::Text("Width: %u", unsigned(pair.colorWidth));
        ImGui::Unindent();
        ImGui::Text("Depth:");
        ImGui::Indent();
        ImGui::Text("Address: %u / 0x%X", pair.depthAddress, pair.depthAddress);
        ImGui::Text("Read: %d", pair.depthRead ? 1 : 0);
        ImGui::Text("Write: %d", pair.depthWrite ? 1 : 0);
        ImGui::Unindent();
        const FixedRect& ca = pair.drawColorArea;
        const FixedRect& da = pair.drawDepthArea;
        ImGui::Text("Draw Color Area: %d %d %d %d", ca.ulx, ca.uly, ca.lrx, ca.lry);
        ImGui::Text("Draw Depth Area: %d %d %d %d", da.ulx, da.uly, da.lrx, da.lry);
        ImGui::Unindent();
        ImGui::Separator();
        operationList(pair.startOperations, 0, "Framebuffer Operations(Start)");
        operationList(pair.endOperations, 1, "Framebuffer Operations(End)");

        ImGui::Indent();
        for (u32 j = 0; j < pair.projectionCount; j++) {
            Projection& projection = pair.projections[j];
            ImGui::PushID(s32(j));
            // The pair must match as well: with 1/2/5 selected, projection 2 of pair 0 stays
            // closed.
            const bool projectionOnPath = pairOnPath && j == state.selectedProjection;
            if (state.openSelection) ImGui::SetNextItemOpen(projectionOnPath);
            const std::string label = projectionLabel(w, p, j);
            const bool projectionOpen = ImGui::CollapsingHeader(label.c_str());
            // A hovered pair counts as hovering each of its projections, and the same value is
            // passed on to their calls.
            const bool projectionHovered = pairHovered || ImGui::IsItemHovered();
            if (!projectionOpen) {
                if (projectionHovered) highlightProjection(projection);
                ImGui::PopID();
                continue;
            }
            ImGui::Indent();
            const FixedRect& s = projection.drawArea;
            ImGui::Text("Scissor: %d %d %d %d", s.ulx, s.uly, s.lrx, s.lry);
            ImGui::Separator();
            // The viewport block is drawn for RSP projections, whose transformIndex picks the
            // entry to show.
            if (projection.isRSP()) viewportBlock(w.drawData, projection.transformIndex);
            for (u32 c = 0; c < projection.drawCallCount; c++) {
                ImGui::PushID(s32(c));
                const bool callOnPath = projectionOnPath && c == state.selectedCall;
                if (state.openSelection) ImGui::SetNextItemOpen(callOnPath);
                const std::string callLabel = "Call #" + std::to_string(c);
                const bool callOpen = ImGui::CollapsingHeader(callLabel.c_str());
                // Brings the selected call's header to the top of the window. A highlighted load
                // or tile inside the call is drawn later and can then move the scroll target to
                // itself.
                if (state.openSelection && callOnPath) ImGui::SetScrollHereY(0.0f);
                // Still refers to the call's header, since setting the scroll position adds no
                // item.
                if (projectionHovered || ImGui::IsItemHovered()) projection.drawCalls[c].highlightColor = hover;
                if (callOpen) {
                    ImGui::Indent();
                    // The loop bounds keep c valid, which drawDrawCallView() depends on. The
                    // indices p, j and c also form its dump keys.
                    drawDrawCallView(context, pair, projection, p, j, c);
                    ImGui::Unindent();
                }
                ImGui::PopID();
            }
            ImGui::Unindent();
            ImGui::PopID();
        }
        ImGui::Unindent();
        ImGui::PopID();
    }
}

} // namespace Prismo
