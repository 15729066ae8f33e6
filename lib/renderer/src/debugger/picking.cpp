/*
 * Turns a pointer position on the displayed image into a depth-ordered list of draw calls and lets
 * the user choose one. pickCursor maps the pointer to framebuffer pixels, pickDrawCalls tests the
 * workload's calls there and opens the popup, and drawPickPopup, run every frame, shows the list
 * and writes the choice into the selection fields. The three share DebuggerState, whose
 * pickedCalls holds indices rather than pointers, so drawPickPopup checks them again against the
 * workload it is given.
 */
#include "debugger/picking.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>

#include "math/matrix.h"

namespace Prismo {

namespace {

// A smaller key means nearer. Triangles use their depth and rectangles a value from their draw
// order, both on a scale of 0 to 1, so the two kinds sort together.
struct PickCandidate {
    u32 pair = 0, projection = 0, call = 0;
    float key = 0;
};

// Depth of the first triangle of the call that covers (x, y), or false.
bool triangleDepthAt(const Workload& workload, const Projection& projection, const DrawCall& call, float x, float y,
                     float& depth) {
    // Takes the first covering triangle in index order, which need not be the nearest one of the
    // call. One vertex out of range ends the search for the whole call.
    const DrawData& d = workload.drawData;
    const bool rsp = projection.isRSP();
    // RSP projections look their vertices up through faceIndices; for the others the entry number
    // is itself the vertex number. With first = 30, corner 1 of triangle 2 is entry 30 + 6 + 1 =
    // 37.
    const u32 first = call.faceIndicesStart[rsp ? 1 : 0];
    for (u32 t = 0; t < call.triangleCount; t++) {
        const float* v[3] = {};
        bool valid = true;
        for (u32 k = 0; k < 3 && valid; k++) {
            const size_t entry = size_t(first) + 3 * t + k;
            size_t vertex = entry;
            if (rsp) {
                if (entry >= d.faceIndices.size()) {
                    valid = false;
                    break;
                }
                vertex = d.faceIndices[entry];
            }
            const std::vector<float>& positions = rsp ? d.posScreen : d.extendedPosVector;
            // Four floats are stored per vertex but only x, y and z are read, so the fourth may be
            // absent: vertex 2 needs at least 11 floats, for elements 8 to 10.
            if (vertex * 4 + 3 >= positions.size() + 1) {
                valid = false;
                break;
            }
            v[k] = &positions[vertex * 4];
        }
        if (!valid) return false;
        float u = 0, w = 0;
        barycentricCoordinates(x, y, v[0][0], v[0][1], v[1][0], v[1][1], v[2][0], v[2][1], u, w);
        // A degenerate triangle gives non-finite weights, which fail every test.
        if (!(u >= 0.0f && w >= 0.0f && u + w <= 1.0f)) continue;
        // Depths 0.2, 0.4 and 0.6 with u = 0.5 and w = 0.25 give 0.2 + 0.1 + 0.1 = 0.4. A depth
        // outside 0 to 1 moves the search on to the next triangle.
        const float z = v[0][2] + (v[1][2] - v[0][2]) * u + (v[2][2] - v[0][2]) * w;
        if (z >= 0.0f && z <= 1.0f) {
            depth = z;
            return true;
        }
    }
    return false;
}

} // namespace

bool pickCursor(const float outputRect[4], const float resolutionScale[2], u32 framebufferWidth,
                u32 framebufferHeight, const float mouse[2], float cursor[2]) {
    const float halfW = outputRect[2] / 2, halfH = outputRect[3] / 2;
    // The negated comparisons also turn away a NaN width or height.
    if (!(halfW > 0) || !(halfH > 0) || !(resolutionScale[1] != 0)) return false;
    // With the image at x = 100, 800 wide, and equal scales, a mouse at 700 gives (700 - 500) /
    // 400 = 0.5, which is pixel 240 of a framebuffer 320 wide. Nothing is clamped, so a pointer
    // off the image gives a position off the framebuffer.
    const float nx = (mouse[0] - (outputRect[0] + halfW)) / halfW * (resolutionScale[0] / resolutionScale[1]);
    const float ny = (mouse[1] - (outputRect[1] + halfH)) / halfH;
    cursor[0] = float(framebufferWidth) / 2 * (1 + nx);
    cursor[1] = float(framebufferHeight) / 2 * (1 + ny);
    return true;
}

void pickDrawCalls(DebuggerState& state, const Workload& workload, const float cursor[2]) {
    // Rectangles are tested in quarter pixels, so 10.3 becomes 41; triangles use the unrounded
    // cursor.
    const s32 qx = s32(std::lround(cursor[0] * 4.0f));
    const s32 qy = s32(std::lround(cursor[1] * 4.0f));
    std::vector<PickCandidate> candidates;
    // Counts hits and misses alike, since a rectangle's key comes from its place in the whole
    // workload. Of 4 calls the first gets 1.0 and the last 0.25, so later rectangles sort nearer.
    u32 n = 0;
    const float total = float(std::max<u32>(workload.drawCallCount, 1));
    forEachDrawCall(workload, [&](const FramebufferPair&, const Projection& projection, const DrawCall& call,
                                  const DrawCallLocation& at) {
        if (projection.type == ProjectionType::Rectangles) {
            if (call.rect.contains(qx, qy))
                candidates.push_back({at.pair, at.projection, at.drawCall, 1.0f - float(n) / total});
        } else {
            float depth = 0;
            if (triangleDepthAt(workload, projection, call, cursor[0], cursor[1], depth))
                candidates.push_back({at.pair, at.projection, at.drawCall, depth});
        }
        n++;
    });
    if (candidates.empty()) return;
    // The stable sort leaves calls of equal key in the order they were visited.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const PickCandidate& a, const PickCandidate& b) { return a.key < b.key; });
    state.pickedCalls.clear();
    for (const PickCandidate& c : candidates) {
        const PickedCall picked{c.pair, c.projection, c.call};
        if (std::find(state.pickedCalls.begin(), state.pickedCalls.end(), picked) == state.pickedCalls.end())
            state.pickedCalls.push_back(picked);
    }
    ImGui::OpenPopup(PickPopupName);
}

bool drawPickPopup(DebuggerState& state, Workload& workload) {
    // Cleared before the popup test, so a highlight does not outlive the popup or the frame in
    // which its entry was hovered.
    state.hovered.clear();
    if (!ImGui::BeginPopup(PickPopupName)) {
        state.pickedCalls.clear();
        return state.openSelection;
    }
    for (const PickedCall& picked : state.pickedCalls) {
        // The workload may hold fewer pairs, projections or calls than when the list was made;
        // entries that no longer fit are skipped.
        if (picked.pair >= workload.fbPairCount) continue;
        FramebufferPair& pair = workload.fbPairs[picked.pair];
        if (picked.projection >= pair.projectionCount) continue;
        Projection& projection = pair.projections[picked.projection];
        if (picked.call >= projection.drawCallCount) continue;
        const std::string label = framebufferPairLabel(picked.pair) + " - " +
                                  projectionLabel(workload, picked.pair, picked.projection) + " - Call #" +
                                  std::to_string(picked.call);
        const bool clicked = ImGui::Selectable(label.c_str(), false);
        if (ImGui::IsItemHovered()) {
            projection.drawCalls[picked.call].highlightColor = debuggerColors().hover;
            state.hovered.set(picked.pair, picked.projection, picked.call);
        }
        if (clicked) {
            state.selectedPair = picked.pair;
            state.selectedProjection = picked.projection;
            state.selectedCall = picked.call;
            // These belong to the previously selected call, so a new choice resets them to -1.
            state.highlightedLoadOperation = -1;
            state.highlightedTile = -1;
            state.openSelection = true;
            ImGui::CloseCurrentPopup();
            // Leaves only the loop, because EndPopup must still run after a successful BeginPopup.
            break;
        }
    }
    ImGui::EndPopup();
    return state.openSelection;
}

} // namespace Prismo
