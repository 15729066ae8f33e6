#pragma once
// Entry of the display-list interpreter: selects the command table of the
// microcode a task names and walks display lists and raw RDP buffers.
#include "interpreter/gbi.h"
#include "prismo/types.h"

namespace Prismo {

class State;

class DisplayListProcessor {
public:
    explicit DisplayListProcessor(MicrocodeDatabase* database = nullptr);
    void setState(State* s);
    void loadUCodeGBI(u32 textAddress, u32 dataAddress, bool fromTask);
    // Walks the list at RDRAM address; list is its host pointer (null for none).
    void processDisplayLists(u32 address, const u8* list);
    // Walks the raw RDP commands in [begin, end); address is the RDRAM address of begin.
    void processRDPLists(u32 address, const u8* begin, const u8* end);

    State* state = nullptr;
    GBIManager gbiManager;
    GBI* currentGBI = nullptr;
    u8 extendedOpcode = 0;
    CommandHandler extendedCommandHook;
    u32 lastTextAddress = 0;
    u32 lastDataAddress = 0;

private:
    bool detectionDone = false; // a detection ran for the remembered address pair
};

} // namespace Prismo
