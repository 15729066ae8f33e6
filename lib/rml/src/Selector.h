// Selectors of style rules and their matching against elements.
#pragma once

#include <Rml/Element.h>
#include <Rml/StyleSheet.h>

namespace Rml {

struct AttributeSelector {
    enum Op { Exists, Equals, Includes, DashMatch, Prefix, Suffix, Contains } op = Exists;
    String name;
    String value;
};

// One compound selector: tag#id.class[attr]:pseudo:not(...).
struct CompoundSelector {
    String tag; // empty or "*" matches any tag
    String id;
    std::vector<String> classes;
    std::vector<String> pseudo_classes;
    std::vector<AttributeSelector> attributes;
    std::vector<CompoundSelector> negations;
    // :first-child, :last-child and :nth-child(a n + b): the element's place among its
    // parent's element children, 1-based, counted from the end for last-child.
    struct Position {
        int a = 0, b = 1;
        bool from_end = false;
    };
    std::vector<Position> positions;
    bool never_matches = false; // pseudo-elements and pseudo-classes we do not track
    int Specificity() const;
};

enum class Combinator { Descendant, Child, Adjacent, Sibling }; // ' ', '>', '+', '~'

struct ComplexSelector {
    std::vector<CompoundSelector> parts; // leftmost first
    std::vector<Combinator> combinators; // between parts[i] and parts[i + 1]
    int specificity = 0;
};

struct StyleRule {
    ComplexSelector selector;
    SharedPtr<PropertyDictionary> properties;
    SharedPtr<PropertyDictionary> important; // declarations marked !important; may be null
    int order = 0;
};

// Rules by the rightmost compound's id, else its first class, else its tag; the rest
// may match any element.
struct RuleIndex {
    std::unordered_map<String, std::vector<const StyleRule*>> by_id, by_class, by_tag;
    std::vector<const StyleRule*> any;
    bool structural = false; // some rule depends on siblings
};

class StyleSheet {
public:
    std::vector<StyleRule> rules;
    // Built on first use after the rules changed.
    const RuleIndex& index() const;

private:
    mutable RuleIndex index_;
    mutable const StyleRule* indexed_data_ = nullptr;
    mutable size_t indexed_size_ = size_t(-1);
};

bool matches(const CompoundSelector& selector, const Element* element);
bool matches(const ComplexSelector& selector, const Element* element);

// Parses "a b > c + d ~ e, f" into complex selectors; false on a syntax error.
// Unsupported pseudo-classes and pseudo-elements parse but never match; `unsupported`
// then names the first.
bool parse_selector_list(const String& text, std::vector<ComplexSelector>& out, String* unsupported = nullptr);

// Parses a whole sheet into `sheet`, appending rules; errors are appended to `errors`.
void parse_style_sheet(const String& text, const String& source_url, int first_line, StyleSheet& sheet,
                       std::vector<String>& errors);

// The engine's own defaults, below every document sheet.
const StyleSheet& default_style_sheet();

} // namespace Rml
