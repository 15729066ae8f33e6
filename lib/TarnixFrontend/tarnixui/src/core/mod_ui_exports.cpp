/*
 * Lets mods build simple UI through functions registered as base exports. Each export reads its
 * arguments from the guest registers, r4 onwards, and puts any result into r2. Work on a context's
 * elements goes through in_mod_context, which opens that context and restores the previous one.
 */
#include <tarnixui/mod_ui_exports.h>

#include "core/context_record.h"

#include <tarnixui/basic_widgets.h>
#include <tarnixui/ui_context.h>
#include <tarnixui/ui_runtime.h>

#include <tarnix/mod_api.h>
#include <tarnix/overlays.h>

#include <optional>
#include <string>

namespace tarnixui {

namespace {

ContextId context_in(const tarnix::RegisterContext* ctx) { return ContextId{static_cast<std::uint32_t>(ctx->r4)}; }

// Runs `fn` with `context` open on this thread as mod code, the thread's own
// open context (a queued callback's) set aside meanwhile.
template <typename Fn>
void in_mod_context(ContextId context, Fn&& fn) {
    detail::ModCodeScope mod_code;
    // Only one context is current on a thread, so the previous one is closed before the other
    // opens and reopened afterwards; a null id means none was open.
    ContextId previous = try_close_current_context();
    context.open();
    fn();
    context.close();
    if (!previous.is_null()) previous.open();
}

void create_context_export(std::uint8_t*, tarnix::RegisterContext* ctx) {
    // Guest registers hold 32-bit values sign-extended, so ids are returned in that form.
    ctx->r2 = tarnix::sign_extend(create_context().value);
}

void show_context_export(std::uint8_t*, tarnix::RegisterContext* ctx) {
    detail::ModCodeScope mod_code;
    show_context(context_in(ctx));
}

void hide_context_export(std::uint8_t*, tarnix::RegisterContext* ctx) {
    detail::ModCodeScope mod_code;
    hide_context(context_in(ctx));
}

void create_button_export(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    const std::optional<std::string> text = tarnix::mods::read_guest_string(rdram, ctx->r5);
    // Stays null, and no button is made, when the guest text cannot be read.
    ResourceId button = null_resource;
    if (text) {
        ContextId context = context_in(ctx);
        in_mod_context(context, [&] {
            button = context.create_element<Button>(context.get_root_element(), *text, ButtonStyle::Primary)
                         ->get_resource_id();
        });
    }
    ctx->r2 = tarnix::sign_extend(button.value);
}

void register_callback_export(std::uint8_t*, tarnix::RegisterContext* ctx) {
    ContextId context = context_in(ctx);
    const ResourceId element{static_cast<std::uint32_t>(ctx->r5)};
    // r6 and r7 go into the callback unread; the context is kept so the callback belongs to it.
    const UiCallback callback{context, static_cast<std::uint32_t>(ctx->r6), static_cast<std::uint32_t>(ctx->r7)};
    in_mod_context(context, [&] {
        // The cast below is not checked at run time, so the id's kind is tested first.
        if (!element.is_element()) context_error(ContextErr::GetResourceFailed);
        static_cast<Element*>(context.get_resource(element))->add_callback(callback);
    });
}

} // namespace

void register_mod_ui_exports() {
    using tarnix::overlays::register_base_export;
    register_base_export("tarnixui_create_context", create_context_export);
    register_base_export("tarnixui_show_context", show_context_export);
    register_base_export("tarnixui_hide_context", hide_context_export);
    register_base_export("tarnixui_create_button", create_button_export);
    register_base_export("tarnixui_register_callback", register_callback_export);
}

} // namespace tarnixui
