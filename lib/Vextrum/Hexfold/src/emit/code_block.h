#pragma once

// One block of generated code and the data it reads, in a mapping of our own:
// the code pages first, then the data pages (call slots, jump tables, strings).
// Both are written while read-write; finishing the code makes it read-execute,
// sealing the data makes it read-only. No page is ever writable and executable
// at once. The assembler's errors are recorded, never thrown; its error state
// is per thread, so a thread emits into one block at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <xbyak/xbyak.h>

namespace Hexfold {

class CodeBlock {
public:
    // Null when the address space cannot be had.
    static std::unique_ptr<CodeBlock> create(std::size_t code_capacity, std::size_t data_capacity);
    ~CodeBlock();

    CodeBlock(const CodeBlock&) = delete;
    CodeBlock& operator=(const CodeBlock&) = delete;

    // Emission; only before finish_code.
    Xbyak::CodeGenerator& emitter() { return *emitter_; }
    // The bytes the emitter's buffer holds.
    std::size_t code_capacity() const { return code_bytes_; }

    // Makes sure the next `bytes` of code have pages behind them. Each page
    // that code first lands on would otherwise cost a fault of its own; this
    // backs them in larger steps, each one call. Only a matter of speed.
    void prepare_code(std::size_t bytes);

    // Zeroed data bytes at the given alignment (a power of two), or nothing when
    // the data area is full (which also fails the block).
    std::optional<std::size_t> allocate_data(std::size_t size, std::size_t alignment);
    // Writable until seal_data; the address is final.
    std::uint8_t* data(std::size_t offset) { return data_ + offset; }

    // Makes the pages the code lies on read-execute; the unused rest of the
    // code area stays read-write, and so never runs. False, with nothing executable, when
    // emission failed, overflowed or left a label undefined.
    bool finish_code();
    // Makes the data read-only.
    bool seal_data();

    void fail() { failed_ = true; }
    bool failed() const;
    const std::uint8_t* code() const { return base_; }
    std::size_t code_size() const { return emitter_->getSize(); }
    const std::uint8_t* mapping() const { return base_; }
    std::size_t mapping_size() const { return code_bytes_ + data_bytes_; }

private:
    CodeBlock(std::uint8_t* base, std::size_t code_bytes, std::size_t data_bytes);

    std::uint8_t* base_;
    std::size_t code_bytes_;
    std::size_t data_bytes_;
    std::uint8_t* data_;
    std::size_t data_used_ = 0;
    std::size_t code_backed_ = 0; // bytes of code and of data already backed
    std::size_t data_backed_ = 0;
    std::unique_ptr<Xbyak::CodeGenerator> emitter_;
    bool failed_ = false;
    bool code_finished_ = false;
    std::size_t code_protected_ = 0; // bytes of code made read-execute
    bool data_sealed_ = false;
};

} // namespace Hexfold
