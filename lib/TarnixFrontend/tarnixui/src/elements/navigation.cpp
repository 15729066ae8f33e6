// Arrow-key navigation over the containers that widgets mark, rebuilt from
// the visible, enabled tree at every key.

#include "core/context_record.h"

#include <tarnixui/document.h>
#include <tarnixui/ui_context.h>

#include <Rml/ElementDocument.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tarnixui {

namespace {

// Moves focus in answer to arrow keys and, separately, finds the next or previous element in tab
// order. Document::handle_key_down turns a key into a NavigationSearch, then a Navigator works in
// a fixed order: build_nav_children refills the nav_children lists, climb goes up from the focused
// element until a container can take the step, and descend goes down from that target to the leaf
// to focus. The lists are stored on the elements themselves, so climb and descend depend on what
// the build has just left there. The tab search functions at the end ignore these lists and walk
// the RmlUi tree directly.
enum class Axis { None, Vertical, Horizontal };

// One key press as data. step is the move along a container's list, -1 for up and left, +1 for
// down and right. axis and direction must agree, because find_in_direction filters by one and
// ranks by the other.
struct NavigationSearch {
    Element* origin = nullptr;
    int step = 0;
    Axis axis = Axis::None;
    NavDirection direction = NavDirection::Up;
};

// A grid has the axis of its plain counterpart. None cannot equal the axis of a key, so climb does
// not step by index through such a container.
Axis axis_of(NavigationType type) {
    switch (type) {
    case NavigationType::Vertical:
    case NavigationType::VerticalGrid: return Axis::Vertical;
    case NavigationType::Horizontal:
    case NavigationType::HorizontalGrid: return Axis::Horizontal;
    default: return Axis::None;
    }
}

bool is_grid(NavigationType type) {
    return type == NavigationType::VerticalGrid || type == NavigationType::HorizontalGrid;
}

struct Rect {
    float left, top, right, bottom;
};

// Uses the content area in absolute coordinates, so padding and borders count as part of the gaps
// measured between elements.
Rect box_of(Element* e) {
    Rml::Element* r = e->get_rml_element();
    Rml::Vector2f pos = r->GetAbsoluteOffset(Rml::BoxArea::Content);
    const Rml::Box& box = r->GetBox();
    Rml::Vector2f size = box.GetSize(Rml::BoxArea::Content);
    return {pos.x, pos.y, pos.x + size.x, pos.y + size.y};
}

// Tests this element alone and does not look below it, unlike find_tabbable_in_subtree.
bool is_tabbable(Rml::Element* e) {
    if (!e->IsVisible()) return false;
    const Rml::ComputedValues& v = e->GetComputedValues();
    return v.focus == Rml::Style::Focus::Auto && v.tab_index == Rml::Style::TabIndex::Auto;
}

class Navigator {
public:
    // The search is copied here, so origin has to be filled in before construction.
    explicit Navigator(const NavigationSearch& s) : search(s) {}

    // Appends the entries below w to owner, the nearest container above them. Nested containers
    // are cleared here, but the outermost owner must be cleared by the caller or its old entries
    // stay.
    void build_nav_children(Element* w, Element* owner) {
        if (!w->get_rml_element()->IsVisible()) return;
        for (Element* c : w->get_children()) {
            // The focused element is listed ahead of the visibility and enabled tests, so climb
            // can still find its place when it has just been disabled. Its subtree is not
            // searched.
            if (c == search.origin) {
                owner->nav_children.push_back(c);
                continue;
            }
            if (!c->get_rml_element()->IsVisible() || !c->is_own_enabled()) continue;
            if (c->is_navigable() || c->is_navigation_container) owner->nav_children.push_back(c);
            if (c->is_navigation_container) {
                c->nav_children.clear();
                build_nav_children(c, c);
                // Without marked entries inside, the container falls back to whatever can be
                // reached by tab index.
                if (c->nav_children.empty()) collect_tabbable(c, c);
                // The container was listed before its contents were known. An empty one is taken
                // out again, even if navigable itself, so that descend cannot end on it as a leaf.
                if (c->nav_children.empty()) std::erase(owner->nav_children, c);
            } else {
                // An element that is not a container is transparent: its descendants join the same
                // list as the element itself.
                build_nav_children(c, owner);
            }
        }
    }

    // Stops at the first tabbable element on each branch, so nothing nested inside one is listed.
    // An element whose focus is not Auto hides its whole subtree.
    void collect_tabbable(Element* w, Element* owner) {
        for (Element* c : w->get_children()) {
            Rml::Element* r = c->get_rml_element();
            if (!r->IsVisible() || !c->is_own_enabled()) continue;
            const Rml::ComputedValues& v = r->GetComputedValues();
            if (v.focus != Rml::Style::Focus::Auto) continue;
            if (v.tab_index == Rml::Style::TabIndex::Auto)
                owner->nav_children.push_back(c);
            else
                collect_tabbable(c, owner);
        }
    }

    // The element to move to; nothing when the origin cannot be placed in the
    // lists (a hidden or disabled ancestor, or a grid neighbour without
    // entries): the key is then left alone.
    std::optional<Element*> climb(Element* p, int a) {
        // Each pass handles one container level. p is the entry being left, and a is the index
        // held inside p when p is a grid just crossed against its axis, otherwise -1.
        for (;;) {
            Element* q = p->get_parent();
            while (q && !q->is_navigation_container) q = q->get_parent();
            // No container is left above, so p is the outermost one reached. handle_key_down
            // checks whether that is the document.
            if (!q) return p;
            auto& list = q->nav_children;
            auto it = std::find(list.begin(), list.end(), p);
            if (it == list.end()) return std::nullopt;
            int i = int(it - list.begin());
            int n = int(list.size());
            // Moves between the rows of a grid of grids and keeps the column. Down from index 2 of
            // row 0 first records a = 2, then takes row 1 here: its entry 2, or its last entry if
            // it holds only two. Past the last row the code falls through and climbs further.
            if (a >= 0 && is_grid(q->navigation_type) && p->is_navigation_container && is_grid(p->navigation_type) &&
                p->navigation_type != q->navigation_type) {
                int j = i + search.step;
                if (j >= 0 && j < n && list[j]) {
                    auto& row = list[j]->nav_children;
                    if (row.empty()) return std::nullopt;
                    return a < int(row.size()) ? row[a] : row.back();
                }
            }
            Axis qa = axis_of(q->navigation_type);
            if (qa == search.axis) {
                int j = i + search.step;
                if (j >= 0 && j < n && list[j]) return list[j];
                // Only plain lists wrap; a grid at its edge passes the key outward. In a wrapping
                // vertical list of three, Down at index 2 gives j = 3, which is out of range, so
                // the front entry is taken.
                bool plain = (search.axis == Axis::Vertical && q->navigation_type == NavigationType::Vertical) ||
                             (search.axis == Axis::Horizontal && q->navigation_type == NavigationType::Horizontal);
                if (plain && q->nav_wrapping) return search.step > 0 ? list.front() : list.back();
                p = q;
                a = -1;
                continue;
            }
            // The key runs across this grid, so the index is kept for the enclosing grid to use on
            // the next pass.
            if (is_grid(q->navigation_type)) {
                p = q;
                a = i;
                continue;
            }
            // An Auto container has no axis to step along, so screen position decides. With no
            // hit, the key goes on to the next container outward.
            if (q->navigation_type == NavigationType::Auto) {
                if (Element* found = find_in_direction(p, list)) return found;
            }
            p = q;
            a = -1;
        }
    }

    // Follows nav_children until an element has none. Along the key's axis it enters at the near
    // end: Down takes the first entry, Up the last. Returns null if no entry can be chosen.
    Element* descend(Element* t) {
        for (;;) {
            auto& list = t->nav_children;
            if (list.empty()) return t;
            if (axis_of(t->navigation_type) == search.axis) {
                t = search.step > 0 ? list.front() : list.back();
                continue;
            }
            Element* primary = nullptr;
            // Across the axis, the first entry marked as primary focus wins over distance.
            for (Element* c : list)
                if (c->is_primary_focus) {
                    primary = c;
                    break;
                }
            Element* next = primary ? primary : find_nearest(search.origin, list);
            if (!next) return nullptr;
            t = next;
        }
    }

    Element* find_in_direction(Element* p, const std::vector<Element*>& list) {
        Rect o = box_of(p);
        Element* best = nullptr;
        float best_primary = 0, best_secondary = 0;
        for (Element* c : list) {
            if (c == p || !c) continue;
            Rect r = box_of(c);
            bool beyond = false;
            switch (search.direction) {
            case NavDirection::Up: beyond = r.bottom <= o.top; break;
            case NavDirection::Down: beyond = r.top >= o.bottom; break;
            case NavDirection::Left: beyond = r.right <= o.left; break;
            case NavDirection::Right: beyond = r.left >= o.right; break;
            }
            // Entries that overlap the origin along the key's direction are dropped; touching
            // edges still count as beyond.
            if (!beyond) continue;
            float vertical = std::min(std::fabs(o.top - r.bottom), std::fabs(o.bottom - r.top));
            float horizontal = std::min(std::fabs(o.left - r.right), std::fabs(o.right - r.left));
            float primary = search.axis == Axis::Vertical ? vertical : horizontal;
            float secondary = search.axis == Axis::Vertical ? horizontal : vertical;
            // The gap along the key's axis ranks first and the other gap only breaks ties. For
            // Down from a bottom edge at 40, an entry starting at 50 (gap 10) beats one starting
            // at 60 (gap 20) wherever they lie sideways.
            if (!best || primary < best_primary || (primary == best_primary && secondary < best_secondary)) {
                best = c;
                best_primary = primary;
                best_secondary = secondary;
            }
        }
        return best;
    }

    Element* find_nearest(Element* origin, const std::vector<Element*>& list) {
        if (!origin) return nullptr;
        Rect o = box_of(origin);
        Element* best = nullptr;
        float best_d = 0;
        for (Element* c : list) {
            if (c == origin || !c) continue;
            Rect r = box_of(c);
            float d = std::min({std::fabs(o.left - r.right), std::fabs(o.right - r.left), std::fabs(o.top - r.bottom),
                                std::fabs(o.bottom - r.top)});
            // The strict comparison keeps the earlier entry on a tie.
            if (!best || d < best_d) {
                best = c;
                best_d = d;
            }
        }
        return best;
    }

private:
    NavigationSearch search;
};

} // namespace

// Returns true only when the key was consumed. It acts in the bubble phase on an event still
// propagating, so an inner listener that stops the event keeps the key for itself.
bool Document::handle_key_down(Rml::Event& event) {
    if (event.GetId() != Rml::EventId::Keydown || event.GetPhase() != Rml::EventPhase::Bubble ||
        !event.IsPropagating())
        return false;
    NavigationSearch search;
    switch (event.GetParameter<int>("key_identifier", 0)) {
    case 90: search = {nullptr, -1, Axis::Horizontal, NavDirection::Left}; break;
    case 91: search = {nullptr, -1, Axis::Vertical, NavDirection::Up}; break;
    case 92: search = {nullptr, +1, Axis::Horizontal, NavDirection::Right}; break;
    case 93: search = {nullptr, +1, Axis::Vertical, NavDirection::Down}; break;
    default: return false;
    }
    if (!detail::open_context()) return false;
    search.origin = detail::open_context_id().get_focused_element();
    Navigator navigator(search);
    nav_children.clear();
    navigator.build_nav_children(this, this);
    if (!search.origin) return false;
    std::optional<Element*> target = navigator.climb(search.origin, -1);
    if (!target || !*target) return false;
    // The climb ran out at the document: the key is swallowed and focus stays where it is.
    if (*target == this) {
        event.StopPropagation();
        return true;
    }
    Element* leaf = navigator.descend(*target);
    if (!leaf) return false;
    event.StopPropagation();
    leaf->focus();
    // The flag keeps a second update from being queued while one is already pending.
    if (!capture_pending) {
        capture_pending = true;
        queue_update();
    }
    return true;
}

// Tests e before its children in both directions; forward only sets the order of the children. An
// element with focus off ends the search of its whole branch.
Rml::Element* find_tabbable_in_subtree(Rml::Element* e, bool forward) {
    if (!e->IsVisible() || e->GetComputedValues().focus != Rml::Style::Focus::Auto) return nullptr;
    if (e->GetComputedValues().tab_index == Rml::Style::TabIndex::Auto) return e;
    int n = e->GetNumChildren();
    for (int k = 0; k < n; ++k) {
        Rml::Element* c = e->GetChild(forward ? k : n - 1 - k);
        if (Rml::Element* found = find_tabbable_in_subtree(c, forward)) return found;
    }
    return nullptr;
}

// Searches below e (forward only), then the siblings after or before it at each level up to the
// document, then the document itself, and last wraps round from its far end. Other ancestors are
// not tested on the way up, and the wrap can return e itself.
Rml::Element* find_next_tabbable(Rml::Element* e, bool forward) {
    if (forward) {
        for (int k = 0, n = e->GetNumChildren(); k < n; ++k)
            if (Rml::Element* found = find_tabbable_in_subtree(e->GetChild(k), true)) return found;
    }
    Rml::ElementDocument* document = e->GetOwnerDocument();
    if (e != document) {
        Rml::Element* current = e;
        for (Rml::Element* parent = e->GetParentNode(); parent; current = parent, parent = parent->GetParentNode()) {
            int n = parent->GetNumChildren();
            int index = 0;
            while (index < n && parent->GetChild(index) != current) ++index;
            if (forward) {
                for (int k = index + 1; k < n; ++k)
                    if (Rml::Element* found = find_tabbable_in_subtree(parent->GetChild(k), true)) return found;
            } else {
                for (int k = index - 1; k >= 0; --k)
                    if (Rml::Element* found = find_tabbable_in_subtree(parent->GetChild(k), false)) return found;
            }
            if (parent == document) break;
        }
        if (document && is_tabbable(document)) return document;
    }
    if (!document) return nullptr;
    int n = document->GetNumChildren();
    for (int k = 0; k < n; ++k)
        if (Rml::Element* found = find_tabbable_in_subtree(document->GetChild(forward ? k : n - 1 - k), forward))
            return found;
    return nullptr;
}

} // namespace tarnixui
