#pragma once

// The UI runtime: the one engine context every UI document lives in, the list
// of shown contexts, menu keys, and the error report.
//
// Threads: start and stop on the gfx thread; frames on the present thread; the
// shown-context operations on any thread (each takes the UI mutex itself,
// after closing the caller's open context, and reopens it afterwards).

#include <tarnixui/event.h>
#include <tarnixui/handles.h>

#include <Rml/Types.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace Rml {
class Context;
class ElementDocument;
class RenderInterface;
class SystemInterface;
} // namespace Rml

namespace tarnixui {

// Brings the engine up around a host's render interface (not owned): the
// "main" context of `size`, the colour parser and element, the fonts from the
// assets folder and the base sheet. Throws std::runtime_error without a
// registered primary font.
void start_ui(Rml::RenderInterface* render_interface, Rml::Vector2i size);
// Destroys every context and shuts the engine down.
void stop_ui();
bool is_ui_started();

// The UI mutex (recursive): the shown list, the engine context and UI state.
std::recursive_mutex& ui_mutex();
Rml::Context* get_rml_context();

// A hidden document with a "body" root in the main context; null before start.
Rml::ElementDocument* create_empty_document();

void show_context(ContextId id);
void hide_context(ContextId id);
void hide_all_contexts();
bool is_context_shown(ContextId id);
bool is_context_taking_input();
bool is_context_taking_mouse();

MenuAction menu_action_from_key(int key_identifier);
// The game input of the first menu key with this action; 27 (none) otherwise.
std::uint32_t menu_action_game_input(MenuAction action);
bool is_reserved_menu_scancode(int scancode);

// A message box titled with the program name when video is up, and
// "[ERROR] <text>" on standard output in every case.
void show_error_message(const char* text);

} // namespace tarnixui
