// The element tree, attributes, classes, local properties and geometry getters.
#include "ElementState.h"

#include "ContextInput.h"
#include "Markup.h"
#include "PluginRegistry.h"

#include <Rml/Context.h>
#include <Rml/StyleSheet.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace Rml {

using detail::ElementState;

namespace {

// Gives a subtree that moved its document, and the context it now belongs to.
void set_document_recursive(Element* e, ElementDocument* doc, Context* context) {
    auto& st = e->GetState();
    if (st.document != e) st.document = doc;
    // An element with a context of its own keeps it and hands it to its subtree; the others take
    // the nearest one above.
    st.owner_context = st.context ? st.context : context;
    for (auto& c : st.children) set_document_recursive(c.get(), doc, st.owner_context);
}

// Reads the cached context instead of walking up, so it is right only while changes of the tree go
// through set_document_recursive.
Context* context_of(const Element* e) { return e->GetState().owner_context; }

// Puts child at index `at` of parent's children (counted among the DOM children
// when dom), gives it parent's document and marks what must be redone.
Element* insert_child(Element* parent, size_t at, ElementPtr child, bool dom) {
    // A null child is refused before anything changes.
    if (!child) return nullptr;
    auto& st = parent->GetState();
    // Taken first, because the move below empties child.
    Element* raw = child.get();
    raw->GetState().parent = parent;
    st.children.insert(st.children.begin() + std::ptrdiff_t(at), std::move(child));
    // DOM children fill the front of the list. This count is the boundary that GetLastChild,
    // InsertBefore and RemoveChild rely on, so it must grow with each one added.
    if (dom) ++st.num_dom_children;
    ElementDocument* doc = st.document;
    if (!doc && dynamic_cast<ElementDocument*>(parent)) doc = static_cast<ElementDocument*>(parent);
    set_document_recursive(raw, doc, st.owner_context);
    detail::mark_style_dirty(raw);
    detail::mark_siblings_dirty(parent);
    detail::mark_layout_dirty(parent);
    // Called last, so an override finds the child in the list with its parent and context already
    // set.
    parent->OnChildAdd(raw);
    return raw;
}

} // namespace

namespace detail {

void ensure_layout(Element* element) {
    Context* c = context_of(element);
    if (!c) return;
    auto& root = c->GetRootElement()->GetState();
    // Restyling can change sizes, so dirty style calls for an update even when the layout is not
    // flagged. Looking at the root is enough, since marking an element also marks its ancestors.
    if (c->IsLayoutDirty() || root.child_style_dirty || root.style_dirty) c->Update();
}

} // namespace detail

namespace {

// The block Element::operator new handed out last on this thread, and the size asked:
// the constructor of the element made in it puts the state after the element.
struct PendingBlock {
    void* block = nullptr;
    std::size_t size = 0;
};
// Per thread, so that elements made on two threads at once do not take each other's block.
thread_local PendingBlock t_pending;

// Rounds the element's size up to a multiple of the state's alignment: with an alignment of 8, a
// size of 100 gives (100 + 7) / 8 * 8 = 104.
constexpr std::size_t state_offset(std::size_t element_size) {
    return (element_size + alignof(ElementState) - 1) / alignof(ElementState) * alignof(ElementState);
}

} // namespace

// Makes one block for the element and its state. The size asked is that of the most derived class,
// so the state starts past a subclass's own fields too. It is noted here because the Element
// constructor cannot learn it otherwise.
void* Element::operator new(std::size_t size) {
    static_assert(alignof(ElementState) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    void* block = ::operator new(state_offset(size) + sizeof(ElementState));
    t_pending = {block, size};
    return block;
}

void Element::operator delete(void* block, std::size_t) noexcept {
    // A block can be freed while still noted, as when evaluating a constructor argument throws.
    // The note must go with it, or an element later placed at that address by other means would
    // use a stale size.
    if (t_pending.block == block) t_pending = {};
    ::operator delete(block);
}

Element::Element(const String& tag) {
    // Only the element the block was made for uses it: an element that is a member or a
    // later base of another object, or lives on the stack, gets a state of its own.
    if (t_pending.block == this) {
        state_ = ::new (static_cast<char*>(t_pending.block) + state_offset(t_pending.size)) ElementState();
        state_->embedded = true;
    } else {
        state_ = new ElementState();
    }
    // The note serves a single construction. If a constructor argument made another element in
    // between, the outer block's note is already gone and the outer element falls back to a
    // separate state.
    t_pending = {};
    state_->self = this;
    state_->tag = tag;
    // Tags are kept in lower case, so code comparing them needs lower-case names. The cast matters
    // because tolower is undefined for negative char values.
    for (char& c : state_->tag) c = char(std::tolower(static_cast<unsigned char>(c)));
    state_->text_node = state_->tag == "#text";
}

Element::~Element() {
    detail::note_destroyed(this);
    detail::notify_element_destroy(this);
    for (auto& l : state_->listeners) l.listener->OnDetach(this);
    state_->listeners.clear();
    // Children go first so their destructors still see a valid parent.
    while (!state_->children.empty()) state_->children.pop_back();
    // An embedded state shares the element's block, so only its destructor runs here and operator
    // delete frees the memory afterwards.
    if (state_->embedded)
        state_->~ElementState();
    else
        delete state_;
}

// A DOM child goes after the last DOM one but ahead of the others: with two DOM children and one
// other, a new DOM child lands at index 2 and a non-DOM one at index 3.
Element* Element::AppendChild(ElementPtr child, bool dom_element) {
    auto& st = *state_;
    size_t at = dom_element ? size_t(st.num_dom_children) : st.children.size();
    return insert_child(this, at, std::move(child), dom_element);
}

Element* Element::InsertBefore(ElementPtr child, Element* adjacent) {
    auto& st = *state_;
    auto it = std::find_if(st.children.begin(), st.children.begin() + st.num_dom_children,
                           [&](const ElementPtr& p) { return p.get() == adjacent; });
    // Without a usable neighbour the child goes last among the DOM children. A non-DOM neighbour
    // counts as not found, since the search ends at num_dom_children.
    if (!adjacent || it == st.children.begin() + st.num_dom_children) return AppendChild(std::move(child));
    return insert_child(this, size_t(it - st.children.begin()), std::move(child), true);
}

// Detaches a direct child and hands its ownership to the caller, so dropping the result destroys
// it. Returns null when child is not in the list.
ElementPtr Element::RemoveChild(Element* child) {
    auto& st = *state_;
    auto owns = [&] {
        return std::find_if(st.children.begin(), st.children.end(),
                            [&](const ElementPtr& p) { return p.get() == child; });
    };
    if (owns() == st.children.end()) return nullptr;
    // Input is told while the child still has its parent and context.
    if (Context* c = context_of(this)) c->GetInput().on_element_removed(child);
    // Mouseout listeners may have moved or removed the child already.
    auto it = owns();
    if (it == st.children.end()) return nullptr;
    OnChildRemove(child);
    // Worked out before the erase, which invalidates this position.
    bool dom = (it - st.children.begin()) < st.num_dom_children;
    ElementPtr out = std::move(*it);
    st.children.erase(it);
    if (dom) --st.num_dom_children;
    out->state_->parent = nullptr;
    set_document_recursive(out.get(), nullptr, nullptr);
    detail::mark_siblings_dirty(this);
    detail::mark_layout_dirty(this);
    return out;
}

bool Element::HasChildNodes() const { return state_->num_dom_children > 0; }
Element* Element::GetParentNode() const { return state_->parent; }
int Element::GetNumChildren(bool include_non_dom) const {
    return include_non_dom ? int(state_->children.size()) : state_->num_dom_children;
}
// Indexes the full list, so indices from num_dom_children on reach the non-DOM children.
Element* Element::GetChild(int index) const {
    if (index < 0 || size_t(index) >= state_->children.size()) return nullptr;
    return state_->children[size_t(index)].get();
}
Element* Element::GetFirstChild() const { return state_->num_dom_children ? state_->children.front().get() : nullptr; }
Element* Element::GetLastChild() const {
    return state_->num_dom_children ? state_->children[size_t(state_->num_dom_children - 1)].get() : nullptr;
}
// Searches the parent's list, so the cost grows with its length. Non-DOM children are in it too,
// and the last DOM child can have one as its next sibling.
Element* Element::GetNextSibling() const {
    Element* p = state_->parent;
    if (!p) return nullptr;
    auto& ch = p->state_->children;
    for (size_t i = 0; i + 1 < ch.size(); ++i)
        if (ch[i].get() == this) return ch[i + 1].get();
    return nullptr;
}
Element* Element::GetPreviousSibling() const {
    Element* p = state_->parent;
    if (!p) return nullptr;
    auto& ch = p->state_->children;
    for (size_t i = 1; i < ch.size(); ++i)
        if (ch[i].get() == this) return ch[i - 1].get();
    return nullptr;
}
ElementDocument* Element::GetOwnerDocument() const { return state_->document; }
Context* Element::GetContext() const { return context_of(this); }

// Searches depth first, this element included, and takes the first match in tree order. An empty
// id matches nothing, although elements without an id store exactly that.
Element* Element::GetElementById(const String& id) {
    if (state_->id == id && !id.empty()) return this;
    for (auto& c : state_->children)
        if (Element* found = c->GetElementById(id)) return found;
    return nullptr;
}

// Appends the matching descendants in tree order, without clearing the list or considering this
// element. The tag is compared as given, so it must be in lower case.
void Element::GetElementsByTagName(ElementList& out, const String& tag) {
    for (auto& c : state_->children) {
        if (c->state_->tag == tag) out.push_back(c.get());
        c->GetElementsByTagName(out, tag);
    }
}

const String& Element::GetTagName() const { return state_->tag; }
const String& Element::GetId() const { return state_->id; }
void Element::SetId(const String& id) { SetAttribute("id", Variant(id)); }

// Stores the value, then refreshes what is derived from it: the id, the class list, local
// properties or the disabled pseudo-class. OnAttributeChange comes last, so an override sees the
// finished state.
void Element::SetAttribute(const String& name, const Variant& value) {
    state_->attributes[name] = value;
    if (name == "id") state_->id = value.Get<String>();
    if (name == "class") {
        state_->classes.clear();
        String names = value.Get<String>();
        size_t pos = 0;
        // Only spaces separate names, and empty pieces are dropped: "a  b" with two spaces gives
        // "a", an empty piece and "b".
        while (pos < names.size()) {
            size_t end = names.find(' ', pos);
            String c = names.substr(pos, end == String::npos ? String::npos : end - pos);
            if (!c.empty()) state_->classes.push_back(c);
            if (end == String::npos) break;
            pos = end + 1;
        }
    }
    if (name == "style") {
        String text = value.Get<String>();
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find(';', pos);
            String decl = text.substr(pos, end == String::npos ? String::npos : end - pos);
            size_t colon = decl.find(':');
            // Splits at the first colon, so later ones stay in the value. Nothing is trimmed here:
            // "color: red; width: 5px" passes on " red" and " width" with their leading spaces. A
            // piece without a colon is ignored.
            if (colon != String::npos) SetProperty(decl.substr(0, colon), decl.substr(colon + 1));
            if (end == String::npos) break;
            pos = end + 1;
        }
    }
    if (name == "disabled") SetPseudoClass("disabled", true);
    detail::mark_style_dirty(this);
    ElementAttributes changed{{name, value}};
    OnAttributeChange(changed);
}

// Points at the stored value, not at a copy, so do not keep it across attribute changes. Null
// means the attribute is absent.
const Variant* Element::GetAttribute(const String& name) const {
    auto it = state_->attributes.find(name);
    return it == state_->attributes.end() ? nullptr : &it->second;
}
bool Element::HasAttribute(const String& name) const { return state_->attributes.count(name) != 0; }
void Element::RemoveAttribute(const String& name) {
    if (state_->attributes.erase(name) == 0) return;
    if (name == "id") state_->id.clear();
    if (name == "class") state_->classes.clear();
    if (name == "disabled") SetPseudoClass("disabled", false);
    detail::mark_style_dirty(this);
    // An empty Variant stands for the removed value.
    ElementAttributes changed{{name, Variant()}};
    OnAttributeChange(changed);
}
const ElementAttributes& Element::GetAttributes() const { return state_->attributes; }

void Element::SetClass(const String& name, bool activate) {
    auto& cl = state_->classes;
    auto it = std::find(cl.begin(), cl.end(), name);
    // Already as wanted: leaving here saves a restyle and keeps a name from being added twice.
    if (activate == (it != cl.end())) return;
    if (activate)
        cl.push_back(name);
    else
        cl.erase(it);
    String joined;
    for (auto& c : cl) joined += (joined.empty() ? "" : " ") + c;
    // Rewritten from the list so that both agree. It is stored directly, so OnAttributeChange does
    // not run.
    state_->attributes["class"] = Variant(joined);
    detail::mark_style_dirty(this);
}
bool Element::IsClassSet(const String& name) const {
    return std::find(state_->classes.begin(), state_->classes.end(), name) != state_->classes.end();
}
void Element::SetClassNames(const String& names) { SetAttribute("class", Variant(names)); }
String Element::GetClassNames() const {
    String joined;
    for (auto& c : state_->classes) joined += (joined.empty() ? "" : " ") + c;
    return joined;
}
void Element::SetPseudoClass(const String& name, bool activate) {
    auto& pc = state_->pseudo_classes;
    auto it = std::find(pc.begin(), pc.end(), name);
    // Setting the same state again must not trigger another cascade.
    if (activate == (it != pc.end())) return;
    if (activate)
        pc.push_back(name);
    else
        pc.erase(it);
    detail::mark_style_dirty(this);
}
bool Element::IsPseudoClassSet(const String& name) const {
    return std::find(state_->pseudo_classes.begin(), state_->pseudo_classes.end(), name) !=
           state_->pseudo_classes.end();
}

// A shorthand yields several longhands, and each becomes a local property. A declaration that does
// not parse returns false and leaves the element as it was.
bool Element::SetProperty(const String& name, const String& value) {
    PropertyDictionary parsed;
    if (!StyleSheetSpecification::ParsePropertyDeclaration(parsed, name, value)) return false;
    for (auto& [id, p] : parsed.GetProperties()) state_->local.SetProperty(id, p);
    detail::mark_style_dirty(this);
    return true;
}
bool Element::SetProperty(PropertyId id, const Property& property) {
    if (id == PropertyId::Invalid || id >= PropertyId::NumProperties) return false;
    state_->local.SetProperty(id, property);
    detail::mark_style_dirty(this);
    return true;
}
void Element::RemoveProperty(const String& name) {
    PropertyDictionary parsed;
    // Shorthands remove every longhand they name.
    StyleSheetSpecification::ParsePropertyDeclaration(parsed, name, "0");
    PropertyId id = StyleSheetSpecification::GetPropertyId(name);
    if (id != PropertyId::Invalid) RemoveProperty(id);
    for (auto& [pid, p] : parsed.GetProperties()) RemoveProperty(pid);
}
void Element::RemoveProperty(PropertyId id) {
    // Nothing set means nothing to restyle. This also absorbs the repeat when the overload above
    // passes one id twice, once by name and once from the parsed set.
    if (!state_->local.GetProperty(id)) return;
    state_->local.RemoveProperty(id);
    detail::mark_style_dirty(this);
}
const Property* Element::GetLocalProperty(PropertyId id) const { return state_->local.GetProperty(id); }
const Property* Element::GetProperty(PropertyId id) {
    // The id indexes cascaded, so one outside the range would read past the array.
    if (id == PropertyId::Invalid || id >= PropertyId::NumProperties) return nullptr;
    detail::ensure_style(this);
    return state_->cascaded[size_t(id)];
}
const ComputedValues& Element::GetComputedValues() {
    // The reference returned leads into the element's state, so its contents change with later
    // cascades.
    detail::ensure_style(this);
    return state_->computed;
}

// Removes the DOM children one at a time, so that input and OnChildRemove hear of each, and leaves
// the non-DOM ones in place. While the count is above zero, front() is a DOM child.
void Element::SetInnerRML(const String& rml) {
    while (state_->num_dom_children > 0) RemoveChild(state_->children.front().get());
    detail::parse_inner_rml(this, rml);
}

String Element::GetInnerRML() const {
    String out;
    for (int i = 0; i < state_->num_dom_children; ++i) out += detail::element_to_rml(state_->children[size_t(i)].get());
    return out;
}

bool Element::Focus() {
    Context* c = context_of(this);
    return c && c->GetInput().focus(this);
}
// Walks up from the focused element; if that path meets this element, the focused one is its leaf.
// Otherwise, or without a context, the element itself is returned.
Element* Element::GetFocusLeafNode() {
    Context* c = context_of(this);
    Element* focus = c ? c->GetFocusElement() : nullptr;
    for (Element* e = focus; e; e = e->GetParentNode())
        if (e == this) return focus;
    return this;
}
void Element::Blur() {
    if (Context* c = context_of(this)) c->GetInput().blur(this);
}
// Sends a click carrying the current pointer position, not the element's. Without a context the
// coordinates stay 0.
void Element::Click() {
    Dictionary params{{"button", Variant(0)}, {"mouse_x", Variant(0)}, {"mouse_y", Variant(0)}};
    if (Context* c = context_of(this)) {
        params["mouse_x"] = Variant(c->GetMousePosition().x);
        params["mouse_y"] = Variant(c->GetMousePosition().y);
    }
    DispatchEvent(EventId::Click, params);
}

void Element::AddEventListener(const String& event, EventListener* listener, bool capture) {
    // Both id and name are kept, since removal compares names. Adding a listener twice makes two
    // entries. The pointer is not owned, so the listener must live until it is removed or the
    // element is destroyed.
    state_->listeners.push_back({detail::event_id(event), event, listener, capture});
    listener->OnAttach(this);
}
void Element::AddEventListener(EventId id, EventListener* listener, bool capture) {
    state_->listeners.push_back({id, detail::event_name(id), listener, capture});
    listener->OnAttach(this);
}
// Type, listener and capture must all match, and one call removes one entry. The entry goes before
// OnDetach, so a listener that deletes itself there leaves no dangling pointer in the list.
void Element::RemoveEventListener(const String& event, EventListener* listener, bool capture) {
    auto& ls = state_->listeners;
    auto it = std::find_if(ls.begin(), ls.end(),
                           [&](auto& l) { return l.type == event && l.listener == listener && l.capture == capture; });
    if (it == ls.end()) return;
    ls.erase(it);
    listener->OnDetach(this);
}
void Element::RemoveEventListener(EventId id, EventListener* listener, bool capture) {
    RemoveEventListener(detail::event_name(id), listener, capture);
}
bool Element::DispatchEvent(const String& type, const Dictionary& parameters) {
    return detail::dispatch_event(this, detail::event_id(type), type, parameters);
}
bool Element::DispatchEvent(EventId id, const Dictionary& parameters) {
    return detail::dispatch_event(this, id, detail::event_name(id), parameters);
}

// Leaves out the parent's scroll, which GetAbsoluteOffset does subtract.
Vector2f Element::GetRelativeOffset(BoxArea area) {
    return state_->offset + state_->relative_shift + state_->box.GetPosition(area);
}

// Sums the offsets up to the root and takes off each parent's scroll. An element at 10 in a parent
// at 100 that is scrolled by 30 ends up at 10 - 30 + 100 = 80.
Vector2f Element::GetAbsoluteOffset(BoxArea area) {
    Vector2f pos = state_->box.GetPosition(area);
    for (Element* e = this; e; e = e->state_->parent) {
        pos = pos + e->state_->offset + e->state_->relative_shift;
        if (e->state_->parent) pos = pos - detail::child_scroll(e->state_->parent, e);
    }
    return pos;
}
float Element::GetAbsoluteLeft() { return GetAbsoluteOffset().x; }
float Element::GetAbsoluteTop() { return GetAbsoluteOffset().y; }

// The offset parent is the parent element; offsets are from its border box.
float Element::GetOffsetLeft() { return GetRelativeOffset().x; }
float Element::GetOffsetTop() { return GetRelativeOffset().y; }
float Element::GetOffsetWidth() { return state_->box.GetSize(BoxArea::Border).x; }
float Element::GetOffsetHeight() { return state_->box.GetSize(BoxArea::Border).y; }
float Element::GetClientLeft() { return state_->box.GetEdge(BoxArea::Border, LEFT); }
float Element::GetClientTop() { return state_->box.GetEdge(BoxArea::Border, TOP); }
// The client area leaves out the scrollbars' reserved strips.
float Element::GetClientWidth() { return state_->box.GetSize(BoxArea::Padding).x - state_->scrollbar_reserve; }
float Element::GetClientHeight() { return state_->box.GetSize(BoxArea::Padding).y - state_->scrollbar_reserve_h; }
float Element::GetScrollLeft() { return state_->scroll.x; }
float Element::GetScrollTop() { return state_->scroll.y; }
// Not less than the client width: with a padding box of 200 and a reserve of 10, content of 150
// gives 190 and content of 500 gives 500.
float Element::GetScrollWidth() {
    return std::max(state_->scrollable.x, state_->box.GetSize(BoxArea::Padding).x - state_->scrollbar_reserve);
}
float Element::GetScrollHeight() {
    return std::max(state_->scrollable.y, state_->box.GetSize(BoxArea::Padding).y - state_->scrollbar_reserve_h);
}
void Element::SetScrollLeft(float v) {
    // For a client width of 190 and content of 500 the limit is 310; when the content fits, it is
    // 0.
    float max = std::max(0.f, GetScrollWidth() - GetClientWidth());
    float before = state_->scroll.x;
    state_->scroll.x = std::clamp(std::round(v), 0.f, max);
    detail::place_scrollbar(this);
    // Compared after rounding and clamping, so a request that ends at the old position sends no
    // event: from 12, asking for 12.4 changes nothing.
    if (state_->scroll.x != before) DispatchEvent(EventId::Scroll, {});
}
void Element::SetScrollTop(float v) {
    float max = std::max(0.f, GetScrollHeight() - GetClientHeight());
    float before = state_->scroll.y;
    state_->scroll.y = std::clamp(std::round(v), 0.f, max);
    detail::place_scrollbar(this);
    if (state_->scroll.y != before) DispatchEvent(EventId::Scroll, {});
}

void Element::ScrollIntoView(const ScrollIntoViewOptions& options) {
    // Each scrolling ancestor moves just enough (or by the requested alignment) to
    // bring this element's border box inside its padding box. Smooth scrolling is instant.
    Vector2f pos = GetAbsoluteOffset(BoxArea::Border);
    Vector2f size = state_->box.GetSize(BoxArea::Border);
    for (Element* a = state_->parent; a; a = a->state_->parent) {
        auto& cv = a->state_->computed;
        bool sx = cv.overflow_x != Style::Overflow::Visible, sy = cv.overflow_y != Style::Overflow::Visible;
        // Only ancestors that clip in some direction take part, and each is scrolled only along
        // the axes where it does.
        if (!sx && !sy) continue;
        Vector2f view = a->GetAbsoluteOffset(BoxArea::Padding);
        Vector2f view_size = a->state_->box.GetSize(BoxArea::Padding);
        auto delta = [](ScrollAlignment al, float p, float s, float v, float vs) {
            switch (al) {
            case ScrollAlignment::Start: return p - v;
            case ScrollAlignment::End: return p + s - (v + vs);
            case ScrollAlignment::Center: return p + s * 0.5f - (v + vs * 0.5f);
            case ScrollAlignment::Nearest:
                if (p < v) return p - v;
                // With a view from 0 to 100, an element at 80 of size 50 moves by min(80, 30) =
                // 30. One at 20 of size 150 moves by min(20, 70) = 20, so an element too large for
                // the view shows its start.
                if (p + s > v + vs) return std::min(p - v, p + s - (v + vs));
                return 0.f;
            }
            return 0.f;
        };
        Vector2f old = a->state_->scroll;
        Vector2f target = old;
        if (sy)
            target.y = std::clamp(std::round(old.y + delta(options.vertical, pos.y, size.y, view.y, view_size.y)), 0.f,
                                  std::max(0.f, a->GetScrollHeight() - a->GetClientHeight()));
        if (sx)
            target.x = std::clamp(std::round(old.x + delta(options.horizontal, pos.x, size.x, view.x, view_size.x)),
                                  0.f, std::max(0.f, a->GetScrollWidth() - a->GetClientWidth()));
        Context* c = context_of(a);
        if (options.behavior == ScrollBehavior::Smooth && c)
            c->GetInput().smooth_scroll(a, target);
        else
            a->state_->scroll = target, detail::place_scrollbar(a);
        // Ancestors further out must reckon with where this scroll puts the element: going from 0
        // to 30 moves a position of 80 to 50. The target is used even when it was handed to
        // smooth_scroll.
        pos = pos - (target - old);
    }
}
void Element::ScrollIntoView(bool align_with_top) {
    ScrollIntoViewOptions o;
    o.vertical = align_with_top ? ScrollAlignment::Start : ScrollAlignment::End;
    ScrollIntoView(o);
}

const Box& Element::GetBox() { return state_->box; }

bool Element::IsVisible() {
    detail::ensure_style(this);
    return state_->computed.display != Style::Display::None &&
           state_->computed.visibility == Style::Visibility::Visible;
}

bool Element::IsPointWithinElement(Vector2f point) {
    Vector2f pos = GetAbsoluteOffset(BoxArea::Border);
    Vector2f size = state_->box.GetSize(BoxArea::Border);
    // The right and bottom edges lie outside, so a point on the line between two touching boxes
    // belongs to only one of them.
    return point.x >= pos.x && point.y >= pos.y && point.x < pos.x + size.x && point.y < pos.y + size.y;
}

void Element::OnAttributeChange(const ElementAttributes&) {}
void Element::OnChildAdd(Element*) {}
void Element::OnChildRemove(Element*) {}
void Element::OnUpdate() {}
// False means no size of its own; the two output arguments stay untouched.
bool Element::GetIntrinsicDimensions(Vector2f&, float&) { return false; }
void Element::ProcessDefaultAction(Event&) {}
void Element::OnRender() {}

ElementText::ElementText() : Element("#text") {}
void ElementText::SetText(const String& text) {
    GetState().text = text;
    // The split into words and their widths belongs to the old text, so it must be made again at
    // the next layout.
    GetState().runs_valid = false;
    detail::mark_layout_dirty(this);
}
const String& ElementText::GetText() const { return GetState().text; }

} // namespace Rml
