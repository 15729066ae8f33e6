#pragma once

// The record behind a ContextId and the per-thread notion of the open context.

#include "core/slot_map.h"

#include <tarnixui/document.h>
#include <tarnixui/element.h>
#include <tarnixui/ui_context.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tarnixui {

struct UiContext {
    std::mutex mutex;
    SlotMap<std::unique_ptr<Style>> resources;
    Rml::ElementDocument* document = nullptr;
    std::unique_ptr<Document> root;
    Element* autofocus_element = nullptr;
    // Ids, not pointers: an element destroyed before the sweep is skipped there.
    std::vector<ResourceId> loose_elements;
    std::set<std::uint32_t> pending_updates;
    std::vector<std::pair<std::string, ResourceId>> pending_texts;
    bool takes_input = true;
    bool takes_mouse = true;
};

namespace detail {

// The calling thread's open context, or null.
UiContext* open_context();
ContextId open_context_id();
// The open record, or the fatal error `code` when none is open.
UiContext& require_open(ContextErr code);
// Forgets the base sheet and its plugin, for the engine's shutdown.
void unregister_base_style_sheet();

// While one lives, the calling thread runs a mod's code (a queued UI
// callback): a misuse of contexts there is the mod's, and its fatal message
// says so.
class ModCodeScope {
public:
    ModCodeScope();
    ~ModCodeScope();
    ModCodeScope(const ModCodeScope&) = delete;
    ModCodeScope& operator=(const ModCodeScope&) = delete;
};

} // namespace detail

} // namespace tarnixui
