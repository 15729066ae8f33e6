// Element instancers: custom tags in markup and in CreateElement.
#pragma once

#include <Rml/Element.h>

namespace Rml {

class ElementInstancer {
public:
    virtual ~ElementInstancer() = default;
    virtual ElementPtr InstanceElement(Element* parent, const String& tag, const XMLAttributes& attributes) = 0;
    virtual void ReleaseElement(Element* element) { delete element; }
};

template <typename T>
class ElementInstancerGeneric : public ElementInstancer {
public:
    ElementPtr InstanceElement(Element*, const String& tag, const XMLAttributes&) override {
        return ElementPtr(new T(tag));
    }
};

class Factory {
public:
    // Not owned. A later registration for the same tag replaces the earlier one.
    static void RegisterElementInstancer(const String& tag, ElementInstancer* instancer);
    static ElementInstancer* GetElementInstancer(const String& tag);
    static ElementPtr InstanceElement(Element* parent, const String& tag, const XMLAttributes& attributes);
    // Not owned; builds listeners for "on..." attributes of markup.
    static void RegisterEventListenerInstancer(EventListenerInstancer* instancer);
    static EventListener* InstanceEventListener(const String& value, Element* element);
};

} // namespace Rml
