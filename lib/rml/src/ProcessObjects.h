// The UI engine's process-wide objects, with their lifetimes. Everything else belongs
// to a context, its documents and their elements, which the host creates and
// destroys through the engine's interface. The engine is driven from one thread at a
// time; the per-thread objects below only let that thread change.
#pragma once

// Never destroyed (made on first use and left for the process to end, since the
// host's interfaces and registrations may outlive static destruction):
// - the engine's globals (Core.cpp, globals()): the system and render interfaces,
//   the contexts, whether the engine is initialised;
// - the font engine (FontEngine.cpp, engine()): the registered faces, their sizes,
//   glyph caches and atlas pages, under its mutex, with the families already warned
//   about as missing;
// - the element instancers and plugins (Factory.cpp, registry());
// - the property parsers and definitions, and the default values
//   (PropertyTable.cpp, registry() and defaults());
// - the default style sheet every element starts from (StyleSheetParser.cpp);
// - the event names (Event.cpp) and the clock's start (Core.cpp);
// - the one click listener every select shares (Controls.cpp, select_clicks()).
//
// For one call:
// - the layout pass under way (LayoutCommon.h, g_pass): set by layout_document for
//   its length;
// - the count of layout passes (LayoutBox.cpp, layout_document's generation), which
//   stamps each pass; like g_pass, it assumes one thread lays out at a time;
// - the open debugger's context and whether it shows (Debugger.cpp, g_context and
//   g_visible): from Debugger::Initialise until its context goes or the debugger
//   shuts down.
//
// Per thread, scratch kept between calls so that a pass allocates nothing once it
// has grown: the layout's vectors (LayoutCommon.h, Scratch), the hit test's, the
// render list's, the style matcher's, the selector parser's note of an unsupported
// form (Selector.cpp, t_unsupported), the block an element is being built in
// (Element.cpp, t_pending), and the event dispatch's depth and destroyed elements
// (Event.cpp, t_dispatch_depth and t_destroyed_during_dispatch). The layout's text
// stamps come from one atomic counter.
