// A full-screen triangle from the vertex index, moved by a push-constant offset.
struct Constants {
    float2 offset;
};
[[vk::push_constant]] ConstantBuffer<Constants> constants;

struct VertexOutput {
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
};

VertexOutput main(uint id : SV_VertexID) {
    const float2 uv = float2((id << 1) & 2, id & 2);
    VertexOutput output;
    output.position = float4(uv * 2.0 - 1.0 + constants.offset, 0.0, 1.0);
    output.uv = uv;
    return output;
}
