#pragma once

// Process-wide look: 93 named colours, 8 typography rows, border metrics, the
// primary font and the base style sheet. Written on the main thread during
// start-up, only read afterwards; indices are not validated (0-92, 0-7).

#include <cstdint>
#include <string>
#include <vector>

namespace tarnixui {

struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Color&) const = default;
};

struct Typography {
    float size;
    float line_height;
    float letter_spacing;
    std::uint32_t weight;
    std::uint32_t style; // 0 normal, 1 italic
};

inline constexpr int theme_color_count = 93;
inline constexpr int typography_count = 8;

// Indices of the colours the framework itself uses by name.
namespace theme {
inline constexpr int Background1 = 0, Background2 = 1, Background3 = 2, BGOverlay = 3, ModalOverlay = 4,
                     BGShadow = 5, BGShadow2 = 6, Text = 7, TextActive = 8, TextDim = 9, TextInactive = 10,
                     TextA5 = 11, TextA20 = 12, TextA30 = 13, TextA50 = 14, TextA80 = 15, Primary = 16,
                     PrimaryL = 17, PrimaryD = 18, PrimaryA5 = 19, PrimaryA20 = 20, PrimaryA30 = 21,
                     PrimaryA50 = 22, PrimaryA80 = 23, Secondary = 24, SecondaryL = 25, SecondaryD = 26,
                     SecondaryA5 = 27, SecondaryA20 = 28, SecondaryA30 = 29, SecondaryA50 = 30, SecondaryA80 = 31,
                     Warning = 32, WarningL = 33, WarningD = 34, WarningA5 = 35, WarningA20 = 36, WarningA30 = 37,
                     WarningA50 = 38, WarningA80 = 39, Danger = 40, DangerL = 41, DangerD = 42, DangerA5 = 43,
                     DangerA20 = 44, DangerA30 = 45, DangerA50 = 46, DangerA80 = 47, Success = 48, SuccessL = 49,
                     SuccessD = 50, SuccessA5 = 51, SuccessA20 = 52, SuccessA30 = 53, SuccessA50 = 54,
                     SuccessA80 = 55, Border = 56, BorderSoft = 57, BorderHard = 58, BorderSolid = 59,
                     Elevated = 60, ElevatedSoft = 61, ElevatedBorder = 62, ElevatedBorderHard = 63,
                     Transparent = 64, A = 65, AL = 66, AD = 67, AA5 = 68, AA20 = 69, AA30 = 70, AA50 = 71,
                     AA80 = 72, White = 73, WhiteA5 = 74, WhiteA20 = 75, WhiteA30 = 76, WhiteA50 = 77,
                     WhiteA80 = 78, BW05 = 79, BW10 = 80, BW25 = 81, BW50 = 82, BW75 = 83, BW90 = 84,
                     Player1 = 85;
} // namespace theme

void set_theme_color(int index, const Color& rgba);
const Color* get_theme_color(int index);
const char* get_theme_color_name(int index);
// The index of a colour name (exact, case-sensitive); -1 when none.
int find_theme_color(const std::string& name);
const Typography* get_typography(int row);
// For start-up adjustments and tests, before the base sheet is first built.
void set_typography(int row, const Typography& typography);

inline constexpr float theme_border_radius_small = 8;
inline constexpr float theme_border_radius_medium = 12;
inline constexpr float theme_border_radius_large = 16;
inline constexpr float theme_border_width = 1.1f;

void register_primary_font(const std::string& file, const std::string& family);
// Further files of the primary family (bold, italic): the engine does not
// synthesise weights, so each one it draws needs its own file.
void add_primary_font_file(const std::string& file);
const std::string& get_primary_font();
const std::vector<std::string>& get_primary_font_files();

// Built on first use from typography row 7 and the primary family, then kept.
const std::string& get_base_style_sheet();

namespace programconfig {
void set_program_name(const std::string& name);
void set_program_id(const std::string& id);
// Throw std::runtime_error while unset.
const std::string& get_program_name();
const std::string& get_program_id();
} // namespace programconfig

} // namespace tarnixui
