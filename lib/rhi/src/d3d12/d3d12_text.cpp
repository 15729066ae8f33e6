/*
 * Converts strings between UTF-8 and wchar_t by way of single code points. Each public function
 * decodes one code point per loop pass, swaps malformed input for U+FFFD, and hands the result to
 * the matching append helper. The helpers do no checking of their own, so validation has to happen
 * before they are called.
 */
#include "d3d12/d3d12_text.h"

#include <cstdint>

namespace grael {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendWide(std::wstring& out, char32_t c) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (c >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower
            // ten, 0x200, give 0xDE00.
            c -= 0x10000;
            out.push_back(wchar_t(0xD800 + (c >> 10)));
            out.push_back(wchar_t(0xDC00 + (c & 0x3FF)));
            return;
        }
    }
    out.push_back(wchar_t(c));
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

} // namespace

std::wstring toWide(const std::string& utf8) {
    std::wstring out;
    // No sequence yields more wide units than it has bytes, so this reservation suffices.
    out.reserve(utf8.size());
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        const uint8_t lead = s[i];
        // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or
        // an impossible lead.
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        bool valid = length != 0 && i + length <= n;
        for (size_t k = 1; valid && k < length; k++) {
            valid = (s[i + k] & 0xC0) == 0x80;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0, below the two-byte minimum of 0x80, and so becomes two replacements.
        // Testing valid first also keeps length 0 out of the table.
        if (valid && (c < kMinimum[length] || isSurrogate(c) || c > 0x10FFFF)) valid = false;
        appendWide(out, valid ? c : kReplacement);
        // After an error only one byte is skipped, so a good sequence starting at the next byte is
        // still found.
        i += valid ? length : 1;
    }
    return out;
}

std::string toUtf8(const wchar_t* wide, size_t maxUnits) {
    std::string out;
    if (wide == nullptr) return out;
    for (size_t i = 0; i < maxUnits && wide[i] != 0; i++) {
        char32_t c = char32_t(wide[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            // The bound on i + 1 keeps the look-ahead within maxUnits; a high surrogate in the
            // last unit stays unpaired and is replaced below.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < maxUnits && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(wide[i + 1]) - 0xDC00);
                i++;
            }
        }
        if (isSurrogate(c) || c > 0x10FFFF) c = kReplacement;
        appendUtf8(out, c);
    }
    return out;
}

} // namespace grael
