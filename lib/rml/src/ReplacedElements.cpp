/*
 * Gives images and SVGs their natural size for layout and asks for a new layout when their source
 * changes. Measuring reads the src attribute afresh and resolves it against the owner document.
 * source_ holds the unresolved text, which source_changed compares with the new one.
 */
#include "ReplacedElements.h"

#include "ElementState.h"
#include "RenderContext.h"
#include "SvgDocument.h"

#include <Rml/Context.h>

namespace Rml::detail {

namespace {
String source_of(const Element* e) {
    String src = e->GetAttribute<String>("src", "");
    if (ElementDocument* d = e->GetOwnerDocument()) src = d->ResolvePath(src);
    return src;
}
} // namespace

bool ElementImage::GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) {
    dimensions = Vector2f();
    ratio = 0;
    String src = source_of(this);
    Context* c = GetContext();
    // With no source or no context the size stays zero, yet the call still returns true.
    if (src.empty() || !c) return true;
    const TextureInfo& t = c->GetRenderContext().texture(src);
    dimensions = Vector2f(float(t.dimensions.x), float(t.dimensions.y));
    // A 200 by 100 texture gives 2; a height of zero gives 0 instead of a division by zero.
    ratio = t.dimensions.y > 0 ? float(t.dimensions.x) / float(t.dimensions.y) : 0;
    return true;
}

namespace {
// Callers set the source every frame; only a new one can change the size.
void source_changed(Element* e, String& source, const ElementAttributes& changed) {
    auto it = changed.find("src");
    if (it == changed.end()) return;
    String src = it->second.Get<String>();
    if (src == source) return;
    source = src;
    mark_layout_dirty(e);
}
} // namespace

void ElementImage::OnAttributeChange(const ElementAttributes& changed) { source_changed(this, source_, changed); }

bool ElementSvg::GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) {
    String src = source_of(this);
    dimensions = src.empty() ? Vector2f() : svg_intrinsic_size(GetContext(), src);
    ratio = dimensions.y > 0 ? dimensions.x / dimensions.y : 0;
    return true;
}

void ElementSvg::OnAttributeChange(const ElementAttributes& changed) { source_changed(this, source_, changed); }

} // namespace Rml::detail
