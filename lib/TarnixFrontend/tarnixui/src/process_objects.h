#pragma once

// The UI framework's process-wide objects (tarnixui, tarnixui_render, tarnixui_glue
// and tarnixui_config), with their lifetimes. The file-scope variables are marked
// g_ and the thread-local ones t_. The UI runs on one thread (the present thread,
// "the UI thread"); other threads reach it through the queues and mutexes named
// here. Nothing is destroyed before the process ends, which it does with _Exit.
//
// The runtime (src/core):
// - the UI state (ui_state.h, UiState; ui_runtime.cpp, g_ui_state under
//   g_ui_mutex, a recursive mutex: "the UI mutex"): one UI session's, made when
//   the UI starts and destroyed when it stops, on the present thread: the shown
//   contexts, the input mode, the engine's context, and the frame's held key, its
//   repeat and the size last given to the engine (present thread only);
//   g_mouse_active_mirror and g_program_window are atomic copies any thread reads.
// - the contexts (ui_context.cpp, the context table, made on first use and never
//   destroyed, under g_context_table_mutex); the base style sheet and its plugin
//   (g_base_style_sheet, g_base_rcss_plugin, g_base_plugin_registered) and the empty
//   document (empty_document()), made as the UI starts. Per thread: the context the
//   thread has open (t_open_id, t_open_record) and how deep it is in mod code
//   (t_mod_code_depth).
// - the queues into the UI thread, made on first use (moodycamel, any producer):
//   SDL events (ui_frame.cpp, event_queue()), queued callbacks (ui_callbacks.cpp,
//   queue()), named images (named_images.cpp, queue(), with the held images, g_held,
//   under g_held_mutex).
// - the background hint last given to SDL, whose hints are the process's
//   (ui_frame.cpp, g_background_hint_set, g_background_hint_value): present
//   thread only; the clock source (g_clock_source), atomic, replaced by tests.
// - the notices (notices.cpp, g_notices under g_notices_mutex): any thread adds, the
//   present thread shows them in the prompt.
// - the error box (error_box.cpp, g_presenter, g_drawing_wait, g_present_thread,
//   g_last_present): atomic; one box thread per message. Per thread: whether the
//   thread is drawing while a box it waits for is open (t_box_waited_for).
// - the file picker (file_dialog.cpp, picker(): the picker thread, never destroyed
//   since GTK's thread may still be inside a dialog; g_pending_backend,
//   g_backend_replaced and g_error_sink under g_picker_mutex) and GTK, loaded on first
//   use under its once flag (gtk_file_picker.cpp, loaded_gtk()).
// - the UI runtime state (ui_runtime_state.h, UiRuntimeState, reached through
//   detail::ui_runtime_state(): the process's own, made on first use, or a test's
//   fresh one, platform::FreshState<UiRuntimeState>, while the test runs): the
//   registered services (services.cpp), set at start-up, under their mutex; the
//   prompt (prompts.cpp: its context, built as the UI starts, its elements, the
//   three actions and the count of opened prompts, under the prompt mutex) and
//   the restart callback under its mutex.
// - the document counter (elements/document.cpp, g_document_counter): atomic.
//
// Rendering (src/render, src/glue):
// - the renderer hooks (render/renderer_hooks.cpp, g_registered_init,
//   g_registered_draw, g_registered_shutdown, g_wanted_samples): atomic, set at
//   start-up; the render interface (g_render_owner) under the UI mutex, made by the
//   init hook and destroyed by the shutdown hook, since its GPU objects must not
//   outlive the device.
// - the texture pack actions (glue/renderer_glue.cpp, actions()) queued for the Gfx
//   Thread, and the device's largest MSAA count (g_max_msaa), atomic.
// - the MI interrupt register the renderer writes (glue/prismo_context.cpp,
//   g_mi_interrupt_register): Gfx Thread only, read by nobody.
//
// Theme (src/theme), set on the main thread at start-up and read after:
// - the colour table (theme.cpp, table()), the typography rows, the primary font
//   files and family, the program's name and id (g_typography_rows,
//   g_primary_font_files, g_primary_font_family, g_program_name, g_program_id);
//   the named colours, the colour parser and element instancer (color_parser.cpp),
//   handed to the engine and never freed; the base style sheet text
//   (base_style_sheet.cpp, g_kept), which the engine reads in place.
//
// Widgets (src/widgets):
// - the prompt: in the UI runtime state (above).
// - the mod installer of dropped files (dropped_files.cpp, g_installer under
//   g_installer_mutex).
//
// Settings (config/src):
// - the settings state (config_state.h, ConfigState, reached through
//   detail::state(): the process's own, made on first use, or a test's fresh one,
//   platform::FreshState<ConfigState>, while the test runs): the registry of tabs,
//   their configs and pages, filled on the main thread at start-up; whether the
//   general tab was made (atomic) and the values it publishes to input mapping,
//   read by the game and VI threads.
// - the input settings seam the general tab installs (general_tab.cpp,
//   g_input_settings): no state of its own, it reads the published values.
