// Event ids, propagation traits and the three-phase dispatch.
#include "ElementState.h"

#include <Rml/Event.h>

#include <algorithm>

namespace Rml {

namespace {
struct EventSpec {
    EventId id;
    const char* name;
    bool interruptible;
    bool bubbles;
};
// The functions below use the event id as an index into this table, so the rows must stay in the
// order of EventId. A new id needs its row at the matching position.
const EventSpec kEvents[] = {
    {EventId::Invalid, "", false, false},
    {EventId::Mousedown, "mousedown", true, true},
    {EventId::Mouseup, "mouseup", true, true},
    {EventId::Click, "click", true, true},
    {EventId::Dblclick, "dblclick", true, true},
    {EventId::Mouseover, "mouseover", true, true},
    {EventId::Mouseout, "mouseout", true, true},
    {EventId::Mousemove, "mousemove", true, true},
    {EventId::Mousescroll, "mousescroll", true, true},
    {EventId::Focus, "focus", false, false},
    {EventId::Blur, "blur", false, false},
    {EventId::Keydown, "keydown", true, true},
    {EventId::Keyup, "keyup", true, true},
    {EventId::Textinput, "textinput", true, true},
    {EventId::Change, "change", false, true},
    {EventId::Submit, "submit", true, true},
    {EventId::Scroll, "scroll", false, false},
    {EventId::Resize, "resize", false, false},
    {EventId::Load, "load", false, false},
    {EventId::Unload, "unload", false, false},
    {EventId::Show, "show", false, false},
    {EventId::Hide, "hide", false, false},
    {EventId::Dragstart, "dragstart", true, true},
    {EventId::Drag, "drag", true, true},
    {EventId::Dragend, "dragend", true, true},
    {EventId::Dragover, "dragover", true, true},
    {EventId::Dragout, "dragout", true, true},
    {EventId::Dragdrop, "dragdrop", true, true},
    {EventId::Custom, "", true, true},
};
} // namespace

Event::Event(Element* target, EventId id, String type, Dictionary parameters, bool interruptible)
    : target_(target), id_(id), type_(std::move(type)), parameters_(std::move(parameters)),
      interruptible_(interruptible) {}

namespace detail {

// Unknown names become Custom. The empty name does too, because rows without a name are skipped;
// otherwise it would match the Invalid row.
EventId event_id(const String& type) {
    for (auto& e : kEvents)
        if (e.name[0] && type == e.name) return e.id;
    return EventId::Custom;
}
// The strings are built once, on the first call, so the returned reference stays valid. An id out
// of range gives the empty name of row 0.
const String& event_name(EventId id) {
    static std::vector<String> names = [] {
        std::vector<String> n;
        for (auto& e : kEvents) n.emplace_back(e.name);
        return n;
    }();
    return names[size_t(id) < names.size() ? size_t(id) : 0];
}
bool event_bubbles(EventId id) { return size_t(id) < std::size(kEvents) && kEvents[size_t(id)].bubbles; }
bool event_interruptible(EventId id) { return size_t(id) < std::size(kEvents) && kEvents[size_t(id)].interruptible; }

namespace {
// Counts nested dispatches on this thread, since a listener may dispatch another event.
thread_local int t_dispatch_depth = 0;
// These addresses are for comparison and must not be dereferenced, as the elements are gone.
thread_local std::vector<const Element*> t_destroyed_during_dispatch;

bool destroyed(const Element* e) {
    return std::find(t_destroyed_during_dispatch.begin(), t_destroyed_during_dispatch.end(), e) !=
           t_destroyed_during_dispatch.end();
}

// Listeners may add or remove listeners while they run, so each call works on a copy.
void run_listeners(Element* element, Event& event, bool capture_phase, bool target_phase) {
    std::vector<ListenerEntry> listeners = element->GetState().listeners;
    for (auto& l : listeners) {
        // Has to come before the element's state is read again below, because the previous
        // listener may have destroyed the element.
        if (!event.IsImmediatePropagating() || destroyed(element)) break;
        if (l.type != event.GetType()) continue;
        // At the target, capture and bubble listeners both run, in the order they are stored.
        if (!target_phase && l.capture != capture_phase) continue;
        // Skip listeners removed by an earlier one.
        auto& live = element->GetState().listeners;
        if (std::none_of(live.begin(), live.end(),
                         [&](auto& x) { return x.listener == l.listener && x.type == l.type; }))
            continue;
        event.SetCurrentElement(element);
        l.listener->ProcessEvent(event);
    }
}
} // namespace

// Outside a dispatch nothing is recorded, which keeps the list from growing.
void note_destroyed(const Element* element) {
    if (t_dispatch_depth > 0) t_destroyed_during_dispatch.push_back(element);
}

// Elements may be destroyed by the listeners they call (a click that rebuilds a
// list); destroyed ones are noted and skipped for the rest of the dispatch.
bool dispatch_event(Element* target, EventId id, const String& type, const Dictionary& parameters, const Element* top) {
    if (!target) return false;
    // Lowers the depth on each way out of the function. The list is cleared by the outermost
    // dispatch alone, since an outer one may still hold pointers to elements destroyed in an inner
    // one.
    struct Depth {
        Depth() { ++t_dispatch_depth; }
        ~Depth() {
            if (--t_dispatch_depth == 0) t_destroyed_during_dispatch.clear();
        }
    } depth;
    Event event(target, id, type, parameters, event_interruptible(id));
    // The path from the target's document down to the target's parent.
    std::vector<Element*> path;
    // Stored nearest parent first and fixed before a listener runs. For a span in a div in a
    // document the path is div, document; capture reads it backwards and bubbling forwards. The
    // walk includes top and ends there; if the target is top, the path is empty.
    for (Element* p = target == top ? nullptr : target->GetParentNode(); p;
         p = p == top ? nullptr : p->GetParentNode()) {
        if (p->GetState().context && !p->GetState().document) break; // the context root is not part of it
        path.push_back(p);
    }
    event.SetPhase(EventPhase::Capture);
    for (auto it = path.rbegin(); it != path.rend() && event.IsPropagating(); ++it)
        if (!destroyed(*it)) run_listeners(*it, event, true, false);
    if (event.IsPropagating() && !destroyed(target)) {
        event.SetPhase(EventPhase::Target);
        run_listeners(target, event, false, true);
        // The default action follows the element's own listeners, so that they can prevent it by
        // stopping propagation.
        if (event.IsPropagating() && !destroyed(target)) target->ProcessDefaultAction(event);
    }
    // Events that do not bubble, such as focus, still pass through the capture and target phases.
    if (event_bubbles(id)) {
        event.SetPhase(EventPhase::Bubble);
        for (Element* p : path) {
            if (!event.IsPropagating()) break;
            // A destroyed ancestor is passed over, but those above it still get the event.
            if (destroyed(p)) continue;
            run_listeners(p, event, false, false);
            if (event.IsPropagating() && !destroyed(p)) p->ProcessDefaultAction(event);
        }
    }
    // False tells the caller that a listener or default action stopped the event.
    return event.IsPropagating();
}

} // namespace detail
} // namespace Rml
