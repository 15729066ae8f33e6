/*
 * Tests write matrices, vertices and commands into a byte vector that stands for console memory,
 * run them through an interpreter, and read the outcome from the workload queue or from the fakes.
 * The fakes take the place of the texture, shader and GPU services: they record their arguments or
 * count calls, and render nothing. The Rig constructor wires the whole chain and begins a task, so
 * a test can run a list as soon as it has written one. ListWriter just stores commands; nothing
 * executes until run() or runRDP() is given the address.
 */
#pragma once
// A small console for interpreter tests: RDRAM, an injected microcode database
// naming a synthetic microcode of one family, the State and processor wired to
// recording fakes, and helpers that write display lists in console order.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <cmath>
#include <string>
#include <vector>

#include <xxhash.h>

#include "inspector_state/inspector_state.h"
#include "interpreter/display_list_processor.h"
#include "interpreter/gbi.h"
#include "interpreter/state.h"
#include "prismo/vi.h"
#include "test_console.h"

namespace Prismo::test {

// Answers uploads with hashes computed from the bytes it receives, so equal contents at equal tile
// addresses give equal hashes and a test can work them out for itself.
class FakeTexture : public TextureService {
public:
    bool hasAnyHashSetEntry(u64 hash) override {
        queries.push_back(hash);
        // Uploads do not add to `known`; a hash counts as present only after a test has inserted
        // it.
        return known.count(hash) != 0;
    }
    u64 uploadTMEM(const TextureSource& source, const DrawCallTile& tile) override {
        // The tile's TMEM address is mixed in, so the same 4096 bytes seen through tiles at
        // different addresses give different hashes.
        const u64 h = XXH3_64bits(source.tmem, 4096) ^ tile.tile.tmem;
        tmemUploads.push_back(h);
        tmemSnapshots.emplace_back(source.tmem, source.tmem + 4096);
        sources.push_back(source);
        return h;
    }
    u64 uploadRawTMEM(const TextureSource& source, const DrawCallTile&, u16 offset, u16 count) override {
        rdramUploads++;
        sources.push_back(source);
        // Just the given range is hashed: offset 0x100 and count 64 cover bytes 0x100 to 0x13F,
        // and changes elsewhere in TMEM leave the result alone.
        return XXH3_64bits(source.tmem + offset, count);
    }
    void uploadWithoutTMEM(const TextureSource& source, u64 hash, const DrawCallTile&) override {
        withoutTMEM.push_back(hash);
        sources.push_back(source);
    }
    void waitForUploads() override { waits++; }
    void incrementLock() override { locks++; }
    // `locks` is a balance, not a call count: paired calls bring it back to 0.
    void decrementLock() override { locks--; }
    bool evict(u64, std::vector<u64>&) override {
        evictions++;
        return false;
    }
    std::set<u64> known;
    std::vector<u64> queries, tmemUploads, withoutTMEM;
    std::vector<std::vector<u8>> tmemSnapshots;
    // Pointers inside are only valid during the upload call; tests read the plain fields.
    std::vector<TextureSource> sources;
    int rdramUploads = 0, waits = 0, locks = 0, evictions = 0;
};

class FakeShaders : public ShaderService {
public:
    void submit(const ShaderDescription& d) override { submitted.push_back(d); }
    void waitForPipelineCreation() override { waits++; }
    bool pipelineCreationFinished() const override { return finished; }
    std::vector<ShaderDescription> submitted;
    int waits = 0;
    bool finished = true; // the ubershader's pipeline threads are done
};

class FakeGPU : public FrameGPUService {
public:
    void uploadDrawData(Workload& w) override { uploads.push_back(w.drawData.vertexCount()); }
    void processRSP(Workload&, float p, float c) override { rspPasses.push_back({p, c}); }
    void setup(u8* rdram, u32 rdramSize) override { setups.push_back({rdram, rdramSize}); }
    // Emits one DrawChanges operation for each changed framebuffer, in the given order, so the
    // caller gets operations back as if work had been done. The address is recorded rather than
    // the pointer, which keeps the record readable after the framebuffer is gone.
    void uploadChangedFramebuffers(const FramebufferUploadRequest& request, const std::vector<Framebuffer*>& changed,
                                   std::vector<FramebufferOperation>& operations, std::vector<u32>&) override {
        uploadRequests.push_back(request);
        for (Framebuffer* f : changed) {
            FramebufferOperation op;
            op.type = FramebufferOperationType::DrawChanges;
            op.address = f->address;
            operations.push_back(op);
            framebufferUploads.push_back(f->address);
        }
    }
    void renderFramebufferPairs(Workload&, FramebufferManager& framebuffers, u8* rdram, u32 rdramSize, u32 first,
                                u32 last) override {
        renders.push_back({first, last});
        renderManagers.push_back(&framebuffers);
        renderRAM.push_back({rdram, rdramSize});
    }
    u32 updateMultisampling(u32 sampleCount) override {
        sampleCounts.push_back(sampleCount);
        // A nonzero `honouredSampleCount` plays a device that grants another count than the one
        // asked for; the request itself is recorded either way.
        return honouredSampleCount != 0 ? honouredSampleCount : sampleCount;
    }
    void endFrame(u64 frameCounter) override { endedFrames.push_back(frameCounter); }
    std::vector<std::pair<u8*, u32>> setups;
    std::vector<FramebufferUploadRequest> uploadRequests;
    std::vector<FramebufferManager*> renderManagers;
    std::vector<std::pair<u8*, u32>> renderRAM;
    std::vector<u32> sampleCounts;
    u32 honouredSampleCount = 0; // 0: whatever is asked
    std::vector<u64> endedFrames;
    std::vector<u32> uploads;
    std::vector<std::pair<float, float>> rspPasses;
    std::vector<u32> framebufferUploads;
    std::vector<std::pair<u32, u32>> renders;
};

// A visible 16-bit 320 x 240 VI mode showing the framebuffer at 0x100000 (the
// origin register points one line into it).
inline VI screen320x240() {
    VI vi;
    vi.status = 2;
    vi.origin = 0x100000 + 640;
    vi.width = 320;
    // The span is 748 - 108 = 640 units, and the scale 0x200 / 0x400 = 0.5 turns it into 320
    // framebuffer pixels.
    vi.h_start = (108u << 16) | 748;
    vi.v_start = (37u << 16) | 511;
    vi.x_scale = 0x200;
    vi.y_scale = 0x400;
    return vi;
}

// The constructor fills 0x1000 to 0x17FF and 0x3000 to 0x33FF, so the RAM must reach past 0x3400,
// and a test that writes there changes the bytes the microcode was named by.
constexpr u32 TextAddress = 0x1000;
constexpr u32 DataAddress = 0x3000;

// Owns the memory, the fakes and the interpreter. The interpreter holds pointers to the other
// members and a callback that captures `this`, so a Rig has to stay at its address while it is in
// use.
class Rig : public ConsoleQueuesAndConfig {
public:
    explicit Rig(GBIFamily family = GBIFamily::F3DEX2, u32 ramSize = 1u << 21, u8 noN = 0, u8 h = 0)
        : ram(ramSize, 0), rdram(ram.data(), ramSize) {
        // A synthetic microcode: random segments whose prefixes the database names.
        std::mt19937 rng(static_cast<u32>(family) * 7919u + 1);
        // The seed depends on the family alone, so a family gets the same bytes in each run while
        // different families get different ones.
        for (u32 i = 0; i < 0x800; i++) ram[TextAddress + i] = static_cast<u8>(rng());
        for (u32 i = 0; i < 0x400; i++) ram[DataAddress + i] = static_cast<u8>(rng());
        descriptor.name = "synthetic";
        descriptor.family = family;
        descriptor.variantFlags[1] = noN;
        descriptor.variantFlags[3] = h;
        MicrocodeDatabase microcode;
        // The hashes must be taken after the fill. They cover a prefix, 0x400 of the 0x800 text
        // bytes and 0x200 of the 0x400 data bytes. The entries point at the `descriptor` member,
        // which therefore outlives this local database.
        microcode.text.push_back({0x400, XXH3_64bits(ram.data() + TextAddress, 0x400), {&descriptor}});
        microcode.data.push_back({0x200, XXH3_64bits(ram.data() + DataAddress, 0x200), {&descriptor}});
        InterpreterDesc desc;
        desc.rdram = ram.data();
        desc.rdramSize = ramSize;
        desc.miInterrupt = &mi;
        desc.checkInterrupts = [this] { interruptChecks++; };
        desc.microcode = &microcode;
        desc.services = services();
        desc.services.textureCache = &textures;
        desc.services.shaderCache = &shaders;
        desc.services.gpu = &gpu;
        interpreter = std::make_unique<Interpreter>(desc);
        processor = &interpreter->processor();
        state = &interpreter->state();
        db = &interpreter->microcode();
        // Comes last, because the task's text and data addresses are matched against the database
        // handed over above.
        interpreter->beginTask(TextAddress, DataAddress);
    }

    // Console-order stores.
    void w32(u32 a, u32 v) { std::memcpy(ram.data() + a, &v, 4); }
    // Words are stored in host order, so on a little-endian host the halfword at console address
    // 0x100 lies at 0x102. The XOR with 2 swaps the halves of a word; `a` must be even.
    void w16(u32 a, u16 v) { std::memcpy(ram.data() + (a ^ 2), &v, 2); }
    // The same for bytes: console byte 0x100, the top byte of its word, lies at 0x103.
    void w8(u32 a, u8 v) { ram[a ^ 3] = v; }
    u32 r32(u32 a) const {
        u32 v;
        std::memcpy(&v, ram.data() + a, 4);
        return v;
    }
    void command(u32 a, u32 w0, u32 w1) {
        w32(a, w0);
        w32(a + 4, w1);
    }
    // A fixed-point matrix of float values at a console address.
    void matrix(u32 a, const float m[4][4]) {
        // Writes 16.16 numbers split in two: sixteen integer halves, then sixteen fraction halves
        // 32 bytes later. 1.5 becomes 0x18000, stored as 0x0001 and 0x8000; -0.5 becomes
        // 0xFFFF8000, stored as 0xFFFF and 0x8000.
        for (int i = 0; i < 16; i++) {
            const s32 fixed = static_cast<s32>(std::lround(m[i / 4][i % 4] * 65536.0));
            w16(a + 2 * i, static_cast<u16>(static_cast<u32>(fixed) >> 16));
            w16(a + 32 + 2 * i, static_cast<u16>(fixed & 0xFFFF));
        }
    }
    void vertex(u32 a, s16 x, s16 y, s16 z, s16 s = 0, s16 t = 0, u32 rgba = 0xFFFFFFFF) {
        w16(a + 0, static_cast<u16>(x));
        w16(a + 2, static_cast<u16>(y));
        w16(a + 4, static_cast<u16>(z));
        w16(a + 6, 0);
        w16(a + 8, static_cast<u16>(s));
        w16(a + 10, static_cast<u16>(t));
        // Red is the top byte of `rgba` and goes to the lowest console address; each shift relies
        // on the narrowing to u8 to drop the higher bytes.
        w8(a + 12, rgba >> 24);
        w8(a + 13, rgba >> 16);
        w8(a + 14, rgba >> 8);
        w8(a + 15, rgba);
    }
    void viewport(u32 a, s16 sx, s16 sy, s16 sz, s16 tx, s16 ty, s16 tz) {
        const s16 v[8] = {sx, sy, sz, 0, tx, ty, tz, 0};
        for (int i = 0; i < 8; i++) w16(a + 2 * i, static_cast<u16>(v[i]));
    }
    void run(u32 a) { processor->processDisplayLists(a, ram.data() + a); }
    void runRDP(u32 begin, u32 end) { processor->processRDPLists(begin, ram.data() + begin, ram.data() + end); }

    Workload& current() { return queue.current(); }
    InspectorState& inspector() { return interpreter->inspector(); }
    Workload& submitted() { return queue.slot(queue.previousCursor()); }
    DrawData& data() { return current().drawData; }
    // The pointers lead into the workload itself, so use them before it is changed or reused.
    std::vector<const DrawCall*> drawCalls(Workload& w) {
        std::vector<const DrawCall*> out;
        forEachDrawCall(w, [&](FramebufferPair&, Projection&, DrawCall& call) { out.push_back(&call); });
        return out;
    }

    std::vector<u8> ram;
    RdramView rdram;
    u32 mi = 0;
    int interruptChecks = 0;
    GBIDescriptor descriptor;
    FakeTexture textures;
    FakeShaders shaders;
    FakeGPU gpu;
    // Declared after the memory, descriptor and fakes it refers to, so it is destroyed before
    // them. The raw pointers below borrow from it.
    std::unique_ptr<Interpreter> interpreter;
    // The interpreter's parts, which the tests inspect and drive directly.
    DisplayListProcessor* processor = nullptr;
    State* state = nullptr;
    MicrocodeDatabase* db = nullptr;
};

// Builds a display list at an address, command by command.
class ListWriter {
public:
    ListWriter(Rig& r, u32 address) : rig(r), at(address) {}
    ListWriter& add(u32 w0, u32 w1) {
        rig.command(at, w0, w1);
        at += 8;
        return *this;
    }
    // The address after the last command, each command taking 8 bytes: usable as the end of the
    // list or as the start of the next one.
    u32 address() const { return at; }

private:
    Rig& rig;
    u32 at;
};

} // namespace Prismo::test
