// The colour parser of the UI's style sheets, through the property parser it installs.
#include "fuzz_support.h"
#include "tarnixui/color_parser.h"
#include "tarnixui/theme.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The static initialiser runs the installation once per process, before the first parse.
    static const bool installed = [] {
        tarnixui::install_color_parser();
        return true;
    }();
    (void)installed;
    const std::string value = kvn_fuzz::text(data, size);
    const std::optional<tarnixui::Color> color = tarnixui::parse_color_value(value);
    Rml::Property property;
    const bool parsed = tarnixui::PropertyParserColorHack().ParseValue(property, value, {});
    // Both routes must agree on which strings are colours; a string refused by one and taken by
    // the other breaks the check.
    KVN_FUZZ_CHECK(parsed == color.has_value());
    if (parsed) {
        KVN_FUZZ_CHECK(property.unit == Rml::Unit::COLOUR);
    }
    return 0;
}
