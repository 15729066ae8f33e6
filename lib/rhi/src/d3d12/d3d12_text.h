#pragma once
// Text between the interface's UTF-8 and the platform's wide strings (UTF-16 where
// wchar_t has 16 bits, UTF-32 where it has 32): adapter names and object names.

#include <string>

namespace grael {

// Malformed UTF-8 becomes U+FFFD, one for each byte that starts no valid sequence.
std::wstring toWide(const std::string& utf8);
// Up to the first zero or the given count of units; unpaired surrogates become U+FFFD.
std::string toUtf8(const wchar_t* wide, size_t maxUnits = std::string::npos);

} // namespace grael
