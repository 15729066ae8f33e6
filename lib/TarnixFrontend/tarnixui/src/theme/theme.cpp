/*
 * Holds the interface's look and identity as process-wide state: a colour table addressed by
 * index, a set of typography rows, the primary font's files and family, and the program's name and
 * ID. The colour table fills itself with the built-in palette on first use; setters then overwrite
 * single entries, and getters hand out pointers or references into the live data. Widgets refer to
 * colours and typography by index, so the order of entries is part of the contract. Nothing here
 * locks, and indices are not range checked, so callers must pass valid ones and coordinate access
 * themselves.
 */
#include <tarnixui/theme.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace tarnixui {

namespace {

struct NamedColor {
    const char* name;
    Color color;
};

// The five translucent variants of a family repeat the base colour at 5, 20,
// 30, 50 and 80 percent of 255, rounded.
constexpr std::uint8_t variant_alpha[5] = {13, 51, 77, 128, 204};

// Two parallel arrays share one index, so a colour and its name must be written together through
// set(). Names are kept as bare pointers, which works because the constructor passes only string
// literals.
struct Table {
    std::array<Color, theme_color_count> colors{};
    std::array<const char*, theme_color_count> names{};

    void set(int index, const char* name, Color c) {
        colors[index] = c;
        names[index] = name;
    }
    // Fills eight consecutive slots: base, light, dark, then the five translucent variants. With
    // first = 16 the base lands on 16, PrimaryA5 on 19 and PrimaryA80 on 23, so the next family
    // can start at 24 at the earliest.
    void family(int first, const char* const* family_names, Color base, Color light, Color dark) {
        set(first, family_names[0], base);
        set(first + 1, family_names[1], light);
        set(first + 2, family_names[2], dark);
        for (int i = 0; i < 5; ++i) {
            // Only the alpha is replaced, so a variant keeps the base's red, green and blue
            // whatever alpha the base had.
            Color c = base;
            c.a = variant_alpha[i];
            set(first + 3 + i, family_names[3 + i], c);
        }
    }

    // Fills indices 0 to 92 without a gap. Keep it that way when adding entries: find_theme_color
    // compares against each name up to theme_color_count, and a slot left out would hold a null
    // name.
    Table() {
        set(0, "Background1", {2, 7, 18, 255});
        set(1, "Background2", {7, 15, 34, 255});
        set(2, "Background3", {18, 24, 38, 255});
        set(3, "BGOverlay", {182, 194, 221, 26});
        set(4, "ModalOverlay", {2, 7, 18, 229});
        set(5, "BGShadow", {0, 0, 0, 89});
        set(6, "BGShadow2", {2, 7, 18, 184});
        set(7, "Text", {242, 242, 242, 255});
        set(8, "TextActive", {245, 245, 245, 255});
        set(9, "TextDim", {204, 204, 204, 255});
        set(10, "TextInactive", {255, 255, 255, 153});
        static const char* const text_names[5] = {"TextA5", "TextA20", "TextA30", "TextA50", "TextA80"};
        // Index 12, for example, becomes TextA20 with {242, 242, 242, 51}.
        for (int i = 0; i < 5; ++i) set(11 + i, text_names[i], {242, 242, 242, variant_alpha[i]});
        static const char* const primary[8] = {"Primary",     "PrimaryL",    "PrimaryD",    "PrimaryA5",
                                               "PrimaryA20",  "PrimaryA30",  "PrimaryA50",  "PrimaryA80"};
        static const char* const secondary[8] = {"Secondary",    "SecondaryL",   "SecondaryD",   "SecondaryA5",
                                                 "SecondaryA20", "SecondaryA30", "SecondaryA50", "SecondaryA80"};
        static const char* const warning[8] = {"Warning",    "WarningL",   "WarningD",   "WarningA5",
                                               "WarningA20", "WarningA30", "WarningA50", "WarningA80"};
        static const char* const danger[8] = {"Danger",    "DangerL",   "DangerD",   "DangerA5",
                                              "DangerA20", "DangerA30", "DangerA50", "DangerA80"};
        static const char* const success[8] = {"Success",    "SuccessL",   "SuccessD",   "SuccessA5",
                                               "SuccessA20", "SuccessA30", "SuccessA50", "SuccessA80"};
        static const char* const a[8] = {"A", "AL", "AD", "AA5", "AA20", "AA30", "AA50", "AA80"};
        family(16, primary, {29, 93, 226, 255}, {167, 191, 241, 255}, {0, 38, 117, 255});
        family(24, secondary, {247, 158, 8, 255}, {255, 215, 148, 255}, {224, 141, 0, 255});
        family(32, warning, {255, 254, 0, 255}, {255, 254, 143, 255}, {197, 163, 2, 255});
        family(40, danger, {255, 53, 31, 255}, {255, 149, 138, 255}, {163, 16, 0, 255});
        family(48, success, {40, 238, 32, 255}, {155, 247, 151, 255}, {18, 157, 12, 255});
        set(56, "Border", {255, 255, 255, 51});
        set(57, "BorderSoft", {255, 255, 255, 26});
        set(58, "BorderHard", {255, 255, 255, 77});
        set(59, "BorderSolid", {255, 255, 255, 153});
        set(60, "Elevated", {182, 194, 221, 26});
        set(61, "ElevatedSoft", {182, 194, 221, 13});
        set(62, "ElevatedBorder", {182, 194, 221, 204});
        set(63, "ElevatedBorderHard", {182, 194, 221, 255});
        set(64, "Transparent", {0, 0, 0, 0});
        family(65, a, {51, 51, 255, 255}, {178, 178, 255, 255}, {32, 32, 172, 255});
        set(73, "White", {255, 255, 255, 255});
        static const char* const white[5] = {"WhiteA5", "WhiteA20", "WhiteA30", "WhiteA50", "WhiteA80"};
        for (int i = 0; i < 5; ++i) set(74 + i, white[i], {255, 255, 255, variant_alpha[i]});
        static const char* const bw[6] = {"BW05", "BW10", "BW25", "BW50", "BW75", "BW90"};
        static const std::uint8_t grey[6] = {13, 26, 64, 128, 191, 229};
        // Unlike the A variants, these greys are opaque and vary in brightness: BW25 at index 81
        // is {64, 64, 64, 255}.
        for (int i = 0; i < 6; ++i) set(79 + i, bw[i], {grey[i], grey[i], grey[i], 255});
        static const char* const players[8] = {"Player1", "Player2", "Player3", "Player4",
                                               "Player5", "Player6", "Player7", "Player8"};
        static const Color player_colors[8] = {{0, 185, 253, 255},  {253, 76, 0, 255},  {253, 194, 0, 255},
                                               {147, 253, 0, 255},  {0, 253, 164, 255}, {253, 0, 189, 255},
                                               {140, 74, 255, 255}, {255, 186, 118, 255}};
        for (int i = 0; i < 8; ++i) set(85 + i, players[i], player_colors[i]);
    }
};

// The function-local static is built on the first call, so the palette is ready even when another
// file's static initialiser asks for a colour.
Table& table() {
    static Table t;
    return t;
}

// Widgets select these rows by number, such as row 6 for small labels and row 4 for large ones, so
// reordering them changes text across the interface.
std::array<Typography, typography_count> g_typography_rows{{
    {68, 68, 4.76f, 700, 0},
    {52, 52, 3.64f, 700, 0},
    {36, 36, 2.52f, 700, 0},
    {36, 36, 3.96f, 700, 0},
    {28, 28, 3.08f, 700, 0},
    {20, 20, 2.8f, 700, 0},
    {18, 18, 2.52f, 400, 0},
    {20, 20, 0, 400, 0},
}};

std::vector<std::string> g_primary_font_files;
std::string g_primary_font_family;
std::string g_program_name;
std::string g_program_id;

} // namespace

// Changes the colour only; the entry keeps its name, so lookups by name still find it.
void set_theme_color(int index, const Color& rgba) { table().colors[index] = rgba; }
// Points into the live table, so a later set_theme_color shows through a pointer obtained earlier.
// Copy the colour before altering it for local use.
const Color* get_theme_color(int index) { return &table().colors[index]; }
const char* get_theme_color_name(int index) { return table().names[index]; }

// Scans for an exact, case-sensitive match: "PrimaryA20" gives 20, while "primary" gives -1. Check
// for -1 before using the result as an index, because the accessors above do not.
int find_theme_color(const std::string& name) {
    for (int i = 0; i < theme_color_count; ++i)
        if (name == table().names[i]) return i;
    return -1;
}

const Typography* get_typography(int row) { return &g_typography_rows[row]; }
void set_typography(int row, const Typography& typography) { g_typography_rows[row] = typography; }

// Starts the file list afresh, so files added earlier are dropped. Call this first and
// add_primary_font_file afterwards.
void register_primary_font(const std::string& file, const std::string& family) {
    g_primary_font_files = {file};
    g_primary_font_family = family;
}
void add_primary_font_file(const std::string& file) { g_primary_font_files.push_back(file); }
const std::string& get_primary_font() { return g_primary_font_family; }
const std::vector<std::string>& get_primary_font_files() { return g_primary_font_files; }

namespace programconfig {
void set_program_name(const std::string& name) { g_program_name = name; }
void set_program_id(const std::string& id) { g_program_id = id; }
// An empty string counts as unset, so setting an empty name still makes this throw. The name must
// be set before anything asks for it.
const std::string& get_program_name() {
    if (g_program_name.empty())
        throw std::runtime_error("Program name has not been set. Run tarnixui::programconfig::set_program_name(...) first.");
    return g_program_name;
}
// Follows the same rule as the name: throws until a non-empty ID has been set.
const std::string& get_program_id() {
    if (g_program_id.empty())
        throw std::runtime_error("Program ID has not been set. Run tarnixui::programconfig::set_program_id(...) first.");
    return g_program_id;
}
} // namespace programconfig

} // namespace tarnixui
