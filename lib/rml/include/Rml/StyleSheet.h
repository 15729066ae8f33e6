// Style sheets: property parsers, the table of known properties, and sheet containers.
#pragma once

#include <Rml/Property.h>

namespace Rml {

using ParameterMap = std::unordered_map<String, int>;

// Turns one property value text into a Property. Parsers are looked up by name
// ("color", "length", ...) each time a value is parsed, so replacing a parser
// through StyleSheetSpecification changes every property that uses it.
class PropertyParser {
public:
    virtual ~PropertyParser() = default;
    virtual bool ParseValue(Property& property, const String& value, const ParameterMap& parameters) const = 0;
};

class StyleSheetSpecification {
public:
    // The parser registered under `name`, or null.
    static PropertyParser* GetParser(const String& name);
    // Installs `parser` (not owned) under `name`, replacing the built-in one.
    static void RegisterParser(const String& name, PropertyParser* parser);

    static PropertyId GetPropertyId(const String& name);
    static const String& GetPropertyName(PropertyId id);
    static bool IsInherited(PropertyId id);
    static const Property& GetDefaultValue(PropertyId id);

    // Parses one declaration (shorthands expand into several properties). False
    // when the name is unknown or the value does not parse.
    static bool ParsePropertyDeclaration(PropertyDictionary& out, const String& name, const String& value);
};

class StyleSheet;

// Input for LoadStyleSheetContainer: a block of text with the URL it came from.
class StreamMemory {
public:
    StreamMemory(const byte* data, size_t size) : text_(reinterpret_cast<const char*>(data), size) {}
    explicit StreamMemory(String text) : text_(std::move(text)) {}
    void SetSourceURL(const String& url) { url_ = url; }
    const String& GetSourceURL() const { return url_; }
    const String& GetText() const { return text_; }

private:
    String text_;
    String url_;
};
using Stream = StreamMemory;

// A parsed style sheet: its rules in declaration order.
class StyleSheetContainer {
public:
    StyleSheetContainer();
    ~StyleSheetContainer();
    StyleSheetContainer(const StyleSheetContainer&);
    StyleSheetContainer& operator=(const StyleSheetContainer&);

    // Parses the stream's text; rules that fail are skipped and reported. True
    // when the whole text parsed without error.
    bool LoadStyleSheetContainer(Stream* stream, int begin_line_number = 1);
    bool LoadStyleSheetContainer(const String& text, const String& source_url = "");

    // Appends `other`'s rules after this container's own, so they win at equal specificity.
    void MergeStyleSheetContainer(const StyleSheetContainer& other);
    // A new container holding this container's rules, then `other`'s.
    SharedPtr<StyleSheetContainer> CombineStyleSheetContainer(const StyleSheetContainer& other) const;

    // Errors of the last load, one text each ("url:line: message").
    const std::vector<String>& GetErrors() const { return errors_; }
    size_t GetNumRules() const;

    const StyleSheet& GetStyleSheet() const { return *sheet_; }

private:
    UniquePtr<StyleSheet> sheet_;
    std::vector<String> errors_;
};

} // namespace Rml
