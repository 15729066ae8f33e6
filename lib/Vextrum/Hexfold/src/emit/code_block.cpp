#include "emit/code_block.h"

#include <cstring>

#include "platform/virtual_memory.h"

namespace Hexfold {
namespace {

std::size_t round_to_pages(std::size_t size) {
    std::size_t page = platform::page_size();
    return (std::max<std::size_t>(size, 1) + page - 1) / page * page;
}

} // namespace

std::unique_ptr<CodeBlock> CodeBlock::create(std::size_t code_capacity, std::size_t data_capacity) {
    std::size_t code_bytes = round_to_pages(code_capacity);
    std::size_t data_bytes = round_to_pages(data_capacity);
    std::uint8_t* base = platform::reserve_memory(code_bytes + data_bytes);
    if (!base) {
        return nullptr;
    }
    if (!platform::protect_memory(base, code_bytes + data_bytes, platform::Protection::ReadWrite)) {
        platform::release_memory(base, code_bytes + data_bytes);
        return nullptr;
    }
    return std::unique_ptr<CodeBlock>(new CodeBlock(base, code_bytes, data_bytes));
}

CodeBlock::CodeBlock(std::uint8_t* base, std::size_t code_bytes, std::size_t data_bytes)
    : base_(base), code_bytes_(code_bytes), data_bytes_(data_bytes), data_(base + code_bytes) {
    // The error state is per thread and sticky; a block starts from a clean one.
    Xbyak::ClearError();
    // A buffer of our own: the assembler neither allocates nor changes its rights.
    emitter_ = std::make_unique<Xbyak::CodeGenerator>(code_bytes_, base_);
}

CodeBlock::~CodeBlock() {
    emitter_.reset();
    platform::release_memory(base_, code_bytes_ + data_bytes_);
}

std::optional<std::size_t> CodeBlock::allocate_data(std::size_t size, std::size_t alignment) {
    std::size_t offset = (data_used_ + alignment - 1) & ~(alignment - 1);
    if (offset > data_bytes_ || size > data_bytes_ - offset) {
        failed_ = true;
        return std::nullopt;
    }
    data_used_ = offset + size;
    std::memset(data_ + offset, 0, size);
    return offset;
}

bool CodeBlock::failed() const { return failed_ || Xbyak::GetError() != 0; }

bool CodeBlock::finish_code() {
    if (code_finished_) {
        return !failed();
    }
    if (emitter_->hasUndefinedLabel()) {
        failed_ = true;
    }
    if (failed()) {
        return false;
    }
    code_finished_ = platform::protect_memory(base_, code_bytes_, platform::Protection::ReadExecute);
    if (!code_finished_) {
        failed_ = true;
    }
    return code_finished_;
}

bool CodeBlock::seal_data() { return platform::protect_memory(data_, data_bytes_, platform::Protection::ReadOnly); }

} // namespace Hexfold
