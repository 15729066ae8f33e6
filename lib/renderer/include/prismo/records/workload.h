#pragma once
// One game frame's recorded work: draw arrays, transforms, framebuffer pairs
// with their projections and draw calls. Filled by the interpreter on the gfx
// thread between two full syncs, then read by the workload thread.
#include <concepts>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "prismo/records/draw_call.h"
#include "prismo/records/fixed_rect.h"
#include "prismo/records/framebuffer.h"
#include "prismo/records/framebuffer_operation.h"
#include "prismo/records/mat4.h"
#include "prismo/records/rdp_records.h"
#include "prismo/types.h"

namespace Prismo {

struct RSPViewport {
    float scale[3] = {};
    float translate[3] = {};
};
static_assert(sizeof(RSPViewport) == 24);

struct RSPFog {
    float mul = 0;
    float offset = 0;
};
static_assert(sizeof(RSPFog) == 8);

struct RSPLight {
    float posDir[3] = {};
    float col[3] = {};
    float colc[3] = {};
    u32 kc = 0, kl = 0, kq = 0;
};
static_assert(sizeof(RSPLight) == 48);

struct RSPLookAt {
    float x[3] = {};
    float y[3] = {};
};
static_assert(sizeof(RSPLookAt) == 24);

// Interpolation settings of a group of transforms; settings[12] marks a record
// that the edit-by-address command may change.
struct TransformGroup {
    u32 id = 0xFFFFFFFF;
    u8 settings[13] = {1, 2, 2, 2, 2, 2, 0, 0, 2, 2, 1, 0, 0};
    bool operator==(const TransformGroup& o) const;
};

struct LightRecord {
    float position[3] = {};
    float direction[3] = {};
    float diffuseColor[3] = {};
    float attenuationRadius = 0;
    float pointRadius = 0;
    float spotFalloffCosine = 0;
    float spotMaxCosine = 0;
    float specularColor[3] = {};
    float shadowOffset = 0;
    float attenuationExponent = 0;
    float flickerIntensity = 0;
    u32 groupBits = 0;
};
static_assert(sizeof(LightRecord) == 80);

// The RSP's light slots as the light estimate reads them: 16-byte console
// light records in host order.
struct InterpreterLights {
    const u8 (*lights)[16] = nullptr;
    u32 count = 0;
};

// Accumulates the lights that a projection's draw calls used.
class LightEstimate {
public:
    struct DirectionalSample {
        float direction[4] = {};
        float color[4] = {};
        float weight = 0;
    };
    void addDirectional(const InterpreterLights& lights, u32 lightIndex, bool skipPointLights);
    void addAmbient(const InterpreterLights& lights, u32 lightIndex);
    LightRecord toLightRecord(float intensity, float distance) const;
    void clear();

    std::vector<DirectionalSample> samples;
    std::vector<DirectionalSample> second;
    float ambient[4] = {};
    u32 ambientSamples = 0;
};
using LightAccumulator = LightEstimate;

struct Projection {
    ProjectionType type = ProjectionType::None;
    u32 transformIndex = 0;
    std::vector<DrawCall> drawCalls;
    u32 drawCallCount = 0;
    LightEstimate lightEstimate;
    std::vector<LightRecord> lights;
    u32 lightCount = 0;
    FixedRect drawArea;
    u32 reserved = 0;

    void reset();
    void addLight(const LightRecord& light);
    bool isRSP() const { return isRSPProjection(type); }
};

struct FramebufferPair {
    u32 colorAddress = 0;
    u8 colorFmt = 0;
    u8 colorSiz = 0;
    u16 colorWidth = 0;
    bool colorReset = false; // colour sync
    u32 depthAddress = 0;
    bool depthReset = false; // depth sync
    bool depthFill = false;  // depth cleared by fill
    u32 displayListAddress = 0;
    u64 displayListCount = 0;
    std::vector<Projection> projections;
    u32 projectionCount = 0;
    u32 drawCallCount = 0;
    bool depthRead = false;
    bool depthWrite = false;
    bool needsSync = false;
    bool fillRectsOnly = true;
    std::vector<u32> discardedFramebuffers;
    std::vector<FramebufferOperation> startOperations;
    std::vector<FramebufferOperation> endOperations;
    u32 ditherCounts[4] = {};
    FixedRect scissorArea;
    FixedRect drawColorArea;
    FixedRect drawDepthArea;
    FlushReason flushReason = FlushReason::None;

    void reset();
    u32 addProjection(u32 transformIndex, ProjectionType type);
    bool matchesLastProjection(u32 transformIndex, ProjectionType type) const {
        if (projectionCount == 0) return false;
        const Projection& p = projections[projectionCount - 1];
        return p.transformIndex == transformIndex && p.type == type;
    }
    bool isCurrentProjection(u32 transformIndex, ProjectionType type) const {
        return matchesLastProjection(transformIndex, type);
    }
    void addDrawCall(const DrawCall& call);
    bool isEmpty() const;
    bool isDisplayCandidate() const;
    Projection& lastProjection() { return projections[projectionCount - 1]; }
};

// Texture binding of one tile, filled by the frame renderer.
struct GPUTile {
    float ulScale[2] = {};
    float tcScale[2] = {};
    u32 texelShift[2] = {};
    u32 texelMask[2] = {};
    u32 textureIndex = 0;
    float textureDimensions[3] = {};
    u32 flags = 0;
};
static_assert(sizeof(GPUTile) == 52);

struct PendingRange {
    u64 begin = 0;
    u64 end = 0;
};

// The workload's growable draw arrays; the interpreter appends and never removes.
struct DrawData {
    std::vector<float> posVector;   // 3 per vertex
    std::vector<float> velVector;   // 3 per vertex
    std::vector<float> tcVector;    // 2 per vertex
    std::vector<float> tcVelVector; // 2 per vertex
    std::vector<u8> normColVector;  // 4 per vertex
    std::vector<u16> viewProjIndices;
    std::vector<u16> worldIndices;
    std::vector<u16> fogIndices;
    std::vector<u16> lightIndices;
    std::vector<u8> lightCounts;
    std::vector<u16> lookAtIndices;
    std::vector<u32> faceIndices;
    std::vector<u32> modifyPosUints;   // pairs: 2 x row (+1 for z), raw value
    std::vector<float> posTransformed; // 4 per vertex, clip space
    std::vector<float> posScreen;      // 4 per vertex
    std::vector<RDPParams> rdpParams;
    std::vector<MaterialBlock> extraParams;
    std::vector<ShaderDescription> renderParams;
    std::vector<Mat4> viewTransforms;
    std::vector<Mat4> projTransforms;
    std::vector<Mat4> viewProjTransforms;
    // The cameras of one display frame at its weight and at the weight of the
    // display frame before it (rewritten whenever the camera pass runs).
    std::vector<Mat4> interpViewTransforms;
    std::vector<Mat4> interpProjTransforms;
    std::vector<Mat4> interpViewProjTransforms;
    std::vector<Mat4> prevInterpViewTransforms;
    std::vector<Mat4> prevInterpProjTransforms;
    std::vector<Mat4> prevInterpViewProjTransforms;
    std::vector<Mat4> worldTransforms;
    std::vector<Mat4> prevWorldTransforms;
    std::vector<Mat4> invWorldTransforms;
    std::vector<Mat4> interpWorldTransforms;
    std::vector<RDPTile> rdpTiles;
    std::vector<RDPTile> interpTiles;
    std::vector<GPUTile> gpuTiles;
    std::vector<DrawCallTile> callTiles;
    std::vector<RSPViewport> rspViewportVector;
    std::vector<s16> viewportClipRatios; // 4 per projection
    std::vector<u16> viewportOrigins;
    std::vector<RSPFog> rspFogVector;
    std::vector<RSPLight> rspLightVector;
    std::vector<RSPLookAt> rspLookAtVector;
    std::vector<RSPLookAt> interpLookAts;
    std::vector<LoadOperation> loadOperations;
    std::vector<float> extendedPosVector; // 4 per vertex
    std::vector<float> extendedTcVector;  // 2 per vertex
    std::vector<float> extendedColVector; // 4 per vertex
    std::vector<TransformGroup> transformGroups;
    std::vector<u32> worldTransformGroupIndices;
    std::vector<u32> viewProjTransformGroupIndices;
    std::vector<u32> worldTransformSegmentedAddresses;
    std::vector<u32> worldTransformAddresses;
    std::vector<u32> worldVertexStarts;
    // Resolved matrix address -> index into the world or view-projection group lists.
    std::multimap<u32, u32> transformAddressMap;
    PendingRange pendingRanges[29];

    DrawData() { reset(); }
    void reset();
    void updateCounts();
    void markUploaded();
    u32 vertexCount() const { return static_cast<u32>(worldIndices.size()); }
};

enum class WorkloadMessageKind : u32 {
    LoadOperation = 0, // indices: the load operation
    TextureTile = 1,   // indices: the draw-call tile
    Blender = 2,       // indices: pair, projection, draw call
};

// A diagnostic for the inspector (developer mode only).
struct WorkloadMessage {
    WorkloadMessageKind kind = WorkloadMessageKind::LoadOperation;
    std::string text;
    u32 indices[3] = {};
};

// The inspector's free camera as it stood when the workload was submitted.
struct FreeCamera {
    u8 freeCameraEnabled = 0;
    u32 freeCameraGroup = 0; // the perspective projection group it replaces
    Mat4 freeCameraView = Mat4::identity();
    Mat4 freeCameraProj = Mat4::identity();
};

// What the renderer reads of the inspector's debugger: the State copies its
// debugger's settings in here with every workload it submits.
struct WorkloadDebugger {
    bool paused = false;
    s32 selectedDrawCall = -1;
    s32 secondIndex = 0;
};

struct Workload {
    u64 submissionId = 0;
    DrawData drawData;
    std::vector<FramebufferPair> fbPairs;
    std::vector<WorkloadMessage> diagnostics;
    std::vector<DrawCallGroup> s2dCommands;
    std::vector<LightRecord> presetLights;
    u32 fbPairCount = 0;
    u32 closedPairCount = 0;
    u32 drawCallCount = 0;
    RAMLog ramLog;
    u32 frameRate = 0;
    u32 viOutput[4] = {};
    s32 passLimits[4] = {-1, -1, -1, -1};
    float pausedWeight = 0;
    FreeCamera freeCamera;
    u64 workloadId = 0;
    u64 presentId = 0;
    bool paused = false;
    u32 testZIndexCount = 0;
    float ditherNoiseStrength = 1.0f;           // extendedFloat
    float tcWrapPeriod[2] = {8092.0f, 8092.0f}; // extendedOffsets
    WorkloadDebugger debugger;
    u32 lastLoadOperationCount = 0; // load-operation count at the last tile capture
    u32 startFaceIndexCount = 0;    // index-list positions before this frame's draw calls
    u32 startExtendedCount = 0;

    Workload() { reset(); }
    void reset();
    void resetForSubmission(u64 id);
    void addFramebufferPair(u32 colorAddress, u8 colorFmt, u8 colorSiz, u16 colorWidth, u32 depthAddress);
    u32 currentFramebufferPairIndex() const { return fbPairCount > 0 ? fbPairCount - 1 : 0; }
    FramebufferPair& currentFramebufferPair() { return fbPairs[currentFramebufferPairIndex()]; }
};

// Where a draw call lies: fbPairs[pair].projections[projection].drawCalls[drawCall].
struct DrawCallLocation {
    u32 pair = 0;
    u32 projection = 0;
    u32 drawCall = 0;
};

// Visits a pair's recorded draw calls in order as visit(projection, drawCall).
template <typename Pair, typename Visit>
requires std::same_as<std::remove_const_t<Pair>, FramebufferPair>
void forEachDrawCall(Pair& pair, Visit&& visit) {
    for (u32 j = 0; j < pair.projectionCount; j++) {
        auto& projection = pair.projections[j];
        for (u32 k = 0; k < projection.drawCallCount; k++) visit(projection, projection.drawCalls[k]);
    }
}

// Visits a workload's recorded draw calls in order (pair, then projection, then
// draw call) as visit(pair, projection, drawCall), or with a fourth argument,
// the DrawCallLocation, when the visitor takes one.
template <typename W, typename Visit>
requires std::same_as<std::remove_const_t<W>, Workload>
void forEachDrawCall(W& workload, Visit&& visit) {
    for (u32 i = 0; i < workload.fbPairCount; i++) {
        auto& pair = workload.fbPairs[i];
        for (u32 j = 0; j < pair.projectionCount; j++) {
            auto& projection = pair.projections[j];
            for (u32 k = 0; k < projection.drawCallCount; k++) {
                auto& call = projection.drawCalls[k];
                if constexpr (std::is_invocable_v<Visit&, decltype(pair), decltype(projection), decltype(call),
                                                  const DrawCallLocation&>)
                    visit(pair, projection, call, DrawCallLocation{i, j, k});
                else
                    visit(pair, projection, call);
            }
        }
    }
}

} // namespace Prismo
