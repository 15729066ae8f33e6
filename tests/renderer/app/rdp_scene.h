#pragma once
// The frame renderer's earlier scene as a raw RDP list: a depth fill, a colour
// fill, a red and a nearer green triangle, an 8x point-sampled checkerboard and
// a half-transparent rectangle blended over memory; and its run through
// render-to-RAM, which gives the RDRAM image the other routes are held to.
#include <vector>

#include "frame/frame_fixtures.h"
#include "framebuffer_renderer/render_to_ram.h"
#include "interpreter/display_list_processor.h"
#include "prismo/interpreter.h"

namespace Prismo::test::scene {

constexpr u32 kW = 320, kH = 240;
constexpr u32 kColor = 0x100000, kDepth = 0x140000, kTexture = 0x180000, kList = 0x1A0000, kRAMSize = 0x200000;

inline u16 read16(const std::vector<u8>& ram, u32 address) {
    return u16(ram[address ^ 3] << 8 | ram[(address + 1) ^ 3]);
}
inline void write16(std::vector<u8>& ram, u32 address, u16 v) {
    ram[address ^ 3] = u8(v >> 8);
    ram[(address + 1) ^ 3] = u8(v);
}

// Writes the scene's textures and command list into RAM; returns the list's end.
inline u32 writeScene(std::vector<u8>& ram) {
    for (u32 y = 0; y < 4; y++)
        for (u32 x = 0; x < 4; x++) write16(ram, kTexture + (y * 4 + x) * 2, ((x + y) & 1) ? 0x07C1 : 0xF801);
    constexpr u32 kFill = 3u << 20, kNoDither = 3u << 6 | 3u << 4, kZ = 1u << 4 | 1u << 5, kForceBlend = 1u << 14;
    RDPListWriter list(ram, kList);
    list.colorImage(kColor, 0, 2, kW);
    list.depthImage(kDepth);
    list.scissor(0, 0, kW, kH);
    list.otherModes(kFill, 0);
    list.colorImage(kDepth, 0, 2, kW);
    list.fillColor(0xFFFCFFFC);
    list.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
    list.colorImage(kColor, 0, 2, kW);
    list.fillColor(0x003F003F);
    list.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
    list.otherModes(kNoDither, kZ);
    list.combine(kCombineShade);
    const float red[3][2] = {{40, 20}, {140, 60}, {60, 140}};
    const u8 redColor[4] = {255, 0, 0, 255};
    list.shadedTriangle(red, redColor, 0.5f);
    const float green[3][2] = {{80, 40}, {160, 80}, {90, 160}};
    const u8 greenColor[4] = {0, 255, 0, 255};
    list.shadedTriangle(green, greenColor, 0.25f);
    list.otherModes(kNoDither, 0);
    list.combine(kCombineTexel0);
    list.textureImage(kTexture, 0, 2, 4);
    list.setTile(7, 0, 2, 1, 0);
    list.loadTile(7, 0, 0, 3 * 4, 3 * 4);
    list.setTile(0, 0, 2, 1, 0);
    list.tileSize(0, 0, 0, 3 * 4, 3 * 4);
    list.textureRect(0, 200 * 4, 20 * 4, 232 * 4, 52 * 4, 0, 0, 1024 / 8, 1024 / 8);
    list.otherModes(kNoDither, kForceBlend | (1u << 22));
    list.combine(kCombinePrimitive);
    list.primColor(0xFF000080);
    list.fillRect(200 * 4, 150 * 4, 260 * 4, 200 * 4);
    list.syncFull();

    return list.end();
}

// The frame renderer's earlier scene (fills, two overlapping triangles with depth,
// a point-sampled checkerboard, a half-transparent rectangle over memory), drawn
// by render-to-RAM; returns RDRAM.
inline std::vector<u8> renderScene(grael::RenderDevice* device, ShaderLibrary& library, RasterShaders& shaders,
                                   ConsoleQueuesAndConfig& console) {
    std::vector<u8> ram(kRAMSize, 0);
    const u32 listEnd = writeScene(ram);
    console.emulator.renderToRAM = true;
    console.emulator.copyWithGPU = true;
    DecodingTextureCache textures(device, library);
    RenderToRAM service(device, library, &shaders, &textures, &textures);
    service.ubershadersOnly = true;
    InterpreterDesc desc;
    desc.rdram = ram.data();
    desc.rdramSize = kRAMSize;
    desc.services = console.services();
    desc.services.textureCache = &textures;
    desc.services.shaderCache = &shaders;
    desc.services.gpu = &service;
    {
        Interpreter interpreter(desc);
        interpreter.processor().processRDPLists(kList, ram.data() + kList, ram.data() + listEnd);
    }
    return ram;
}

} // namespace Prismo::test::scene
