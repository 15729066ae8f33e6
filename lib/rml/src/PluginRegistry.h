// The registered plugins and the hooks that call them.
#pragma once

#include <Rml/Plugin.h>

namespace Rml::detail {

void notify_document_load(ElementDocument* document);
void notify_document_unload(ElementDocument* document);
void notify_element_create(Element* element);
void notify_element_destroy(Element* element);
void notify_context_create(Context* context);
void notify_context_destroy(Context* context);
void notify_initialise();
void notify_shutdown();

} // namespace Rml::detail
