// Style properties: ids, units, values, transforms and the keyword enumerations.
#pragma once

#include <Rml/Types.h>

#include <type_traits>

namespace Rml {

// Units are bit flags so that a definition can accept several; 0 is "no unit".
enum class Unit : uint32_t {
    UNKNOWN = 0,
    KEYWORD = 1 << 0,
    STRING = 1 << 1,
    NUMBER = 1 << 2,
    PX = 1 << 3,
    DEG = 1 << 4,
    RAD = 1 << 5,
    COLOUR = 1 << 6,
    DP = 1 << 7,
    EM = 1 << 8,
    PERCENT = 1 << 9,
    REM = 1 << 10,
    VW = 1 << 11,
    VH = 1 << 12,
    TRANSFORM = 1 << 13,
};
// True when the two share at least one bit. With PX = 8 and a mask of PX and EM (8 + 256 = 264), 8
// & 264 is 8, so PX matches. UNKNOWN has no bits and matches nothing, whichever side it is on.
inline bool Any(Unit u, Unit mask) { return (uint32_t(u) & uint32_t(mask)) != 0; }

// Every property the engine knows. The order is the "property-id order" in which
// style maps iterate; Invalid names nothing.
enum class PropertyId : uint8_t {
    Invalid,
    MarginTop,
    MarginRight,
    MarginBottom,
    MarginLeft,
    PaddingTop,
    PaddingRight,
    PaddingBottom,
    PaddingLeft,
    BorderTopWidth,
    BorderRightWidth,
    BorderBottomWidth,
    BorderLeftWidth,
    BorderTopColor,
    BorderRightColor,
    BorderBottomColor,
    BorderLeftColor,
    BorderTopLeftRadius,
    BorderTopRightRadius,
    BorderBottomRightRadius,
    BorderBottomLeftRadius,
    Display,
    Position,
    Top,
    Right,
    Bottom,
    Left,
    ZIndex,
    Width,
    MinWidth,
    MaxWidth,
    Height,
    MinHeight,
    MaxHeight,
    BoxSizing,
    OverflowX,
    OverflowY,
    Visibility,
    BackgroundColor,
    Color,
    ImageColor,
    Opacity,
    FontFamily,
    FontStyle,
    FontWeight,
    FontSize,
    LineHeight,
    LetterSpacing,
    TextAlign,
    TextTransform,
    WhiteSpace,
    Cursor,
    Drag,
    TabIndex,
    Focus,
    PointerEvents,
    NavUp,
    NavRight,
    NavDown,
    NavLeft,
    Transform,
    TransformOriginX,
    TransformOriginY,
    FlexDirection,
    FlexWrap,
    JustifyContent,
    AlignItems,
    AlignSelf,
    AlignContent,
    FlexGrow,
    FlexShrink,
    FlexBasis,
    RowGap,
    ColumnGap,
    // Must stay last: its value is one past the highest id. Invalid is counted too, so an array of
    // kNumProperties entries can be indexed directly by id.
    NumProperties
};
constexpr size_t kNumProperties = size_t(PropertyId::NumProperties);

class PropertyDefinition;

// Where a property was declared, for diagnostics.
struct PropertySource {
    String url;
    int line_number = 0;
    String rule_name;
};

// A property value with its unit. Keywords are stored as their index (int).
struct Property {
    Property() = default;
    // The stored type follows the argument: 2.0f is kept as a float and 2 as an int, which matters
    // for equality.
    template <typename T>
    Property(T v, Unit u) : value(std::move(v)), unit(u) {}
    // A keyword from its enum value, as Property(Style::Display::Flex).
    template <typename E, typename = std::enable_if_t<std::is_enum_v<E>>>
    explicit Property(E keyword) : value(int(keyword)), unit(Unit::KEYWORD) {}

    Variant value;
    Unit unit = Unit::UNKNOWN;
    int specificity = -1;
    // A plain pointer that does not own the definition; null until someone sets it.
    const PropertyDefinition* definition = nullptr;
    int parser_index = -1;
    // Copies of a property share one source record.
    SharedPtr<const PropertySource> source;

    // Converts the type of the value only and takes no account of the unit: 2em read as a float
    // gives 2, not a pixel length.
    template <typename T>
    T Get(T fallback = T()) const {
        return value.Get<T>(fallback);
    }
    String ToString() const;
    // Ignores specificity, definition, parser index and source. The stored types must match as
    // well, so int 1 and float 1 differ. Transforms compare by pointer, so two built separately
    // from the same primitives are unequal.
    bool operator==(const Property& o) const { return value == o.value && unit == o.unit; }
};

// Properties by id, as declared in one rule or set locally on an element.
class PropertyDictionary {
public:
    // Replaces an earlier value for the id without comparing specificity; callers decide which
    // declaration wins.
    void SetProperty(PropertyId id, const Property& property) { properties_[id] = property; }
    void RemoveProperty(PropertyId id) { properties_.erase(id); }
    // The pointer refers into the map. Adding other ids leaves it valid, but removing this id
    // invalidates it, and setting this id again changes the value it points to.
    const Property* GetProperty(PropertyId id) const {
        auto it = properties_.find(id);
        return it == properties_.end() ? nullptr : &it->second;
    }
    const std::map<PropertyId, Property>& GetProperties() const { return properties_; }
    size_t GetNumProperties() const { return properties_.size(); }
    // Values from `other` overwrite those with the same id, whatever their specificity; ids found
    // only here are kept.
    void Import(const PropertyDictionary& other) {
        for (auto& [id, p] : other.properties_) properties_[id] = p;
    }

private:
    std::map<PropertyId, Property> properties_;
};

// 2D transform primitives, applied in order about the transform origin.
namespace Transforms {
struct NumericValue {
    float number = 0;
    Unit unit = Unit::PX;
};
struct Translate2D {
    // Gives both axes the same unit; mixed units need a write to `values` afterwards.
    Translate2D(float x, float y, Unit unit = Unit::PX) : values{NumericValue{x, unit}, NumericValue{y, unit}} {}
    NumericValue values[2];
};
struct Scale2D {
    Scale2D(float x, float y) : values{x, y} {}
    explicit Scale2D(float s) : values{s, s} {}
    float values[2];
};
struct Rotate2D {
    // Not explicit, so a bare float converts to a rotation in degrees, whereas a uniform scale has
    // to be spelled out.
    Rotate2D(float angle, Unit unit = Unit::DEG) : value{angle, unit} {}
    NumericValue value; // DEG or RAD
};
} // namespace Transforms

using TransformPrimitive = std::variant<Transforms::Translate2D, Transforms::Scale2D, Transforms::Rotate2D>;

class Transform {
public:
    Transform() = default;
    explicit Transform(std::vector<TransformPrimitive> primitives) : primitives_(std::move(primitives)) {}
    // Returns the pointer type that Variant stores. It points to a const Transform, so the list
    // must be complete beforehand: AddPrimitive cannot be called through it.
    static TransformPtr MakeProperty(std::vector<TransformPrimitive> primitives) {
        return std::make_shared<const Transform>(std::move(primitives));
    }
    const std::vector<TransformPrimitive>& GetPrimitives() const { return primitives_; }
    void AddPrimitive(const TransformPrimitive& p) { primitives_.push_back(p); }

private:
    std::vector<TransformPrimitive> primitives_;
};

// Keyword values, in the index order the properties store.
namespace Style {
// Property's keyword constructor stores these positions as ints, so Flex is kept as 5. Inserting
// or reordering names changes the meaning of numbers already stored.
enum class Display : uint8_t {
    None,
    Block,
    Inline,
    InlineBlock,
    FlowRoot,
    Flex,
    InlineFlex,
    Table,
    InlineTable,
    TableRow,
    TableRowGroup,
    TableColumn,
    TableColumnGroup,
    TableCell
};
enum class Position : uint8_t { Static, Relative, Absolute, Fixed };
enum class BoxSizing : uint8_t { ContentBox, BorderBox };
enum class Overflow : uint8_t { Visible, Hidden, Auto, Scroll };
enum class Visibility : uint8_t { Visible, Hidden };
enum class FontStyle : uint8_t { Normal, Italic };
// The exception to index order: the values are the weights themselves, so a Bold keyword stores
// 700. That is too large for uint8_t, hence the wider type.
enum class FontWeight : uint16_t { Auto = 0, Normal = 400, Bold = 700 };
enum class TextAlign : uint8_t { Left, Right, Center, Justify };
enum class TextTransform : uint8_t { None, Capitalize, Uppercase, Lowercase };
enum class WhiteSpace : uint8_t { Normal, Pre, Nowrap, Prewrap, Preline };
enum class Drag : uint8_t { None, Drag, DragDrop, Block, Clone };
enum class TabIndex : uint8_t { None, Auto };
enum class Focus : uint8_t { None, Auto };
enum class PointerEvents : uint8_t { None, Auto };
enum class Nav : uint8_t { None, Auto, Horizontal, Vertical };
enum class FlexDirection : uint8_t { Row, RowReverse, Column, ColumnReverse };
enum class FlexWrap : uint8_t { Nowrap, Wrap, WrapReverse };
enum class JustifyContent : uint8_t { FlexStart, FlexEnd, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class AlignItems : uint8_t { FlexStart, FlexEnd, Center, Baseline, Stretch };
// Auto comes first, which puts the shared names one higher than in AlignItems: Stretch is 5 here
// and 4 there. Converting between the two needs that shift, not a plain cast.
enum class AlignSelf : uint8_t { Auto, FlexStart, FlexEnd, Center, Baseline, Stretch };
// The first six match JustifyContent by number; Stretch = 6 has no counterpart there.
enum class AlignContent : uint8_t { FlexStart, FlexEnd, Center, SpaceBetween, SpaceAround, SpaceEvenly, Stretch };
} // namespace Style

} // namespace Rml
