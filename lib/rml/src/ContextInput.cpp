// Mouse, keyboard and focus handling of a context.
#include "ContextInput.h"

#include "ElementState.h"
#include "HitTest.h"

#include <Rml/Core.h>

#include <algorithm>

namespace Rml::detail {

namespace {

// Counts the subtree's own root as inside. A null element gives false, so callers can pass unset
// pointers.
bool contains(Element* subtree, Element* e) {
    for (; e; e = e->GetParentNode())
        if (e == subtree) return true;
    return false;
}

// Runs from the element up to its document and stops before the context's root, which has a
// context but no document. Null gives an empty chain, which makes the whole old chain count as
// leaving.
std::vector<Element*> chain_of(Element* e) {
    std::vector<Element*> chain;
    for (; e && !(e->GetState().context && !e->GetState().document); e = e->GetParentNode()) chain.push_back(e);
    return chain;
}

bool in(const std::vector<Element*>& v, Element* e) { return std::find(v.begin(), v.end(), e) != v.end(); }

} // namespace

// Appends in document order, parents before their children.
void collect_tabbable(Element* root, std::vector<Element*>& out) {
    for (int i = 0; i < root->GetNumChildren(true); ++i) {
        Element* c = root->GetChild(i);
        if (is_text_node(c)) continue;
        const ComputedValues& cv = c->GetComputedValues();
        // Either of these closes off the whole subtree, children included.
        if (cv.display == Style::Display::None || cv.focus == Style::Focus::None) continue;
        // An element that fails this test is left out alone. Its children are still visited, since
        // they may be visible or tabbable themselves.
        if (cv.tab_index == Style::TabIndex::Auto && cv.visibility == Style::Visibility::Visible) out.push_back(c);
        collect_tabbable(c, out);
    }
}

Dictionary ContextInput::mouse_parameters(int button, int modifiers) const {
    // The position comes from the context, so it has to be up to date before an event is built;
    // mouse_move stores it first.
    Vector2i m = context_.GetMousePosition();
    return {{"button", Variant(button)},
            {"mouse_x", Variant(m.x)},
            {"mouse_y", Variant(m.y)},
            {"ctrl_key", Variant(bool(modifiers & Input::KM_CTRL))},
            {"shift_key", Variant(bool(modifiers & Input::KM_SHIFT))},
            {"alt_key", Variant(bool(modifiers & Input::KM_ALT))},
            {"meta_key", Variant(bool(modifiers & Input::KM_META))}};
}

Dictionary ContextInput::key_parameters(Input::KeyIdentifier key, int modifiers) const {
    return {{"key_identifier", Variant(int(key))},
            {"ctrl_key", Variant(bool(modifiers & Input::KM_CTRL))},
            {"shift_key", Variant(bool(modifiers & Input::KM_SHIFT))},
            {"alt_key", Variant(bool(modifiers & Input::KM_ALT))},
            {"meta_key", Variant(bool(modifiers & Input::KM_META))}};
}

namespace {

// The elements of `from` that are not in `to`, in `from`'s order.
std::vector<Element*> minus(const std::vector<Element*>& from, const std::vector<Element*>& to) {
    // Keeping the order of `from` matters: leaving elements are notified in chain order, and
    // entering reverses the result.
    std::vector<Element*> out;
    for (Element* e : from)
        if (!in(to, e)) out.push_back(e);
    return out;
}

// Chains are deepest first. Elements leave from the inside out and enter from the outside in.
std::vector<Element*> entering(const std::vector<Element*>& chain, const std::vector<Element*>& old_chain) {
    std::vector<Element*> out = minus(chain, old_chain);
    std::reverse(out.begin(), out.end());
    return out;
}

} // namespace

void ContextInput::send_each(std::vector<Element*> targets, EventId id, const Dictionary& parameters) {
    // While the list is registered, on_element_removed takes removed elements out of it and reset
    // empties it, so a listener can remove elements still waiting for their event. Nested sends
    // stack up in pending_.
    pending_.push_back(&targets);
    while (!targets.empty()) {
        Element* e = targets.front();
        // Taken off before the dispatch, so the list holds just the elements still to come,
        // whatever the listener does to it.
        targets.erase(targets.begin());
        e->DispatchEvent(id, parameters);
    }
    pending_.pop_back();
}

// Every element that enters or leaves the focus chain gets focus or blur in its target phase.
bool ContextInput::focus(Element* element) {
    if (!element || is_text_node(element)) return false;
    if (element->GetComputedValues().focus == Style::Focus::None) return false;
    if (element == focus_) return true;
    std::vector<Element*> chain = chain_of(element);
    // Only the difference between the chains is told. When the focus moves between two fields of
    // one form, the fields get blur and focus and the form gets neither.
    std::vector<Element*> leaving = minus(focus_chain_, chain);
    std::vector<Element*> joining = entering(chain, focus_chain_);
    // The new state and the pseudo classes are in place before the first event, so listeners see
    // the new focus and may change it again.
    focus_ = element;
    focus_chain_ = chain;
    for (Element* e : leaving) e->SetPseudoClass("focus", false);
    for (Element* e : joining) e->SetPseudoClass("focus", true);
    send_each(leaving, EventId::Blur, {});
    // A blur listener may have moved the focus elsewhere; respect that.
    if (focus_ != element) return false;
    send_each(joining, EventId::Focus, {});
    return true;
}

void ContextInput::blur(Element* element) {
    // An ancestor of the focused element is in the focus chain too, but blurring it does nothing.
    if (!element || element != focus_) return;
    // The chain is copied and the focus cleared before the events go out, so a blur listener finds
    // no focus and can set a new one.
    std::vector<Element*> leaving = focus_chain_;
    focus_ = nullptr;
    focus_chain_.clear();
    for (Element* e : leaving) e->SetPseudoClass("focus", false);
    send_each(leaving, EventId::Blur, {});
}

// Drops each reference to the subtree before it sends an event, so that listeners cannot reach a
// removed element through this state. It relies on the parent links within the subtree still being
// intact, because contains walks up along them.
void ContextInput::on_element_removed(Element* subtree) {
    auto inside = [&](Element* e) { return contains(subtree, e); };
    auto drop = [&](std::vector<Element*>& chain) {
        chain.erase(std::remove_if(chain.begin(), chain.end(), inside), chain.end());
    };
    // Outermost first, as the elements of the removed subtree leave the document.
    std::vector<Element*> unhovered;
    // The hover chain is deepest first, so inserting at the front turns it round.
    for (Element* e : hover_chain_)
        if (inside(e)) unhovered.insert(unhovered.begin(), e);
    if (inside(focus_)) {
        // The focus is lost without blur, as for the element itself.
        for (Element* e : focus_chain_) e->SetPseudoClass("focus", false);
        focus_ = nullptr;
        focus_chain_.clear();
    }
    drop(hover_chain_);
    // The hover falls back to the nearest surviving ancestor, which is at the front. With button
    // and document in the chain, removing the button leaves the document hovered.
    if (inside(hover_)) hover_ = hover_chain_.empty() ? nullptr : hover_chain_.front();
    if (inside(active_)) active_ = nullptr;
    if (inside(drag_)) drag_ = nullptr, drag_started_ = drag_pending_ = false;
    if (inside(scroll_drag_)) scroll_drag_ = nullptr;
    drop(active_chain_);
    // These lists belong to sends further up the call stack, which carry on with what is left.
    for (auto* list : pending_) drop(*list);
    scrolls_.erase(std::remove_if(scrolls_.begin(), scrolls_.end(), [&](auto& s) { return inside(s.element); }),
                   scrolls_.end());
    for (Element* e : unhovered) e->SetPseudoClass("hover", false);
    // As in RmlUi, each gets its mouseout as part of the detached subtree: the removed
    // element at the target only. What lies under the pointer now is hovered when the
    // pointer moves, or at an update once the layout has caught up.
    Dictionary parameters = mouse_parameters(0, 0);
    // Registered like the lists in send_each, because a mouseout listener may remove more elements
    // or reset the input.
    pending_.push_back(&unhovered);
    while (!unhovered.empty()) {
        Element* e = unhovered.front();
        unhovered.erase(unhovered.begin());
        dispatch_event(e, EventId::Mouseout, event_name(EventId::Mouseout), parameters, subtree);
    }
    pending_.pop_back();
}

// Forgets everything without events and without touching pseudo classes.
void ContextInput::reset() {
    focus_ = hover_ = active_ = drag_ = scroll_drag_ = nullptr;
    drag_started_ = drag_pending_ = false;
    hover_chain_.clear();
    focus_chain_.clear();
    active_chain_.clear();
    scrolls_.clear();
    // The lists are emptied but stay registered, because the sends that own them are still running
    // and will take them off themselves.
    for (auto* list : pending_) list->clear();
}

void ContextInput::smooth_scroll(Element* element, Vector2f target) {
    // An element has one entry at most, so a new target redirects a motion under way instead of
    // competing with it.
    for (auto& s : scrolls_)
        if (s.element == element) {
            s.target = target;
            return;
        }
    scrolls_.push_back({element, target});
}

void ContextInput::advance_scrolls(double now) {
    // A negative last_time_ means that no step came before, and one sixtieth of a second is
    // assumed.
    double dt = last_time_ < 0 ? 1.0 / 60 : std::min(0.25, now - last_time_);
    last_time_ = now;
    // Each step covers a share of the rest of the way, so the motion eases out.
    float share = float(std::min(1.0, dt * 12));
    for (size_t i = 0; i < scrolls_.size();) {
        auto& s = scrolls_[i];
        Vector2f& scroll = s.element->GetState().scroll;
        Vector2f rest = s.target - scroll;
        // Copied out, because the erase below invalidates s and the event is sent after it.
        Element* element = s.element;
        // A share of the rest would come ever closer without arriving, so the last half pixel is
        // jumped and the entry ends.
        if (std::abs(rest.x) < 0.5f && std::abs(rest.y) < 0.5f) {
            scroll = s.target;
            place_scrollbar(element);
            // The index stays where it is, as the next entry moves into this place.
            scrolls_.erase(scrolls_.begin() + std::ptrdiff_t(i));
        } else {
            scroll = scroll + rest * share;
            place_scrollbar(element);
            ++i;
        }
        // Listeners may scroll again or remove the element; the list is looked at afresh.
        element->DispatchEvent(EventId::Scroll, {});
        // A listener may have shortened the list, so the index is pulled back to its end.
        if (i > scrolls_.size()) i = scrolls_.size();
    }
    // Restarts the clock, so the idle time until the next scroll is not counted as part of its
    // first step.
    if (scrolls_.empty()) last_time_ = -1;
}

// Every element that enters or leaves the hover chain gets mouseover or mouseout in its target phase.
void ContextInput::set_hover(Element* element, int modifiers) {
    // Update looks up the hover each time, so an unchanged element must cost no events.
    if (element == hover_) return;
    std::vector<Element*> chain = chain_of(element);
    std::vector<Element*> leaving = minus(hover_chain_, chain);
    std::vector<Element*> joining = entering(chain, hover_chain_);
    // Pseudo classes, hover_ and its chain all change before the first event, so listeners see the
    // new state.
    for (Element* e : leaving) e->SetPseudoClass("hover", false);
    for (Element* e : joining) e->SetPseudoClass("hover", true);
    hover_ = element;
    hover_chain_ = chain;
    // The pointer shape follows the cursor property of what is under it.
    String cursor = element && !is_text_node(element) ? element->GetComputedValues().cursor : String();
    // The system is told only when the shape changes, not at each change of hover.
    if (cursor != cursor_) {
        cursor_ = cursor;
        GetSystemInterface()->SetMouseCursor(cursor);
    }
    Dictionary parameters = mouse_parameters(0, modifiers);
    send_each(leaving, EventId::Mouseout, parameters);
    send_each(joining, EventId::Mouseover, parameters);
}

void ContextInput::refresh_hover() {
    Vector2i m = context_.GetMousePosition();
    // mouse_leave stores (-1, -1), which stands for no pointer. Both have to be negative, so a
    // pointer that is past just one edge is still looked up.
    if (m.x < 0 && m.y < 0) return;
    set_hover(context_.GetElementAtPoint(Vector2f(float(m.x), float(m.y))), 0);
}

// Finds the nearest element, starting with this one, that can be dragged. A Block met on the way
// up ends the search, so it shields its content from a draggable ancestor.
Element* ContextInput::drag_target_for(Element* element) const {
    for (Element* e = element; e && e->GetOwnerDocument(); e = e->GetParentNode()) {
        if (is_text_node(e)) continue;
        Style::Drag d = e->GetComputedValues().drag;
        if (d == Style::Drag::Block) return nullptr;
        if (d != Style::Drag::None) return e;
    }
    return nullptr;
}

bool ContextInput::mouse_move(int x, int y, int modifiers) {
    // The order matters: the position is stored for the event parameters, and the layout is
    // brought up to date before the hit test uses it.
    context_.mouse_position_ = Vector2i(x, y);
    ensure_layout(context_.GetRootElement());
    set_hover(context_.GetElementAtPoint(Vector2f(float(x), float(y))), modifiers);
    // A press alone does not start a drag. It takes a move to another position than the one where
    // the button went down.
    if (drag_pending_ && drag_ && (x != down_position_.x || y != down_position_.y)) {
        // Both flags change before Dragstart is sent, so a listener that causes another move does
        // not start the drag twice.
        drag_pending_ = false;
        drag_started_ = true;
        // The drag starts where the button went down.
        Dictionary start = mouse_parameters(0, modifiers);
        start["mouse_x"] = Variant(down_position_.x);
        start["mouse_y"] = Variant(down_position_.y);
        drag_->DispatchEvent(EventId::Dragstart, start);
    }
    // Tested again, because a Dragstart listener may have removed the element, which clears drag_.
    // The move that starts a drag also sends the first Drag.
    if (drag_started_ && drag_) drag_->DispatchEvent(EventId::Drag, mouse_parameters(0, modifiers));
    if (scroll_drag_) {
        // The slider follows the pointer: its travel maps onto the scroll range.
        auto& st = scroll_drag_->GetState();
        bool v = scroll_drag_vertical_;
        Vector2f client_size = st.box.GetSize(BoxArea::Padding);
        float client = v ? client_size.y : client_size.x;
        // The total is at least the client size, so the scroll range cannot be negative.
        float total = std::max(v ? st.scrollable.y : st.scrollable.x, client);
        // The slider's share of the track is the visible share of the content, but at least 16
        // pixels where the track has them. With 200 visible of 800, it is 50 long and travels 150.
        float length = std::max(std::min(client, 16.f), client * client / std::max(total, 1.f));
        // At least 1, as it divides below when the slider fills the track.
        float travel = std::max(1.f, client - length);
        float moved = (v ? float(y) : float(x)) - scroll_drag_start_;
        // Worked out from where the drag began, so errors do not add up. In the example above,
        // moving 75 of the 150 pixels scrolls 300 of the 600.
        float target = scroll_drag_start_scroll_ + moved * (total - client) / travel;
        if (v)
            scroll_drag_->SetScrollTop(target);
        else
            scroll_drag_->SetScrollLeft(target);
    }
    // Settled before the event, as a listener may remove the element. Nothing, or just the
    // document itself, under the pointer counts as not taken.
    bool took = hover_ && hover_ != hover_->GetOwnerDocument();
    if (hover_) hover_->DispatchEvent(EventId::Mousemove, mouse_parameters(0, modifiers));
    return took;
}

bool ContextInput::mouse_down(int button, int modifiers) {
    ensure_layout(context_.GetRootElement());
    Element* target = hover_;
    if (!target) return false;
    // This branch returns early, so pressing a scrollbar part moves no focus, starts no element
    // drag and sends no Mousedown.
    if (button == 0 && target->GetState().scrollbar) {
        // Scrollbar parts: the slider is dragged, a press on the track pages.
        Element* scroller = target;
        while (scroller && scroller->GetState().scrollbar) scroller = scroller->GetParentNode();
        // Parts other than the slider and the track get no bar, so they turn active without
        // scrolling.
        Element* bar = target->GetTagName() == "sliderbar" || target->GetTagName() == "slidertrack"
                           ? target->GetParentNode()
                           : nullptr;
        bool vertical = !bar || bar->GetTagName() == "scrollbarvertical";
        Vector2i m = context_.GetMousePosition();
        if (scroller && bar) {
            if (target->GetTagName() == "sliderbar") {
                scroll_drag_ = scroller;
                scroll_drag_vertical_ = vertical;
                // Pointer and scroll offset at the press are what mouse_move measures the drag
                // against.
                scroll_drag_start_ = float(vertical ? m.y : m.x);
                scroll_drag_start_scroll_ = vertical ? scroller->GetScrollTop() : scroller->GetScrollLeft();
            } else {
                Vector2f slider_pos;
                for (int i = 0; i < bar->GetNumChildren(true); ++i)
                    if (bar->GetChild(i)->GetTagName() == "sliderbar")
                        slider_pos = bar->GetChild(i)->GetAbsoluteOffset();
                if (vertical) {
                    float page = scroller->GetClientHeight();
                    // A press before the slider goes back by one visible page, one after it goes
                    // forward.
                    scroller->SetScrollTop(scroller->GetScrollTop() + (float(m.y) < slider_pos.y ? -page : page));
                } else {
                    float page = scroller->GetClientWidth();
                    scroller->SetScrollLeft(scroller->GetScrollLeft() + (float(m.x) < slider_pos.x ? -page : page));
                }
            }
        }
        target->SetPseudoClass("active", true);
        // Lets mouse_up take the pseudo class off again. active_ is left alone, and that is what a
        // click is decided by.
        active_chain_ = {target};
        return true;
    }
    if (button == 0) {
        active_ = target;
        active_chain_ = chain_of(target);
        for (Element* e : active_chain_) e->SetPseudoClass("active", true);
        // The focus goes to the nearest element that can take it, else the document.
        Element* f = target;
        // The walk stops at the document even if that is not Auto, and focus then makes its own
        // check.
        while (f && f->GetOwnerDocument() != f &&
               (is_text_node(f) || f->GetComputedValues().focus != Style::Focus::Auto))
            f = f->GetParentNode();
        // Set before focusing: focus listeners may remove the target, which clears these.
        drag_ = drag_target_for(target);
        drag_pending_ = drag_ != nullptr;
        drag_started_ = false;
        down_position_ = context_.GetMousePosition();
        if (f) focus(f);
    }
    // hover_ is read again, not target, since focus and blur listeners may have removed or
    // replaced what was under the pointer.
    bool took = hover_ && hover_ != hover_->GetOwnerDocument();
    if (hover_) hover_->DispatchEvent(EventId::Mousedown, mouse_parameters(button, modifiers));
    return took;
}

bool ContextInput::mouse_up(int button, int modifiers) {
    // Listeners may destroy the element under the pointer: decide the answer first.
    Element* target = hover_;
    bool took = target && target != target->GetOwnerDocument();
    if (target) target->DispatchEvent(EventId::Mouseup, mouse_parameters(button, modifiers));
    // The other buttons send Mouseup and nothing more. Drag, active state and click belong to
    // button 0.
    if (button != 0) return took;
    scroll_drag_ = nullptr;
    // Kept for the click test below, because the flag is cleared before that.
    bool dragged = drag_started_;
    if (drag_started_ && drag_) drag_->DispatchEvent(EventId::Dragend, mouse_parameters(0, modifiers));
    drag_ = nullptr;
    drag_started_ = drag_pending_ = false;
    for (Element* e : active_chain_) e->SetPseudoClass("active", false);
    active_chain_.clear();
    // Read after Mouseup and Dragend, so an element that their listeners removed has already been
    // cleared here.
    Element* pressed = active_;
    active_ = nullptr;
    // A click needs press and release on the same element with no drag in between.
    if (!dragged && pressed && hover_ && pressed == hover_)
        hover_->DispatchEvent(EventId::Click, mouse_parameters(0, modifiers));
    return took;
}

bool ContextInput::mouse_wheel(Vector2f delta, int modifiers) {
    Element* target = hover_;
    if (!target) return false;
    Dictionary params = mouse_parameters(0, modifiers);
    params["wheel_delta_x"] = Variant(delta.x);
    params["wheel_delta_y"] = Variant(delta.y);
    // False from the dispatch means a listener stopped the event, which counts as taken and keeps
    // the default scrolling from running.
    if (!target->DispatchEvent(EventId::Mousescroll, params)) return true;
    // Scroll the nearest ancestor that can still move in the wheel's direction.
    float step = 40.f * context_.GetDensityIndependentPixelRatio();
    for (Element* e = target; e && e->GetOwnerDocument(); e = e->GetParentNode()) {
        if (is_text_node(e)) continue;
        const ComputedValues& cv = e->GetComputedValues();
        bool scroll_y = cv.overflow_y == Style::Overflow::Auto || cv.overflow_y == Style::Overflow::Scroll;
        if (scroll_y && delta.y != 0) {
            float before = e->GetScrollTop();
            e->SetScrollTop(before + delta.y * step); // dispatches scroll when it moves
            // An unchanged offset means the element is at its end in this direction, and the wheel
            // passes on to its ancestors.
            if (e->GetScrollTop() != before) return true;
        }
        // Reached only if the vertical part moved nothing here, so a diagonal wheel scrolls one
        // axis per event.
        bool scroll_x = cv.overflow_x == Style::Overflow::Auto || cv.overflow_x == Style::Overflow::Scroll;
        if (scroll_x && delta.x != 0) {
            float before = e->GetScrollLeft();
            e->SetScrollLeft(before + delta.x * step);
            if (e->GetScrollLeft() != before) return true;
        }
    }
    return false;
}

bool ContextInput::mouse_leave() {
    // Done before the position is reset, so the mouseout events still carry the last place of the
    // pointer.
    set_hover(nullptr, 0);
    context_.mouse_position_ = Vector2i(-1, -1);
    return true;
}

namespace {
Element* top_document(Context& context) {
    ElementDocument* best = nullptr;
    for (int i = 0; i < context.GetNumDocuments(); ++i) {
        ElementDocument* d = context.GetDocument(i);
        // Strictly greater, so of equal z_order the first in child order stays. With no document
        // shown the result is null.
        if (d->GetState().shown && (!best || d->GetState().z_order > best->GetState().z_order)) best = d;
    }
    return best;
}
} // namespace

bool ContextInput::key_down(Input::KeyIdentifier key, int modifiers) {
    // Without a focus, keys go to the frontmost shown document, so its listeners can handle
    // shortcuts.
    Element* target = focus_ ? focus_ : top_document(context_);
    if (!target) return false;
    // Taken if a listener stopped the event or if something has the focus. The focus is read after
    // the dispatch, so one set by a listener counts.
    return !target->DispatchEvent(EventId::Keydown, key_parameters(key, modifiers)) || focus_ != nullptr;
}

bool ContextInput::key_up(Input::KeyIdentifier key, int modifiers) {
    Element* target = focus_ ? focus_ : top_document(context_);
    if (!target) return false;
    target->DispatchEvent(EventId::Keyup, key_parameters(key, modifiers));
    // Unlike key_down, this ignores whether a listener stopped the event and reports just the
    // focus that is left.
    return focus_ != nullptr;
}

bool ContextInput::text_input(const String& text) {
    // Text goes to the focused element alone, with no fallback to a document. It then counts as
    // taken whatever the listeners do.
    Element* target = focus_;
    if (!target) return false;
    target->DispatchEvent(EventId::Textinput, {{"text", Variant(text)}});
    return true;
}

} // namespace Rml::detail
