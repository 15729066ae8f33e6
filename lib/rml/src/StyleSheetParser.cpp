// Style sheet text to rules, and the sheet container.
#include "Selector.h"
#include "TrimWhiteSpace.h"

#include <Rml/StyleSheet.h>
#include <Rml/SystemInterface.h>

#include <cstdio>

namespace Rml {

namespace {

// Removes comments, keeping line breaks so that line numbers stay right.
String strip_comments(const String& text) {
    String out;
    out.reserve(text.size());
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            out += c;
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
            out += c;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            size_t end = text.find("*/", i + 2);
            // A comment that is never closed runs to the end of the text.
            size_t stop = end == String::npos ? text.size() : end + 2;
            for (size_t j = i; j < stop; ++j)
                if (text[j] == '\n') out += '\n';
            // One short of stop, because the loop's ++i takes the last step.
            i = stop - 1;
        } else {
            out += c;
        }
    }
    return out;
}

// Counts the line breaks before pos, so the result starts at 0 and callers add the number of the
// first line. A pos past the end counts the whole text.
int line_of(const String& text, size_t pos) {
    int line = 0;
    for (size_t i = 0; i < pos && i < text.size(); ++i)
        if (text[i] == '\n') ++line;
    return line;
}

// Finds the brace that closes the block opened at `open`, skipping strings.
size_t matching_brace(const String& s, size_t open) {
    // Starts at 0 and becomes 1 at the opening brace itself, so in "{a{b}c}" the inner '}' brings
    // it back to 1 and the last one to 0. Returns npos if the block never closes.
    int depth = 0;
    char quote = 0;
    for (size_t i = open; i < s.size(); ++i) {
        char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (--depth == 0) return i;
        }
    }
    return String::npos;
}

// Splits a block body into declarations and stores each in out or important. A bad declaration
// adds an error and is skipped, and the ones after it still count. line is the line on which body
// starts.
void parse_declarations(const String& body, PropertyDictionary& out, PropertyDictionary& important, const String& where,
                        int line, std::vector<String>& errors) {
    size_t pos = 0;
    while (pos < body.size()) {
        // A declaration ends at a ';' outside quotes and parentheses.
        size_t end = pos;
        char quote = 0;
        int depth = 0;
        for (; end < body.size(); ++end) {
            char c = body[end];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                // A stray ')' takes depth below zero; the test for ';' uses <= 0, so the
                // declaration still ends there.
                --depth;
            } else if (c == ';' && depth <= 0) {
                break;
            }
        }
        String decl = trim(body.substr(pos, end - pos));
        // Counts up to the first character that is not blank, so a declaration written below the
        // previous one reports its own line. For a blank piece the number is not used, since decl
        // is empty.
        int decl_line = line + line_of(body, pos + (body.substr(pos, end - pos).find_first_not_of(" \t\r\n")));
        // Steps over the ';'. After a last declaration without one, pos lands beyond body.size()
        // and the loop ends.
        pos = end + 1;
        if (decl.empty()) continue;
        // Only the first colon separates, so the value may hold more of them.
        size_t colon = decl.find(':');
        if (colon == String::npos) {
            errors.push_back(where + ":" + std::to_string(decl_line) + ": expected 'name: value' in '" + decl + "'");
            continue;
        }
        String name = trim(decl.substr(0, colon));
        String value = trim(decl.substr(colon + 1));
        bool is_important = false;
        // "!important" is 10 characters long. It is cut off before parsing, so "red !important"
        // reaches the property parser as "red".
        if (value.size() >= 10 && value.compare(value.size() - 10, 10, "!important") == 0) {
            value = trim(value.substr(0, value.size() - 10));
            is_important = true;
        }
        if (!StyleSheetSpecification::ParsePropertyDeclaration(is_important ? important : out, name, value))
            errors.push_back(where + ":" + std::to_string(decl_line) + ": invalid property '" + name + ": " + value +
                             "'");
    }
}

} // namespace

// Each round takes the text before a '{' as the selector list and the text up to its matching '}'
// as the body. An error in one rule drops that rule and goes on; an unclosed block ends the parse.
// Rules already added to sheet stay in both cases.
void parse_style_sheet(const String& raw, const String& source_url, int first_line, StyleSheet& sheet,
                       std::vector<String>& errors) {
    String text = strip_comments(raw);
    size_t pos = 0;
    // Numbering goes on from the last rule, so order keeps rising when several texts are parsed
    // into one sheet.
    int order = sheet.rules.empty() ? 0 : sheet.rules.back().order + 1;
    while (pos < text.size()) {
        size_t open = text.find('{', pos);
        if (open == String::npos) {
            if (!trim(text.substr(pos)).empty())
                errors.push_back(source_url + ":" + std::to_string(first_line + line_of(text, pos)) +
                                 ": text after the last rule");
            break;
        }
        size_t close = matching_brace(text, open);
        // This is the line of the '{', so a selector spread over several lines is reported at its
        // last part.
        int line = first_line + line_of(text, open);
        if (close == String::npos) {
            errors.push_back(source_url + ":" + std::to_string(line) + ": unclosed block");
            break;
        }
        String prelude = trim(text.substr(pos, open - pos));
        String body = text.substr(open + 1, close - open - 1);
        // Moved past the block before any of the checks, so each continue below resumes at the
        // next rule.
        pos = close + 1;
        if (!prelude.empty() && prelude[0] == '@') continue; // at-rules are not part of our sheets
        std::vector<ComplexSelector> selectors;
        String unsupported;
        if (prelude.empty() || !parse_selector_list(prelude, selectors, &unsupported)) {
            errors.push_back(source_url + ":" + std::to_string(line) + ": invalid selector '" + prelude + "'");
            continue;
        }
        // Kept, so that the rest of a selector list still applies, but said out loud.
        if (!unsupported.empty())
            Log::Message(Log::LT_WARNING, "%s:%d: '%s' is not supported and never matches, in '%s'", source_url.c_str(),
                         line, unsupported.c_str(), prelude.c_str());
        if (body.find('{') != String::npos) {
            errors.push_back(source_url + ":" + std::to_string(line) + ": nested block in '" + prelude + "'");
            continue;
        }
        // One pair of dictionaries serves every selector of the list; a change made through one
        // rule would show in the others.
        auto properties = std::make_shared<PropertyDictionary>();
        auto important = std::make_shared<PropertyDictionary>();
        parse_declarations(body, *properties, *important, source_url, first_line + line_of(text, open + 1), errors);
        auto source = std::make_shared<PropertySource>(PropertySource{source_url, line, prelude});
        // Rebuilds both dictionaries with copies that carry the file, line and selector they came
        // from. All of them share one PropertySource.
        for (auto* dict : {properties.get(), important.get()}) {
            PropertyDictionary stamped;
            for (auto& [id, p] : dict->GetProperties()) {
                Property copy = p;
                copy.source = source;
                stamped.SetProperty(id, copy);
            }
            *dict = std::move(stamped);
        }
        // Null stands for no important declarations, so readers of StyleRule must test it before
        // use.
        if (important->GetProperties().empty()) important.reset();
        for (auto& sel : selectors) {
            StyleRule rule;
            rule.selector = std::move(sel);
            rule.properties = properties;
            rule.important = important;
            // "a, b" becomes two rules, each with its own specificity and the next order number.
            rule.order = order++;
            sheet.rules.push_back(std::move(rule));
        }
    }
}

const StyleSheet& default_style_sheet() {
    // What every element starts from before the document's own sheet; the
    // document's rules override these at any specificity.
    static const StyleSheet* sheet = [] {
        // Built once, on the first call, and never deleted, so references to the sheet stay valid
        // until the process ends.
        auto* s = new StyleSheet();
        std::vector<String> errors;
        parse_style_sheet("body, div, p, h1, h2, h3, h4, h5, h6, option, selectbox, form { display: block; }\n"
                          "input, select, button, img, svg, textarea { display: inline-block; }\n"
                          "b, strong { font-weight: bold; }\n"
                          "i, em { font-style: italic; }\n"
                          "select { position: relative; }\n"
                          "selectvalue { display: inline-block; }\n"
                          "selectarrow { display: inline-block; }\n"
                          "selectbox { position: absolute; top: 100%; left: 0; display: block; }\n"
                          "input, select, button, option { focus: auto; tab-index: auto; }\n",
                          "engine defaults", 1, *s, errors);
        return s;
    }();
    return *sheet;
}

StyleSheetContainer::StyleSheetContainer() : sheet_(std::make_unique<StyleSheet>()) {}
// Defaulted here, where StyleSheet is a complete type.
StyleSheetContainer::~StyleSheetContainer() = default;
// Copies the sheet itself, so adding rules to one container leaves the other alone. The property
// dictionaries inside the rules are still shared through their pointers.
StyleSheetContainer::StyleSheetContainer(const StyleSheetContainer& o)
    : sheet_(std::make_unique<StyleSheet>(*o.sheet_)), errors_(o.errors_) {}
StyleSheetContainer& StyleSheetContainer::operator=(const StyleSheetContainer& o) {
    if (this != &o) {
        sheet_ = std::make_unique<StyleSheet>(*o.sheet_);
        errors_ = o.errors_;
    }
    return *this;
}

// Old errors are cleared but old rules are kept, so a second load adds to the first. False means
// that something was reported; the rules that did parse are in the sheet all the same.
bool StyleSheetContainer::LoadStyleSheetContainer(Stream* stream, int begin_line_number) {
    if (!stream) return false;
    errors_.clear();
    parse_style_sheet(stream->GetText(), stream->GetSourceURL(), begin_line_number, *sheet_, errors_);
    return errors_.empty();
}

bool StyleSheetContainer::LoadStyleSheetContainer(const String& text, const String& source_url) {
    StreamMemory stream(text);
    stream.SetSourceURL(source_url);
    return LoadStyleSheetContainer(&stream);
}

// Appends copies of the other sheet's rules, renumbered to follow this one's: if the last order
// here is 4, the first merged rule gets 5. The other container's errors are not taken over.
void StyleSheetContainer::MergeStyleSheetContainer(const StyleSheetContainer& other) {
    int order = sheet_->rules.empty() ? 0 : sheet_->rules.back().order + 1;
    for (const StyleRule& r : other.sheet_->rules) {
        StyleRule copy = r;
        copy.order = order++;
        sheet_->rules.push_back(std::move(copy));
    }
}

// Works on a copy, so neither input changes; the rules of other come after those of this one.
SharedPtr<StyleSheetContainer> StyleSheetContainer::CombineStyleSheetContainer(const StyleSheetContainer& other) const {
    auto combined = std::make_shared<StyleSheetContainer>(*this);
    combined->MergeStyleSheetContainer(other);
    return combined;
}

size_t StyleSheetContainer::GetNumRules() const { return sheet_->rules.size(); }

} // namespace Rml
