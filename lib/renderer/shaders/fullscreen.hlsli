// What the full-screen vertex shader hands to the pixel shaders.
#ifndef PRISMO_FULLSCREEN_HLSLI
#define PRISMO_FULLSCREEN_HLSLI
struct FullScreenVertex {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
};
#endif
