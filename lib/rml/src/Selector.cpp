// Selector parsing and matching.
#include "Selector.h"

#include "ElementState.h"

#include <algorithm>

namespace Rml {

namespace {

bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || (static_cast<unsigned char>(c) >= 0x80);
}

String read_name(const String& s, size_t& pos) {
    size_t start = pos;
    while (pos < s.size() && is_name_char(s[pos])) ++pos;
    return s.substr(start, pos - start);
}

void skip_space(const String& s, size_t& pos) {
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
}

// Pseudo-classes the engine keeps on elements; others never match.
bool is_tracked_pseudo(const String& name) {
    return name == "hover" || name == "active" || name == "focus" || name == "checked" || name == "disabled" ||
           name == "selected";
}

bool parse_compound(const String& s, size_t& pos, CompoundSelector& out, bool inside_not);

bool parse_compound(const String& s, size_t& pos, CompoundSelector& out, bool inside_not) {
    bool any = false;
    if (pos < s.size() && s[pos] == '*') {
        ++pos;
        any = true;
    } else if (pos < s.size() && is_name_char(s[pos])) {
        out.tag = read_name(s, pos);
        for (char& c : out.tag) c = char(std::tolower(static_cast<unsigned char>(c)));
        any = true;
    }
    while (pos < s.size()) {
        char c = s[pos];
        if (c == '#') {
            ++pos;
            out.id = read_name(s, pos);
            if (out.id.empty()) return false;
        } else if (c == '.') {
            ++pos;
            String name = read_name(s, pos);
            if (name.empty()) return false;
            out.classes.push_back(name);
        } else if (c == '[') {
            ++pos;
            skip_space(s, pos);
            AttributeSelector a;
            a.name = read_name(s, pos);
            if (a.name.empty()) return false;
            skip_space(s, pos);
            if (pos >= s.size()) return false;
            if (s[pos] != ']') {
                static const std::pair<const char*, AttributeSelector::Op> ops[] = {
                    {"~=", AttributeSelector::Includes}, {"|=", AttributeSelector::DashMatch},
                    {"^=", AttributeSelector::Prefix},   {"$=", AttributeSelector::Suffix},
                    {"*=", AttributeSelector::Contains}, {"=", AttributeSelector::Equals}};
                bool found = false;
                for (auto& [text, op] : ops)
                    if (s.compare(pos, std::char_traits<char>::length(text), text) == 0) {
                        a.op = op;
                        pos += std::char_traits<char>::length(text);
                        found = true;
                        break;
                    }
                if (!found) return false;
                skip_space(s, pos);
                if (pos < s.size() && (s[pos] == '"' || s[pos] == '\'')) {
                    char q = s[pos++];
                    size_t end = s.find(q, pos);
                    if (end == String::npos) return false;
                    a.value = s.substr(pos, end - pos);
                    pos = end + 1;
                } else {
                    a.value = read_name(s, pos);
                }
                skip_space(s, pos);
                if (pos >= s.size() || s[pos] != ']') return false;
            }
            ++pos;
            out.attributes.push_back(std::move(a));
        } else if (c == ':') {
            ++pos;
            bool element = pos < s.size() && s[pos] == ':';
            if (element) ++pos;
            String name = read_name(s, pos);
            if (name.empty()) return false;
            for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            if (pos < s.size() && s[pos] == '(') {
                ++pos;
                if (name == "not" && !inside_not) {
                    skip_space(s, pos);
                    CompoundSelector neg;
                    if (!parse_compound(s, pos, neg, true)) return false;
                    skip_space(s, pos);
                    if (pos >= s.size() || s[pos] != ')') return false;
                    ++pos;
                    out.negations.push_back(std::move(neg));
                } else {
                    // Structural functions (nth-child and friends) are accepted but never match.
                    size_t end = s.find(')', pos);
                    if (end == String::npos) return false;
                    pos = end + 1;
                    out.never_matches = true;
                }
            } else if (element || name == "before" || name == "after") {
                out.never_matches = true;  // no pseudo-elements in this engine
            } else if (is_tracked_pseudo(name)) {
                out.pseudo_classes.push_back(name);
            } else {
                out.never_matches = true;
            }
        } else {
            break;
        }
        any = true;
    }
    return any;
}

bool class_list_has(const std::vector<String>& list, const String& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool attribute_matches(const AttributeSelector& a, const Element* e) {
    const Variant* v = e->GetAttribute(a.name);
    if (!v) return false;
    if (a.op == AttributeSelector::Exists) return true;
    String value = v->Get<String>();
    switch (a.op) {
    case AttributeSelector::Equals: return value == a.value;
    case AttributeSelector::Includes: {
        size_t pos = 0;
        while (pos <= value.size()) {
            size_t end = value.find(' ', pos);
            if (value.substr(pos, end == String::npos ? String::npos : end - pos) == a.value) return true;
            if (end == String::npos) break;
            pos = end + 1;
        }
        return false;
    }
    case AttributeSelector::DashMatch: return value == a.value || value.compare(0, a.value.size() + 1, a.value + "-") == 0;
    case AttributeSelector::Prefix: return !a.value.empty() && value.compare(0, a.value.size(), a.value) == 0;
    case AttributeSelector::Suffix:
        return !a.value.empty() && value.size() >= a.value.size() &&
               value.compare(value.size() - a.value.size(), a.value.size(), a.value) == 0;
    case AttributeSelector::Contains: return !a.value.empty() && value.find(a.value) != String::npos;
    default: return false;
    }
}

bool match_from(const ComplexSelector& sel, int index, const Element* element) {
    if (!matches(sel.parts[size_t(index)], element)) return false;
    if (index == 0) return true;
    Combinator comb = sel.combinators[size_t(index - 1)];
    const Element* parent = element->GetParentNode();
    if (comb == Combinator::Child) return parent && match_from(sel, index - 1, parent);
    for (; parent; parent = parent->GetParentNode())
        if (match_from(sel, index - 1, parent)) return true;
    return false;
}

}  // namespace

int CompoundSelector::Specificity() const {
    int s = 0;
    if (!id.empty()) s += 10000;
    s += 100 * int(classes.size() + pseudo_classes.size() + attributes.size());
    if (!tag.empty() && tag != "*") s += 1;
    for (auto& n : negations) s += n.Specificity();
    return s;
}

bool matches(const CompoundSelector& sel, const Element* element) {
    if (sel.never_matches) return false;
    const auto& st = element->GetState();
    if (st.tag.empty() || st.tag[0] == '#') return false;  // text nodes
    if (!sel.tag.empty() && sel.tag != st.tag) return false;
    if (!sel.id.empty() && sel.id != st.id) return false;
    for (auto& c : sel.classes)
        if (!class_list_has(st.classes, c)) return false;
    for (auto& p : sel.pseudo_classes)
        if (!class_list_has(st.pseudo_classes, p)) return false;
    for (auto& a : sel.attributes)
        if (!attribute_matches(a, element)) return false;
    for (auto& n : sel.negations)
        if (matches(n, element)) return false;
    return true;
}

bool matches(const ComplexSelector& sel, const Element* element) {
    if (sel.parts.empty()) return false;
    return match_from(sel, int(sel.parts.size()) - 1, element);
}

bool parse_selector_list(const String& text, std::vector<ComplexSelector>& out) {
    size_t pos = 0;
    std::vector<ComplexSelector> result;
    while (true) {
        ComplexSelector cs;
        skip_space(text, pos);
        while (true) {
            CompoundSelector compound;
            if (!parse_compound(text, pos, compound, false)) return false;
            cs.parts.push_back(std::move(compound));
            size_t before = pos;
            skip_space(text, pos);
            if (pos >= text.size() || text[pos] == ',') break;
            if (text[pos] == '>') {
                ++pos;
                skip_space(text, pos);
                cs.combinators.push_back(Combinator::Child);
            } else if (pos > before) {
                cs.combinators.push_back(Combinator::Descendant);
            } else {
                return false;
            }
        }
        for (auto& p : cs.parts) cs.specificity += p.Specificity();
        result.push_back(std::move(cs));
        if (pos >= text.size()) break;
        ++pos;  // ','
    }
    out.insert(out.end(), std::make_move_iterator(result.begin()), std::make_move_iterator(result.end()));
    return true;
}

}  // namespace Rml
