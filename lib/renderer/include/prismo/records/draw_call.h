#pragma once
// Change bits and the records a draw call leaves in the workload. RDPParams
// and RDPTile are read by the raster shaders, so their layouts are fixed.
#include <array>
#include <cstddef>
#include <functional>
#include <type_traits>

#include "prismo/records/fixed_rect.h"
#include "prismo/records/rdp_records.h"
#include "prismo/types.h"

namespace Prismo {

namespace DrawAttribute {
enum : u32 {
    Scissor = 5,
    Combine = 7,
    Texture = 8,
    OtherMode = 9,
    GeometryMode = 11,
    PrimColor = 12,
    EnvColor = 13,
    FogColor = 14,
    FillColor = 15,
    BlendColor = 16,
    Lights = 18,
    FramebufferPair = 21,
    PrimDepth = 22,
    Convert = 23,
    Key = 24,
    ObjRenderMode = 25,
    VertexTestZ = 26,
    ExtendedRDPFlags = 27,
};
constexpr u32 All = 0x0FFFFFFF;
} // namespace DrawAttribute

// What a projection's draw calls are; the values are stored in the records the
// shaders read.
enum class ProjectionType : u32 {
    None = 0,
    Perspective = 1,  // RSP triangles under a perspective projection
    Orthographic = 2, // RSP triangles under any other projection
    Rectangles = 3,   // RDP fill and texture rectangles
    RDPTriangles = 4, // raw RDP triangles
};
// RSP projections go through the vertex pass; the others arrive in screen space.
constexpr bool isRSPProjection(ProjectionType t) {
    return t == ProjectionType::Perspective || t == ProjectionType::Orthographic;
}

enum class FlushReason : u32 {
    None = 0,
    SamplesColorImage = 1,
    SamplesDepthImage = 2,
    ColorImageChanged = 3,
    DepthImageChanged = 4,
    ProcessedAllDisplayLists = 5,
};
const char* flushReasonText(FlushReason reason);

struct RDPParams {
    float primColor[4] = {};
    float primLOD[2] = {};
    float primDepth[2] = {};
    float envColor[4] = {};
    float fogColor[4] = {};
    float blendColor[4] = {};
    float keyCenter[3] = {};
    float keyScale[3] = {};
    s32 convertK[6] = {};
};
static_assert(sizeof(RDPParams) == 128);

struct RDPTile {
    s32 fmt = 0;
    s32 siz = 0;
    s32 stride = 0;
    s32 address = 0;
    s32 palette = 0;
    s32 masks = 0;
    s32 maskt = 0;
    float shifts = 0;
    float shiftt = 0;
    float uls = 0, ult = 0, lrs = 0, lrt = 0;
    s32 cms = 0;
    s32 cmt = 0;
    u32 nativeSampler = 0;
};
static_assert(sizeof(RDPTile) == 64);

// Key of a specialised raster shader; the shader cache is keyed by it.
struct ShaderDescription {
    u32 ccL = 0, ccH = 0; // combiner words
    u32 omL = 0, omH = 0; // other-mode words
    u32 flags = 0;
    bool operator==(const ShaderDescription& o) const = default;
};
static_assert(sizeof(ShaderDescription) == 20);
// The hash reads the record's bytes, so it must have no padding to leave undefined.
static_assert(std::has_unique_object_representations_v<ShaderDescription>);

// XXH3-64 (seed 0) of the description's 20 bytes; equal descriptions hash equal.
u64 hashShaderDescription(const ShaderDescription& description);

struct ShaderDescriptionHash {
    std::size_t operator()(const ShaderDescription& description) const noexcept {
        return static_cast<std::size_t>(hashShaderDescription(description));
    }
};

// Material parameters of a draw call (defaults written at full sync).
struct MaterialBlock {
    float rspLightDiffuseMix = 0;
    float reserved = 0;
    float ignoreNormalFactor = 0;
    float uvDetailScale = 1;
    float reflectionFactor = 0;
    float reflectionFresnelFactor = 1;
    float roughnessFactor = 0;
    float refractionFactor = 0;
    float shadowCatcherFactor = 0;
    float specularColor[3] = {0.5f, 0.5f, 0.5f};
    float specularExponent = 5;
    float solidAlphaMultiplier = 1;
    float shadowAlphaMultiplier = 1;
    float depthOrderBias = 0;
    float depthDecalBias = 0;
    float shadowRayBias = 1;
    float selfLight[3] = {};
    u32 lightGroupMaskBits = 0xFFFFFFFF;
    float diffuseColorMix[4] = {};
};
static_assert(sizeof(MaterialBlock) == 104);

struct DrawCallTile {
    TileDescriptor tile;
    u64 hash = 0; // texture hash, or the tile-copy id when fromFramebuffer
    u16 width = 0, height = 0;
    u16 lineTexels = 0;
    u32 tlut = 0;
    s32 minS = 0x7FFFFFFF, minT = 0x7FFFFFFF, maxS = INT_MIN, maxT = INT_MIN;
    bool sourceWritten = false;
    bool fromFramebuffer = false;
    u16 tileCopyWidth = 0, tileCopyHeight = 0;
    u8 tileCopySiz = 0, tileCopyFmt = 0; // of the framebuffer tile the copy was taken from
    bool flags[3] = {};
    bool tmemOverflow = false;
    bool valid = false;
    void resetBounds() {
        minS = minT = 0x7FFFFFFF;
        maxS = maxT = INT_MIN;
    }
};

struct DrawCall {
    s32 callIndex = 0;
    u16 minWorldMatrix = 0xFFFF, maxWorldMatrix = 0;
    u32 triangleCount = 0;
    FixedRect rect;
    s16 dsdx = 0, dtdy = 0;
    u16 rectLeftOrigin = 2048, rectRightOrigin = 2048;
    FixedRect scissor;
    u16 scissorLeftOrigin = 2048, scissorRightOrigin = 2048;
    u32 combine[2] = {};   // word 0 (with the opcode) and word 1
    u32 otherMode[2] = {}; // low word, then high word
    RDPParams rdpParams;
    u32 fillColor = 0;
    u32 tileIndex = 0;
    u32 tileCount = 0;
    s32 loadIndex = 0;
    s32 loadCount = 0;
    u8 rectMode = 0;
    u8 scissorMode = 0;
    bool textureEnabled = false;
    u8 textureTile = 0;
    u8 textureLevels = 0;
    bool noNearClipping = false;
    u32 geometryMode = 0;
    u32 objRenderMode = 0;
    u32 cullBothMask = 0, smoothShadingBit = 0;
    u8 vertexTestPhase = 0;
    u32 vertexTestIndex = 0;
    u32 extendedRDPFlags = 0;
    MaterialBlock material;
    u32 changesAtFlush = 0;
    ShaderDescription shaderDescription;
    u32 faceIndicesStart[2] = {}; // RDP index list, RSP index list
    u32 fullSyncScratch = 0;
    bool interpolationEnabled = false;
    ProjectionType projectionType = ProjectionType::None; // of the projection the draw call was added to
    // Written by the inspector's debugger (0 is none); the raster shaders blend it over the call.
    u32 highlightColor = 0;
};

struct DrawCallGroup {
    s32 pairIndex = 0;
    s32 projectionIndex = 0;
    s32 firstDrawCall = 0;
    s32 count = 0;
    const void* source = nullptr;
};

} // namespace Prismo

namespace std {
template <>
struct hash<Prismo::ShaderDescription> : Prismo::ShaderDescriptionHash {};
} // namespace std
