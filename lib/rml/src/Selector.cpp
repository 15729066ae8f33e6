// Selector parsing and matching.
#include "Selector.h"

#include "ElementState.h"

#include <algorithm>

namespace Rml {

namespace {

// Bytes from 0x80 up count as name characters, so UTF-8 names are read whole. The casts matter
// because isalnum is undefined for negative char values.
bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
           (static_cast<unsigned char>(c) >= 0x80);
}

// Advances pos past the name. Returns an empty string and leaves pos alone when no name starts
// there, which callers that need a name take as a syntax error.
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

// Where note_unsupported writes during a parse on this thread. parse_selector_list sets it for the
// length of one call; while it is null, notes are dropped.
thread_local String* t_unsupported = nullptr;

void note_unsupported(const String& what) {
    // Only the first note is kept, since later ones find the string filled.
    if (t_unsupported && t_unsupported->empty()) *t_unsupported = what;
}

// "odd", "even", "3", "2n+1", "-n + 3", "n".
bool parse_nth(String text, CompoundSelector::Position& out) {
    // Space is dropped and case folded first, so "-N + 3" is handled as "-n+3".
    String t;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) t += char(std::tolower(static_cast<unsigned char>(c)));
    if (t == "odd") return out = {2, 1, false}, true;
    if (t == "even") return out = {2, 0, false}, true;
    auto number = [](const String& n, int& v) {
        // The cap of six characters keeps std::stoi within int: the largest value is 999999.
        if (n.empty() || n.size() > 6) return false;
        size_t i = (n[0] == '+' || n[0] == '-') ? 1 : 0;
        if (i == n.size()) return false;
        for (size_t k = i; k < n.size(); ++k)
            if (!std::isdigit(static_cast<unsigned char>(n[k]))) return false;
        v = std::stoi(n);
        return true;
    };
    size_t npos = t.find('n');
    if (npos == String::npos) {
        // Without an n the formula is one fixed place: "3" gives a = 0, b = 3.
        out.a = 0;
        return number(t, out.b);
    }
    // Splits around the n: "2n+1" gives "2" and "+1", so a = 2, b = 1. In "-n+3" the left part is
    // a lone sign, so a = -1, b = 3, which selects the first three places.
    String a = t.substr(0, npos), b = t.substr(npos + 1);
    if (a.empty() || a == "+")
        out.a = 1;
    else if (a == "-")
        out.a = -1;
    else if (!number(a, out.a))
        return false;
    out.b = 0;
    return b.empty() || number(b, out.b);
}

bool parse_compound(const String& s, size_t& pos, CompoundSelector& out, bool inside_not);

// Reads one compound from pos and stops at the first character that cannot continue it, leaving
// the caller to judge that character. Returns false on a syntax error, and also when nothing was
// read; out may then be half filled and must be thrown away.
bool parse_compound(const String& s, size_t& pos, CompoundSelector& out, bool inside_not) {
    bool any = false;
    if (pos < s.size() && s[pos] == '*') {
        // The star leaves out.tag empty, which matches takes as any tag.
        ++pos;
        any = true;
    } else if (pos < s.size() && is_name_char(s[pos])) {
        out.tag = read_name(s, pos);
        // Folded here because matches compares tags by plain equality.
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
                // The operators all start with different characters, so at most one fits at pos
                // and the order of the table does not matter.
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
                    // A quoted value may hold spaces and ']'; an unquoted one ends at the first
                    // character that is not a name character.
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
                // The argument is one compound, read by this same function. A comma or a
                // combinator inside the parentheses stops it early and fails the test for ')'.
                // With inside_not set, a nested :not takes the unsupported branch below.
                if (name == "not" && !inside_not) {
                    skip_space(s, pos);
                    CompoundSelector neg;
                    if (!parse_compound(s, pos, neg, true)) return false;
                    skip_space(s, pos);
                    if (pos >= s.size() || s[pos] != ')') return false;
                    ++pos;
                    out.negations.push_back(std::move(neg));
                } else {
                    size_t end = s.find(')', pos);
                    if (end == String::npos) return false;
                    CompoundSelector::Position p;
                    // A formula that parse_nth rejects is not a syntax error: the selector is
                    // noted as unsupported and parsing goes on after the ')'.
                    if (name == "nth-child" && parse_nth(s.substr(pos, end - pos), p)) {
                        out.positions.push_back(p);
                    } else {
                        note_unsupported(":" + name + "(" + s.substr(pos, end - pos) + ")");
                        out.never_matches = true;
                    }
                    pos = end + 1;
                }
            } else if (element) {
                note_unsupported("::" + name);
                out.never_matches = true; // no pseudo-elements in this engine
            } else if (name == "before" || name == "after") {
                // RmlUi reads the old one-colon form as a pseudo-class, which no
                // element ever has: it never matches, and RmlUi says nothing.
                out.never_matches = true;
            } else if (is_tracked_pseudo(name)) {
                out.pseudo_classes.push_back(name);
            } else if (name == "first-child") {
                // With a = 0 only place b matches, so this means exactly place 1; :last-child is
                // the same place counted from the end.
                out.positions.push_back({0, 1, false});
            } else if (name == "last-child") {
                out.positions.push_back({0, 1, true});
            } else {
                note_unsupported(":" + name);
                out.never_matches = true;
            }
        } else {
            break;
        }
        any = true;
    }
    // False when no part was read. This is what rejects "a,,b", a trailing comma and a combinator
    // with nothing after it.
    return any;
}

bool class_list_has(const std::vector<String>& list, const String& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// An absent attribute fails for every operator. Prefix, Suffix and Contains also fail on an empty
// selector value, which would otherwise fit any text.
bool attribute_matches(const AttributeSelector& a, const Element* e) {
    const Variant* v = e->GetAttribute(a.name);
    if (!v) return false;
    if (a.op == AttributeSelector::Exists) return true;
    String value = v->Get<String>();
    switch (a.op) {
    case AttributeSelector::Equals: return value == a.value;
    case AttributeSelector::Includes: {
        size_t pos = 0;
        // Walks the words between single spaces: for "a b" it compares "a", then "b", and leaves
        // when no further space is found.
        while (pos <= value.size()) {
            size_t end = value.find(' ', pos);
            if (value.substr(pos, end == String::npos ? String::npos : end - pos) == a.value) return true;
            if (end == String::npos) break;
            pos = end + 1;
        }
        return false;
    }
    case AttributeSelector::DashMatch:
        // For "en" this accepts "en" and "en-US" but not "english".
        return value == a.value || value.compare(0, a.value.size() + 1, a.value + "-") == 0;
    case AttributeSelector::Prefix: return !a.value.empty() && value.compare(0, a.value.size(), a.value) == 0;
    case AttributeSelector::Suffix:
        // The length test must come first: without it the subtraction below would wrap around for
        // a value shorter than the suffix.
        return !a.value.empty() && value.size() >= a.value.size() &&
               value.compare(value.size() - a.value.size(), a.value.size(), a.value) == 0;
    case AttributeSelector::Contains: return !a.value.empty() && value.find(a.value) != String::npos;
    default: return false;
    }
}

// Elements with an empty tag or one starting with '#' are not counted as siblings, which fits the
// text node test in matches.
bool is_element(const Element* e) { return !e->GetState().tag.empty() && e->GetState().tag[0] != '#'; }

// The element's 1-based place among its parent's element children.
int place_of(const Element* element, bool from_end) {
    const Element* parent = element->GetParentNode();
    // An element without a parent counts as the first and last child of its own.
    if (!parent) return 1;
    int n = parent->GetNumChildren(), place = 0, found = 0;
    for (int i = 0; i < n; ++i) {
        const Element* c = parent->GetChild(i);
        if (!is_element(c)) continue;
        ++place;
        if (c == element) found = place;
    }
    if (!found) return 0; // not a DOM child (scrollbars and the like)
    // Of three element children, the third has found = 3, so from the end it is 3 - 3 + 1 = 1.
    return from_end ? place - found + 1 : found;
}

bool position_matches(const CompoundSelector::Position& p, const Element* element) {
    int k = place_of(element, p.from_end);
    if (k <= 0) return false;
    // Must come before the arithmetic below, which divides by p.a.
    if (p.a == 0) return k == p.b;
    int d = k - p.b;
    // The quotient is the n of the formula and may not be negative. For -n+3, place 2 gives d = -1
    // and n = 1, a match; place 4 gives d = 1 and n = -1, no match.
    return d % p.a == 0 && d / p.a >= 0;
}

// The element sibling before `element`, skipping text.
const Element* previous_element(const Element* element) {
    const Element* parent = element->GetParentNode();
    if (!parent) return nullptr;
    const Element* prev = nullptr;
    for (int i = 0; i < parent->GetNumChildren(); ++i) {
        const Element* c = parent->GetChild(i);
        // prev is still null if element is the first element child. An element missing from its
        // parent's child list falls out of the loop and gets null too.
        if (c == element) return prev;
        if (is_element(c)) prev = c;
    }
    return nullptr;
}

// Tests parts[index] against the element, then recurses to the left through the combinator between
// parts[index - 1] and parts[index]. index must be a valid part, and combinators must hold one
// entry fewer than parts, as parse_selector_list builds them.
bool match_from(const ComplexSelector& sel, int index, const Element* element) {
    if (!matches(sel.parts[size_t(index)], element)) return false;
    if (index == 0) return true;
    Combinator comb = sel.combinators[size_t(index - 1)];
    if (comb == Combinator::Adjacent) {
        const Element* prev = previous_element(element);
        return prev && match_from(sel, index - 1, prev);
    }
    if (comb == Combinator::Sibling) {
        // Every earlier sibling is tried, because the nearest one that fits this part may fail the
        // parts further left.
        for (const Element* prev = previous_element(element); prev; prev = previous_element(prev))
            if (match_from(sel, index - 1, prev)) return true;
        return false;
    }
    const Element* parent = element->GetParentNode();
    if (comb == Combinator::Child) return parent && match_from(sel, index - 1, parent);
    // Every ancestor is tried for the same reason. For "a > b c" on a c inside b inside b inside
    // a, the inner b fits but its parent is not a; going on to the outer b finds the match.
    for (; parent; parent = parent->GetParentNode())
        if (match_from(sel, index - 1, parent)) return true;
    return false;
}

} // namespace

// Weights are 10000 for an id, 100 for each class, pseudo-class, attribute or position, and 1 for
// a tag. "div#x.y:hover" gives 10000 + 200 + 1 = 10201. A negation adds what its argument weighs.
int CompoundSelector::Specificity() const {
    int s = 0;
    if (!id.empty()) s += 10000;
    s += 100 * int(classes.size() + pseudo_classes.size() + attributes.size() + positions.size());
    if (!tag.empty() && tag != "*") s += 1;
    for (auto& n : negations) s += n.Specificity();
    return s;
}

// Every condition must hold, and an empty field sets no condition. Plain comparisons of tag, id
// and classes come before the positions, which walk the parent's children.
bool matches(const CompoundSelector& sel, const Element* element) {
    if (sel.never_matches) return false;
    const auto& st = element->GetState();
    if (st.tag.empty() || st.tag[0] == '#') return false; // text nodes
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
    for (auto& p : sel.positions)
        if (!position_matches(p, element)) return false;
    return true;
}

bool matches(const ComplexSelector& sel, const Element* element) {
    if (sel.parts.empty()) return false;
    // Matching starts at the rightmost part, the one that describes the element itself.
    return match_from(sel, int(sel.parts.size()) - 1, element);
}

bool parse_selector_list(const String& text, std::vector<ComplexSelector>& out, String* unsupported) {
    struct Report {
        // The destructor clears the thread's pointer on every return path, so it cannot outlive
        // the caller's string.
        explicit Report(String* u) { t_unsupported = u; }
        ~Report() { t_unsupported = nullptr; }
    } report(unsupported);
    size_t pos = 0;
    std::vector<ComplexSelector> result;
    while (true) {
        ComplexSelector cs;
        skip_space(text, pos);
        while (true) {
            CompoundSelector compound;
            if (!parse_compound(text, pos, compound, false)) return false;
            cs.parts.push_back(std::move(compound));
            // Remembered so that the space skipped next can be told from no space at all.
            size_t before = pos;
            skip_space(text, pos);
            if (pos >= text.size() || text[pos] == ',') break;
            if (text[pos] == '>' || text[pos] == '+' || text[pos] == '~') {
                char c = text[pos++];
                skip_space(text, pos);
                cs.combinators.push_back(c == '>'   ? Combinator::Child
                                         : c == '+' ? Combinator::Adjacent
                                                    : Combinator::Sibling);
            } else if (pos > before) {
                // Space with no sign after it is the descendant combinator, as in "a b". In "a >
                // b" the sign is found after the space and wins.
                cs.combinators.push_back(Combinator::Descendant);
            } else {
                // Two compounds may not touch: in "*a" the star ends the first one and no space
                // follows.
                return false;
            }
        }
        for (auto& p : cs.parts) cs.specificity += p.Specificity();
        result.push_back(std::move(cs));
        if (pos >= text.size()) break;
        ++pos; // ','
    }
    // Appended only once the whole list has parsed, so a failure leaves out as it was.
    out.insert(out.end(), std::make_move_iterator(result.begin()), std::make_move_iterator(result.end()));
    return true;
}

// Returns the cached index while the address and length of rules are those it was built from, and
// rebuilds it otherwise. The index holds pointers into rules, so growing the vector makes pointers
// taken earlier unusable; fetch the index again after adding rules.
const RuleIndex& StyleSheet::index() const {
    if (indexed_data_ == rules.data() && indexed_size_ == rules.size()) return index_;
    index_ = RuleIndex();
    for (const StyleRule& r : rules) {
        // back() on an empty vector is undefined, and a selector without parts matches nothing
        // anyway.
        if (r.selector.parts.empty()) continue;
        const CompoundSelector& last = r.selector.parts.back();
        // Each rule goes into one bucket only: "div#x.y" is filed under id x and ".a.b" under
        // class a. A lookup therefore has to try the element's id, each of its classes, its tag
        // and the any list, and still run matches on what it finds.
        if (!last.id.empty())
            index_.by_id[last.id].push_back(&r);
        else if (!last.classes.empty())
            index_.by_class[last.classes.front()].push_back(&r);
        else if (!last.tag.empty())
            index_.by_tag[last.tag].push_back(&r);
        else
            index_.any.push_back(&r);
        for (auto& c : r.selector.combinators)
            if (c == Combinator::Adjacent || c == Combinator::Sibling) index_.structural = true;
        for (auto& p : r.selector.parts)
            if (!p.positions.empty()) index_.structural = true;
    }
    indexed_data_ = rules.data();
    indexed_size_ = rules.size();
    return index_;
}

} // namespace Rml
