/*
 * Keeps the process-wide table of UI contexts and, for each thread, the one context it has open. A
 * caller opens a context by its handle, which takes the UI mutex and then the context's lock,
 * works on its resources and closes it; methods that change resources end the process if no
 * context or a different one is open. New elements, update requests and texts collect in the
 * record until process_updates delivers them. destroy_all_contexts tears everything down, and a
 * plugin combines the base style sheet into documents as they load.
 */
#include "core/context_record.h"
#include "platform/log.h"

#include <tarnixui/folders.h>
#include <tarnixui/theme.h>
#include <tarnixui/ui_context.h>
#include <tarnixui/ui_runtime.h>

#include <Rml/Core.h>
#include <Rml/ElementDocument.h>
#include <Rml/Plugin.h>
#include <Rml/StyleSheet.h>

#include <omnivale/error_handling.h>
#include <tarnix/runtime_state.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace tarnixui {

namespace {

// Guards the table, not the contexts in it: lookup() lets go of it before returning, so a record's
// contents need the context's own lock.
std::recursive_mutex g_context_table_mutex;

// The table lives for the whole process and is never destroyed: a program that
// exits without stop_ui still has live contexts, whose elements would reach the
// engine and this table from static destruction in an arbitrary order.
struct ContextTable {
    SlotMap<std::unique_ptr<UiContext>> contexts;
    std::unordered_map<Rml::ElementDocument*, ContextId> documents;
};
ContextTable& table() {
    static ContextTable* const instance = new ContextTable;
    return *instance;
}

// A thread has at most one context open. The id and the record are set and cleared together, so a
// null record means none is open.
thread_local ContextId t_open_id = null_context;
thread_local UiContext* t_open_record = nullptr;
// A depth and not a flag, so that nested scopes keep the thread marked until the outermost one
// ends.
thread_local int t_mod_code_depth = 0;

// Shared by every context created without a document; never findable by document.
Rml::ElementDocument* empty_document() {
    static Rml::ElementDocument* doc = new Rml::ElementDocument("");
    return doc;
}

// Null before load_base_style_sheet and after unregister_base_style_sheet; documents loaded then
// keep their styles as they are.
std::shared_ptr<Rml::StyleSheetContainer> g_base_style_sheet;

class InitializeBaseRcssPlugin : public Rml::Plugin {
public:
    int GetEventClasses() override { return EVT_DOCUMENT; }
    void OnDocumentLoad(Rml::ElementDocument* document) override {
        if (!g_base_style_sheet) return;
        // A document with styles gets the base sheet combined with them. One without gets the base
        // combined with an empty container, which makes a container of its own instead of sharing
        // the base.
        const auto& own = document->GetStyleSheetContainer();
        if (own)
            document->SetStyleSheetContainer(own->CombineStyleSheetContainer(*g_base_style_sheet));
        else
            document->SetStyleSheetContainer(
                g_base_style_sheet->CombineStyleSheetContainer(Rml::StyleSheetContainer()));
    }
};
InitializeBaseRcssPlugin g_base_rcss_plugin;
bool g_base_plugin_registered = false;

// Null for a null or stale handle. The pointer stays good after the lock is dropped because
// records live on the heap and are removed only when destroy_all_contexts clears the whole table.
UiContext* lookup(ContextId id) {
    std::lock_guard lock(g_context_table_mutex);
    std::unique_ptr<UiContext>* record = table().contexts.get(id.value);
    return record ? record->get() : nullptr;
}

// The open record when it is this context; the errors for none open and another open.
UiContext& require_this_open(ContextId id, ContextErr none_open, ContextErr other_open) {
    if (!t_open_record) context_error(none_open);
    if (t_open_id != id) context_error(other_open);
    return *t_open_record;
}

// Destroys an element resource and what it owns, with the context open.
void destroy_element_in(UiContext& ctx, ContextId id, Element* element);

} // namespace

namespace detail {
UiContext* open_context() { return t_open_record; }
ContextId open_context_id() { return t_open_id; }
// For code that works in whichever context is open; the caller picks the error that names its
// operation.
UiContext& require_open(ContextErr code) {
    if (!t_open_record) context_error(code);
    return *t_open_record;
}
ModCodeScope::ModCodeScope() { ++t_mod_code_depth; }
ModCodeScope::~ModCodeScope() { --t_mod_code_depth; }
} // namespace detail

const char* context_error_message(ContextErr code) {
    // Indexed by the numeric value of ContextErr, so the order here must follow the enum. A code
    // past the end gets the fallback text.
    static const char* const messages[] = {
        "Attempted to open a UI context without closing another UI context",
        "Attempted to open an invalid UI context",
        "Attempted to close a UI context without one being open",
        "Attempted to close a different UI context than the one that's open",
        "Attempted to destroy an invalid UI element",
        "Attempted to get the current UI context with no UI context open",
        "Attempted to create a UI resource with no open UI context",
        "Attempted to create a UI resource in a different UI context than the one that's open",
        "Attempted to update a UI element with no open UI context",
        "Attempted to update a UI element in a different UI context than the one that's open",
        "Attempted to set the text of a UI element with no open UI context",
        "Attempted to set the text of a UI element in a different UI context than the one that's open",
        "Attempted to get a UI resource with no open UI context",
        "Failed to get a UI resource from the current open UI context",
        "Attempted to destroy a UI resource with no open UI context",
        "Attempted to destroy a UI resource in a different UI context than the one that's open",
        "Attempted to destroy a UI resource that doesn't exist in the current context",
        "Attempted to get the document of an invalid UI context",
        "Attempted to get the autofocus element of an invalid UI context",
        "Attempted to set the autofocus element of an invalid UI context",
        "Internal error in UI context",
    };
    std::uint32_t index = std::uint32_t(code);
    return index < std::size(messages) ? messages[index] : "Unknown UI context error";
}

// Callers use their pointers right after calling this without another check, so it must not
// return.
void context_error(ContextErr code) {
    // During shutdown the error is not shown. The output is flushed by hand and _Exit skips static
    // destructors and exit handlers, which could otherwise touch a UI that is half gone.
    if (tarnix::is_quitting()) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    }
    // Only a mod's own code may be blamed: the menus run outside every mod.
    const char* origin = t_mod_code_depth > 0 ? "Fatal error in mod - " : "Fatal error - ";
    std::string text = origin + std::string(context_error_message(code)) + ".";
    show_error_message_and_wait(text.c_str());
    omnivale::error_handling::quick_exit("lib/TarnixFrontend/tarnixui/src/core/ui_context.cpp", __LINE__,
                                         "context_error", 1);
}

// Builds the record under the table's lock, so no other thread can find the handle before its
// document and root are set. Passing the same document again makes a second context, and the
// document then maps to the newer one.
ContextId create_context_for_document(Rml::ElementDocument* doc) {
    Rml::ElementDocument* document = doc ? doc : empty_document();
    std::lock_guard lock(g_context_table_mutex);
    ContextId id{table().contexts.allocate()};
    auto& slot = *table().contexts.get(id.value);
    slot = std::make_unique<UiContext>();
    UiContext& ctx = *slot;
    ctx.document = document;
    // The root's id is reserved without the element tag; its slot holds a
    // wrapper, while the Document itself lives in the record.
    ResourceId root_id{ctx.resources.allocate()};
    // The root takes the first slot of a new map, so it has index 0 and generation 1 in each
    // context.
    ctx.root = std::make_unique<Document>(root_id, document);
    *ctx.resources.get(root_id.value) = std::make_unique<Element>(root_id, static_cast<Rml::Element*>(document));
    if (doc) table().documents[doc] = id;
    return id;
}

ContextId create_context() {
    Rml::ElementDocument* doc = create_empty_document();
    ContextId id = create_context_for_document(doc);
    // If no document could be made, the context rests on the shared empty one and is still
    // returned.
    if (doc) {
        // Opened for the UI mutex, which a change to an engine document needs.
        id.open();
        doc->SetSourceURL((get_assets_path("") / "").string());
        id.close();
        doc->Hide();
    }
    return id;
}

// Both failures are fatal. Opening the same context twice on one thread also counts as one; code
// that may already be inside it uses open_if_not_open().
void ContextId::open() {
    if (t_open_record) context_error(ContextErr::OpenWithoutClosing);
    UiContext* ctx = lookup(*this);
    if (!ctx) context_error(ContextErr::OpenInvalidContext);
    // The engine's update and render run under the UI mutex alone, so a thread
    // that changes elements holds it too while its context is open: first the
    // UI mutex, then the context's lock.
    ui_mutex().lock();
    ctx->mutex.lock();
    // Set only once both locks are held, so a non-null record also tells the thread that it owns
    // them.
    t_open_record = ctx;
    t_open_id = *this;
}

// True means that this call opened the context and the caller must close it; false leaves it to
// whoever opened it. With a different context open, open() raises its error.
bool ContextId::open_if_not_open() {
    if (t_open_record && t_open_id == *this) return false;
    open();
    return true;
}

void ContextId::close() {
    if (!t_open_record) context_error(ContextErr::CloseWithoutOpen);
    if (t_open_id != *this) context_error(ContextErr::CloseWrongContext);
    UiContext* ctx = t_open_record;
    // The thread's state is cleared while the locks are still held, and they are released in the
    // reverse order of open().
    t_open_record = nullptr;
    t_open_id = null_context;
    ctx->mutex.unlock();
    ui_mutex().unlock();
}

ContextId try_close_current_context() {
    // Copied because close() resets t_open_id. The caller can use the returned id to open the
    // context again; it is null if none was open.
    ContextId id = t_open_id;
    if (t_open_record) id.close();
    return id;
}

ContextId get_current_context() {
    if (!t_open_record) context_error(ContextErr::GetContextWithoutOpen);
    return t_open_id;
}

// Null for a document that no context was created with.
ContextId get_context_from_document(Rml::ElementDocument* doc) {
    std::lock_guard lock(g_context_table_mutex);
    auto it = table().documents.find(doc);
    return it == table().documents.end() ? null_context : it->second;
}

// Works from the handle alone, with no need for the context to be open, but an invalid handle is
// fatal. The same goes for the root, autofocus and last-focused accessors.
Rml::ElementDocument* ContextId::get_document() {
    UiContext* ctx = lookup(*this);
    if (!ctx) context_error(ContextErr::GetDocumentInvalidContext);
    return ctx->document;
}

Document* ContextId::get_root_element() {
    UiContext* ctx = lookup(*this);
    if (!ctx) context_error(ContextErr::GetDocumentInvalidContext);
    return ctx->root.get();
}

Element* ContextId::get_autofocus_element() {
    UiContext* ctx = lookup(*this);
    if (!ctx) context_error(ContextErr::GetAutofocusInvalidContext);
    return ctx->autofocus_element;
}

void ContextId::set_autofocus_element(Element* element) {
    UiContext* ctx = lookup(*this);
    if (!ctx) context_error(ContextErr::SetAutofocusInvalidContext);
    ctx->autofocus_element = element;
}

Element* ContextId::get_last_focused_element() {
    UiContext* ctx = lookup(*this);
    if (!ctx) context_error(ContextErr::GetDocumentInvalidContext);
    return ctx->root->get_last_focused();
}

// Finds the wrapper of the engine's focused element by comparing id strings, which works because
// add_resource gives each element an id made from its resource number. Null if the document is in
// no engine context, nothing has focus, or the focused element has no wrapper here.
Element* ContextId::get_focused_element() {
    UiContext& ctx = require_this_open(*this, ContextErr::AddResourceWithoutOpen, ContextErr::AddResourceToWrongContext);
    Rml::Context* rml_context = ctx.document->GetContext();
    if (!rml_context) return nullptr;
    Rml::Element* focused = rml_context->GetFocusElement();
    if (!focused) return nullptr;
    const std::string& focused_id = focused->GetId();
    Element* found = nullptr;
    ctx.resources.for_each([&](std::uint32_t, std::unique_ptr<Style>& value) {
        // for_each cannot be stopped early, so after a match the remaining slots are skipped. Null
        // values are slots reserved but not yet filled.
        if (found || !value || !value->is_element()) return;
        auto* element = static_cast<Element*>(value.get());
        if (element->get_id() == focused_id) found = element;
    });
    return found;
}

// An invalid context answers false here instead of ending the process, so a handle that may be
// stale can be asked.
bool ContextId::takes_input() {
    UiContext* ctx = lookup(*this);
    return ctx && ctx->takes_input;
}

bool ContextId::takes_mouse() {
    UiContext* ctx = lookup(*this);
    return ctx && ctx->takes_mouse;
}

// Splits creation in two: the slot exists from here on but holds null until add_resource fills it,
// so an object can know its id while it is being built. Code that walks the slots must expect
// nulls.
ResourceId ContextId::reserve_resource_id(bool is_element) {
    UiContext& ctx = require_this_open(*this, ContextErr::AddResourceWithoutOpen, ContextErr::AddResourceToWrongContext);
    std::uint32_t handle = ctx.resources.allocate();
    // The tag marks the id as an element's and is no part of the slot map's handle, so it is
    // masked off before each lookup.
    return ResourceId{is_element ? handle | element_tag_bit : handle};
}

// Takes ownership of the object on entry. The id must come from reserve_resource_id on this same
// context, or the slot lookup fails and ends the process.
Style* ContextId::add_resource(ResourceId id, Style* owned) {
    std::unique_ptr<Style> object(owned);
    UiContext& ctx = require_this_open(*this, ContextErr::AddResourceWithoutOpen, ContextErr::AddResourceToWrongContext);
    std::unique_ptr<Style>* slot = ctx.resources.get(id.value & ~element_tag_bit);
    if (!slot) context_error(ContextErr::AddResourceToWrongContext);
    *slot = std::move(object);
    Style* stored = slot->get();
    if (stored->is_element()) {
        auto* element = static_cast<Element*>(stored);
        element->owner_context = *this;
        // The type name, a dash and the full id value, tag bit included. The number keeps the ids
        // of two elements of one type apart, which get_focused_element relies on.
        element->set_id(std::string(element->get_type_name()) + "-" + std::to_string(id.value));
        // Each new element gets an Update event in the next pass without asking for one.
        ctx.pending_updates.insert(id.value);
    }
    return stored;
}

// Keeps the id and not the pointer, so teardown can check that the element still exists.
void ContextId::add_loose_element(Element* element) {
    UiContext& ctx = require_this_open(*this, ContextErr::AddResourceWithoutOpen, ContextErr::AddResourceToWrongContext);
    ctx.loose_elements.push_back(element->get_resource_id());
}

void ContextId::queue_element_update(ResourceId id) {
    UiContext& ctx =
        require_this_open(*this, ContextErr::UpdateElementWithoutContext, ContextErr::UpdateElementInWrongContext);
    bool is_root = id == ctx.root->get_resource_id();
    if (!is_root && !ctx.resources.contains(id.value & ~element_tag_bit))
        context_error(ContextErr::UpdateElementInWrongContext);
    // A set, so an element queued three times before the pass gets one Update event.
    ctx.pending_updates.insert(id.value);
}

void ContextId::queue_set_text(Element* element, std::string text) {
    UiContext& ctx =
        require_this_open(*this, ContextErr::SetTextElementWithoutContext, ContextErr::SetTextElementInWrongContext);
    // Stored with the id, so the text is dropped if the element is destroyed before the pass.
    ctx.pending_texts.emplace_back(std::move(text), element->get_resource_id());
}

Style* ContextId::get_resource(ResourceId id) {
    UiContext& ctx = require_this_open(*this, ContextErr::GetResourceWithoutOpen, ContextErr::GetResourceWithoutOpen);
    std::unique_ptr<Style>* slot = ctx.resources.get(id.value & ~element_tag_bit);
    // The full id is compared, so an element's id without its tag fails even though it finds the
    // slot. A slot that is reserved but empty fails too.
    if (!slot || !*slot || (*slot)->get_resource_id() != id) context_error(ContextErr::GetResourceFailed);
    return slot->get();
}

void ContextId::destroy_resource(ResourceId id) {
    UiContext& ctx =
        require_this_open(*this, ContextErr::DestroyResourceWithoutOpen, ContextErr::DestroyResourceInWrongContext);
    std::uint32_t handle = id.value & ~element_tag_bit;
    std::unique_ptr<Style>* slot = ctx.resources.get(handle);
    if (!slot) context_error(ContextErr::DestroyResourceNotFound);
    // Out of the slot first: the destructor may destroy further resources.
    std::unique_ptr<Style> object = std::move(*slot);
    // Released before the destructor runs, so the handle is already stale if code called from
    // there uses it: a nested destroy of the same id ends in the not-found error and not in a
    // second delete.
    ctx.resources.release(handle);
    object.reset();
}

void ContextId::destroy_element(Element* element) {
    UiContext& ctx =
        require_this_open(*this, ContextErr::DestroyResourceWithoutOpen, ContextErr::DestroyResourceInWrongContext);
    destroy_element_in(ctx, *this, element);
}

namespace {

// Removes what refers to the element while it still exists, then destroys it. The check comes
// first because the later steps change the parent and the context.
void destroy_element_in(UiContext& ctx, ContextId id, Element* element) {
    ResourceId rid = element->get_resource_id();
    if (!ctx.resources.contains(rid.value & ~element_tag_bit)) context_error(ContextErr::DestroyResourceNotFound);
    ctx.root->forget_element(element);
    // A raw pointer, which would dangle once the element is gone.
    if (ctx.autofocus_element == element) ctx.autofocus_element = nullptr;
    // Unlinked from its parent, so that clearing the parent's children later
    // does not destroy it a second time.
    if (Element* parent = element->get_parent()) {
        // get_children() gives a const reference to the parent's own list; the cast lets the entry
        // be removed in place.
        auto& siblings = const_cast<std::vector<Element*>&>(parent->get_children());
        std::erase(siblings, element);
    }
    // Does nothing for an element that was never loose.
    std::erase(ctx.loose_elements, rid);
    id.destroy_resource(rid);
}

} // namespace

// Delivers Update events first and applies texts second. The context must already be open on this
// thread.
void ContextId::process_updates() {
    if (!t_open_record || t_open_id != *this) context_error(ContextErr::InternalError);
    UiContext& ctx = *t_open_record;
    // Taken out before any handler runs. Updates that handlers queue go into the emptied set and
    // wait for the next call, so an element that requeues itself on each Update cannot keep this
    // loop going.
    std::set<std::uint32_t> updates = std::move(ctx.pending_updates);
    ctx.pending_updates.clear();
    for (std::uint32_t handle : updates) {
        // The root's id carries no element tag, so it is recognised by value, and its event goes
        // to the Document in the record, not to the wrapper in the slot.
        if (handle == ctx.root->get_resource_id().value) {
            ctx.root->handle_event(Event{EventType::Update, std::monostate{}});
        } else if ((handle & 0xC0000000u) == element_tag_bit) {
            // An earlier handler may have destroyed this element. Its slot's generation has then
            // moved on, the lookup gives null and the event is dropped.
            std::unique_ptr<Style>* slot = ctx.resources.get(handle & ~element_tag_bit);
            if (slot && *slot && (*slot)->is_element())
                static_cast<Element*>(slot->get())->handle_event(Event{EventType::Update, std::monostate{}});
        }
    }
    // Taken after the updates, so texts queued by the handlers above are applied in this same
    // pass.
    auto texts = std::move(ctx.pending_texts);
    ctx.pending_texts.clear();
    for (auto& [text, rid] : texts) {
        std::unique_ptr<Style>* slot = ctx.resources.get(rid.value & ~element_tag_bit);
        if (slot && *slot && (*slot)->is_element())
            static_cast<Element*>(slot->get())->get_rml_element()->SetInnerRML(text);
    }
}

void destroy_all_contexts() {
    hide_all_contexts();
    // The same order as everywhere else: the UI mutex, a context's lock, the
    // table's lock only for its short lookups.
    std::lock_guard ui_lock(ui_mutex());
    // The handles are collected first, so that destructors run without the table's lock.
    std::vector<std::uint32_t> ids;
    {
        std::lock_guard lock(g_context_table_mutex);
        table().contexts.for_each([&](std::uint32_t handle, std::unique_ptr<UiContext>&) { ids.push_back(handle); });
    }
    for (std::uint32_t handle : ids) {
        UiContext& ctx = *lookup(ContextId{handle});
        std::lock_guard context_lock(ctx.mutex);
        ContextId id{handle};
        // open() would raise an error if the caller had a context open, so the thread's state is
        // swapped by hand here and put back at the end of each round.
        ContextId previous_id = t_open_id;
        UiContext* previous = t_open_record;
        t_open_record = &ctx;
        t_open_id = id;
        ctx.root->clear_children();
        // Iterates over a copy because destroy_element_in erases from loose_elements. An entry
        // that went along with an earlier one is found missing and skipped.
        for (ResourceId rid : std::vector<ResourceId>(ctx.loose_elements)) {
            std::unique_ptr<Style>* slot = ctx.resources.get(rid.value & ~element_tag_bit);
            if (slot && *slot) destroy_element_in(ctx, id, static_cast<Element*>(slot->get()));
        }
        ctx.loose_elements.clear();
        // Elements built without a parent own their engine elements; they go
        // now, with the context open, before the document that may hold them.
        for (;;) {
            // Finds one parentless element, destroys it and searches again from the start, since a
            // destructor may take further elements with it and the map must not change during
            // for_each. Wrappers are left for the reset below.
            Element* top = nullptr;
            ctx.resources.for_each([&](std::uint32_t, std::unique_ptr<Style>& value) {
                if (top || !value || !value->is_element()) return;
                auto* element = static_cast<Element*>(value.get());
                if (!element->get_parent() && !element->is_wrapper_element()) top = element;
            });
            if (!top) break;
            destroy_element_in(ctx, id, top);
        }
        // The remaining values are destroyed while the map still answers lookups; only then are
        // its pages dropped.
        ctx.resources.for_each([](std::uint32_t, std::unique_ptr<Style>& value) { value.reset(); });
        ctx.resources.clear();
        ctx.pending_texts.clear();
        ctx.pending_updates.clear();
        // The root goes last because destroy_element_in uses it for each element.
        ctx.root.reset();
        t_open_record = previous;
        t_open_id = previous_id;
    }
    std::lock_guard lock(g_context_table_mutex);
    // Each context's lock was released at the end of its round, so no mutex is destroyed while
    // held.
    table().contexts.clear();
    table().documents.clear();
}

// Parses the built-in styles, merges an optional file into them and makes the result the sheet for
// documents loaded from now on. Documents already loaded don't change, since the plugin acts only
// at load.
void load_base_style_sheet(const std::string& path) {
    auto sheet = std::make_shared<Rml::StyleSheetContainer>();
    Rml::StreamMemory base(get_base_style_sheet());
    base.SetSourceURL("tarnixui base styles");
    sheet->LoadStyleSheetContainer(&base);
    // No build ships the file: its absence is no news. One that is there but
    // cannot be read is.
    std::error_code ec;
    const bool present = std::filesystem::exists(path, ec);
    std::ifstream file;
    // A directory also exists, and some platforms open one as a stream; it is left unopened and so
    // reported as unreadable.
    if (present && std::filesystem::is_regular_file(path, ec)) file.open(path, std::ios::binary);
    if (file.is_open()) {
        std::ostringstream text;
        text << file.rdbuf();
        Rml::StyleSheetContainer extra;
        Rml::StreamMemory stream(text.str());
        stream.SetSourceURL(std::filesystem::path(path).filename().string());
        extra.LoadStyleSheetContainer(&stream);
        sheet->MergeStyleSheetContainer(extra);
    } else if (present) {
        platform::log_error("[tarnixui] Couldn't read the style sheet %s; using the built-in styles only.",
                            path.c_str());
    }
    g_base_style_sheet = std::move(sheet);
    // A repeated call replaces the sheet but must not register the plugin twice.
    if (!g_base_plugin_registered) {
        Rml::RegisterPlugin(&g_base_rcss_plugin);
        g_base_plugin_registered = true;
    }
}

// Harmless when nothing is registered. Clearing the flag lets a later load_base_style_sheet
// register the plugin again.
void detail::unregister_base_style_sheet() {
    if (g_base_plugin_registered) Rml::UnregisterPlugin(&g_base_rcss_plugin);
    g_base_plugin_registered = false;
    g_base_style_sheet.reset();
}

} // namespace tarnixui
