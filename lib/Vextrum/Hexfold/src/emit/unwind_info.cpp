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

// Writes into room made beforehand: every entry has a known largest size, so
// the bytes go out without a check of the vector's capacity each.
class EntryWriter {
public:
    explicit EntryWriter(std::uint8_t* at) : at_(at) {}
    std::uint8_t* at() const { return at_; }
    void byte(std::uint8_t v) { *at_++ = v; }
    void u32(std::uint32_t v) {
        std::memcpy(at_, &v, 4); // the host is little-endian, as .eh_frame's words are
        at_ += 4;
    }
    void u64(std::uint64_t v) {
        std::memcpy(at_, &v, 8);
        at_ += 8;
    }
    void uleb(std::uint32_t v) {
        do {
            std::uint8_t low = v & 0x7F;
            v >>= 7;
            *at_++ = v ? low | 0x80 : low;
        } while (v);
    }
    // Pads the entry begun at `start` to 8 bytes and writes its length in front of it.
    void close_entry(std::uint8_t* start) {
        while ((at_ - start) % 8 != 0) *at_++ = DW_CFA_nop;
        const auto length = static_cast<std::uint32_t>(at_ - start - 4);
        std::memcpy(start, &length, 4);
    }

private:
    std::uint8_t* at_;
};

// The largest entries: the CIE (18 bytes, padded), and an FDE's 24 bytes of
// header, 9 per push and 11 for the adjustment (a 5-byte offset at most), padded.
constexpr std::size_t kCieRoom = 24, kFdeRoom = 96, kTerminator = 4;

} // namespace

UnwindRegistration::UnwindRegistration(const std::vector<FunctionUnwind>& functions) {
    // The CIE, the FDEs and the terminator, in one allocation.
    eh_frame_.resize(kCieRoom + kFdeRoom * functions.size() + kTerminator);
    std::uint8_t* const base = eh_frame_.data();
    EntryWriter out(base);
    // CIE: no augmentation, so FDE addresses are absolute 8-byte pointers.
    std::uint8_t* const cie = out.at();
    out.u32(0);     // length, filled in
    out.u32(0);     // CIE id
    out.byte(1);    // version
    out.byte(0);    // augmentation ""
    out.uleb(1);    // code alignment
    out.byte(0x78); // data alignment -8 (SLEB128)
    out.byte(kReturnAddress);
    // At entry the CFA is rsp + 8 and the return address sits just below it.
    out.byte(DW_CFA_def_cfa);
    out.uleb(kRsp);
    out.uleb(8);
    out.byte(DW_CFA_offset | kReturnAddress);
    out.uleb(1);
    out.close_entry(cie);

    for (const FunctionUnwind& f : functions) {
        std::uint8_t* const fde = out.at();
        out.u32(0);
        out.u32(static_cast<std::uint32_t>(out.at() - cie)); // distance back to the CIE
        out.u64(reinterpret_cast<std::uintptr_t>(f.begin));
        out.u64(f.size);
        std::uint32_t at = 0;
        std::uint32_t cfa = 8;
        for (std::uint32_t i = 0; i < f.frame.push_count && i < 6; ++i) {
            out.byte(DW_CFA_advance_loc4);
            out.u32(f.frame.push_ends[i] - at);
            at = f.frame.push_ends[i];
            cfa += 8;
            out.byte(DW_CFA_def_cfa_offset);
            out.uleb(cfa);
            out.byte(static_cast<std::uint8_t>(DW_CFA_offset | f.frame.pushed[i]));
            out.uleb(cfa / 8);
        }
        out.byte(DW_CFA_advance_loc4);
        out.u32(f.frame.adjust_end - at);
        out.byte(DW_CFA_def_cfa_offset);
        out.uleb(cfa + f.frame.adjust_bytes);
        out.close_entry(fde);
    }
    out.u32(0); // the terminator
    // Only ever smaller: the data stays where it is.
    eh_frame_.resize(static_cast<std::size_t>(out.at() - base));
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
