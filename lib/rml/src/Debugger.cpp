/*
 * Keeps one host context and a visibility flag, and turns the chain of elements under that
 * context's pointer into lines of text. Initialise sets the context that SetVisible and
 * DescribeHoverChain depend on; without one, the flag stays false and the description is empty.
 * Shutdown or the context's destruction clears both, so the raw pointer is not used after its
 * target is gone.
 */
#include "Debugger.h"

#include "ElementState.h"

#include <Rml/Debugger.h>

#include <cstdio>

namespace Rml {

namespace {
Context* g_context = nullptr;
bool g_visible = false;
} // namespace

namespace detail {

bool debugger_visible(Context& context) { return g_visible && g_context == &context; }
void debugger_context_destroyed(Context* context) {
    if (g_context == context) g_context = nullptr, g_visible = false;
}

void debugger_describe(Context& context, std::vector<String>& lines, std::vector<Element*>& chain) {
    Vector2i m = context.GetMousePosition();
    Element* hover = context.GetElementAtPoint(Vector2f(float(m.x), float(m.y)));
    // Inserting at the front turns the walk up from the pointer into outermost-first order. It
    // stops at the first element without an owner document.
    for (Element* e = hover; e && e->GetOwnerDocument(); e = e->GetParentNode()) chain.insert(chain.begin(), e);
    char buf[96];
    std::snprintf(buf, sizeof buf, "pointer %d, %d", m.x, m.y);
    lines.push_back(buf);
    for (size_t i = 0; i < chain.size(); ++i) {
        Element* e = chain[i];
        // Two spaces per level: the third element of the chain (i = 2) starts after four.
        String line(i * 2, ' ');
        line += e->GetTagName();
        if (!e->GetId().empty()) line += "#" + e->GetId();
        for (auto& c : e->GetState().classes) line += "." + c;
        for (auto& p : e->GetState().pseudo_classes) line += ":" + p;
        Vector2f p = e->GetAbsoluteOffset(), s = e->GetState().box.GetSize(BoxArea::Border);
        std::snprintf(buf, sizeof buf, "  (%.0f, %.0f) %.0f x %.0f", double(p.x), double(p.y), double(s.x),
                      double(s.y));
        lines.push_back(line + buf);
    }
}

} // namespace detail

namespace Debugger {

bool Initialise(Context* host_context) {
    g_context = host_context;
    g_visible = false;
    return host_context != nullptr;
}
void Shutdown() {
    g_context = nullptr;
    g_visible = false;
}
void SetVisible(bool visibility) { g_visible = visibility && g_context; }
bool IsVisible() { return g_visible; }
std::vector<String> DescribeHoverChain() {
    std::vector<String> lines;
    std::vector<Element*> chain;
    if (g_context) detail::debugger_describe(*g_context, lines, chain);
    return lines;
}

} // namespace Debugger
} // namespace Rml
