#pragma once
// The per-renderer object every display-list handler acts on. It owns the RSP
// and the RDP and turns their state into draw calls grouped into projections
// and framebuffer pairs of the current workload; the full sync hands the
// workload to the workload queue.
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "interpreter/rdp.h"
#include "interpreter/rdram.h"
#include "interpreter/rsp.h"
#include "interpreter/inspector_hooks.h"
#include "interpreter/vi_history.h"
#include "prismo/interpreter.h"
#include "prismo/profiling_timer.h"
#include "prismo/records/draw_call.h"
#include "records/framebuffer_manager.h"
#include "prismo/records/queues.h"
#include "prismo/records/workload.h"
#include "prismo/services.h"

namespace Prismo {

class DisplayListProcessor;
class PresetMaterial;

class State {
public:
    // The renderer's objects, none owned: the services the interpreter was given
    // and the processor that walks lists on this State.
    struct External : InterpreterServices {
        DisplayListProcessor* processor = nullptr;
        // The inspector's presets, debugger and window; never null.
        InspectorHooks* inspector = nullptr;
    };

    // Limits that keep a hostile or broken list from exhausting memory or hanging.
    static constexpr u32 DefaultCallStackLimit = 1024;
    static constexpr u64 DefaultCommandLimit = u64(1) << 22;

    State(const RdramView& rdram, u32* miInterrupt, std::function<void(State&)> checkInterrupts);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void setup(const External& external);

    // Draw recording.
    void setChanged(u32 attribute) { changes |= 1u << (attribute % 32); }
    // Flushes the draw call in progress when an attribute changed since it began.
    bool checkChanges() {
        if (changes == 0) return false;
        flush();
        return true;
    }
    void updateDrawState();
    void flush();
    void closeFramebufferPair(FlushReason reason);
    void uploadChangedFramebuffers();
    void fullSync();
    void uploadFramebufferPairTextures(FramebufferPair& pair, u32& loadCursor, u32& tileCursor);
    // The RDP's TMEM and load records as the texture cache reads them for one draw call.
    TextureSource textureSource(const DrawCall& dc);
    TileCopyKey tileCopyKey(const DrawCall& dc, const DrawCallTile& t) const;
    // Points a tile that reads its copy under another format or palette at a
    // reinterpreted copy, made (with the operation that fills it) once per key and frame.
    void reinterpretTileCopy(FramebufferPair& pair, const DrawCall& dc, DrawCallTile& t);
    void addWorkloadMessage(WorkloadMessageKind kind, std::string text, u32 i0, u32 i1, u32 i2);

    // Display-list plumbing.
    bool pushReturnAddress(const u8* command);
    const u8* popReturnAddress();
    // Host pointer of a console address when [address, address + length) is in
    // the window; null otherwise.
    const u8* rdramPointer(u32 address, u32 length = 8) const { return rdram.pointer(address, length); }
    // Whether `length` bytes from a command pointer lie in RDRAM (or the RDP carry buffer).
    bool commandReadable(const u8* command, u32 length) const;
    void setExtendedOpcode(u8 opcode);
    void disableExtendedOpcode();
    void setRefreshRate(u16 r) { refreshRate = r; }
    void setRenderToRAM(u8 v) { renderToRAM = static_cast<s8>(v ? 1 : 0); }
    void setExtendedFloat(float v) { extendedFloat = v; }
    void setExtendedAddresses(bool v) { extendedAddresses = v; }
    void setExtendedOffsets(s32 a, s32 b);
    void beginDrawCallGroup(const void* source);
    void endDrawCallGroup();
    void dpInterrupt();
    void spInterrupt();
    void startDisplayListTimer() { displayListTimer.start(); }
    void endDisplayListTimer() { displayListTimer.end(); }

    // Screen updates.
    void updateScreen(const VI& vi, bool forced);
    void updateMultisampling();
    // log2 of the sample count the draws are recorded for.
    u32 getSampleCountShift() const { return sampleCountShift; }

    // The workload at the queue's cursor; the State moves the cursor itself at each full sync.
    Workload& workload() { return *activeWorkload; }
    FramebufferPair& currentPair() {
        Workload& w = workload();
        if (w.fbPairCount != 0) [[likely]]
            return w.fbPairs[w.fbPairCount - 1];
        return openFirstPair();
    }
    const EnhancementConfiguration& enhancement() const {
        return external.enhancementConfig ? *external.enhancementConfig : defaultEnhancement;
    }
    const EmulatorConfiguration& emulator() const {
        return external.emulatorConfig ? *external.emulatorConfig : defaultEmulator;
    }
    const UserConfiguration& user() const { return external.userConfig ? *external.userConfig : defaultUser; }
    bool developerMode() const { return user().developerMode; }
    // Counts one command of the frame; false (with one warning) once the limit is passed.
    bool countCommand() {
        if (++commandsThisFrame <= commandLimit) [[likely]]
            return true;
        return commandLimitPassed();
    }
    // The VI registers of the last screen update (the inspector's debugger shows them).
    const VI& currentVI() const { return lastVI; }
    // Paused by the inspector's debugger: display lists are not interpreted.
    bool isPaused() const { return external.inspector->paused(); }

    // What the command handlers, the processor and the white-box tests read and write.
    RdramView rdram;
    u32* miInterrupt;
    std::function<void(State&)> checkInterrupts;
    u32 rdpHalf1 = 0, rdpHalf2 = 0;
    std::unique_ptr<RSP> rsp;
    std::unique_ptr<RDP> rdp;
    FramebufferManager framebufferManager;
    u64 frameCounter = 0;
    // Textures are dumped here while it is not empty (the inspector sets and clears it).
    std::filesystem::path textureDumpFolder;
    DrawCall drawState;
    u32 changes = DrawAttribute::All;
    std::vector<FramebufferOperation> pendingFramebufferOperations;
    std::vector<const u8*> callStack;
    u32 displayListAddress = 0;
    u64 displayListCount = 0;
    VIHistory viHistory;
    ProfilingTimer displayListTimer;
    u64 workloadId = 0, presentId = 0;
    External external;
    s8 renderToRAM = -1;
    // The benchmark's baseline: the full sync uploads the draw arrays even when
    // nothing renders to RAM.
    bool uploadDrawDataAlways = false;
    bool extendedAddresses = false;
    // Walk limits.
    u32 callStackLimit = DefaultCallStackLimit;
    u64 commandLimit = DefaultCommandLimit;
    u64 commandsThisFrame = 0;
    // The State's own frame-time rings, for the inspector's plots.
    const ProfilingTimer& screenUpdateTimer() const { return updateScreenTimer; }
    const ProfilingTimer& viChangedTimer() const { return viChangeTimer; }

private:
    bool commandLimitPassed();
    FramebufferPair& openFirstPair();
    void resetExtendedState();
    void captureTextureTiles();
    void prepareDrawCalls();
    void checkTiles();
    void applyMaterials();
    void addPresetLights(const PresetMaterial& material, const DrawCall& dc);
    void buildGameEditorWindow() {
        if (developerMode()) external.inspector->buildWindow(*this);
    }
    bool presentEarly(Workload& w);

    std::vector<u64> evictedTextures;
    DrawCallGroup drawCallGroup;
    bool lightsPresent = false;
    std::vector<u32> pendingDiscardedFramebuffers;
    std::vector<Framebuffer*> changedFramebuffers;
    float lightEstimateRange[2] = {1.5f, 25000.0f};
    bool estimateLights = false;
    bool useRSPLightDiffuseMix = false;
    float rspLightDiffuseMix = 1.0f;
    bool checkRAMChanges = true;
    u32 lastWorkloadCursor = 0;
    VI lastVI;
    u64 lastScreenHash = 0;
    u32 viIntervalCount = 0;
    ProfilingTimer updateScreenTimer, viChangeTimer;
    u32 sampleCountShift = 0;
    float extendedOffsets[2] = {8092.0f, 8092.0f};
    u16 refreshRate = 0xFFFF;
    bool vertexTestOpen = false;
    float extendedFloat = 1.0f;
    // A workload of its own when set-up gave no queue (tests, tools).
    std::unique_ptr<WorkloadQueue> ownQueue;
    Workload* activeWorkload = nullptr;

    EnhancementConfiguration defaultEnhancement;
    EmulatorConfiguration defaultEmulator;
    UserConfiguration defaultUser;
};

// Combiner helpers (pure).
u32 combinerColorInput(const u32 combine[2], u32 slot, bool secondCycle);
u32 combinerAlphaInput(const u32 combine[2], u32 slot, bool secondCycle);
bool combinerUsesTexel(const u32 combine[2], const u32 otherMode[2], u32 texel, bool strict);

} // namespace Prismo
