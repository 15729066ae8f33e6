/*
 * Wraps an engine element in an object with a parent, children, named styles and events. Creating
 * one needs an open context, which becomes its owner; the engine tree then holds the engine
 * element while this object keeps a plain pointer to it. Engine events enter through
 * process_rml_event, are turned into the UI's own Event type and go through send to handle_event,
 * which queues the registered callbacks and calls the process_event hook. Text changes and updates
 * are queued on the current context instead of being done on the spot.
 */
#include "core/context_record.h"

#include <tarnixui/document.h>
#include <tarnixui/element.h>
#include <tarnixui/ui_callbacks.h>
#include <tarnixui/ui_context.h>
#include <tarnixui/ui_runtime.h>

#include <Rml/Controls.h>
#include <Rml/Context.h>
#include <Rml/ElementDocument.h>

#include <algorithm>

namespace tarnixui {

namespace {

// The engine restyles an element on every write, even of the value it holds;
// widgets that restate their colours each frame would restyle the page for nothing.
void set_local_if_changed(Rml::Element& element, Rml::PropertyId pid, const Rml::Property& property) {
    // Only the element's own value counts; null means the property isn't set on it directly, so it
    // is written. The unit is compared too, since 100 percent and 100 pixels hold the same number.
    const Rml::Property* local = element.GetLocalProperty(pid);
    if (!local || local->unit != property.unit || !(local->value == property.value)) element.SetProperty(pid, property);
}

} // namespace

// Works in a single pass over the input, so an ampersand added by one replacement is not escaped
// again. A line break becomes a break tag, as the engine would otherwise treat it as plain white
// space.
std::string escape_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\n': out += "<br/>"; break;
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// Needs an open context, whose document creates the engine element. With no parent given, the new
// element stays detached and is owned by this object.
Element::Element(ResourceId rid, Element* parent_element, std::uint32_t events, const std::string& tag,
                 bool text_element)
    : Style(rid), events_enabled(events), can_set_text(text_element) {
    UiContext& ctx = detail::require_open(ContextErr::GetContextWithoutOpen);
    owner_context = detail::open_context_id();
    owned_rml_element = ctx.document->CreateElement(tag);
    rml_element = owned_rml_element.get();
    if (parent_element) {
        parent = parent_element;
        // Ownership passes to the engine tree here and owned_rml_element becomes empty; the
        // destructor tells attached from detached elements by that.
        parent_element->rml_element->AppendChild(std::move(owned_rml_element));
        // A parent that can hold text doesn't record the child, so clear_children,
        // propagate_disabled and the parent's destructor don't reach it through the children list.
        if (!parent_element->can_set_text) parent_element->record_child(this);
    }
    set_display(1);
    set_property(Rml::PropertyId::BoxSizing, Rml::Property(Rml::Style::BoxSizing::BorderBox));
    register_event_listeners();
}

// A wrapper only refers to an engine element that belongs to someone else: it registers no
// listeners, and its destructor returns at once.
Element::Element(ResourceId rid, Rml::Element* existing) : Style(rid), rml_element(existing), is_wrapper(true) {
    owner_context = detail::open_context_id();
}

// Unlike a wrapper, an adopted element is taken out of the engine when this object is destroyed.
// Listeners are left to the derived class to register.
Element::Element(ResourceId rid, Rml::Element* existing, AdoptTag, std::uint32_t events)
    : Style(rid), rml_element(existing), events_enabled(events) {
    owner_context = detail::open_context_id();
}

// Works from the outside in: orphans are rescued first, then recorded children are destroyed, and
// the element's own engine element goes last, because removing it would take along whatever is
// still inside.
Element::~Element() {
    if (is_wrapper) return;
    // Orphans taken out with remove_child(id, false) still have their engine
    // elements inside ours; they take them back before ours goes.
    if (!orphans.empty()) {
        if (UiContext* ctx = detail::open_context()) {
            for (ResourceId orphan : orphans) {
                // The orphan may have been destroyed since, so it is looked up by id, with the tag
                // bit masked off, and not through a stored pointer.
                std::unique_ptr<Style>* slot = ctx->resources.get(orphan.value & ~element_tag_bit);
                if (slot && *slot && (*slot)->is_element()) {
                    auto* e = static_cast<Element*>(slot->get());
                    // An orphan that has since moved to another parent is left alone.
                    if (e->parent == this) e->release_from_dying_parent(rml_element);
                }
            }
        }
    }
    if (!children.empty()) {
        ContextId ctx = get_current_context();
        // The list is moved out first, so the loop isn't disturbed if destroying a child touches
        // children.
        std::vector<Element*> doomed = std::move(children);
        children.clear();
        for (Element* child : doomed) ctx.destroy_element(child);
    }
    // A filled owned_rml_element is detached and frees itself with this object. Otherwise the
    // engine owns the element: a document must be unloaded through its context, while other
    // elements are removed from their parent and freed by the reset.
    if (!owned_rml_element && rml_element) {
        auto* document = dynamic_cast<Rml::ElementDocument*>(rml_element);
        if (document && document->GetContext())
            document->GetContext()->UnloadDocument(document);
        else if (Rml::Element* rml_parent = rml_element->GetParentNode())
            rml_parent->RemoveChild(rml_element).reset();
    }
}

// Climbs from the orphan to see whether it still sits somewhere below the dying element. If so, it
// is detached from its direct parent, which may be an element in between, and owned by its own
// object again; if not, only the parent link is cleared.
void Element::release_from_dying_parent(Rml::Element* dying) {
    parent = nullptr;
    for (Rml::Element* e = rml_element ? rml_element->GetParentNode() : nullptr; e; e = e->GetParentNode()) {
        if (e == dying) {
            owned_rml_element = rml_element->GetParentNode()->RemoveChild(rml_element);
            return;
        }
    }
}

void Element::record_child(Element* child) {
    children.push_back(child);
    child->parent = this;
    // A wrapper's destructor returns before it destroys children, so the context is also given the
    // child to keep track of.
    if (is_wrapper) get_current_context().add_loose_element(child);
}

// Adds engine listeners only for the events this element enabled. Update and Enable have no engine
// counterpart here: Enable is sent by propagate_disabled, and updates are asked for through
// queue_update.
void Element::register_event_listeners() {
    auto listen = [&](EventType type, std::initializer_list<Rml::EventId> ids) {
        if (!(events_enabled & event_bit(type))) return;
        for (Rml::EventId id : ids) rml_element->AddEventListener(id, this, false);
    };
    listen(EventType::Click, {Rml::EventId::Click});
    listen(EventType::MouseButton, {Rml::EventId::Mousedown, Rml::EventId::Mouseup});
    listen(EventType::Focus, {Rml::EventId::Focus, Rml::EventId::Blur});
    listen(EventType::Hover, {Rml::EventId::Mouseover, Rml::EventId::Mouseout});
    listen(EventType::Drag, {Rml::EventId::Drag, Rml::EventId::Dragstart, Rml::EventId::Dragend});
    listen(EventType::Text, {Rml::EventId::Change});
    // Navigation and menu actions share one listener; with one each, a key press would be handled
    // twice.
    if (events_enabled & (event_bit(EventType::Navigate) | event_bit(EventType::MenuAction)))
        rml_element->AddEventListener(Rml::EventId::Keydown, this, false);
    // A text field keeps its keys from the elements above it, but the menu
    // toggle must still work while typing: it is caught on the way down.
    if (events_enabled & event_bit(EventType::MenuAction))
        rml_element->AddEventListener(Rml::EventId::Keydown, this, true);
}

void Element::set_property(Rml::PropertyId pid, const Rml::Property& property) {
    if (rml_element) set_local_if_changed(*rml_element, pid, property);
    Style::set_property(pid, property);
}

void Element::remove_property(Rml::PropertyId pid) {
    if (rml_element) rml_element->RemoveProperty(pid);
    Style::remove_property(pid);
}

// Default hooks for derived classes. Returning false from handle_key_down lets process_rml_event
// go on to its own arrow-key handling.
bool Element::handle_key_down(Rml::Event&) { return false; }
void Element::process_event(const Event&) {}
ElementValue Element::get_input_value() { return std::monostate{}; }
void Element::set_input_value(const ElementValue&) {}

// Does nothing unless the element was created as a text element. The change is queued on the
// current context, so one must be open.
void Element::set_text(std::string_view text) {
    if (!can_set_text) return;
    get_current_context().queue_set_text(this, escape_text(text));
}

// Skips escape_text, so the caller answers for any markup characters in the text.
void Element::set_text_unescaped(const std::string& text) {
    if (!can_set_text) return;
    get_current_context().queue_set_text(this, text);
}

void Element::send(EventType type, EventPayload payload) { handle_event(Event{type, std::move(payload)}); }

// Callbacks are queued under the resource id, not this pointer, while process_event runs within
// this call.
void Element::handle_event(const Event& event) {
    for (const UiCallback& callback : callbacks) queue_ui_callback(get_resource_id(), event, callback);
    process_event(event);
}

namespace {

// Keys typed into a text field are the field's own, except the menu toggle.
bool is_editable_target(Rml::Event& event) {
    return dynamic_cast<Rml::ElementFormControlInput*>(event.GetTargetElement()) != nullptr;
}

} // namespace

// Works in the context that owns the target's document, whichever one the caller had open: that
// one is closed first and reopened at the end. The first switch handles events that may also come
// from descendants; the second accepts only those aimed at this very element.
void Element::process_rml_event(Rml::Event& event) {
    ContextId previous = try_close_current_context();
    Rml::Element* target = event.GetTargetElement();
    ContextId ctx = target ? get_context_from_document(target->GetOwnerDocument()) : null_context;
    bool opened = !ctx.is_null() && ctx.open_if_not_open();

    Rml::EventId id = event.GetId();
    float mx = event.GetParameter<float>("mouse_x", 0.0f);
    float my = event.GetParameter<float>("mouse_y", 0.0f);
    switch (id) {
    case Rml::EventId::Mousedown:
    case Rml::EventId::Mouseup: {
        // The default of 3 lies outside the accepted 0 to 2, so an event without a button is
        // dropped.
        int button = event.GetParameter<int>("button", 3);
        if (button >= 0 && button <= 2)
            send(EventType::MouseButton, EventMouseButton{mx, my, std::uint32_t(button), id == Rml::EventId::Mousedown});
        break;
    }
    case Rml::EventId::Keydown: {
        int key = event.GetParameter<int>("key_identifier", 0);
        bool editable = is_editable_target(event);
        // On the way down only the toggle typed in a text field is handled; the rest waits for the
        // listener on the way up, so no key acts twice.
        if (event.GetPhase() == Rml::EventPhase::Capture) {
            if (editable && menu_action_from_key(key) == MenuAction::Toggle)
                send(EventType::MenuAction, EventMenuAction{MenuAction::Toggle});
            break;
        }
        if (events_enabled & event_bit(EventType::Navigate)) {
            // The element's own key handling comes first; when it reports the key as used, neither
            // navigation nor the menu action follows.
            if (handle_key_down(event)) break;
            if (!editable) {
                int dir = -1;
                switch (key) {
                case 90: dir = int(NavDirection::Left); break;
                case 91: dir = int(NavDirection::Up); break;
                case 92: dir = int(NavDirection::Right); break;
                case 93: dir = int(NavDirection::Down); break;
                }
                if (dir >= 0) {
                    // Cleared before the send, so a value left from an earlier call can't count.
                    // If process_event calls consume_navigation, the key stops here; otherwise it
                    // bubbles on to the containers above. Key 92, for example, is sent as Right.
                    navigate_consumed = false;
                    send(EventType::Navigate, EventNavigate{NavDirection(dir)});
                    if (navigate_consumed) event.StopPropagation();
                    navigate_consumed = false;
                }
            }
        }
        if (events_enabled & event_bit(EventType::MenuAction)) {
            MenuAction action = menu_action_from_key(key);
            // Typed keys are the field's own; its toggle went out on the way down.
            if (action != MenuAction::None && !editable) send(EventType::MenuAction, EventMenuAction{action});
        }
        break;
    }
    case Rml::EventId::Click: send(EventType::Click, EventClick{mx, my}); break;
    case Rml::EventId::Drag: send(EventType::Drag, EventDrag{mx, my, DragPhase::Move}); break;
    default: break;
    }

    // Hover, focus and change events that bubble up from a descendant are ignored, so an element
    // reports only its own.
    if (event.GetPhase() == Rml::EventPhase::Target) {
        Document* root = ctx.is_null() ? nullptr : ctx.get_root_element();
        switch (id) {
        case Rml::EventId::Mouseover:
            send(EventType::Hover, EventHover{true});
            if (root) root->remember_hovered(this);
            break;
        case Rml::EventId::Mouseout: send(EventType::Hover, EventHover{false}); break;
        case Rml::EventId::Focus:
            send(EventType::Focus, EventFocus{true});
            // The root only schedules the capture here and reads the focused element later, in its
            // update. Focus on the root itself is not recorded.
            if (root && root != this) root->schedule_focus_capture();
            break;
        case Rml::EventId::Blur: send(EventType::Focus, EventFocus{false}); break;
        case Rml::EventId::Dragstart: send(EventType::Drag, EventDrag{mx, my, DragPhase::Start}); break;
        case Rml::EventId::Dragend: send(EventType::Drag, EventDrag{mx, my, DragPhase::End}); break;
        case Rml::EventId::Change:
            if ((events_enabled & event_bit(EventType::Text)) && rml_element->HasAttribute("value"))
                send(EventType::Text, EventText{rml_element->GetAttribute<std::string>("value", "")});
            break;
        default: break;
        }
    }

    if (opened) ctx.close();
    if (!previous.is_null()) previous.open();
}

// Counts only when called while a Navigate event is being sent, since process_rml_event clears the
// flag before and after.
void Element::consume_navigation() { navigate_consumed = true; }

void Element::clear_children() {
    if (children.empty()) return;
    ContextId ctx = get_current_context();
    std::vector<Element*> doomed = std::move(children);
    children.clear();
    for (Element* child : doomed) ctx.destroy_element(child);
}

// Looks at direct children only and returns false if the id isn't among them. With destroy false
// the child keeps its parent link and its place in the engine tree, and is listed as an orphan so
// that this element's destructor can release it.
bool Element::remove_child(ResourceId child_id, bool destroy) {
    ContextId ctx = get_current_context();
    auto it = std::find_if(children.begin(), children.end(),
                           [&](Element* c) { return c->get_resource_id() == child_id; });
    if (it == children.end()) return false;
    Element* child = *it;
    children.erase(it);
    if (destroy)
        ctx.destroy_element(child);
    else
        orphans.push_back(child_id);
    return true;
}

// Moves the element between parents. It does nothing if either parent is null, so an element
// without a parent can't be attached this way.
void Element::set_parent(Element* new_parent) {
    if (!parent || !new_parent) return;
    std::erase(parent->children, this);
    std::erase(parent->orphans, get_resource_id());
    // An attached engine element must be taken out of the old tree first, which gives back the
    // ownership that AppendChild needs.
    if (!owned_rml_element) {
        if (Rml::Element* rml_parent = rml_element->GetParentNode())
            owned_rml_element = rml_parent->RemoveChild(rml_element);
    }
    parent = new_parent;
    new_parent->rml_element->AppendChild(std::move(owned_rml_element));
    if (!new_parent->can_set_text) new_parent->record_child(this);
}

void Element::set_id(const std::string& new_id) {
    id = new_id;
    if (rml_element) rml_element->SetId(new_id);
}

// Stores how many of the style's names are not enabled yet; the style applies once that count is
// 0. With names a and b and only a enabled, the count is 1, and enabling b brings it to 0. Nothing
// is applied until the next apply_styles. The style is kept as a plain pointer and must outlive
// its use here.
void Element::add_style(Style* style, const std::vector<std::string>& names) {
    std::size_t index = styles.size();
    styles.push_back(style);
    std::uint32_t disabled_count = 0;
    for (const std::string& name : names) {
        // The index ties the name to both styles and style_disabled_counts, so the two lists must
        // keep the same order and length.
        style_name_index.emplace(name, index);
        if (!enabled_style_names.count(name)) ++disabled_count;
    }
    style_disabled_counts.push_back(disabled_count);
}

void Element::add_style_with_name(Style* style, const std::string& name) { add_style(style, {name}); }

void Element::set_style_enabled(const std::string& name, bool enable) {
    bool is_on = enabled_style_names.count(name) != 0;
    // Needed for the counts as well as for speed: enabling a name twice would lower the unsigned
    // counts twice and could wrap them below 0.
    if (is_on == enable) return;
    if (enable)
        enabled_style_names.insert(name);
    else
        enabled_style_names.erase(name);
    auto [first, last] = style_name_index.equal_range(name);
    for (auto it = first; it != last; ++it) style_disabled_counts[it->second] += enable ? -1 : 1;
    apply_styles();
}

bool Element::is_style_enabled(const std::string& name) const { return enabled_style_names.count(name) != 0; }

// Writes the element's own properties first and then each style whose count is 0, in the order
// added, so a later style wins over an earlier one and over the base.
void Element::apply_styles() {
    auto apply = [&](const std::map<Rml::PropertyId, Rml::Property>& map) {
        for (const auto& [pid, property] : map) set_local_if_changed(*rml_element, pid, property);
    };
    if (!rml_element) return;
    apply(property_map);
    for (std::size_t i = 0; i < styles.size(); ++i)
        if (style_disabled_counts[i] == 0) apply(styles[i]->get_properties());
}

void Element::set_enabled(bool enable) {
    enabled = enable;
    // Passes the stored parent state again, so enabling an element under a disabled parent leaves
    // it disabled.
    propagate_disabled(disabled_from_parent);
}

// An element is disabled if its parent is or if it was switched off itself. The parent's part is
// stored even when the result stays the same, because set_enabled needs it later; the children are
// visited only when the result changes.
void Element::propagate_disabled(bool disabled_by_parent) {
    disabled_from_parent = disabled_by_parent;
    bool now_disabled = disabled_by_parent || !enabled;
    if (now_disabled == disabled) return;
    disabled = now_disabled;
    if (disabled)
        rml_element->SetAttribute("disabled", true);
    else
        rml_element->RemoveAttribute("disabled");
    if (events_enabled & event_bit(EventType::Enable)) send(EventType::Enable, EventEnable{!disabled});
    for (Element* child : children) child->propagate_disabled(disabled);
}

void Element::set_src(const std::string& src) { rml_element->SetAttribute("src", src); }
void Element::set_attribute(const std::string& name, const std::string& value) {
    rml_element->SetAttribute(name, value);
}
void Element::set_value_attribute(const std::string& value) { rml_element->SetAttribute("value", value); }
bool Element::is_class_set(const std::string& name) const { return rml_element->IsClassSet(name); }

bool Element::focus() { return rml_element->Focus(); }

// Sets both tab index and focus, since is_navigable asks for both to be Auto, and lets the engine
// choose the neighbour in all four directions.
void Element::enable_focus() {
    set_tab_index_auto();
    set_focus(1);
    for (std::uint32_t d = 0; d < 4; ++d) set_nav_auto(NavDirection(d));
}

void Element::scroll_into_view(bool smooth) {
    if (!rml_element) return;
    Rml::ScrollIntoViewOptions options;
    // Nearest scrolls just far enough to show the element, and not at all if it is already in
    // view.
    options.vertical = Rml::ScrollAlignment::Nearest;
    options.horizontal = Rml::ScrollAlignment::Nearest;
    options.behavior = smooth ? Rml::ScrollBehavior::Smooth : Rml::ScrollBehavior::Instant;
    rml_element->ScrollIntoView(options);
}

// Registers with the nearest ancestor that is already a container, so outer containers must be set
// up before inner ones; otherwise this one joins a container further up, or none.
void Element::set_as_navigation_container(NavigationType type) {
    is_navigation_container = true;
    navigation_type = type;
    for (Element* p = parent; p; p = p->parent) {
        if (p->is_navigation_container) {
            p->nav_children.push_back(this);
            break;
        }
    }
}

// Reads the engine's computed values, so style sheets count as well as properties set from code.
bool Element::is_navigable() const {
    if (!rml_element || !enabled || !rml_element->IsVisible()) return false;
    const Rml::ComputedValues& values = rml_element->GetComputedValues();
    return values.focus == Rml::Style::Focus::Auto && values.tab_index == Rml::Style::TabIndex::Auto;
}

// Queued by resource id on the current context, so a context must be open.
void Element::queue_update() { get_current_context().queue_element_update(get_resource_id()); }

// Layout values straight from the engine; these need an engine element, as there is no null check.
float Element::get_absolute_left() { return rml_element->GetAbsoluteLeft(); }
float Element::get_absolute_top() { return rml_element->GetAbsoluteTop(); }
float Element::get_offset_top() { return rml_element->GetOffsetTop(); }
float Element::get_scroll_top() { return rml_element->GetScrollTop(); }
float Element::get_client_width() { return rml_element->GetClientWidth(); }
float Element::get_client_height() { return rml_element->GetClientHeight(); }

} // namespace tarnixui
