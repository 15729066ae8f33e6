// Fonts: FreeType faces, HarfBuzz shaping, fallback chain and a glyph atlas.
#pragma once

#include <Rml/Property.h>

#include <cstdint>

namespace Rml::detail {

using FontHandle = uint32_t; // 0 = no font

struct FontMetrics {
    float ascent = 0;  // above the baseline, positive
    float descent = 0; // below the baseline, positive
    float line_gap = 0;
    float x_height = 0;
};

struct PositionedGlyph {
    uint64_t glyph_key; // atlas key (instance and glyph index)
    float x, y;         // pen position relative to the run's origin (baseline)
};

// Finds (or makes) the handle for a family list ("A, 'B C', D": the first registered
// one), style, weight and pixel size. An empty list means the first family registered;
// a list naming none that is registered gives no font (0), with a warning.
FontHandle get_font(const String& family, Style::FontStyle style, int weight, float size);
// By value: shaping may add instances and move the ones there are.
FontMetrics font_metrics(FontHandle font);
// Advance width of `text` in pixels, with `letter_spacing` after every character.
float measure_text(FontHandle font, const String& text, float letter_spacing);
// Shapes `text` into glyphs positioned on the baseline from x = 0.
void shape_text(FontHandle font, const String& text, float letter_spacing, std::vector<PositionedGlyph>& out);
// Where a caret can stand in `text`, shaped once: (byte offset, pen x) for the start of
// each cluster in increasing order, then (text size, advance width).
void caret_stops(FontHandle font, const String& text, float letter_spacing, std::vector<std::pair<int, float>>& out);

struct AtlasGlyph {
    int page = -1;
    float u0, v0, u1, v1; // atlas coordinates
    float left, top;      // bitmap offset from the pen (top is upwards)
    int width, height;
};
// Rasterises on first use.
const AtlasGlyph& atlas_glyph(uint64_t glyph_key);
// Atlas pages: RGBA8 pixels (white with coverage in alpha), and a counter that
// changes whenever the page's pixels change.
int atlas_page_count();
const std::vector<byte>& atlas_page_pixels(int page, int& size, uint64_t& version);
// The region of a page that changed since `since`; false when the whole page is needed.
bool atlas_page_changes(int page, uint64_t since, Vector2i& offset, Vector2i& size);

// Changes whenever the atlas was emptied: glyphs looked up before must be looked up again.
uint32_t atlas_epoch();

// Called once per frame before drawing: evicts the least recently used sizes of a face
// beyond the few kept, with their glyphs. Handles of evicted instances are never given out
// again, and font_generation() changes so that cached handles are looked up afresh.
void trim_fonts();
// Marks a font (and its fallbacks) as used this frame, for drawing cached glyphs.
void note_font_use(FontHandle font);
int font_instance_count();

bool load_font_face_file(const String& path, bool fallback, Style::FontWeight weight);
bool load_font_face_memory(const byte* data, int size, const String& family, Style::FontStyle style,
                           Style::FontWeight weight, bool fallback);
void release_fonts();
bool has_fonts();
// Changes whenever faces are added or released, so cached handles can be checked.
uint32_t font_generation();

} // namespace Rml::detail
