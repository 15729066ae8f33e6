// Plugins hear of the engine's and documents' lifetimes.
#pragma once

#include <Rml/Types.h>

namespace Rml {

class Plugin {
public:
    enum EventClass { EVT_BASIC = 1 << 0, EVT_DOCUMENT = 1 << 1, EVT_ELEMENT = 1 << 2, EVT_ALL = 7 };
    virtual ~Plugin() = default;
    // Which of the hooks below are called.
    virtual int GetEventClasses() { return EVT_ALL; }
    virtual void OnInitialise() {}
    virtual void OnShutdown() {}
    virtual void OnContextCreate(Context*) {}
    virtual void OnContextDestroy(Context*) {}
    virtual void OnDocumentOpen(Context*, const String&) {}
    virtual void OnDocumentLoad(ElementDocument*) {}
    virtual void OnDocumentUnload(ElementDocument*) {}
    virtual void OnElementCreate(Element*) {}
    virtual void OnElementDestroy(Element*) {}
};

// Not owned; stays registered until Shutdown or UnregisterPlugin.
void RegisterPlugin(Plugin* plugin);
void UnregisterPlugin(Plugin* plugin);

} // namespace Rml
