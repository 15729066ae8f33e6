struct PixelInput {
    float4 position : SV_Position;
    [[vk::location(0)]] float4 color : COLOR;
};

float4 main(PixelInput input) : SV_Target0 {
    return input.color;
}
