// Writes one minus each texel of a sampled texture into a 32-bit float storage image.
[[vk::binding(1, 0)]] Texture2D<float4> source;
[[vk::binding(2, 0)]] RWTexture2D<float4> target;

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    target[id.xy] = 1.0 - source.Load(int3(id.xy, 0));
}
