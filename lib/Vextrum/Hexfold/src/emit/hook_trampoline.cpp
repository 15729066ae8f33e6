#include "hexfold/hook_trampoline.h"

#include "emit/code_block.h"

namespace Hexfold {

HookTrampoline::HookTrampoline() = default;
HookTrampoline::HookTrampoline(HookTrampoline&&) noexcept = default;
HookTrampoline& HookTrampoline::operator=(HookTrampoline&&) noexcept = default;
HookTrampoline::~HookTrampoline() = default;

void HookTrampoline::release() {
    code.reset();
    entry = nullptr;
}

HookTrampoline create_hook_trampoline(HookTarget* target, std::uint64_t argument) {
    using namespace Xbyak::util;
    HookTrampoline trampoline;
    std::unique_ptr<CodeBlock> block = CodeBlock::create(64, 1);
    if (!block) {
        return trampoline;
    }
    // rdi and rsi (rdram, context) pass through; a tail jump leaves no frame of
    // its own for the unwinder to find.
    auto& e = block->emitter();
    e.mov(rdx, argument);
    e.mov(rax, reinterpret_cast<std::uintptr_t>(target));
    e.jmp(rax);
    if (!block->finish_code() || !block->seal_data()) {
        return trampoline;
    }
    trampoline.entry = reinterpret_cast<tarnix::GuestFunction*>(const_cast<std::uint8_t*>(block->code()));
    trampoline.code = std::move(block);
    return trampoline;
}

} // namespace Hexfold
