#pragma once
// What the console's geometry processor holds while it walks a display list:
// segments, matrix stacks, viewport, geometry and other modes, lights,
// look-at, fog, texture settings and the loaded vertices. Vertex loads and
// triangles append to the current workload's draw data.
#include <climits>
#include <cmath>
#include <optional>

#include "interpreter/vector4.h"
#include "math/matrix.h"
#include "prismo/records/workload.h"
#include "prismo/types.h"

namespace Prismo {

class State;
struct GBI;

class RSP {
public:
    static constexpr int ModelViewStackLimit = 32;
    static constexpr int ProjectionStackLimit = 16;
    static constexpr int StackLimit = 16;
    static constexpr int GroupStackLimit = 256;
    static constexpr int VertexCount = 256;
    static constexpr int LightSlots = 8;

    explicit RSP(State* state);
    void reset();
    void resetExtendedState();
    void setGBI(const GBI* gbi);
    // A new workload was started: records of the previous one must be appended again.
    void onNewWorkload();

    // Segments and addresses.
    void setSegment(u32 index, u32 base) { segments[index & 0xF] = base; }
    u32 fromSegmented(u32 address) const;
    u32 fromSegmentedMasked(u32 address) const;

    // Matrices.
    void applyMatrix(const Mat4& m, u32 segmentedAddress, u32 params);
    void loadMatrix(u32 segmentedAddress, u32 params);
    void loadFloatMatrix(u32 segmentedAddress, u32 params);
    void popMatrix(u32 count);
    void pushProjection();
    void popProjection();
    void insertMatrix(u32 where, u32 value);
    void forceMatrix(u32 segmentedAddress);
    void updateModelViewProjection();
    void setModelViewProjChanged(bool changed) { modelViewProjChanged = changed; }
    void setExtraMatrixFirst(u32 segmentedAddress) { setExtraMatrix(0, segmentedAddress); }
    void setExtraMatrixSecond(u32 segmentedAddress) { setExtraMatrix(1, segmentedAddress); }

    // Vertices.
    void setVertex(u32 segmentedAddress, u32 count, u32 first);
    void setVertexColorIndexed(u32 segmentedAddress, u32 count, u32 first);
    void setVertexEX(u32 segmentedAddress, u32 count, u32 first);
    void setVertexColorBase(u32 segmentedAddress) { vertexColorBaseAddress = fromSegmentedMasked(segmentedAddress); }
    void setVertexArrayOverride(bool enable, u32 slot, u32 arrayAddress, u32 vertexBaseAddress);
    void modifyVertex(u32 vertex, u32 where, u32 value);

    // Triangles and projections.
    void drawIndexedTriangle(u32 a, u32 b, u32 c, bool rawIndices);
    void drawTriangle(u32 a, u32 b, u32 c) { drawIndexedTriangle(a, b, c, false); }
    // Two triangles of one command, in order, as two drawTriangle calls would draw them.
    void drawTrianglePair(u32 a0, u32 b0, u32 c0, u32 a1, u32 b1, u32 c1);
    // The same pair as one of a run of two-triangle commands that follow each
    // other in a display list. Nothing but triangles happens between them, so
    // the state the run is drawn under is derived once, by its first pair with a
    // triangle to draw, and what the run gathers is stored once, by
    // closeTriangleRun. The walk closes the run before any other command runs
    // and when it ends: no other code sees the draw state while one is open.
    void addTrianglePair(u32 a0, u32 b0, u32 c0, u32 a1, u32 b1, u32 c1);
    void closeTriangleRun() {
        if (triangleRun) [[unlikely]]
            finishTriangleRun();
    }
    void recordProjection(ProjectionType type);
    void vertexTestZ(u32 vertex);
    void endVertexTestZ();

    // Branches.
    void branchZ(u32 segmentedAddress, u32 vertex, u32 z, const u8*& cursor);
    void branchW(u32 segmentedAddress, u32 vertex, u32 w, const u8*& cursor);
    void setForceBranch(bool f) { forceBranch = f; }

    // Geometry mode.
    void setGeometryMode(u32 bits);
    void clearGeometryMode(u32 bits);
    void modifyGeometryMode(u32 keep, u32 set);
    void pushGeometryMode();
    void popGeometryMode();
    u32 geometryMode() const { return geometryModeStack[geometryModeStackSize - 1]; }

    // Viewport.
    void setViewport(u32 segmentedAddress);
    void setViewportAligned(u32 segmentedAddress, u16 origin, s16 offsetX, s16 offsetY);
    void setViewportAlign(u16 origin, s16 offsetX, s16 offsetY);
    void pushViewport();
    void popViewport();
    void setClipRatio(s16 r);
    void setClipRatioComponent(u32 index, s16 value);

    // Lights, look-at, fog, texture.
    void setLight(u32 index, u32 segmentedAddress);
    void setLightColor(u32 index, u32 rgba);
    void setLightCount(u32 count);
    void setLookAt(bool y, u32 segmentedAddress);
    void setLookAtVectors(const float x[3], const float y[3]);
    void setFog(u32 mul, u32 offset);
    void setTexture(u8 tile, u8 level, u8 on, u16 scaleS, u16 scaleT);
    void setObjRenderMode(u32 mode);
    void setNoN(bool n);

    // Other mode.
    void setOtherMode(u32 h, u32 l);
    void setOtherModeL(u32 length, u32 shift, u32 data);
    void setOtherModeH(u32 length, u32 shift, u32 data);
    void pushOtherMode();
    void popOtherMode();

    // Images.
    void setColorImage(u32 format, u32 size, u32 width, u32 segmentedAddress);
    void setTextureImage(u32 format, u32 size, u32 width, u32 segmentedAddress);
    void setDepthImage(u32 segmentedAddress);

    // Transform groups.
    void matrixGroup(u32 id, bool push, bool projection, const u8 settings[13], bool editByAddress);
    void popMatrixGroup(u32 count, bool projection);

    // Light table view for the light estimate.
    InterpreterLights interpreterLights() const { return InterpreterLights{lights, LightSlots}; }
    // Perspective when the top projection has one, orthographic otherwise.
    ProjectionType projectionType() const {
        const Mat4& p = projStack[projectionStackSize - 1];
        return (p.m[3][3] == 0.0f && (p.m[1][1] > 1e-6f || p.m[1][1] < -1e-6f)) ? ProjectionType::Perspective
                                                                                : ProjectionType::Orthographic;
    }

    State* state;
    Mat4 modelViewStack[ModelViewStackLimit];
    u32 modelViewSegmentedAddresses[ModelViewStackLimit] = {};
    u32 modelViewAddresses[ModelViewStackLimit] = {};
    s32 modelViewStackSize = 1;
    Mat4 viewStack[ProjectionStackLimit];
    Mat4 projStack[ProjectionStackLimit];
    Mat4 viewProjStack[ProjectionStackLimit];
    Mat4 invViewProjStack[ProjectionStackLimit];
    u32 projSegmentedAddresses[ProjectionStackLimit] = {};
    u32 projAddresses[ProjectionStackLimit] = {};
    s32 projectionStackSize = 1;
    u16 curViewProjIndex = 0, curWorldIndex = 0, curFogIndex = 0, curLightIndex = 0, curLookAtIndex = 0;
    u8 curLightCount = 0;
    u8 projectionChanged = 0;
    u8 invViewProjValid = 0;
    u8 viewportChanged = 0;
    Mat4 modelViewProj;
    u8 modelViewProjChanged = 0;
    u8 modelViewProjInserted = 0;
    s32 projectionIndex = -1;
    RSPViewport viewportStack[StackLimit];
    s32 viewportStackSize = 1;
    s16 clipRatio[4] = {1, 1, -1, -1};
    u8 vertices[VertexCount][16] = {};
    u32 vertexIndices[VertexCount] = {};
    // Slots a triangle has used since their load: a vertex edit then gets a row of its own.
    u8 usedVertices[VertexCount] = {};
    u8 lights[LightSlots][16] = {};
    s32 lightCount = 0;
    s32 fogRecordIndex = 0, lightRecordIndex = 0, lightRecordCount = 0, lookAtRecordIndex = 0;
    u32 vertexColorBaseAddress = 0;
    u8 fogChanged = 1, lightsChanged = 0, lookAtChanged = 1;
    float lookAtX[3] = {}, lookAtY[3] = {};
    struct OtherMode {
        u32 l = 0;
        u32 h = 0x00080CFF;
    };
    OtherMode otherModeStack[StackLimit];
    s32 otherModeStackSize = 1;
    u32 geometryModeStack[StackLimit] = {};
    s32 geometryModeStackSize = 1;
    u8 textureTile = 0, textureLevels = 0, textureOn = 0;
    u16 textureScaleS = 0, textureScaleT = 0;
    u32 objRenderMode = 0;
    u8 objectBuffer[256] = {};
    u32 objectStatus[4] = {};
    struct {
        float mul = 0;
        float offset = 0;
    } fog;
    u8 noN = 0;
    u32 cullBothMask = 0, cullFrontMask = 0;
    u32 mtxProjectionBit = 0, mtxLoadBit = 0, mtxPushBit = 0;
    u32 shadingSmoothMask = 0;
    u32 segments[16] = {};
    s16 viewportOrigin = 0x0800, viewportOffsetX = 0, viewportOffsetY = 0;
    s16 viewportOrigins[StackLimit] = {};
    u8 vertexTestZMode = 0;
    u32 vertexTestZIndex = 0;
    TransformGroup modelViewGroups[GroupStackLimit];
    TransformGroup projectionGroups[GroupStackLimit];
    s32 modelViewGroupsSize = 1, projectionGroupsSize = 1;
    u8 modelViewGroupsChanged = 0, projectionGroupsChanged = 0;
    s32 modelViewGroupIndex = 0, projectionGroupIndex = 0;
    Mat4 extraMatrixFirst, extraMatrixSecond, extraMatrixProduct;
    float extraMatrixProduct3x3[3][4] = {};
    Mat4 extraMatrixFirstInverse, extraMatrixSecondInverse, extraMatrixProductInverse;
    u32 vertexArrayOverrideAddress[2] = {};
    u32 vertexArrayOverrideBase[2] = {};
    u8 vertexArrayOverrideEnabled[2] = {};
    u8 forceBranch = 0;
    const GBI* currentGBI = nullptr;
    // Quarter-pixel rectangle of the top viewport and clip ratios, for triangle bounds.
    FixedRect viewportRect;
    bool viewportRectValid = false;

private:
    void setExtraMatrix(int slot, u32 segmentedAddress);
    template <int Format>
    void setVertexCommon(u32 address, u32 first, u32 end);
    void appendVertexRows(u32 first, u32 end);
    // A triangle is dropped when both faces are culled or a corner names no row of this workload.
    bool triangleAccepted(u32 a, u32 b, u32 c, bool raw, u32 geometryMode);
    // Opens what the next triangle is drawn under: images, projection, texture, draw call.
    void prepareTriangles();
    // Where the triangles of one command go, the state they are drawn under
    // (the same for each triangle of the command), and what they add to the
    // draw call and the pair, gathered here and stored once by finishTriangles.
    struct TriangleTarget {
        DrawData& d;
        DrawCall& ds;
        FramebufferPair& pair;
        const FixedRect& scissor;
        u32 geometryMode;
        u32 rows; // of this workload: a triangle naming another is dropped
        bool cullFront = false, cullBack = false, textured = false, depth = false;
        bool scissorNull = true;
        bool clipNull = true;       // viewport and scissor leave nothing (or the scissor is null)
        bool scissorMerged = false; // into the pair's scissor area, by a triangle of this command
        u32 triangles = 0;
        u16 minWorld = 0xFFFF, maxWorld = 0;
        vec4::Int4 clip = {}; // viewport and scissor as (ulx, uly, lrx, lry), when not null
        vec4::Float4 minST = {INFINITY, INFINITY, INFINITY, INFINITY}; // (s, t) twice; NaN taken as 0
        vec4::Float4 maxST = {-INFINITY, -INFINITY, -INFINITY, -INFINITY};
        vec4::Int4 drawn = {INT_MAX, INT_MAX, INT_MIN, INT_MIN}; // the drawn triangles' clipped bounds
    };
    TriangleTarget triangleTarget(u32 geometryMode);
    void recordTriangle(TriangleTarget& target, u32 a, u32 b, u32 c, bool raw);
    // The same for the rows a triangle's slots name.
    void recordRows(TriangleTarget& target, u32 a, u32 b, u32 c);
    void finishTriangles(TriangleTarget& target);
    // Whether a triangle joins an open run: the run's state already passed
    // the checks that do not depend on the corners.
    bool joinsTriangleRun(const TriangleTarget& target, u32 a, u32 b, u32 c) const;
    void finishTriangleRun();
    std::optional<TriangleTarget> triangleRun;
    Workload& workload();
    DrawData& drawData();
};

} // namespace Prismo
