/*
 * Collects debug primitives per layer during a frame and turns them into draw lists at its end.
 * newFrame empties the layers and samples the inputs and planes set since the last frame; the add
 * calls then append to whichever layer is current; endFrame emits the unsorted lists and has
 * sortLayers append the sorted ones. The finished lists point into the layers' own vectors, so
 * they hold only until primitives are added again or the next newFrame clears them.
 */
#include "inspector/debug_draw.h"

#include <algorithm>
#include <cmath>

namespace Prismo {

DebugDrawContext::DebugDrawContext() {
    // newFrame activates a plane only if its fourth value is finite, so a plane that was never set
    // stays out.
    for (auto& plane : planes)
        for (float& v : plane) v = std::numeric_limits<float>::infinity();
    pushLayer(0);
}

void DebugDrawContext::pushLayer(u32 layerId) {
    // An id seen before gets its old layer back, so ids stay unique in layers, which popLayer's
    // search by id relies on.
    u32 index = 0;
    while (index < layers.size() && layers[index].id != layerId) index++;
    if (index == layers.size()) {
        layers.emplace_back();
        layers.back().id = layerId;
    }
    layerIdStack.push_back(layerId);
    currentLayer = index;
}

void DebugDrawContext::popLayer() {
    // The bottom entry is layer 0 from the constructor. Keeping it means the add calls have a
    // layer to write to at all times.
    if (layerIdStack.size() <= 1) return;
    layerIdStack.pop_back();
    const u32 id = layerIdStack.back();
    for (u32 i = 0; i < layers.size(); i++)
        if (layers[i].id == id) currentLayer = i;
}

void DebugDrawContext::addPrimitive(DebugDrawKind kind, const DebugDrawVertex* vertices, bool sorted) {
    const u32 k = static_cast<u32>(kind);
    auto& list = sorted ? layers[currentLayer].sorted[k] : layers[currentLayer].unsorted[k];
    // 3 - k is the vertex count of the kind: 3 for Triangles (0), 2 for Lines (1), 1 for Points
    // (2). Renumbering the enum would break this.
    list.insert(list.end(), vertices, vertices + (3 - k));
}

void DebugDrawContext::addTriangle(const DebugDrawVertex& a, const DebugDrawVertex& b, const DebugDrawVertex& c,
                                   bool sorted) {
    const DebugDrawVertex v[3] = {a, b, c};
    addPrimitive(DebugDrawKind::Triangles, v, sorted);
}

void DebugDrawContext::addLine(const DebugDrawVertex& a, const DebugDrawVertex& b, bool sorted) {
    const DebugDrawVertex v[2] = {a, b};
    addPrimitive(DebugDrawKind::Lines, v, sorted);
}

void DebugDrawContext::addPoint(const DebugDrawVertex& a, bool sorted) {
    addPrimitive(DebugDrawKind::Points, &a, sorted);
}

void DebugDrawContext::addFurtherData(const u8* data, u32 size) {
    auto& further = layers[currentLayer].further;
    further.insert(further.end(), data, data + size);
}

void DebugDrawContext::setSortOrigin(float x, float y, float z) {
    sortOrigin[0] = x;
    sortOrigin[1] = y;
    sortOrigin[2] = z;
}

void DebugDrawContext::setDirection(float x, float y, float z) {
    direction[0] = x;
    direction[1] = y;
    direction[2] = z;
}

void DebugDrawContext::setInput(u32 input, bool down) {
    if (input < 5) inputDown[input] = down;
}

void DebugDrawContext::setPlane(u32 index, const float plane[4]) {
    if (index < 6) std::copy(plane, plane + 4, planes[index]);
}

void DebugDrawContext::clearItems() {
    for (u32& id : itemIds) id = 0;
    itemDepth = FLT_MAX;
}

void DebugDrawContext::newFrame() {
    primitiveState[0] = 0;
    primitiveState[1] = 3;
    for (Layer& layer : layers) {
        for (auto& list : layer.unsorted) list.clear();
        for (auto& list : layer.sorted) list.clear();
        layer.further.clear();
    }
    lists.clear();
    furtherLists.clear();
    sharedDataSize = 0;
    sortedThisFrame = endFrameCalled = false;

    const float length =
        std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    for (float& v : direction) v /= length; // a zero direction becomes NaN; nothing reads it

    // The old sample must move to inputDownBefore before the new one is taken. In the other order
    // both arrays would be equal and pressed below could not see an input go down.
    std::copy(std::begin(inputDownNow), std::end(inputDownNow), inputDownBefore);
    std::copy(std::begin(inputDown), std::end(inputDown), inputDownNow);

    // The entries point into planes, so a later setPlane shows through them at once, but which
    // planes count as active is decided only here.
    activePlanes.clear();
    for (u32 i = skipFirstPlane ? 1 : 0; i < 6; i++)
        if (std::isfinite(planes[i][3])) activePlanes.push_back(planes[i]);

    const auto pressed = [&](u32 i) { return inputDownNow[i] && !inputDownBefore[i]; };
    if (pressed(4) || pressed(2) || pressed(3)) {
        // When several inputs go down in the same frame, 4 wins over 2 and 2 over 3.
        currentMode = pressed(4) ? 0 : pressed(2) ? 1 : 2;
        clearItems();
    }
    if (pressed(1)) {
        toggleFlag = !toggleFlag;
        clearItems();
    }
}

void DebugDrawContext::endFrame() {
    endFrameCalled = true;
    // Expects one call per newFrame: a second one would append the unsorted lists again.
    for (const Layer& layer : layers)
        for (u32 k = 0; k < 3; k++)
            if (!layer.unsorted[k].empty())
                lists.push_back({layer.id, static_cast<DebugDrawKind>(k), layer.unsorted[k].data(),
                                 static_cast<u32>(layer.unsorted[k].size())});
    if (!sortedThisFrame) sortLayers();
    for (const Layer& layer : layers)
        if (!layer.further.empty())
            furtherLists.push_back(
                {layer.id, layer.further.data(), static_cast<u32>(layer.further.size()), sharedData});
}

void DebugDrawContext::sortLayers() {
    struct Entry {
        float key;
        u32 first; // index of the primitive's first vertex
    };
    std::vector<Entry> entries[3];
    std::vector<DebugDrawVertex> scratch;
    for (Layer& layer : layers) {
        for (u32 k = 0; k < 3; k++) {
            const u32 perPrimitive = 3 - k;
            auto& list = layer.sorted[k];
            auto& e = entries[k];
            e.clear();
            for (u32 first = 0; first + perPrimitive <= list.size(); first += perPrimitive) {
                // The key is the mean squared distance of the vertices from the sort origin. A
                // line with ends at distances 1 and 3 gets (1 + 9) / 2 = 5.
                float sum = 0;
                for (u32 v = 0; v < perPrimitive; v++) {
                    const float dx = list[first + v].x - sortOrigin[0], dy = list[first + v].y - sortOrigin[1],
                                dz = list[first + v].z - sortOrigin[2];
                    sum += dx * dx + dy * dy + dz * dz;
                }
                e.push_back({sum / float(perPrimitive), first});
            }
            std::stable_sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) { return a.key > b.key; });
            scratch.clear();
            for (Entry& entry : e) {
                const u32 from = entry.first;
                // Points the entry at its new place, taken before the append, so that it is valid
                // once the list and scratch are swapped.
                entry.first = static_cast<u32>(scratch.size());
                scratch.insert(scratch.end(), list.begin() + from, list.begin() + from + perPrimitive);
            }
            list.swap(scratch);
        }
        // Merge the three kinds, farthest primitive first.
        size_t next[3] = {};
        bool first = true;
        // Each kind is already sorted, so comparing the three heads is enough, and on equal keys
        // the lower kind goes first. Triangles with keys 9 and 4 and a line with key 6 give three
        // lists; with key 1 for the line, two, the first with six vertices.
        for (;;) {
            int best = -1;
            for (int k = 0; k < 3; k++)
                if (next[k] < entries[k].size() &&
                    (best < 0 || entries[k][next[k]].key > entries[best][next[best]].key))
                    best = k;
            if (best < 0) break;
            const u32 perPrimitive = 3 - static_cast<u32>(best);
            const DebugDrawVertex* start = layer.sorted[best].data() + entries[best][next[best]].first;
            next[best]++;
            const DebugDrawKind kind = static_cast<DebugDrawKind>(best);
            // The first flag keeps back() off an empty vector, and keeps sorted primitives from
            // extending an unsorted list of the same layer and kind, whose vertices lie in another
            // vector.
            if (!first && lists.back().layerId == layer.id && lists.back().kind == kind)
                lists.back().vertexCount += perPrimitive;
            else
                lists.push_back({layer.id, kind, start, perPrimitive});
            first = false;
        }
    }
    sortedThisFrame = true;
}

DebugDrawContext& currentDebugDrawContext() {
    static DebugDrawContext defaultContext;
    return defaultContext;
}

void debugDrawNewFrame(DebugDrawContext& context) { context.newFrame(); }
void debugDrawEndFrame(DebugDrawContext& context) { context.endFrame(); }

} // namespace Prismo
