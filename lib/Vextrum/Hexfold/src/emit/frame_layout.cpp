/*
 * Writes the machine code that builds and takes down a function's frame, and records where each
 * stack change ends for the unwind information. Both routines derive the pushes and the frame size
 * from the same mask, so a function's prologue and epilogues must be given equal masks. Their
 * fixed length lets the function's end rewrite them in place.
 */
#include "emit/frame_layout.h"

#include <cstring>
#include <iterator>

namespace Hexfold {
namespace {

// The callee-saved registers, in push order.
constexpr int kPushOrder[4] = {5, 13, 14, 15};
// Indexed by the register number used in instructions; DWARF orders the low eight differently, so
// rbp is 5 here and 6 there.
constexpr std::uint8_t kDwarfNumber[16] = {0, 2, 1, 3, 7, 6, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15};
// The return address takes 8 bytes, so two pushes need 24 more (8 + 16 + 24 = 48) and one needs 16
// (8 + 8 + 16 = 32).
std::uint8_t frame_bytes(std::uint32_t pushes) { return pushes % 2 == 0 ? 24 : 16; }

bool saves(std::uint32_t used, int r) { return (used >> r & 1) != 0; }
// n is at most 7, the gap left when nothing is saved: 11 - 4 in the prologue, 12 - 5 in the
// epilogue. With all four saved it is 0.
std::uint8_t* put_nop(std::uint8_t* p, std::size_t n) {
    static constexpr std::uint8_t kNops[8][7] = {{},
                                                 {0x90},
                                                 {0x66, 0x90},
                                                 {0x0F, 0x1F, 0x00},
                                                 {0x0F, 0x1F, 0x40, 0x00},
                                                 {0x0F, 0x1F, 0x44, 0x00, 0x00},
                                                 {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
                                                 {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00}};
    std::memcpy(p, kNops[n], n);
    return p + n;
}
std::uint8_t* put_push_pop(std::uint8_t* p, int r, std::uint8_t op) {
    // r8 to r15 need a REX prefix, as the opcode holds only three bits of the number.
    if (r >= 8) *p++ = 0x41;
    *p++ = static_cast<std::uint8_t>(op + (r & 7));
    return p;
}

} // namespace

FrameLayout prologue(std::uint32_t used, std::uint8_t (&code)[kPrologueBytes]) {
    FrameLayout layout{};
    std::uint8_t* p = code;
    for (int r : kPushOrder) {
        if (!saves(used, r)) continue;
        p = put_push_pop(p, r, 0x50);
        layout.push_ends[layout.push_count] = static_cast<std::uint32_t>(p - code);
        layout.pushed[layout.push_count++] = kDwarfNumber[r];
    }
    const std::uint8_t frame = frame_bytes(layout.push_count);
    for (std::uint8_t b : {0x48, 0x83, 0xEC}) *p++ = b; // sub rsp, imm8
    *p++ = frame;
    layout.adjust_end = static_cast<std::uint32_t>(p - code);
    layout.adjust_bytes = frame;
    put_nop(p, static_cast<std::size_t>(code + kPrologueBytes - p));
    return layout;
}

void epilogue(std::uint32_t used, std::uint8_t (&code)[kEpilogueBytes]) {
    std::uint32_t pushes = 0;
    std::size_t bytes = 4 + 1; // add rsp, imm8 and ret
    for (int r : kPushOrder) {
        if (!saves(used, r)) continue;
        ++pushes;
        bytes += r >= 8 ? 2 : 1;
    }
    // The padding goes first, so the return is the last byte whatever is saved.
    std::uint8_t* p = put_nop(code, kEpilogueBytes - bytes);
    for (std::uint8_t b : {0x48, 0x83, 0xC4}) *p++ = b; // add rsp, imm8
    *p++ = frame_bytes(pushes);
    // Pops run in reverse push order, or registers would get each other's values.
    for (auto r = std::rbegin(kPushOrder); r != std::rend(kPushOrder); ++r) {
        if (saves(used, *r)) p = put_push_pop(p, *r, 0x58);
    }
    *p = 0xC3;
}

} // namespace Hexfold
