#pragma once

// The UI's exports for mods: mod code makes a context of its own, puts
// buttons in it, shows and hides it, and attaches its own functions to an
// element's events. Each export has the shape of a translated function
// (arguments in a0-a3, a result in v0):
//
//   tarnixui_create_context()                 v0: a new, hidden context
//   tarnixui_show_context(context)
//   tarnixui_hide_context(context)
//   tarnixui_create_button(context, text)     v0: a button with that text (a
//                                             guest string) in the context's
//                                             document; the null handle when
//                                             the text cannot be read
//   tarnixui_register_callback(context, element, function, user value)
//                                             the element's events queue a call
//                                             of the mod function (a guest
//                                             address), which the game's
//                                             swap routine runs on the game
//                                             thread (ui_callbacks.h)
//
// A context or element id that is not one (or not of that context) ends the
// program with the UI's fatal context error, as the mod's fault.

namespace tarnixui {

// Registers the five names as base exports; once, before mods load. A name
// registered before keeps its first function.
void register_mod_ui_exports();

} // namespace tarnixui
