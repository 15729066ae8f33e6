/*
 * Turns markup text into elements under a given root, and writes elements back out as markup. The
 * parser goes through the string once, gathering text and keeping a stack of open elements whose
 * top receives new children. Gathered text is flushed to that top before a tag changes the stack,
 * which keeps text and elements in source order. Elements are made by the factory, appended, and
 * only then given their attributes and listeners. Entities are decoded on the way in and escaped
 * on the way out, and malformed markup falls back to literal text instead of an error.
 */
#include "Markup.h"

#include "ElementState.h"

#include <Rml/ElementDocument.h>
#include <Rml/Factory.h>

#include <cstdlib>

namespace Rml::detail {

namespace {

// Deeper markup is flattened into the last open element, which keeps the
// recursive style and layout passes far from the stack's limit.
constexpr size_t kMaxDepth = 128;

bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.';
}

// Writes a code point as one to four UTF-8 bytes, so 0xE9 becomes C3 A9. Zero, surrogates and
// values past 0x10FFFF become U+FFFD, which keeps the output valid UTF-8.
void append_utf8(String& out, uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80)
        out += char(cp);
    else if (cp < 0x800)
        out += char(0xC0 | (cp >> 6)), out += char(0x80 | (cp & 0x3F));
    else if (cp < 0x10000)
        out += char(0xE0 | (cp >> 12)), out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
    else
        out += char(0xF0 | (cp >> 18)), out += char(0x80 | ((cp >> 12) & 0x3F)), out += char(0x80 | ((cp >> 6) & 0x3F)),
            out += char(0x80 | (cp & 0x3F));
}

ElementPtr make_element(Element* parent, const String& tag, const XMLAttributes& attributes) {
    return Factory::InstanceElement(parent, tag, attributes);
}

// Decoding happens here, after tags have been split off, so "&lt;b&gt;" ends up as visible text
// and not as a tag. Text of white space alone still makes a node.
void add_text(Element* parent, const String& raw) {
    if (raw.empty()) return;
    auto text = std::make_unique<ElementText>();
    text->SetText(decode_entities(raw));
    parent->AppendChild(std::move(text));
}

// Double quotes are escaped too because element_to_rml uses this for attribute values, which it
// puts in double quotes.
String escape(const String& s) {
    String out;
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

String decode_entities(const String& text) {
    if (text.find('&') == String::npos) return text;
    String out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        size_t semi = text.find(';', i + 1);
        // A semicolon more than ten characters on belongs to ordinary text, so the ampersand stays
        // literal. The longest plain reference, "&#x10FFFF;", spans nine and fits.
        if (semi == String::npos || semi - i > 10) {
            out += '&';
            continue;
        }
        String name = text.substr(i + 1, semi - i - 1);
        static const std::pair<const char*, const char*> named[] = {
            {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
        bool done = false;
        for (auto& [n, v] : named)
            if (name == n) {
                out += v;
                done = true;
            }
        if (!done && name.size() > 1 && name[0] == '#') {
            bool hex = name[1] == 'x' || name[1] == 'X';
            String digits = name.substr(hex ? 2 : 1);
            char* end = nullptr;
            unsigned long cp = digits.empty() ? 0 : std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            // All characters must be digits of the base, so "&#12z;" stays literal. strtoul would
            // also accept a sign, hence the separate test.
            if (!digits.empty() && end && *end == 0 && digits[0] != '-' && digits[0] != '+') {
                // The range is tested before narrowing to 32 bits, so a huge number cannot wrap
                // round to a valid code point.
                append_utf8(out, cp > 0x10FFFF ? 0xFFFD : uint32_t(cp));
                done = true;
            }
        }
        // Only the ampersand is written and the index stays put, so the following characters are
        // copied as they stand.
        if (!done) {
            out += '&';
            continue;
        }
        i = semi;
    }
    return out;
}

void parse_inner_rml(Element* root, const String& s) {
    // The root sits at the bottom and is not popped: the search for a closing tag stops at index
    // 1.
    std::vector<Element*> stack{root};
    size_t pos = 0;
    String text;
    auto flush = [&] {
        add_text(stack.back(), text);
        text.clear();
    };
    while (pos < s.size()) {
        char c = s[pos];
        if (c != '<') {
            text += c;
            ++pos;
            continue;
        }
        // Text is not flushed here, so "a<!-- x -->b" gives one text node "ab". An unterminated
        // comment swallows the rest of the input.
        if (s.compare(pos, 4, "<!--") == 0) {
            size_t end = s.find("-->", pos + 4);
            pos = end == String::npos ? s.size() : end + 3;
            continue;
        }
        if (pos + 1 < s.size() && s[pos + 1] == '/') {
            size_t end = s.find('>', pos);
            if (end == String::npos) {
                text += s.substr(pos);
                break;
            }
            String name = s.substr(pos + 2, end - pos - 2);
            while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
            for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            flush();
            // Searches from the innermost element outwards. A match closes everything opened
            // inside it as well, so "</div>" after "<div><b>" closes both; with no match the stack
            // is unchanged.
            for (size_t i = stack.size(); i-- > 1;)
                if (stack[i]->GetTagName() == name) {
                    stack.resize(i);
                    break;
                }
            pos = end + 1;
            continue;
        }
        // A '<' not followed by a letter is text, as in "a < b".
        if (pos + 1 >= s.size() || !(std::isalpha(static_cast<unsigned char>(s[pos + 1])))) {
            text += c;
            ++pos;
            continue;
        }
        // An opening tag.
        size_t p = pos + 1;
        String tag;
        while (p < s.size() && is_name_char(s[p])) tag += char(std::tolower(static_cast<unsigned char>(s[p++])));
        XMLAttributes attributes;
        std::vector<std::pair<String, String>> ordered;
        bool self_closing = false, closed = false;
        while (p < s.size()) {
            while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
            if (p >= s.size()) break;
            if (s[p] == '>') {
                closed = true;
                ++p;
                break;
            }
            if (s[p] == '/' && p + 1 < s.size() && s[p + 1] == '>') {
                self_closing = closed = true;
                p += 2;
                break;
            }
            String name;
            while (p < s.size() && is_name_char(s[p])) name += s[p++];
            if (name.empty()) {
                ++p; // stray character inside a tag
                continue;
            }
            while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
            String value;
            // An attribute without '=' is kept with an empty value.
            if (p < s.size() && s[p] == '=') {
                ++p;
                while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
                if (p < s.size() && (s[p] == '"' || s[p] == '\'')) {
                    char q = s[p++];
                    size_t end = s.find(q, p);
                    // An unclosed quote runs to the end of the input. The tag then has no end and
                    // is treated as text below.
                    if (end == String::npos) end = s.size();
                    value = decode_entities(s.substr(p, end - p));
                    p = end == s.size() ? end : end + 1;
                } else {
                    // An unquoted value ends at white space or '>', so a slash right before the
                    // '>' belongs to the value and does not close the element.
                    while (p < s.size() && !std::isspace(static_cast<unsigned char>(s[p])) && s[p] != '>')
                        value += s[p++];
                    value = decode_entities(value);
                }
            }
            attributes[name] = Variant(value);
            // The map is for the factory; this list keeps source order for the loop that sets
            // attributes and listeners.
            ordered.emplace_back(name, value);
        }
        if (!closed) { // an unterminated tag is text
            text += s.substr(pos);
            break;
        }
        // Text before the tag must reach the parent ahead of the new child, or the two would swap
        // places.
        flush();
        pos = p;
        Element* parent = stack.back();
        ElementPtr element = make_element(parent, tag, attributes);
        // When the factory makes nothing the tag is dropped, and what it holds goes to the current
        // parent.
        if (!element) continue;
        Element* e = parent->AppendChild(std::move(element));
        ElementAttributes changed;
        for (auto& [name, value] : ordered) {
            // "onclick" becomes a listener for "click" and is not passed to SetAttribute.
            if (name.size() > 2 && name.compare(0, 2, "on") == 0) {
                if (EventListener* l = Factory::InstanceEventListener(value, e)) e->AddEventListener(name.substr(2), l);
                continue;
            }
            e->SetAttribute(name, Variant(value));
        }
        static const char* const void_tags[] = {"br", "img", "input", "hr"};
        bool is_void = self_closing;
        for (const char* v : void_tags)
            if (tag == v) is_void = true;
        // At the depth limit the element is still appended but not opened, so its content becomes
        // its siblings.
        if (!is_void && stack.size() < kMaxDepth) stack.push_back(e);
    }
    flush();
}

// Recurses through the children. An element without any is written as "<x/>", which the parser
// reads back as self-closing.
String element_to_rml(const Element* e) {
    if (is_text_node(e)) return escape(e->GetState().text);
    String out = "<" + e->GetTagName();
    for (auto& [name, value] : e->GetAttributes()) out += " " + name + "=\"" + escape(value.Get<String>()) + "\"";
    if (e->GetNumChildren() == 0) return out + "/>";
    out += ">";
    for (int i = 0; i < e->GetNumChildren(); ++i) out += element_to_rml(e->GetChild(i));
    return out + "</" + e->GetTagName() + ">";
}

} // namespace Rml::detail
