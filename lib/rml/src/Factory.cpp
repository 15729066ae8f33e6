// Instancers and plugins.
#include "Controls.h"
#include "ElementState.h"
#include "PluginRegistry.h"
#include "ReplacedElements.h"

#include <Rml/ElementDocument.h>
#include <Rml/Factory.h>

#include <algorithm>
#include <mutex>

namespace Rml {

namespace {

// Maps tags to the instancers that build elements, and passes document, element and context events
// on to plugins. InstanceElement looks a tag up, falls back to a text or plain element, and
// announces the result through notify_element_create. The notify functions go through each_plugin,
// which picks plugins by their event class mask. All of this shares one Registry of raw pointers,
// and nothing here deletes what they point to.
struct Registry {
    std::unordered_map<String, ElementInstancer*> instancers;
    EventListenerInstancer* listener_instancer = nullptr;
    std::vector<Plugin*> plugins;
    ElementInstancerGeneric<detail::ElementImage> img;
    ElementInstancerGeneric<detail::ElementSvg> svg;
    ElementInstancerGeneric<ElementFormControlInput> input;
    ElementInstancerGeneric<ElementFormControlSelect> select;
    Registry() {
        instancers["img"] = &img;
        instancers["svg"] = &svg;
        instancers["input"] = &input;
        instancers["select"] = &select;
    }
};

// Made on first use and never deleted, so calls during static destruction still find it.
Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

template <typename F>
void each_plugin(int event_class, F&& f) {
    // Iterates over a copy, so a callback may register or unregister plugins without breaking the
    // loop. Such a change takes effect from the next event.
    std::vector<Plugin*> plugins = registry().plugins;
    for (Plugin* p : plugins)
        if (p->GetEventClasses() & event_class) f(p);
}

} // namespace

// A later registration replaces an earlier one, the built-in tags included. Tags are compared
// exactly, with no case folding.
void Factory::RegisterElementInstancer(const String& tag, ElementInstancer* instancer) {
    registry().instancers[tag] = instancer;
}

ElementInstancer* Factory::GetElementInstancer(const String& tag) {
    auto& r = registry();
    auto it = r.instancers.find(tag);
    return it == r.instancers.end() ? nullptr : it->second;
}

ElementPtr Factory::InstanceElement(Element* parent, const String& tag, const XMLAttributes& attributes) {
    ElementPtr e;
    if (ElementInstancer* inst = GetElementInstancer(tag))
        e = inst->InstanceElement(parent, tag, attributes);
    else if (tag == "#text")
        e = std::make_unique<ElementText>();
    else
        e = std::make_unique<Element>(tag);
    // An instancer may return null, in which case no plugin hears of it and the caller gets the
    // null.
    if (e) detail::notify_element_create(e.get());
    return e;
}

void Factory::RegisterEventListenerInstancer(EventListenerInstancer* instancer) {
    registry().listener_instancer = instancer;
}

EventListener* Factory::InstanceEventListener(const String& value, Element* element) {
    auto* inst = registry().listener_instancer;
    return inst ? inst->InstanceEventListener(value, element) : nullptr;
}

void RegisterPlugin(Plugin* plugin) {
    auto& p = registry().plugins;
    // A plugin registered twice is kept once, so it hears each event a single time.
    if (std::find(p.begin(), p.end(), plugin) == p.end()) p.push_back(plugin);
}

void UnregisterPlugin(Plugin* plugin) {
    auto& p = registry().plugins;
    p.erase(std::remove(p.begin(), p.end(), plugin), p.end());
}

namespace detail {
void notify_document_load(ElementDocument* d) {
    each_plugin(Plugin::EVT_DOCUMENT, [&](Plugin* p) { p->OnDocumentLoad(d); });
}
void notify_document_unload(ElementDocument* d) {
    each_plugin(Plugin::EVT_DOCUMENT, [&](Plugin* p) { p->OnDocumentUnload(d); });
}
void notify_element_create(Element* e) {
    each_plugin(Plugin::EVT_ELEMENT, [&](Plugin* p) { p->OnElementCreate(e); });
}
void notify_element_destroy(Element* e) {
    // Once notify_shutdown has emptied the list, elements destroyed later stop here.
    if (registry().plugins.empty()) return;
    each_plugin(Plugin::EVT_ELEMENT, [&](Plugin* p) { p->OnElementDestroy(e); });
}
void notify_context_create(Context* c) {
    each_plugin(Plugin::EVT_BASIC, [&](Plugin* p) { p->OnContextCreate(c); });
}
void notify_context_destroy(Context* c) {
    each_plugin(Plugin::EVT_BASIC, [&](Plugin* p) { p->OnContextDestroy(c); });
}
void notify_initialise() {
    each_plugin(Plugin::EVT_BASIC, [&](Plugin* p) { p->OnInitialise(); });
}
void notify_shutdown() {
    each_plugin(Plugin::EVT_BASIC, [&](Plugin* p) { p->OnShutdown(); });
    // Cleared only after the round of OnShutdown calls, which needs the list.
    registry().plugins.clear();
}
} // namespace detail

} // namespace Rml
