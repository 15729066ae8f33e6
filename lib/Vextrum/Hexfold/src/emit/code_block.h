#pragma once

// One block of generated code and the data it reads, in a mapping of our own:
// the code pages first, then the data pages (call slots, jump tables, strings).
// The code pages are read-execute from the start and are written through a
// second, read-write view of the same memory elsewhere, so emission changes no
// rights (each change flushes the address translations, which on some machines
// cost a quarter of a translation). The data is written while read-write;
// sealing it makes it read-only. No mapping is ever writable and executable.
// The assembler's errors are recorded, never thrown; its error state is per
// thread, so a thread emits into one block at a time.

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

    // Emission; only before finish_code. The assembler writes the writable
    // view: addresses it gives (a label's, the buffer's) are there, and
    // running() turns them into the addresses that run.
    Xbyak::CodeGenerator& emitter() { return *emitter_; }
    const std::uint8_t* running(const std::uint8_t* written) const { return base_ + (written - written_); }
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

    // Ends emission. False, with nothing to run, when emission failed,
    // overflowed or left a label undefined.
    bool finish_code();
    // Makes the data read-only.
    bool seal_data();

    void fail() { failed_ = true; }
    bool failed() const;
    // Where the code runs.
    const std::uint8_t* code() const { return base_; }
    std::size_t code_size() const { return emitter_->getSize(); }
    // The code's view that runs, then the data.
    const std::uint8_t* mapping() const { return base_; }
    std::size_t mapping_size() const { return code_bytes_ + data_bytes_; }
    // The code's view that is written, code_capacity() bytes; only before
    // finish_code.
    std::uint8_t* writable_view() const { return written_; }

private:
    CodeBlock(std::uint8_t* base, std::uint8_t* written, std::size_t code_bytes, std::size_t data_bytes);

    std::uint8_t* base_;
    std::uint8_t* written_;
    std::size_t code_bytes_;
    std::size_t data_bytes_;
    std::uint8_t* data_;
    std::size_t data_used_ = 0;
    std::size_t code_backed_ = 0; // bytes of code and of data already backed
    std::size_t data_backed_ = 0;
    std::unique_ptr<Xbyak::CodeGenerator> emitter_;
    bool failed_ = false;
    bool code_finished_ = false;
    bool data_sealed_ = false;
};

} // namespace Hexfold
