/*
 * Chooses the command table for a microcode and walks two kinds of command stream through handler
 * tables. Display lists use the table of the detected family, so loadUCodeGBI has to succeed
 * before processDisplayLists can run any command; raw RDP buffers use the table and command
 * lengths held by the RDP state. Handlers receive the cursor by reference and may move it or set
 * it to null, which ends a display list. Both walks share the state's command budget, and the RDP
 * walk keeps a command cut off by the end of one buffer until the next buffer arrives.
 */
#include "interpreter/display_list_processor.h"

#include <algorithm>
#include <cstring>

#include "command.h"
#include "handlers.h"
#include "interpreter/state.h"
#include "platform/log.h"

namespace Prismo {

DisplayListProcessor::DisplayListProcessor(MicrocodeDatabase* database)
    : gbiManager(database), extendedCommandHook(&dispatchExtendedCommand) {}

void DisplayListProcessor::setState(State* s) { state = s; }

void DisplayListProcessor::loadUCodeGBI(u32 textAddress, u32 dataAddress, bool fromTask) {
    // A load from inside a list flushes the state first, before the table or the reset hook
    // changes anything.
    if (!fromTask && state != nullptr) state->flush();
    // Keeps a 24-bit address aligned to 8 bytes, so 0x80123456 becomes 0x123450 and aliases of one
    // address compare equal below.
    textAddress &= 0xFFFFF8;
    dataAddress &= 0xFFFFF8;
    // A failed detection is not retried for the same pair of addresses.
    if (!detectionDone || textAddress != lastTextAddress || dataAddress != lastDataAddress) {
        currentGBI = state != nullptr ? gbiManager.detectGBI(state->rdram, textAddress, dataAddress) : nullptr;
        if (currentGBI != nullptr && state != nullptr) state->rsp->setGBI(currentGBI);
        detectionDone = true;
        lastTextAddress = textAddress;
        lastDataAddress = dataAddress;
    }
    if (currentGBI != nullptr && state != nullptr) {
        // Runs on each load, even when the addresses match the last ones and detection was
        // skipped. A null hook means the family keeps its state on that path.
        ResetHook hook = fromTask ? currentGBI->resetFromTask : currentGBI->resetFromLoad;
        if (hook != nullptr) hook(*state);
    }
}

void DisplayListProcessor::processDisplayLists(u32 address, const u8* list) {
    if (state == nullptr) return;
    State& s = *state;
    s.displayListTimer.start();
    s.displayListAddress = address;
    s.displayListCount++;
    s.uploadChangedFramebuffers();

    // With a null cursor the loop is skipped, but the run is still closed and the timer stopped
    // below.
    const u8* cursor = list;
    // No family was detected: there is no table to interpret the list with.
    if (currentGBI == nullptr) cursor = nullptr;
    // The frame's budget starts afresh at a full sync, so a loop that holds a full
    // sync would never exhaust it; the walk has a budget of its own.
    u64 walked = 0;
    // Neither the window nor the RSP changes during a walk: kept out of the
    // State, which every handler may write, they stay in registers.
    const RdramView ram = s.rdram;
    RSP& rsp = *s.rsp;
    while (cursor != nullptr) {
        u32 offset;
        // Checked before each command, since the previous handler may have moved the cursor
        // anywhere.
        if (!ram.offsetOf(cursor, 8, offset)) {
            KVN_LOG_ERROR_ONCE("[WARN] [Prismo] Display list walk left RDRAM; the list ends here.");
            break;
        }
        if (!s.countCommand()) break;
        if (++walked > s.commandLimit) {
            KVN_LOG_ERROR_ONCE("[WARN] [Prismo] A display list ran more than %llu commands; the walk ends here.",
                               static_cast<unsigned long long>(s.commandLimit));
            break;
        }
        const u8 op = cmd::opcode(cursor);
        CommandHandler handler = nullptr;
        // Tested before the family table, so the extension opcode hides a family command of the
        // same number.
        if (extendedOpcode != 0 && op == extendedOpcode)
            handler = extendedCommandHook;
        else if (currentGBI != nullptr)
            handler = currentGBI->handlers[op];
        // Two-triangle commands in a row share one run; anything else sees its triangles stored.
        if (handler != &handlers::tri2) rsp.closeTriangleRun();
        if (handler != nullptr) handler(s, cursor);
        if (cursor == nullptr) break;
        // Added after the handler too, so one that consumes further commands must leave the cursor
        // on the last one it read, not past it.
        cursor += 8;
    }
    rsp.closeTriangleRun();
    s.displayListTimer.end();
}

void DisplayListProcessor::processRDPLists(u32 address, const u8* begin, const u8* end) {
    if (state == nullptr) return;
    State& s = *state;
    RDP& rdp = *s.rdp;
    s.displayListTimer.start();
    s.displayListAddress = address;
    s.displayListCount++;
    s.uploadChangedFramebuffers();

    // Only bytes inside the RDRAM window are walked.
    u32 beginOffset = 0, endOffset = 0;
    if (begin == nullptr || end == nullptr || begin >= end || !s.rdram.offsetOf(begin, 0, beginOffset)) {
        s.displayListTimer.end();
        return;
    }
    // An end beyond RDRAM is clamped to the end of the window.
    if (!s.rdram.offsetOf(end, 0, endOffset)) endOffset = s.rdram.size;
    const u8* base = s.rdram.base;
    begin = base + beginOffset;
    end = base + std::max(beginOffset, endOffset);

    const GBI* table = rdp.commandTable;
    const auto call = [&](u8 op, const u8* command) {
        if (table != nullptr && table->handlers[op] != nullptr) {
            // The handler may move its cursor, so it gets a copy; this walk advances by the
            // command length instead.
            const u8* copy = command;
            table->handlers[op](s, copy);
        }
    };

    // Finishes a command begun in the previous buffer. If 8 of its 32 bytes were kept,
    // carryMissing is 24; a new buffer of 16 bytes brings carryBytes to 24, leaves 8 missing and
    // returns to wait for more.
    if (rdp.carryMissing != 0 && begin < end) {
        const u32 available = static_cast<u32>(end - begin);
        const u32 n = std::min(available, rdp.carryMissing);
        if (rdp.carryBytes + n <= sizeof(rdp.carryBuffer)) std::memcpy(rdp.carryBuffer + rdp.carryBytes, begin, n);
        begin += n;
        if (available < rdp.carryMissing) {
            rdp.carryBytes += n;
            rdp.carryMissing -= n;
            s.displayListTimer.end();
            return;
        }
        rdp.carryBytes = rdp.carryMissing = 0;
        if (s.countCommand()) call(rdp.carryBuffer[3] & 0x3F, rdp.carryBuffer);
    }

    const u8* cursor = begin;
    u64 walked = 0;
    while (cursor != nullptr && cursor < end) {
        if (!s.countCommand() || ++walked > s.commandLimit) break;
        // RDP opcodes are six bits wide, so a byte of 0xFF selects entry 0x3F of this table.
        const u8 op = cursor[3] & 0x3F;
        u32 length = 1;
        if (extendedOpcode != 0 && extendedOpcode == op) {
            if (static_cast<u32>(end - cursor) < 8) break;
            extendedCommandHook(s, cursor);
        } else {
            // Length in units of 8 bytes; extension commands keep the 1 set above.
            length = rdp.commandLengths[op];
            const u32 bytes = 8 * length;
            const u32 left = static_cast<u32>(end - cursor);
            // The command runs past the buffer: keep its first bytes and record how many are
            // missing, for the next call to complete.
            if (bytes > left) {
                std::memcpy(rdp.carryBuffer, cursor, left);
                rdp.carryBytes = left;
                rdp.carryMissing = bytes - left;
                break;
            }
            call(op, cursor);
        }
        if (cursor == nullptr) break;
        u32 offset;
        // The extension hook may have moved the cursor, so its place and the bytes left are
        // checked again before it advances.
        if (!s.rdram.offsetOf(cursor, 0, offset) || static_cast<u32>(end - cursor) < 8 * length) break;
        cursor += 8 * length;
    }
    s.displayListTimer.end();
}

} // namespace Prismo
