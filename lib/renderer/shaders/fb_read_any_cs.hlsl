// RAM words of a framebuffer into change textures. With CHANGES only the pixels
// whose words differ from the previous upload are written and counted.
#include "common.hlsli"
#include "formats.hlsli"

[[vk::push_constant]] ConstantBuffer<FbCommonCB> gConstants;
Buffer<uint> gNewInput : register(t1);
Buffer<uint> gCurInput : register(t2);
RWStructuredBuffer<uint> gOutputCount : register(u3);
RWTexture2D<float4> gOutputChangeColor : register(u0, space1);
// Four components: a colour record binds its colour texture here as well.
RWTexture2D<float4> gOutputChangeDepth : register(u1, space1);
RWTexture2D<uint> gOutputChangeBoolean : register(u2, space1);

[numthreads(8, 8, 1)]
void CSMain(uint2 c : SV_DispatchThreadID) {
    if (any(c >= gConstants.resolution)) return;
    uint i = c.y * gConstants.resolution.x + c.x;
    uint2 p = gConstants.offset + c;
    uint word = gNewInput[i];
#ifdef CHANGES
    if (word == gCurInput[i]) {
        gOutputChangeBoolean[p] = 0;
        return;
    }
#endif
    uint v = EndianSwapUINT(word, gConstants.siz);
    if (gConstants.fmt == 5) gOutputChangeDepth[p] = float4(Depth16ToFloat(v), 0.0, 0.0, 0.0);
    else gOutputChangeColor[p] = UINTToFloat4(v, gConstants.siz, gConstants.fmt, gConstants.usesHDR != 0);
    gOutputChangeBoolean[p] = 1;
#ifdef CHANGES
    uint previous;
    InterlockedAdd(gOutputCount[0], 1u, previous);
#endif
}
