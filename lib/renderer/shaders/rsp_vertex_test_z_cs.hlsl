// The vertex-test-Z instruction: a block's triangles are drawn only when the test
// vertex lies in front of the depth already drawn; otherwise they collapse onto
// one vertex. MS reads sample 0 of a multisampled depth.
#include "formats.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPVertexTestZCB> gConstants;
StructuredBuffer<float4> screenPos : register(t1);
StructuredBuffer<uint> srcFaceIndices : register(t2);
RWStructuredBuffer<uint> dstFaceIndices : register(u3);
#ifdef MS
Texture2DMS<float> gBackgroundDepth : register(t2, space1);
#else
Texture2D<float> gBackgroundDepth : register(t2, space1);
#endif

[numthreads(1, 1, 1)]
void CSMain() {
    float4 p = screenPos[gConstants.vertexIndex];
    int2 texel = int2(p.xy * gConstants.resolutionScale);
#ifdef MS
    float d = gBackgroundDepth.Load(texel, 0);
#else
    float d = gBackgroundDepth.Load(int3(texel, 0));
#endif
    bool hidden = d <= p.z;
    for (uint i = 0; i < gConstants.indexCount; i++) {
        dstFaceIndices[gConstants.dstIndexStart + i] =
            hidden ? gConstants.vertexIndex : srcFaceIndices[gConstants.srcIndexStart + i];
    }
}
