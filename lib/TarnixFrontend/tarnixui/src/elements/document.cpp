/*
 * Makes an engine document the root Element of a context and remembers the navigable element last
 * hovered and, through a queued update that reads it later, the element last focused.
 */
#include "core/context_record.h"

#include <tarnixui/document.h>
#include <tarnixui/ui_context.h>

#include <Rml/ElementDocument.h>

#include <atomic>

namespace tarnixui {

namespace {
std::atomic<std::uint32_t> g_document_counter{0};
}

Document::Document(ResourceId id, Rml::ElementDocument* document)
    : Element(id, static_cast<Rml::Element*>(document), AdoptTag{},
              event_bit(EventType::Focus) | event_bit(EventType::Update) | event_bit(EventType::Navigate)) {
    set_width(100, Unit::Percent);
    set_height(100, Unit::Percent);
    is_navigation_container = true;
    navigation_type = NavigationType::Vertical;
    debug_name = "Document #" + std::to_string(g_document_counter++);
    // The adopting Element constructor adds no listeners, so it is done here.
    register_event_listeners();
}

Document::~Document() = default;

void Document::process_event(const Event& event) {
    if (event.type != EventType::Update || !capture_pending) return;
    // Cleared before the check below, so a later focus change can schedule again even if no
    // context is open now.
    capture_pending = false;
    if (!detail::open_context()) return;
    if (Element* focused = detail::open_context_id().get_focused_element()) last_focused = focused;
}

void Document::schedule_focus_capture() {
    if (capture_pending) return;
    capture_pending = true;
    queue_update();
}

void Document::remember_hovered(Element* element) {
    if (element && element->is_navigable()) last_hovered = element;
}

// These are plain pointers, so an element must be forgotten before it is destroyed.
void Document::forget_element(Element* element) {
    if (last_focused == element) last_focused = nullptr;
    if (last_hovered == element) last_hovered = nullptr;
}

} // namespace tarnixui
