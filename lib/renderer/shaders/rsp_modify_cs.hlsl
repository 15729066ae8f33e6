// The frame's modify-vertex commands, applied to the screen positions.
#include "formats.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPModifyCB> gConstants;
Buffer<uint> srcModifyPos : register(t1);
RWStructuredBuffer<float4> screenPos : register(u2);

[numthreads(64, 1, 1)]
void CSMain(uint t : SV_DispatchThreadID) {
    if (t >= gConstants.modifyCount) return;
    uint word0 = srcModifyPos[2 * t], word1 = srcModifyPos[2 * t + 1];
    uint vertex = word0 >> 1;
    // The vertex index comes from the game: it must stay inside the buffer.
    uint count, stride;
    screenPos.GetDimensions(count, stride);
    if (vertex >= count) return;
    if ((word0 & 1) != 0) {
        screenPos[vertex].z = float(word1) * (1.0 / 65536.0);
    } else {
        screenPos[vertex].x = float(int(word1) >> 16) * 0.25;
        screenPos[vertex].y = float(int(word1 << 16) >> 16) * 0.25;
    }
}
