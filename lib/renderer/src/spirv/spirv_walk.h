#pragma once
// The one walk over a SPIR-V module's instructions, used by the build-time
// patcher, the layout reader and the specialiser's parser: each instruction
// is handed out with its word position, and a module that cannot be walked
// says where and why it stopped.
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace Prismo::spirv {

constexpr uint32_t kHeaderWords = 5;

enum class WalkStop {
    End,        // every instruction was visited
    NoHeader,   // fewer words than the header
    ZeroCount,  // an instruction with a word count of 0 (it would never advance)
    PastEnd,    // an instruction that runs past the last word
    Visitor,    // the visitor asked to stop
};

struct Walk {
    WalkStop stop = WalkStop::End;
    size_t position = 0; // the word where the walk stopped
    bool complete() const { return stop == WalkStop::End; }
};

// Calls visit(position, opcode, words of the instruction) for every
// instruction after the header. A visitor that returns bool stops the walk by
// returning false.
template <typename Visit>
Walk walkInstructions(std::span<const uint32_t> words, Visit&& visit) {
    if (words.size() < kHeaderWords) return {WalkStop::NoHeader, 0};
    size_t position = kHeaderWords;
    while (position < words.size()) {
        const uint32_t count = words[position] >> 16;
        if (count == 0) return {WalkStop::ZeroCount, position};
        if (count > words.size() - position) return {WalkStop::PastEnd, position};
        const uint32_t opcode = words[position] & 0xFFFF;
        const std::span<const uint32_t> instruction = words.subspan(position, count);
        if constexpr (std::is_same_v<std::invoke_result_t<Visit&, size_t, uint32_t, std::span<const uint32_t>>,
                                     bool>) {
            if (!visit(position, opcode, instruction)) return {WalkStop::Visitor, position};
        } else {
            visit(position, opcode, instruction);
        }
        position += count;
    }
    return {};
}

// Calls visit(opcode, words of the instruction) for every instruction after
// the header; false when the module could not be walked to its end.
template <typename Visit>
bool forEachInstruction(std::span<const uint32_t> words, Visit&& visit) {
    return walkInstructions(words, [&](size_t, uint32_t opcode, std::span<const uint32_t> instruction) {
               visit(opcode, instruction);
           }).complete();
}

} // namespace Prismo::spirv
