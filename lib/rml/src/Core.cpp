// Process-wide state: interfaces, contexts, fonts and logging.
#include "FontEngine.h"
#include "PluginRegistry.h"
#include "RenderContext.h"

#include <Rml/Core.h>
#include <platform/log.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace Rml {

namespace {
// Holds what the free functions below share. `contexts` owns each context; the `system` and
// `render` pointers are only borrowed and never deleted here.
struct Globals {
    SystemInterface default_system;
    SystemInterface* system = nullptr;
    RenderInterface* render = nullptr;
    std::vector<std::unique_ptr<Context>> contexts;
    bool initialised = false;
};
Globals& globals() {
    // Built on first use and never destroyed, so it stays usable while other statics are being
    // torn down.
    static Globals* g = new Globals();
    return *g;
}
} // namespace

double SystemInterface::GetElapsedTime() {
    // The clock starts at the first call, which therefore returns roughly zero.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
bool SystemInterface::LogMessage(Log::Type type, const String& message) {
    // Indexed by the numeric value of `type`, so the order must match the enumerators of
    // Log::Type.
    static const char* const names[] = {"error", "warning", "info", "debug"};
    platform::log_error("[rml %s] %s", names[type], message.c_str());
    return true;
}
void SystemInterface::SetClipboardText(const String& text) { clipboard_ = text; }
void SystemInterface::GetClipboardText(String& text) { text = clipboard_; }

void Log::Message(Type type, const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 1023 characters plus the terminator.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    GetSystemInterface()->LogMessage(type, buffer);
}

void SetSystemInterface(SystemInterface* s) { globals().system = s; }
SystemInterface* GetSystemInterface() {
    auto& g = globals();
    // Passing null to SetSystemInterface brings the built-in default back.
    return g.system ? g.system : &g.default_system;
}
void SetRenderInterface(RenderInterface* r) { globals().render = r; }
RenderInterface* GetRenderInterface() { return globals().render; }

bool Initialise() {
    auto& g = globals();
    if (g.initialised) return true;
    // Set before the plugins are told, so a nested call returns at once instead of notifying
    // again.
    g.initialised = true;
    detail::notify_initialise();
    return true;
}

void Shutdown() {
    auto& g = globals();
    while (!g.contexts.empty()) {
        // Plugins hear of each context while it still exists; the newest goes first.
        detail::notify_context_destroy(g.contexts.back().get());
        g.contexts.pop_back();
    }
    detail::notify_shutdown();
    // Fonts go only after the contexts have been destroyed.
    detail::release_fonts();
    g.initialised = false;
}

Context* CreateContext(const String& name, Vector2i dimensions, RenderInterface* render_interface) {
    auto& g = globals();
    // Names are unique: a duplicate yields null and leaves the existing context alone.
    if (GetContext(name)) return nullptr;
    auto c = std::make_unique<Context>(name, dimensions, render_interface ? render_interface : g.render);
    Context* raw = c.get();
    g.contexts.push_back(std::move(c));
    // Sent once the context is stored, so a plugin can already find it by name.
    detail::notify_context_create(raw);
    return raw;
}

bool RemoveContext(const String& name) {
    auto& g = globals();
    for (auto it = g.contexts.begin(); it != g.contexts.end(); ++it)
        if ((*it)->GetName() == name) {
            detail::notify_context_destroy(it->get());
            g.contexts.erase(it);
            // Erasing invalidates `it`, so the loop must not continue.
            return true;
        }
    return false;
}

Context* GetContext(const String& name) {
    for (auto& c : globals().contexts)
        if (c->GetName() == name) return c.get();
    return nullptr;
}
int GetNumContexts() { return int(globals().contexts.size()); }

bool LoadFontFace(const String& path, bool fallback, Style::FontWeight weight) {
    return detail::load_font_face_file(path, fallback, weight);
}
bool LoadFontFace(const byte* data, int size, const String& family, Style::FontStyle style, Style::FontWeight weight,
                  bool fallback) {
    return detail::load_font_face_memory(data, size, family, style, weight, fallback);
}

bool ReleaseTexture(const String& source) {
    bool any = false;
    // The release call stands left of `||` so that it runs for every context; swapped, the first
    // success would skip the rest.
    for (auto& c : globals().contexts) any = c->GetRenderContext().release(source) || any;
    return any;
}
void ReleaseTextures() {
    for (auto& c : globals().contexts) c->GetRenderContext().release_all();
}

} // namespace Rml
