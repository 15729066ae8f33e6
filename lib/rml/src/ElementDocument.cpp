// Documents: creation of elements, showing and hiding, style sheet, default key actions.
#include "ContextInput.h"
#include "ElementState.h"

#include <Rml/Context.h>
#include <Rml/Factory.h>

#include <algorithm>
#include <cmath>

namespace Rml {

ElementDocument::ElementDocument(const String& tag) : Element(tag) {
    // Needed before children are added, since insert_child passes the parent's document on to
    // them.
    GetState().document = this;
    // Hidden until Show replaces this local property.
    SetProperty(PropertyId::Visibility, Property(int(Style::Visibility::Hidden), Unit::KEYWORD));
}

ElementDocument::~ElementDocument() = default;

ElementPtr ElementDocument::CreateElement(const String& tag) {
    String t = tag;
    for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    return Factory::InstanceElement(nullptr, t, {});
}

ElementPtr ElementDocument::CreateTextNode(const String& text) {
    auto e = std::make_unique<ElementText>();
    e->SetText(text);
    return e;
}

// ModalFlag::Keep leaves the modal state of an earlier call as it is. Without a context the flags
// and visibility are still stored, but no event is sent and the focus does not move.
void ElementDocument::Show(ModalFlag modal, FocusFlag focus) {
    GetState().shown = true;
    if (modal != ModalFlag::Keep) modal_ = modal == ModalFlag::Modal;
    SetProperty(PropertyId::Visibility, Property(int(Style::Visibility::Visible), Unit::KEYWORD));
    Context* context = GetContext();
    if (!context) return;
    detail::mark_layout_dirty(this);
    DispatchEvent(EventId::Show, {});
    if (focus == FocusFlag::Auto) {
        // The document was invisible until now: its elements' style must say otherwise
        // before they can be looked for.
        detail::update_style(context->GetRootElement(), context->GetDensityIndependentPixelRatio(),
                             context->GetDimensions());
        std::vector<Element*> tabbable;
        detail::collect_tabbable(this, tabbable);
        Element* target = this;
        for (Element* e : tabbable)
            if (e->HasAttribute("autofocus")) {
                target = e;
                break;
            }
        Element* current = context->GetFocusElement();
        bool inside = false;
        // The document itself counts as inside.
        for (Element* e = current; e; e = e->GetParentNode()) inside = inside || e == this;
        // A focus already inside is left alone unless an autofocus element claims it. The document
        // takes the focus before the target does.
        if (!inside || target != this) Focus(), target->Focus();
    } else if (focus == FocusFlag::Document) {
        Focus();
    }
}

void ElementDocument::Hide() {
    GetState().shown = false;
    SetProperty(PropertyId::Visibility, Property(int(Style::Visibility::Hidden), Unit::KEYWORD));
    if (Context* c = GetContext()) {
        DispatchEvent(EventId::Hide, {});
        Element* f = c->GetFocusElement();
        // Only a focus within this document is dropped; one elsewhere in the context stays.
        for (Element* e = f; e; e = e->GetParentNode())
            if (e == this) {
                f->Blur();
                break;
            }
    }
}

void ElementDocument::Close() {
    if (Context* c = GetContext()) c->UnloadDocument(this);
}

void ElementDocument::PullToFront() {
    // Starts from 0 and counts this document too: at 0 beside a sibling at 3 it gets 4, and a
    // second call gives 5. Without a parent it gets 1.
    int top = 0;
    if (Element* parent = GetParentNode())
        for (int i = 0; i < parent->GetNumChildren(true); ++i)
            top = std::max(top, parent->GetChild(i)->GetState().z_order);
    GetState().z_order = top + 1;
}

void ElementDocument::PushToBack() {
    // The mirror of PullToFront: at 0 beside a sibling at -2, the document gets -3.
    int bottom = 0;
    if (Element* parent = GetParentNode())
        for (int i = 0; i < parent->GetNumChildren(true); ++i)
            bottom = std::min(bottom, parent->GetChild(i)->GetState().z_order);
    GetState().z_order = bottom - 1;
}

bool ElementDocument::IsModal() const { return modal_; }

void ElementDocument::SetStyleSheetContainer(SharedPtr<StyleSheetContainer> sheet) {
    sheet_ = std::move(sheet);
    detail::mark_style_dirty(this);
}
const SharedPtr<StyleSheetContainer>& ElementDocument::GetStyleSheetContainer() const { return sheet_; }

void ElementDocument::SetSourceURL(const String& url) { source_url_ = url; }
const String& ElementDocument::GetSourceURL() const { return source_url_; }

String ElementDocument::ResolvePath(const String& raw_source) const {
    // Paths written with backslashes mean the same with slashes.
    String source = raw_source;
    std::replace(source.begin(), source.end(), '\\', '/');
    // Absolute paths (a drive letter too), and names beginning with '?' (registered
    // images), stay as they are.
    bool drive = source.size() >= 3 && std::isalpha(static_cast<unsigned char>(source[0])) && source[1] == ':' &&
                 source[2] == '/';
    // Without a source URL there is nothing to resolve against, but backslashes have been replaced
    // by then.
    if (source.empty() || source[0] == '/' || source[0] == '?' || drive || source_url_.empty()) return source;
    String base = source_url_;
    std::replace(base.begin(), base.end(), '\\', '/');
    // Reduces the URL to a folder: "ui/menu.rml" becomes "ui/", "ui/skins" becomes "ui/skins/",
    // and "menu.rml" leaves an empty base.
    if (base.back() != '/') {
        size_t slash = base.find_last_of('/');
        // A URL naming a folder (no extension in its last part) is the base itself.
        String last = slash == String::npos ? base : base.substr(slash + 1);
        if (last.find('.') == String::npos)
            base += '/';
        else
            base = slash == String::npos ? String() : base.substr(0, slash + 1);
    }
    // Plain joining, with no folding of parent steps: "../a.png" on "ui/" gives "ui/../a.png".
    return base + source;
}

void ElementDocument::SetTitle(const String& title) { title_ = title; }
const String& ElementDocument::GetTitle() const { return title_; }

namespace {

// Finds where an arrow key leads: the property names an element as "#id", rules the move out, or
// leaves it to a search by position. One of dx and dy is 0 and the other 1 or -1. Null means the
// focus stays.
Element* nav_target(ElementDocument* doc, Element* from, PropertyId id, int dx, int dy) {
    const Property* p = from->GetProperty(id);
    if (!p) return nullptr;
    if (p->unit == Unit::STRING) {
        String sel = p->Get<String>();
        if (!sel.empty() && sel[0] == '#') return doc->GetElementById(sel.substr(1));
        return nullptr;
    }
    int kw = p->Get<int>();
    if (kw == int(Style::Nav::None)) return nullptr;
    // Automatic: the nearest tabbable element whose box lies in that direction.
    std::vector<Element*> candidates;
    detail::collect_tabbable(doc, candidates);
    Vector2f o = from->GetAbsoluteOffset(), os = from->GetBox().GetSize(BoxArea::Border);
    Vector2f oc = o + os * 0.5f;
    Element* best = nullptr;
    float best_d = 0;
    for (Element* c : candidates) {
        if (c == from) continue;
        Vector2f p0 = c->GetAbsoluteOffset(), s = c->GetBox().GetSize(BoxArea::Border);
        Vector2f cc = p0 + s * 0.5f;
        float along = dx ? (cc.x - oc.x) * float(dx) : (cc.y - oc.y) * float(dy);
        // Centres level with the starting one or behind it do not lie in that direction.
        if (along <= 0) continue;
        float across = dx ? std::abs(cc.y - oc.y) : std::abs(cc.x - oc.x);
        // Sideways distance counts double. Going right from a centre at (50, 50), one at (150, 50)
        // scores 100 + 2 * 0 = 100 and beats one at (100, 90), which scores 50 + 2 * 40 = 130. On
        // a tie the earlier candidate stays.
        float d = along + 2 * across;
        if (!best || d < best_d) best = c, best_d = d;
    }
    return best;
}

} // namespace

void ElementDocument::ProcessDefaultAction(Event& event) {
    if (event.GetId() != EventId::Keydown) return;
    Context* context = GetContext();
    if (!context) return;
    int key = event.GetParameter<int>("key_identifier", 0);
    Element* focus = context->GetFocusElement();
    if (key == Input::KI_TAB) {
        std::vector<Element*> tabbable;
        detail::collect_tabbable(this, tabbable);
        if (tabbable.empty()) return;
        bool back = event.GetParameter<bool>("shift_key", false);
        auto it = std::find(tabbable.begin(), tabbable.end(), focus);
        size_t n = tabbable.size();
        // Wraps at both ends: of four elements, Tab on index 3 gives (3 + 1) % 4 = 0 and Shift+Tab
        // on index 0 gives (0 + 3) % 4 = 3. Adding n - 1 steps back without taking the unsigned
        // index below 0. A focus outside the list starts at the first element, or at the last
        // going back.
        size_t i = it == tabbable.end() ? (back ? n - 1 : 0) : (size_t(it - tabbable.begin()) + (back ? n - 1 : 1)) % n;
        tabbable[i]->Focus();
    } else if ((key == Input::KI_RETURN || key == Input::KI_NUMPADENTER) && focus && focus != this) {
        focus->Click();
    } else if (focus && focus != this && key >= Input::KI_LEFT && key <= Input::KI_DOWN) {
        static const PropertyId ids[4] = {PropertyId::NavLeft, PropertyId::NavUp, PropertyId::NavRight,
                                          PropertyId::NavDown};
        static const int dx[4] = {-1, 0, 1, 0}, dy[4] = {0, -1, 0, 1};
        // The difference indexes ids, dx and dy, so the key codes must run left, up, right, down
        // without gaps, in the order of those tables.
        int k = key - Input::KI_LEFT;
        if (Element* t = nav_target(this, focus, ids[k], dx[k], dy[k])) t->Focus();
    }
}

} // namespace Rml
