// A context's input state: focus, hover chain, active element, drag, and key handling.
#pragma once

#include <Rml/Context.h>

namespace Rml::detail {

class ContextInput {
public:
    explicit ContextInput(Context& context) : context_(context) {}

    Element* focus_element() const { return focus_; }
    Element* hover_element() const { return hover_; }
    // Moves the focus, sending blur then focus; false when the element cannot take it.
    bool focus(Element* element);
    void blur(Element* element);
    // Clears every reference into a subtree that is about to leave the tree; the
    // hovered elements in it get mouseout. Listeners may change the tree meanwhile.
    void on_element_removed(Element* subtree);
    // Forgets all state without sending events, for a context going away.
    void reset();

    bool mouse_move(int x, int y, int modifiers);
    bool mouse_down(int button, int modifiers);
    bool mouse_up(int button, int modifiers);
    bool mouse_wheel(Vector2f delta, int modifiers);
    bool mouse_leave();
    bool key_down(Input::KeyIdentifier key, int modifiers);
    bool key_up(Input::KeyIdentifier key, int modifiers);
    bool text_input(const String& text);

    // Re-evaluates the hover chain after layout moved things under the pointer.
    void refresh_hover();
    // Scrolls towards `target` over the next updates instead of at once.
    void smooth_scroll(Element* element, Vector2f target);
    // Moves the smooth scrolls on by the time since the last call.
    void advance_scrolls(double now);
    bool scrolling() const { return !scrolls_.empty(); }

private:
    Dictionary mouse_parameters(int button, int modifiers) const;
    Dictionary key_parameters(Input::KeyIdentifier key, int modifiers) const;
    void set_hover(Element* element, int modifiers);
    // Dispatches `id` to each element in turn, skipping those removed meanwhile.
    void send_each(std::vector<Element*> targets, EventId id, const Dictionary& parameters);
    Element* drag_target_for(Element* element) const;

    Context& context_;
    Element* focus_ = nullptr;
    Element* hover_ = nullptr;
    Element* active_ = nullptr; // where the left button went down
    Element* drag_ = nullptr;   // element being dragged
    bool drag_started_ = false;
    bool drag_pending_ = false; // button down on a draggable, no move yet
    Vector2i down_position_;
    std::vector<Element*> hover_chain_;           // the hovered element and its ancestors, deepest first
    std::vector<Element*> focus_chain_;           // likewise for the focus
    std::vector<std::vector<Element*>*> pending_; // lists send_each is working through
    String cursor_;
    struct SmoothScroll {
        Element* element;
        Vector2f target;
    };
    std::vector<SmoothScroll> scrolls_;
    Element* scroll_drag_ = nullptr; // the scroller whose slider bar is held
    bool scroll_drag_vertical_ = true;
    float scroll_drag_start_ = 0, scroll_drag_start_scroll_ = 0;
    double last_time_ = -1;
    std::vector<Element*> active_chain_;
};

// The tabbable elements of a document in tree order: visible, focus auto, tab-index auto.
void collect_tabbable(Element* root, std::vector<Element*>& out);

} // namespace Rml::detail
