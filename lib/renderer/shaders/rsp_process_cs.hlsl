// The RSP's vertex stage: transform, fog, texture-coordinate generation, lighting
// and the viewport, for every vertex of the frame not processed yet.
#include "formats.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPProcessCB> gConstants;
Buffer<float> srcPos : register(t1);
Buffer<float> srcVel : register(t2);
Buffer<float> srcTc : register(t3);
Buffer<float> srcTcVel : register(t4);
Buffer<uint> srcCol : register(t5);
Buffer<int> srcNorm : register(t6);
Buffer<uint> srcViewProjIndices : register(t7);
Buffer<uint> srcWorldIndices : register(t8);
Buffer<uint> srcFogIndices : register(t9);
Buffer<uint> srcLightIndices : register(t10);
Buffer<uint> srcLightCounts : register(t11);
Buffer<uint> srcLookAtIndices : register(t12);
StructuredBuffer<RSPViewport> rspViewportVector : register(t13);
StructuredBuffer<RSPFog> rspFogVector : register(t14);
StructuredBuffer<RSPLight> rspLightVector : register(t15);
StructuredBuffer<RSPLookAt> rspLookAtVector : register(t16);
StructuredBuffer<Mat4> viewProjTransforms : register(t17);
StructuredBuffer<Mat4> worldTransforms : register(t18);
RWStructuredBuffer<float4> dstPos : register(u19);
RWStructuredBuffer<float2> dstTc : register(u20);
RWStructuredBuffer<float4> dstCol : register(u21);
StructuredBuffer<Mat4> curWorldTransforms : register(t22);

float3 vec3(float a[3]) { return float3(a[0], a[1], a[2]); }

float3 normalizeIfLong(float3 d) {
    float length = sqrt(dot(d, d));
    return length > 0.0 ? d / length : d;
}

[numthreads(64, 1, 1)]
void CSMain(uint t : SV_DispatchThreadID) {
    if (t >= gConstants.vertexCount) return;
    uint v = gConstants.vertexStart + t;
    uint P = srcViewProjIndices[v], worldIndex = srcWorldIndices[v];
    Mat4 VP = viewProjTransforms[P], W = worldTransforms[worldIndex], C = curWorldTransforms[worldIndex];
    float3 n = float3(srcNorm[4 * v], srcNorm[4 * v + 1], srcNorm[4 * v + 2]) * 0.007874015718698502;

    float k = 1.0 - gConstants.curFrameWeight;
    float3 stored = float3(srcPos[3 * v], srcPos[3 * v + 1], srcPos[3 * v + 2]);
    float3 p = stored - float3(srcVel[3 * v], srcVel[3 * v + 1], srcVel[3 * v + 2]) * k;
    float4 clip = transformPoint(transformPoint(float4(p, 1.0), W), VP);
    // A clip w of 0 is replaced before any division by it, the fog's included.
    float w = clip.w == 0.0 ? 0.000001 : clip.w;

    float alpha;
    uint F = srcFogIndices[v];
    if (F > 0) {
        RSPFog fog = rspFogVector[F - 1];
        alpha = clamp((max(clip.z, 0.0) / w * fog.mul + fog.offset) / 255.0, 0.0, 1.0);
    } else {
        alpha = float(srcCol[4 * v + 3]) / 255.0;
    }

    uint A = srcLookAtIndices[v];
    float2 tc = float2(srcTc[2 * v], srcTc[2 * v + 1]);
    float2 tcOut;
    if ((A & 1) == 0) {
        tcOut = tc - float2(srcTcVel[2 * v], srcTcVel[2 * v + 1]) * k;
    } else {
        RSPLookAt lookAt = rspLookAtVector[A >> 2];
        float2 g = float2(dot(normalizeIfLong(rotateByTranspose(vec3(lookAt.x), C)), n),
                          dot(normalizeIfLong(rotateByTranspose(vec3(lookAt.y), C)), n));
        g = clamp(g, -1.0, 1.0);
        float2 generated = (A & 2) != 0 ? acos(-g) * 325.9493103027344 : (g + 1.0) * 512.0;
        tcOut = tc * (1.0 / 65536.0) * generated;
    }

    float3 rgb;
    uint firstLight = srcLightIndices[v], lightCount = srcLightCounts[v];
    if (lightCount == 0) {
        rgb = float3(srcCol[4 * v], srcCol[4 * v + 1], srcCol[4 * v + 2]) / 255.0;
    } else {
        // The last light is the ambient one.
        float3 acc = vec3(rspLightVector[firstLight + lightCount - 1].col);
        for (uint i = firstLight; i + 1 < firstLight + lightCount; i++) {
            RSPLight light = rspLightVector[i];
            if (light.kc == 0) {
                float3 d = normalizeIfLong(rotateByTranspose(vec3(light.posDir), C));
                acc += vec3(light.col) * max(dot(n, d), 0.0);
            } else {
                float3 q = transformPoint(float4(stored, 1.0), C).xyz;
                float3 delta = vec3(light.posDir) - q;
                // The console counts the z difference twice.
                float dist = sqrt(delta.x * delta.x + delta.y * delta.y + 2.0 * delta.z * delta.z);
                float3 u = dist > 0.0 ? delta / dist : delta;
                float3 d = rotateByTranspose(u, C);
                float s = clamp(4.0 * dot(n, d), 0.0, 1.0);
                float den = 0.5 + float(light.kc) / 16.0 + float(light.kl) * (1.0 / 32768.0) * dist +
                            float(light.kq) * (1.0 / 524288.0) * dist * dist;
                float a = fmod(1.0 / den, 1.0000009536743164);
                acc += vec3(light.col) * s * a;
            }
        }
        rgb = min(acc, 1.0);
    }

    RSPViewport viewport = rspViewportVector[P];
    float3 s = float3(clip.x / w, clip.y / -w, clip.z / w) * vec3(viewport.scale) + vec3(viewport.translate);
    dstPos[v] = float4(s, w);
    dstTc[v] = tcOut;
    dstCol[v] = float4(rgb, alpha);
}
