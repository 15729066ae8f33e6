// The element: a node of a document tree with attributes, style, box and events.
#pragma once

#include <Rml/Box.h>
#include <Rml/ComputedValues.h>
#include <Rml/Event.h>
#include <Rml/Property.h>

#include <cstddef>

namespace Rml {

namespace detail {
struct ElementState;
}

enum class ScrollAlignment { Start, Center, End, Nearest };
enum class ScrollBehavior { Auto, Smooth, Instant };
struct ScrollIntoViewOptions {
    ScrollAlignment vertical = ScrollAlignment::Start;
    ScrollAlignment horizontal = ScrollAlignment::Nearest;
    ScrollBehavior behavior = ScrollBehavior::Instant;
};

class Element {
public:
    explicit Element(const String& tag);
    virtual ~Element();
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    // Tree. DOM children come first; internal (non-DOM) children of controls follow.
    Element* AppendChild(ElementPtr child, bool dom_element = true);
    Element* InsertBefore(ElementPtr child, Element* adjacent);
    // Takes `child` out of this element; the caller receives ownership.
    ElementPtr RemoveChild(Element* child);
    bool HasChildNodes() const;
    Element* GetParentNode() const;
    int GetNumChildren(bool include_non_dom_elements = false) const;
    Element* GetChild(int index) const; // index over all children, DOM ones first
    Element* GetFirstChild() const;
    Element* GetLastChild() const;
    Element* GetNextSibling() const;
    Element* GetPreviousSibling() const;
    ElementDocument* GetOwnerDocument() const;
    Context* GetContext() const;
    Element* GetElementById(const String& id);
    void GetElementsByTagName(ElementList& out, const String& tag);

    // Identity and attributes.
    const String& GetTagName() const;
    const String& GetId() const;
    void SetId(const String& id);
    void SetAttribute(const String& name, const Variant& value);
    template <typename T>
    void SetAttribute(const String& name, const T& value) {
        SetAttribute(name, Variant(value));
    }
    const Variant* GetAttribute(const String& name) const;
    template <typename T>
    T GetAttribute(const String& name, const T& fallback) const {
        const Variant* v = GetAttribute(name);
        return v ? v->Get<T>(fallback) : fallback;
    }
    bool HasAttribute(const String& name) const;
    void RemoveAttribute(const String& name);
    const ElementAttributes& GetAttributes() const;

    // Classes and pseudo-classes (hover, active, focus, checked are also set by the engine).
    void SetClass(const String& name, bool activate);
    bool IsClassSet(const String& name) const;
    void SetClassNames(const String& names);
    String GetClassNames() const;
    void SetPseudoClass(const String& name, bool activate);
    bool IsPseudoClassSet(const String& name) const;

    // Local (inline) properties win over every sheet rule.
    bool SetProperty(const String& name, const String& value);
    bool SetProperty(PropertyId id, const Property& property);
    void RemoveProperty(const String& name);
    void RemoveProperty(PropertyId id);
    const Property* GetLocalProperty(PropertyId id) const;
    // The cascaded value: local, then the sheet, then inherited or default.
    const Property* GetProperty(PropertyId id);
    const ComputedValues& GetComputedValues();

    // Inner markup: text, entities and elements; replaces every DOM child.
    void SetInnerRML(const String& rml);
    String GetInnerRML() const;

    // Focus, clicks and events.
    bool Focus();
    // The focused element when it is this one or inside it, else this element.
    Element* GetFocusLeafNode();
    void Blur();
    void Click();
    void AddEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);
    void AddEventListener(EventId id, EventListener* listener, bool in_capture_phase = false);
    void RemoveEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);
    void RemoveEventListener(EventId id, EventListener* listener, bool in_capture_phase = false);
    // Returns true when the event ran its course without being stopped.
    bool DispatchEvent(const String& type, const Dictionary& parameters);
    bool DispatchEvent(EventId id, const Dictionary& parameters);

    // Geometry of the last layout, in context pixels.
    float GetAbsoluteLeft();
    float GetAbsoluteTop();
    Vector2f GetAbsoluteOffset(BoxArea area = BoxArea::Border);
    Vector2f GetRelativeOffset(BoxArea area = BoxArea::Border); // from the parent's border box
    float GetOffsetLeft();
    float GetOffsetTop();
    float GetOffsetWidth();
    float GetOffsetHeight();
    float GetClientLeft();
    float GetClientTop();
    float GetClientWidth();
    float GetClientHeight();
    float GetScrollLeft();
    float GetScrollTop();
    void SetScrollLeft(float scroll_left);
    void SetScrollTop(float scroll_top);
    float GetScrollWidth();
    float GetScrollHeight();
    void ScrollIntoView(const ScrollIntoViewOptions& options);
    void ScrollIntoView(bool align_with_top = true);
    const Box& GetBox();
    // The element's own display and visibility; ancestors are not consulted.
    bool IsVisible();
    bool IsPointWithinElement(Vector2f point);

    // Hooks for controls and custom elements.
    virtual void OnAttributeChange(const ElementAttributes& changed_attributes);
    virtual void OnChildAdd(Element* child);
    virtual void OnChildRemove(Element* child);
    virtual void OnUpdate();
    // Content size for replaced elements (images, inputs); false for ordinary ones.
    virtual bool GetIntrinsicDimensions(Vector2f& dimensions, float& ratio);
    // Runs after an event has gone through all listeners, unless it was stopped.
    virtual void ProcessDefaultAction(Event& event);
    // Extra geometry drawn after the element's background and before its children.
    virtual void OnRender();

    // Engine-internal state: layout, style and render bookkeeping.
    detail::ElementState& GetState() { return *state_; }
    const detail::ElementState& GetState() const { return *state_; }

    // An element made with new (make_unique included) and its state are one block,
    // the state after the element: a pass over the tree reads both for every element.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}

private:
    detail::ElementState* state_;
};

// A run of text in the tree (tag "#text").
class ElementText : public Element {
public:
    ElementText();
    void SetText(const String& text);
    const String& GetText() const;
};

} // namespace Rml
