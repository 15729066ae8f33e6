// Vertex loading: microcode vertices become rows of the workload's draw data.
#include <algorithm>
#include <cstring>

#include "interpreter/gbi.h"
#include "interpreter/rsp.h"
#include "interpreter/state.h"

namespace Prismo {

namespace {
// Copies vertex records from RDRAM into the RSP's 16-byte vertex slots, then appends one row per
// vertex to parallel arrays in the workload's draw data. The three loaders differ in the record
// they read and end in setVertexCommon, which first records matrices, lights, fog and look-at
// vectors that changed, so that rows can refer to them by index. It then fills the rows and
// computes clip and screen positions on the CPU. vertexIndices links a slot to its row;
// modifyVertex follows that link to patch a loaded vertex, copying the row first when usedVertices
// marks it.
enum VertexFormat { Standard = 0, ColorIndexed = 1, Extended = 2 };
constexpr u32 Strides[3] = {16, 12, 24};
using vec4::Float4;
using vec4::Int4;

// Grows v by n entries set to value, written once (a resize would zero them first).
template <typename T>
[[gnu::always_inline]] inline void appendFilled(std::vector<T>& v, size_t n, T value) {
    v.insert(v.end(), n, value);
}
} // namespace

void RSP::setVertex(u32 segmentedAddress, u32 count, u32 first) {
    if (first > 255 || first + count > 256) return;
    const u32 a = fromSegmentedMasked(segmentedAddress);
    state->rdram.copyRaw(a, vertices[first], count * 16);
    setVertexCommon<Standard>(a, first, first + count);
}

// Expands 12-byte records into the 16-byte slot layout, so the common path can read the formats
// alike. Byte 7 of a record is an offset from vertexColorBaseAddress to four colour bytes, which
// land at slot offsets 12 to 15, where a standard vertex keeps them.
void RSP::setVertexColorIndexed(u32 segmentedAddress, u32 count, u32 first) {
    if (first > 255 || first + count > 256) return;
    const u32 r = fromSegmented(segmentedAddress);
    // With extended addresses a set top bit selects the full 31-bit address; otherwise 24 bits
    // remain, rounded down to a word. 0x80123456 gives 0x123456 in the first case and 0x123454 in
    // the second.
    const u32 a = (state->extendedAddresses && (r & 0x80000000u)) ? (r & 0x7FFFFFFF) : (r & 0xFFFFFC);
    const RdramView& ram = state->rdram;
    for (u32 i = 0; i < count; i++) {
        u8 rec[12];
        ram.copyRaw(a + 12 * i, rec, 12);
        u8* v = vertices[first + i];
        // x, y, z, s, t at the same console offsets; the flag halfword is kept.
        for (u32 o : {0u, 2u, 4u, 8u, 10u}) std::memcpy(v + (o ^ 2), rec + (o ^ 2), 2);
        const u32 colorAddress = vertexColorBaseAddress + hostByte(rec, 7);
        // Slots hold host-order words, so console byte k belongs at the mirrored place in its
        // word: k 0 goes to v[15], k 3 to v[12].
        for (u32 k = 0; k < 4; k++) v[(12 + k) ^ 3] = ram.read8(colorAddress + k);
    }
    setVertexCommon<ColorIndexed>(a, first, first + count);
}

// Reads 24-byte records: a standard vertex in the first 16 bytes and a second position in the
// halfwords at 16, 18 and 20. The first position minus the second becomes the velocity; x 100 with
// a second x of 90 stores 10.
void RSP::setVertexEX(u32 segmentedAddress, u32 count, u32 first) {
    if (first > 255 || first + count > 256) return;
    const u32 a = fromSegmentedMasked(segmentedAddress);
    DrawData& d = drawData();
    for (u32 i = 0; i < count; i++) {
        u8 rec[24];
        state->rdram.copyRaw(a + 24 * i, rec, 24);
        const float x = static_cast<s16>(hostHalf(rec, 0)), y = static_cast<s16>(hostHalf(rec, 2)),
                    z = static_cast<s16>(hostHalf(rec, 4));
        const float px = static_cast<s16>(hostHalf(rec, 16)), py = static_cast<s16>(hostHalf(rec, 18)),
                    pz = static_cast<s16>(hostHalf(rec, 20));
        // Velocity rows are appended here because setVertexCommon leaves these arrays alone for
        // Extended. One entry per vertex is needed to keep them in step with posVector.
        d.velVector.insert(d.velVector.end(), {x - px, y - py, z - pz});
        d.tcVelVector.insert(d.tcVelVector.end(), {0.0f, 0.0f});
        std::memcpy(vertices[first + i], rec, 16);
    }
    setVertexCommon<Extended>(a, first, first + count);
}

void RSP::setVertexArrayOverride(bool enable, u32 slot, u32 arrayAddress, u32 vertexBaseAddress) {
    if (slot > 1) return;
    vertexArrayOverrideEnabled[slot] = enable;
    vertexArrayOverrideAddress[slot] = arrayAddress;
    vertexArrayOverrideBase[slot] = vertexBaseAddress;
}

// Turns slots first to end - 1 into rows of the draw data. The slots must be filled beforehand;
// address is the RDRAM address of the first record and is needed for the array overrides. State
// records come first because each row stores the indices they produce.
template <int Format>
void RSP::setVertexCommon(u32 address, u32 first, u32 end) {
    Workload& w = workload();
    DrawData& d = w.drawData;
    if (modelViewGroupsChanged) {
        modelViewGroupIndex = static_cast<s32>(d.transformGroups.size());
        d.transformGroups.push_back(modelViewGroups[modelViewGroupsSize - 1]);
        modelViewGroupsChanged = 0;
    }
    // A world transform of an earlier workload is not in this one's arrays.
    if (!modelViewProjChanged && !modelViewProjInserted && curWorldIndex >= d.worldTransforms.size())
        modelViewProjInserted = 1;
    // Read before the branches below clear both flags, since the bookkeeping after them still
    // depends on it.
    const bool newTransform = modelViewProjChanged || modelViewProjInserted;
    const Mat4& modelView = modelViewStack[modelViewStackSize - 1];
    if (modelViewProjChanged) {
        modelViewProj = modelView * viewProjStack[projectionStackSize - 1];
        modelViewProjChanged = modelViewProjInserted = 0;
        curWorldIndex = static_cast<u16>(d.worldTransforms.size());
        d.worldTransforms.push_back(modelView * extraMatrixProduct);
    } else if (modelViewProjInserted) {
        // The combined matrix was supplied directly, or its world transform is not in these
        // arrays. As modelViewProj is modelView times viewProj, multiplying by the inverse of
        // viewProj recovers the world part. The inverse is kept for reuse while invViewProjValid
        // stays set.
        modelViewProjInserted = 0;
        const int e = projectionStackSize - 1;
        if (!invViewProjValid) {
            invViewProjStack[e] = inverseMatrix(viewProjStack[e]);
            invViewProjValid = 1;
        }
        curWorldIndex = static_cast<u16>(d.worldTransforms.size());
        d.worldTransforms.push_back(modelViewProj * invViewProjStack[e] * extraMatrixProduct);
    }
    if (newTransform) {
        const u32 k = modelViewAddresses[modelViewStackSize - 1];
        d.transformAddressMap.emplace(k, static_cast<u32>(d.worldTransformGroupIndices.size()));
        d.worldTransformGroupIndices.push_back(static_cast<u32>(modelViewGroupIndex));
        d.worldTransformSegmentedAddresses.push_back(modelViewSegmentedAddresses[modelViewStackSize - 1]);
        d.worldTransformAddresses.push_back(k);
        d.worldVertexStarts.push_back(static_cast<u32>(d.worldIndices.size()));
    }
    if (projectionIndex < 0 || projectionChanged || viewportChanged) {
        state->flush();
        recordProjection(projectionType());
    }

    const u32 g = geometryMode();
    if (g & 0x20000) {
        // Lights are recorded at the first lit load after a change, and later lit loads point at
        // the same records. An unlit load leaves lightsChanged set, so the change is still picked
        // up later.
        if (lightsChanged) {
            const bool point = (g & 0x400000) && currentGBI != nullptr && currentGBI->pointLighting;
            lightRecordIndex = static_cast<s32>(d.rspLightVector.size());
            lightRecordCount = lightCount + 1;
            for (s32 i = 0; i <= lightCount && i < LightSlots; i++) {
                const u8* l = lights[i];
                RSPLight r;
                for (int k = 0; k < 3; k++) {
                    r.col[k] = hostByte(l, k) / 255.0f;
                    r.colc[k] = hostByte(l, 4 + k) / 255.0f;
                }
                // A light is positional when the geometry mode, the current GBI and a nonzero byte
                // 3 all agree. Its position is stored as read, from three halfwords; otherwise
                // three signed bytes give a direction, which is rotated by extraMatrixProduct3x3
                // like the look-at vectors below.
                if (point && hostByte(l, 3) != 0) {
                    r.posDir[0] = static_cast<s16>(hostHalf(l, 8));
                    r.posDir[1] = static_cast<s16>(hostHalf(l, 10));
                    r.posDir[2] = static_cast<s16>(hostHalf(l, 12));
                    r.kc = hostByte(l, 3);
                    r.kl = hostByte(l, 7);
                    r.kq = hostByte(l, 14);
                } else {
                    const float dx = static_cast<s8>(hostByte(l, 8)), dy = static_cast<s8>(hostByte(l, 9)),
                                dz = static_cast<s8>(hostByte(l, 10));
                    for (int k = 0; k < 3; k++)
                        r.posDir[k] = dx * extraMatrixProduct3x3[0][k] + dy * extraMatrixProduct3x3[1][k] +
                                      dz * extraMatrixProduct3x3[2][k];
                }
                d.rspLightVector.push_back(r);
            }
            state->setChanged(DrawAttribute::Lights);
            lightsChanged = 0;
        }
        curLightIndex = static_cast<u16>(lightRecordIndex);
        curLightCount = static_cast<u8>(lightRecordCount);
    } else {
        curLightIndex = 0;
        curLightCount = 0;
    }
    if (g & 0x10000) {
        if (fogChanged) {
            fogRecordIndex = static_cast<s32>(d.rspFogVector.size());
            d.rspFogVector.push_back(RSPFog{fog.mul, fog.offset});
            fogChanged = 0;
        }
        // Stored one higher than the record number so that 0 can mean no fog: record 0 becomes 1.
        curFogIndex = static_cast<u16>(fogRecordIndex + 1);
    } else {
        curFogIndex = 0;
    }
    const bool texGen = (g & 0x60000) == 0x60000;
    if (texGen) {
        if (lookAtChanged) {
            lookAtRecordIndex = static_cast<s32>(d.rspLookAtVector.size());
            RSPLookAt l;
            for (int k = 0; k < 3; k++) {
                l.x[k] = lookAtX[0] * extraMatrixProduct3x3[0][k] + lookAtX[1] * extraMatrixProduct3x3[1][k] +
                         lookAtX[2] * extraMatrixProduct3x3[2][k];
                l.y[k] = lookAtY[0] * extraMatrixProduct3x3[0][k] + lookAtY[1] * extraMatrixProduct3x3[1][k] +
                         lookAtY[2] * extraMatrixProduct3x3[2][k];
            }
            d.rspLookAtVector.push_back(l);
            lookAtChanged = 0;
        }
        // Packs the record number above two flag bits. Bit 0 says texture generation is on, bit 1
        // copies geometry mode bit 0x80000. Record 3 with that bit set gives 12 + 2 + 1 = 15, and
        // 0 means off.
        curLookAtIndex = static_cast<u16>((lookAtRecordIndex << 2) + ((g >> 18) & 2) + 1);
    } else {
        curLookAtIndex = 0;
    }

    const u32 base = static_cast<u32>(d.worldIndices.size());
    const u32 count = end - first;
    // Grow every per-vertex array once and fill the new rows in place.
    d.posVector.resize((base + count) * 3);
    d.normColVector.resize((base + count) * 4);
    appendFilled(d.viewProjIndices, count, curViewProjIndex);
    appendFilled(d.worldIndices, count, curWorldIndex);
    appendFilled(d.fogIndices, count, curFogIndex);
    appendFilled(d.lightIndices, count, curLightIndex);
    appendFilled(d.lightCounts, count, curLightCount);
    appendFilled(d.lookAtIndices, count, curLookAtIndex);
    if (Format != Extended) {
        // Zero rows: the value-initialising resize becomes a memset.
        d.velVector.resize((base + count) * 3);
        d.tcVelVector.resize((base + count) * 2);
    }
    // A coordinate of 64 (2.0 in s10.5) with a scale of 0x8000 (one half) gives 64 * 32768 * 2^-21
    // = 1.0.
    constexpr float TexScale = 1.0f / 2097152.0f; // 2^-21: s10.5 times a 0.16 scale
    d.tcVector.resize((base + count) * 2);
    float* pos = d.posVector.data() + base * 3;
    u8* col = d.normColVector.data() + base * 4;
    float* tc = d.tcVector.data() + base * 2;
    // Copies the colour stores below could alias, read once.
    const s32 scaleS = textureScaleS, scaleT = textureScaleT;
    for (u32 v = first; v < end; v++, tc += 2) {
        const u8* src = vertices[v];
        // With texture generation the row carries the raw scale in place of coordinates; its
        // nonzero look-at index tells the two uses apart.
        if (texGen) {
            tc[0] = static_cast<float>(scaleS);
            tc[1] = static_cast<float>(scaleT);
        } else {
            tc[0] = static_cast<s16>(hostHalf(src, 8)) * scaleS * TexScale;
            tc[1] = static_cast<s16>(hostHalf(src, 10)) * scaleT * TexScale;
        }
        pos[0] = static_cast<s16>(hostHalf(src, 0));
        pos[1] = static_cast<s16>(hostHalf(src, 2));
        pos[2] = static_cast<s16>(hostHalf(src, 4));
        // The colour's four console bytes are the last host word, reversed.
        u32 rgba;
        std::memcpy(&rgba, src + 12, 4);
        rgba = __builtin_bswap32(rgba);
        std::memcpy(col, &rgba, 4);
        pos += 3;
        col += 4;
        vertexIndices[v] = base + (v - first);
    }
    // The loaded slots are unused again.
    std::memset(usedVertices + first, 0, end - first);

    // Replaces freshly written rows with floats from RDRAM. This has to happen before the
    // transform below, which reads posVector, or overridden positions would not reach the clip and
    // screen arrays.
    for (int slot = 0; slot < 2; slot++) {
        if (!vertexArrayOverrideEnabled[slot]) continue;
        const u32 arr = fromSegmentedMasked(vertexArrayOverrideAddress[slot]);
        const u32 b = fromSegmentedMasked(vertexArrayOverrideBase[slot]);
        // Index of the first float for this load, three per vertex. A standard load 160 bytes past
        // the base starts at vertex 10, so j is 30 and reading begins 120 bytes into the array.
        const u32 j = ((address - b) / Strides[Format]) * 3;
        std::vector<float>& target = slot == 0 ? d.posVector : d.velVector;
        for (u32 k = 0; k < count; k++) {
            for (u32 e = 0; e < 3; e++) {
                const u32 bitsValue = state->rdram.read32(arr + 4 * (j + 3 * k + e));
                std::memcpy(&target[(base + k) * 3 + e], &bitsValue, 4);
            }
        }
    }

    // Four lanes at once, each lane the same operations in the same order as
    // one coordinate on its own. The matrix rows and the viewport are copied
    // into vectors first, so the float stores below (which could alias this
    // RSP) do not reload them for every vertex.
    const RSPViewport& vp = viewportStack[viewportStackSize - 1];
    const Mat4& m = modelViewProj;
    const Float4 r0 = {m.m[0][0], m.m[0][1], m.m[0][2], m.m[0][3]};
    const Float4 r1 = {m.m[1][0], m.m[1][1], m.m[1][2], m.m[1][3]};
    const Float4 r2 = {m.m[2][0], m.m[2][1], m.m[2][2], m.m[2][3]};
    const Float4 r3 = {m.m[3][0], m.m[3][1], m.m[3][2], m.m[3][3]};
    const Float4 scale = {vp.scale[0], vp.scale[1], vp.scale[2], 0.0f};
    const Float4 translate = {vp.translate[0], vp.translate[1], vp.translate[2], 0.0f};
    // Screen y is the negated clip y: its sign bit flipped, as a negation does.
    const Int4 flipY = {0, static_cast<s32>(0x80000000u), 0, 0};
    // The fourth screen lane is 0 whatever the clip w.
    const Int4 keepXYZ = {-1, -1, -1, 0};
    d.posTransformed.resize((base + count) * 4);
    d.posScreen.resize((base + count) * 4);
    float *clipOut = d.posTransformed.data() + base * 4, *screenOut = d.posScreen.data() + base * 4;
    const float* p = d.posVector.data() + base * 3;
    for (u32 k = 0; k < count; k++, p += 3, clipOut += 4, screenOut += 4) {
        const Float4 clip = p[0] * r0 + p[1] * r1 + p[2] * r2 + r3;
        vec4::store(clipOut, clip);
        const float invW = 1.0f / clip[3];
        // Perspective divide, then viewport. A clip position of (2, 1, 0, 2) with x and y scale
        // and translate of 160 and 120 gives screen x 1 * 160 + 160 = 320 and y -0.5 * 120 + 120 =
        // 60.
        const Float4 screen = vec4::floats(vec4::bits(clip) ^ flipY) * invW * scale + translate;
        vec4::store(screenOut, vec4::floats(vec4::bits(screen) & keepXYZ));
    }
}

template void RSP::setVertexCommon<0>(u32, u32, u32);
template void RSP::setVertexCommon<1>(u32, u32, u32);
template void RSP::setVertexCommon<2>(u32, u32, u32);

// Overwrites one attribute of a loaded vertex, chosen by where: 16 colour, 20 texture coordinates,
// 24 screen x and y, 28 screen z. Other values leave the attributes alone. A slot whose row lies
// beyond the current arrays is ignored.
void RSP::modifyVertex(u32 v, u32 where, u32 value) {
    if (v >= VertexCount) return;
    DrawData& d = drawData();
    u32 i = vertexIndices[v];
    if (i >= d.worldIndices.size()) return;
    // A row already in use must keep its values, so it is copied to the end and the slot is
    // pointed at the copy. Every per-vertex array has to grow here, since one row number addresses
    // all of them; an array added to setVertexCommon needs a dup line too.
    if (usedVertices[v]) {
        const u32 n = static_cast<u32>(d.worldIndices.size());
        const auto dup = [](auto& vec, u32 row, u32 width) {
            // push_back of an element of the same vector is allowed even when it reallocates.
            for (u32 k = 0; k < width; k++) vec.push_back(vec[row * width + k]);
        };
        dup(d.posVector, i, 3);
        dup(d.velVector, i, 3);
        dup(d.normColVector, i, 4);
        dup(d.tcVector, i, 2);
        dup(d.tcVelVector, i, 2);
        dup(d.viewProjIndices, i, 1);
        dup(d.worldIndices, i, 1);
        dup(d.fogIndices, i, 1);
        dup(d.lightIndices, i, 1);
        dup(d.lightCounts, i, 1);
        dup(d.lookAtIndices, i, 1);
        dup(d.posTransformed, i, 4);
        dup(d.posScreen, i, 4);
        vertexIndices[v] = n;
        usedVertices[v] = 0;
        i = n;
    }
    switch (static_cast<s32>(where) - 16) {
    case 0:
        d.normColVector[i * 4 + 0] = static_cast<u8>(value >> 24);
        d.normColVector[i * 4 + 1] = static_cast<u8>(value >> 16);
        d.normColVector[i * 4 + 2] = static_cast<u8>(value >> 8);
        d.normColVector[i * 4 + 3] = static_cast<u8>(value);
        d.fogIndices[i] = 0;
        d.lightIndices[i] = 0;
        d.lightCounts[i] = 0;
        break;
    case 4:
        // Both halves are s10.5 and the texture scale is not applied: 0x00400020 gives 2.0 and
        // 1.0. Clearing the look-at index keeps them from being taken for a generation scale.
        d.tcVector[i * 2 + 0] = static_cast<s16>(value >> 16) / 32.0f;
        d.tcVector[i * 2 + 1] = static_cast<s16>(value) / 32.0f;
        d.lookAtIndices[i] = 0;
        break;
    case 8:
        // The edit is logged as well as applied: key 2 * i for x and y, 2 * i + 1 for z, so row 5
        // uses 10 and 11. posTransformed keeps its old clip position.
        d.modifyPosUints.insert(d.modifyPosUints.end(), {2 * i, value});
        // Quarter pixels: 0x02800140 gives x 640 / 4 = 160 and y 320 / 4 = 80.
        d.posScreen[i * 4 + 0] = static_cast<s16>(value >> 16) / 4.0f;
        d.posScreen[i * 4 + 1] = static_cast<s16>(value) / 4.0f;
        break;
    case 12:
        d.modifyPosUints.insert(d.modifyPosUints.end(), {2 * i + 1, value});
        d.posScreen[i * 4 + 2] = static_cast<float>(value) / 65536.0f;
        break;
    default: break;
    }
}

} // namespace Prismo
