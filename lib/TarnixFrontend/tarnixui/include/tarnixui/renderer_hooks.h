#pragma once

// The three hooks through which the renderer application drives the UI: init
// once its device exists, draw on every present, shutdown when it goes away.
// The renderer-context glue registers them when it is constructed; the
// renderer application fetches them with the getters and skips a null one.
//
// Threads: init and shutdown on the gfx thread; draw on the present thread.

#include <grael/render_interface.h>

#include <cstdint>

namespace tarnixui {

using InitHook = void (*)(grael::RenderInterface* render_interface, grael::RenderDevice* device);
// `format` is the colour format of `target`, which the framebuffer itself does
// not tell; the UI's pipelines are made for it.
using DrawHook = void (*)(grael::RenderCommandList* commands, grael::RenderFramebuffer* target,
                          grael::RenderFormat format);
using ShutdownHook = void (*)();

// Stores init_hook, draw_hook and shutdown_hook where the getters find them,
// and the present thread's wait (Prismo::presentUIWhile) as the drawing wait
// of the error boxes.
void register_renderer_hooks();
// The registered hooks; null before register_renderer_hooks.
InitHook get_init_hook();
DrawHook get_draw_hook();
ShutdownHook get_shutdown_hook();

// Creates the render interface on the device and starts the UI around it: the
// main context sized from the program's window, the
// fonts, the base sheet and the built-in menus. An earlier UI is shut down
// first. Throws std::runtime_error without a registered primary font.
void init_hook(grael::RenderInterface* render_interface, grael::RenderDevice* device);
// One present into `target`, which the caller has recorded its frame into and
// bound for drawing: the queued events, the update passes, then the engine
// drawn between the render interface's start and end. Before init, only the
// background-events hint is kept up to date.
void draw_hook(grael::RenderCommandList* commands, grael::RenderFramebuffer* target, grael::RenderFormat format);
// Destroys every context, shuts the engine down and destroys the render
// interface. The caller has stopped presenting; the GPU is not waited for.
void shutdown_hook();

// The multisampling the next init hook asks of the render interface, 8 by
// default; a count the device lacks on the colour format means one sample.
void set_ui_multisampling(std::uint32_t samples);
// The render interface's sample count; 0 before init.
std::uint32_t get_ui_sample_count();

} // namespace tarnixui
