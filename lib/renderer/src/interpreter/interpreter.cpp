#include "prismo/interpreter.h"

#include "inspector_state/inspector_state.h"
#include "interpreter/display_list_processor.h"
#include "interpreter/gbi.h"
#include "interpreter/state.h"

namespace Prismo {

Interpreter::Interpreter(const InterpreterDesc& desc)
    : ownInspector(std::make_unique<InspectorState>()),
      ownMicrocode(std::make_unique<MicrocodeDatabase>(desc.microcode != nullptr ? *desc.microcode
                                                                                 : MicrocodeDatabase::builtin())) {
    ownProcessor = std::make_unique<DisplayListProcessor>(ownMicrocode.get());
    std::function<void(State&)> check;
    if (desc.checkInterrupts) check = [f = desc.checkInterrupts](State&) { f(); };
    ownState = std::make_unique<State>(RdramView(desc.rdram, desc.rdramSize), desc.miInterrupt, std::move(check));
    // The processor walks lists on the State; the State reaches the processor for
    // microcode loads and extended opcodes. Set-up needs the processor's RDP table.
    ownProcessor->setState(ownState.get());
    State::External external;
    static_cast<InterpreterServices&>(external) = desc.services;
    external.processor = ownProcessor.get();
    external.inspector = ownInspector.get();
    ownState->setup(external);
}

Interpreter::~Interpreter() = default;

void Interpreter::beginTask(u32 textAddress, u32 dataAddress) {
    ownState->rsp->reset();
    ownProcessor->loadUCodeGBI(textAddress, dataAddress, true);
}

void Interpreter::processDisplayLists(u32 address) {
    ownProcessor->processDisplayLists(address, ownState->rdramPointer(address));
}

void Interpreter::processRDPLists(u32 begin, u32 end) {
    // The processor bounds the walk to the window; out-of-window ends are clamped
    // here only so that no pointer past the block is formed.
    const RdramView& rdram = ownState->rdram;
    const u8* first = rdram.base != nullptr && begin <= rdram.size ? rdram.base + begin : nullptr;
    const u8* last = rdram.base != nullptr ? rdram.base + (end < rdram.size ? end : rdram.size) : nullptr;
    ownProcessor->processRDPLists(begin, first, last);
}

void Interpreter::updateScreen(const VI& vi, bool forced) { ownState->updateScreen(vi, forced); }

void Interpreter::drawPlaceholderFrame(u32 framebuffer) {
    State& state = *ownState;
    state.startDisplayListTimer();
    state.rdp->setColorImage(0, 2, 320, framebuffer);
    state.rdp->setOtherMode(0x00382C30, 0);
    state.rdp->fillRect(0, 0, 320 * 4, 240 * 4);
    state.fullSync();
    state.endDisplayListTimer();
}

void Interpreter::setTextureDumpFolder(const std::filesystem::path& folder) { ownState->textureDumpFolder = folder; }

} // namespace Prismo
