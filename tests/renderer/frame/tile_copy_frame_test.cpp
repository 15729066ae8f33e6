// A tile copy end to end: a texture loaded from a framebuffer drawn earlier in the
// same frame is sampled from the GPU's copy of that framebuffer's target, not from
// RAM, which still holds the bytes from before the frame.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "frame/frame_fixtures.h"
#include "framebuffer_renderer/render_to_ram.h"
#include "interpreter/display_list_processor.h"
#include "prismo/interpreter.h"

namespace Prismo::tile_copy_frame_tests {
namespace {

using test::FrameGPUTest;
using test::RDPListWriter;

constexpr u32 kW = 32, kH = 16;
constexpr u32 kSource = 0x100000, kDestination = 0x110000, kList = 0x180000, kRAMSize = 0x200000;
constexpr u32 kFill = 3u << 20, kCopy = 2u << 20;
constexpr u16 kRed = 0xF801, kGreen = 0x07C1, kBlue = 0x003F;

u16 read16(const std::vector<u8>& ram, u32 address) { return u16(ram[address ^ 3] << 8 | ram[(address + 1) ^ 3]); }

TEST_F(FrameGPUTest, ATextureLoadedFromAFramebufferDrawnThisFrameSamplesItsTileCopy) {
    for (bool gpuCopies : {true, false}) {
        std::vector<u8> ram(kRAMSize, 0);
        RDPListWriter list(ram, kList);
        list.scissor(0, 0, kW, kH);
        list.otherModes(kFill, 0);
        // The source: red, its right half green.
        list.colorImage(kSource, 0, 2, kW);
        list.fillColor(u32(kRed) << 16 | kRed);
        list.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
        list.fillColor(u32(kGreen) << 16 | kGreen);
        list.fillRect(16 * 4, 0, (kW - 1) * 4, (kH - 1) * 4);
        // The destination: blue, then texels (8, 4) to (23, 11) of the source copied to (0, 0).
        list.colorImage(kDestination, 0, 2, kW);
        list.fillColor(u32(kBlue) << 16 | kBlue);
        list.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
        list.otherModes(kCopy, 0);
        list.textureImage(kSource, 0, 2, kW);
        list.setTile(7, 0, 2, 4, 0); // 16 texels of 2 bytes: 4 TMEM words a line
        list.loadTile(7, 8 * 4, 4 * 4, 23 * 4, 11 * 4);
        list.setTile(0, 0, 2, 4, 0);
        list.tileSize(0, 0, 0, 15 * 4, 7 * 4);
        list.textureRect(0, 0, 0, 15 * 4, 7 * 4, 0, 0, 4 << 10, 1 << 10); // copy mode: 4 texels a step
        list.syncFull();

        emulator.renderToRAM = true;
        emulator.copyWithGPU = gpuCopies;
        test::DecodingTextureCache textures(device, *library);
        RenderToRAM service(device, *library, shaders, &textures, &textures);
        InterpreterDesc desc;
        desc.rdram = ram.data();
        desc.rdramSize = kRAMSize;
        desc.services = services();
        desc.services.textureCache = &textures;
        desc.services.shaderCache = shaders;
        desc.services.gpu = &service;
        {
            Interpreter interpreter(desc);
            interpreter.processor().processRDPLists(kList, ram.data() + kList, ram.data() + list.end());
        }
        const auto at = [&](u32 x, u32 y) { return read16(ram, kDestination + (y * kW + x) * 2); };
        const char* route = gpuCopies ? "GPU tile copy" : "RAM render between the pairs";
        if (gpuCopies) {
            EXPECT_FALSE(service.operations.tileCopies.empty()) << "no tile copy was made";
        }
        // Both routes see the source as drawn: the GPU's copy, or RAM written back
        // before the destination's pair when copies are off.
        EXPECT_EQ(at(3, 3), kRed) << route;
        EXPECT_EQ(at(7, 6), kRed) << route;
        EXPECT_EQ(at(8, 1), kGreen) << route;
        EXPECT_EQ(at(14, 6), kGreen) << route;
        EXPECT_EQ(at(20, 3), kBlue) << route; // right of the copy
        EXPECT_EQ(at(3, 12), kBlue) << route; // below it
        EXPECT_EQ(read16(ram, kSource + (2 * kW + 20) * 2), kGreen) << route;
    }
}

} // namespace
} // namespace Prismo::tile_copy_frame_tests
