// World-space positions, normals and velocities of the frame's vertices.
#include "formats.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPWorldCB> gConstants;
Buffer<float> srcPos : register(t1);
Buffer<float> srcVel : register(t2);
Buffer<int> srcNorm : register(t3);
Buffer<uint> srcIndices : register(t4);
StructuredBuffer<Mat4> worldMats : register(t5);
StructuredBuffer<Mat4> invTWorldMats : register(t6);
StructuredBuffer<Mat4> prevWorldMats : register(t7);
RWStructuredBuffer<float4> dstPos : register(u8);
RWStructuredBuffer<float4> dstNorm : register(u9);
RWStructuredBuffer<float4> dstVel : register(u10);

[numthreads(64, 1, 1)]
void CSMain(uint t : SV_DispatchThreadID) {
    if (t >= gConstants.vertexCount) return;
    uint v = gConstants.vertexStart + t;
    uint I = srcIndices[v];
    float3 P = float3(srcPos[3 * v], srcPos[3 * v + 1], srcPos[3 * v + 2]);
    float3 V = float3(srcVel[3 * v], srcVel[3 * v + 1], srcVel[3 * v + 2]);
    float3 N = float3(srcNorm[4 * v], srcNorm[4 * v + 1], srcNorm[4 * v + 2]);
    float4 position = transformPoint(float4(P - V * (1.0 - gConstants.curFrameWeight), 1.0), worldMats[I]);
    dstPos[v] = position;
    if (all(N == 0.0)) dstNorm[v] = float4(0.0, 0.0, 0.0, 1.0);
    else dstNorm[v] = float4(normalize(transformPoint(float4(N, 0.0), invTWorldMats[I]).xyz), 1.0);
    dstVel[v] = position - transformPoint(float4(P - V * (1.0 - gConstants.prevFrameWeight), 1.0), prevWorldMats[I]);
}
