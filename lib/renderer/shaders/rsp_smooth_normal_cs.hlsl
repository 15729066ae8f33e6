// Smooth normals: each corner gets the sum of the face normals of every triangle
// corner that shares its place (within a distance of 1) and its colour.
#include "formats.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPSmoothNormalCB> gConstants;
StructuredBuffer<float4> srcWorldPos : register(t1);
StructuredBuffer<uint> srcCol : register(t2);
StructuredBuffer<uint> srcFaceIndices : register(t3);
RWStructuredBuffer<float4> dstWorldNorm : register(u4);

float3 cornerNormal(uint k) {
    float3 P = srcWorldPos[k].xyz;
    uint C = srcCol[k];
    float3 sum = 0.0;
    uint triangles = gConstants.indexCount / 3;
    for (uint j = 0; j < triangles; j++) {
        uint base = gConstants.indexStart + 3 * j;
        uint m0 = srcFaceIndices[base], m1 = srcFaceIndices[base + 1], m2 = srcFaceIndices[base + 2];
        float3 q0 = srcWorldPos[m0].xyz, q1 = srcWorldPos[m1].xyz, q2 = srcWorldPos[m2].xyz;
        float3 face = normalize(cross(q1 - q0, q2 - q0));
        uint corners[3] = {m0, m1, m2};
        for (uint c = 0; c < 3; c++) {
            float3 delta = srcWorldPos[corners[c]].xyz - P;
            if (dot(delta, delta) <= 1.0 && srcCol[corners[c]] == C) sum += face;
        }
    }
    return normalize(sum);
}

[numthreads(64, 1, 1)]
void CSMain(uint t : SV_DispatchThreadID) {
    bool active = 3 * t < gConstants.indexCount;
    uint k0 = 0, k1 = 0, k2 = 0;
    float3 n0 = 0.0, n1 = 0.0, n2 = 0.0;
    if (active) {
        uint base = gConstants.indexStart + 3 * t;
        k0 = srcFaceIndices[base];
        k1 = srcFaceIndices[base + 1];
        k2 = srcFaceIndices[base + 2];
        n0 = cornerNormal(k0);
        n1 = cornerNormal(k1);
        n2 = cornerNormal(k2);
    }
    GroupMemoryBarrierWithGroupSync();
    if (active) {
        dstWorldNorm[k0] = float4(n0, 1.0);
        dstWorldNorm[k1] = float4(n1, 1.0);
        dstWorldNorm[k2] = float4(n2, 1.0);
    }
}
