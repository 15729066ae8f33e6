/*
 * Turns colour text from style sheets into RGBA bytes and gives an element its text colour from
 * theme attributes. Hex and rgb()/rgba() values are computed directly, while other text is looked
 * up in a shared table that stays empty until install_color_parser fills it. That call must
 * therefore come before any sheet using colour names is parsed. The engine reaches the parsing
 * through the registered PropertyParserColorHack, whereas ElementColor reads the theme directly
 * and bypasses the table.
 */
#include <tarnixui/color_parser.h>
#include <tarnixui/theme.h>

#include <Rml/Factory.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace tarnixui {

namespace {

// Created on first use and shared by the installer and the lookup. Keys are lower case, which
// makes names case-insensitive.
std::unordered_map<std::string, Color>& named_colors() {
    static std::unordered_map<std::string, Color> table;
    return table;
}

std::string lower(std::string s) {
    // tolower is undefined for negative values, so bytes above 127 must go through unsigned char
    // first.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    // Blank text becomes an empty string, which both number readers reject, so "rgb(1, ,3)" fails
    // as a whole.
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Clamping before the cast keeps the conversion defined; what remains of a fraction is cut off,
// not rounded.
std::uint8_t clamp_byte(double v) { return std::uint8_t(std::clamp(v, 0.0, 255.0)); }

// Percentages and fractions scale in single precision, so that 100% is 255
// and 50% is 127 after truncation.
double scaled(double v, float factor) {
    // Written as a negated test so that NaN, which from_chars accepts as "nan", also lands here.
    // Huge values become -1 or 256, which clamp_byte turns into 0 or 255, and NaN becomes 255.
    if (!(std::fabs(v) < 1e6)) return v < 0 ? -1 : 256;
    return double(std::trunc(float(v) * factor));
}

// The whole piece as a number; no exceptions, trailing text rejects it.
bool read_double(const std::string& piece, double& out) {
    if (piece.empty()) return false;
    const char* first = piece.data();
    const char* last = first + piece.size();
    // from_chars doesn't accept a leading plus sign, so it is skipped by hand.
    if (*first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, out);
    return ec == std::errc() && ptr == last;
}

bool read_int(const std::string& piece, long long& out) {
    if (piece.empty()) return false;
    const char* first = piece.data();
    const char* last = first + piece.size();
    if (*first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, out);
    // Stopping short of the end is a failure, so "12.5" and "12px" are rejected, as is a number
    // too large for long long.
    return ec == std::errc() && ptr == last;
}

// Reads one component and leaves out untouched on failure. A percentage works for colour and alpha
// alike; otherwise alpha is a fraction, so 0.5 gives 127, and a colour is a whole number clamped
// to 0..255, so 300 gives 255.
bool parse_channel(const std::string& piece, bool alpha, std::uint8_t& out) {
    if (!piece.empty() && piece.back() == '%') {
        double v;
        if (!read_double(piece.substr(0, piece.size() - 1), v)) return false;
        out = clamp_byte(scaled(v, 2.55f));
        return true;
    }
    if (alpha) {
        double v = 0;
        if (!read_double(piece, v)) return false;
        out = clamp_byte(scaled(v, 255.0f));
        return true;
    }
    long long v = 0;
    if (!read_int(piece, v)) return false;
    out = std::uint8_t(std::clamp<long long>(v, 0, 255));
    return true;
}

} // namespace

// Returns nullopt for anything it can't read. The text is not trimmed, so surrounding blanks make
// a hex value or a name fail, and the rgb prefix is matched in lower case only.
std::optional<Color> parse_color_value(const std::string& value) {
    if (value.empty()) return std::nullopt;
    if (value[0] == '#') {
        std::size_t n = value.size();
        // The lengths include the '#': three or four single digits, or three or four pairs, the
        // fourth being alpha. This check also keeps the index into d within its eight slots.
        if (n != 4 && n != 5 && n != 7 && n != 9) return std::nullopt;
        int d[8];
        for (std::size_t i = 1; i < n; ++i)
            if ((d[i - 1] = hex_digit(value[i])) < 0) return std::nullopt;
        Color c;
        if (n <= 5) {
            // Multiplying by 17 repeats the digit, as in CSS shorthand: "#f80" gives 15*17=255,
            // 8*17=136 and 0, with alpha 255.
            c = {std::uint8_t(d[0] * 17), std::uint8_t(d[1] * 17), std::uint8_t(d[2] * 17),
                 std::uint8_t(n == 5 ? d[3] * 17 : 255)};
        } else {
            c = {std::uint8_t(d[0] * 16 + d[1]), std::uint8_t(d[2] * 16 + d[3]), std::uint8_t(d[4] * 16 + d[5]),
                 std::uint8_t(n == 9 ? d[6] * 16 + d[7] : 255)};
        }
        return c;
    }
    if (value.compare(0, 3, "rgb") == 0) {
        std::size_t open = value.find('(');
        if (open == std::string::npos) return std::nullopt;
        std::size_t close = value.rfind(')');
        // Without a closing parenthesis after the opening one, everything up to the end of the
        // value is taken.
        std::string inner =
            value.substr(open + 1, close == std::string::npos || close < open ? std::string::npos : close - open - 1);
        std::vector<std::string> pieces;
        std::size_t start = 0;
        for (;;) {
            std::size_t comma = inner.find(',', start);
            // The piece after the last comma is stored too, even when empty, so "1,2," yields
            // three pieces and then fails on the blank one.
            pieces.push_back(trim(inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        bool has_alpha = value.size() > 3 && value[3] == 'a';
        // The count must match the prefix exactly: rgb takes three components and rgba four. For
        // example, "rgb(10, 50%, 300)" becomes 10, 127, 255 with full alpha.
        if (has_alpha ? pieces.size() != 4 : pieces.size() != 3) return std::nullopt;
        Color c;
        if (!parse_channel(pieces[0], false, c.r) || !parse_channel(pieces[1], false, c.g) ||
            !parse_channel(pieces[2], false, c.b))
            return std::nullopt;
        if (has_alpha) {
            if (!parse_channel(pieces[3], true, c.a)) return std::nullopt;
        } else {
            c.a = 255;
        }
        return c;
    }
    auto& table = named_colors();
    auto it = table.find(lower(value));
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// Writes to the property only after the whole value has parsed, so a rejected value leaves it as
// it was.
bool PropertyParserColorHack::ParseValue(Rml::Property& property, const std::string& value,
                                         const Rml::ParameterMap&) const {
    std::optional<Color> c = parse_color_value(value);
    if (!c) return false;
    property.value = Rml::Variant(Rml::Colourb(c->r, c->g, c->b, c->a));
    property.unit = Rml::Unit::COLOUR;
    return true;
}

// Can be called again to pick up changed theme colours: the table holds copies and is rebuilt each
// time, while the parser object is created once and reused.
void install_color_parser() {
    auto& table = named_colors();
    table.clear();
    static const std::pair<const char*, Color> fixed[] = {
        {"black", {0, 0, 0, 255}},         {"silver", {192, 192, 192, 255}},  {"gray", {128, 128, 128, 255}},
        {"grey", {128, 128, 128, 255}},    {"white", {255, 255, 255, 255}},   {"maroon", {128, 0, 0, 255}},
        {"red", {255, 0, 0, 255}},         {"orange", {255, 165, 0, 255}},    {"purple", {128, 0, 128, 255}},
        {"fuchsia", {255, 0, 255, 255}},   {"green", {0, 128, 0, 255}},       {"lime", {0, 255, 0, 255}},
        {"olive", {128, 128, 0, 255}},     {"yellow", {255, 255, 0, 255}},    {"navy", {0, 0, 128, 255}},
        {"blue", {0, 0, 255, 255}},        {"teal", {0, 128, 128, 255}},      {"aqua", {0, 255, 255, 255}},
        {"transparent", {0, 0, 0, 0}},     {"whitesmoke", {245, 245, 245, 255}},
    };
    for (const auto& [name, color] : fixed) table[name] = color;
    // Runs after the fixed names so that a theme colour with the same lower-case name replaces the
    // standard one.
    for (int i = 0; i < theme_color_count; ++i) table[lower(get_theme_color_name(i))] = *get_theme_color(i);
    // Never freed: the engine keeps the pointer for the rest of the process.
    static PropertyParserColorHack* parser = new PropertyParserColorHack();
    Rml::StyleSheetSpecification::RegisterParser("color", parser);
}

void register_color_element() {
    // Static because the factory is given only a pointer, and the instancer must outlive this
    // call.
    static Rml::ElementInstancerGeneric<ElementColor> instancer;
    Rml::Factory::RegisterElementInstancer("tarnix-color", &instancer);
}

ElementColor::ElementColor(const std::string& tag) : Rml::Element(tag) {
    SetProperty(Rml::PropertyId::Display, Rml::Property(Rml::Style::Display::Inline));
}

ElementColor::~ElementColor() = default;

// Only the presence of an attribute counts, not its value. If one change carries several of them,
// the last in the names list wins, so success beats primary.
void ElementColor::OnAttributeChange(const Rml::ElementAttributes& changed) {
    Rml::Element::OnAttributeChange(changed);
    static const std::pair<const char*, int> names[] = {
        {"primary", 16}, {"secondary", 24}, {"warning", 32}, {"danger", 40}, {"success", 48}};
    for (const auto& [name, index] : names) {
        if (changed.count(name)) {
            const Color& c = *get_theme_color(index);
            // Stores the colour's current bytes, so an element keeps them if the theme changes
            // later.
            SetProperty(Rml::PropertyId::Color, Rml::Property(Rml::Colourb(c.r, c.g, c.b, c.a), Rml::Unit::COLOUR));
        }
    }
}

} // namespace tarnixui
