#pragma once
// The display-list hook: once per graphics task, just before the task reaches
// the console OS, it reads the game's display list in RDRAM and rewrites it for
// widescreen, interpolation ids, sharp filtering, the crosshair and the mod
// overlay, writing the renderer's extended commands into scratch blocks in the
// top megabyte of the console's RAM. Every rewrite of the game's own memory is
// journalled under the list whose walk made it, and undone when a later call
// walks that list again (just before the walk), or when no call has walked it
// for four calls. The hook therefore never writes into a list the game has
// not submitted again: a game with two list buffers hooks list B while the
// renderer may still read list A.
//
// Thread rule: only the game thread that submits graphics tasks calls in, one
// call at a time; nothing here is locked.
#include <cstdint>
#include <memory>

#include "kvn/display_list/hook_services.h"
#include "kvn/display_list/hook_state.h"

namespace kvn {

class DisplayListHook {
public:
    explicit DisplayListHook(DisplayListServices services);
    ~DisplayListHook();
    DisplayListHook(const DisplayListHook&) = delete;
    DisplayListHook& operator=(const DisplayListHook&) = delete;

    // One graphics task: rdram is the RDRAM base (guest 0x80000000 at
    // rdram[0]); task the guest address of the task's OSTask record.
    void run(std::uint8_t* rdram, std::uint32_t task);
    // Puts back every command of the game's memory that the hook rewrote and
    // has not put back yet, where the game has not written it since.
    void undo(std::uint8_t* rdram);

    DisplayListHookState& state() { return *hook_state; }
    const DisplayListServices& services() const { return hook_services; }

private:
    // At the start of a call: puts back the task record's rewrite and the
    // lists that have not been walked for four calls.
    void settle_journal(std::uint8_t* rdram);

    DisplayListServices hook_services;
    std::unique_ptr<DisplayListHookState> hook_state;
};

// The FNV-1a value of the one game list that is extended with side walls; a
// build setting (0 = none).
std::uint64_t known_list_fnv();

// The frames between dumps from KVN_DL_DIAG_INTERVAL (300 when unset).
std::int32_t kvn_dl_diag_interval();

// The process-wide hook the translated game code reaches. The game application
// installs the services once at start-up, before the first graphics task.
void kvn_set_display_list_services(DisplayListServices services);
void kvn_display_list_hook(std::uint8_t* rdram, std::int32_t task);

} // namespace kvn
