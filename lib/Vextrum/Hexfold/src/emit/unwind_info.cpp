#include "emit/unwind_info.h"

#include <cstring>
#include <utility>

// libgcc's unwinder: registers every CIE and FDE of an .eh_frame section that
// ends with a zero-length entry.
extern "C" void __register_frame(void* begin);
extern "C" void __deregister_frame(void* begin);

namespace Hexfold {
namespace {

// DWARF call-frame instructions and registers (x86-64 numbering).
constexpr std::uint8_t DW_CFA_advance_loc4 = 0x04;
constexpr std::uint8_t DW_CFA_def_cfa = 0x0C;
constexpr std::uint8_t DW_CFA_def_cfa_offset = 0x0E;
constexpr std::uint8_t DW_CFA_offset = 0x80; // | register, then ULEB128 factored offset
constexpr std::uint8_t DW_CFA_nop = 0x00;
constexpr std::uint8_t kRsp = 7, kReturnAddress = 16;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_uleb(std::vector<std::uint8_t>& out, std::uint32_t v) {
    do {
        std::uint8_t byte = v & 0x7F;
        v >>= 7;
        out.push_back(v ? byte | 0x80 : byte);
    } while (v);
}
// Pads an entry to 8 bytes and writes its length in front of it.
void close_entry(std::vector<std::uint8_t>& out, std::size_t start) {
    while ((out.size() - start) % 8 != 0) out.push_back(DW_CFA_nop);
    std::uint32_t length = static_cast<std::uint32_t>(out.size() - start - 4);
    std::memcpy(out.data() + start, &length, 4);
}

} // namespace

UnwindRegistration::UnwindRegistration(const std::vector<FunctionUnwind>& functions) {
    std::vector<std::uint8_t>& out = eh_frame_;
    // The CIE, an FDE of at most 88 bytes per function and the terminator, in
    // one allocation.
    out.reserve(32 + 88 * functions.size() + 4);
    // CIE: no augmentation, so FDE addresses are absolute 8-byte pointers.
    std::size_t cie = out.size();
    put_u32(out, 0);     // length, filled in
    put_u32(out, 0);     // CIE id
    out.push_back(1);    // version
    out.push_back(0);    // augmentation ""
    put_uleb(out, 1);    // code alignment
    out.push_back(0x78); // data alignment -8 (SLEB128)
    out.push_back(kReturnAddress);
    // At entry the CFA is rsp + 8 and the return address sits just below it.
    out.push_back(DW_CFA_def_cfa);
    put_uleb(out, kRsp);
    put_uleb(out, 8);
    out.push_back(DW_CFA_offset | kReturnAddress);
    put_uleb(out, 1);
    close_entry(out, cie);

    for (const FunctionUnwind& f : functions) {
        std::size_t fde = out.size();
        put_u32(out, 0);
        put_u32(out, static_cast<std::uint32_t>(out.size() - cie)); // distance back to the CIE
        put_u64(out, reinterpret_cast<std::uintptr_t>(f.begin));
        put_u64(out, f.size);
        std::uint32_t at = 0;
        std::uint32_t cfa = 8;
        for (std::uint32_t i = 0; i < f.frame.push_count && i < 6; ++i) {
            out.push_back(DW_CFA_advance_loc4);
            put_u32(out, f.frame.push_ends[i] - at);
            at = f.frame.push_ends[i];
            cfa += 8;
            out.push_back(DW_CFA_def_cfa_offset);
            put_uleb(out, cfa);
            out.push_back(static_cast<std::uint8_t>(DW_CFA_offset | f.frame.pushed[i]));
            put_uleb(out, cfa / 8);
        }
        out.push_back(DW_CFA_advance_loc4);
        put_u32(out, f.frame.adjust_end - at);
        out.push_back(DW_CFA_def_cfa_offset);
        put_uleb(out, cfa + f.frame.adjust_bytes);
        close_entry(out, fde);
    }
    put_u32(out, 0); // the terminator
    __register_frame(eh_frame_.data());
    registered_ = true;
}

UnwindRegistration::~UnwindRegistration() { release(); }

UnwindRegistration::UnwindRegistration(UnwindRegistration&& other) noexcept
    : eh_frame_(std::move(other.eh_frame_)), registered_(std::exchange(other.registered_, false)) {}

UnwindRegistration& UnwindRegistration::operator=(UnwindRegistration&& other) noexcept {
    if (this != &other) {
        release();
        eh_frame_ = std::move(other.eh_frame_);
        registered_ = std::exchange(other.registered_, false);
    }
    return *this;
}

void UnwindRegistration::release() {
    if (registered_) {
        __deregister_frame(eh_frame_.data());
        registered_ = false;
    }
}

} // namespace Hexfold
