// Combiner text: every value of every field of both cycles, colour and alpha.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspector/combiner_text.h"

namespace Prismo {
namespace {

// Expected name of each raw value of each colour field, written out from the
// console's combiner input tables.
const std::vector<std::string> kColorA = {
    "C_COMBINED", "C_TEXEL0", "C_TEXEL1", "C_PRIMITIVE", "C_SHADE", "C_ENVIRONMENT", "C_ONE",  "C_NOISE",
    "C_ZERO",     "C_ZERO",   "C_ZERO",   "C_ZERO",      "C_ZERO",  "C_ZERO",        "C_ZERO", "C_ZERO"};
// The position in each of these lists is the raw field value. B differs from A at 6 and 7, where A
// has C_ONE and C_NOISE, so the two can't share a list.
const std::vector<std::string> kColorB = {
    "C_COMBINED", "C_TEXEL0", "C_TEXEL1", "C_PRIMITIVE", "C_SHADE", "C_ENVIRONMENT", "C_KEY_CENTER", "C_K4",
    "C_ZERO",     "C_ZERO",   "C_ZERO",   "C_ZERO",      "C_ZERO",  "C_ZERO",        "C_ZERO",       "C_ZERO"};
// This field is five bits wide, hence 32 entries. The upper half is written out because the test
// takes its range of values from the list's length.
const std::vector<std::string> kColorC = {"C_COMBINED",
                                          "C_TEXEL0",
                                          "C_TEXEL1",
                                          "C_PRIMITIVE",
                                          "C_SHADE",
                                          "C_ENVIRONMENT",
                                          "C_KEY_SCALE",
                                          "C_COMBINED_ALPHA",
                                          "C_TEXEL0_ALPHA",
                                          "C_TEXEL1_ALPHA",
                                          "C_PRIMITIVE_ALPHA",
                                          "C_SHADE_ALPHA",
                                          "C_ENV_ALPHA",
                                          "C_LOD_FRACTION",
                                          "C_PRIM_LOD_FRAC",
                                          "C_K5",
                                          "C_ZERO",
                                          "C_ZERO",
                                          "C_ZERO",
                                          "C_ZERO",
                                          "C_ZERO",
                                          "C_ZERO",
                                          "C_ZERO",
                                          "C_ZERO",
                                          "C_ZERO",
                                          "C_ZERO",
                                          "C_ZERO",
                                          "C_ZERO",
                                          "C_ZERO",
                                          "C_ZERO",
                                          "C_ZERO",
                                          "C_ZERO"};
// Three bits only, so zero is at 7 here, while raw 7 means something else in the other three
// colour fields.
const std::vector<std::string> kColorD = {"C_COMBINED", "C_TEXEL0",      "C_TEXEL1", "C_PRIMITIVE",
                                          "C_SHADE",    "C_ENVIRONMENT", "C_ONE",    "C_ZERO"};
// Alpha A, B and D read the same eight inputs and share this list.
const std::vector<std::string> kAlphaABD = {"A_COMBINED", "A_TEXEL0",      "A_TEXEL1", "A_PRIMITIVE",
                                            "A_SHADE",    "A_ENVIRONMENT", "A_ONE",    "A_ZERO"};
// Alpha C has its own inputs at 0 and 6. Raw 0 is A_LOD_FRACTION, which is why an all-zero alpha
// formula doesn't print A_COMBINED in its third place.
const std::vector<std::string> kAlphaC = {"A_LOD_FRACTION", "A_TEXEL0",      "A_TEXEL1",        "A_PRIMITIVE",
                                          "A_SHADE",        "A_ENVIRONMENT", "A_PRIM_LOD_FRAC", "A_ZERO"};

// Says where one field sits in the two command words and where its name must appear in the text.
// The width is not stored.
struct Field {
    const char* what;
    bool alpha;
    bool cycle;
    int slot;  // 0 A, 1 B, 2 C, 3 D
    int word;  // 0 first, 1 second
    int shift; // lowest bit
    // Points to one of the lists above. Its length also fixes how many raw values are tried: 8, 16
    // or 32, for fields of 3, 4 or 5 bits.
    const std::vector<std::string>* names;
};

// Two formulas, two cycles and four slots make 16 rows. The fields don't overlap: they fill the
// low 24 bits of the first word, below the command byte, and all 32 bits of the second. A new or
// changed row must keep that, or one field's value would show up in another.
const Field kFields[] = {
    {"colour 0 A", false, false, 0, 0, 20, &kColorA}, {"colour 0 B", false, false, 1, 1, 28, &kColorB},
    {"colour 0 C", false, false, 2, 0, 15, &kColorC}, {"colour 0 D", false, false, 3, 1, 15, &kColorD},
    {"colour 1 A", false, true, 0, 0, 5, &kColorA},   {"colour 1 B", false, true, 1, 1, 24, &kColorB},
    {"colour 1 C", false, true, 2, 0, 0, &kColorC},   {"colour 1 D", false, true, 3, 1, 6, &kColorD},
    {"alpha 0 A", true, false, 0, 0, 12, &kAlphaABD}, {"alpha 0 B", true, false, 1, 1, 12, &kAlphaABD},
    {"alpha 0 C", true, false, 2, 0, 9, &kAlphaC},    {"alpha 0 D", true, false, 3, 1, 9, &kAlphaABD},
    {"alpha 1 A", true, true, 0, 1, 21, &kAlphaABD},  {"alpha 1 B", true, true, 1, 1, 3, &kAlphaABD},
    {"alpha 1 C", true, true, 2, 1, 18, &kAlphaC},    {"alpha 1 D", true, true, 3, 1, 0, &kAlphaABD},
};

// One field at a time takes each of its values while the others stay 0, so a wrong shift, mask or
// name shows up against a known background. The text must carry the raw number as well as the
// name, since several raw values share C_ZERO.
TEST(PrismoCombinerText, EveryValueOfEveryField) {
    for (const Field& f : kFields) {
        for (u32 v = 0; v < f.names->size(); v++) {
            // The command byte is set throughout: it must never show.
            u32 words[2] = {0xFC000000u, 0};
            // Or-ing keeps the command byte in the first word. Colour 1 C at 31, for example,
            // gives 0xFC00001F.
            words[f.word] |= v << f.shift;
            std::string parts[4];
            u32 values[4] = {};
            for (int s = 0; s < 4; s++) {
                // The other fields are 0: C_COMBINED / A_COMBINED, and A_LOD_FRACTION for alpha C.
                parts[s] = f.alpha ? (s == 2 ? "A_LOD_FRACTION" : "A_COMBINED") : "C_COMBINED";
            }
            // This must follow the loop above, which fills all four places with the names for 0.
            parts[f.slot] = (*f.names)[v];
            values[f.slot] = v;
            // Colour 0 B at 7, for example, expects "(C_COMBINED(0) - C_K4(7)) * C_COMBINED(0) +
            // C_COMBINED(0)".
            const std::string expected = "(" + parts[0] + "(" + std::to_string(values[0]) + ") - " + parts[1] + "(" +
                                         std::to_string(values[1]) + ")) * " + parts[2] + "(" +
                                         std::to_string(values[2]) + ") + " + parts[3] + "(" +
                                         std::to_string(values[3]) + ")";
            // The second argument picks the cycle: false for the first, true for the second.
            const std::string text = f.alpha ? alphaCombinerText(words, f.cycle) : colorCombinerText(words, f.cycle);
            EXPECT_EQ(text, expected) << f.what << " = " << v;
            // The other cycle and the other formula stay all zero.
            const std::string zeroColour = "(C_COMBINED(0) - C_COMBINED(0)) * C_COMBINED(0) + C_COMBINED(0)";
            const std::string zeroAlpha = "(A_COMBINED(0) - A_COMBINED(0)) * A_LOD_FRACTION(0) + A_COMBINED(0)";
            // The same formula is read with the cycle flipped. A decoder that ignored the flag, or
            // took bits belonging to the other cycle, would print a non-zero number here.
            if (f.alpha)
                EXPECT_EQ(alphaCombinerText(words, !f.cycle), zeroAlpha) << f.what << " = " << v;
            else
                EXPECT_EQ(colorCombinerText(words, !f.cycle), zeroColour) << f.what << " = " << v;
        }
    }
}

TEST(PrismoCombinerText, WholeFormulasAndTheNameTable) {
    // a = 1, b = 15, c = 4, d = 7 in the first cycle.
    const u32 words[2] = {(1u << 20) | (4u << 15), (15u << 28) | (7u << 15)};
    // Four different values in one formula catch swapped slots, which a test of single fields
    // could miss if two errors cancelled out.
    EXPECT_EQ(colorCombinerText(words, false), "(C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)");
    // Bits 9 to 14 are set in both words. In the first they hold alpha A and C of the first cycle,
    // in the second B and D, so one pattern fills the whole formula.
    const u32 sevens[2] = {(7u << 12) | (7u << 9), (7u << 12) | (7u << 9)};
    EXPECT_EQ(alphaCombinerText(sevens, false), "(A_ZERO(7) - A_ZERO(7)) * A_ZERO(7) + A_ZERO(7)");
    // With all bits set, each number printed is its field's largest value: 15, 15, 31 and 7 for
    // colour, 7 throughout for alpha. A mask one bit too wide would print more.
    const u32 all[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    EXPECT_EQ(colorCombinerText(all, true), "(C_ZERO(15) - C_ZERO(15)) * C_ZERO(31) + C_ZERO(7)");
    EXPECT_EQ(alphaCombinerText(all, true), "(A_ZERO(7) - A_ZERO(7)) * A_ZERO(7) + A_ZERO(7)");

    // This numbering is separate from the raw field values: it lists the inputs of all four colour
    // slots once each. Index 6 is C_KEY_CENTER here, but raw 6 in slot A is C_ONE.
    const char* table[21] = {"C_COMBINED",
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
    for (u32 i = 0; i < 21; i++) EXPECT_EQ(colorCombinerInputName(i), table[i]) << i;
    // 21 is the first index past the table. The largest u32 also catches a bounds check made on a
    // signed number, where it would pass as -1.
    EXPECT_EQ(colorCombinerInputName(21), "C_UNKNOWN");
    EXPECT_EQ(colorCombinerInputName(0xFFFFFFFFu), "C_UNKNOWN");
}

} // namespace
} // namespace Prismo
