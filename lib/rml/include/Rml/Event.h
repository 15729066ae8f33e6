// Events and listeners.
#pragma once

#include <Rml/Types.h>

namespace Rml {

// Carries one event's target, id, type name and parameters to listeners, together with the state
// of its dispatch. The dispatcher sets the phase and the current element as it goes, and a
// listener reads them from the event passed to ProcessEvent. A stop request only sets flags on the
// event, so it takes effect when the dispatcher checks IsPropagating and IsImmediatePropagating.
enum class EventPhase { None = 0, Capture = 1, Target = 2, Bubble = 4 };

enum class EventId : uint16_t {
    Invalid,
    Mousedown,
    Mouseup,
    Click,
    Dblclick,
    Mouseover,
    Mouseout,
    Mousemove,
    Mousescroll,
    Focus,
    Blur,
    Keydown,
    Keyup,
    Textinput,
    Change,
    Submit,
    Scroll,
    Resize,
    Load,
    Unload,
    Show,
    Hide,
    Dragstart,
    Drag,
    Dragend,
    Dragover,
    Dragout,
    Dragdrop,
    Custom
};

class Event {
public:
    Event(Element* target, EventId id, String type, Dictionary parameters, bool interruptible);

    EventId GetId() const { return id_; }
    const String& GetType() const { return type_; }
    EventPhase GetPhase() const { return phase_; }
    Element* GetTargetElement() const { return target_; }
    Element* GetCurrentElement() const { return current_; }

    // T is deduced from the fallback, so 0 asks for an int and 0.0f for a float. The fallback
    // comes back both when the name is absent and when the stored value does not convert to T.
    template <typename T>
    T GetParameter(const String& name, const T& fallback) const {
        auto it = parameters_.find(name);
        return it == parameters_.end() ? fallback : it->second.Get<T>(fallback);
    }
    const Dictionary& GetParameters() const { return parameters_; }

    bool IsPropagating() const { return !stopped_; }
    void StopPropagation() {
        if (interruptible_) stopped_ = true;
    }
    bool IsImmediatePropagating() const { return !stopped_immediate_; }
    // Sets both flags, so IsPropagating turns false here as well. On an event that is not
    // interruptible the call does nothing.
    void StopImmediatePropagation() {
        if (interruptible_) stopped_ = stopped_immediate_ = true;
    }
    bool IsInterruptible() const { return interruptible_; }

    // Used by the dispatcher.
    void SetPhase(EventPhase phase) { phase_ = phase; }
    void SetCurrentElement(Element* e) { current_ = e; }

private:
    Element* target_;
    Element* current_ = nullptr;
    EventId id_;
    String type_;
    Dictionary parameters_;
    EventPhase phase_ = EventPhase::None;
    bool interruptible_;
    bool stopped_ = false;
    bool stopped_immediate_ = false;
};

class EventListener {
public:
    virtual ~EventListener() = default;
    virtual void ProcessEvent(Event& event) = 0;
    virtual void OnAttach(Element*) {}
    virtual void OnDetach(Element*) {}
};

// Builds listeners for "on..." attributes found in markup.
class EventListenerInstancer {
public:
    virtual ~EventListenerInstancer() = default;
    virtual EventListener* InstanceEventListener(const String& value, Element* element) = 0;
};

} // namespace Rml
