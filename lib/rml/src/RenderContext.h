// A context's drawing: geometry generation and the textures it loaded.
#pragma once

#include <Rml/Context.h>
#include <Rml/RenderInterface.h>

namespace Rml::detail {

struct TextureInfo {
    TextureHandle handle = 0;
    Vector2i dimensions;
    bool loaded = false;  // a load was tried
    bool ok = false;
};

class RenderContext {
public:
    RenderContext(Context& context, RenderInterface* render_interface);
    ~RenderContext();

    // Emits every shown document.
    void render();
    // A texture loaded through the render interface by source name; cached.
    const TextureInfo& texture(const String& source);
    // An SVG rasterised at `size` pixels; cached by source and size.
    const TextureInfo& svg_texture(const String& source, Vector2i size);
    // The SVG's own size in pixels; zero when it cannot be read.
    Vector2f svg_size(const String& source);
    bool release(const String& source);
    void release_all();

    RenderInterface* interface() const { return render_interface_; }

    // Number of geometry batches of the last frame (for tests and benchmarks).
    int last_batch_count() const { return batches_; }

    struct Impl;

private:
    Context& context_;
    RenderInterface* render_interface_;
    UniquePtr<Impl> impl_;
    int batches_ = 0;
};

}  // namespace Rml::detail
