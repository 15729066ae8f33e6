// Samples the first texture of the output-pass descriptor set with its immutable sampler.
[[vk::binding(1, 0)]] Texture2D source;
[[vk::binding(2, 0)]] SamplerState sourceSampler;

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target0 {
    return source.Sample(sourceSampler, uv);
}
