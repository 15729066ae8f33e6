// The code block's memory as the kernel reports it, and the assembler's errors
// turned into a failed block instead of exceptions.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emit/code_block.h"

namespace {

using Hexfold::CodeBlock;

// The permission strings ("r-xp") of every mapping that overlaps [begin, end).
std::vector<std::string> permissions(const std::uint8_t* begin, const std::uint8_t* end) {
    std::vector<std::string> result;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        std::size_t dash = range.find('-');
        auto low = std::stoull(range.substr(0, dash), nullptr, 16);
        auto high = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (low < reinterpret_cast<std::uintptr_t>(end) && high > reinterpret_cast<std::uintptr_t>(begin)) {
            result.push_back(perms);
        }
    }
    return result;
}

bool writable_and_executable(const std::vector<std::string>& perms) {
    for (const std::string& p : perms) {
        if (p.size() >= 3 && p[1] == 'w' && p[2] == 'x') return true;
    }
    return false;
}

TEST(CodeBlock, WrittenReadWriteThenRunReadExecuteNeverBoth) {
    auto block = CodeBlock::create(100, 64);
    ASSERT_TRUE(block);
    const std::uint8_t* code_begin = block->mapping();
    const std::uint8_t* data_begin = block->data(0);
    const std::uint8_t* end = block->mapping() + block->mapping_size();

    std::size_t slot = *block->allocate_data(8, 8);
    std::uint64_t value = 0x123456789ABCDEF0;
    std::memcpy(block->data(slot), &value, 8);
    auto& e = block->emitter();
    e.mov(e.rax, reinterpret_cast<std::uintptr_t>(block->data(slot)));
    e.mov(e.rax, e.ptr[e.rax]);
    e.ret();
    EXPECT_EQ(permissions(code_begin, end), std::vector<std::string>{"rw-p"});

    ASSERT_TRUE(block->finish_code());
    EXPECT_EQ(permissions(code_begin, data_begin), std::vector<std::string>{"r-xp"});
    EXPECT_EQ(permissions(data_begin, end), std::vector<std::string>{"rw-p"});
    ASSERT_TRUE(block->seal_data());
    EXPECT_EQ(permissions(data_begin, end), std::vector<std::string>{"r--p"});
    EXPECT_FALSE(writable_and_executable(permissions(code_begin, end)));

    auto function = reinterpret_cast<std::uint64_t (*)()>(const_cast<std::uint8_t*>(block->code()));
    EXPECT_EQ(function(), value);
}

TEST(CodeBlock, AssemblerErrorsFailTheBlockWithoutThrowing) {
    // More code than the block holds.
    auto small = CodeBlock::create(16, 16);
    ASSERT_TRUE(small);
    std::size_t page = small->mapping_size() / 2;
    for (std::size_t i = 0; i < page + 1; ++i) small->emitter().nop();
    EXPECT_TRUE(small->failed());
    EXPECT_FALSE(small->finish_code());
    EXPECT_EQ(permissions(small->mapping(), small->data(0)), std::vector<std::string>{"rw-p"});

    // A jump to a label that is never defined.
    auto dangling = CodeBlock::create(64, 16);
    ASSERT_TRUE(dangling);
    EXPECT_FALSE(dangling->failed()); // the previous block's error stays with it
    Xbyak::Label nowhere;
    dangling->emitter().jmp(nowhere);
    EXPECT_FALSE(dangling->finish_code());

    // More data than the data area holds.
    auto data = CodeBlock::create(64, 16);
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->allocate_data(data->mapping_size() / 2, 8).has_value());
    EXPECT_FALSE(data->allocate_data(1, 1).has_value());
    EXPECT_TRUE(data->failed());
}

TEST(CodeBlock, AMappingLeftByAnotherBlockStartsWritableNotExecutableAndZeroed) {
    // A block written, run and sealed, then destroyed: its mapping may serve the
    // next block of the same size.
    // Its code takes one page of three: only that page becomes executable.
    {
        auto first = CodeBlock::create(3 * 4096, 4096);
        ASSERT_TRUE(first);
        std::size_t slot = *first->allocate_data(64, 8);
        std::memset(first->data(slot), 0xAB, 64);
        auto& e = first->emitter();
        e.mov(e.eax, 1);
        e.ret();
        first->prepare_code(3 * 4096);
        ASSERT_TRUE(first->finish_code());
        ASSERT_TRUE(first->seal_data());
        const std::uint8_t* code = first->mapping();
        EXPECT_EQ(permissions(code, code + 4096), std::vector<std::string>{"r-xp"});
        EXPECT_EQ(permissions(code + 4096, first->data(0)), std::vector<std::string>{"rw-p"});
        EXPECT_EQ(permissions(first->data(0), code + first->mapping_size()), std::vector<std::string>{"r--p"});
    }
    auto second = CodeBlock::create(3 * 4096, 4096);
    ASSERT_TRUE(second);
    const std::uint8_t* begin = second->mapping();
    const std::uint8_t* end = begin + second->mapping_size();
    EXPECT_EQ(permissions(begin, end), std::vector<std::string>{"rw-p"});
    // Data handed out reads as zero, whatever the last block left there.
    std::size_t slot = *second->allocate_data(64, 8);
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(second->data(slot)[i], 0) << "byte " << i;
    second->prepare_code(3 * 4096); // more than the block holds: backs what there is
    auto& e = second->emitter();
    e.mov(e.eax, 2);
    e.ret();
    ASSERT_TRUE(second->finish_code());
    EXPECT_FALSE(writable_and_executable(permissions(begin, end)));
    auto function = reinterpret_cast<int (*)()>(const_cast<std::uint8_t*>(second->code()));
    EXPECT_EQ(function(), 2);
}

// A destroyed block whose mapping is not kept for another leaves nothing
// behind; the ones kept are read-write from their first page to their last,
// whether their data was sealed or not.
TEST(CodeBlock, DestroyedBlocksLeaveNothingExecutable) {
    constexpr std::size_t kCode = 5 * 4096, kData = 2 * 4096; // a size no other test uses
    std::vector<std::pair<const std::uint8_t*, std::size_t>> mappings;
    {
        std::vector<std::unique_ptr<CodeBlock>> blocks;
        for (int i = 0; i < 4; ++i) {
            blocks.push_back(CodeBlock::create(kCode, kData));
            ASSERT_TRUE(blocks.back());
            auto& e = blocks.back()->emitter();
            e.mov(e.eax, i);
            e.ret();
            ASSERT_TRUE(blocks.back()->allocate_data(8, 8));
            ASSERT_TRUE(blocks.back()->finish_code());
            if (i % 2 == 0) {
                ASSERT_TRUE(blocks.back()->seal_data());
            }
            mappings.emplace_back(blocks.back()->mapping(), blocks.back()->mapping_size());
        }
    }
    std::size_t kept = 0;
    for (auto [begin, size] : mappings) {
        const std::vector<std::string> perms = permissions(begin, begin + size);
        if (perms.empty()) continue;
        ++kept;
        EXPECT_EQ(perms, std::vector<std::string>{"rw-p"});
    }
    EXPECT_LE(kept, 2u);
}

} // namespace
