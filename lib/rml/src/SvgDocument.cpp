/*
 * Loads a vector picture once and keeps the parsed librsvg handle, so it can be drawn at many
 * pixel sizes without reading the file again. The constructor settles the handle and the natural
 * size; a failed load leaves the handle null, which makes every later draw return false. Drawing
 * goes through a temporary cairo surface whose pixels are then converted into the caller's buffer.
 */
#include "SvgDocument.h"

#include <Rml/SystemInterface.h>

#include <cairo.h>
#include <librsvg/rsvg.h>

namespace Rml::detail {

SvgDocument::SvgDocument(const String& path) {
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_file(path.c_str(), &error);
    if (!handle) {
        Log::Message(Log::LT_WARNING, "Could not read SVG '%s': %s", path.c_str(),
                     error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return;
    }
    handle_ = handle;
    gdouble w = 0, h = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) {
        // Only a view box: take its size.
        gboolean has_w, has_h, has_vb;
        RsvgLength lw, lh;
        RsvgRectangle vb;
        rsvg_handle_get_intrinsic_dimensions(handle, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
        if (has_vb) w = vb.width, h = vb.height;
    }
    size_ = Vector2f(float(w), float(h));
}

SvgDocument::~SvgDocument() {
    // Drops the reference the constructor obtained; copying is deleted, so no second object can
    // release it again.
    if (handle_) g_object_unref(static_cast<RsvgHandle*>(handle_));
}

bool SvgDocument::rasterise(Vector2i size, std::vector<byte>& rgba) const {
    if (!handle_ || size.x <= 0 || size.y <= 0) return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.x, size.y);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        // Cairo returns an error surface rather than null on failure, so it still has to be
        // destroyed.
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_t* cr = cairo_create(surface);
    RsvgRectangle viewport{0, 0, double(size.x), double(size.y)};
    GError* error = nullptr;
    bool ok = rsvg_handle_render_document(static_cast<RsvgHandle*>(handle_), cr, &viewport, &error);
    if (error) g_error_free(error);
    cairo_destroy(cr);
    // Cairo must finish pending drawing before its pixel memory is read directly.
    cairo_surface_flush(surface);
    if (ok) {
        // Cairo keeps premultiplied ARGB in native-endian words.
        const unsigned char* data = cairo_image_surface_get_data(surface);
        int stride = cairo_image_surface_get_stride(surface);
        // Resized only after a successful render, so on failure the caller's buffer keeps its old
        // contents.
        rgba.resize(size_t(size.x) * size_t(size.y) * 4);
        for (int y = 0; y < size.y; ++y) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
            for (int x = 0; x < size.x; ++x) {
                uint32_t p = row[x];
                unsigned a = p >> 24, r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
                byte* out = &rgba[(size_t(y) * size_t(size.x) + size_t(x)) * 4];
                if (a) {
                    // Undoes the premultiplication: with a = 128, a stored 64 becomes 64 * 255 /
                    // 128 = 127. Zero alpha is skipped because it would divide by zero.
                    r = r * 255 / a, g = g * 255 / a, b = b * 255 / a;
                }
                out[0] = byte(r), out[1] = byte(g), out[2] = byte(b), out[3] = byte(a);
            }
        }
    }
    cairo_surface_destroy(surface);
    return ok;
}

} // namespace Rml::detail
