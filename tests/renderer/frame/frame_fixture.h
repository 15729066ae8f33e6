/*
 * Builds workloads by hand so that frame matching can be tested without running the interpreter. A
 * test takes a Frames, fills some of its slots through the add helpers, which append to the
 * workload's parallel arrays and return the new index, and then calls buildFrame(). Groups are
 * added before the transforms and cameras that name them by index.
 */
#pragma once
// Small workloads for the frame matching and interpolation tests: a ring of
// four, with helpers that append groups, transforms, cameras, pairs and draw
// calls the way the interpreter records them.
#include <initializer_list>
#include <utility>

#include "frame/frame_match.h"
#include "math/matrix.h"

namespace Prismo::test {

// The ring works on the slots, so they are declared first and exist when it is constructed.
struct Frames {
    Workload slots[4];
    WorkloadRing ring{slots};
    Frames() {
        for (Workload& w : slots) w.reset();
    }
};

// A group record; settings not named keep the default group's values.
inline u32 addGroup(Workload& w, u32 id, std::initializer_list<std::pair<u32, u8>> settings = {}) {
    // The returned value is the record's index, which addWorld() and addCamera() take as `group`;
    // it is not the id.
    TransformGroup g;
    g.id = id;
    for (const auto& [index, value] : settings) g.settings[index] = value;
    w.drawData.transformGroups.push_back(g);
    return static_cast<u32>(w.drawData.transformGroups.size() - 1);
}

// A world transform owning the next `vertices` vertices, all at its translation.
inline u32 addWorld(Workload& w, const Mat4& m, u32 group = 0, u32 vertices = 0) {
    DrawData& d = w.drawData;
    d.worldTransforms.push_back(m);
    d.worldTransformGroupIndices.push_back(group);
    // Taken before the vertices are appended, so it is the index of this transform's first vertex.
    d.worldVertexStarts.push_back(d.vertexCount());
    const u32 t = static_cast<u32>(d.worldTransforms.size() - 1);
    for (u32 i = 0; i < vertices; i++) {
        // Matrices act on row vectors, so the translation is in the fourth row.
        d.posVector.insert(d.posVector.end(), {m.m[3][0], m.m[3][1], m.m[3][2]});
        d.velVector.insert(d.velVector.end(), {0, 0, 0});
        d.tcVector.insert(d.tcVector.end(), {0, 0});
        d.tcVelVector.insert(d.tcVelVector.end(), {0, 0});
        d.worldIndices.push_back(static_cast<u16>(t));
    }
    return t;
}

inline u32 addCamera(Workload& w, const Mat4& view, const Mat4& proj, u32 group = 0) {
    DrawData& d = w.drawData;
    d.viewTransforms.push_back(view);
    d.projTransforms.push_back(proj);
    // View comes first in the product, as row vectors require.
    d.viewProjTransforms.push_back(view * proj);
    d.viewProjTransformGroupIndices.push_back(group);
    RSPViewport vp;
    // Half of 320x240 as both scale and centre, so the viewport covers the whole image.
    vp.scale[0] = 160;
    vp.scale[1] = 120;
    vp.translate[0] = 160;
    vp.translate[1] = 120;
    d.rspViewportVector.push_back(vp);
    d.viewportOrigins.push_back(2048);
    d.viewportClipRatios.insert(d.viewportClipRatios.end(), {1, 1, -1, -1});
    return static_cast<u32>(d.viewTransforms.size() - 1);
}

inline FramebufferPair& addPair(Workload& w, u32 color = 0x100000, u32 depth = 0x200000) {
    // The vector grows only when no old pair is left to reuse. Growing it can move the pairs, so a
    // reference returned earlier may not outlive the next call.
    if (w.fbPairs.size() < w.fbPairCount + 1) w.fbPairs.resize(w.fbPairCount + 1);
    FramebufferPair& p = w.fbPairs[w.fbPairCount++];
    // A reused pair still holds the data of an earlier frame.
    p.reset();
    p.colorAddress = color;
    p.colorFmt = 0;
    p.colorSiz = 2;
    p.colorWidth = 320;
    p.depthAddress = depth;
    // Quarter pixels, the same rectangle as the scissor in drawCall().
    p.drawColorArea = FixedRect(0, 0, 320 * 4, 240 * 4);
    return p;
}

inline DrawCall drawCall(u16 minWorld, u16 maxWorld, u32 triangles = 1) {
    DrawCall c;
    c.minWorldMatrix = minWorld;
    c.maxWorldMatrix = maxWorld;
    c.triangleCount = triangles;
    c.scissor = FixedRect(0, 0, 320 * 4, 240 * 4);
    return c;
}

inline Mat4 scaled(float sx, float sy, float sz) {
    Mat4 m = Mat4::identity();
    m.m[0][0] = sx;
    m.m[1][1] = sy;
    m.m[2][2] = sz;
    return m;
}

inline Mat4 perspective() {
    Mat4 p = Mat4::identity();
    // Makes w equal to -z: a point at z = -4 gets w = 4, so its x and y are divided by 4.
    p.m[2][3] = -1;
    p.m[3][2] = -2;
    p.m[3][3] = 0;
    return p;
}

inline void buildFrame(Frames& f, FrameMatch& match, u32 id) { match.build(f.ring, &id, 1); }

} // namespace Prismo::test
