#pragma once

// The code block a module is written into, the direct encoder that writes
// most of its instructions, and the module's failure flag: what every part of
// emission shares.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "emit/code_block.h"
#include "emit/x86_writer.h"

namespace Hexfold {

struct Emission {
    std::unique_ptr<CodeBlock> block;
    // The common instructions, written straight into the same buffer.
    std::optional<X86Writer> writer;
    bool failed = false;

    Xbyak::CodeGenerator& e() { return block->emitter(); }
    X86Writer& w() { return *writer; }
    std::size_t e_size() const { return block->emitter().getSize(); }

    // The 32-bit displacement (of a jump, call or rip-relative operand) ending
    // at `end`; an assembler that overflowed has stopped writing, and the block fails anyway.
    void patch_jump(std::size_t end, std::size_t target) {
        if (block->failed() || end < 4 || end > e().getSize()) return;
        e().rewrite(end - 4, static_cast<std::uint32_t>(target - end), 4);
    }
    // Code written earlier, written again in place.
    void rewrite(std::size_t at, const std::uint8_t* bytes, std::size_t size) {
        if (block->failed() || at + size > e().getSize()) return;
        std::memcpy(block->writable_view() + at, bytes, size);
    }
};

} // namespace Hexfold
