#pragma once

// UI contexts: one independently shown layer of the interface (the launcher, a
// modal, a prompt), its document and every element created for it.
//
// Threads: any thread may create contexts and open one at a time; a context is
// open on at most one thread at a time (its own lock). Lock order: the UI
// mutex, then a context's lock, then the context table's lock.

#include <tarnixui/document.h>
#include <tarnixui/element.h>
#include <tarnixui/handles.h>

#include <string>
#include <utility>

namespace Rml {
class ElementDocument;
}

namespace tarnixui {

// Fatal misuse of contexts and resources; the values are the numbers shown.
enum class ContextErr : std::uint32_t {
    OpenWithoutClosing = 0,
    OpenInvalidContext = 1,
    CloseWithoutOpen = 2,
    CloseWrongContext = 3,
    DestroyInvalidElement = 4,
    GetContextWithoutOpen = 5,
    AddResourceWithoutOpen = 6,
    AddResourceToWrongContext = 7,
    UpdateElementWithoutContext = 8,
    UpdateElementInWrongContext = 9,
    SetTextElementWithoutContext = 10,
    SetTextElementInWrongContext = 11,
    GetResourceWithoutOpen = 12,
    GetResourceFailed = 13,
    DestroyResourceWithoutOpen = 14,
    DestroyResourceInWrongContext = 15,
    DestroyResourceNotFound = 16,
    GetDocumentInvalidContext = 17,
    GetAutofocusInvalidContext = 18,
    SetAutofocusInvalidContext = 19,
    InternalError = 20,
};

// The message of a code, without the "Fatal error in mod - " frame.
const char* context_error_message(ContextErr code);
// Shows the error and ends the process; silently with status 0 while the
// program is already quitting.
[[noreturn]] void context_error(ContextErr code);

ContextId create_context_for_document(Rml::ElementDocument* doc);
// A new context around an empty, hidden document of the UI's Rml context,
// whose relative paths resolve against the assets folder.
ContextId create_context();
// Closes the calling thread's open context, if any, and returns its id.
ContextId try_close_current_context();
ContextId get_current_context();
ContextId get_context_from_document(Rml::ElementDocument* doc);
// The shutdown sweep: every context, element and document goes.
void destroy_all_contexts();

// Builds the base sheet from the built-in text and merges the file's rules
// over it; a missing file is logged and the built-in sheet stays.
void load_base_style_sheet(const std::string& path);

template <typename T, typename... Args>
T* ContextId::create_element(Args&&... args) {
    ResourceId id = reserve_resource_id(true);
    T* element = new T(id, std::forward<Args>(args)...);
    add_resource(id, element);
    return element;
}

} // namespace tarnixui
