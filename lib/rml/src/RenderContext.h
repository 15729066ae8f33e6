// A context's drawing: geometry generation and the textures it loaded.
#pragma once

#include <Rml/Context.h>
#include <Rml/RenderInterface.h>

namespace Rml::detail {

struct TextureInfo {
    TextureHandle handle = 0;
    Vector2i dimensions;
    bool loaded = false; // a load was tried
    bool ok = false;
    uint64_t last_use = 0; // for least-recently-used eviction
};

// SVG rasters kept per context: at most this many, of at most this many bytes together.
constexpr size_t kMaxSvgRasters = 64;
constexpr size_t kMaxSvgRasterBytes = size_t(64) << 20;

class RenderContext {
public:
    RenderContext(Context& context, RenderInterface* render_interface);
    ~RenderContext();

    // Emits every shown document.
    void render();
    // A texture loaded through the render interface by source name; cached.
    const TextureInfo& texture(const String& source);
    // An SVG rasterised at `size` pixels; cached by source and size, least recently used
    // first out. The reference holds until the next call.
    const TextureInfo& svg_texture(const String& source, Vector2i size);
    // The SVG's own size in pixels; zero when it cannot be read.
    Vector2f svg_size(const String& source);
    // Releases wait for the start of the next frame; release_all is immediate.
    bool release(const String& source);
    void release_all();

    RenderInterface* interface() const { return render_interface_; }

    // Number of geometry batches of the last frame (for tests and benchmarks).
    int last_batch_count() const { return batches_; }

    struct Impl;

private:
    void release_dead();

    Context& context_;
    RenderInterface* render_interface_;
    UniquePtr<Impl> impl_;
    int batches_ = 0;
};

} // namespace Rml::detail
