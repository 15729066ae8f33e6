#pragma once
// UTF-8 to UTF-16, strict: overlong forms, surrogate code points, values
// above U+10FFFF and cut sequences are refused rather than replaced.
#include <stdexcept>
#include <string>

#include "prismo/types.h"

namespace Prismo::win32 {

class Utf8ConversionException : public std::runtime_error {
public:
    Utf8ConversionException(const std::string& message, u32 errorCode)
        : std::runtime_error(message), errorCode(errorCode) {}
    u32 errorCode = 0;
};

// Throws std::overflow_error for inputs longer than 0x7FFFFFFF bytes and
// Utf8ConversionException (code EILSEQ) for invalid UTF-8.
std::u16string Utf8ToUtf16(const std::string& utf8);

} // namespace Prismo::win32
