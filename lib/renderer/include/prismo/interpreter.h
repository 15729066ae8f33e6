#pragma once
// The display-list interpreter as one object. It owns the display-list
// processor, the State the processor drives and the microcode database the
// processor detects microcodes with, and wires them to each other and to the
// services and configurations it is given. The frame renderer, tools, tests and
// benchmarks all build the interpreter through this.
//
// Thread rule: every call comes from the one thread that feeds the console's
// graphics tasks (the gfx thread); the queues hand the results to other threads.
#include <filesystem>
#include <functional>
#include <memory>

#include "prismo/records/queues.h"
#include "prismo/services.h"
#include "prismo/types.h"
#include "prismo/vi.h"

namespace Prismo {

class DisplayListProcessor;
class InspectorState;
class MicrocodeDatabase;
class State;

// What the interpreter hands work to and reads its settings from. None is owned;
// each must outlive the interpreter. Without a workload queue the interpreter
// records into a self-consuming ring of its own; a missing service is skipped;
// a missing configuration reads as its defaults.
struct InterpreterServices {
    WorkloadQueue* workloadQueue = nullptr;
    PresentQueue* presentQueue = nullptr;
    TextureService* textureCache = nullptr;
    ShaderService* shaderCache = nullptr;
    FrameGPUService* gpu = nullptr;
    EmulatorConfiguration* emulatorConfig = nullptr;
    EnhancementConfiguration* enhancementConfig = nullptr;
    UserConfiguration* userConfig = nullptr;
};

struct InterpreterDesc {
    // Console RAM as one host block, 32-bit words in host order; the interpreter
    // reads and writes only inside [rdram, rdram + rdramSize rounded down to 8).
    u8* rdram = nullptr;
    u32 rdramSize = 0;
    // The MI interrupt register that the DP and SP interrupts set bits in, and
    // the call made after each such bit was set. Either may be empty.
    u32* miInterrupt = nullptr;
    std::function<void()> checkInterrupts;
    // Copied at construction; null gives the built-in database of known builds.
    const MicrocodeDatabase* microcode = nullptr;
    InterpreterServices services;
};

class Interpreter {
public:
    explicit Interpreter(const InterpreterDesc& desc);
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // A graphics task starts: the RSP is reset and the microcode whose text and
    // data segments lie at these RDRAM addresses is detected (once per pair).
    void beginTask(u32 textAddress, u32 dataAddress);
    // Walks the display list at an RDRAM address.
    void processDisplayLists(u32 address);
    // Walks the raw RDP commands in the RDRAM range [begin, end).
    void processRDPLists(u32 begin, u32 end);
    // The console's video interface at a vertical interrupt; forced repeats the
    // last present even when nothing changed.
    void updateScreen(const VI& vi, bool forced);
    // While no game runs: one frame of a 320x240 16-bit RGBA colour image at
    // this RDRAM address, filled with the RDP's current fill colour, recorded and
    // published as a full sync publishes a game frame.
    void drawPlaceholderFrame(u32 framebuffer);
    // Textures sampled from now on are dumped into this folder; an empty path stops dumping.
    void setTextureDumpFolder(const std::filesystem::path& folder);

    // The owned parts, for the interpreter's white-box tests and tools.
    State& state() { return *ownState; }
    DisplayListProcessor& processor() { return *ownProcessor; }
    MicrocodeDatabase& microcode() { return *ownMicrocode; }
    // The renderer inspector's presets, debugger state and window hook, which
    // the State reads at each full sync and screen update.
    InspectorState& inspector() { return *ownInspector; }

private:
    std::unique_ptr<InspectorState> ownInspector;
    std::unique_ptr<MicrocodeDatabase> ownMicrocode;
    std::unique_ptr<DisplayListProcessor> ownProcessor;
    std::unique_ptr<State> ownState;
};

} // namespace Prismo
