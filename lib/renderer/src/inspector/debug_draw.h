#pragma once
// An immediate-mode 3D draw context: per frame it collects triangles, lines
// and points per layer, optionally sorted back to front, and turns them into
// draw lists when the frame ends. The inspector opens and closes a frame of
// the current context around its windows on the gfx thread.
#include <cfloat>
#include <limits>
#include <vector>

#include "prismo/records/mat4.h"
#include "prismo/types.h"

namespace Prismo {

struct DebugDrawVertex {
    float x = 0, y = 0, z = 0;
    float w = 0;
    u32 word = 0;
};

enum class DebugDrawKind : u32 { Triangles = 0, Lines = 1, Points = 2 };

struct DebugDrawList {
    u32 layerId = 0;
    DebugDrawKind kind = DebugDrawKind::Triangles;
    const DebugDrawVertex* first = nullptr;
    u32 vertexCount = 0;
};

struct DebugDrawFurtherList {
    u32 layerId = 0;
    const u8* data = nullptr;
    u32 size = 0;
    const u8* sharedData = nullptr;
};

class DebugDrawContext {
public:
    DebugDrawContext();

    // Makes layerId current, creating its lists on first use.
    void pushLayer(u32 layerId);
    // Back to the layer below; the first layer stays.
    void popLayer();
    // Adds one primitive of `kind` (3, 2 or 1 vertices) to the current layer,
    // into its sorted lists when `sorted` is set.
    void addTriangle(const DebugDrawVertex& a, const DebugDrawVertex& b, const DebugDrawVertex& c, bool sorted = false);
    void addLine(const DebugDrawVertex& a, const DebugDrawVertex& b, bool sorted = false);
    void addPoint(const DebugDrawVertex& a, bool sorted = false);
    void addFurtherData(const u8* data, u32 size);

    void setSortOrigin(float x, float y, float z);
    void setDirection(float x, float y, float z);
    void setInput(u32 input, bool down);
    void setPlane(u32 index, const float plane[4]);
    void setSkipFirstPlane(bool skip) { skipFirstPlane = skip; }

    const std::vector<DebugDrawList>& drawLists() const { return lists; }
    const std::vector<DebugDrawFurtherList>& furtherDrawLists() const { return furtherLists; }
    u32 mode() const { return currentMode; }
    bool toggled() const { return toggleFlag; }
    const u32* itemIdentifiers() const { return itemIds; }
    float itemDepthValue() const { return itemDepth; }
    u32 activePlaneCount() const { return static_cast<u32>(activePlanes.size()); }
    const float* directionVector() const { return direction; }
    bool frameEnded() const { return endFrameCalled; }

    void newFrame();
    void endFrame();

private:
    struct Layer {
        u32 id = 0;
        std::vector<DebugDrawVertex> unsorted[3];
        std::vector<DebugDrawVertex> sorted[3];
        std::vector<u8> further;
    };
    void addPrimitive(DebugDrawKind kind, const DebugDrawVertex* vertices, bool sorted);
    void clearItems();
    void sortLayers();

    bool toggleFlag = false;
    u32 currentMode = 0;
    u32 itemIds[4] = {};
    float itemDepth = FLT_MAX;
    float sizeParameters[2] = {64.0f, 5.0f};
    std::vector<u32> wordStack{0xFFFFFFFFu};
    std::vector<float> floatStacks[2] = {{1.0f}, {1.0f}};
    std::vector<bool> boolStack{false};
    std::vector<Mat4> matrixStack{Mat4::identity()};
    std::vector<u32> hashSeedStack{0x811C9DC5u};
    std::vector<u32> layerIdStack;
    u32 currentLayer = 0;
    std::vector<Layer> layers;
    std::vector<DebugDrawList> lists;
    std::vector<DebugDrawFurtherList> furtherLists;
    const u8* sharedData = nullptr;
    u32 sharedDataSize = 0;
    bool sortedThisFrame = false;
    bool endFrameCalled = false;
    u32 primitiveState[2] = {0, 3};
    float sortOrigin[3] = {};
    float direction[3] = {};
    bool inputDown[5] = {};
    bool inputDownNow[5] = {};
    bool inputDownBefore[5] = {};
    float planes[6][4];
    bool skipFirstPlane = false;
    std::vector<const float*> activePlanes;
};

// The process-wide context the inspector's frame opens and closes.
DebugDrawContext& currentDebugDrawContext();
void debugDrawNewFrame(DebugDrawContext& context);
void debugDrawEndFrame(DebugDrawContext& context);

} // namespace Prismo
