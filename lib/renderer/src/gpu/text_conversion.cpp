/*
 * Decodes UTF-8 one sequence at a time into UTF-16, throwing at the first invalid one, so no
 * partial result is returned. The lead byte sets the sequence length and the smallest code point
 * that length may carry; continuation bytes then add six bits each.
 */
#include "gpu/text_conversion.h"

#include <cerrno>

namespace Prismo::win32 {

namespace {

[[noreturn]] void invalidSequence() {
    throw Utf8ConversionException("Invalid UTF-8 sequence found in input string.", EILSEQ);
}

} // namespace

std::u16string Utf8ToUtf16(const std::string& utf8) {
    if (utf8.empty()) return {};
    if (utf8.size() > 0x7FFFFFFF)
        throw std::overflow_error("Input string too long: size_t-length doesn't fit into int.");
    std::u16string out;
    // No sequence yields more UTF-16 units than it has bytes, so the string never regrows.
    out.reserve(utf8.size());
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        const unsigned char lead = s[i];
        u32 cp = 0;
        size_t length = 0;
        u32 minimum = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            i++;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            cp = lead & 0x1F, length = 2, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            cp = lead & 0x0F, length = 3, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            cp = lead & 0x07, length = 4, minimum = 0x10000;
        } else {
            invalidSequence(); // a continuation byte, or 0xF8 and above
        }
        // Checked before the continuation bytes are read, so a cut sequence cannot run past the
        // input.
        if (n - i < length) invalidSequence();
        for (size_t k = 1; k < length; k++) {
            if ((s[i + k] & 0xC0) != 0x80) invalidSequence();
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // The minimum catches overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes
        // require.
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) invalidSequence();
        // Above the 16-bit range a surrogate pair is needed: U+1F600 leaves 0xF600, which splits
        // into 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += length;
    }
    return out;
}

} // namespace Prismo::win32
