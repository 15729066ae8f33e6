// Fixed compute programs run on the Vulkan device against the console's rules
// computed here: framebuffer reinterpretation through a palette and texture
// decoding from texture memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "shaders/descriptor_sets.h"
#include "shaders/gpu_formats.h"
#include "shaders/shader_library.h"
#include "shader_library_fixture.h"

namespace Prismo {
namespace {

using namespace grael;

// Runs the library's fbReinterpret and textureDecode compute programs and compares their output
// pixels with values worked out on the CPU. A test uploads 4096 bytes of texture memory as a 1D
// byte texture, binds it with an output texture in a descriptor set and fills the program's
// constants. The fixture's dispatch then records the barriers and the compute work and reads the
// output back as four floats per pixel, row by row. Expected colours are floats from 0 to 1 in
// this struct, and random inputs come from fixed seeds so a failure repeats.
struct Colour {
    float r, g, b, a;
};

// Red is in bits 15 to 11, green in 10 to 6, blue in 5 to 1 and alpha in bit 0. Widening repeats
// the top three bits at the bottom, so 31 becomes 255 and reaches exactly 1.0, while 16 becomes
// 132.
Colour rgba5551(u32 v) {
    auto expand = [](u32 x) { return float((x << 3) | (x >> 2)) / 255.0f; };
    return {expand((v >> 11) & 31), expand((v >> 6) & 31), expand((v >> 1) & 31), (v & 1) ? 1.0f : 0.0f};
}

// The high byte is intensity for all three colours, the low byte alpha: 0x80FF gives 128/255 with
// alpha 1.
Colour ia16(u32 v) {
    const float i = float(v >> 8) / 255.0f;
    return {i, i, i, float(v & 255) / 255.0f};
}

class FixedProgramTest : public Prismo::test::ShaderLibraryTest {
protected:
    // Float channels keep the program's results unrounded, which the 1e-6 tolerances below depend
    // on.
    std::unique_ptr<RenderTexture> makeOutput(u32 w, u32 h) {
        return makeTexture2D(w, h, RenderFormat::R32G32B32A32_FLOAT,
                             RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
    }

    // Runs a compute pipeline whose set 0 is `set`, moving `inputs` to shader read
    // and `output` to general first; returns the output's floats.
    template <typename Constants>
    std::vector<float> dispatch(const FixedPipeline& pipeline, RenderDescriptorSet* set, const Constants& constants,
                                std::vector<RenderTexture*> inputs, RenderTexture* output, u32 w, u32 h) {
        run([&](RenderCommandList& cl) {
            std::vector<RenderTextureBarrier> barriers;
            for (RenderTexture* t : inputs) barriers.push_back({t, RenderTextureLayout::SHADER_READ});
            barriers.push_back({output, RenderTextureLayout::GENERAL});
            // The layout changes must be recorded before the dispatch that reads the inputs and
            // writes the output.
            cl.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, barriers.data(), u32(barriers.size()));
            cl.setPipeline(pipeline.pipeline.get());
            cl.setComputePipelineLayout(pipeline.pipelineLayout.get());
            cl.setComputePushConstants(0, &constants);
            cl.setComputeDescriptorSet(set, 0);
            // Rounds up to whole groups of 8 by 8 pixels, so a partial group still runs: 16 by 6
            // gives 2 by 1 groups.
            cl.dispatch((w + 7) / 8, (h + 7) / 8, 1);
        });
        const std::vector<u8> bytes = readTexture(output, w, h, RenderFormat::R32G32B32A32_FLOAT);
        std::vector<float> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }

};

TEST_F(FixedProgramTest, SixteenBitColourReadAsCI8ThroughThePalette) {
    constexpr u32 W = 16, H = 4;
    // 16-bit colours whose RGBA8 reading encodes back to themselves: each channel a
    // 5-bit value widened the console's way, alpha 0 or 1.
    std::mt19937 rng(7);
    // Half the output width, because each 16-bit word supplies two 8-bit pixels.
    std::vector<u16> words(W / 2 * H);
    std::vector<u8> rgba(4 * (W / 2) * H);
    for (size_t i = 0; i < words.size(); i++) {
        words[i] = static_cast<u16>(rng());
        const Colour c = rgba5551(words[i]);
        // Rounded rather than truncated, since dividing by 255 and multiplying back can land just
        // under the integer.
        rgba[4 * i + 0] = u8(std::lround(c.r * 255));
        rgba[4 * i + 1] = u8(std::lround(c.g * 255));
        rgba[4 * i + 2] = u8(std::lround(c.b * 255));
        rgba[4 * i + 3] = (words[i] & 1) ? 255 : 0;
    }
    auto colour = makeTexture2D(W / 2, H, RenderFormat::R8G8B8A8_UNORM);
    uploadTexture(colour.get(), W / 2, H, RenderFormat::R8G8B8A8_UNORM, rgba.data());
    std::vector<u8> tmem(4096);
    for (auto& b : tmem) b = static_cast<u8>(rng());
    auto tlut = makeByteTexture1D(tmem);

    for (u32 type : {0x8000u, 0xC000u}) {
        SCOPED_TRACE(type);
        auto output = makeOutput(W, H);
        FbReinterpretDescriptorSet set(device);
        set.descriptorSet->setTexture(set.gInputColorIndex, colour.get(), RenderTextureLayout::SHADER_READ);
        set.descriptorSet->setTexture(set.gInputTLUTIndex, tlut.get(), RenderTextureLayout::SHADER_READ);
        set.descriptorSet->setTexture(set.gOutputIndex, output.get(), RenderTextureLayout::GENERAL);
        FbReinterpretCB cb;
        cb.resolution[0] = W;
        cb.resolution[1] = H;
        cb.sampleScale = 0.5f; // two 8-bit pixels per 16-bit pixel
        cb.srcSiz = 2;
        cb.srcFmt = 0;
        cb.dstSiz = 1;
        cb.dstFmt = 2;
        cb.tlutFormat = type + 1;
        cb.ditherPattern = 3; // no dither
        const std::vector<float> out =
            dispatch(library->fbReinterpret, set.descriptorSet.get(), cb, {colour.get(), tlut.get()}, output.get(), W, H);
        for (u32 y = 0; y < H; y++) {
            for (u32 x = 0; x < W; x++) {
                // Pixels 6 and 7 of a row both come from its word 3.
                const u16 word = words[y * (W / 2) + x / 2];
                const u32 index = (x & 1) == 0 ? word >> 8 : word & 255; // high byte first
                // The palette starts at byte 2048 with entries 8 bytes apart, of which the first
                // two are read, high byte first. Index 3 reads bytes 2072 and 2073; index 255
                // starts at 4088, still inside the memory.
                const u32 e = 2048 + index * 8;
                const u32 v = (u32(tmem[e & 4095]) << 8) | tmem[(e + 1) & 4095];
                const Colour c = type == 0x8000 ? rgba5551(v) : ia16(v);
                const float* o = &out[4 * (y * W + x)];
                ASSERT_NEAR(o[0], c.r, 1e-6) << x << "," << y;
                ASSERT_NEAR(o[1], c.g, 1e-6);
                ASSERT_NEAR(o[2], c.b, 1e-6);
                ASSERT_NEAR(o[3], c.a, 1e-6);
            }
        }
    }
}

TEST_F(FixedProgramTest, TextureDecodingFromTextureMemory) {
    std::mt19937 rng(11);
    std::vector<u8> tmem(4096);
    for (auto& b : tmem) b = static_cast<u8>(rng());
    auto tmemTexture = makeByteTexture1D(tmem);
    // The byte the console reads at offset o of a texture at `address`: odd lines
    // have the 32-bit halves of each 64-bit word swapped.
    auto byteAt = [&](u32 address, u32 stride, u32 o, u32 y, u32 base, u32 mask) {
        u32 a = address + o;
        if (y & 1) a = address + (o / stride) * stride + (((o % stride) / 4) ^ 1) * 4 + (o & 3);
        // The mask confines the address to a window and base then selects the half: mask 2047 with
        // base 2048 reads the upper half.
        return u32(tmem[((a & mask) | base) & 4095]);
    };
    struct Case {
        const char* name;
        u32 fmt, siz, tlut, palette;
    };
    // One case for each branch of the expected colour below; a nonzero tlut selects the palette
    // branch whatever the size.
    const Case cases[] = {{"RGBA16", 0, 2, 0, 0}, {"IA8", 3, 1, 0, 0}, {"CI4 RGBA16 palette", 2, 0, 0x8000, 3},
                          {"RGBA32", 0, 3, 0, 0}, {"I4", 4, 0, 0, 0}};
    // The texels end before byte 640, so no mask wraps them, and the stride is a multiple of 8, as
    // swapping halves requires.
    constexpr u32 W = 16, H = 6, address = 256, stride = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto output = makeOutput(W, H);
        TwoBindingDescriptorSet set(device);
        set.descriptorSet->setTexture(set.textureIndex, tmemTexture.get(), RenderTextureLayout::SHADER_READ);
        set.descriptorSet->setTexture(set.readWriteTextureIndex, output.get(), RenderTextureLayout::GENERAL);
        TextureDecodeCB cb;
        cb.Resolution[0] = W;
        cb.Resolution[1] = H;
        cb.fmt = c.fmt;
        cb.siz = c.siz;
        cb.address = address;
        cb.stride = stride;
        cb.tlut = c.tlut;
        cb.palette = c.palette;
        const std::vector<float> out =
            dispatch(library->textureDecode, set.descriptorSet.get(), cb, {tmemTexture.get()}, output.get(), W, H);
        for (u32 y = 0; y < H; y++) {
            for (u32 x = 0; x < W; x++) {
                Colour e{};
                const bool rgba32 = c.siz == 3;
                // Texels keep to the lower 2048 bytes when the upper half holds the palette or the
                // blue and alpha bytes.
                const u32 mask = (rgba32 || c.tlut) ? 2047 : 4095;
                // Turns x into bytes by size: x = 5 gives 2 for 4-bit, 5 for 8-bit and 10 for
                // 16-bit texels. A 32-bit texel also gives 10, as each half of memory holds two of
                // its bytes.
                const u32 offset = y * stride + ((x << (rgba32 ? 2 : c.siz)) >> 1);
                const u32 b0 = byteAt(address, stride, offset, y, 0, mask);
                const u32 b1 = byteAt(address, stride, offset + 1, y, 0, mask);
                const u32 nibble = (x & 1) ? b0 & 15 : b0 >> 4;
                if (c.tlut) {
                    // Each palette spans 16 entries of 8 bytes, 128 in all. Palette 3 with nibble
                    // 5 gives 2048 + 384 + 40 = 2472.
                    const u32 entry = 2048 + (c.palette << 7) + (nibble << 3);
                    e = rgba5551((u32(tmem[entry & 4095]) << 8) | tmem[(entry + 1) & 4095]);
                } else if (c.siz == 2) {
                    e = rgba5551((b0 << 8) | b1);
                } else if (c.siz == 1) {
                    // Multiplying by 17 repeats the nibble in both halves of a byte: 10 becomes
                    // 170, and 15 becomes 255.
                    const float i = float((b0 >> 4) * 17) / 255.0f, a = float((b0 & 15) * 17) / 255.0f;
                    e = {i, i, i, a};
                } else if (c.siz == 3) {
                    // Blue and alpha from the same offset in the upper half.
                    const u32 b2 = byteAt(address, stride, offset, y, 2048, mask);
                    const u32 b3 = byteAt(address, stride, offset + 1, y, 2048, mask);
                    e = {b0 / 255.0f, b1 / 255.0f, b2 / 255.0f, b3 / 255.0f};
                } else {
                    const float n = float(nibble * 17) / 255.0f;
                    e = {n, n, n, n};
                }
                const float* o = &out[4 * (y * W + x)];
                ASSERT_NEAR(o[0], e.r, 1e-6) << x << "," << y;
                ASSERT_NEAR(o[1], e.g, 1e-6) << x << "," << y;
                ASSERT_NEAR(o[2], e.b, 1e-6) << x << "," << y;
                ASSERT_NEAR(o[3], e.a, 1e-6) << x << "," << y;
            }
        }
    }
}

// Expected values are written out here because the byteAt helper above divides by the stride.
TEST_F(FixedProgramTest, TextureDecodingWithAStrideOfZeroStaysOnOneLine) {
    std::vector<u8> tmem(4096);
    // Multiplying by an odd number makes any 256 consecutive bytes distinct, so reading a wrong
    // neighbour shows up.
    for (u32 i = 0; i < 4096; i++) tmem[i] = static_cast<u8>(i * 7 + 3);
    auto tmemTexture = makeByteTexture1D(tmem);
    auto output = makeOutput(8, 2);
    TwoBindingDescriptorSet set(device);
    set.descriptorSet->setTexture(set.textureIndex, tmemTexture.get(), RenderTextureLayout::SHADER_READ);
    set.descriptorSet->setTexture(set.readWriteTextureIndex, output.get(), RenderTextureLayout::GENERAL);
    TextureDecodeCB cb;
    cb.Resolution[0] = 8;
    cb.Resolution[1] = 2;
    cb.fmt = 0;
    cb.siz = 1; // I8 read as RGBA 8-bit: the byte in all four channels
    cb.address = 64;
    cb.stride = 0;
    const std::vector<float> out =
        dispatch(library->textureDecode, set.descriptorSet.get(), cb, {tmemTexture.get()}, output.get(), 8, 2);
    for (u32 x = 0; x < 8; x++) {
        // Line 1 is an odd line at the same place: its 32-bit halves swap.
        EXPECT_NEAR(out[4 * x], tmem[64 + x] / 255.0f, 1e-6) << x;
        // Pixel 1 reads byte 64 + 4 + 1 = 69 and pixel 6 reads byte 64 + 0 + 2 = 66.
        EXPECT_NEAR(out[4 * (8 + x)], tmem[64 + ((x / 4) ^ 1) * 4 + (x & 3)] / 255.0f, 1e-6) << x;
    }
}

} // namespace
} // namespace Prismo
