// Writes a gradient into a 32-bit float storage image (glslang infers the Rgba32f format from
// float4): red = x / 255, green = y / 255, blue = (255 - x) / 255.
[[vk::binding(0, 0)]] RWTexture2D<float4> target;

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    target[id.xy] = float4(id.x / 255.0, id.y / 255.0, (255 - id.x) / 255.0, 1.0);
}
