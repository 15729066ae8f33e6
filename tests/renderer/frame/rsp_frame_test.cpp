// A display list through the interpreter's RSP (an F3DEX2 microcode) with
// render-to-RAM: the vertices go through the GPU's RSP vertex pass and the
// triangle is drawn from its output buffers into RDRAM, also inside a
// vertex-test-Z block, which the framebuffer renderer's compute pass opens or
// collapses against the depth image.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "frame/frame_fixtures.h"
#include "framebuffer_renderer/render_to_ram.h"
#include "interpreter/display_list_processor.h"
#include "interpreter/gbi.h"
#include "prismo/interpreter.h"

namespace Prismo::rsp_frame_tests {
namespace {

using test::FrameGPUTest;

// Builds a small N64 memory image and display list by hand, runs it through the interpreter, and
// checks single pixels of the 16-bit colour image afterwards. Console owns the RAM and an
// interpreter whose microcode task has already begun, so a test only has to write matrices,
// viewport, vertices and commands before it processes the list. The lists set the colour image,
// scissor and a blue fill first, then load the state and vertices that the red triangle needs, and
// end with a full sync. The second test repeats this with a depth image filled in advance and an
// optional block around the triangle.
constexpr u32 kText = 0x1000, kData = 0x3000, kRAM = 1u << 21;
// The regions must not overlap: a 320 x 240 image of 16-bit pixels takes 0x25800 bytes, so colour
// ends at 0x125800, below kDepth, and depth ends at 0x165800, below kRAM. A matrix takes 64 bytes,
// hence kIdentity 0x40 after kOrtho.
constexpr u32 kColor = 0x100000, kDepth = 0x140000, kOrtho = 0x10000, kIdentity = 0x10040, kViewport = 0x10100,
              kVertices = 0x11000, kList = 0x20000;
// Opcodes sit in the top byte, and the tests OR the operands into the lower bits. G_SETCIMG
// already carries the 16-bit pixel size.
constexpr u32 G_VTX = 0x01000000, G_TRI1 = 0x05000000, G_GEOMETRYMODE = 0xD9000000, G_MTX = 0xDA380000,
              G_MOVEMEM = 0xDC000000, G_ENDDL = 0xDF000000, G_RDPSETOTHERMODE = 0xEF000000, G_SETCOMBINE = 0xFC000000,
              G_SETCIMG = 0xFF100000, G_FULLSYNC = 0xE9000000, G_SETFILLCOLOR = 0xF7000000, G_FILLRECT = 0xF6000000,
              G_SETSCISSOR = 0xED000000, G_SETZIMG = 0xFE000000;
// The extended commands: the probe names opcode 0x64 for them; 10 and 11 open and
// close a vertex-test-Z block.
constexpr u32 kProbe = 0xE0000000 | 0x51A7C3, kExtended = 0x64000000;
// Bit 0 means "do not push" in F3DEX2, the reverse of the older microcodes; 0x2 loads instead of
// multiplying and 0x4 selects the projection matrix.
constexpr u32 ProjectionLoad = 0x4 | 0x2 | 0x1, ModelViewLoad = 0x2 | 0x1;

class Console {
public:
    explicit Console(InterpreterServices services) : ram(kRAM, 0) {
        // A synthetic F3DEX2 microcode: random segments whose prefixes the database names.
        std::mt19937 rng(7);
        for (u32 i = 0; i < 0x800; i++) ram[kText + i] = u8(rng());
        for (u32 i = 0; i < 0x400; i++) ram[kData + i] = u8(rng());
        descriptor.name = "synthetic";
        descriptor.family = GBIFamily::F3DEX2;
        MicrocodeDatabase microcode;
        // The hashes are taken over the bytes just written, so both segments must be filled before
        // this point. Only the first half of each is hashed: 0x400 of 0x800 text bytes, 0x200 of
        // 0x400 data bytes.
        microcode.text.push_back({0x400, XXH3_64bits(ram.data() + kText, 0x400), {&descriptor}});
        microcode.data.push_back({0x200, XXH3_64bits(ram.data() + kData, 0x200), {&descriptor}});
        InterpreterDesc desc;
        desc.rdram = ram.data();
        desc.rdramSize = kRAM;
        desc.microcode = &microcode;
        desc.services = services;
        interpreter = std::make_unique<Interpreter>(desc);
        interpreter->beginTask(kText, kData);
    }
    void w32(u32 a, u32 v) { std::memcpy(ram.data() + a, &v, 4); }
    // RAM holds 32-bit words in the little-endian host's order, so a big-endian halfword address
    // is flipped with 2 and a byte address with 3. A halfword for address 0 lands at offset 2, its
    // high byte at offset 3, which is where r16 looks for it.
    void w16(u32 a, u16 v) { std::memcpy(ram.data() + (a ^ 2), &v, 2); }
    void w8(u32 a, u8 v) { ram[a ^ 3] = v; }
    u16 r16(u32 a) const { return u16(ram[a ^ 3] << 8 | ram[(a + 1) ^ 3]); }
    // Writes s15.16 fixed point as the RSP expects it: sixteen integer halves, then sixteen
    // fraction halves 32 bytes on. For example 1/128 becomes 512, stored as 0x0000 and 0x0200;
    // -1/256 becomes -256, stored as 0xFFFF and 0xFF00.
    void matrix(u32 a, const float m[4][4]) {
        for (int i = 0; i < 16; i++) {
            const s32 fixed = s32(std::lround(m[i / 4][i % 4] * 65536.0));
            w16(a + 2 * i, u16(u32(fixed) >> 16));
            w16(a + 32 + 2 * i, u16(fixed & 0xFFFF));
        }
    }
    // One vertex is 16 bytes: position, a flag and texture coordinates left at zero, then the
    // colour bytes from red to alpha. Callers therefore step addresses by 16.
    void vertex(u32 a, s16 x, s16 y, s16 z, u32 rgba) {
        const s16 v[6] = {x, y, z, 0, 0, 0};
        for (int i = 0; i < 6; i++) w16(a + 2 * i, u16(v[i]));
        for (int i = 0; i < 4; i++) w8(a + 12 + i, u8(rgba >> (24 - 8 * i)));
    }

    std::vector<u8> ram;
    GBIDescriptor descriptor;
    // Declared last so that it is destroyed first, while the RAM and descriptor it was given
    // pointers to still exist.
    std::unique_ptr<Interpreter> interpreter;
};

TEST_F(FrameGPUTest, AnRSPTriangleOfADisplayListReachesRDRAM) {
    emulator.renderToRAM = true;
    emulator.copyWithGPU = true;
    test::DecodingTextureCache textures(device, *library);
    RenderToRAM service(device, *library, shaders, &textures, &textures);
    InterpreterServices s = services();
    s.textureCache = &textures;
    s.shaderCache = shaders;
    s.gpu = &service;
    Console console(s);

    // Maps x from -128..128 and y from -64..64 to clip space. Vertex (-64, -32) becomes (-0.5,
    // -0.5); the viewport then gives 160 - 80 = 80 and, with y pointing down, 120 + 60 = 180.
    const float ortho[4][4] = {{1 / 128.0f, 0, 0, 0}, {0, 1 / 64.0f, 0, 0}, {0, 0, -1 / 256.0f, 0}, {0, 0, 0, 1}};
    const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    console.matrix(kOrtho, ortho);
    console.matrix(kIdentity, identity);
    // 320 x 240: scale and translate 160, 120 pixels (quarter pixels in RDRAM).
    const s16 viewport[8] = {640, 480, 511, 0, 640, 480, 511, 0};
    for (int i = 0; i < 8; i++) console.w16(kViewport + 2 * i, u16(viewport[i]));
    // On screen: (80, 180), (240, 180), (160, 60).
    console.vertex(kVertices + 0, -64, -32, 0, 0xFF0000FF);
    console.vertex(kVertices + 16, 64, -32, 0, 0xFF0000FF);
    console.vertex(kVertices + 32, 0, 32, 0, 0xFF0000FF);

    u32 combine0, combine1;
    test::combinerWords(test::kCombineShade, test::kCombineShade, combine0, combine1);
    u32 at = kList;
    const auto add = [&](u32 w0, u32 w1) {
        console.w32(at, w0);
        console.w32(at + 4, w1);
        at += 8;
    };
    add(G_SETCIMG | 319, kColor);
    add(G_SETSCISSOR, (320u * 4) << 12 | 240u * 4);
    add(G_RDPSETOTHERMODE | 3u << 20, 0); // fill
    add(G_SETFILLCOLOR, 0x003F003F);
    // Fill mode includes the lower right pixel, so 319 and 239 cover the whole image, while the
    // scissor's 320 and 240 are exclusive. Both are in quarter pixels.
    add(G_FILLRECT | (319u * 4) << 12 | 239u * 4, 0);
    add(G_RDPSETOTHERMODE | 3u << 6 | 3u << 4, 0); // one cycle, no dither, blender: the pixel
    add(G_SETCOMBINE | (combine0 & 0xFFFFFF), combine1);
    // The low 24 bits are the mask of mode bits to keep, here all of them; the second word holds
    // the bits to set.
    add(G_GEOMETRYMODE | 0xFFFFFF, 0x00200004); // shade, smooth, no culling
    add(G_MOVEMEM | (0x0F << 16) | 8, kViewport);
    add(G_MTX | ProjectionLoad, kOrtho);
    add(G_MTX | ModelViewLoad, kIdentity);
    // The second field is the end index, first slot plus count, so three vertices ending at 3 fill
    // slots 0 to 2. The triangle command below also stores its indices doubled.
    add(G_VTX | (3u << 12) | (3u << 1), kVertices);
    add(G_TRI1 | (0u << 17) | (1u << 9) | (2u << 1), 0);
    add(G_FULLSYNC, 0);
    add(G_ENDDL, 0);
    console.interpreter->processor().processDisplayLists(kList, console.ram.data() + kList);

    const auto pixel = [&](u32 x, u32 y) { return console.r16(kColor + (y * 320 + x) * 2); };
    EXPECT_EQ(pixel(10, 10), 0x003Fu);
    EXPECT_EQ(pixel(160, 150), 0xF801u);
    // Near the lower left corner: in row 175 the triangle spans about x 83 to 237. Upside down, it
    // would be only a few pixels wide here and miss this point.
    EXPECT_EQ(pixel(100, 175), 0xF801u);
    EXPECT_EQ(pixel(160, 50), 0x003Fu);  // above the apex
    EXPECT_EQ(pixel(250, 175), 0x003Fu); // right of the triangle
    EXPECT_EQ(pixel(160, 190), 0x003Fu); // below it
}

TEST_F(FrameGPUTest, AVertexTestZBlockDrawsOnlyWhenItsVertexLiesInFrontOfTheDepthImage) {
    constexpr u16 kFar = 0xFFFC, kNear = 0x0000;
    const struct {
        const char* what;
        u16 depth;
        bool block, drawn;
    } runs[] = {
        {"test vertex in front of far depth", kFar, true, true},
        {"test vertex behind near depth", kNear, true, false},
        {"no block over near depth", kNear, false, true}, // the triangle itself does not compare depth
    };
    // Each run gets its own renderer and console, so no depth or instructions carry over from the
    // previous one.
    for (const auto& run : runs) {
        emulator.renderToRAM = true;
        emulator.copyWithGPU = true;
        RenderToRAM service(device, *library, shaders, nullptr, nullptr);
        InterpreterServices s = services();
        s.shaderCache = shaders;
        s.gpu = &service;
        Console console(s);
        // The list never clears depth, so the test vertex meets exactly this value. Its z of 0
        // goes through the viewport to 511, about the middle of the range: in front of kFar and
        // behind kNear.
        for (u32 i = 0; i < 320 * 240; i++) console.w16(kDepth + 2 * i, run.depth);

        const float ortho[4][4] = {{1 / 128.0f, 0, 0, 0}, {0, 1 / 64.0f, 0, 0}, {0, 0, -1 / 256.0f, 0}, {0, 0, 0, 1}};
        const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        console.matrix(kOrtho, ortho);
        console.matrix(kIdentity, identity);
        const s16 viewport[8] = {640, 480, 511, 0, 640, 480, 511, 0};
        for (int i = 0; i < 8; i++) console.w16(kViewport + 2 * i, u16(viewport[i]));
        console.vertex(kVertices + 0, -64, -32, 0, 0xFF0000FF);
        console.vertex(kVertices + 16, 64, -32, 0, 0xFF0000FF);
        console.vertex(kVertices + 32, 0, 32, 0, 0xFF0000FF);
        u32 combine0, combine1;
        test::combinerWords(test::kCombineShade, test::kCombineShade, combine0, combine1);
        u32 at = kList;
        const auto add = [&](u32 w0, u32 w1) {
            console.w32(at, w0);
            console.w32(at + 4, w1);
            at += 8;
        };
        add(kProbe, 0x10000064);
        add(G_SETCIMG | 319, kColor);
        add(G_SETZIMG, kDepth);
        add(G_SETSCISSOR, (320u * 4) << 12 | 240u * 4);
        add(G_RDPSETOTHERMODE | 3u << 20, 0); // fill
        add(G_SETFILLCOLOR, 0x003F003F);
        add(G_FILLRECT | (319u * 4) << 12 | 239u * 4, 0);
        // Bit 5 is depth update; the compare bit, 4, stays clear. Only the block can therefore
        // keep the triangle from being drawn.
        add(G_RDPSETOTHERMODE | 3u << 6 | 3u << 4, 1u << 5); // one cycle, no dither, Z update only
        add(G_SETCOMBINE | (combine0 & 0xFFFFFF), combine1);
        add(G_GEOMETRYMODE | 0xFFFFFF, 0x00200005); // z buffer, shade, smooth, no culling
        add(G_MOVEMEM | (0x0F << 16) | 8, kViewport);
        add(G_MTX | ProjectionLoad, kOrtho);
        add(G_MTX | ModelViewLoad, kIdentity);
        add(G_VTX | (3u << 12) | (3u << 1), kVertices);
        // Tested at vertex 2, on screen at (160, 60): inside the rows the triangle draws,
        // which render-to-RAM brings into the depth target from RAM.
        if (run.block) add(kExtended | 10, 2);
        add(G_TRI1 | (0u << 17) | (1u << 9) | (2u << 1), 0);
        if (run.block) add(kExtended | 11, 0);
        add(G_FULLSYNC, 0);
        add(G_ENDDL, 0);
        console.interpreter->processor().processDisplayLists(kList, console.ram.data() + kList);

        if (run.block) {
            // The block's opening instruction counts the one triangle's indices.
            const auto& in = service.renderer->instructions;
            const auto open = std::find_if(in.begin(), in.end(), [](const DrawInstruction& i) {
                return i.type == DrawInstructionType::VertexTestZ;
            });
            // Stops the test here if no such instruction was recorded, since the next line
            // dereferences the iterator.
            ASSERT_NE(open, in.end()) << run.what;
            EXPECT_EQ(open->value[1], 3u) << run.what;
        }
        const auto pixel = [&](u32 x, u32 y) { return console.r16(kColor + (y * 320 + x) * 2); };
        // A rejected triangle leaves the blue fill, not zero. RAM starts out zeroed, so 0x003F
        // also proves that the frame was written back.
        const u16 inside = run.drawn ? 0xF801 : 0x003F;
        EXPECT_EQ(pixel(160, 150), inside) << run.what;
        EXPECT_EQ(pixel(100, 175), inside) << run.what;
        EXPECT_EQ(pixel(10, 10), 0x003Fu) << run.what;
    }
}

} // namespace
} // namespace Prismo::rsp_frame_tests
