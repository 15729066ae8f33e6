// The UI's pixels: the texture sample times the vertex colour.

[[vk::binding(1, 0)]] SamplerState gSampler;
[[vk::binding(2, 1)]] Texture2D<float4> gTexture;

float4 PSMain(float4 position : SV_Position, [[vk::location(0)]] float4 color : COLOR,
              [[vk::location(1)]] float2 uv : TEXCOORD) : SV_Target {
    return gTexture.Sample(gSampler, uv) * color;
}
