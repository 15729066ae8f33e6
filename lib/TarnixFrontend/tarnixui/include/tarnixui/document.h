#pragma once

// The root element of every UI context: the outermost navigation container,
// which turns arrow keys into focus moves, and the memory of the last focused
// and last hovered elements.

#include <tarnixui/element.h>

namespace Rml {
class ElementDocument;
}

namespace tarnixui {

class Document : public Element {
public:
    Document(ResourceId id, Rml::ElementDocument* document);
    ~Document() override;

    bool handle_key_down(Rml::Event& event) override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Document"; }

    void schedule_focus_capture();
    void remember_hovered(Element* element);
    void forget_element(Element* element);
    Element* get_last_focused() const { return last_focused; }
    Element* get_last_hovered() const { return last_hovered; }

private:
    Element* last_focused = nullptr;
    Element* last_hovered = nullptr;
    bool capture_pending = false;
};

// Tab-order searches over engine elements, for the autofocus search.
Rml::Element* find_tabbable_in_subtree(Rml::Element* element, bool forward);
Rml::Element* find_next_tabbable(Rml::Element* element, bool forward);

} // namespace tarnixui
