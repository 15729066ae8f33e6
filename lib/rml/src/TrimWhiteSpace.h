#pragma once
// The white-space trim that the property and style sheet parsers share.

#include <Rml/Types.h>

namespace Rml {

// s without the CSS white space (space, tab, CR, LF, FF) at either end.
inline String trim(const String& s) {
    size_t b = s.find_first_not_of(" \t\r\n\f");
    if (b == String::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n\f");
    return s.substr(b, e - b + 1);
}

} // namespace Rml
