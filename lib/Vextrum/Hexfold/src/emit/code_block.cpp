#include "emit/code_block.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/virtual_memory.h"

namespace Hexfold {
namespace {

std::size_t round_to_pages(std::size_t size) {
    std::size_t page = platform::page_size();
    return (std::max<std::size_t>(size, 1) + page - 1) / page * page;
}

// The first step of backing code or data, and the least: code doubles from there.
constexpr std::size_t kFirstBackedCode = 64u << 10;
constexpr std::size_t kBackedDataStep = 16u << 10;

// Backs [from, to) of a region of `capacity` bytes at `base`, in whole pages;
// returns the new end of what is backed.
std::size_t back(std::uint8_t* base, std::size_t capacity, std::size_t from, std::size_t to) {
    to = std::min(round_to_pages(to), capacity);
    if (to <= from) return from;
    // Failure leaves the pages to arrive on first touch.
    platform::populate_memory(base + from, to - from);
    return to;
}

// Mappings of blocks that are gone, kept read-write for the next block of the
// same size. The pages a block has touched stay with its mapping; a fresh page
// costs far more on first touch than the whole emission of the code it holds,
// so a module translated again (a mod reloaded, a second module) reuses them.
// A few mappings of each size at most, each with the pages its block used.
struct Recycled {
    std::uint8_t* base;
    std::uint8_t* written;
    std::size_t code_bytes;
    std::size_t data_bytes;
    std::size_t code_backed;
    std::size_t data_backed;
};
constexpr std::size_t kRecycledMax = 2;
std::mutex g_recycled_mutex;
std::vector<Recycled> g_recycled;

} // namespace

std::unique_ptr<CodeBlock> CodeBlock::create(std::size_t code_capacity, std::size_t data_capacity) {
    std::size_t code_bytes = round_to_pages(code_capacity);
    std::size_t data_bytes = round_to_pages(data_capacity);
    {
        std::lock_guard lock(g_recycled_mutex);
        for (auto it = g_recycled.begin(); it != g_recycled.end(); ++it) {
            if (it->code_bytes == code_bytes && it->data_bytes == data_bytes) {
                std::unique_ptr<CodeBlock> block(new CodeBlock(it->base, it->written, code_bytes, data_bytes));
                block->code_backed_ = it->code_backed;
                block->data_backed_ = it->data_backed;
                g_recycled.erase(it);
                return block;
            }
        }
    }
    std::uint8_t* base = platform::reserve_memory(code_bytes + data_bytes);
    if (!base) {
        return nullptr;
    }
    std::uint8_t* written = platform::map_executable_with_writable_view(base, code_bytes);
    if (!written) {
        platform::release_memory(base, code_bytes + data_bytes);
        return nullptr;
    }
    if (!platform::protect_memory(base + code_bytes, data_bytes, platform::Protection::ReadWrite)) {
        platform::release_memory(written, code_bytes);
        platform::release_memory(base, code_bytes + data_bytes);
        return nullptr;
    }
    return std::unique_ptr<CodeBlock>(new CodeBlock(base, written, code_bytes, data_bytes));
}

CodeBlock::CodeBlock(std::uint8_t* base, std::uint8_t* written, std::size_t code_bytes, std::size_t data_bytes)
    : base_(base), written_(written), code_bytes_(code_bytes), data_bytes_(data_bytes), data_(base + code_bytes) {
    // The error state is per thread and sticky; a block starts from a clean one.
    Xbyak::ClearError();
    // A buffer of our own: the assembler neither allocates nor changes its rights.
    emitter_ = std::make_unique<Xbyak::CodeGenerator>(code_bytes_, written_);
}

CodeBlock::~CodeBlock() {
    // Kept for the next block only once nothing in it can run any more, and
    // only while fewer than kRecycledMax of its size wait; released at once
    // otherwise. Its code stays mapped to run, so what it wrote becomes int3s:
    // nothing of it runs again, whatever still points there. Sealed data
    // becomes read-write again in one call.
    auto room = [&] {
        const auto same_size = std::count_if(g_recycled.begin(), g_recycled.end(), [&](const Recycled& r) {
            return r.code_bytes == code_bytes_ && r.data_bytes == data_bytes_;
        });
        return static_cast<std::size_t>(same_size) < kRecycledMax;
    };
    const std::size_t written = std::min(emitter_->getSize(), code_bytes_);
    emitter_.reset();
    bool keep = false;
    {
        std::lock_guard lock(g_recycled_mutex);
        keep = room();
    }
    if (keep && (!data_sealed_ || platform::protect_memory(data_, data_bytes_, platform::Protection::ReadWrite))) {
        std::memset(written_, 0xCC, written);
        std::lock_guard lock(g_recycled_mutex);
        if (room()) { // another block may have taken the place meanwhile
            g_recycled.push_back({base_, written_, code_bytes_, data_bytes_, code_backed_, data_backed_});
            return;
        }
    }
    platform::release_memory(written_, code_bytes_);
    platform::release_memory(base_, code_bytes_ + data_bytes_);
}

void CodeBlock::prepare_code(std::size_t bytes) {
    if (code_finished_) return;
    const std::size_t needed = emitter_->getSize() + bytes;
    if (needed <= code_backed_) return;
    code_backed_ = back(written_, code_bytes_, code_backed_, std::max({needed, 2 * code_backed_, kFirstBackedCode}));
}

std::optional<std::size_t> CodeBlock::allocate_data(std::size_t size, std::size_t alignment) {
    std::size_t offset = (data_used_ + alignment - 1) & ~(alignment - 1);
    if (offset > data_bytes_ || size > data_bytes_ - offset) {
        failed_ = true;
        return std::nullopt;
    }
    data_used_ = offset + size;
    if (data_used_ > data_backed_) {
        data_backed_ = back(data_, data_bytes_, data_backed_, std::max(data_used_, data_backed_ + kBackedDataStep));
    }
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
    code_finished_ = true;
    return true;
}

bool CodeBlock::seal_data() {
    if (!platform::protect_memory(data_, data_bytes_, platform::Protection::ReadOnly)) return false;
    data_sealed_ = true;
    return true;
}

} // namespace Hexfold
