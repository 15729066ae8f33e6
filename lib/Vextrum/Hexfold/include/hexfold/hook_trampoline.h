#pragma once

// A translated-function shape around a host function that takes one more,
// fixed argument (mod-aware exports, stubs of missing optional dependencies).

#include <cstdint>
#include <memory>

#include "tarnix/register_context.h"

namespace Hexfold {

class CodeBlock;

using HookTarget = void(std::uint8_t* rdram, tarnix::RegisterContext* ctx, std::uint64_t argument);

struct HookTrampoline {
    HookTrampoline();
    HookTrampoline(HookTrampoline&&) noexcept;
    HookTrampoline& operator=(HookTrampoline&&) noexcept;
    ~HookTrampoline();

    std::unique_ptr<CodeBlock> code;
    tarnix::GuestFunction* entry = nullptr;

    void release();
};

// `entry` calls target(rdram, ctx, argument) as its last act, so target's return
// is the trampoline's. An empty trampoline (null entry) when no code could be made.
HookTrampoline create_hook_trampoline(HookTarget* target, std::uint64_t argument);

} // namespace Hexfold
