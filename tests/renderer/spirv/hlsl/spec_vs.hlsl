// The vertex side: three of the state words as specialisation constants.
[[vk::constant_id(0)]] const uint omL = 0;
[[vk::constant_id(1)]] const uint omH = 0;
[[vk::constant_id(4)]] const uint flags = 0;

struct VSOutput {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
    float4 color : COLOR0;
};

VSOutput VSMain(float4 position : POSITION, float2 uv : TEXCOORD, float4 color : COLOR) {
    VSOutput output;
    output.position = position;
    output.uv = uv;
    output.color = (flags & 8) != 0 ? color : float4(color.rgb, 1.0);
    if (((omH >> 20) & 3) == 2) output.uv = floor(uv);
    if ((omL & 0x20) != 0) output.position.z = 0.0;
    return output;
}
