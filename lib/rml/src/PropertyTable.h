// Engine-internal access to the property table.
#pragma once

#include <Rml/Property.h>

namespace Rml::detail {

enum class ValueKind {
    Keyword,
    Length,
    LengthPercent,
    LengthPercentAuto,
    LengthNormal,
    Number,
    NumberAuto,
    Colour,
    String,
    Transform,
    FontWeight,
    LineHeight,
    Nav
};

// Parses one longhand value with the parser its definition names.
bool parse_property_value(PropertyId id, const String& value, Property& out);

} // namespace Rml::detail
