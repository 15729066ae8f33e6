// The property table, the built-in value parsers and the shorthands.
#include "PropertyTable.h"
#include "TrimWhiteSpace.h"

#include <Rml/StyleSheet.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace Rml {

namespace {

using detail::ValueKind;

// One row of the property table. The parser, the inheritance test, the name lookup and the
// defaults all work from these rows, so a longhand property is described in this one place.
struct Definition {
    PropertyId id;
    const char* name;
    bool inherited;
    // Written as in a style sheet and parsed by defaults() on first use, so it must be valid for
    // the row's kind.
    const char* default_value;
    // Chooses the branch of parse_property_value, and with it the forms the property accepts.
    ValueKind kind;
    const char* keywords; // comma-separated, index = stored keyword value
};

// Rows must stand in the order of PropertyId, because definition() finds a row by id minus one.
// The order of words in a keyword list matters as well: a word's position is the number stored, so
// moving "block" in the display list changes what a stored value means. New words belong where the
// code that reads the stored number expects them.
const Definition kDefinitions[] = {
    {PropertyId::MarginTop, "margin-top", false, "0px", ValueKind::LengthPercentAuto, "auto"},
    {PropertyId::MarginRight, "margin-right", false, "0px", ValueKind::LengthPercentAuto, "auto"},
    {PropertyId::MarginBottom, "margin-bottom", false, "0px", ValueKind::LengthPercentAuto, "auto"},
    {PropertyId::MarginLeft, "margin-left", false, "0px", ValueKind::LengthPercentAuto, "auto"},
    {PropertyId::PaddingTop, "padding-top", false, "0px", ValueKind::LengthPercent, ""},
    {PropertyId::PaddingRight, "padding-right", false, "0px", ValueKind::LengthPercent, ""},
    {PropertyId::PaddingBottom, "padding-bottom", false, "0px", ValueKind::LengthPercent, ""},
    {PropertyId::PaddingLeft, "padding-left", false, "0px", ValueKind::LengthPercent, ""},
    {PropertyId::BorderTopWidth, "border-top-width", false, "0px", ValueKind::Length, ""},
    {PropertyId::BorderRightWidth, "border-right-width", false, "0px", ValueKind::Length, ""},
    {PropertyId::BorderBottomWidth, "border-bottom-width", false, "0px", ValueKind::Length, ""},
    {PropertyId::BorderLeftWidth, "border-left-width", false, "0px", ValueKind::Length, ""},
    {PropertyId::BorderTopColor, "border-top-color", false, "transparent", ValueKind::Colour, ""},
    {PropertyId::BorderRightColor, "border-right-color", false, "transparent", ValueKind::Colour, ""},
    {PropertyId::BorderBottomColor, "border-bottom-color", false, "transparent", ValueKind::Colour, ""},
    {PropertyId::BorderLeftColor, "border-left-color", false, "transparent", ValueKind::Colour, ""},
    {PropertyId::BorderTopLeftRadius, "border-top-left-radius", false, "0px", ValueKind::Length, ""},
    {PropertyId::BorderTopRightRadius, "border-top-right-radius", false, "0px", ValueKind::Length, ""},
    {PropertyId::BorderBottomRightRadius, "border-bottom-right-radius", false, "0px", ValueKind::Length, ""},
    {PropertyId::BorderBottomLeftRadius, "border-bottom-left-radius", false, "0px", ValueKind::Length, ""},
    {PropertyId::Display, "display", false, "inline", ValueKind::Keyword,
     "none,block,inline,inline-block,flow-root,flex,inline-flex,table,inline-table,table-row,table-row-group,table-"
     "column,table-column-group,table-cell"},
    {PropertyId::Position, "position", false, "static", ValueKind::Keyword, "static,relative,absolute,fixed"},
    {PropertyId::Top, "top", false, "auto", ValueKind::LengthPercentAuto, "auto"},
    {PropertyId::Right, "right", false, "auto", ValueKind::LengthPercentAuto, "auto"},
    {PropertyId::Bottom, "bottom", false, "auto", ValueKind::LengthPercentAuto, "auto"},
    {PropertyId::Left, "left", false, "auto", ValueKind::LengthPercentAuto, "auto"},
    {PropertyId::ZIndex, "z-index", false, "auto", ValueKind::NumberAuto, "auto"},
    {PropertyId::Width, "width", false, "auto", ValueKind::LengthPercentAuto, "auto"},
    {PropertyId::MinWidth, "min-width", false, "0px", ValueKind::LengthPercent, ""},
    {PropertyId::MaxWidth, "max-width", false, "none", ValueKind::LengthPercentAuto, "none"},
    {PropertyId::Height, "height", false, "auto", ValueKind::LengthPercentAuto, "auto"},
    {PropertyId::MinHeight, "min-height", false, "0px", ValueKind::LengthPercent, ""},
    {PropertyId::MaxHeight, "max-height", false, "none", ValueKind::LengthPercentAuto, "none"},
    {PropertyId::BoxSizing, "box-sizing", false, "content-box", ValueKind::Keyword, "content-box,border-box"},
    {PropertyId::OverflowX, "overflow-x", false, "visible", ValueKind::Keyword, "visible,hidden,auto,scroll"},
    {PropertyId::OverflowY, "overflow-y", false, "visible", ValueKind::Keyword, "visible,hidden,auto,scroll"},
    {PropertyId::Visibility, "visibility", true, "visible", ValueKind::Keyword, "visible,hidden"},
    {PropertyId::BackgroundColor, "background-color", false, "transparent", ValueKind::Colour, ""},
    {PropertyId::Color, "color", true, "white", ValueKind::Colour, ""},
    {PropertyId::ImageColor, "image-color", false, "white", ValueKind::Colour, ""},
    {PropertyId::Opacity, "opacity", false, "1", ValueKind::Number, ""},
    {PropertyId::FontFamily, "font-family", true, "", ValueKind::String, ""},
    {PropertyId::FontStyle, "font-style", true, "normal", ValueKind::Keyword, "normal,italic"},
    {PropertyId::FontWeight, "font-weight", true, "normal", ValueKind::FontWeight, ""},
    {PropertyId::FontSize, "font-size", true, "12px", ValueKind::Length, ""},
    {PropertyId::LineHeight, "line-height", true, "1.2", ValueKind::LineHeight, ""},
    {PropertyId::LetterSpacing, "letter-spacing", true, "normal", ValueKind::LengthNormal, "normal"},
    {PropertyId::TextAlign, "text-align", true, "left", ValueKind::Keyword, "left,right,center,justify"},
    {PropertyId::TextTransform, "text-transform", true, "none", ValueKind::Keyword,
     "none,capitalize,uppercase,lowercase"},
    {PropertyId::WhiteSpace, "white-space", true, "normal", ValueKind::Keyword, "normal,pre,nowrap,pre-wrap,pre-line"},
    {PropertyId::Cursor, "cursor", true, "", ValueKind::String, ""},
    {PropertyId::Drag, "drag", false, "none", ValueKind::Keyword, "none,drag,drag-drop,block,clone"},
    {PropertyId::TabIndex, "tab-index", false, "none", ValueKind::Keyword, "none,auto"},
    {PropertyId::Focus, "focus", true, "auto", ValueKind::Keyword, "none,auto"},
    {PropertyId::PointerEvents, "pointer-events", true, "auto", ValueKind::Keyword, "none,auto"},
    {PropertyId::NavUp, "nav-up", false, "none", ValueKind::Nav, "none,auto,horizontal,vertical"},
    {PropertyId::NavRight, "nav-right", false, "none", ValueKind::Nav, "none,auto,horizontal,vertical"},
    {PropertyId::NavDown, "nav-down", false, "none", ValueKind::Nav, "none,auto,horizontal,vertical"},
    {PropertyId::NavLeft, "nav-left", false, "none", ValueKind::Nav, "none,auto,horizontal,vertical"},
    {PropertyId::Transform, "transform", false, "none", ValueKind::Transform, "none"},
    {PropertyId::TransformOriginX, "transform-origin-x", false, "50%", ValueKind::LengthPercent, ""},
    {PropertyId::TransformOriginY, "transform-origin-y", false, "50%", ValueKind::LengthPercent, ""},
    {PropertyId::FlexDirection, "flex-direction", false, "row", ValueKind::Keyword,
     "row,row-reverse,column,column-reverse"},
    {PropertyId::FlexWrap, "flex-wrap", false, "nowrap", ValueKind::Keyword, "nowrap,wrap,wrap-reverse"},
    {PropertyId::JustifyContent, "justify-content", false, "flex-start", ValueKind::Keyword,
     "flex-start,flex-end,center,space-between,space-around,space-evenly"},
    {PropertyId::AlignItems, "align-items", false, "stretch", ValueKind::Keyword,
     "flex-start,flex-end,center,baseline,stretch"},
    {PropertyId::AlignSelf, "align-self", false, "auto", ValueKind::Keyword,
     "auto,flex-start,flex-end,center,baseline,stretch"},
    {PropertyId::AlignContent, "align-content", false, "stretch", ValueKind::Keyword,
     "flex-start,flex-end,center,space-between,space-around,space-evenly,stretch"},
    {PropertyId::FlexGrow, "flex-grow", false, "0", ValueKind::Number, ""},
    {PropertyId::FlexShrink, "flex-shrink", false, "1", ValueKind::Number, ""},
    {PropertyId::FlexBasis, "flex-basis", false, "auto", ValueKind::LengthPercentAuto, "auto"},
    {PropertyId::RowGap, "row-gap", false, "0px", ValueKind::LengthPercent, ""},
    {PropertyId::ColumnGap, "column-gap", false, "0px", ValueKind::LengthPercent, ""},
};
// Expects one row for each id apart from Invalid. It catches a missing or extra row, but not two
// rows in the wrong order.
static_assert(std::size(kDefinitions) == kNumProperties - 1);

// The cast matters because tolower is undefined for negative values, which plain char can give for
// bytes above 127.
String lower(String s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Splits at top-level white space, keeping parenthesised and quoted groups whole.
std::vector<String> split_values(const String& s) {
    // Quotes and brackets stay in the pieces: "1px rgba(0, 0, 0, 1) 'a b'" gives three, the second
    // with its inner spaces.
    std::vector<String> out;
    String cur;
    int depth = 0;
    char quote = 0;
    for (char c : s) {
        if (quote) {
            cur += c;
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
            cur += c;
        } else if (c == '(') {
            ++depth;
            cur += c;
        } else if (c == ')') {
            // A stray closing bracket must not take the depth below zero, since spaces split only
            // at depth zero.
            depth = std::max(0, depth - 1);
            cur += c;
        } else if (depth == 0 && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            // Runs of white space give no empty pieces. The clear after the move puts the string
            // back into a known state before it is reused.
            if (!cur.empty()) out.push_back(std::move(cur)), cur.clear();
        } else {
            cur += c;
        }
    }
    // The last piece has no white space after it, so it is added here. An unclosed quote or
    // bracket leaves everything from that piece on in one value.
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

// Returns the position of the word in a comma-separated list, or -1: "relative" in
// "static,relative,absolute,fixed" is 1. The match is case-sensitive, so the caller passes lower
// case.
int keyword_index(const char* list, const String& word) {
    int index = 0;
    const char* p = list;
    while (*p) {
        const char* e = std::strchr(p, ',');
        size_t n = e ? size_t(e - p) : std::strlen(p);
        // Comparing lengths first stops a word from matching the beginning of a longer one, as
        // "flex" would with "flex-start".
        if (word.size() == n && std::strncmp(p, word.data(), n) == 0) return index;
        ++index;
        if (!e) break;
        p = e + 1;
    }
    return -1;
}

// Splits a value into its leading number and the rest in lower case: "10PX" gives 10 and "px", and
// "1em" gives 1 and "em", since strtod takes an 'e' as an exponent only when digits follow. Both
// outputs are written only on success.
bool parse_number(const String& s, float& out, String& suffix) {
    if (s.empty()) return false;
    const char* begin = s.c_str();
    char* end = nullptr;
    double d = std::strtod(begin, &end);
    // No number at the start, or one too large even for a double such as "1e999", is refused.
    // "1e50" fits a double and is clamped to float's limit below.
    if (end == begin || !std::isfinite(d)) return false;
    // strtod accepts "inf", "nan" and hex; CSS numbers are plain decimals.
    for (const char* c = begin; c < end; ++c)
        if (!(std::isdigit(static_cast<unsigned char>(*c)) || *c == '.' || *c == '-' || *c == '+' || *c == 'e' ||
              *c == 'E'))
            return false;
    // A number beyond float's range is clamped to it, as CSS clamps values an
    // implementation cannot hold, so no computed value becomes infinite.
    const double limit = std::numeric_limits<float>::max();
    out = float(std::clamp(d, -limit, limit));
    suffix = lower(String(end));
    return true;
}

// Reads a number with a unit. Angles are accepted here because TransformParser uses this class for
// the arguments of rotate; parse_property_value turns them away for length properties.
class LengthParser : public PropertyParser {
public:
    bool ParseValue(Property& property, const String& value, const ParameterMap&) const override {
        float number;
        String suffix;
        if (!parse_number(value, number, suffix)) return false;
        // A bare number counts as pixels. The suffix is already in lower case, so units match in
        // either case, but a space before the unit, as in "10 px", matches none.
        static const std::pair<const char*, Unit> units[] = {
            {"", Unit::PX},     {"px", Unit::PX}, {"dp", Unit::DP}, {"%", Unit::PERCENT}, {"em", Unit::EM},
            {"rem", Unit::REM}, {"vw", Unit::VW}, {"vh", Unit::VH}, {"deg", Unit::DEG},   {"rad", Unit::RAD},
        };
        for (auto& [name, unit] : units)
            if (suffix == name) {
                property = Property(number, unit);
                return true;
            }
        return false;
    }
};

// Takes a plain number and nothing after it, so "50%" and "1px" fail. The line-height branch
// relies on that to go on to lengths.
class NumberParser : public PropertyParser {
public:
    bool ParseValue(Property& property, const String& value, const ParameterMap&) const override {
        float number;
        String suffix;
        if (!parse_number(value, number, suffix) || !suffix.empty()) return false;
        property = Property(number, Unit::NUMBER);
        return true;
    }
};

// Accepts whatever it is given, after removing one pair of matching quotes around the whole value.
class StringParser : public PropertyParser {
public:
    bool ParseValue(Property& property, const String& value, const ParameterMap&) const override {
        String v = value;
        // The size test keeps a lone quote character, which is its own front and back, from being
        // taken for a pair.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        property = Property(v, Unit::STRING);
        return true;
    }
};

// Returns -1 for a character that is not a hex digit, which the colour parser uses to reject the
// value.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads three forms of colour: '#' with hex digits, rgb() or rgba() with comma-separated parts,
// and a fixed set of names. The property is assigned at the end, so a rejected value leaves it as
// it was.
class ColourParser : public PropertyParser {
public:
    bool ParseValue(Property& property, const String& value, const ParameterMap&) const override {
        Colourb c;
        if (value.empty()) return false;
        if (value[0] == '#') {
            size_t n = value.size() - 1;
            // Three or four digits are the short form and six or eight the long one, the larger
            // count of each including alpha.
            if (n != 3 && n != 4 && n != 6 && n != 8) return false;
            int d[8];
            for (size_t i = 0; i < n; ++i)
                if ((d[i] = hex_digit(value[i + 1])) < 0) return false;
            // Alpha starts at 255, so forms without it are opaque.
            byte ch[4] = {0, 0, 0, 255};
            // In the short form a digit stands for itself twice, and multiplying by 17 does that:
            // 8 becomes 136, or 0x88. So "#f80" is 255, 136, 0, while the long form pairs its
            // digits and "#ff8000" is 255, 128, 0.
            if (n <= 4)
                for (size_t i = 0; i < n; ++i) ch[i] = byte(d[i] * 17);
            else
                for (size_t i = 0; i < n / 2; ++i) ch[i] = byte(d[2 * i] * 16 + d[2 * i + 1]);
            c = Colourb(ch[0], ch[1], ch[2], ch[3]);
        } else if (value.compare(0, 3, "rgb") == 0) {
            size_t open = value.find('(');
            if (open == String::npos) return false;
            size_t close = value.rfind(')');
            // Without a closing bracket after the opening one, the rest of the string is taken as
            // the arguments.
            String inner =
                value.substr(open + 1, close == String::npos || close < open ? String::npos : close - open - 1);
            std::vector<String> parts;
            size_t start = 0;
            while (true) {
                size_t comma = inner.find(',', start);
                // Empty pieces are kept, so "rgb(1,,2)" has three parts and fails at the empty
                // one, which parse_number refuses.
                parts.push_back(trim(inner.substr(start, comma == String::npos ? String::npos : comma - start)));
                if (comma == String::npos) break;
                start = comma + 1;
            }
            // The fourth letter decides how many parts are needed: four for rgba, three for rgb.
            bool alpha = value.size() > 3 && value[3] == 'a';
            if (parts.size() != (alpha ? 4u : 3u)) return false;
            int ch[4] = {0, 0, 0, 255};
            for (size_t i = 0; i < parts.size(); ++i) {
                float number;
                String suffix;
                if (!parse_number(parts[i], number, suffix)) return false;
                // Percentages are scaled so that 100% is 255. A plain alpha is a fraction of one
                // while the colour channels run from 0 to 255, so "rgba(255, 0, 0, 0.5)" has a red
                // of 255 and an alpha of 127.
                float v = suffix == "%" ? number * 2.55f : (i == 3 ? number * 255.f : number);
                if (!suffix.empty() && suffix != "%") return false;
                // The fraction is cut off and the result held to a byte: 300 gives 255 and -5
                // gives 0.
                ch[i] = std::clamp(int(v), 0, 255);
            }
            c = Colourb(byte(ch[0]), byte(ch[1]), byte(ch[2]), byte(ch[3]));
        } else {
            static const std::pair<const char*, Colourb> names[] = {
                {"black", {0, 0, 0}},          {"white", {255, 255, 255}}, {"red", {255, 0, 0}},
                {"green", {0, 128, 0}},        {"blue", {0, 0, 255}},      {"yellow", {255, 255, 0}},
                {"gray", {128, 128, 128}},     {"grey", {128, 128, 128}},  {"silver", {192, 192, 192}},
                {"orange", {255, 165, 0}},     {"purple", {128, 0, 128}},  {"lime", {0, 255, 0}},
                {"navy", {0, 0, 128}},         {"teal", {0, 128, 128}},    {"aqua", {0, 255, 255}},
                {"maroon", {128, 0, 0}},       {"fuchsia", {255, 0, 255}}, {"olive", {128, 128, 0}},
                {"transparent", {0, 0, 0, 0}},
            };
            // Names match in any case; one outside the table makes the whole value invalid.
            String name = lower(value);
            auto it = std::find_if(std::begin(names), std::end(names), [&](auto& n) { return name == n.first; });
            if (it == std::end(names)) return false;
            c = it->second;
        }
        property = Property(c, Unit::COLOUR);
        return true;
    }
};

// Reads a row of functions such as "translate(10px, 50%) rotate(45deg)" into primitives in the
// order written. One bad function rejects the whole value, and the property is set only after all
// have been read.
class TransformParser : public PropertyParser {
public:
    bool ParseValue(Property& property, const String& value, const ParameterMap&) const override {
        std::vector<TransformPrimitive> primitives;
        // "none" leaves the list empty, which is still a valid transform property.
        if (value != "none") {
            LengthParser length;
            size_t pos = 0;
            while (pos < value.size()) {
                while (pos < value.size() && std::isspace(static_cast<unsigned char>(value[pos]))) ++pos;
                if (pos >= value.size()) break;
                // The first closing bracket ends the function, so arguments cannot hold brackets
                // of their own.
                size_t open = value.find('(', pos), close = value.find(')', pos);
                if (open == String::npos || close == String::npos || close < open) return false;
                String name = lower(trim(value.substr(pos, open - pos)));
                std::vector<Property> args;
                String inner = value.substr(open + 1, close - open - 1);
                size_t start = 0;
                // This runs at least once, and an empty argument does not parse, so "rotate()" is
                // rejected.
                while (true) {
                    size_t comma = inner.find(',', start);
                    Property p;
                    // Arguments are all read as lengths. A bare factor such as the 2 in scale(2)
                    // comes back as 2px, and the scale branches use just its number.
                    if (!length.ParseValue(
                            p, trim(inner.substr(start, comma == String::npos ? String::npos : comma - start)), {}))
                        return false;
                    args.push_back(p);
                    if (comma == String::npos) break;
                    start = comma + 1;
                }
                auto num = [](const Property& p) { return p.Get<float>(); };
                if (name == "translate" && (args.size() == 1 || args.size() == 2)) {
                    Transforms::Translate2D t(num(args[0]), args.size() > 1 ? num(args[1]) : 0, args[0].unit);
                    // The constructor receives a single unit, so the second value is given its own
                    // here. That lets "translate(10px, 50%)" mix units.
                    if (args.size() > 1) t.values[1].unit = args[1].unit;
                    primitives.push_back(t);
                } else if (name == "translatex" && args.size() == 1) {
                    Transforms::Translate2D t(num(args[0]), 0, args[0].unit);
                    primitives.push_back(t);
                } else if (name == "translatey" && args.size() == 1) {
                    Transforms::Translate2D t(0, num(args[0]), args[0].unit);
                    primitives.push_back(t);
                } else if (name == "scale" && (args.size() == 1 || args.size() == 2)) {
                    // With one argument, back() is also the first, so scale(2) scales both axes by
                    // 2.
                    primitives.push_back(Transforms::Scale2D(num(args[0]), num(args.back())));
                } else if (name == "scalex" && args.size() == 1) {
                    primitives.push_back(Transforms::Scale2D(num(args[0]), 1));
                } else if (name == "scaley" && args.size() == 1) {
                    primitives.push_back(Transforms::Scale2D(1, num(args[0])));
                } else if (name == "rotate" && args.size() == 1 &&
                           (args[0].unit == Unit::DEG || args[0].unit == Unit::RAD)) {
                    // The unit must be an angle: a bare "rotate(45)" would arrive as pixels and is
                    // refused.
                    primitives.push_back(Transforms::Rotate2D(num(args[0]), args[0].unit));
                } else {
                    // Reached for an unknown name, a wrong number of arguments or a rotation
                    // without an angle unit.
                    return false;
                }
                pos = close + 1;
            }
        }
        property = Property(Transform::MakeProperty(std::move(primitives)), Unit::TRANSFORM);
        return true;
    }
};

// Holds the built-in parsers and the lookup tables. The parser map points at members of this same
// object, so a Registry must not be copied or moved. The constructor fills the name tables from
// kDefinitions.
struct Registry {
    LengthParser length;
    NumberParser number;
    StringParser string;
    ColourParser colour;
    TransformParser transform;
    std::unordered_map<String, PropertyParser*> parsers{
        {"length", &length}, {"number", &number}, {"string", &string}, {"color", &colour}, {"transform", &transform}};
    // Filled by the constructor and then just read, which is why GetPropertyId and GetPropertyName
    // take no lock.
    std::unordered_map<String, PropertyId> ids;
    std::array<String, kNumProperties> names;
    // Guards the parser map, which RegisterParser can change at run time. It is not recursive, so
    // nothing that looks up a parser may be called while holding it.
    std::mutex mutex;

    Registry() {
        for (auto& d : kDefinitions) {
            ids[d.name] = d.id;
            names[size_t(d.id)] = d.name;
        }
    }
};

// Never destroyed: parsers registered by the host may outlive static destruction order.
Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

// Parses the default texts once, on first use, and keeps them for the life of the process. The
// result of parsing is not checked here, so a default in the table must be valid for its kind.
// Parser lookups lock the registry's mutex, so the caller must not hold it. A parser registered
// after the first call does not alter the defaults.
const std::array<Property, kNumProperties>& defaults() {
    static const std::array<Property, kNumProperties>* d = [] {
        auto* out = new std::array<Property, kNumProperties>();
        for (auto& def : kDefinitions) {
            Property p;
            detail::parse_property_value(def.id, def.default_value, p);
            p.definition = nullptr;
            (*out)[size_t(def.id)] = p;
        }
        return out;
    }();
    return *d;
}

// The id must already be known to be in range. Ids start at 1 for the first row, hence the
// subtraction.
const Definition& definition(PropertyId id) { return kDefinitions[size_t(id) - 1]; }

// The lock covers just the lookup. The parser itself runs after it is released, so a parser may
// use the registry in turn. Returns null for an unknown name.
PropertyParser* parser(const char* name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.parsers.find(name);
    return it == r.parsers.end() ? nullptr : it->second;
}

// Parses into a local first, so a value that fails leaves the dictionary unchanged.
bool set_one(PropertyDictionary& out, PropertyId id, const String& value) {
    Property p;
    if (!detail::parse_property_value(id, value, p)) return false;
    out.SetProperty(id, p);
    return true;
}

// Expands 1-4 values over top, right, bottom, left.
bool set_box(PropertyDictionary& out, const PropertyId ids[4], const String& value) {
    auto v = split_values(value);
    if (v.empty() || v.size() > 4) return false;
    // A missing side copies another: right and bottom take the top value, and left takes the right
    // one. "1px 2px 3px" therefore gives 1 at the top, 2 at the right, 3 at the bottom and 2 at
    // the left.
    const String* sides[4];
    sides[0] = &v[0];
    sides[1] = v.size() > 1 ? &v[1] : &v[0];
    sides[2] = v.size() > 2 ? &v[2] : &v[0];
    sides[3] = v.size() > 3 ? &v[3] : sides[1];
    // The four results gather here and are imported together, so one bad side cannot leave the box
    // half set.
    PropertyDictionary tmp;
    for (int i = 0; i < 4; ++i)
        if (!set_one(tmp, ids[i], *sides[i])) return false;
    out.Import(tmp);
    return true;
}

} // namespace

namespace detail {

// Parses the value of one longhand property by the rules of its kind. A false result does not mean
// that out is untouched: "10deg" for a width is parsed into it before the angle is refused.
// Callers therefore pass a temporary and copy it on success.
bool parse_property_value(PropertyId id, const String& raw, Property& out) {
    if (id == PropertyId::Invalid || id >= PropertyId::NumProperties) return false;
    const Definition& d = definition(id);
    String value = trim(raw);
    // Keywords are compared in lower case, while the parsers receive the value in its own case,
    // which strings and selectors need.
    String lv = lower(value);
    ParameterMap params;
    // Stores the position of the word in the property's list. A property with no keywords fails
    // here at once and goes on to the other forms.
    auto keyword = [&]() -> bool {
        int k = d.keywords[0] ? keyword_index(d.keywords, lv) : -1;
        if (k < 0) return false;
        out = Property(k, Unit::KEYWORD);
        return true;
    };
    switch (d.kind) {
    case ValueKind::Keyword: return keyword();
    case ValueKind::Length:
    case ValueKind::LengthPercent:
    case ValueKind::LengthPercentAuto:
    case ValueKind::LengthNormal: {
        // Keywords come first because "auto", "none" and "normal" are no lengths and would be
        // refused by the parser.
        if (keyword()) return true;
        if (!parser("length")->ParseValue(out, value, params)) return false;
        // The length parser also reads angles, which have no meaning for these properties.
        if (out.unit == Unit::DEG || out.unit == Unit::RAD) return false;
        // The plain Length kind takes no percentages, with font-size as the exception: "font-size:
        // 150%" is valid and "border-top-width: 10%" is not.
        if (d.kind == ValueKind::Length && out.unit == Unit::PERCENT && id != PropertyId::FontSize) return false;
        return true;
    }
    case ValueKind::Number: return parser("number")->ParseValue(out, value, params);
    case ValueKind::NumberAuto:
        if (keyword()) return true;
        return parser("number")->ParseValue(out, value, params);
    case ValueKind::Colour: {
        PropertyParser* p = parser("color");
        return p && p->ParseValue(out, value, params);
    }
    case ValueKind::String: return parser("string")->ParseValue(out, value, params);
    case ValueKind::Transform: return parser("transform")->ParseValue(out, value, params);
    // Stores the weight itself and not a list position, although the unit is KEYWORD: "bold" is
    // 700, "normal" is 400 and "auto" is 0.
    case ValueKind::FontWeight: {
        if (lv == "normal") return out = Property(400, Unit::KEYWORD), true;
        if (lv == "bold") return out = Property(700, Unit::KEYWORD), true;
        if (lv == "auto") return out = Property(0, Unit::KEYWORD), true;
        float n;
        String suffix;
        // Numbers from 1 to 1000 are taken without a unit, and any fraction is then cut off, so
        // 650.5 is stored as 650.
        if (!parse_number(value, n, suffix) || !suffix.empty() || n < 1 || n > 1000) return false;
        out = Property(int(n), Unit::KEYWORD);
        return true;
    }
    // The number is tried before the length so that "1.5" stays a factor. The length parser would
    // read it as 1.5 pixels.
    case ValueKind::LineHeight: {
        if (lv == "normal") return out = Property(1.2f, Unit::NUMBER), true;
        if (parser("number")->ParseValue(out, value, params)) return true;
        return parser("length")->ParseValue(out, value, params) && out.unit != Unit::DEG && out.unit != Unit::RAD;
    }
    // Whatever is not one of the keywords is kept as a selector in its original case. Its form is
    // not checked here.
    case ValueKind::Nav: {
        if (keyword()) return true;
        if (value.empty()) return false;
        out = Property(value, Unit::STRING); // a selector such as "#id"
        return true;
    }
    }
    return false;
}

} // namespace detail

// Gives null for a name that is not registered. The pointer remains usable after the lock is
// released only as long as the parser itself lives.
PropertyParser* StyleSheetSpecification::GetParser(const String& name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.parsers.find(name);
    return it == r.parsers.end() ? nullptr : it->second;
}

// Keeps the bare pointer and does not take ownership, so the parser must outlive its use.
// Registering under a built-in name such as "length" replaces that parser for the properties
// parsed through it.
void StyleSheetSpecification::RegisterParser(const String& name, PropertyParser* p) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.parsers[name] = p;
}

// Matches in any case. Shorthands such as "margin" have no row in the table and give Invalid;
// ParsePropertyDeclaration handles them before it asks here.
PropertyId StyleSheetSpecification::GetPropertyId(const String& name) {
    Registry& r = registry();
    auto it = r.ids.find(lower(name));
    return it == r.ids.end() ? PropertyId::Invalid : it->second;
}

// The reference stays valid, since both the registry and the empty string outlive the call. An id
// out of range gives the empty string.
const String& StyleSheetSpecification::GetPropertyName(PropertyId id) {
    static const String empty;
    if (id == PropertyId::Invalid || id >= PropertyId::NumProperties) return empty;
    return registry().names[size_t(id)];
}

bool StyleSheetSpecification::IsInherited(PropertyId id) {
    // The range tests must stay in front, because definition() would index outside the table for
    // Invalid or NumProperties.
    return id != PropertyId::Invalid && id < PropertyId::NumProperties && definition(id).inherited;
}

// An id out of range gives an empty property instead of reading past the array.
const Property& StyleSheetSpecification::GetDefaultValue(PropertyId id) {
    static const Property none;
    if (id == PropertyId::Invalid || id >= PropertyId::NumProperties) return none;
    return defaults()[size_t(id)];
}

// Handles one "name: value" pair. Shorthands are recognised by name first and expand into
// longhands; any other name is looked up in the table. An unknown name or a bad value returns
// false and leaves out unchanged, because the shorthands build their result in a temporary
// dictionary and import it at the end.
bool StyleSheetSpecification::ParsePropertyDeclaration(PropertyDictionary& out, const String& raw_name,
                                                       const String& raw_value) {
    String name = lower(trim(raw_name));
    String value = trim(raw_value);
    using P = PropertyId;
    static const P margin[4] = {P::MarginTop, P::MarginRight, P::MarginBottom, P::MarginLeft};
    static const P padding[4] = {P::PaddingTop, P::PaddingRight, P::PaddingBottom, P::PaddingLeft};
    static const P bwidth[4] = {P::BorderTopWidth, P::BorderRightWidth, P::BorderBottomWidth, P::BorderLeftWidth};
    static const P bcolor[4] = {P::BorderTopColor, P::BorderRightColor, P::BorderBottomColor, P::BorderLeftColor};
    // For the radius the four values stand for corners, clockwise from the top left, and missing
    // ones are filled in by the same rule as for sides.
    static const P radius[4] = {P::BorderTopLeftRadius, P::BorderTopRightRadius, P::BorderBottomRightRadius,
                                P::BorderBottomLeftRadius};
    static const P inset[4] = {P::Top, P::Right, P::Bottom, P::Left};

    if (name == "margin") return set_box(out, margin, value);
    if (name == "padding") return set_box(out, padding, value);
    if (name == "border-width") return set_box(out, bwidth, value);
    if (name == "border-color") return set_box(out, bcolor, value);
    if (name == "border-radius") return set_box(out, radius, value);
    if (name == "inset") return set_box(out, inset, value);
    // The numbers in sides index bwidth and bcolor: 0 is top, 1 right, 2 bottom and 3 left.
    auto border_side = [&](const std::vector<int>& sides) {
        // width and colour in any order; "0" or "none" clears the width.
        PropertyDictionary tmp;
        auto v = split_values(value);
        if (v.empty() || v.size() > 3) return false;
        for (auto& part : v) {
            String lp = lower(part);
            // "solid" is accepted and stores nothing, as there is no property for a border style.
            if (lp == "none" || lp == "solid") {
                if (lp == "none")
                    for (int s : sides) tmp.SetProperty(bwidth[s], Property(0.f, Unit::PX));
                continue;
            }
            bool ok = true;
            // The width is tried first. The sides share one kind, so a part that is no width fails
            // at the first side and leaves nothing behind in tmp. In "1px red" the first part is a
            // width, and "red" goes on to the colours.
            for (int s : sides) ok = ok && set_one(tmp, bwidth[s], part);
            if (ok) continue;
            // A part that is neither a width nor a colour rejects the whole declaration.
            for (int s : sides)
                if (!set_one(tmp, bcolor[s], part)) return false;
        }
        out.Import(tmp);
        return true;
    };
    if (name == "border") return border_side({0, 1, 2, 3});
    if (name == "border-top") return border_side({0});
    if (name == "border-right") return border_side({1});
    if (name == "border-bottom") return border_side({2});
    if (name == "border-left") return border_side({3});
    if (name == "background") return set_one(out, P::BackgroundColor, value);
    if (name == "overflow") {
        auto v = split_values(value);
        if (v.empty() || v.size() > 2) return false;
        PropertyDictionary tmp;
        // The first value is for x and the last for y. With a single value both are the same one.
        if (!set_one(tmp, P::OverflowX, v[0]) || !set_one(tmp, P::OverflowY, v.back())) return false;
        out.Import(tmp);
        return true;
    }
    if (name == "gap") {
        auto v = split_values(value);
        if (v.empty() || v.size() > 2) return false;
        PropertyDictionary tmp;
        // The row gap comes first; one value sets both gaps.
        if (!set_one(tmp, P::RowGap, v[0]) || !set_one(tmp, P::ColumnGap, v.back())) return false;
        out.Import(tmp);
        return true;
    }
    if (name == "transform-origin") {
        auto v = split_values(value);
        // A third value is allowed but not stored, since only x and y have properties.
        if (v.empty() || v.size() > 3) return false;
        // Turns position words into percentages and passes other values on, so "right top" becomes
        // 100% and 0%.
        auto word = [](String w) {
            w = lower(w);
            return w == "left" || w == "top"       ? String("0%")
                   : w == "right" || w == "bottom" ? String("100%")
                   : w == "center"                 ? String("50%")
                                                   : w;
        };
        PropertyDictionary tmp;
        // The first value is x and the second y; a missing y means the centre.
        if (!set_one(tmp, P::TransformOriginX, word(v[0])) ||
            !set_one(tmp, P::TransformOriginY, word(v.size() > 1 ? v[1] : "center")))
            return false;
        out.Import(tmp);
        return true;
    }
    if (name == "flex") {
        auto v = split_values(lower(value));
        PropertyDictionary tmp;
        // The two single words stand for full triples and then go through the same steps as
        // numbers do.
        if (v.size() == 1 && v[0] == "none")
            v = {"0", "0", "auto"};
        else if (v.size() == 1 && v[0] == "auto")
            v = {"1", "1", "auto"};
        if (v.empty() || v.size() > 3) return false;
        // The first value must be a plain number, so "flex: 100px" is rejected.
        if (!set_one(tmp, P::FlexGrow, v[0])) return false;
        size_t next = 1;
        Property probe;
        // The second value may be the shrink factor or the basis. It counts as shrink if it parses
        // as a plain number, so "1 0" sets shrink to 0, while "1 100px" leaves shrink at 1 and
        // uses 100px as the basis.
        if (v.size() > 1 && detail::parse_property_value(P::FlexShrink, v[1], probe)) {
            tmp.SetProperty(P::FlexShrink, probe);
            next = 2;
        } else {
            tmp.SetProperty(P::FlexShrink, Property(1.f, Unit::NUMBER));
        }
        if (next < v.size()) {
            // The basis must be the last value, so "1 100px 2" is refused.
            if (!set_one(tmp, P::FlexBasis, v[next]) || next + 1 != v.size()) return false;
        } else {
            // A basis left out of the shorthand is 0px, unlike the longhand's default of auto.
            // "flex: 2" thus means grow 2, shrink 1, basis 0px.
            tmp.SetProperty(P::FlexBasis, Property(0.f, Unit::PX));
        }
        out.Import(tmp);
        return true;
    }
    if (name == "flex-flow") {
        PropertyDictionary tmp;
        // The words may come in either order, because the two properties have no keyword in
        // common.
        for (auto& part : split_values(value))
            if (!set_one(tmp, P::FlexDirection, part) && !set_one(tmp, P::FlexWrap, part)) return false;
        out.Import(tmp);
        return true;
    }
    if (name == "nav") {
        PropertyDictionary tmp;
        // The same value, a keyword or a selector, goes to all four directions.
        for (P id : {P::NavUp, P::NavRight, P::NavDown, P::NavLeft})
            if (!set_one(tmp, id, value)) return false;
        out.Import(tmp);
        return true;
    }
    // What is left must be a longhand with a row in the table.
    PropertyId id = GetPropertyId(name);
    if (id == PropertyId::Invalid) return false;
    return set_one(out, id, value);
}

// Numbers are followed by the suffix that LengthParser reads, so a length written as "12dp" prints
// that way again. A transform gives a fixed word and not its functions.
String Property::ToString() const {
    switch (unit) {
    case Unit::KEYWORD:
        if (definition == nullptr) return value.Get<String>();
        return value.Get<String>();
    case Unit::PX: return value.Get<String>() + "px";
    case Unit::DP: return value.Get<String>() + "dp";
    case Unit::PERCENT: return value.Get<String>() + "%";
    case Unit::EM: return value.Get<String>() + "em";
    case Unit::REM: return value.Get<String>() + "rem";
    case Unit::VW: return value.Get<String>() + "vw";
    case Unit::VH: return value.Get<String>() + "vh";
    case Unit::DEG: return value.Get<String>() + "deg";
    case Unit::RAD: return value.Get<String>() + "rad";
    case Unit::TRANSFORM: return "transform";
    default: return value.Get<String>();
    }
}

} // namespace Rml
