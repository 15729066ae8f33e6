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
#include "platform/code_patch.h"

namespace {

using Hexfold::CodeBlock;

// Of every mapping that overlaps [begin, end): its permission string ("r-xp"),
// or with `names` its file's name, as /proc/self/maps gives them.
std::vector<std::string> permissions(const std::uint8_t* begin, const std::uint8_t* end, bool names = false) {
    std::vector<std::string> result;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, name;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, name);
        std::size_t dash = range.find('-');
        auto low = std::stoull(range.substr(0, dash), nullptr, 16);
        auto high = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (low < reinterpret_cast<std::uintptr_t>(end) && high > reinterpret_cast<std::uintptr_t>(begin)) {
            result.push_back(names ? name : perms);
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

// Both views of a block's code and its data: no mapping writable and executable.
bool never_both(const CodeBlock& block) {
    const std::uint8_t* begin = block.mapping();
    const std::uint8_t* view = block.writable_view();
    return !writable_and_executable(permissions(begin, begin + block.mapping_size())) &&
           !writable_and_executable(permissions(view, view + block.code_capacity()));
}

using Perms = std::vector<std::string>;

TEST(CodeBlock, WrittenThroughOneViewRunInTheOtherNeverBoth) {
    auto block = CodeBlock::create(100, 64);
    ASSERT_TRUE(block);
    const std::uint8_t* code_begin = block->mapping();
    const std::uint8_t* data_begin = block->data(0);
    const std::uint8_t* end = block->mapping() + block->mapping_size();
    const std::uint8_t* view = block->writable_view();
    ASSERT_NE(view, code_begin);

    std::size_t slot = *block->allocate_data(8, 8);
    std::uint64_t value = 0x123456789ABCDEF0;
    std::memcpy(block->data(slot), &value, 8);
    auto& e = block->emitter();
    Xbyak::Label load;
    e.jmp(load);
    e.int3();
    e.L(load);
    e.mov(e.rax, reinterpret_cast<std::uintptr_t>(block->data(slot)));
    e.mov(e.rax, e.ptr[e.rax]);
    e.ret();
    // Runs where it was never written, from the first byte on: the same pages.
    // jmp +1 (eb 01), int3, then movabs rax.
    EXPECT_EQ(block->code()[0], 0xEB);
    EXPECT_EQ(block->code()[1], 0x01);
    EXPECT_EQ(block->code()[2], 0xCC);
    EXPECT_EQ(block->code()[4], 0xB8);
    EXPECT_EQ(block->running(load.getAddress()), block->code() + 3);
    EXPECT_EQ(permissions(code_begin, data_begin), Perms{"r-xs"});
    EXPECT_EQ(permissions(view, view + block->code_capacity()), Perms{"rw-s"});
    EXPECT_EQ(permissions(data_begin, end), Perms{"rw-p"});

    ASSERT_TRUE(block->finish_code());
    EXPECT_EQ(permissions(code_begin, data_begin), Perms{"r-xs"});
    ASSERT_TRUE(block->seal_data());
    EXPECT_EQ(permissions(data_begin, end), Perms{"r--p"});
    EXPECT_TRUE(never_both(*block));

    auto function = reinterpret_cast<std::uint64_t (*)()>(const_cast<std::uint8_t*>(block->code()));
    EXPECT_EQ(function(), value);
}

// Entry patches write into code that runs, whatever its mapping.
TEST(CodeBlock, RunningCodeCanBePatched) {
    auto block = CodeBlock::create(64, 16);
    ASSERT_TRUE(block);
    auto& e = block->emitter();
    e.mov(e.eax, 1);
    e.ret();
    ASSERT_TRUE(block->finish_code());
    auto function = reinterpret_cast<int (*)()>(const_cast<std::uint8_t*>(block->code()));
    ASSERT_EQ(function(), 1);
    const std::uint8_t mov_eax_7[] = {0xB8, 7, 0, 0, 0};
    std::uint8_t previous[5] = {};
    ASSERT_TRUE(platform::patch_code(const_cast<std::uint8_t*>(block->code()), mov_eax_7, previous));
    EXPECT_EQ(previous[0], 0xB8);
    EXPECT_EQ(previous[1], 1);
    EXPECT_EQ(function(), 7);
    EXPECT_EQ(block->writable_view()[1], 7);
    EXPECT_TRUE(never_both(*block));
}

TEST(CodeBlock, AssemblerErrorsFailTheBlockWithoutThrowing) {
    // More code than the block holds.
    auto small = CodeBlock::create(16, 16);
    ASSERT_TRUE(small);
    std::size_t page = small->mapping_size() / 2;
    for (std::size_t i = 0; i < page + 1; ++i) small->emitter().nop();
    EXPECT_TRUE(small->failed());
    EXPECT_FALSE(small->finish_code());
    EXPECT_TRUE(never_both(*small));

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

TEST(CodeBlock, AMappingLeftByAnotherBlockHoldsNoCodeOfItAndZeroedData) {
    // A block written, run and sealed, then destroyed: its mapping may serve the
    // next block of the same size.
    const std::uint8_t* first_code = nullptr;
    {
        auto first = CodeBlock::create(3 * 4096, 4096);
        ASSERT_TRUE(first);
        first_code = first->code();
        std::size_t slot = *first->allocate_data(64, 8);
        std::memset(first->data(slot), 0xAB, 64);
        auto& e = first->emitter();
        e.mov(e.eax, 1);
        e.ret();
        first->prepare_code(3 * 4096);
        ASSERT_TRUE(first->finish_code());
        ASSERT_TRUE(first->seal_data());
        auto function = reinterpret_cast<int (*)()>(const_cast<std::uint8_t*>(first->code()));
        ASSERT_EQ(function(), 1);
        EXPECT_EQ(permissions(first->data(0), first->mapping() + first->mapping_size()), Perms{"r--p"});
    }
    auto second = CodeBlock::create(3 * 4096, 4096);
    ASSERT_TRUE(second);
    const std::uint8_t* begin = second->mapping();
    const std::uint8_t* end = begin + second->mapping_size();
    EXPECT_EQ(permissions(begin, second->data(0)), Perms{"r-xs"});
    EXPECT_EQ(permissions(second->data(0), end), Perms{"rw-p"});
    EXPECT_TRUE(never_both(*second));
    // What the first block wrote (mov eax, 1: 5 bytes; ret) is int3s now, the
    // rest as it was, zero.
    if (begin == first_code) {
        for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(begin[i], 0xCC) << "byte " << i;
    }
    for (std::size_t i = begin == first_code ? 6 : 0; i < second->code_capacity(); ++i) {
        ASSERT_EQ(begin[i], 0) << "byte " << i;
    }
    // Data handed out reads as zero, whatever the last block left there.
    std::size_t slot = *second->allocate_data(64, 8);
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(second->data(slot)[i], 0) << "byte " << i;
    second->prepare_code(3 * 4096); // more than the block holds: backs what there is
    auto& e = second->emitter();
    e.mov(e.eax, 2);
    e.ret();
    ASSERT_TRUE(second->finish_code());
    auto function = reinterpret_cast<int (*)()>(const_cast<std::uint8_t*>(second->code()));
    EXPECT_EQ(function(), 2);
}

// A destroyed block whose mapping is not kept for another leaves nothing
// behind, neither view; the ones kept hold no code to run and read-write
// data, whether their data was sealed or not.
TEST(CodeBlock, DestroyedBlocksLeaveNothingToRun) {
    constexpr std::size_t kCode = 5 * 4096, kData = 2 * 4096; // a size no other test uses
    struct Left {
        const std::uint8_t* begin;
        const std::uint8_t* view;
    };
    std::vector<Left> left;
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
            left.push_back({blocks.back()->mapping(), blocks.back()->writable_view()});
        }
    }
    // Address space set free may serve other mappings since: the blocks' own
    // are told by their memory object's name.
    const auto ours = [](const std::uint8_t* begin) {
        const Perms names = permissions(begin, begin + kCode, true);
        return names.size() == 1 && names[0].find("generated code") != std::string::npos;
    };
    std::size_t kept = 0;
    for (auto [begin, view] : left) {
        if (!ours(begin)) {
            EXPECT_FALSE(ours(view)) << "a released block's writable view stays";
            continue;
        }
        ++kept;
        EXPECT_TRUE(ours(view));
        EXPECT_EQ(permissions(begin, begin + kCode), Perms{"r-xs"});
        EXPECT_EQ(permissions(view, view + kCode), Perms{"rw-s"});
        EXPECT_EQ(permissions(begin + kCode, begin + kCode + kData), Perms{"rw-p"});
        for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(begin[i], 0xCC) << "byte " << i;
    }
    EXPECT_LE(kept, 2u);
}

} // namespace
