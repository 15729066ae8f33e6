/*
 * Builds the text of the formula (A - B) * C + D from the two words of a combine command. The
 * colour and alpha functions cut four selector fields out of the words, at positions that depend
 * on the cycle. Colour selectors then go through one mapping per input, because the same raw
 * number can mean something else for A, B, C and D, and end up in one shared name table; alpha
 * selectors index their small tables directly. No state is kept between calls.
 */
#include "inspector/combiner_text.h"

#include <array>

namespace Prismo {
namespace {

// Entries 0-5 sit at the raw selector values that mean the same for all four inputs, so the
// mappings return those unchanged. The order must match the enum below.
constexpr std::array<const char*, 21> ColorNames = {"C_COMBINED",
                                                    "C_TEXEL0",
                                                    "C_TEXEL1",
                                                    "C_PRIMITIVE",
                                                    "C_SHADE",
                                                    "C_ENVIRONMENT",
                                                    "C_KEY_CENTER",
                                                    "C_KEY_SCALE",
                                                    "C_COMBINED_ALPHA",
                                                    "C_TEXEL0_ALPHA",
                                                    "C_TEXEL1_ALPHA",
                                                    "C_PRIMITIVE_ALPHA",
                                                    "C_SHADE_ALPHA",
                                                    "C_ENV_ALPHA",
                                                    "C_LOD_FRACTION",
                                                    "C_PRIM_LOD_FRAC",
                                                    "C_NOISE",
                                                    "C_K4",
                                                    "C_K5",
                                                    "C_ONE",
                                                    "C_ZERO"};

// Table indices of the colour names.
enum : u32 { KeyCenter = 6, KeyScale = 7, Noise = 16, K4 = 17, K5 = 18, One = 19, Zero = 20 };

u32 bits(u32 word, u32 first, u32 count) { return (word >> first) & ((1u << count) - 1); }

u32 colorA(u32 v) { return v < 6 ? v : v == 6 ? One : v == 7 ? Noise : Zero; }
u32 colorB(u32 v) { return v < 6 ? v : v == 6 ? KeyCenter : v == 7 ? K4 : Zero; }
// C has a 5-bit field. Raw 6-14 lie one place below their table entry, because KEY_CENTER at index
// 6 is not open to C; raw 15 gives K5 and 16-31 give ZERO.
u32 colorC(u32 v) {
    if (v < 6) return v;
    if (v <= 14) return v + 1; // 6 KEY_SCALE ... 14 PRIM_LOD_FRAC
    return v == 15 ? K5 : Zero;
}
u32 colorD(u32 v) { return v < 6 ? v : v == 6 ? One : Zero; }

constexpr std::array<const char*, 8> AlphaABD = {"A_COMBINED", "A_TEXEL0",      "A_TEXEL1", "A_PRIMITIVE",
                                                 "A_SHADE",    "A_ENVIRONMENT", "A_ONE",    "A_ZERO"};
// Differs from AlphaABD at 0 and 6, where C takes LOD fractions in place of COMBINED and ONE.
constexpr std::array<const char*, 8> AlphaC = {"A_LOD_FRACTION", "A_TEXEL0",      "A_TEXEL1",        "A_PRIMITIVE",
                                               "A_SHADE",        "A_ENVIRONMENT", "A_PRIM_LOD_FRAC", "A_ZERO"};

std::string formula(const std::string& a, u32 av, const std::string& b, u32 bv, const std::string& c, u32 cv,
                    const std::string& d, u32 dv) {
    return "(" + a + "(" + std::to_string(av) + ") - " + b + "(" + std::to_string(bv) + ")) * " + c + "(" +
           std::to_string(cv) + ") + " + d + "(" + std::to_string(dv) + ")";
}

} // namespace

std::string colorCombinerInputName(u32 index) { return index < ColorNames.size() ? ColorNames[index] : "C_UNKNOWN"; }

std::string colorCombinerText(const u32* combine, bool cycle) {
    const u32 first = combine[0], second = combine[1];
    u32 a, b, c, d;
    if (!cycle) {
        // With first = 0x00120000, A is (first >> 20) & 15 = 1, C_TEXEL0, and C is (first >> 15) &
        // 31 = 36 & 31 = 4, C_SHADE.
        a = bits(first, 20, 4);
        b = bits(second, 28, 4);
        c = bits(first, 15, 5);
        d = bits(second, 15, 3);
    } else {
        a = bits(first, 5, 4);
        b = bits(second, 24, 4);
        c = bits(first, 0, 5);
        d = bits(second, 6, 3);
    }
    return formula(colorCombinerInputName(colorA(a)), a, colorCombinerInputName(colorB(b)), b,
                   colorCombinerInputName(colorC(c)), c, colorCombinerInputName(colorD(d)), d);
}

std::string alphaCombinerText(const u32* combine, bool cycle) {
    const u32 first = combine[0], second = combine[1];
    u32 a, b, c, d;
    if (!cycle) {
        a = bits(first, 12, 3);
        b = bits(second, 12, 3);
        c = bits(first, 9, 3);
        d = bits(second, 9, 3);
    } else {
        a = bits(second, 21, 3);
        b = bits(second, 3, 3);
        c = bits(second, 18, 3);
        d = bits(second, 0, 3);
    }
    // The fields are three bits wide, so their values 0-7 fit the eight-entry tables without a
    // bounds check.
    return formula(AlphaABD[a], a, AlphaABD[b], b, AlphaC[c], c, AlphaABD[d], d);
}

} // namespace Prismo
