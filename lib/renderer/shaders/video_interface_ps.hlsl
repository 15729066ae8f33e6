// The VI image into the window: gamma, the screen filters (CRT, scanlines, LCD)
// and bloom. PIXEL_SCALING selects the anti-aliased pixel scaling of the unfiltered path.
// VI_PLAIN builds the unfiltered path alone, for no screen filter, no bloom and a
// gamma of 1: a CPU device runs the arithmetic of every branch (the filters, the
// gamma's two transcendental calls a channel) for every pixel, taken or not.
#include "formats.hlsli"
#include "fullscreen.hlsli"

[[vk::push_constant]] ConstantBuffer<VideoInterfaceCB> gConstants;
Texture2D<float4> gInput : register(t1);
SamplerState gSampler : register(s2);
Texture2D<float4> gBloomSmall : register(t3);
Texture2D<float4> gBloomLarge : register(t4);
SamplerState gBloomSampler : register(s5);

static const float PI = 3.14159265358979;

// u in texture coordinates of the whole texture: the texel, clamped to the VI
// image's texel centres, and 1 inside the image or 0 outside it.
float4 clampedTexel(float2 u) {
    float2 extent = gConstants.videoResolution / gConstants.textureResolution;
    float2 halfTexel = 0.5 / gConstants.textureResolution;
    return gInput.SampleLevel(gSampler, clamp(u, halfTexel, extent - halfTexel), 0);
}

float insideImage(float2 u) {
    float2 outside = step(gConstants.videoResolution / gConstants.textureResolution, u);
    return max(1.0 - outside.x - outside.y, 0.0);
}

// Black outside the VI image.
float3 sampleTexture(float2 u) {
    return pow(max(clampedTexel(u), 0.0), gConstants.gamma).rgb * insideImage(u);
}

// q in VI pixels of the source resolution.
float3 sampleVI(float2 q) {
    return sampleTexture(q / gConstants.sourceResolution * (gConstants.videoResolution / gConstants.textureResolution));
}

float3 lin(float2 q) { return pow(max(sampleVI(q), 0.0), 2.2); }

float3 brightSaturated(float3 c) {
    float M = max(c.r, max(c.g, c.b)), m = min(c.r, min(c.g, c.b));
    float safe = max(M, 0.001);
    return c / safe * smoothstep(0.84, 0.94, (M - m) / safe) * smoothstep(0.2, 0.5, M);
}

// The unfiltered path's texture coordinate.
float2 unfilteredCoordinate(float2 t) {
#ifdef PIXEL_SCALING
    float2 p = t * gConstants.videoResolution;
    float2 c = floor(p + 0.5);
    float2 scaled = clamp((p - c) / fwidth(p) + c, c - 0.5, c + 0.5);
    return scaled / gConstants.textureResolution;
#else
    return t * gConstants.videoResolution / gConstants.textureResolution;
#endif
}

float4 PSMain(FullScreenVertex input) : SV_Target {
    float2 t = input.uv;
#ifdef VI_PLAIN
    const float2 u = unfilteredCoordinate(t);
    return float4(max(clampedTexel(u).rgb, 0.0) * insideImage(u), 1.0);
#endif
    float2 source = gConstants.sourceResolution;
    float y = t.y * source.y, x = t.x * source.x;
    float L = floor(y);
    float d = y - (L + 0.5);
    float fade = clamp(2.0 - 4.0 * fwidth(y), 0.0, 1.0);
    float3 color;
    uint screenFilter = gConstants.screenFilter;
    if (screenFilter == 0) {
        color = sampleTexture(unfilteredCoordinate(t));
    } else if (screenFilter == 1) {
        float kb = lerp(-0.5, -8.0, fade);
        float3 beam = 0.0;
        for (int j = -1; j <= 1; j++) beam += lin(float2(x, L + 0.5 + j)) * exp2(kb * (d - j) * (d - j));
        static const float weights[5] = {0.015625, 0.35355339, 1.0, 0.35355339, 0.015625};
        float3 glow = 0.0;
        for (int row = -2; row <= 2; row++) {
            float3 rowSum = 0.0;
            for (int i = -2; i <= 2; i++) rowSum += lin(float2(x + i, L + 0.5 + row)) * weights[i + 2];
            glow += exp2(-2.0 * (d - row) * (d - row)) * 0.5752559 * rowSum;
        }
        color = beam + 0.15 * glow;
        float2 window = input.position.xy;
        float phase = frac((window.x + 3.0 * window.y) / 6.0);
        float3 mask = phase < 0.333 ? float3(1.5, 0.5, 0.5) : (phase < 0.666 ? float3(0.5, 1.5, 0.5) : float3(0.5, 0.5, 1.5));
        color *= lerp(float3(1.0, 1.0, 1.0), mask, fade);
        color = pow(max(color, 0.0), 0.45454544);
    } else if (screenFilter == 2) {
        float factor = lerp(1.0, lerp(0.35, 1.15, 0.5 + 0.5 * cos(2.0 * PI * d)), fade);
        color = pow(max(lin(t * source) * factor, 0.0), 0.45454544);
    } else {
        float row = (16.0 + sin(2.0 * PI * y)) / 17.0;
        float3 columns = (4.0 + sin(2.0 * PI * x + float3(PI / 2.0, -PI / 6.0, -5.0 * PI / 6.0))) * 0.2;
        color = sampleVI(t * source) * lerp(float3(1.0, 1.0, 1.0), columns * row, fade);
    }
    if (gConstants.bloomStrength > 0.0 && all(t >= 0.0) && all(t <= 1.0)) {
        float3 b = (gBloomSmall.SampleLevel(gBloomSampler, t, 0).rgb + gBloomLarge.SampleLevel(gBloomSampler, t, 0).rgb) * 0.5;
        float3 base = sampleVI(t * source);
        b = max(b - brightSaturated(base) * 0.8, 0.0);
        b = min(b * gConstants.bloomStrength, 0.6);
        color = 1.0 - (1.0 - clamp(color, 0.0, 1.0)) * (1.0 - b);
    }
    return float4(color, 1.0);
}
