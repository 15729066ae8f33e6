// A pixel shader shaped like the raster ones: five state words as specialisation
// constants pick a cycle type, combiner inputs, a sample loop and a discard.
[[vk::constant_id(0)]] const uint omL = 0;
[[vk::constant_id(1)]] const uint omH = 0;
[[vk::constant_id(2)]] const uint ccL = 0;
[[vk::constant_id(3)]] const uint ccH = 0;
[[vk::constant_id(4)]] const uint flags = 0;

struct PSInput {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
    float4 color : COLOR0;
};

float4 combinerInput(uint selector, float4 shade, float4 texel) {
    switch (selector) {
        case 0: return texel;
        case 1: return shade;
        case 2: return float4(1.0, 1.0, 1.0, 1.0);
        case 3: return shade * texel;
        default: return float4(0.0, 0.0, 0.0, 0.0);
    }
}

float4 PSMain(PSInput input) : SV_Target0 {
    float4 texel = float4(frac(input.uv * 4.0), 0.5, 1.0);
    uint cycleType = (omH >> 20) & 3;
    float4 result;
    if (cycleType == 2) {
        result = texel;
    } else if (cycleType == 3) {
        result = input.color;
    } else {
        float4 a = combinerInput(ccL & 7, input.color, texel);
        float4 b = combinerInput((ccL >> 3) & 7, input.color, texel);
        float4 c = combinerInput(ccH & 7, input.color, texel);
        result = (a - b) * c + b;
        if (cycleType == 1) {
            float4 d = combinerInput((ccH >> 3) & 7, result, texel);
            result = lerp(result, d, 0.5);
        }
    }
    switch ((omL >> 4) & 3) {
        case 0: result.rgb *= 0.5; break;
        case 1: result.rgb += 0.25; break;
        case 2: result.a = 1.0; break;
        default: break;
    }
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    uint taps = flags & 3;
    for (uint i = 0; i <= taps; i++) sum += result / float(i + 1);
    if ((omL & 1) != 0 && sum.a < 0.5) discard;
    if ((flags & (1u << 29)) != 0) sum = saturate(sum);
    return sum;
}
