// tarnix_printf: a formatted print for translated code. The format and its
// strings come from the guest, so nothing of them reaches the host's printf
// unchecked: the host sees only specs built here from flags, bounded numbers
// and a conversion character we chose, and every piece is clamped.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "guest_memory.h"
#include "guest_printf_state.h"
#include "kvn/natives.h"
#include "tarnix/rdram.h"

namespace kvn {

namespace detail {

std::optional<std::string> read_guest_string(std::uint8_t* rdram, std::uint32_t address, std::size_t max_bytes) {
    if (!in_rdram_window(address)) {
        return std::nullopt;
    }
    const std::size_t room = 0xA0000000u - address;
    const std::size_t limit = std::min(max_bytes, room);
    std::string text;
    for (std::size_t i = 0; i < limit; i++) {
        const char c =
            static_cast<char>(tarnix::read_u8(rdram, tarnix::guest_address(address + static_cast<std::uint32_t>(i))));
        if (c == '\0') {
            break;
        }
        text += c;
    }
    return text;
}

} // namespace detail

namespace {

constexpr std::size_t max_text = 4096;
constexpr std::size_t piece_size = 512;
// Widths and precisions beyond the output's own size can only waste time.
constexpr long max_number = 4096;

using detail::PrintfState;

PrintfState& printf_state() { return detail::current<PrintfState>(); }

class Arguments {
public:
    Arguments(std::uint8_t* rdram, const tarnix::RegisterContext* ctx) : rdram_(rdram), ctx_(ctx) {}
    std::uint32_t next() { return argument_slot(rdram_, ctx_, slot_++); }
    // A 64-bit value from the next even-aligned pair, high word first.
    std::uint64_t next_pair() {
        slot_ = (slot_ + 1) & ~1u;
        const std::uint64_t hi = next();
        return (hi << 32) | next();
    }
    std::uint8_t* rdram() const { return rdram_; }

private:
    std::uint8_t* rdram_;
    const tarnix::RegisterContext* ctx_;
    unsigned slot_ = 1; // slot 0 holds the format
};

std::string guest_text(std::uint8_t* rdram, std::uint32_t address) {
    if (address == 0) {
        return "(null)";
    }
    return detail::read_guest_string(rdram, address, max_text).value_or("(bad address)");
}

// Appends what snprintf made of one piece, never more than its buffer holds.
template <typename T>
void append_piece(std::string& out, const std::string& spec, T value) {
    char piece[piece_size];
    const int n = std::snprintf(piece, sizeof(piece), spec.c_str(), value);
    if (n > 0) {
        out.append(piece, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof(piece) - 1));
    }
}

// A width or precision: '*' takes the next slot, else a run of digits. The
// number is clamped so that the conversion stays short and the piece small.
void read_width(const std::string& format, std::size_t& i, Arguments& args, std::string& spec, bool precision) {
    long value = -1;
    if (i < format.size() && format[i] == '*') {
        i++;
        value = static_cast<std::int32_t>(args.next());
        if (value < 0) {
            if (precision) {
                spec.pop_back(); // a negative precision is as if none was given
                return;
            }
            spec += '-';
            value = -value;
        }
    } else {
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            value = std::min(max_number, std::max(value, 0L) * 10 + (format[i] - '0'));
            i++;
        }
    }
    if (value >= 0) {
        spec += std::to_string(std::min(value, max_number));
    }
}

std::string format_output(std::uint8_t* rdram, const tarnix::RegisterContext* ctx) {
    Arguments args(rdram, ctx);
    const std::string format = guest_text(rdram, static_cast<std::uint32_t>(ctx->r4));
    std::string out;
    std::size_t i = 0;
    while (i < format.size() && out.size() < max_text) {
        if (format[i] != '%') {
            out += format[i++];
            continue;
        }
        const std::size_t start = i++;
        std::string spec = "%";
        bool seen[5] = {};
        while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) {
            // Each flag once: repeats change nothing and only lengthen the conversion.
            const std::size_t f = std::string_view("-+ #0").find(format[i]);
            if (!seen[f]) {
                seen[f] = true;
                spec += format[i];
            }
            i++;
        }
        read_width(format, i, args, spec, false);
        if (i < format.size() && format[i] == '.') {
            spec += '.';
            i++;
            read_width(format, i, args, spec, true);
        }
        int bits = 32;
        if (format.compare(i, 2, "hh") == 0) {
            bits = 8;
            i += 2;
        } else if (format.compare(i, 2, "ll") == 0) {
            bits = 64;
            i += 2;
        } else if (i < format.size() && format[i] == 'h') {
            bits = 16;
            i++;
        } else if (i < format.size() && format[i] == 'j') {
            bits = 64;
            i++;
        } else if (i < format.size() && std::string_view("lLtz").find(format[i]) != std::string_view::npos) {
            i++;
        }
        if (i >= format.size()) {
            out += format.substr(start);
            break;
        }
        const char c = format[i++];
        switch (c) {
        case '%': out += '%'; break;
        case 'a':
        case 'A':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G': {
            const std::uint64_t raw = args.next_pair();
            double d;
            std::memcpy(&d, &raw, sizeof(d));
            append_piece(out, spec + c, d);
            break;
        }
        case 'd':
        case 'i': {
            long long v;
            if (bits == 64) {
                v = static_cast<long long>(args.next_pair());
            } else {
                const std::uint32_t w = args.next();
                v = bits == 8    ? static_cast<std::int8_t>(w)
                    : bits == 16 ? static_cast<std::int16_t>(w)
                                 : static_cast<std::int32_t>(w);
            }
            append_piece(out, spec + "lld", v);
            break;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            unsigned long long v;
            if (bits == 64) {
                v = args.next_pair();
            } else {
                const std::uint32_t w = args.next();
                v = bits == 8 ? (w & 0xFF) : bits == 16 ? (w & 0xFFFF) : w;
            }
            append_piece(out, spec + "ll" + c, v);
            break;
        }
        case 'c': append_piece(out, spec + "c", static_cast<int>(args.next())); break;
        case 'p': append_piece(out, "0x%08X", args.next()); break;
        case 's': {
            const std::string text = guest_text(rdram, args.next());
            append_piece(out, spec + "s", text.c_str());
            break;
        }
        default:
            // Unknown conversions, %n among them, are copied and never formatted.
            out += format.substr(start, i - start);
            break;
        }
    }
    if (out.size() > max_text) {
        out.resize(max_text);
    }
    return out;
}

} // namespace

void tarnix_printf(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    const std::string out = format_output(rdram, ctx);
    {
        PrintfState& s = printf_state();
        std::lock_guard lock(s.mutex);
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
        if (!s.log_tried) {
            s.log_tried = true;
            s.log = std::fopen("mod_log.txt", "w");
        }
        if (s.log != nullptr) {
            std::fwrite(out.data(), 1, out.size(), s.log);
            std::fflush(s.log);
        }
    }
    ctx->r2 = tarnix::sign_extend(static_cast<std::uint32_t>(out.size()));
}

} // namespace kvn
