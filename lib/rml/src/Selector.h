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
    String tag;  // empty or "*" matches any tag
    String id;
    std::vector<String> classes;
    std::vector<String> pseudo_classes;
    std::vector<AttributeSelector> attributes;
    std::vector<CompoundSelector> negations;
    bool never_matches = false;  // pseudo-elements, structural pseudo-classes we do not track
    int Specificity() const;
};

enum class Combinator { Descendant, Child };

struct ComplexSelector {
    std::vector<CompoundSelector> parts;    // leftmost first
    std::vector<Combinator> combinators;    // between parts[i] and parts[i + 1]
    int specificity = 0;
};

struct StyleRule {
    ComplexSelector selector;
    SharedPtr<PropertyDictionary> properties;
    int order = 0;
};

class StyleSheet {
public:
    std::vector<StyleRule> rules;
};

bool matches(const CompoundSelector& selector, const Element* element);
bool matches(const ComplexSelector& selector, const Element* element);

// Parses "a b > c, d" into complex selectors; false on a syntax error.
bool parse_selector_list(const String& text, std::vector<ComplexSelector>& out);

// Parses a whole sheet into `sheet`, appending rules; errors are appended to `errors`.
void parse_style_sheet(const String& text, const String& source_url, int first_line, StyleSheet& sheet,
                       std::vector<String>& errors);

// The engine's own defaults, below every document sheet.
const StyleSheet& default_style_sheet();

}  // namespace Rml
