#pragma once

// Colour values in style sheets: hexadecimal, rgb()/rgba(), and names, among
// them the 93 theme colours; and the inline "tarnix-color" markup element.

#include <Rml/Element.h>
#include <Rml/StyleSheet.h>

#include <optional>
#include <string>

namespace tarnixui {

struct Color;

class PropertyParserColorHack : public Rml::PropertyParser {
public:
    bool ParseValue(Rml::Property& property, const std::string& value,
                    const Rml::ParameterMap& parameters) const override;
};

// The colour a value names, or nothing; never throws, whatever the text.
std::optional<Color> parse_color_value(const std::string& value);

// Snapshots the theme's names into the table and installs the parser as "color".
void install_color_parser();
void register_color_element();

class ElementColor : public Rml::Element {
public:
    explicit ElementColor(const std::string& tag);
    ~ElementColor() override;
    void OnAttributeChange(const Rml::ElementAttributes& changed) override;
};

} // namespace tarnixui
