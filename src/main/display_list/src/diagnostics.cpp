// The display-list dump: every n-th frame's list, command by command, on
// standard output, switched by KVN_DL_DIAG and KVN_DL_DIAG_INTERVAL.
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "hook_context.h"
#include "kvn/display_list/hook.h"

namespace kvn::dl {

namespace {

constexpr std::int32_t DefaultInterval = 300;

// An installed lookup replaces the process environment entirely: null from it means unset and does
// not lead on to std::getenv.
const char* env(const HookContext& c, const char* name) { return c.sv.getenv ? c.sv.getenv(name) : std::getenv(name); }

u64 now_ns(const HookContext& c) {
    if (c.sv.now_ns) return c.sv.now_ns();
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Rectangle corners are 12-bit counts of quarter pixels, so 0x500 (1280) gives 320.00. The mask
// drops whatever sits above the field, which lets callers pass a whole command word.
float quarter(u32 v) { return static_cast<float>(v & 0xFFF) / 4.0f; }
// Takes the low 16 bits as a signed number, so 0xFFFC gives -4; no scaling happens here, callers
// divide by 4 themselves.
float signed_half(u32 v) { return static_cast<float>(static_cast<s16>(v)); }

// Each corner word packs x in bits 12 to 23 and y in bits 0 to 11. The empty string printed with
// width depth indents the line by that many spaces.
void rect_line(FILE* out, int depth, const char* name, u32 ul, u32 lr) {
    std::fprintf(out, "[DL] %*s%s %.2f,%.2f - %.2f,%.2f\n", depth, "", name, quarter(ul >> 12), quarter(ul),
                 quarter(lr >> 12), quarter(lr));
}

} // namespace

// Accepts leading white space, one sign and digits, and ignores what follows, so " -60x" gives 60.
// An unset variable gives the default without setting fell_back, which is reserved for text that
// can't be used.
std::int32_t parse_diag_interval(const char* value, bool& fell_back) {
    fell_back = false;
    if (value == nullptr) return DefaultInterval;
    const char* p = value;
    while (std::isspace(static_cast<unsigned char>(*p))) p++;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Saturates far above any frame count, so long digit runs cannot overflow.
    long long n = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        // Past the limit the remaining digits are still consumed but no longer added. The value
        // then stays above INT_MAX, so the check below rejects it.
        if (n < (1ll << 40)) n = n * 10 + (*p - '0');
        p++;
    }
    // Every frame test divides by the interval: 0, no number at all, or a
    // count whose absolute value is no int fall back to the default.
    if (n == 0 || n > INT_MAX) {
        fell_back = true;
        return DefaultInterval;
    }
    (void)negative; // a negative interval acts as its absolute value
    return static_cast<std::int32_t>(n);
}

void read_diagnostics_settings(HookContext& c) {
    DisplayListHookState& s = c.st;
    s.diag_read = true;
    // Only presence counts: KVN_DL_DIAG set to "0" or to nothing also switches the dump on.
    s.dl_diag_enabled = env(c, "KVN_DL_DIAG") != nullptr;
    const char* value = env(c, "KVN_DL_DIAG_INTERVAL");
    bool fell_back = false;
    s.dl_diag_interval = parse_diag_interval(value, fell_back);
    // fell_back is set only for a non-null value, so value can be passed to %s. The flag in the
    // state keeps the warning from repeating when settings are read again.
    if (fell_back && !s.interval_warned) {
        s.interval_warned = true;
        std::fprintf(c.warn_out(),
                     "[WARN] KVN_DL_DIAG_INTERVAL \"%s\" is not a frame count; every %d-th frame is dumped.\n", value,
                     DefaultInterval);
    }
}

void dump_frame_header(HookContext& c, u32 list, bool widened) {
    DisplayListHookState& s = c.st;
    const u64 now = now_ns(c);
    // The first dumped header starts the clock, so it shows 0.0 s and later ones count from there.
    if (!s.diag_clock_started) {
        s.diag_clock_started = true;
        s.diag_clock_start = now;
    }
    const double seconds = static_cast<double>(now - s.diag_clock_start) / 1e9;
    std::fprintf(c.dump_out(), "[DL] ---- frame %d at %.1f s, display list %08X%s\n", s.dl_diag_frame - 1, seconds,
                 list, widened ? " (widened)" : "");
}

// Prints one command, chosen by the opcode in the top byte of w0. Commands with both words zero
// and opcodes not listed print nothing, so gaps in the dump don't mean gaps in the list.
void dump_command(HookContext& c, u32 a, int depth, CommandWords w) {
    if (w.w0 == 0 && w.w1 == 0) return;
    FILE* out = c.dump_out();
    const u32 w0 = w.w0, w1 = w.w1;
    const auto words = [&](const char* name) { std::fprintf(out, "[DL] %*s%s %08X %08X\n", depth, "", name, w0, w1); };
    switch (w0 >> 24) {
    case 0x01: {
        words("vertices");
        // The vertex count sits in bits 12 to 19, so w0 = 0x01004008 loads 4. Only loads of one to
        // four vertices are spelled out, which keeps large model loads to a single line.
        const u32 n = (w0 >> 12) & 0xFF;
        if (n >= 1 && n <= 4) {
            const u32 v = c.resolve(w1);
            for (u32 i = 0; i < n; i++) {
                // A vertex takes 16 bytes: signed 16-bit x, y and z at 0, 2 and 4, and the colour
                // word at 12.
                const u32 at = v + 16 * i;
                std::fprintf(out, "[DL] %*s  v %d %d %d rgba %08X\n", depth, "", static_cast<s16>(c.mem.read16(at)),
                             static_cast<s16>(c.mem.read16(at + 2)), static_cast<s16>(c.mem.read16(at + 4)),
                             c.mem.read32(at + 12));
            }
        }
        break;
    }
    case 0x05:
    case 0x06: words("triangles"); break;
    case 0x64: words("extended"); break;
    case 0xDA: {
        words("matrix");
        const u32 m = c.resolve(w1);
        std::fprintf(out, "[DL] %*s  m", depth, "");
        for (u32 i = 0; i < 16; i++) {
            // The matrix stores its sixteen integer halves first and the sixteen fraction halves
            // 32 bytes later. Joining 0x0001 with 0x8000 gives 0x00018000, which divided by 65536
            // prints as 1.5000; the signed cast keeps negative entries right.
            const u32 fixed = static_cast<u32>(c.mem.read16(m + 2 * i)) << 16 | c.mem.read16(m + 32 + 2 * i);
            std::fprintf(out, " %.4f", static_cast<double>(static_cast<s32>(fixed)) / 65536.0);
        }
        std::fprintf(out, "\n");
        break;
    }
    case 0xDB: words("moveword"); break;
    case 0xDC:
        // Only index 8, the viewport, is decoded; other memory moves are left out of the dump.
        if ((w0 & 0xFF) == 8) {
            const u32 v = c.resolve(w1);
            // Each word read holds x in its high half and y in its low half, in quarter pixels:
            // 0x028001E0 prints as 160.00,120.00. The word at offset 4, between scale and
            // translation, is not shown.
            const u32 scale = c.mem.read32(v), trans = c.mem.read32(v + 8);
            std::fprintf(out, "[DL] %*sviewport scale %.2f,%.2f trans %.2f,%.2f\n", depth, "",
                         signed_half(scale >> 16) / 4.0f, signed_half(scale) / 4.0f, signed_half(trans >> 16) / 4.0f,
                         signed_half(trans) / 4.0f);
        }
        break;
    case 0xDE: words("display list"); break;
    case 0xE2: words("othermode_L"); break;
    case 0xE3: words("othermode_H"); break;
    case 0xE4: rect_line(out, depth, "tex rect", w1, w0); break;
    // The scissor has its upper-left corner in w0 and its lower-right in w1, the reverse of both
    // rectangle commands, hence the swapped arguments.
    case 0xED: rect_line(out, depth, "scissor", w0, w1); break;
    case 0xF4: words("loadtile"); break;
    case 0xF5: words("settile"); break;
    case 0xF6: rect_line(out, depth, "fill rect", w1, w0); break;
    case 0xF7: std::fprintf(out, "[DL] %*sfill color %08X\n", depth, "", w1); break;
    case 0xFA: std::fprintf(out, "[DL] %*sprim color %08X\n", depth, "", w1); break;
    case 0xFB: std::fprintf(out, "[DL] %*senv color %08X\n", depth, "", w1); break;
    case 0xFC: words("combine"); break;
    case 0xFD:
        // The width field holds the width minus one: 0xFD10013F prints fmt 0, siz 2, width 320.
        std::fprintf(out, "[DL] %*stexture image %08X fmt %u siz %u width %u\n", depth, "", w1, (w0 >> 21) & 7,
                     (w0 >> 19) & 3, (w0 & 0xFFF) + 1);
        break;
    case 0xFF: std::fprintf(out, "[DL] %*scolor image %08X width %u\n", depth, "", w1, (w0 & 0xFFF) + 1); break;
    default: break;
    }
}

} // namespace kvn::dl

namespace kvn {

// Reads the process environment directly, not the installed services, and drops fell_back, so a
// bad value gives the default without a warning.
std::int32_t kvn_dl_diag_interval() {
    bool fell_back = false;
    return dl::parse_diag_interval(std::getenv("KVN_DL_DIAG_INTERVAL"), fell_back);
}

} // namespace kvn
