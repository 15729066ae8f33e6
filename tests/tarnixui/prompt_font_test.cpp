// The generated prompt font against the glyph list it was made from.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

struct Glyph {
    unsigned code_point;
    std::string name;
};

std::vector<Glyph> read_list() {
    // If the file can't be opened, the first getline fails and the list comes back empty, so a
    // wrong path shows up later as the size assertion failing with 0 against 107.
    std::ifstream in(KVN_PROMPT_GLYPH_LIST);
    std::vector<Glyph> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::size_t tab = line.find('\t');
        // A good line is "U+", four to six uppercase hex digits, a tab and a name that isn't
        // empty. For "U+E001<tab>x" the first non-hex character after index 2 is the tab at 6, and
        // one character follows it; lowercase digits would stop that search early and fail the
        // line.
        bool well_formed = line.rfind("U+", 0) == 0 && tab != std::string::npos && tab >= 6 && tab <= 8 &&
                           line.find_first_not_of("0123456789ABCDEF", 2) == tab && tab + 1 < line.size();
        // ASSERT_TRUE returns without a value, which a function returning a vector can't do, so a
        // bad line is reported and skipped while reading goes on.
        EXPECT_TRUE(well_formed) << line;
        if (well_formed) out.push_back({unsigned(std::stoul(line.substr(2, tab - 2), nullptr, 16)), line.substr(tab + 1)});
    }
    return out;
}

TEST(PromptFontTest, EveryListedCodePointIsMappedAndDrawsSomething) {
    std::vector<Glyph> glyphs = read_list();
    // 5 mouse buttons, 21 controller buttons, 12 axis directions, 26 letters,
    // 10 digits, 12 function keys and 21 other keys.
    ASSERT_EQ(glyphs.size(), 107u);
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    ASSERT_EQ(FT_New_Face(library, KVN_PROMPT_FONT, 0, &face), 0) << KVN_PROMPT_FONT;
    EXPECT_STREQ(face->family_name, "promptfont");
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 32), 0);
    for (const Glyph& g : glyphs) {
        FT_UInt index = FT_Get_Char_Index(face, g.code_point);
        // FreeType returns index 0 for a code point the font doesn't map, and loading index 0
        // would still succeed with the missing-glyph shape.
        ASSERT_NE(index, 0u) << g.name;
        ASSERT_EQ(FT_Load_Glyph(face, index, FT_LOAD_RENDER), 0) << g.name;
        const FT_Bitmap& bitmap = face->glyph->bitmap;
        int inked = 0, holes = 0;
        for (unsigned y = 0; y < bitmap.rows; ++y)
            for (unsigned x = 0; x < bitmap.width; ++x) {
                // Rows are pitch bytes apart, which can be more than the width because of padding.
                unsigned char v = bitmap.buffer[y * bitmap.pitch + x];
                inked += v > 128;
            }
        // The label is punched out: the middle row has uncovered pixels
        // between covered ones.
        unsigned y = bitmap.rows / 2;
        bool seen_ink = false, seen_gap_after_ink = false;
        for (unsigned x = 0; x < bitmap.width; ++x) {
            unsigned char v = bitmap.buffer[y * bitmap.pitch + x];
            if (v > 128) {
                // The gap flag stays set once raised, so this counts covered pixels after the
                // first gap: covered, covered, gap, covered, covered gives 2. A solid shape, or an
                // empty bitmap, gives 0.
                if (seen_gap_after_ink) ++holes;
                seen_ink = true;
            } else if (seen_ink) {
                seen_gap_after_ink = true;
            }
        }
        EXPECT_GT(inked, 200) << g.name << " draws too little";
        EXPECT_GT(holes, 0) << g.name << " has no label cut out of it";
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

} // namespace
