// The UI's triangles: the pixel position, moved by the translation, as a row
// vector times the transform (which carries the projection); colour and
// texture coordinate pass through. The transform's 16 floats are stored row
// after row; the default packing reads them transposed, so the product is
// written the other way round.

struct UiInput {
    float4x4 transform;
    float2 translation;
};

[[vk::push_constant]] ConstantBuffer<UiInput> gInput;

struct UiVertexOut {
    float4 position : SV_Position;
    [[vk::location(0)]] float4 color : COLOR;
    [[vk::location(1)]] float2 uv : TEXCOORD;
};

UiVertexOut VSMain([[vk::location(0)]] float2 position : POSITION, [[vk::location(1)]] float4 color : COLOR,
                   [[vk::location(2)]] float2 uv : TEXCOORD) {
    UiVertexOut o;
    o.position = mul(gInput.transform, float4(position + gInput.translation, 0.0, 1.0));
#ifdef KVN_SPIRV
    // Vulkan's clip space has y pointing down.
    o.position.y = -o.position.y;
#endif
    o.color = color;
    o.uv = uv;
    return o;
}
