// The fixed texture-decoding program on the device, as the cache runs it
// (TMEM as a 1-D R8_UINT texture, output RGBA8 written as storage), against a
// CPU decoder of the console's texel formats, byte for byte.
#include <gtest/gtest.h>

#include <array>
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
using RGBA = std::array<u8, 4>;

struct Layout {
    u32 address, stride; // bytes: the tile's TMEM word and line, times 8
};

// The console's view of a texture in TMEM. Lines of odd index store the two
// 32-bit halves of every 64-bit word swapped; tile addresses and lines are
// whole words, so the swap is address bit 2.
class ReferenceDecoder {
public:
    ReferenceDecoder(const std::vector<u8>& tmem, u32 fmt, u32 siz, u32 tlut, u32 palette, Layout layout)
        : tmem(tmem), fmt(fmt), siz(siz), tlut(tlut), palette(palette), layout(layout) {}

    RGBA texel(u32 x, u32 y) const {
        if (siz > 3) return {0, 0, 0, 255};
        const bool rgba32 = fmt == 0 && siz == 3;
        // RGBA32 keeps red and green in the low half, blue and alpha in the high half:
        // 16 bits per texel in each.
        const u32 bits = rgba32 ? 16 : 4u << siz;
        const u32 offset = y * layout.stride + x * bits / 8;
        const u32 low = byteAt(offset, y, 0), next = byteAt(offset + 1, y, 0);
        const u32 nibble = x % 2 == 0 ? low >> 4 : low & 15;
        if (tlut != 0) {
            // Entries are 16-bit big-endian values, each repeated over 8 bytes.
            const u32 index = siz == 0 ? palette * 16 + nibble : low;
            const u32 e = (2048 + index * 8) & 4095;
            const u32 v = tmem[e] << 8 | tmem[(e + 1) & 4095];
            if (tlut == 0x8000) return rgba5551(v);
            if (tlut == 0xC000) return {u8(v >> 8), u8(v >> 8), u8(v >> 8), u8(v)};
            return {0, 0, 0, 255};
        }
        const u32 hiOffset = rgba32 ? offset : offset + 2;
        const u32 hiBase = rgba32 ? 2048 : 0;
        const u32 b2 = byteAt(hiOffset, y, hiBase), b3 = byteAt(hiOffset + 1, y, hiBase);
        switch (siz) {
        case 0:
            if (fmt == 0 || fmt == 4) return splat(u8(nibble * 17));
            if (fmt == 2) return splat(u8(palette << 4 | nibble));
            if (fmt == 3) {
                const u32 i = nibble >> 1; // 3-bit intensity widened to 8 bits
                const u8 v = u8(i << 5 | i << 2 | i >> 1);
                return {v, v, v, u8((nibble & 1) ? 255 : 0)};
            }
            return {0, 0, 0, 255};
        case 1:
            if (fmt == 3) return {u8((low >> 4) * 17), u8((low >> 4) * 17), u8((low >> 4) * 17), u8((low & 15) * 17)};
            if (fmt == 0 || fmt == 2 || fmt == 4) return splat(u8(low));
            return {0, 0, 0, 255};
        case 2:
            if (fmt == 0) return rgba5551(low << 8 | next);
            if (fmt == 2 || fmt == 4) return {u8(low), u8(next), u8(low), u8(next)};
            if (fmt == 3) return {u8(low), u8(low), u8(low), u8(next)};
            return {0, 0, 0, 255};
        default:
            if (fmt == 0) return {u8(low), u8(next), u8(b2), u8(b3)};
            if (fmt == 2 || fmt == 3 || fmt == 4)
                return x % 2 == 1 ? RGBA{u8(low), u8(next), u8(low), u8(next)} : RGBA{u8(b2), u8(b3), u8(b2), u8(b3)};
            return {0, 0, 0, 255};
        }
    }

private:
    u32 byteAt(u32 offset, u32 y, u32 base) const {
        const bool rgba32 = fmt == 0 && siz == 3;
        const u32 mask = rgba32 || tlut != 0 ? 2047 : 4095;
        u32 a = layout.address + offset;
        if (y % 2 == 1) a ^= 4;
        return tmem[((a & mask) | base) & 4095];
    }
    static RGBA splat(u8 v) { return {v, v, v, v}; }
    static RGBA rgba5551(u32 v) {
        const auto widen = [](u32 c) { return u8(c << 3 | c >> 2); };
        return {widen(v >> 11 & 31), widen(v >> 6 & 31), widen(v >> 1 & 31), u8((v & 1) ? 255 : 0)};
    }

    const std::vector<u8>& tmem;
    u32 fmt, siz, tlut, palette;
    Layout layout;
};

class TextureDecodeTest : public Prismo::test::ShaderLibraryTest {
protected:


    std::vector<u8> decode(RenderTexture* tmem, const TextureDecodeCB& cb) {
        const u32 w = cb.Resolution[0], h = cb.Resolution[1];
        auto output = makeTexture2D(w, h, RenderFormat::R8G8B8A8_UNORM,
                                    RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
        TwoBindingDescriptorSet set(device);
        set.descriptorSet->setTexture(set.textureIndex, tmem, RenderTextureLayout::SHADER_READ);
        set.descriptorSet->setTexture(set.readWriteTextureIndex, output.get(), RenderTextureLayout::GENERAL);
        run([&](RenderCommandList& cl) {
            RenderTextureBarrier barriers[] = {{tmem, RenderTextureLayout::SHADER_READ},
                                               {output.get(), RenderTextureLayout::GENERAL}};
            cl.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, barriers, 2);
            cl.setPipeline(library->textureDecode.pipeline.get());
            cl.setComputePipelineLayout(library->textureDecode.pipelineLayout.get());
            cl.setComputePushConstants(0, &cb);
            cl.setComputeDescriptorSet(set.descriptorSet.get(), 0);
            cl.dispatch((w + 7) / 8, (h + 7) / 8, 1);
        });
        return readTexture(output.get(), w, h, RenderFormat::R8G8B8A8_UNORM);
    }

};

TEST_F(TextureDecodeTest, EveryFormatSizeAndPaletteMatchesTheCPUDecoderExactly) {
    std::mt19937 rng(23);
    std::vector<u8> tmem(4096);
    for (u8& b : tmem) b = static_cast<u8>(rng());
    auto tmemTexture = makeByteTexture1D(tmem);
    // A plain layout, one whose lines wrap at the end of the low half (and of
    // TMEM), and a line of 0 (every line in the same place).
    const Layout layouts[] = {{256, 64}, {1984, 40}, {4032, 24}, {512, 0}};
    // Not multiples of the 8x8 groups: the edges are written too.
    constexpr u32 W = 21, H = 7;
    u32 compared = 0;
    for (const Layout& layout : layouts) {
        for (u32 siz = 0; siz <= 4; siz++) {
            for (u32 fmt = 0; fmt <= 7; fmt++) {
                for (u32 tlut : {0u, 0x8000u, 0xC000u, 0x4000u}) {
                    if (tlut != 0 && fmt != 2 && fmt != 0) continue; // the format is not consulted with a palette
                    const u32 palette = (fmt * 5 + siz * 3 + layout.address / 8) & 15;
                    SCOPED_TRACE(testing::Message()
                                 << "fmt " << fmt << " siz " << siz << " tlut " << tlut << " palette " << palette
                                 << " address " << layout.address << " stride " << layout.stride);
                    TextureDecodeCB cb{};
                    cb.Resolution[0] = W;
                    cb.Resolution[1] = H;
                    cb.fmt = fmt;
                    cb.siz = siz;
                    cb.address = layout.address;
                    cb.stride = layout.stride;
                    cb.tlut = tlut;
                    cb.palette = palette;
                    const std::vector<u8> out = decode(tmemTexture.get(), cb);
                    ASSERT_EQ(out.size(), size_t(W) * H * 4);
                    const ReferenceDecoder reference(tmem, fmt, siz, tlut, palette, layout);
                    u32 mismatches = 0;
                    for (u32 y = 0; y < H; y++) {
                        for (u32 x = 0; x < W; x++) {
                            const RGBA e = reference.texel(x, y);
                            const u8* o = &out[4 * (y * W + x)];
                            if (std::memcmp(o, e.data(), 4) != 0 && mismatches++ < 4)
                                ADD_FAILURE() << "texel " << x << "," << y << ": got " << +o[0] << " " << +o[1] << " "
                                              << +o[2] << " " << +o[3] << ", expected " << +e[0] << " " << +e[1] << " "
                                              << +e[2] << " " << +e[3];
                        }
                    }
                    compared++;
                }
            }
        }
    }
    EXPECT_EQ(compared, 4u * 5u * (8u + 2u * 3u));
}

} // namespace
} // namespace Prismo
