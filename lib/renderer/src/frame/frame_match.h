#pragma once
// What the frame matching found out about one game frame relative to the
// previous one: for every camera, world transform, RDP tile and lookAt, which
// record of the previous frame it continues and which of its components the
// display frames in between may blend. The workload queue owns two records and
// alternates them as the current and the previous game frame (FrameMatchPair).
//
// Everything here runs on the workload thread, which owns the workloads and
// both records while it renders; no lock is involved. Workload ids are ring
// slot indices (0 to 3); ids out of that range are ignored.
#include <span>
#include <vector>

#include "inspector_state/presets.h"
#include "math/transform_math.h"
#include "prismo/records/workload.h"

namespace Prismo {

using WorkloadRing = std::span<Workload, 4>;

// Indices into TransformGroup::settings, in the order of the matrix-group command.
namespace GroupSetting {
enum : u32 {
    Decompose = 0,
    Position = 1,
    Rotation = 2,
    Scale = 3,
    Skew = 4,
    Perspective = 5,
    Vertices = 6,
    TexCoords = 7,
    Tile = 8,
    LookAt = 9,
    Order = 10,
    Aspect = 11,
};
} // namespace GroupSetting

// Group ids with a fixed meaning.
constexpr u32 UngroupedId = 0;             // never matched
constexpr u32 DefaultGroupId = 0xFFFFFFFF; // matched through paired draw calls

// Mode values of the group settings.
enum : u8 { ModeOff = 0, ModeOn = 1, ModeAutomatic = 2 };

struct TransformMatch {
    DecomposedTransform decomposed[2]; // previous and current frame, newestSlot marks the current
    float lastTranslationDelta[4] = {};
    float rotationAngle = 0;
    u8 newestSlot = 0;
    u8 interpolatePosition = 0;
    u8 interpolateRotation = 0;
    u8 interpolateScale = 0;
    u8 interpolateSkew = 0;
    u8 interpolatePerspective = 0;
    u8 decompose = 1;
    u32 prevIndex = 0;
    u8 matched = 0;

    // The carried state of `from`, keeping this record's prevIndex and matched.
    void carryFrom(const TransformMatch& from);
    static void testPosition(TransformMatch& match, const Mat4& previous, const Mat4& current, u8 mode);
    static void testRotation(TransformMatch& match, const Mat4& previous, const Mat4& current, u8 rotationMode,
                             u8 scaleMode, u8 skewMode);
    static void setPerspective(TransformMatch& match, u8 mode) { match.interpolatePerspective = mode == ModeOn; }
    static void decomposeCurrent(TransformMatch& match, const Mat4& current, u8 flag);
};

struct TileMatch {
    float step[4] = {}; // per-frame change of uls, ult, lrs, lrt
    float from[4] = {}; // coordinates the display frames blend from
    u8 matched = 0;
};

struct LookAtMatch {
    float deltaX[4] = {};
    float deltaY[4] = {};
    u8 matched = 0;
};

struct WorkloadMatch {
    std::vector<TransformMatch> viewProjTransforms;
    std::vector<TransformMatch> worldTransforms;
    std::vector<TileMatch> tiles;
    std::vector<LookAtMatch> lookAts;
    std::vector<bool> prevWorldTransformUsed;
    std::vector<bool> prevTileUsed;
    std::vector<bool> prevLookAtUsed;
    u32 prevWorkloadId = 0;
    u8 valid = 0;
};

struct ProjectionRef {
    u32 workloadId = 0;
    u32 framebufferPairIndex = 0;
    u32 projectionIndex = 0;
};

// Projections of one type that share a camera; the first is the representative.
using ProjectionGroup = std::vector<ProjectionRef>;

struct FrameMatch {
    PresetScene scene;
    std::vector<WorkloadMatch> workloadMatches;
    std::vector<ProjectionGroup> perspectiveGroups;
    std::vector<ProjectionGroup> orthographicGroups;
    std::vector<u32> workloadIds;
    u8 matched = 0;

    // Rebuilds the frame-level part for a new game frame: the camera groups,
    // the scene, the preset point lights of perspective projections, and four
    // empty WorkloadMatch entries.
    void build(WorkloadRing workloads, const u32* ids, u32 count);
    bool usesFreeCamera(WorkloadRing workloads) const;
};

// The projection r names and, through pairOut, its framebuffer pair; null when r
// is out of range of the ring, the workload's pairs or the pair's projections.
const Projection* projectionOf(WorkloadRing workloads, const ProjectionRef& r,
                               const FramebufferPair** pairOut = nullptr);
// The group of w's world transform t; null when t or its group index is out of range.
const TransformGroup* worldGroup(const Workload& w, u32 t);

// Whether projection r shares the camera of the group's representative.
bool sameCamera(WorkloadRing workloads, const ProjectionGroup& group, const ProjectionRef& r);

// The two records and the rule by which they trade roles.
struct FrameMatchPair {
    FrameMatch records[2];
    u32 currentIndex = 0;
    u32 previousIndex = 1;

    FrameMatch& current() { return records[currentIndex]; }
    FrameMatch& previous() { return records[previousIndex]; }
    // Before workload `id` is built: the roles trade unless it is a paused
    // repeat of the workload the current record already holds.
    void beginWorkload(u32 id, bool pausedRepeat);
};

// Scores of a candidate pair of world transforms; lower is likelier.
struct TransformPairScore {
    float distance = 3.4028235e38f;
    float orientation = 3.4028235e38f;
    float screenDistance = 3.4028235e38f;
    u8 valid = 0;
};

TransformPairScore scoreTransformPair(const Mat4& current, const Mat4& currentCamera, const Mat4& previous,
                                      const Mat4& previousCamera, const TransformMatch* previousMatch);

// Flags raised by the matching: vertex positions changed, texture-coordinate
// changes ran. Only ever set.
struct ChangeFlags {
    bool positions = false;
    bool texCoords = false;
    bool any() const { return positions || texCoords; }
    void merge(const ChangeFlags& o) {
        positions |= o.positions;
        texCoords |= o.texCoords;
    }
};

// Matches world transform a of W to world transform b of P.
void matchTransform(Workload& W, const Workload& P, WorkloadMatch& cm, const WorkloadMatch* pm, u32 a, u32 b,
                    ChangeFlags& flags);

// Per-workload change flags of one matching, indexed by ring slot.
struct WorkloadChanges {
    ChangeFlags flags[4];
    bool any() const {
        for (const ChangeFlags& f : flags)
            if (f.any()) return true;
        return false;
    }
};

void matchGroupPair(FrameMatch& cf, WorkloadRing workloads, const FrameMatch& pf, const ProjectionGroup& CG,
                    const ProjectionGroup& PG, WorkloadChanges& changes, bool& tileChanged, bool& lookAtMatched);

// What matchFrames leaves for the rendering of the frame.
struct MatchResult {
    // Workloads whose velVector or tcVelVector changed: their GPU copies must
    // be uploaded before the display frames are drawn.
    WorkloadChanges changes;
    bool tileChanged = false;
    bool lookAtMatched = false;
    bool needsUpload() const { return changes.any(); }
};

// Matches the current game frame against the previous one. The caller submits
// the velocity uploads that the result names.
MatchResult matchFrames(FrameMatch& cf, WorkloadRing workloads, const FrameMatch& pf);

} // namespace Prismo
