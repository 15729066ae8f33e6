// Layout: block, inline, flex and absolute boxes.
#pragma once

#include <Rml/ElementDocument.h>

#include <cstdint>

namespace Rml::detail {

// What the layout passes of this thread did: the boxes they laid out, and the repeats of
// a box's layout within a pass that were answered from its memo. For tests.
struct LayoutCounts {
    uint64_t laid_out = 0;
    uint64_t repeated = 0;
};
LayoutCounts& layout_counts();

// Lays out a document against the context's viewport.
void layout_document(ElementDocument* document, Vector2f viewport);

} // namespace Rml::detail
