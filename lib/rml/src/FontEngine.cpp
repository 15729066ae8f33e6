// FreeType faces, HarfBuzz shaping with a fallback chain, and the glyph atlas.
//
// The engine is driven from one thread at a time (the UI's lock), so this state
// is guarded by one mutex only to keep stray callers from corrupting it.
#include "FontEngine.h"

#include <Rml/SystemInterface.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <array>
#include <mutex>
#include <set>

namespace Rml::detail {

namespace {

// Opens fonts at given sizes, shapes text with them and packs rendered glyphs into atlas pages.
// get_font picks a face and returns the handle of an instance at one size; measuring, shaping and
// caret placement all run through shape_locked, which emits glyph keys that atlas_glyph later
// rasterises. The state sits in one Engine, and the helpers in the unnamed namespace expect its
// mutex to be held already. trim_fonts advances the frame counter and evicts idle sizes, while the
// generation and the atlas epoch tell callers when handles and glyphs must be looked up again.
constexpr int kPageSize = 1024;
// Sizes kept per face beyond those in use: every window size would otherwise leave an
// instance and its glyphs behind. An instance is in use when drawn or measured within
// the last few frames.
constexpr size_t kMaxSizesPerFace = 8;
// The age must exceed this: an instance last used in frame 10 can go from frame 14 on.
constexpr uint64_t kIdleFrames = 3;

struct Face {
    // FreeType reads a memory face from this buffer without copying it, so the bytes must outlive
    // each FT_Face opened on them.
    std::shared_ptr<std::vector<byte>> data;
    String family; // lower case
    Style::FontStyle style;
    int weight;
    bool fallback;
};

struct Instance {
    FontHandle id = 0;
    uint64_t last_use = 0;
    // Index into Engine::faces. It stays valid because faces are only appended, or cleared
    // together with the instances.
    int face = 0;
    float size = 0;
    FT_Face ft = nullptr;
    hb_font_t* hb = nullptr;
    FontMetrics metrics;
    std::vector<FontHandle> chain; // instances tried in order: this one, then the fallback faces at this size (0: none)
    // Measured without letter spacing, so one entry serves every spacing.
    std::unordered_map<String, std::pair<float, int>> widths; // text -> (advance, glyph count)
};

struct Page {
    std::vector<byte> pixels = std::vector<byte>(size_t(kPageSize) * kPageSize * 4, 0);
    // Glyphs fill a shelf from left to right, and the next shelf starts below the tallest of them.
    // The blank pixel kept around each glyph stops filtered sampling from picking up a neighbour.
    int shelf_x = 1, shelf_y = 1, shelf_h = 0;
    // Versions count across all pages ever made, so a page made after the atlas was
    // emptied never has the version of a texture made from an old one.
    uint64_t first_version = 0;
    uint64_t version = 0;
    // The rectangle (x0, y0, x1, y1) each version after the first changed, so that a
    // texture of an older version can be brought up to date in place.
    std::vector<std::pair<uint64_t, std::array<int, 4>>> changes;
    long live_area = 0, dead_area = 0; // glyph pixels of live and of evicted instances
};

struct Engine {
    FT_Library library = nullptr;
    uint32_t generation = 1;
    std::vector<Face> faces;
    // Handles are never reused, so one held past its instance's eviction finds nothing
    // instead of another size.
    std::unordered_map<FontHandle, Instance> instances;
    FontHandle next_id = 1;
    uint64_t frame = 1;
    // Keyed by face index and size in 1/64 pixel.
    std::map<std::pair<int, int>, FontHandle> instance_by_face_size;
    // Results of get_font by lower-case family list, style, weight and size in 1/64 pixel. A list
    // that names no registered family is kept too, as 0.
    std::map<std::tuple<String, int, int, int>, FontHandle> handles;
    // The key holds the instance id in its upper 32 bits and the glyph index in the lower 32.
    // Rehashing leaves references to entries valid, which the reference returned by atlas_glyph
    // depends on.
    std::unordered_map<uint64_t, AtlasGlyph> glyphs;
    std::vector<Page> pages;
    uint64_t page_versions = 0;
    uint32_t atlas_epoch = 1;
    std::mutex mutex;

    Engine() { FT_Init_FreeType(&library); }
};

Engine& engine() {
    static Engine* e = new Engine();
    return *e;
}

String lower(String s) {
    // The cast matters: tolower is undefined for the negative values a signed char gives for bytes
    // above 0x7F.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Decodes one UTF-8 sequence at `i`, advancing it; invalid bytes give U+FFFD.
uint32_t next_codepoint(const String& s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The number of continuation bytes the lead byte promises: 0xC3 gives 1, 0xE2 gives 2, 0xF0
    // gives 3. A stray continuation byte or an invalid lead gives -1.
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // Also catches a sequence cut off by the end of the string. Only one byte is skipped, so the
    // caller always moves on.
    if (n < 0 || i + size_t(n) >= s.size() + (n == 0 ? 1 : 0)) {
        ++i;
        return n == 0 ? c : 0xFFFD;
    }
    // The mask keeps the payload bits of the lead byte. For C3 A9, 0xC3 & 0x1F is 3, and (3 << 6)
    // | 0x29 gives U+00E9.
    uint32_t cp = n == 0 ? c : (c & (0x3F >> n));
    for (int k = 1; k <= n; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + size_t(k)]);
        if ((cc >> 6) != 2) {
            // Skips the lead byte alone, so the byte that broke the sequence is decoded afresh: C3
            // 41 gives U+FFFD and then 'A'.
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    i += size_t(n) + 1;
    return cp;
}

// Prefers the weight in the OS/2 table; where that is missing or zero, the bold flag decides
// between 700 and 400.
int weight_of(FT_Face face) {
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->usWeightClass)
        return os2->usWeightClass;
    return (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
}

// Opens the face only to check it and read its properties; each instance opens its own later. An
// empty family, a negative style or an Auto weight is filled in from the font. On failure nothing
// in the engine has changed.
bool add_face(std::shared_ptr<std::vector<byte>> data, String family, int style, Style::FontWeight weight,
              bool fallback) {
    Engine& e = engine();
    FT_Face probe;
    if (FT_New_Memory_Face(e.library, data->data(), FT_Long(data->size()), 0, &probe) != 0) return false;
    Face f;
    f.data = std::move(data);
    f.family = lower(family.empty() ? String(probe->family_name ? probe->family_name : "") : family);
    f.style = style >= 0                                    ? Style::FontStyle(style)
              : (probe->style_flags & FT_STYLE_FLAG_ITALIC) ? Style::FontStyle::Italic
                                                            : Style::FontStyle::Normal;
    f.weight = weight == Style::FontWeight::Auto ? weight_of(probe) : int(weight);
    f.fallback = fallback;
    FT_Done_Face(probe);
    e.faces.push_back(std::move(f));
    // Fallback chains of existing instances are built lazily; rebuild them.
    for (auto& [id, inst] : e.instances) inst.chain.clear();
    // A family list that resolved to nothing, or to a later name in the list, may now match the
    // new face.
    e.handles.clear();
    ++e.generation;
    return true;
}

FontHandle instance_for(int face, float size) {
    Engine& e = engine();
    // 26.6 fixed point: 13.5 pixels become 864. trim_fonts computes the same key to remove the
    // entry, so the two must round alike.
    int key = int(std::lround(size * 64));
    auto it = e.instance_by_face_size.find({face, key});
    if (it != e.instance_by_face_size.end()) return it->second;
    Instance inst;
    inst.last_use = e.frame;
    inst.face = face;
    inst.size = size;
    const Face& f = e.faces[size_t(face)];
    // A failure is not recorded, so the next call tries again. chain_of keeps the 0 as an entry to
    // be skipped.
    if (FT_New_Memory_Face(e.library, f.data->data(), FT_Long(f.data->size()), 0, &inst.ft) != 0) return 0;
    // At 72 dpi a point is one pixel, which makes the size a pixel size. A width of 0 means the
    // same as the height.
    FT_Set_Char_Size(inst.ft, 0, FT_F26Dot6(key), 72, 72);
    inst.hb = hb_ft_font_create_referenced(inst.ft);
    // The same light hinting target atlas_glyph renders with, so that advances fit the drawn
    // shapes.
    hb_ft_font_set_load_flags(inst.hb, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT);
    auto& m = inst.ft->size->metrics;
    inst.metrics.ascent = float(m.ascender) / 64.f;
    // FreeType gives the descender as negative below the baseline. With ascender 768, descender
    // -192 and height 1024, the metrics are ascent 12, descent 3 and line gap 16 - 12 - 3 = 1.
    inst.metrics.descent = -float(m.descender) / 64.f;
    inst.metrics.line_gap = std::max(0.f, float(m.height) / 64.f - inst.metrics.ascent - inst.metrics.descent);
    // An estimate from the ascent, not a value read from the font.
    inst.metrics.x_height = inst.metrics.ascent * 0.5f;
    FontHandle id = e.next_id++;
    inst.id = id;
    e.instances.emplace(id, std::move(inst));
    e.instance_by_face_size[{face, key}] = id;
    return id;
}

// Null for a handle whose instance was evicted (or never was).
Instance* instance(FontHandle h) {
    Engine& e = engine();
    auto it = e.instances.find(h);
    if (it == e.instances.end()) return nullptr;
    // Any lookup counts as use, so measuring or asking for metrics also keeps an instance from
    // being evicted.
    it->second.last_use = e.frame;
    return &it->second;
}

// Built on first need and kept until a face is added or an eviction clears it. Fallbacks follow in
// the order they were loaded. Making them inserts into the instance map, which may rehash, but
// `inst` remains valid because unordered_map does not move its elements.
const std::vector<FontHandle>& chain_of(Instance& inst) {
    Engine& e = engine();
    if (inst.chain.empty()) {
        std::vector<FontHandle> chain{inst.id};
        for (size_t i = 0; i < e.faces.size(); ++i)
            if (e.faces[i].fallback && int(i) != inst.face) chain.push_back(instance_for(int(i), inst.size));
        inst.chain = std::move(chain);
    }
    return inst.chain;
}

// An instance in use keeps its fallback instances too, whether or not they drew anything.
void touch(Instance& inst) {
    Engine& e = engine();
    inst.last_use = e.frame;
    // An entry of 0 finds nothing here, as ids start at 1.
    for (FontHandle c : chain_of(inst))
        if (Instance* fb = instance(c)) fb->last_use = e.frame;
}

// The HarfBuzz font holds a reference of its own to the FreeType face; the one the face
// was opened with is the instance's to let go of.
void close_instance(Instance& inst) {
    hb_font_destroy(inst.hb);
    FT_Done_Face(inst.ft);
}

void release_glyphs_of(FontHandle id) {
    Engine& e = engine();
    for (auto it = e.glyphs.begin(); it != e.glyphs.end();) {
        if (FontHandle(it->first >> 32) == id) {
            const AtlasGlyph& g = it->second;
            // Glyphs without pixels have page -1 and take no part in the accounting. For the
            // others only the area changes sides: the pixels stay in the page, and their space is
            // not reused until the atlas is emptied.
            if (g.page >= 0) {
                Page& p = e.pages[size_t(g.page)];
                long area = long(g.width) * g.height;
                p.live_area -= area;
                p.dead_area += area;
            }
            it = e.glyphs.erase(it);
        } else {
            ++it;
        }
    }
}

// Splits text into runs that one face of the chain can draw, then shapes each.
template <typename F>
void for_each_run(Instance& font, const String& text, F&& f) {
    Engine& e = engine();
    // Marks the font and its fallbacks as used, and makes sure the chain is built before it is
    // read.
    touch(font);
    const std::vector<FontHandle> chain = chain_of(font);
    size_t i = 0, run_start = 0;
    Instance* run_face = nullptr;
    while (i < text.size()) {
        size_t at = i;
        uint32_t cp = next_codepoint(text, i);
        // When no face in the chain has the character, the font itself draws its missing-glyph
        // shape.
        Instance* chosen = &font;
        // The at() below needs every nonzero id in the chain to exist, which is why trim_fonts
        // clears all chains after an eviction.
        for (FontHandle c : chain)
            if (Instance* inst = c ? &e.instances.at(c) : nullptr; inst && FT_Get_Char_Index(inst->ft, cp) != 0) {
                chosen = inst;
                break;
            }
        // A run ends where the face changes. If only a fallback has the three-byte arrow in "a→b",
        // the runs as (start, length) are (0, 1), (1, 3) and (4, 1).
        if (chosen != run_face) {
            if (run_face) f(*run_face, run_start, at - run_start);
            run_face = chosen;
            run_start = at;
        }
    }
    if (run_face) f(*run_face, run_start, text.size() - run_start);
}

// The caller holds the mutex. Each output may be null and is then skipped, so measuring, drawing
// and caret placement share one pass and agree on positions.
void shape_locked(Instance& font, const String& text, float letter_spacing, std::vector<PositionedGlyph>* out,
                  float* width, int* count, std::vector<std::pair<int, float>>* stops = nullptr) {
    float pen = 0;
    int glyph_count = 0;
    hb_buffer_t* buffer = hb_buffer_create();
    for_each_run(font, text, [&](Instance& inst, size_t start, size_t length) {
        hb_buffer_clear_contents(buffer);
        // Passes the whole text with the run as a range: HarfBuzz then sees the characters around
        // the run, and cluster values are byte offsets into the full text instead of the run.
        hb_buffer_add_utf8(buffer, text.data(), int(text.size()), unsigned(start), int(length));
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(inst.hb, buffer, nullptr, 0);
        unsigned n = 0;
        hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
        hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
        for (unsigned g = 0; g < n; ++g) {
            // Several glyphs of one cluster give a single stop: clusters 0, 0, 2 give stops at 0
            // and 2. Only increasing offsets are taken, which keeps the list sorted.
            if (stops && (stops->empty() || int(info[g].cluster) > stops->back().first))
                stops->emplace_back(int(info[g].cluster), pen);
            if (out) {
                // After shaping, `codepoint` holds a glyph index, no longer a Unicode value.
                uint64_t key = (uint64_t(inst.id) << 32) | info[g].codepoint;
                // HarfBuzz offsets are in 1/64 pixel with y upwards; the sign is flipped because y
                // grows downwards here.
                out->push_back({key, pen + float(pos[g].x_offset) / 64.f, -float(pos[g].y_offset) / 64.f});
            }
            // Spacing is added per glyph, so a ligature gets it once.
            pen += float(pos[g].x_advance) / 64.f + letter_spacing;
            ++glyph_count;
        }
    });
    hb_buffer_destroy(buffer);
    // The closing stop keeps the letter spacing, in line with what measure_text returns.
    if (stops) stops->emplace_back(int(text.size()), pen);
    // Takes the spacing out again: a pen at 36 after 3 glyphs with spacing 2 gives a width of 30.
    if (width) *width = pen - letter_spacing * float(glyph_count);
    if (count) *count = glyph_count;
}

} // namespace

bool load_font_face_file(const String& path, bool fallback, Style::FontWeight weight) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Log::Message(Log::LT_ERROR, "Could not open font file '%s'", path.c_str());
        return false;
    }
    // The file is read before the lock is taken, so slow disk access does not hold up other
    // callers.
    auto data =
        std::make_shared<std::vector<byte>>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::lock_guard lock(engine().mutex);
    if (!add_face(std::move(data), "", -1, weight, fallback)) {
        Log::Message(Log::LT_ERROR, "'%s' is not a font FreeType can read", path.c_str());
        return false;
    }
    return true;
}

bool load_font_face_memory(const byte* bytes, int size, const String& family, Style::FontStyle style,
                           Style::FontWeight weight, bool fallback) {
    if (!bytes || size <= 0) return false;
    // Copies the bytes, so the caller may free its buffer after the call.
    auto data = std::make_shared<std::vector<byte>>(bytes, bytes + size);
    std::lock_guard lock(engine().mutex);
    return add_face(std::move(data), family, int(style), weight, fallback);
}

void release_fonts() {
    Engine& e = engine();
    std::lock_guard lock(e.mutex);
    // Instances are closed while the faces still own the bytes they read from. The library stays
    // open and next_id keeps counting, so fonts can be loaded again and old handles still find
    // nothing.
    for (auto& [id, inst] : e.instances) close_instance(inst);
    e.instances.clear();
    e.instance_by_face_size.clear();
    e.handles.clear();
    e.glyphs.clear();
    e.pages.clear();
    e.faces.clear();
    ++e.generation;
    ++e.atlas_epoch;
}

uint32_t font_generation() { return engine().generation; }

bool has_fonts() { return !engine().faces.empty(); }

FontHandle get_font(const String& family, Style::FontStyle style, int weight, float size) {
    Engine& e = engine();
    std::lock_guard lock(e.mutex);
    // Written as !(size > 0) so that NaN is refused along with zero and negative sizes.
    if (e.faces.empty() || !(size > 0) || size > 4096) return 0;
    String fam = lower(family);
    auto key = std::make_tuple(fam, int(style), weight, int(std::lround(size * 64)));
    if (auto it = e.handles.find(key); it != e.handles.end()) return it->second;
    // The first family of the list that is registered; with no family named, the first
    // family registered. The closest style and weight within it.
    auto registered = [&](const String& name) {
        for (auto& f : e.faces)
            if (!f.fallback && f.family == name) return true;
        return false;
    };
    String use;
    bool named = false;
    // Splits the list at commas and strips blanks and quotes from each name, so "A, 'B C', D"
    // tries "a", "b c" and "d". An empty list goes round once and leaves `named` false.
    for (size_t pos = 0; pos <= fam.size();) {
        size_t comma = fam.find(',', pos);
        String name = fam.substr(pos, comma == String::npos ? String::npos : comma - pos);
        size_t a = name.find_first_not_of(" \t\"'"), b = name.find_last_not_of(" \t\"'");
        name = a == String::npos ? String() : name.substr(a, b - a + 1);
        if (!name.empty()) {
            named = true;
            if (registered(name)) {
                use = name;
                break;
            }
        }
        if (comma == String::npos) break;
        pos = comma + 1;
    }
    if (use.empty() && named) {
        // Another family's glyphs would be wrong in a way nobody notices; draw nothing.
        static std::set<String> warned;
        // Each distinct list is warned about once in the life of the process.
        if (warned.insert(fam).second)
            Log::Message(Log::LT_WARNING, "No registered font family in '%s'", family.c_str());
        // Caching the 0 spares parsing the list again on each call. add_face clears the cache, so
        // a family loaded later is still found.
        e.handles[key] = 0;
        return 0;
    }
    if (use.empty())
        for (auto& f : e.faces)
            if (!f.fallback) {
                use = f.family;
                break;
            }
    int best = -1, best_score = 0;
    for (size_t i = 0; i < e.faces.size(); ++i) {
        const Face& f = e.faces[i];
        // `use` is empty only when every face is a fallback; then all of them are candidates.
        if (use.empty() ? false : (f.fallback || f.family != use)) continue;
        // The 10000 makes style outweigh any usual weight difference. For an upright 700, an
        // upright 400 scores 300 and beats an italic 700 at 10000. On a tie the face registered
        // first stays.
        int score = std::abs(f.weight - weight) + (f.style == style ? 0 : 10000);
        if (best < 0 || score < best_score) best = int(i), best_score = score;
    }
    if (best < 0) best = 0;
    FontHandle h = instance_for(best, size);
    if (!h) return 0;
    e.handles[key] = h;
    return h;
}

FontMetrics font_metrics(FontHandle font) {
    if (!font) return {};
    std::lock_guard lock(engine().mutex);
    Instance* inst = instance(font);
    return inst ? inst->metrics : FontMetrics{};
}

float measure_text(FontHandle font, const String& text, float letter_spacing) {
    if (!font || text.empty()) return 0;
    Engine& e = engine();
    std::lock_guard lock(e.mutex);
    Instance* inst = instance(font);
    if (!inst) return 0;
    auto it = inst->widths.find(text);
    if (it == inst->widths.end()) {
        float w;
        int n;
        // Shaped with zero spacing, and the glyph count is kept with the width. The spacing is
        // added on return: 30 pixels and 3 glyphs at spacing 2 give 36.
        shape_locked(*inst, text, 0, nullptr, &w, &n);
        auto& widths = inst->widths;
        if (widths.size() > 20000) widths.clear(); // bound the cache on odd input
        it = widths.emplace(text, std::make_pair(w, n)).first;
    }
    return it->second.first + letter_spacing * float(it->second.second);
}

void shape_text(FontHandle font, const String& text, float letter_spacing, std::vector<PositionedGlyph>& out) {
    if (!font) return;
    std::lock_guard lock(engine().mutex);
    // Appends to `out` without clearing it, unlike caret_stops.
    if (Instance* inst = instance(font)) shape_locked(*inst, text, letter_spacing, &out, nullptr, nullptr);
}

void caret_stops(FontHandle font, const String& text, float letter_spacing, std::vector<std::pair<int, float>>& out) {
    out.clear();
    std::lock_guard lock(engine().mutex);
    Instance* inst = font ? instance(font) : nullptr;
    if (!inst) {
        // Without a font there is still one stop, at the end of the text, so the list is never
        // empty.
        out.emplace_back(int(text.size()), 0.f);
        return;
    }
    shape_locked(*inst, text, letter_spacing, nullptr, nullptr, nullptr, &out);
}

// The reference holds until the glyph's instance is evicted or the atlas is emptied, so callers
// should not keep it across trim_fonts or release_fonts.
const AtlasGlyph& atlas_glyph(uint64_t key) {
    Engine& e = engine();
    std::lock_guard lock(e.mutex);
    auto it = e.glyphs.find(key);
    if (it != e.glyphs.end()) return it->second;
    // Starts as a glyph with page -1, meaning nothing to draw. It is cached in that state for an
    // evicted instance, a failed load or an empty bitmap such as a space.
    AtlasGlyph g{};
    auto inst = e.instances.find(FontHandle(key >> 32));
    if (inst != e.instances.end()) {
        FT_Face face = inst->second.ft;
        if (FT_Load_Glyph(face, FT_UInt(key & 0xFFFFFFFF), FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) == 0) {
            FT_Bitmap& bm = face->glyph->bitmap;
            g.width = int(bm.width);
            g.height = int(bm.rows);
            g.left = float(face->glyph->bitmap_left);
            g.top = float(face->glyph->bitmap_top);
            // The largest side let through is 1021, and 1 + 1021 + 1 fits within 1024. Any glyph
            // that passes therefore fits on a fresh page, and new_page needs no second check.
            if (g.width > 0 && g.height > 0 && g.width < kPageSize - 2 && g.height < kPageSize - 2) {
                auto new_page = [&] {
                    // Growing the vector may move the pages, so pointers taken earlier are stale
                    // and `page` must be set from the result.
                    Page& p = e.pages.emplace_back();
                    p.first_version = p.version = ++e.page_versions;
                    return &p;
                };
                Page* page = e.pages.empty() ? new_page() : &e.pages.back();
                // With shelf_x at 1000, a glyph 30 wide would need 1031, so it opens a new shelf.
                if (page->shelf_x + g.width + 1 > kPageSize) {
                    page->shelf_x = 1;
                    page->shelf_y += page->shelf_h + 1;
                    page->shelf_h = 0;
                }
                if (page->shelf_y + g.height + 1 > kPageSize) page = new_page();
                int x = page->shelf_x, y = page->shelf_y;
                for (int row = 0; row < g.height; ++row)
                    for (int col = 0; col < g.width; ++col) {
                        // Gray bitmaps have one coverage byte per pixel. Otherwise a pixel is one
                        // bit, highest bit first: column 10 is bit 5 of byte 1, widened to 0 or
                        // 255.
                        byte cov = bm.pixel_mode == FT_PIXEL_MODE_GRAY
                                       ? bm.buffer[row * bm.pitch + col]
                                       : ((bm.buffer[row * bm.pitch + col / 8] >> (7 - col % 8)) & 1) * 255;
                        byte* px = &page->pixels[(size_t(y + row) * kPageSize + size_t(x + col)) * 4];
                        px[0] = px[1] = px[2] = 255;
                        px[3] = cov;
                    }
                page->shelf_x += g.width + 1;
                page->shelf_h = std::max(page->shelf_h, g.height);
                // Each change has a version of its own, one past the page's last.
                page->version = ++e.page_versions;
                // The right and bottom edges are exclusive. Entries are appended with rising
                // versions, which the binary search in atlas_page_changes needs.
                page->changes.push_back({page->version, {x, y, x + g.width, y + g.height}});
                page->live_area += long(g.width) * g.height;
                g.page = int(e.pages.size()) - 1;
                g.u0 = float(x) / kPageSize;
                g.v0 = float(y) / kPageSize;
                g.u1 = float(x + g.width) / kPageSize;
                g.v1 = float(y + g.height) / kPageSize;
            }
        }
    }
    return e.glyphs.emplace(key, g).first->second;
}

int atlas_page_count() { return int(engine().pages.size()); }

uint32_t atlas_epoch() { return engine().atlas_epoch; }

int font_instance_count() {
    std::lock_guard lock(engine().mutex);
    return int(engine().instances.size());
}

void note_font_use(FontHandle font) {
    std::lock_guard lock(engine().mutex);
    if (Instance* inst = font ? instance(font) : nullptr) touch(*inst);
}

void trim_fonts() {
    Engine& e = engine();
    std::lock_guard lock(e.mutex);
    ++e.frame;
    std::map<int, std::vector<Instance*>> by_face;
    // These pointers stay good because nothing is inserted or erased until the eviction loop,
    // which works from ids.
    for (auto& [id, inst] : e.instances) by_face[inst.face].push_back(&inst);
    std::vector<FontHandle> evict;
    for (auto& [face, list] : by_face) {
        if (list.size() <= kMaxSizesPerFace) continue;
        std::sort(list.begin(), list.end(), [](Instance* a, Instance* b) {
            return a->last_use != b->last_use ? a->last_use < b->last_use : a->id < b->id;
        });
        size_t excess = list.size() - kMaxSizesPerFace;
        // The list runs from least to most recently used, so the loop stops at the first instance
        // still in use and more than the limit may remain. With ten sizes in frame 20, last used
        // in frames 5, 18 and later, only the first goes: 20 - 18 does not exceed 3.
        for (size_t i = 0; i < excess && e.frame - list[i]->last_use > kIdleFrames; ++i) evict.push_back(list[i]->id);
    }
    if (evict.empty()) return;
    for (FontHandle id : evict) {
        Instance& inst = e.instances.at(id);
        e.instance_by_face_size.erase({inst.face, int(std::lround(inst.size * 64))});
        close_instance(inst);
        // Runs while the pages still exist, so the evicted glyphs' area can be moved to the dead
        // count.
        release_glyphs_of(id);
        e.instances.erase(id);
    }
    // Surviving chains may name evicted fallbacks, which for_each_run would then fail to find.
    for (auto& [id, inst] : e.instances) inst.chain.clear();
    // Handles cached by elements name evicted instances; have them looked up again.
    e.handles.clear();
    ++e.generation;
    // Once more than half the glyph pixels belong to evicted instances, start the atlas
    // afresh: the glyphs in use come back on their next draw.
    long live = 0, dead = 0;
    for (const Page& p : e.pages) live += p.live_area, dead += p.dead_area;
    // A single page is kept however much of it is dead. With two pages, 600000 dead against 400000
    // live pixels starts afresh.
    if (e.pages.size() > 1 && dead > live) {
        e.glyphs.clear();
        e.pages.clear();
        ++e.atlas_epoch;
    }
}

bool atlas_page_changes(int page, uint64_t since, Vector2i& offset, Vector2i& size) {
    Engine& e = engine();
    const Page& p = e.pages[size_t(page)];
    // A version outside the page's range belongs to a texture made from some other page, so no
    // partial update can be right.
    if (since < p.first_version || since > p.version) return false;
    int x0 = kPageSize, y0 = kPageSize, x1 = 0, y1 = 0;
    // Finds the first change newer than `since`: with changes 5, 6 and 9 and since = 6, only 9
    // remains.
    auto first = std::upper_bound(p.changes.begin(), p.changes.end(), since,
                                  [](uint64_t v, const auto& c) { return v < c.first; });
    for (auto it = first; it != p.changes.end(); ++it) {
        const auto& c = it->second;
        x0 = std::min(x0, c[0]), y0 = std::min(y0, c[1]), x1 = std::max(x1, c[2]), y1 = std::max(y1, c[3]);
    }
    offset = Vector2i(x0, y0);
    // When nothing has changed, x0 is still 1024 and x1 still 0. The clamp turns that into an
    // empty size, and the call still returns true.
    size = Vector2i(std::max(0, x1 - x0), std::max(0, y1 - y0));
    return true;
}

// The reference is good until a page is added or the atlas is emptied, as either may move or free
// the pixels.
const std::vector<byte>& atlas_page_pixels(int page, int& size, uint64_t& version) {
    Engine& e = engine();
    size = kPageSize;
    version = e.pages[size_t(page)].version;
    return e.pages[size_t(page)].pixels;
}

} // namespace Rml::detail
