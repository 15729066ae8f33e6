#pragma once
// Drives the interpreter with arbitrary bytes: shared by the robustness test
// and the libFuzzer target. The bytes choose a family, fill part of RDRAM,
// and give display lists and raw RDP buffers to walk.
#include <cstring>
#include <memory>
#include <vector>

#include <xxhash.h>

#include "interpreter/display_list_processor.h"
#include "interpreter/gbi.h"
#include "interpreter/state.h"
#include "prismo/interpreter.h"
#include "test_console.h"

namespace Prismo::fuzz {

class Machine : public test::ConsoleQueuesAndConfig {
public:
    static constexpr u32 RamSize = 1u << 18;
    static constexpr u32 Text = 0x1000, Data = 0x2000;

    Machine() : ram(RamSize, 0), rdram(ram.data(), RamSize) {
        for (u32 i = 0; i < 0x800; i++) ram[Text + i] = static_cast<u8>(i * 37 + 11);
        for (u32 i = 0; i < 0x400; i++) ram[Data + i] = static_cast<u8>(i * 91 + 5);
        for (u32 f = 0; f < GBIFamilyCount; f++) {
            if (f == static_cast<u32>(GBIFamily::RDP)) continue;
            descriptors[f].family = static_cast<GBIFamily>(f);
            descriptors[f].variantFlags[3] = 1;
            descriptors[f].pointLighting = 1;
            // Family f: text prefix of 0x100 + 8f bytes, data prefix of 0x80.
            db.text.push_back({0x100 + 8 * f, hashWith(Text, 0x100 + 8 * f, f), {&descriptors[f]}});
        }
        db.data.push_back({0x80, XXH3_64bits(ram.data() + Data, 0x80), {}});
        for (u32 f = 0; f < GBIFamilyCount; f++)
            if (f != static_cast<u32>(GBIFamily::RDP)) db.data[0].descriptors.push_back(&descriptors[f]);
        InterpreterDesc desc;
        desc.rdram = ram.data();
        desc.rdramSize = RamSize;
        desc.miInterrupt = &mi;
        desc.microcode = &db;
        desc.services = services();
        interpreter = std::make_unique<Interpreter>(desc);
        processor = &interpreter->processor();
        state = &interpreter->state();
        state->commandLimit = 4096;
        state->callStackLimit = 64;
        pristineText.assign(ram.begin() + Text, ram.begin() + Text + 0x800);
        pristineData.assign(ram.begin() + Data, ram.begin() + Data + 0x400);
    }

    // Selects family f by writing the byte that its text prefix hash was made with.
    void selectFamily(u32 f) {
        std::memcpy(ram.data() + Text, pristineText.data(), pristineText.size());
        std::memcpy(ram.data() + Data, pristineData.data(), pristineData.size());
        ram[Text + 0x100 + 8 * f - 1] = static_cast<u8>(0xA0 + f);
        interpreter->beginTask(Text, Data);
    }

    // One case: control bytes, then payload written into RDRAM and walked.
    void run(const u8* bytes, size_t size) {
        if (size < 8) return;
        const u32 family = bytes[0] % GBIFamilyCount;
        selectFamily(family == static_cast<u32>(GBIFamily::RDP) ? static_cast<u32>(GBIFamily::F3DEX2) : family);
        enhancement.framebufferFastPath = bytes[1] & 1;
        enhancement.forceBranch = bytes[1] & 2;
        enhancement.fixRectLR = bytes[1] & 4;
        emulator.copyWithGPU = bytes[1] & 8;
        user.developerMode = bytes[1] & 16;
        emulator.renderToRAM = bytes[1] & 32;
        const u32 at = 0x8000 + ((bytes[2] | (bytes[3] << 8)) & 0x1FFF) * 8;
        bytes += 4;
        size -= 4;
        // The payload goes to the list address and, repeated, into the data area that
        // segments and pointers of the commands are likely to reach.
        const size_t n = std::min<size_t>(size, RamSize - at);
        std::memcpy(ram.data() + at, bytes, n);
        // Doubling copies: each starts a whole number of payloads in.
        if (size > 0) {
            u8* area = ram.data() + 0x30000;
            size_t filled = std::min<size_t>(size, 0x4000);
            std::memcpy(area, bytes, filled);
            for (size_t k; filled < 0x4000; filled += k) {
                k = std::min<size_t>(filled, 0x4000 - filled);
                std::memcpy(area + filled, area, k);
            }
        }
        const bool raw = (bytes[0] & 3) == 0;
        if (!raw) {
            processor->processDisplayLists(at, ram.data() + at);
        } else {
            const u32 split = at + static_cast<u32>(n / 2);
            processor->processRDPLists(at, ram.data() + at, ram.data() + split);
            processor->processRDPLists(split, ram.data() + split, ram.data() + at + n);
        }
        if (++runs % 8 == 0) state->fullSync();
        // Random colour images name a new framebuffer almost every case; a game names a few.
        if (runs % 64 == 0) state->framebufferManager.framebuffers.clear();
        state->callStack.clear();
    }

    std::vector<u8> ram;
    RdramView rdram;
    u32 mi = 0;
    GBIDescriptor descriptors[GBIFamilyCount];
    MicrocodeDatabase db; // copied by the interpreter
    std::unique_ptr<Interpreter> interpreter;
    DisplayListProcessor* processor = nullptr;
    State* state = nullptr;
    u64 runs = 0;

private:
    u64 hashWith(u32 address, u32 size, u32 f) {
        std::vector<u8> copy(ram.begin() + address, ram.begin() + address + size);
        copy[size - 1] = static_cast<u8>(0xA0 + f);
        return XXH3_64bits(copy.data(), size);
    }
    std::vector<u8> pristineText, pristineData;
};

} // namespace Prismo::fuzz
