#pragma once
// The obvious recursive wildcard matcher, exponential but plainly right: the
// reference the database's matcher is checked against.
#include <string_view>

namespace Prismo::test {

inline bool referenceWildcard(std::string_view path, std::string_view wildcard) {
    if (wildcard.empty()) return path.empty();
    if (wildcard[0] == '*') {
        return referenceWildcard(path, wildcard.substr(1)) ||
               (!path.empty() && referenceWildcard(path.substr(1), wildcard));
    }
    if (path.empty()) return false;
    if (wildcard[0] != '?' && wildcard[0] != path[0]) return false;
    return referenceWildcard(path.substr(1), wildcard.substr(1));
}

} // namespace Prismo::test
