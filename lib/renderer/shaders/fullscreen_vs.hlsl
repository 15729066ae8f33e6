// One triangle that covers the target; the texture coordinate runs 0..1 over it,
// with v = 0 at the top edge.
#include "fullscreen.hlsli"

FullScreenVertex VSMain(uint vertexIndex : SV_VertexID) {
    FullScreenVertex o;
    o.uv = float2(vertexIndex == 2 ? 2.0 : 0.0, vertexIndex == 1 ? 2.0 : 0.0);
#ifdef KVN_SPIRV
    // Vulkan's clip space has y pointing down.
    o.position = float4(o.uv.x * 2.0 - 1.0, o.uv.y * 2.0 - 1.0, 1.0, 1.0);
#else
    o.position = float4(o.uv.x * 2.0 - 1.0, 1.0 - o.uv.y * 2.0, 1.0, 1.0);
#endif
    return o;
}
