#pragma once
// What the frame renderer's GPU tests share: a texture cache that decodes TMEM
// with the fixed decode program, the raster shaders as a lookup that builds
// specialised shaders on request, and a writer of raw RDP command lists.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <cmath>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <memory>
#include <unordered_map>
#include <vector>

#include "framebuffer_renderer/draw_texture_table.h"
#include "framebuffer_renderer/framebuffer_renderer.h"
#include "gpu/render_worker.h"
#include "raster/raster_shader.h"
#include "raster/raster_shader_uber.h"
#include "raster/raster_specializer.h"
#include "prismo/services.h"
#include "shaders/descriptor_sets.h"
#include "shaders/gpu_formats.h"
#include "shaders/multisampling.h"
#include "shaders/shader_library.h"
#include "test_console.h"
#include "vulkan_fixture.h"

namespace Prismo::test {

// Textures made from TMEM on the device, one slot per hash from slot 1 up.
class DecodingTextureCache final : public TextureService, public DrawTextureTable {
public:
    // Slot 0 is filled with a null texture, so the first decoded texture lands in slot 1 and 0 can
    // stand for "not decoded".
    DecodingTextureCache(grael::RenderDevice* device, const ShaderLibrary& library)
        : device(device), library(library), worker(device, "Texture Decode", grael::RenderCommandListType::DIRECT) {
        table.versions = {0};
        table.textures = {nullptr};
        table.replacements = {nullptr};
    }

    bool hasAnyHashSetEntry(u64) override { return false; }
    // Only records the work: a new hash gets an entry and a place in `pending`, and a known one is
    // returned as it is. The texture itself is made in waitForUploads().
    u64 uploadTMEM(const TextureSource& source, const DrawCallTile& tile) override {
        const TileDescriptor& t = tile.tile;
        // The tile's settings are packed into the hash seed, so the same TMEM read with another
        // format, palette or size becomes a separate texture.
        const u64 key = u64(t.fmt) | u64(t.siz) << 4 | u64(t.line) << 8 | u64(t.tmem) << 20 | u64(t.palette) << 32 |
                        u64(tile.tlut) << 36 | u64(tile.width) << 40 | u64(tile.height) << 52;
        const u64 hash = XXH3_64bits_withSeed(source.tmem, 4096, key);
        if (entries.count(hash) == 0) {
            Entry e;
            // The bytes are copied because decoding happens later, when the source may already
            // hold something else.
            e.tmem.assign(source.tmem, source.tmem + 4096);
            // At least one texel each way, so an empty tile still gives a valid texture size.
            e.cb.Resolution[0] = std::max<u32>(tile.width, 1);
            e.cb.Resolution[1] = std::max<u32>(tile.height, 1);
            e.cb.fmt = t.fmt;
            e.cb.siz = t.siz;
            // The tile counts in 64-bit words and the shader in bytes: a tmem of 256 becomes
            // address 2048.
            e.cb.address = u32(t.tmem) * 8;
            e.cb.stride = u32(t.line) * 8;
            e.cb.tlut = tile.tlut;
            e.cb.palette = t.palette;
            entries.emplace(hash, std::move(e));
            pending.push_back(hash);
        }
        return hash;
    }
    // Takes the same path as a normal upload; the two extra values do not affect the result.
    u64 uploadRawTMEM(const TextureSource& source, const DrawCallTile& tile, u16, u16) override {
        return uploadTMEM(source, tile);
    }
    void uploadWithoutTMEM(const TextureSource&, u64, const DrawCallTile&) override {}
    void incrementLock() override {}
    void decrementLock() override {}
    bool evict(u64, std::vector<u64>&) override { return false; }

    // Records one command list for all pending hashes: copy the TMEM bytes into a 1D texture,
    // decode it into an RGBA texture with a compute dispatch, then make the result readable. It
    // blocks until the GPU has finished, so the slots can be used as soon as it returns.
    void waitForUploads() override {
        if (pending.empty()) return;
        // The GPU reads these while the list executes, so they are kept outside the loop and live
        // past worker.wait().
        std::vector<std::unique_ptr<grael::RenderBuffer>> staging;
        std::vector<std::unique_ptr<grael::TwoBindingDescriptorSet>> sets;
        worker.commandList->begin();
        grael::RenderCommandList& cl = *worker.commandList;
        for (u64 hash : pending) {
            Entry& e = entries[hash];
            const u32 w = e.cb.Resolution[0], h = e.cb.Resolution[1];
            e.texture = std::make_unique<Texture>();
            e.texture->width = w;
            e.texture->height = h;
            // The decode shader reads TMEM as single bytes, hence 4096 texels of R8_UINT.
            e.texture->tmem =
                makeTexture(grael::RenderTextureDimension::TEXTURE_1D, 4096, 1, grael::RenderFormat::R8_UINT, 0);
            e.texture->texture =
                makeTexture(grael::RenderTextureDimension::TEXTURE_2D, w, h, grael::RenderFormat::R8G8B8A8_UNORM,
                            grael::RenderTextureFlag::STORAGE | grael::RenderTextureFlag::UNORDERED_ACCESS);
            staging.push_back(device->createBuffer({4096, grael::RenderHeapType::UPLOAD, 0, false}));
            std::memcpy(staging.back()->map(), e.tmem.data(), 4096);
            staging.back()->unmap();
            const grael::RenderTextureBarrier toCopy{e.texture->tmem.get(), grael::RenderTextureLayout::COPY_DEST};
            cl.barriers(grael::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            cl.copyTextureRegion(grael::RenderTextureCopyLocation::Subresource(e.texture->tmem.get()),
                                 grael::RenderTextureCopyLocation::PlacedFootprint(
                                     staging.back().get(), grael::RenderFormat::R8_UINT, 4096, 1, 1, 4096));
            // The copy has to finish before the dispatch reads the bytes, and the output needs a
            // layout that a shader can write.
            const grael::RenderTextureBarrier toDecode[] = {
                {e.texture->tmem.get(), grael::RenderTextureLayout::SHADER_READ},
                {e.texture->texture.get(), grael::RenderTextureLayout::GENERAL}};
            cl.barriers(grael::RenderBarrierStage::COMPUTE, nullptr, 0, toDecode, 2);
            sets.push_back(std::make_unique<grael::TwoBindingDescriptorSet>(device));
            grael::TwoBindingDescriptorSet& set = *sets.back();
            set.descriptorSet->setTexture(set.textureIndex, e.texture->tmem.get(),
                                          grael::RenderTextureLayout::SHADER_READ);
            set.descriptorSet->setTexture(set.readWriteTextureIndex, e.texture->texture.get(),
                                          grael::RenderTextureLayout::GENERAL);
            cl.setPipeline(library.textureDecode.pipeline.get());
            cl.setComputePipelineLayout(library.textureDecode.pipelineLayout.get());
            cl.setComputePushConstants(0, &e.cb);
            cl.setComputeDescriptorSet(set.descriptorSet.get(), 0);
            // One group covers 8x8 texels, rounded up so that the edge is decoded too: a width of
            // 33 takes 5 groups.
            cl.dispatch((w + 7) / 8, (h + 7) / 8, 1);
            const grael::RenderTextureBarrier toRead{e.texture->texture.get(), grael::RenderTextureLayout::SHADER_READ};
            cl.barriers(grael::RenderBarrierStage::GRAPHICS | grael::RenderBarrierStage::COMPUTE, nullptr, 0, &toRead,
                        1);
            // Read before the push, so it is the index the texture is about to get.
            e.slot = u32(table.textures.size());
            // The three arrays share one index and must grow together; the new table version shows
            // that an earlier snapshot is out of date.
            table.textures.push_back(e.texture.get());
            table.replacements.push_back(nullptr);
            table.versions.push_back(1);
            table.tableVersion++;
        }
        worker.commandList->end();
        worker.execute();
        worker.wait();
        pending.clear();
    }

    // The copy holds plain texture pointers. They stay valid as long as the cache does, because
    // entries are not erased.
    void snapshot(TextureTableSnapshot& out) override { out = table; }
    // Scale and flags are set before the lookup, so they are defined on a miss as well. A texture
    // that is queued but not decoded counts as a miss, with slot 0.
    bool useTexture(u64 hash, u64, DrawTextureUse& use) override {
        const auto found = entries.find(hash);
        use.tcScale[0] = use.tcScale[1] = 1.0f;
        use.replaced = use.replacementHasMipLevels = use.slotFlag = false;
        if (found == entries.end() || found->second.slot == 0) {
            use.slot = 0;
            return false;
        }
        use.slot = found->second.slot;
        use.dimensions[0] = float(found->second.cb.Resolution[0]);
        use.dimensions[1] = float(found->second.cb.Resolution[1]);
        use.dimensions[2] = 1.0f;
        return true;
    }
    // On a miss `index` is left as it was, so the caller has to check the result.
    bool useTextureIndex(u64 hash, u64, u32& index) override {
        const auto found = entries.find(hash);
        if (found == entries.end() || found->second.slot == 0) return false;
        index = found->second.slot;
        return true;
    }
    // Null for slot 0 as well as for an index past the end.
    const Texture* getTexture(u32 index) override {
        return index < table.textures.size() ? table.textures[index] : nullptr;
    }

    TextureTableSnapshot table;

private:
    std::unique_ptr<grael::RenderTexture> makeTexture(grael::RenderTextureDimension dimension, u32 w, u32 h,
                                                      grael::RenderFormat format, u32 flags) {
        grael::RenderTextureDesc desc;
        desc.dimension = dimension;
        desc.width = w;
        desc.height = h;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = format;
        desc.flags = flags;
        return device->createTexture(desc);
    }

    struct Entry {
        std::vector<u8> tmem;
        TextureDecodeCB cb;
        std::unique_ptr<Texture> texture;
        // Stays 0 until waitForUploads() has decoded the texture; the lookups test for this.
        u32 slot = 0;
    };
    grael::RenderDevice* device;
    const ShaderLibrary& library;
    RenderWorker worker;
    std::unordered_map<u64, Entry> entries;
    std::vector<u64> pending;
};

// The ubershaders and, once build() ran, a specialised shader for every
// description submitted so far.
class RasterShaders final : public ShaderService, public RasterShaderLookup {
public:
    // `specializer` may be null and is not owned, so it has to outlive this object.
    RasterShaders(grael::RenderDevice* device, const ShaderLibrary& library,
                  const RasterSpecializer* specializer = nullptr)
        : device(device), specializer(specializer) {
        uber = std::make_unique<RasterShaderUber>(device, grael::RenderShaderFormat::SPIRV, multisampling, library, 4);
        // Blocks here so that the ubershaders can be drawn with as soon as the constructor
        // returns.
        uber->waitForPipelineCreation();
    }
    // Compiles nothing; a repeated description is kept once.
    void submit(const ShaderDescription& d) override {
        if (std::find(submitted.begin(), submitted.end(), d) == submitted.end()) submitted.push_back(d);
    }
    void waitForPipelineCreation() override {}
    // Forgets the specialised shaders and what was asked for, keeping the ubershaders.
    void reset() {
        // Destroys the pipelines, so no GPU work may still be using them.
        shaders.clear();
        submitted.clear();
        lookups = hits = 0;
    }
    const RasterShaderUber* ubershader() const override { return uber.get(); }
    // Returns null until build() has made the shader. Lookups and hits are counted so that a test
    // can tell which path a draw took; the counters are mutable because the interface is const.
    const RasterShader* getGPUShader(const ShaderDescription& d) const override {
        lookups++;
        const auto found = shaders.find(d);
        if (found == shaders.end()) return nullptr;
        hits++;
        return found->second.get();
    }
    void build() {
        const RasterModules modules = RasterModules::embedded();
        // Shaders from an earlier build() are kept, so it can be called again after more
        // descriptions were submitted.
        for (const ShaderDescription& d : submitted)
            if (shaders.count(d) == 0)
                shaders[d] = std::make_unique<RasterShader>(device, d, uber->pipelineLayout.get(),
                                                            grael::RenderShaderFormat::SPIRV, multisampling,
                                                            specializer, modules);
    }

    grael::RenderDevice* device;
    const RasterSpecializer* specializer;
    grael::RenderMultisampling multisampling;
    std::unique_ptr<RasterShaderUber> uber;
    std::vector<ShaderDescription> submitted;
    std::unordered_map<ShaderDescription, std::unique_ptr<RasterShader>> shaders;
    mutable u32 lookups = 0, hits = 0;
};

// A specialiser that always fails, as a broken module or a refused rule would.
class FailingSpecializer final : public RasterSpecializer {
public:
    // Fills `out` although it fails, so a caller that ignores the result would pass on words that
    // are plainly wrong.
    bool specialize(std::span<const u32>, std::span<const RasterSpecConstant>, bool, std::vector<u32>& out,
                    std::string& error) const override {
        out = {0xDEADBEEF}; // words that must never reach the driver
        error = "forced failure";
        return false;
    }
};

// Combiner words from the selectors of each cycle (a, b, c, d for colour, then alpha).
struct CombinerCycle {
    u32 cA, cB, cC, cD, aA, aB, aC, aD;
};
// Selectors are shifted in without masks, so each must fit its field: 4 bits for colour a and b, 5
// for colour c, 3 for the rest. kCombineShade in both cycles gives w0 = 0x00087E10 and w1 =
// 0x88FE793C.
inline void combinerWords(CombinerCycle first, CombinerCycle second, u32& w0, u32& w1) {
    w0 = (first.cA << 20) | (first.cC << 15) | (first.aA << 12) | (first.aC << 9) | (second.cA << 5) | second.cC;
    w1 = (first.cB << 28) | (second.cB << 24) | (second.aA << 21) | (second.aC << 18) | (first.cD << 15) |
         (first.aB << 12) | (first.aD << 9) | (second.cD << 6) | (second.aB << 3) | second.aD;
}
// The three presets share a, b and c and differ only in d, which picks the source: 4, 1 or 3.
constexpr CombinerCycle kCombineShade = {0, 8, 16, 4, 7, 7, 7, 4};
constexpr CombinerCycle kCombineTexel0 = {0, 8, 16, 1, 7, 7, 7, 1};
constexpr CombinerCycle kCombinePrimitive = {0, 8, 16, 3, 7, 7, 7, 3};

// A raw RDP command list in console RAM (32-bit words in host order).
class RDPListWriter {
public:
    // Writes into the caller's RAM from `address` on. The vector is not grown, so it must already
    // be large enough for the whole list.
    RDPListWriter(std::vector<u8>& ram, u32 address) : ram(ram), start(address), at(address) {}
    void word(u32 v) {
        std::memcpy(ram.data() + at, &v, 4);
        at += 4;
    }
    void command(u32 w0, u32 w1) {
        word(w0);
        word(w1);
    }
    void colorImage(u32 address, u32 fmt, u32 siz, u32 width) {
        // The command stores the width minus one: 320 is written as 319.
        command(0x3F000000u | fmt << 21 | siz << 19 | (width - 1), address);
    }
    void depthImage(u32 address) { command(0x3E000000u, address); }
    void textureImage(u32 address, u32 fmt, u32 siz, u32 width) {
        command(0x3D000000u | fmt << 21 | siz << 19 | (width - 1), address);
    }
    // Pixels; the lower right excluded.
    void scissor(u32 ulx, u32 uly, u32 lrx, u32 lry) {
        // The fields are in quarter pixels: an edge at 320 is written as 1280.
        command(0x2D000000u | (ulx * 4) << 12 | (uly * 4), (lrx * 4) << 12 | (lry * 4));
    }
    // The top byte carries the command, so only the low 24 bits of the high word are kept.
    void otherModes(u32 omH, u32 omL) { command(0x2F000000u | (omH & 0xFFFFFF), omL); }
    void combine(CombinerCycle c) {
        // The same selectors go into both cycles, so the result does not depend on whether one or
        // two cycles run.
        u32 a, b;
        combinerWords(c, c, a, b);
        command(0x3C000000u | (a & 0xFFFFFF), b);
    }
    void fillColor(u32 c) { command(0x37000000u, c); }
    void primColor(u32 rgba) { command(0x3A000000u, rgba); }
    // Quarter pixels.
    void fillRect(u32 ulx, u32 uly, u32 lrx, u32 lry) { command(0x36000000u | lrx << 12 | lry, ulx << 12 | uly); }
    void setTile(u32 tile, u32 fmt, u32 siz, u32 line, u32 tmem) {
        // Only the tile index is set in the second word; palette, clamp, mirror, mask and shift
        // stay 0.
        command(0x35000000u | fmt << 21 | siz << 19 | line << 9 | tmem, tile << 24);
    }
    void loadTile(u32 tile, u32 uls, u32 ult, u32 lrs, u32 lrt) {
        command(0x34000000u | uls << 12 | ult, tile << 24 | lrs << 12 | lrt);
    }
    void tileSize(u32 tile, u32 uls, u32 ult, u32 lrs, u32 lrt) {
        command(0x32000000u | uls << 12 | ult, tile << 24 | lrs << 12 | lrt);
    }
    // Quarter pixels; s, t in 10.5, dsdx and dtdy in 5.10.
    void textureRect(u32 tile, u32 ulx, u32 uly, u32 lrx, u32 lry, s16 s, s16 t, s16 dsdx, s16 dtdy) {
        command(0x24000000u | lrx << 12 | lry, tile << 24 | ulx << 12 | uly);
        // Going through u16 stops the sign from spreading into the upper half: -1 becomes 0xFFFF,
        // not 0xFFFFFFFF.
        command(u32(u16(s)) << 16 | u16(t), u32(u16(dsdx)) << 16 | u16(dtdy));
    }
    // A triangle of one colour (8-bit channels) at one depth in [0, 1), with its
    // vertices in pixels sorted by y: the edge, shade and depth blocks.
    void shadedTriangle(const float v[3][2], const u8 rgba[4], float z) {
        // The whole triangle takes 28 words: 8 for the edges, 16 for shade and 4 for depth.
        triangleEdges(0x0D000000u, v);
        // Shade: integer parts of r, g, b, a; every derivative and fraction 0.
        word(u32(rgba[0]) << 16 | rgba[1]);
        word(u32(rgba[2]) << 16 | rgba[3]);
        for (int i = 0; i < 14; i++) word(0);
        // Depth: z as a 15.16 value scaled to 1.0 = 0x7FFF0000 ... written as z * 2^31.
        word(u32(s64(std::llround(double(z) * 2147483648.0))));
        // The three derivatives of z are 0, so the depth is flat. For z = 0.5 the word above is
        // 0x40000000; a z of 1 would reach the sign bit.
        word(0);
        word(0);
        word(0);
    }
    // The command word and edge block of a triangle with its vertices in pixels
    // sorted by y; returns the major edge's slope as written (DxHDy).
    double triangleEdges(u32 command, const float v[3][2]) {
        // Signed 16.16 fixed point: -1.5 becomes 0xFFFE8000.
        const auto fixed = [](float f) { return u32(s32(std::lround(f * 65536.0f))); };
        // The major edge runs from the top vertex to the bottom one. Its height is not clamped
        // like those below, so the triangle must have one.
        const float dxh = (v[2][0] - v[0][0]) / (v[2][1] - v[0][1]);
        // The lower limit avoids a division by zero when the two upper vertices, or for dxl the
        // two lower ones, share a y.
        const float dxm = (v[1][0] - v[0][0]) / std::max(v[1][1] - v[0][1], 1e-6f);
        const float dxl = (v[2][0] - v[1][0]) / std::max(v[2][1] - v[1][1], 1e-6f);
        // True when the middle vertex lies right of the major edge at its own height. For (0,0),
        // (10,5), (0,10) the slope is 0 and 10 > 0, so the major edge is on the left and bit 23 is
        // set.
        const bool leftMajor = v[1][0] > v[0][0] + dxh * (v[1][1] - v[0][1]);
        // Quarter pixels in 14 bits of two's complement: 10.25 becomes 41 and -1 becomes 0x3FFC.
        const auto y = [](float f) { return u32(s32(std::lround(f * 4))) & 0x3FFF; };
        word(command | (leftMajor ? 1u << 23 : 0) | y(v[2][1]));
        word(y(v[1][1]) << 16 | y(v[0][1]));
        // The lower edge starts at the middle vertex; the major and upper edges below both start
        // at the top vertex.
        word(fixed(v[1][0]));
        word(fixed(dxl));
        word(fixed(v[0][0]));
        word(fixed(dxh));
        word(fixed(v[0][0]));
        word(fixed(dxm));
        // Converted back from the rounded word, so a test computes with the slope the renderer
        // reads, not the exact one.
        return double(s32(fixed(dxh))) / 65536.0;
    }
    void syncFull() { command(0x29000000u, 0); }
    u32 begin() const { return start; }
    // One past the last word written, so begin() and end() bound the list as byte addresses in
    // RAM.
    u32 end() const { return at; }

private:
    std::vector<u8>& ram;
    u32 start, at;
};

// Every GPU test of the frame renderer runs in this one suite, so that the
// shader library and the ubershaders (slow to build on a software device) are
// made once for the program and released before the shared device goes.
class FrameGPUTest : public grael::test::RhiVulkanTest, public ConsoleQueuesAndConfig {
protected:
    static void TearDownTestSuite() {
        // The shaders were built from the library, so they are released first. If every test was
        // skipped, both are null and nothing happens.
        sharedShaders.reset();
        sharedLibrary.reset();
    }
    void SetUp() override {
        RhiVulkanTest::SetUp();
        if (IsSkipped()) return;
        // Built by the first test that gets a device, as the shaders cannot be made without one;
        // later tests reuse them.
        if (!sharedLibrary) {
            sharedLibrary = std::make_unique<ShaderLibrary>(false, true);
            sharedLibrary->setupCommonShaders(renderInterface, device);
            sharedLibrary->setupMultisamplingShaders(renderInterface, device,
                                                     multisamplingFor(*device, 1, grael::RenderFormat::R8G8B8A8_UNORM));
            sharedShaders = std::make_unique<RasterShaders>(device, *sharedLibrary, &specializer);
        }
        library = sharedLibrary.get();
        shaders = sharedShaders.get();
        // Each test starts without specialised shaders and with its counters at 0, whatever ran
        // before it.
        shaders->reset();
        worker = std::make_unique<RenderWorker>(device, "Framebuffer Graphics", grael::RenderCommandListType::DIRECT);
    }
    void TearDown() override {
        // The worker belongs to one test and is released before the base class tears down.
        worker.reset();
        RhiVulkanTest::TearDown();
    }

    // Shared like the shaders, which keep a pointer to it.
    inline static FoldingSpecializer specializer;
    inline static std::unique_ptr<ShaderLibrary> sharedLibrary;
    inline static std::unique_ptr<RasterShaders> sharedShaders;
    // Plain views of the shared objects, set in SetUp(); they stay null when the test is skipped.
    ShaderLibrary* library = nullptr;
    RasterShaders* shaders = nullptr;
    std::unique_ptr<RenderWorker> worker;
};

} // namespace Prismo::test
