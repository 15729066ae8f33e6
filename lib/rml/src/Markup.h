// Inner markup: parsing into elements and writing back out.
#pragma once

#include <Rml/Element.h>

namespace Rml::detail {

// Appends the elements and text of `rml` to `parent`. Never fails: unknown
// entities stay literal, stray closing tags are ignored, unclosed tags close at the end.
void parse_inner_rml(Element* parent, const String& rml);
String element_to_rml(const Element* element);
// Decodes entities (&amp; &lt; &gt; &quot; &apos; &nbsp; &#N; &#xH;).
String decode_entities(const String& text);

} // namespace Rml::detail
