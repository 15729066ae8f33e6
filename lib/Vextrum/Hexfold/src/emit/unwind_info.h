#pragma once

// Unwind information for generated functions, registered with the host's
// unwinder. The runtime ends a destroyed game thread by throwing through
// translated code, and a frame the unwinder cannot read aborts the process.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Hexfold {

// The frame a generated function builds, as offsets from its first byte: the
// end of each of its pushes, in push order, with the register each saves
// (DWARF numbering), then the end of the stack adjustment, and the size of that
// adjustment. After the prologue the frame stays as it is at every call site.
struct FrameLayout {
    std::uint32_t push_ends[6];
    std::uint8_t pushed[6];
    std::uint32_t push_count;
    std::uint32_t adjust_end;
    std::uint32_t adjust_bytes;
};

struct FunctionUnwind {
    const std::uint8_t* begin;
    std::size_t size;
    FrameLayout frame;
};

// Owns the .eh_frame data of one code block while it is registered.
class UnwindRegistration {
public:
    UnwindRegistration() = default;
    explicit UnwindRegistration(const std::vector<FunctionUnwind>& functions);
    ~UnwindRegistration();
    UnwindRegistration(UnwindRegistration&& other) noexcept;
    UnwindRegistration& operator=(UnwindRegistration&& other) noexcept;

    bool registered() const { return registered_; }
    const std::vector<std::uint8_t>& eh_frame() const { return eh_frame_; }

private:
    void release();

    std::vector<std::uint8_t> eh_frame_;
    bool registered_ = false;
};

} // namespace Hexfold
