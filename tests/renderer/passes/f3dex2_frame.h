#pragma once
// The renderer benchmark's synthetic F3DEX2 frame of 5,000 triangles (64 model
// matrices under one perspective projection), interpreted into a workload. The RSP
// pass tests and the interpreter benchmark run it with no GPU services attached; the
// frame-time benchmark gives it render-to-RAM and a shader cache.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <xxhash.h>

#include "interpreter/gbi.h"
#include "prismo/interpreter.h"

namespace Prismo::test {

class F3DEX2Frame {
public:
    static constexpr u32 RamSize = 4u << 20, Text = 0x1000, Data = 0x3000, Matrices = 0x10000, Vertices = 0x20000,
                         List = 0x100000;
    u32 triangles = 0, commands = 0;

    // `services` other than the workload queue, which is the frame's own; a frame of
    // fewer triangles (a multiple of 30) keeps the same batches, up to that count.
    explicit F3DEX2Frame(InterpreterServices services = {}, u32 triangleCount = 5000)
        : ram(RamSize, 0), triangleTarget(triangleCount) {
        for (u32 i = 0; i < 0x800; i++) ram[Text + i] = static_cast<u8>(i * 13 + 1);
        for (u32 i = 0; i < 0x400; i++) ram[Data + i] = static_cast<u8>(i * 29 + 7);
        descriptor.family = GBIFamily::F3DEX2;
        db.text.push_back({0x400, XXH3_64bits(ram.data() + Text, 0x400), {&descriptor}});
        db.data.push_back({0x200, XXH3_64bits(ram.data() + Data, 0x200), {&descriptor}});
        queue.cursors.selfConsuming = true;
        InterpreterDesc desc;
        desc.rdram = ram.data();
        desc.rdramSize = RamSize;
        desc.miInterrupt = &mi;
        desc.microcode = &db;
        desc.services = services;
        desc.services.workloadQueue = &queue;
        interpreter = std::make_unique<Interpreter>(desc);
        interpreter->beginTask(Text, Data);
        build();
    }

    const Workload& submitted() { return queue.slot(queue.previousCursor()); }
    // Console RAM (32-bit words in host order).
    std::vector<u8>& memory() { return ram; }
    void frame() {
        interpreter->beginTask(Text, Data);
        interpreter->processDisplayLists(List);
    }

private:
    void w32(u32 a, u32 v) { std::memcpy(ram.data() + a, &v, 4); }
    void w16(u32 a, u16 v) { std::memcpy(ram.data() + (a ^ 2), &v, 2); }
    void cmd(u32& at, u32 w0, u32 w1) {
        w32(at, w0);
        w32(at + 4, w1);
        at += 8;
        commands++;
    }
    void matrix(u32 a, const float m[4][4]) {
        for (int i = 0; i < 16; i++) {
            const s32 f = static_cast<s32>(std::lround(m[i / 4][i % 4] * 65536.0));
            w16(a + 2 * i, static_cast<u16>(static_cast<u32>(f) >> 16));
            w16(a + 32 + 2 * i, static_cast<u16>(f & 0xFFFF));
        }
    }
    void build() {
        const float persp[4][4] = {{1, 0, 0, 0}, {0, 1.33f, 0, 0}, {0, 0, -1.01f, -1}, {0, 0, -2.01f, 0}};
        matrix(Matrices, persp);
        for (u32 k = 0; k < 64; k++) {
            const float mv[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {k * 4.0f - 128, 10, -300.0f - k, 1}};
            matrix(Matrices + 64 * (k + 1), mv);
        }
        for (u32 v = 0; v < 32 * 16; v++) {
            const u32 a = Vertices + 16 * v;
            w16(a + 0, static_cast<u16>((v % 32) * 4));
            w16(a + 2, static_cast<u16>((v / 32) * 4));
            w16(a + 4, static_cast<u16>(v % 7));
            w16(a + 8, static_cast<u16>(v * 32));
            w16(a + 10, static_cast<u16>(v * 16));
            ram[(a + 12) ^ 3] = ram[(a + 13) ^ 3] = ram[(a + 14) ^ 3] = ram[(a + 15) ^ 3] = 0xFF;
        }
        const u32 viewport = 0x18000;
        const s16 vp[8] = {640, 480, 511, 0, 640, 480, 511, 0};
        for (int i = 0; i < 8; i++) w16(viewport + 2 * i, static_cast<u16>(vp[i]));
        u32 at = List;
        cmd(at, 0xFF100000 | 319, 0x200000);
        cmd(at, 0xFE000000, 0x300000);
        cmd(at, 0xDC080008, viewport);
        cmd(at, 0xDA380007, Matrices);
        cmd(at, 0xD9000000, 0x00220405); // lighting off, z buffer, culling back
        cmd(at, 0xE3001801, 0x00000000);
        cmd(at, 0xE2001D00, 0x00552078);
        cmd(at, 0xFD100000, 0x40000);
        cmd(at, 0xF5100000, 0x07000000);
        cmd(at, 0xF4000000, 0x0707C07C);
        cmd(at, 0xF5100800, 0x00000000);
        cmd(at, 0xF2000000, 0x0007C07C);
        cmd(at, 0xD7000002, 0xFFFFFFFF);
        u32 batch = 0;
        while (triangles < triangleTarget) {
            if (batch % 4 == 0) cmd(at, 0xDA380003, Matrices + 64 * (1 + (batch / 4) % 64));
            if (batch % 8 == 0) cmd(at, 0xFC000000 | ((batch / 8) & 0xFFFF), 0xFFFDF6FB); // a new material
            cmd(at, 0x01000000 | (32 << 12) | (32 << 1), Vertices + 16 * 32 * (batch % 16));
            for (u32 t = 0; t < 15 && triangles < triangleTarget; t++) {
                const u32 a = t * 2, b = t * 2 + 1, c = t * 2 + 2;
                cmd(at, 0x06000000 | (a << 17) | (b << 9) | (c << 1), (b << 17) | (c << 9) | ((c + 1) % 32 << 1));
                triangles += 2;
            }
            batch++;
        }
        cmd(at, 0xE9000000, 0); // full sync: the workload is finished and handed over
        cmd(at, 0xDF000000, 0);
    }

    std::vector<u8> ram;
    u32 triangleTarget = 5000;
    u32 mi = 0;
    GBIDescriptor descriptor;
    MicrocodeDatabase db;
    WorkloadQueue queue;
    std::unique_ptr<Interpreter> interpreter;
};

} // namespace Prismo::test
