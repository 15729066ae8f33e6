// Layout: block, inline, flex and absolute boxes.
#pragma once

#include <Rml/ElementDocument.h>

namespace Rml::detail {

// Lays out a document against the context's viewport.
void layout_document(ElementDocument* document, Vector2f viewport);

} // namespace Rml::detail
