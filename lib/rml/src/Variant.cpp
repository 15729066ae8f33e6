/*
 * Converts the value a Variant holds into the type the caller asks for, or hands back the caller's
 * fallback. Numeric requests share one helper that switches on the held alternative, while colours
 * and transforms are returned only on an exact type match. The string getter formats most
 * alternatives as text.
 */
#include <Rml/Property.h>
#include <Rml/Types.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace Rml {

namespace {
// The case numbers are positions in the variant's type list, from 1 for bool to 6 for String, so
// reordering that list silently changes the conversions. Empty values, colours and transforms
// yield the fallback.
template <typename N>
N to_number(const std::variant<std::monostate, bool, int, float, double, Colourb, String, TransformPtr>& v,
            N fallback) {
    switch (v.index()) {
    case 1: return N(std::get<bool>(v));
    case 2: return N(std::get<int>(v));
    case 3: return N(std::get<float>(v));
    case 4: return N(std::get<double>(v));
    case 6: {
        const String& s = std::get<String>(v);
        char* end = nullptr;
        double d = std::strtod(s.c_str(), &end);
        // strtod stops at the first character it can't use, so "12px" gives 12; "abc" consumes
        // nothing and gives the fallback.
        return end != s.c_str() ? N(d) : fallback;
    }
    default: return fallback;
    }
}
} // namespace

template <>
bool Variant::Get<bool>(bool fallback) const {
    // A present attribute without a value, as in <input disabled>, reads as true.
    if (auto* s = std::get_if<String>(&value_)) return !(*s == "false" || *s == "0");
    return to_number<int>(value_, fallback ? 1 : 0) != 0;
}
template <>
int Variant::Get<int>(int fallback) const {
    if (auto* f = std::get_if<float>(&value_)) return int(*f);
    return to_number<int>(value_, fallback);
}
template <>
unsigned Variant::Get<unsigned>(unsigned fallback) const {
    // Going through long long keeps values above the int range, such as "3000000000", and lets a
    // stored -1 wrap to 4294967295.
    return unsigned(to_number<long long>(value_, fallback));
}
template <>
float Variant::Get<float>(float fallback) const {
    return to_number<float>(value_, fallback);
}
template <>
double Variant::Get<double>(double fallback) const {
    return to_number<double>(value_, fallback);
}
template <>
Colourb Variant::Get<Colourb>(Colourb fallback) const {
    // Text is not parsed here: a string holding a colour name returns the fallback.
    if (auto* c = std::get_if<Colourb>(&value_)) return *c;
    return fallback;
}
template <>
TransformPtr Variant::Get<TransformPtr>(TransformPtr fallback) const {
    if (auto* t = std::get_if<TransformPtr>(&value_)) return *t;
    return fallback;
}
template <>
String Variant::Get<String>(String fallback) const {
    char buf[64];
    switch (value_.index()) {
    case 1: return std::get<bool>(value_) ? "true" : "false";
    case 2: return std::to_string(std::get<int>(value_));
    // %g keeps six significant digits, so 1234567 reads as 1.23457e+06.
    case 3: std::snprintf(buf, sizeof buf, "%g", double(std::get<float>(value_))); return buf;
    case 4: std::snprintf(buf, sizeof buf, "%g", std::get<double>(value_)); return buf;
    case 5: {
        auto c = std::get<Colourb>(value_);
        std::snprintf(buf, sizeof buf, "rgba(%d, %d, %d, %d)", c.red, c.green, c.blue, c.alpha);
        return buf;
    }
    case 6: return std::get<String>(value_);
    default: return fallback;
    }
}

} // namespace Rml
