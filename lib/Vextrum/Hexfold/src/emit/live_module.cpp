// The finished module: the code block with its stubs, data and unwind
// information, and what the loader binds and holds of it.

#include "hexfold/live_generator.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "emit/live_state.h"
#include "emit/trap_routines.h"
#include "emit/unwind_info.h"

namespace Hexfold {

using namespace Xbyak::util;

// What the holds keep once the result is gone; the registration goes first.
struct LiveGenerationResult::Holder {
    // Members are destroyed in reverse order, so declaring `code` before `unwind` drops the
    // registration while the code it describes still exists.
    std::unique_ptr<CodeBlock> code;
    std::unique_ptr<UnwindRegistration> unwind;
};

LiveGenerationResult::LiveGenerationResult() = default;
LiveGenerationResult::LiveGenerationResult(LiveGenerationResult&&) noexcept = default;

LiveGenerationResult& LiveGenerationResult::operator=(LiveGenerationResult&& other) noexcept {
    if (this == &other) return *this;
    // Outstanding holds get the old code before it is overwritten. With no holds, the old
    // registration is replaced first and the old code after it.
    hand_over();
    unwind = std::move(other.unwind);
    code = std::move(other.code);
    holder_ = std::move(other.holder_);
    good = other.good;
    code_size = other.code_size;
    functions = std::move(other.functions);
    reference_calls = std::move(other.reference_calls);
    import_calls = std::move(other.import_calls);
    sealed = other.sealed;
    return *this;
}

LiveGenerationResult::~LiveGenerationResult() { hand_over(); }

// Every hold shares one Holder, which stays empty while the result owns the code; `hand_over`
// fills it later. Null when there is no code to hold.
std::shared_ptr<const void> LiveGenerationResult::hold_code() {
    if (!code) return nullptr;
    if (!holder_) holder_ = std::make_shared<Holder>();
    return holder_;
}

// Resetting `holder_` last means the code dies here if no hold is left, and otherwise with the
// last hold.
void LiveGenerationResult::hand_over() {
    if (!holder_) return;
    holder_->unwind = std::move(unwind);
    holder_->code = std::move(code);
    holder_.reset();
}

// An index out of range throws from `at`, whereas `set_reference_symbol_target` ignores one.
std::pair<std::uint16_t, std::uint32_t> LiveGenerationResult::get_reference_symbol(std::size_t i) const {
    return {reference_calls.at(i).section, reference_calls.at(i).offset};
}

void LiveGenerationResult::set_reference_symbol_target(std::size_t i, tarnix::GuestFunction* target) {
    if (!sealed && i < reference_calls.size()) *reference_calls[i].slot = target;
}

// One import can have several call sites, each with its own slot, so every match is written. An
// index nobody calls writes nothing.
void LiveGenerationResult::populate_import_calls(std::size_t import_index, tarnix::GuestFunction* target) {
    if (sealed) return;
    auto [begin, end] = import_calls.equal_range(import_index);
    for (auto it = begin; it != end; ++it) *it->second = target;
}

// Once this succeeds it stays true and the two binding methods do nothing; after a failure it can
// be tried again.
bool LiveGenerationResult::seal() {
    if (!sealed && code) sealed = code->seal_data();
    return sealed;
}

// Emits the last stubs, resolves what had to wait for final offsets, then moves the block into the
// result. `good` is set only at the very end, so each early return leaves it untouched.
LiveGenerationResult LiveGenerator::finish() {
    LiveGenerationResult result;
    State& s = *state_;
    if (failed()) {
        return result;
    }
    // The stubs of unbound outside calls follow the last function.
    auto& e = s.e();
    const std::size_t stubs_start = e.getSize();
    // A switch-error stub runs in the frame of the function that jumped to it,
    // so its unwind information is that function's after the prologue.
    struct InFrameStub {
        std::size_t start, end, frame;
    };
    std::vector<InFrameStub> in_frame_stubs;
    for (State::SwitchError& error : s.switch_errors) {
        std::size_t start = e.getSize();
        e.L(*error.stub);
        e.mov(rdi, reinterpret_cast<std::uintptr_t>(s.block->data(error.name)));
        e.mov(esi, error.jr_vram);
        e.mov(edx, error.table_vram);
        s.call_host(reinterpret_cast<const void*>(s.inputs.switch_error));
        in_frame_stubs.push_back({start, e.getSize(), error.frame});
    }
    for (State::OutsideCall& call : s.outside_calls) {
        e.L(*call.stub);
        e.sub(rsp, 8); // the alignment a call expects
        if (call.import) {
            e.mov(edi, static_cast<std::uint32_t>(call.index));
            s.call_host(reinterpret_cast<const void*>(&unbound_import));
        } else {
            e.mov(edi, call.section);
            e.mov(esi, call.offset);
            s.call_host(reinterpret_cast<const void*>(&unbound_reference));
        }
    }
    // A local call to a function that was never started fails the module.
    for (auto [function, end] : s.local_calls) {
        if (!s.started[function]) {
            s.block->fail();
            break;
        }
        // The target is the inner entry, not the outer one: the caller already runs with the
        // guest's rounding.
        s.patch_jump(end, s.entries[function]);
    }
    if (!s.block->finish_code()) {
        return result;
    }
    for (State::OutsideCall& call : s.outside_calls) {
        auto** slot = reinterpret_cast<tarnix::GuestFunction**>(s.block->data(call.slot));
        *slot = reinterpret_cast<tarnix::GuestFunction*>(const_cast<std::uint8_t*>(s.block->running(call.stub->getAddress())));
        // A dead call's slot is filled too, but it is not listed, so it takes no index among the
        // reference calls.
        if (call.dead) {
            continue;
        } else if (call.import) {
            result.import_calls.emplace(call.index, slot);
        } else {
            result.reference_calls.push_back({call.section, call.offset, slot});
        }
    }
    // These own labels, which must go before the block leaves the state, and only after the loop
    // above has read their addresses.
    s.outside_calls.clear();
    s.switch_errors.clear();
    result.functions.resize(s.entries.size());
    // Functions never started keep a null pointer. The others get the outer entry, since host code
    // has to switch rounding on the way in.
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
        if (s.started[i]) {
            result.functions[i] = reinterpret_cast<tarnix::GuestFunction*>(
                const_cast<std::uint8_t*>(s.block->code() + s.outer_entries[i]));
        }
    }
    result.code_size = s.block->code_size();
    // A function runs until the next one starts.
    std::vector<FunctionUnwind> unwind;
    unwind.reserve(s.frames.size() + in_frame_stubs.size() + 1);
    unwind.push_back({s.block->code() + s.enter, s.enter_end - s.enter, s.enter_frame});
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        // With a start of 0x110 and the next outer entry at 0x200, the range is 0xF0 bytes. The
        // last function ends where the stubs begin.
        std::size_t end = i + 1 < s.frames.size() ? s.frames[i + 1].outer : stubs_start;
        unwind.push_back({s.block->code() + s.frames[i].start, end - s.frames[i].start, s.frames[i].layout});
    }
    for (const InFrameStub& stub : in_frame_stubs) {
        FrameLayout layout = s.frames[stub.frame].layout;
        // Zero offsets mark every push and the stack adjustment as already done at the stub's
        // first byte.
        std::fill(std::begin(layout.push_ends), std::end(layout.push_ends), 0);
        layout.adjust_end = 0;
        unwind.push_back({s.block->code() + stub.start, stub.end - stub.start, layout});
    }
    result.unwind = std::make_unique<UnwindRegistration>(unwind);
    s.open_branch.reset();
    s.labels.clear();
    s.entries.clear();
    // Only the owning pointer moves, so the addresses in the slots, `functions` and the
    // registration stay valid. The state has no block from here on.
    result.code = std::move(s.block);
    result.good = true;
    return result;
}

} // namespace Hexfold
