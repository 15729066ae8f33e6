/*
 * Holds a tree of documents under one root and takes it through input, update and drawing. Input
 * calls go to input_, which finds its target through GetElementAtPoint. Changes leave dirty flags
 * behind; Update settles style, layout and element updates, and Render runs it first if something
 * is still dirty. The root owns the documents, so indices follow child order, while z_order
 * decides which one is in front for hit tests.
 */
#include "ContextInput.h"
#include "Debugger.h"
#include "ElementState.h"
#include "HitTest.h"
#include "Layout.h"
#include "PluginRegistry.h"
#include "RenderContext.h"

#include <Rml/Context.h>
#include <Rml/Core.h>

#include <algorithm>

namespace Rml {

namespace {
void run_updates(Element* e) {
    // A hidden element keeps its whole subtree from updating. The root is let through regardless,
    // or no document would be reached.
    if (!e->GetState().visible && e->GetState().tag != "#root") return;
    e->OnUpdate();
    // Updates may add or remove children: the count is read again each time.
    auto& children = e->GetState().children;
    for (size_t i = 0; i < children.size(); ++i) run_updates(children[i].get());
}
} // namespace

Context::Context(const String& name, Vector2i dimensions, RenderInterface* render_interface)
    : name_(name), dimensions_(dimensions), render_interface_(render_interface) {
    root_ = std::make_unique<Element>("#root");
    root_->GetState().context = root_->GetState().owner_context = this;
    input_ = std::make_unique<detail::ContextInput>(*this);
    render_ = std::make_unique<detail::RenderContext>(*this, render_interface);
}

Context::~Context() {
    detail::debugger_context_destroyed(this);
    // The input state lets go of its element pointers before the documents are destroyed. The
    // render context goes last, after the tree.
    input_->reset();
    UnloadAllDocuments();
    root_.reset();
    render_.reset();
}

void Context::SetDimensions(Vector2i dimensions) {
    if (dimensions == dimensions_) return;
    dimensions_ = dimensions;
    // Viewport units and percentages of the documents change.
    detail::mark_style_dirty(root_.get());
}

void Context::SetDensityIndependentPixelRatio(float ratio) {
    if (ratio == dp_ratio_) return;
    dp_ratio_ = ratio;
    detail::mark_style_dirty(root_.get());
}

ElementDocument* Context::CreateDocument(const String& tag) {
    auto doc = std::make_unique<ElementDocument>(tag);
    ElementDocument* raw = doc.get();
    // The context is set before the document joins the tree, and plugins are told last, when it is
    // attached and in front.
    raw->GetState().context = raw->GetState().owner_context = this;
    root_->AppendChild(std::move(doc));
    raw->PullToFront();
    detail::notify_document_load(raw);
    return raw;
}

void Context::UnloadDocument(ElementDocument* document) {
    // Null and anything that is not a direct child of this root are ignored.
    if (!document || document->GetParentNode() != root_.get()) return;
    // Plugins are told while the document is still attached. The local pointer then holds it until
    // the function ends.
    detail::notify_document_unload(document);
    ElementPtr owned = root_->RemoveChild(document);
}

// Takes the first child anew each time, so documents that go away during an unload do not upset
// the loop.
void Context::UnloadAllDocuments() {
    while (root_ && root_->GetNumChildren(true) > 0) UnloadDocument(static_cast<ElementDocument*>(root_->GetChild(0)));
}

int Context::GetNumDocuments() const { return root_->GetNumChildren(true); }
ElementDocument* Context::GetDocument(int index) { return static_cast<ElementDocument*>(root_->GetChild(index)); }
// With duplicate ids the first in child order is returned.
ElementDocument* Context::GetDocument(const String& id) {
    for (int i = 0; i < GetNumDocuments(); ++i)
        if (GetDocument(i)->GetId() == id) return GetDocument(i);
    return nullptr;
}

bool Context::Update() {
    // Scrolls advance before the hover lookup, so that it sees the new offsets.
    if (input_->scrolling()) input_->advance_scrolls(GetSystemInterface()->GetElapsedTime());
    // As in RmlUi, what is under the pointer is looked at first, in the layout as it stands:
    // what moved, scrolled or appeared there is hovered; what a relayout moves there is
    // hovered at the next update, or when the pointer moves.
    input_->refresh_hover();
    // Updates may change style again (controls reacting to their state); a few rounds settle it.
    for (int round = 0; round < 3 && (layout_dirty_ || round == 0); ++round) {
        detail::update_style(root_.get(), dp_ratio_, dimensions_);
        if (layout_dirty_) {
            // Cleared before the layout runs, so a request made during it stands and leads to
            // another round.
            layout_dirty_ = false;
            Vector2f viewport(float(dimensions_.x), float(dimensions_.y));
            // Hidden documents wait: Show asks for a layout.
            for (int i = 0; i < GetNumDocuments(); ++i)
                if (GetDocument(i)->GetState().shown) detail::layout_document(GetDocument(i), viewport);
        }
        // OnUpdate runs in the first round only. The style pass after it takes up what the updates
        // changed, and if that leaves layout_dirty_ set, the loop goes round again. After three
        // rounds the rest waits for the next Update.
        if (round == 0) {
            run_updates(root_.get());
            detail::update_style(root_.get(), dp_ratio_, dimensions_);
        }
    }
    return true;
}

// This is a full Update, so scrolls advance and OnUpdate runs as well.
void Context::ForceRelayout() {
    detail::mark_style_dirty(root_.get());
    Update();
}

bool Context::Render() {
    if (layout_dirty_ || root_->GetState().child_style_dirty || root_->GetState().style_dirty) Update();
    render_->render();
    return true;
}

Element* Context::GetFocusElement() { return input_->focus_element(); }
Element* Context::GetHoverElement() { return input_->hover_element(); }
Element* Context::GetRootElement() { return root_.get(); }

Element* Context::GetElementAtPoint(Vector2f point, const Element* ignore) {
    std::vector<ElementDocument*> docs;
    for (int i = 0; i < GetNumDocuments(); ++i)
        if (GetDocument(i)->GetState().shown) docs.push_back(GetDocument(i));
    // Front to back. The sort is stable, so documents with equal z_order are tried in child order.
    std::stable_sort(docs.begin(), docs.end(),
                     [](auto* a, auto* b) { return a->GetState().z_order > b->GetState().z_order; });
    for (ElementDocument* d : docs) {
        if (Element* hit = detail::hit_test(d, point, ignore)) return hit;
        // A modal document ends the search even where the point misses it, which keeps those
        // behind it out of reach.
        if (d->IsModal()) break;
    }
    return nullptr;
}

bool Context::ProcessMouseMove(int x, int y, int mods) { return input_->mouse_move(x, y, mods); }
bool Context::ProcessMouseButtonDown(int button, int mods) { return input_->mouse_down(button, mods); }
bool Context::ProcessMouseButtonUp(int button, int mods) { return input_->mouse_up(button, mods); }
bool Context::ProcessMouseWheel(Vector2f delta, int mods) { return input_->mouse_wheel(delta, mods); }
bool Context::ProcessMouseLeave() { return input_->mouse_leave(); }
bool Context::ProcessKeyDown(Input::KeyIdentifier key, int mods) { return input_->key_down(key, mods); }
bool Context::ProcessKeyUp(Input::KeyIdentifier key, int mods) { return input_->key_up(key, mods); }
bool Context::ProcessTextInput(const String& text) { return input_->text_input(text); }

} // namespace Rml
