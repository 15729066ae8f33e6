// Geometry generation: backgrounds, borders with radii, text, images, SVGs and inputs.
#include "RenderContext.h"

#include "Debugger.h"
#include "ElementState.h"
#include "FontEngine.h"
#include "HitTest.h"
#include "ReplacedElements.h"
#include "SvgDocument.h"

#include <Rml/Controls.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace Rml::detail {

namespace {

// Scales only the alpha, rounding to nearest: alpha 255 at opacity 0.5 gives 127.5, stored as 128.
// Opacity must lie in 0 to 1, as the result is narrowed to a byte.
Colourb modulate(Colourb c, float opacity) {
    return Colourb(c.red, c.green, c.blue, byte(std::lround(float(c.alpha) * opacity)));
}

// Pixel coordinates from layout floats, which may be huge or not numbers at all.
int to_pixel(float v) {
    // Only a NaN differs from itself; it becomes 0, because converting it to int is undefined.
    if (!(v == v)) return 0;
    // The clamp keeps infinities and huge lengths inside int's range, with room left for the +1
    // that some callers add.
    return int(std::clamp(v, -1.0e8f, 1.0e8f));
}

} // namespace

// Outside the anonymous namespace: RenderContext::Impl holds two.
struct ScissorRect {
    // x1 and y1 are exclusive: x0 = 10 with x1 = 30 is 20 pixels wide, which is how flush() turns
    // the corners into a size.
    int x0, y0, x1, y1;
    bool operator==(const ScissorRect&) const = default;
};

// State that outlives a frame: the texture caches, the batch under construction and a record of
// what the render interface was last told. Emitter and Painter are made anew in each render() and
// work on this by reference.
struct RenderContext::Impl {
    std::map<String, TextureInfo> textures;
    // Keyed by source and pixel size, so one SVG shown at two sizes holds two rasters.
    std::map<std::tuple<String, int, int>, TextureInfo> svgs;
    // Running total of raster_bytes() over svgs. Each insertion and erasure must adjust it, or the
    // eviction limit drifts.
    size_t svg_bytes = 0;
    // Grows by one with each svg_texture() call; the stamps it gives decide which raster is the
    // oldest.
    uint64_t use_tick = 0;
    // Documents by source, shared by size queries and by rasters of every size.
    std::map<String, std::unique_ptr<SvgDocument>> svg_documents;
    struct AtlasTexture {
        TextureHandle handle = 0;
        // Version of the page's pixels that the texture holds; atlas_texture() uploads when the
        // page reports another.
        uint64_t version = 0;
    };
    // Indexed by atlas page number. Handle 0 means the page has no texture.
    std::vector<AtlasTexture> atlas;
    // Textures given up while a frame may still use them; released when the next starts.
    std::vector<TextureHandle> dead;

    // The batch being built: consecutive geometry with one texture, transform and scissor.
    std::vector<Vertex> vertices;
    // Indices count from the start of the shared vertex list, so each shape adds the list's size
    // at the time it began.
    std::vector<int> indices;
    TextureHandle texture = 0;
    // Only matters while have_transform is set; an identity transform is recorded as having none.
    Affine transform;
    bool have_transform = false;
    ScissorRect scissor{0, 0, 0, 0};
    bool scissor_on = false;

    // State last sent to the render interface.
    Affine sent_transform;
    bool sent_any_transform = false;
    // Starts at a rectangle that no real clip is expected to equal, so the first scissor of a
    // frame is sent.
    ScissorRect sent_scissor{-1, -1, -1, -1};
    bool sent_scissor_on = false;

    // Filled by Painter::paint and drained by render(), one document at a time.
    std::vector<Element*> deferred; // top-layer boxes drawn after their document
    // Child lists in paint order, one for each tree depth, kept between frames for their capacity.
    std::vector<std::vector<Element*>> order_by_depth;
};

// The render interface may be null: the caches and flush() test for it and then simply make and
// draw nothing.
RenderContext::RenderContext(Context& context, RenderInterface* render_interface)
    : context_(context), render_interface_(render_interface), impl_(std::make_unique<Impl>()) {}

// Hands textures back through the render interface, which must therefore still be alive here.
RenderContext::~RenderContext() { release_all(); }

// Loads on first use and then answers from the map. The reference points into a map node, so it
// holds while other sources are added, until this source is released.
const TextureInfo& RenderContext::texture(const String& source) {
    TextureInfo& info = impl_->textures[source];
    if (!info.loaded && render_interface_) {
        // Set before the attempt, so a source that fails is not tried again each frame; release()
        // drops the entry and with it this mark.
        info.loaded = true;
        info.ok = render_interface_->LoadTexture(info.handle, info.dimensions, source);
        // A failed load may have written to the outputs, so both are reset.
        if (!info.ok) info.handle = 0, info.dimensions = Vector2i();
    }
    return info;
}

// Builds the document on the first request only. The map owns it through a pointer, so the address
// returned stays good until the source is erased.
SvgDocument* svg_document_for(std::map<String, std::unique_ptr<SvgDocument>>& cache, const String& source) {
    auto it = cache.find(source);
    if (it == cache.end()) it = cache.emplace(source, std::make_unique<SvgDocument>(source)).first;
    return it->second.get();
}

Vector2f svg_intrinsic_size(Context* context, const String& source) {
    // With no context there is no cache to use, so the document is built for this one question and
    // dropped.
    if (!context) {
        SvgDocument doc(source);
        return doc.size();
    }
    return context->GetRenderContext().svg_size(source);
}

Vector2f RenderContext::svg_size(const String& source) {
    return svg_document_for(impl_->svg_documents, source)->size();
}

namespace {
// Four bytes a pixel: a 64 by 64 raster counts 16384. A failed raster counts 0, so what is added
// on creation and taken off on erasure agree.
size_t raster_bytes(const TextureInfo& t) { return t.ok ? size_t(t.dimensions.x) * size_t(t.dimensions.y) * 4 : 0; }
} // namespace

const TextureInfo& RenderContext::svg_texture(const String& source, Vector2i size) {
    auto key = std::make_tuple(source, size.x, size.y);
    TextureInfo& info = impl_->svgs[key];
    // Stamped on hits as well as on creation, which makes the eviction below drop the least
    // recently used raster and not merely the first made.
    info.last_use = ++impl_->use_tick;
    if (!info.loaded && render_interface_) {
        // As with images, one attempt for each key: a raster that fails is remembered as failed.
        info.loaded = true;
        std::vector<byte> pixels;
        if (svg_document_for(impl_->svg_documents, source)->rasterise(size, pixels))
            info.ok = render_interface_->GenerateTexture(info.handle, pixels.data(), size);
        info.dimensions = size;
        if (!info.ok) info.handle = 0;
        impl_->svg_bytes += raster_bytes(info);
        // Every window size would otherwise leave its rasters behind.
        auto& svgs = impl_->svgs;
        // Runs until both the count and the byte limit are met, or one raster is left. With more
        // than one entry there is at least one whose key is not the current one, so `oldest` is
        // always found. The current raster stays even if it exceeds the byte limit by itself,
        // since the caller is about to draw it.
        while (svgs.size() > 1 && (svgs.size() > kMaxSvgRasters || impl_->svg_bytes > kMaxSvgRasterBytes)) {
            auto oldest = svgs.end();
            for (auto it = svgs.begin(); it != svgs.end(); ++it)
                if (it->first != key && (oldest == svgs.end() || it->second.last_use < oldest->second.last_use))
                    oldest = it;
            // Not released on the spot: the pending batch, or one already drawn this frame, may
            // use the handle.
            if (oldest->second.ok) impl_->dead.push_back(oldest->second.handle);
            impl_->svg_bytes -= raster_bytes(oldest->second);
            // Erasing another node of the map leaves `info` valid.
            svgs.erase(oldest);
        }
    }
    return info;
}

// Forgets an image or SVG source so that its next use loads it afresh. Returns whether a texture
// entry or raster was dropped.
bool RenderContext::release(const String& source) {
    bool any = false;
    auto it = impl_->textures.find(source);
    if (it != impl_->textures.end()) {
        // Goes through `dead`, as a frame may still be using the texture.
        if (it->second.ok) impl_->dead.push_back(it->second.handle);
        impl_->textures.erase(it);
        any = true;
    }
    // The source is only the first part of the key, so the whole map is walked and rasters of
    // every size go. erase() returns the next position, hence no increment in that branch.
    for (auto s = impl_->svgs.begin(); s != impl_->svgs.end();) {
        if (std::get<0>(s->first) == source) {
            if (s->second.ok) impl_->dead.push_back(s->second.handle);
            impl_->svg_bytes -= raster_bytes(s->second);
            s = impl_->svgs.erase(s);
            any = true;
        } else {
            ++s;
        }
    }
    impl_->svg_documents.erase(source);
    // The reloaded source may have other dimensions, and layout has to see them.
    if (any) mark_layout_dirty(context_.GetRootElement());
    return any;
}

// Releases at once and not through `dead`, so it must not be called while a frame that uses these
// textures is still being drawn.
void RenderContext::release_all() {
    release_dead();
    if (render_interface_) {
        for (auto& [s, t] : impl_->textures)
            if (t.ok) render_interface_->ReleaseTexture(t.handle);
        for (auto& [s, t] : impl_->svgs)
            if (t.ok) render_interface_->ReleaseTexture(t.handle);
        for (auto& a : impl_->atlas)
            if (a.handle) render_interface_->ReleaseTexture(a.handle);
    }
    // Cleared even without a render interface; emptied entries make later requests start from
    // nothing.
    impl_->textures.clear();
    impl_->svgs.clear();
    impl_->svg_bytes = 0;
    impl_->atlas.clear();
}

namespace {

// Gathers triangles into the batch held by Impl and sends it as one RenderGeometry call. Callers
// first name the state with set_state(), then add geometry through quad() or straight into
// vertices() and indices(). A batch ends when the state changes, or when someone calls flush().
class Emitter {
public:
    Emitter(RenderContext::Impl& impl, RenderInterface* ri, Vector2i viewport, int& batches)
        : impl_(impl), ri_(ri), viewport_(viewport), batches_(batches) {}

    // Must come before the geometry it applies to. Consecutive shapes with equal state share a
    // batch, so a row of glyphs from one atlas page becomes a single draw.
    void set_state(TextureHandle texture, const Affine& transform, const ScissorRect* scissor) {
        bool has_t = !transform.is_identity();
        // Two identities count as equal without comparing their contents.
        bool same_t =
            has_t == impl_.have_transform && (!has_t || std::memcmp(&transform, &impl_.transform, sizeof(Affine)) == 0);
        bool same_s = (scissor != nullptr) == impl_.scissor_on && (!scissor || *scissor == impl_.scissor);
        // The old batch has to go out before the fields below are overwritten, since flush() reads
        // its texture, transform and scissor from them.
        if (texture != impl_.texture || !same_t || !same_s) flush();
        impl_.texture = texture;
        impl_.transform = transform;
        impl_.have_transform = has_t;
        impl_.scissor_on = scissor != nullptr;
        // Copied by value, so the caller's rectangle may be a local that dies before the batch is
        // drawn. With no scissor the old rectangle stays but is ignored.
        if (scissor) impl_.scissor = *scissor;
    }

    // Corners run clockwise on screen from the top left, split along the diagonal from p0 to p1.
    // The default texture coordinates cover the whole texture.
    void quad(Vector2f p0, Vector2f p1, Colourb c, Vector2f uv0 = {0, 0}, Vector2f uv1 = {1, 1}) {
        size_t base = impl_.vertices.size();
        impl_.vertices.resize(base + 4);
        Vertex* v = &impl_.vertices[base];
        v[0] = {p0, c, uv0};
        v[1] = {Vector2f(p1.x, p0.y), c, Vector2f(uv1.x, uv0.y)};
        v[2] = {p1, c, uv1};
        v[3] = {Vector2f(p0.x, p1.y), c, Vector2f(uv0.x, uv1.y)};
        size_t ib = impl_.indices.size();
        impl_.indices.resize(ib + 6);
        int* idx = &impl_.indices[ib];
        // Offsets by what the batch already holds: with 8 vertices present the indices are 8, 9,
        // 10 and 8, 10, 11.
        int b = int(base);
        idx[0] = b, idx[1] = b + 1, idx[2] = b + 2, idx[3] = b, idx[4] = b + 2, idx[5] = b + 3;
    }

    std::vector<Vertex>& vertices() { return impl_.vertices; }
    std::vector<int>& indices() { return impl_.indices; }

    // Sends the render interface only the state that differs from what it was last told, then the
    // geometry. State changes that drew nothing in between are thus never sent.
    void flush() {
        // Nothing to draw, or nobody to draw it: the lists are still emptied so that they do not
        // leak into the next batch.
        if (impl_.indices.empty() || !ri_) {
            impl_.vertices.clear();
            impl_.indices.clear();
            return;
        }
        bool has_t = impl_.have_transform;
        if (has_t != impl_.sent_any_transform ||
            (has_t && std::memcmp(&impl_.transform, &impl_.sent_transform, sizeof(Affine)) != 0)) {
            // A null pointer tells the render interface to go back to no transform.
            if (has_t) {
                Matrix4f m = impl_.transform.to_matrix();
                ri_->SetTransform(&m);
            } else {
                ri_->SetTransform(nullptr);
            }
            impl_.sent_transform = impl_.transform;
            impl_.sent_any_transform = has_t;
        }
        if (impl_.scissor_on != impl_.sent_scissor_on) {
            ri_->EnableScissorRegion(impl_.scissor_on);
            impl_.sent_scissor_on = impl_.scissor_on;
        }
        // The rectangle is sent only while clipping is on. Intersected clips can come out
        // inverted, so negative sizes become 0: x0 = 50 with x1 = 30 sends width 0.
        if (impl_.scissor_on && !(impl_.scissor == impl_.sent_scissor)) {
            auto& s = impl_.scissor;
            ri_->SetScissorRegion(s.x0, s.y0, std::max(0, s.x1 - s.x0), std::max(0, s.y1 - s.y0));
            impl_.sent_scissor = s;
        }
        ri_->RenderGeometry(impl_.vertices.data(), int(impl_.vertices.size()), impl_.indices.data(),
                            int(impl_.indices.size()), impl_.texture, Vector2f(0, 0));
        // Counts actual draw calls, as empty flushes have returned above.
        ++batches_;
        impl_.vertices.clear();
        impl_.indices.clear();
    }

    Vector2i viewport() const { return viewport_; }

private:
    RenderContext::Impl& impl_;
    RenderInterface* ri_;
    Vector2i viewport_;
    // Refers to the RenderContext's own counter, which render() sets to 0 before making the
    // Emitter.
    int& batches_;
};

// Points around a rounded rectangle, corner by corner (TL, TR, BR, BL), with
// `steps` + 1 points per corner; corner i runs from angle 180+90i to 270+90i degrees.
void rounded_outline(Vector2f p, Vector2f s, const float rx[4], const float ry[4], int steps,
                     std::vector<Vector2f>& out) {
    out.clear();
    const Vector2f centres[4] = {{p.x + rx[0], p.y + ry[0]},
                                 {p.x + s.x - rx[1], p.y + ry[1]},
                                 {p.x + s.x - rx[2], p.y + s.y - ry[2]},
                                 {p.x + rx[3], p.y + s.y - ry[3]}};
    // Unit-circle points of the four quarter arcs, computed once per step count and kept
    // for each: boxes of different radii take turns within one frame.
    static thread_local std::vector<std::vector<Vector2f>> tables;
    // Grown before a reference is taken, since growing moves the inner lists. The tables are
    // indexed by step count and shared by all boxes drawn on a thread.
    if (tables.size() <= size_t(steps)) tables.resize(size_t(steps) + 1);
    std::vector<Vector2f>& table = tables[size_t(steps)];
    if (table.empty()) {
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k <= steps; ++k) {
                // Divides by steps, so it must be at least 1; draw_box passes 2 to 10. With y
                // pointing down the points run clockwise: the first corner starts at (-1, 0), its
                // left end, and ends at (0, -1), its top end.
                float a = (180.f + 90.f * float(c) + 90.f * float(k) / float(steps)) * 3.14159265f / 180.f;
                table.push_back({std::cos(a), std::sin(a)});
            }
    }
    out.resize(table.size());
    size_t i = 0;
    // Scales the unit arcs by each corner's own radii. A radius of 0 puts all of that corner's
    // points on one spot, which keeps the point count the same for every outline of equal steps.
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k <= steps; ++k, ++i)
            out[i] = {centres[c].x + table[i].x * rx[c], centres[c].y + table[i].y * ry[c]};
}

// Appends the background and borders of one box to the batch. The caller must already have set a
// state without a texture. Square boxes become a few quads; rounded ones a fan for the fill and a
// ring for the border.
void draw_box(Emitter& em, Element* e, Vector2f abs, float opacity) {
    auto& st = e->GetState();
    const ComputedValues& cv = st.computed;
    const Box& box = st.box;
    Vector2f size = box.GetSize(BoxArea::Border);
    if (size.x <= 0 || size.y <= 0) return;
    float bw[4] = {box.GetEdge(BoxArea::Border, TOP), box.GetEdge(BoxArea::Border, RIGHT),
                   box.GetEdge(BoxArea::Border, BOTTOM), box.GetEdge(BoxArea::Border, LEFT)};
    bool any_border = false;
    // A side counts only if it has both width and some alpha, so transparent borders alone do not
    // cause drawing.
    for (int i = 0; i < 4; ++i) any_border = any_border || (bw[i] > 0 && cv.border_color[i].alpha > 0);
    Colourb bg = modulate(cv.background_color, opacity);
    if (bg.alpha == 0 && !any_border) return;

    // Radii shrink together when they do not fit, as in CSS.
    float r[4];
    float max_r = 0;
    // A radius that em or rem units made infinite is as large as a radius can be.
    for (int i = 0; i < 4; ++i) {
        const float v = cv.border_radius[i];
        // NaN becomes 0 and infinity the largest float, because the scaling below would turn an
        // infinite radius into NaN.
        r[i] = std::isnan(v) ? 0.f : std::min(v, std::numeric_limits<float>::max());
        max_r = std::max(max_r, r[i]);
    }
    float scale = 1;
    // Halved, so that two of the largest radii still add up to a finite length.
    auto fit = [&](float a, float b, float len) {
        // One scale serves all four corners, set by the side that fits worst. With radii of 30 on
        // a 100 by 40 box the top gives 30 against 50 and fits, the left gives 30 against 20, so
        // the scale is 20/30 and each radius becomes 20.
        const float half_sum = a * 0.5f + b * 0.5f;
        if (half_sum > len * 0.5f && half_sum > 0) scale = std::min(scale, len * 0.5f / half_sum);
    };
    fit(r[0], r[1], size.x), fit(r[3], r[2], size.x), fit(r[0], r[3], size.y), fit(r[1], r[2], size.y);
    for (float& v : r) v *= scale;
    max_r *= scale;

    // Measured after scaling, so a box too thin for its radii can end up here too.
    if (max_r <= 0.01f) {
        // Square corners: plain quads.
        Vector2f pad0 = abs + Vector2f(bw[3], bw[0]), pad1 = abs + size - Vector2f(bw[1], bw[2]);
        if (bg.alpha) em.quad(pad0, pad1, bg);
        if (any_border) {
            Vector2f b1 = abs + size;
            // Top and bottom take the full width, corners included; left and right fill only the
            // height between them. No pixel is covered twice, which would show with translucent
            // colours.
            if (bw[0] > 0) em.quad(abs, Vector2f(b1.x, abs.y + bw[0]), modulate(cv.border_color[0], opacity));
            if (bw[2] > 0) em.quad(Vector2f(abs.x, b1.y - bw[2]), b1, modulate(cv.border_color[2], opacity));
            if (bw[3] > 0)
                em.quad(Vector2f(abs.x, abs.y + bw[0]), Vector2f(abs.x + bw[3], b1.y - bw[2]),
                        modulate(cv.border_color[3], opacity));
            if (bw[1] > 0)
                em.quad(Vector2f(b1.x - bw[1], abs.y + bw[0]), Vector2f(b1.x, b1.y - bw[2]),
                        modulate(cv.border_color[1], opacity));
        }
        return;
    }

    // About one segment for every 3 pixels of the largest radius, from 2 to 10. A radius of 12
    // gives 4 steps, so 5 points a corner and 20 in the outline.
    const int steps = int(std::clamp(max_r / 3, 2.f, 10.f));
    float orx[4] = {r[0], r[1], r[2], r[3]}, ory[4] = {r[0], r[1], r[2], r[3]};
    // Inner (padding edge) radii per corner: less the adjoining border widths.
    const int hside[4] = {3, 1, 1, 3}, vside[4] = {0, 0, 2, 2};
    float irx[4], iry[4];
    for (int c = 0; c < 4; ++c)
        irx[c] = std::max(0.f, r[c] - bw[hside[c]]), iry[c] = std::max(0.f, r[c] - bw[vside[c]]);
    // Reused between calls to save allocations. Both outlines use the same step count, so point i
    // of one faces point i of the other; the ring below depends on it.
    static thread_local std::vector<Vector2f> outer, inner;
    rounded_outline(abs, size, orx, ory, steps, outer);
    Vector2f ip = abs + Vector2f(bw[3], bw[0]);
    Vector2f is = size - Vector2f(bw[1] + bw[3], bw[0] + bw[2]);
    rounded_outline(ip, is, irx, iry, steps, inner);
    auto& verts = em.vertices();
    auto& idx = em.indices();
    if (bg.alpha) {
        // With a visible border the fill stops at the inner outline, so it does not show through a
        // translucent border.
        const auto& fill = any_border ? inner : outer;
        Vector2f centre = any_border ? ip + is * 0.5f : abs + size * 0.5f;
        int base = int(verts.size());
        int n = int(fill.size());
        // One centre vertex and n around it, joined as n triangles; the outline is convex, so a
        // fan from the centre covers it exactly.
        verts.resize(verts.size() + size_t(n + 1));
        Vertex* v = &verts[size_t(base)];
        v[0] = {centre, bg, {0, 0}};
        for (int i = 0; i < n; ++i) v[i + 1] = {fill[size_t(i)], bg, {0, 0}};
        size_t ib = idx.size();
        idx.resize(ib + size_t(3 * n));
        int* out = &idx[ib];
        // The modulo closes the fan: the last triangle goes back to the first outline point.
        for (int i = 0; i < n; ++i)
            out[3 * i] = base, out[3 * i + 1] = base + 1 + i, out[3 * i + 2] = base + 1 + (i + 1) % n;
    }
    // Needs all four widths above 0 as well as one colour, because the strip has no way to leave a
    // side out.
    bool uniform = any_border && cv.border_color[0] == cv.border_color[1] && cv.border_color[0] == cv.border_color[2] &&
                   cv.border_color[0] == cv.border_color[3] && bw[0] > 0 && bw[1] > 0 && bw[2] > 0 && bw[3] > 0;
    if (uniform) {
        // One colour all round: a closed strip of shared vertices.
        Colourb c = modulate(cv.border_color[0], opacity);
        int n = int(outer.size());
        int base = int(verts.size());
        // Outer and inner points alternate, so 2n vertices do, where separate quads would need 4n.
        verts.resize(verts.size() + size_t(2 * n));
        Vertex* v = &verts[size_t(base)];
        for (int i = 0; i < n; ++i) {
            v[2 * i] = {outer[size_t(i)], c, {0, 0}};
            v[2 * i + 1] = {inner[size_t(i)], c, {0, 0}};
        }
        size_t ib = idx.size();
        idx.resize(ib + size_t(6 * n));
        int* out = &idx[ib];
        for (int i = 0; i < n; ++i) {
            // a and b are the outer points of this segment and the next; adding 1 gives the inner
            // point beside each.
            int a = base + 2 * i, b = base + 2 * ((i + 1) % n);
            out[6 * i] = a, out[6 * i + 1] = b, out[6 * i + 2] = b + 1, out[6 * i + 3] = a, out[6 * i + 4] = b + 1,
                    out[6 * i + 5] = a + 1;
        }
    } else if (any_border) {
        // Sides in order top, right, bottom, left; corner c joins side (c + 3) % 4 and c.
        int n = int(outer.size());
        // Each step from point i to the next is its own quad, so that neighbouring quads can
        // differ in colour.
        for (int i = 0; i < n; ++i) {
            int corner = i / (steps + 1), k = i % (steps + 1);
            // The first half of a corner's arc belongs to the side before it, the rest to the side
            // after. With 4 steps at the top left, k = 0 and 1 take the left colour, 2 and 3 the
            // top colour, and k = 4 is the straight top edge.
            int side = k < steps / 2 + (k == steps ? 1 : 0) ? (corner + 3) % 4 : corner;
            if (k == steps) side = corner; // the straight run after the corner
            Colourb c = modulate(cv.border_color[side], opacity);
            // Skips invisible sides segment by segment; the other sides are still drawn.
            if (bw[side] <= 0 || c.alpha == 0) continue;
            int j = (i + 1) % n;
            int base = int(verts.size());
            verts.push_back({outer[size_t(i)], c, {0, 0}});
            verts.push_back({outer[size_t(j)], c, {0, 0}});
            verts.push_back({inner[size_t(j)], c, {0, 0}});
            verts.push_back({inner[size_t(i)], c, {0, 0}});
            idx.insert(idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        }
    }
}

// Declared ahead because it and untransformed_paint_bounds call each other, going down the tree.
bool paint_bounds(Element* e, Vector2f abs, Vector2f& lo, Vector2f& hi);

// Grows the bounds to take in the rectangle from a to b. Callers start with lo at the largest
// float and hi at its negative, so the first merge sets both, and lo above hi means nothing was
// merged.
void merge_bounds(Vector2f a, Vector2f b, Vector2f& lo, Vector2f& hi) {
    lo = Vector2f(std::min(lo.x, a.x), std::min(lo.y, a.y));
    hi = Vector2f(std::max(hi.x, b.x), std::max(hi.y, b.y));
}

// Whether an untransformed element's own border box reaches into `clip` (give or take
// the pixel that culling allows): then whatever its descendants cover, it paints, and
// their bounds need not be gathered.
bool box_meets_clip(Element* e, Vector2f abs, const ScissorRect& clip) {
    auto& st = e->GetState();
    const ComputedValues& cv = st.computed;
    // A text node's glyphs can leave its box, a transform moves the box, and an undisplayed
    // element paints nothing: for these the position alone proves nothing, so the full bounds are
    // gathered.
    if (is_text_node(e) || cv.transform || cv.display == Style::Display::None) return false;
    Vector2f far = abs + st.box.GetSize(BoxArea::Border);
    return far.x >= float(clip.x0) - 1 && far.y >= float(clip.y0) - 1 && abs.x <= float(clip.x1) + 1 &&
           abs.y <= float(clip.y1) + 1;
}

// paint_bounds before the element's own transform.
bool untransformed_paint_bounds(Element* e, Vector2f abs, Vector2f& lo, Vector2f& hi) {
    auto& st = e->GetState();
    const ComputedValues& cv = st.computed;
    Vector2f size = st.box.GetSize(BoxArea::Border);
    if (is_text_node(e)) {
        // Glyphs may reach past their line boxes; a font size all round is ample.
        Vector2f pad(cv.font_size + std::abs(cv.letter_spacing), cv.font_size);
        merge_bounds(abs - pad, abs + size + pad, lo, hi);
        return true;
    }
    // Nothing is painted, so nothing is merged, and the answer is still a definite one.
    if (cv.display == Style::Display::None) return true;
    // The same boxes that Painter::paint defers to the top layer. They must be visited to get
    // deferred, so an ancestor holding one may not be culled.
    if (cv.position != Style::Position::Static && !cv.z_index_auto && cv.z_index > 0) return false;
    merge_bounds(abs, abs + size, lo, hi);
    // Content of a clipping box stays inside its padding box.
    if (cv.overflow_x != Style::Overflow::Visible || cv.overflow_y != Style::Overflow::Visible) return true;
    for (auto& child : st.children) {
        Element* c = child.get();
        // Has to place children just as Painter::paint does, or culling would judge them at the
        // wrong spot.
        Vector2f cabs = abs + c->GetState().offset + c->GetState().relative_shift - child_scroll(e, c);
        if (!paint_bounds(c, cabs, lo, hi)) return false;
    }
    return true;
}

// The screen bounds of all an element's subtree can paint, placed at `abs`, merged into
// lo and hi. False when they cannot be bounded: with a top-layer box inside, which
// paints outside its ancestors' clips.
bool paint_bounds(Element* e, Vector2f abs, Vector2f& lo, Vector2f& hi) {
    auto& st = e->GetState();
    if (!st.in_layout) return true;
    // Text nodes take the plain path whatever their computed transform, as painting ignores it for
    // them too.
    if (is_text_node(e) || !st.computed.transform) return untransformed_paint_bounds(e, abs, lo, hi);
    const float big = std::numeric_limits<float>::max();
    // Gathered apart from the caller's bounds, because only this subtree goes through the
    // transform.
    Vector2f l(big, big), h(-big, -big);
    if (!untransformed_paint_bounds(e, abs, l, h)) return false;
    // The subtree paints nothing; transforming the untouched start values would produce nonsense
    // bounds.
    if (l.x > h.x) return true;
    Affine m = local_transform(e, abs);
    // A rotation can make any corner the outermost, so all four are transformed and merged one by
    // one.
    for (Vector2f corner : {l, Vector2f(h.x, l.y), h, Vector2f(l.x, h.y)}) {
        Vector2f q = m.apply(corner);
        merge_bounds(q, q, lo, hi);
    }
    return true;
}

// Walks an element tree and turns it into Emitter calls. paint() recurses, handing transform,
// opacity and scissor down; the other methods draw what one kind of element shows.
struct Painter {
    RenderContext& rc;
    RenderContext::Impl& impl;
    Emitter& em;
    Context& context;
    // Current nesting level, which picks the scratch list in order_by_depth.
    int depth = 0;

    // Brings the texture of an atlas page up to date with its pixels and returns its handle, or 0
    // if it could not be made. Prefers changing the existing texture in place, since that does not
    // break the batch.
    TextureHandle atlas_texture(int page) {
        auto& atlas = impl.atlas;
        if (int(atlas.size()) <= page) atlas.resize(size_t(page) + 1);
        int size;
        uint64_t version;
        const std::vector<byte>& pixels = atlas_page_pixels(page, size, version);
        auto& a = atlas[size_t(page)];
        if (a.version != version && rc.interface()) {
            // Glyphs only ever go into unused space, so draws already made stay right
            // when the changed region is written in place.
            Vector2i offset, region;
            // region.x of 0 means that there is nothing to upload, and noting the new version is
            // enough. Otherwise a refused UpdateTexture falls through to making a new texture.
            if (a.handle && atlas_page_changes(page, a.version, offset, region) &&
                (region.x == 0 ||
                 rc.interface()->UpdateTexture(a.handle, pixels.data(), Vector2i(size, size), offset, region))) {
                a.version = version;
            } else {
                // Text already batched refers to the old texture, so it is drawn before the handle
                // is replaced. The old texture then waits in `dead` until the next frame.
                em.flush();
                if (a.handle) impl.dead.push_back(a.handle);
                TextureHandle h = 0;
                if (!rc.interface()->GenerateTexture(h, pixels.data(), Vector2i(size, size))) h = 0;
                // The version is noted even after a failure, so another attempt waits until the
                // page changes.
                a = {h, version};
            }
        }
        return atlas[size_t(page)].handle;
    }

    void text_run(const std::vector<std::tuple<const AtlasGlyph*, float, float>>& glyphs, Vector2f origin,
                  Colourb colour, const Affine& m, const ScissorRect* scissor) {
        for (auto& [glyph, gx, gy] : glyphs) {
            const AtlasGlyph& g = *glyph;
            // A negative page marks a glyph with no image in the atlas; it is left out, and its
            // neighbours keep their positions.
            if (g.page < 0) continue;
            TextureHandle tex = atlas_texture(g.page);
            // After atlas_texture, which may flush and change the handle.
            em.set_state(tex, m, scissor);
            // The origin is on the baseline and g.top reaches up from it, hence the minus. Corners
            // are rounded to whole pixels so that glyph images are not blurred by sampling between
            // texels; a transform is applied after this.
            Vector2f p0(std::round(origin.x + gx + g.left), std::round(origin.y + gy - g.top));
            em.quad(p0, p0 + Vector2f(float(g.width), float(g.height)), colour, {g.u0, g.v0}, {g.u1, g.v1});
        }
    }

    void text_node(Element* e, Vector2f abs, float opacity, const Affine& m, const ScissorRect* scissor) {
        auto& st = e->GetState();
        const ComputedValues& cv = st.computed;
        if (cv.visibility != Style::Visibility::Visible) return;
        Colourb colour = modulate(cv.color, opacity);
        if (colour.alpha == 0) return;
        FontHandle font = element_font(e);
        if (!font) return;
        note_font_use(font);
        uint32_t epoch = atlas_epoch();
        for (TextFragment& f : st.fragments) {
            // Shaped glyphs are kept with the fragment and redone when the font, atlas epoch or
            // letter spacing differs. The text itself is not compared, so whoever changes f.text
            // must clear f.shaped.
            if (!f.shaped || f.glyph_font != font || f.glyph_epoch != epoch || f.glyph_spacing != cv.letter_spacing) {
                f.glyph_font = font;
                f.glyph_epoch = epoch;
                f.glyph_spacing = cv.letter_spacing;
                std::vector<PositionedGlyph> glyphs;
                shape_text(font, f.text, cv.letter_spacing, glyphs);
                f.glyphs.clear();
                // Stores pointers into the glyph cache; comparing the epoch above is what keeps
                // outdated ones from being used.
                for (auto& g : glyphs) f.glyphs.emplace_back(&atlas_glyph(g.glyph_key), g.x, g.y);
                f.shaped = true;
            }
            text_run(f.glyphs, abs + f.position + Vector2f(0, f.baseline), colour, m, scissor);
        }
    }

    // Draws the field's text with selection and caret, scrolled so that the caret is in view. The
    // order is selection, text, caret, each over the last.
    void input(ElementFormControlInput* input, Vector2f abs, float opacity, const Affine& m,
               const ScissorRect* parent_scissor) {
        auto& st = input->GetState();
        const ComputedValues& cv = st.computed;
        FontHandle font = element_font(input);
        if (!font) return;
        Vector2f content = abs + st.box.GetPosition(BoxArea::Content);
        Vector2f csize = st.box.GetSize(BoxArea::Content);
        String shown = input->GetDisplayText();
        int caret, sel_start, sel_end;
        input->GetSelection(&sel_start, &sel_end, nullptr);
        caret = input->GetCaretIndex();
        String value = input->GetValue();
        // Maps a byte index in the value to the matching start of the shown text. For passwords it
        // counts characters by skipping UTF-8 continuation bytes, taking the mask to have one byte
        // a character: "é1" is 3 bytes, so index 3 gives 2 mask characters.
        auto shown_prefix = [&](int byte_index) {
            if (!input->IsPassword()) return shown.substr(0, size_t(byte_index));
            int n = 0;
            for (int i = 0; i < byte_index && i < int(value.size()); ++i)
                n += (static_cast<unsigned char>(value[size_t(i)]) & 0xC0) != 0x80;
            return shown.substr(0, size_t(n));
        };
        float caret_x = measure_text(font, shown_prefix(caret), cv.letter_spacing);
        float scroll = input->GetTextScroll();
        // Moves the text only as far as needed. In a field 100 wide with the caret at 150 and no
        // scroll, scroll becomes 51 and the caret lands at 99, the last pixel inside.
        if (caret_x - scroll > csize.x - 1) scroll = caret_x - csize.x + 1;
        if (caret_x < scroll) scroll = caret_x;
        scroll = std::max(0.f, scroll);
        // Stored back, so the next frame starts from this position and the text does not jump
        // while the caret moves within view.
        input->SetTextScroll(scroll);

        // Rounded outward so that partly covered pixels stay, with one extra on the right for a
        // caret at the very edge.
        ScissorRect clip{to_pixel(std::floor(content.x)), to_pixel(std::floor(content.y)),
                         to_pixel(std::ceil(content.x + csize.x)) + 1, to_pixel(std::ceil(content.y + csize.y))};
        if (parent_scissor)
            clip = {std::max(clip.x0, parent_scissor->x0), std::max(clip.y0, parent_scissor->y0),
                    std::min(clip.x1, parent_scissor->x1), std::min(clip.y1, parent_scissor->y1)};
        const FontMetrics fm = font_metrics(font);
        // Centres the line: with a height of 30, ascent 12 and descent 4, the text begins 7 below
        // the content top.
        float top = content.y + (csize.y - (fm.ascent + fm.descent)) * 0.5f;
        bool focused = context.GetFocusElement() == input;
        if (focused && sel_start != sel_end) {
            float x0 = measure_text(font, shown_prefix(sel_start), cv.letter_spacing) - scroll;
            float x1 = measure_text(font, shown_prefix(sel_end), cv.letter_spacing) - scroll;
            em.set_state(0, m, &clip);
            Colourb sel = cv.color;
            // A third of the text colour's alpha, 85 for an opaque colour, keeps the text readable
            // over it.
            sel.alpha = byte(sel.alpha / 3);
            em.quad(Vector2f(content.x + x0, top), Vector2f(content.x + x1, top + fm.ascent + fm.descent),
                    modulate(sel, opacity));
        }
        std::vector<PositionedGlyph> glyphs;
        shape_text(font, shown, cv.letter_spacing, glyphs);
        std::vector<std::tuple<const AtlasGlyph*, float, float>> run;
        for (auto& g : glyphs) run.emplace_back(&atlas_glyph(g.glyph_key), g.x, g.y);
        text_run(run, Vector2f(content.x - scroll, top + fm.ascent), modulate(cv.color, opacity), m, &clip);
        if (focused) {
            float dp = context.GetDensityIndependentPixelRatio();
            // Two density-independent pixels, rounded and at least 1: a ratio of 1 gives 2 and a
            // ratio of 1.5 gives 3.
            float w = std::max(1.f, std::round(2.f * dp));
            em.set_state(0, m, &clip);
            float x = std::round(content.x + caret_x - scroll);
            em.quad(Vector2f(x, top), Vector2f(x + w, top + fm.ascent + fm.descent), modulate(cv.color, opacity));
        }
    }

    void picture(Element* e, Vector2f abs, float opacity, const Affine& m, const ScissorRect* scissor) {
        auto& st = e->GetState();
        const ComputedValues& cv = st.computed;
        Vector2f content = abs + st.box.GetPosition(BoxArea::Content);
        Vector2f csize = st.box.GetSize(BoxArea::Content);
        if (csize.x < 0.5f || csize.y < 0.5f) return;
        String src = e->GetAttribute<String>("src", "");
        if (src.empty()) return;
        // Resolved against the document first, as the result is the key of the texture cache.
        if (ElementDocument* d = e->GetOwnerDocument()) src = d->ResolvePath(src);
        const TextureInfo* tex;
        Colourb tint = cv.image_color;
        if (dynamic_cast<ElementSvg*>(e)) {
            Vector2i px(to_pixel(std::round(csize.x)), to_pixel(std::round(csize.y)));
            // The raster is made at the size shown, so both sides must be from 1 to 8192 pixels;
            // outside that nothing is drawn.
            if (px.x <= 0 || px.y <= 0 || px.x > 8192 || px.y > 8192) return;
            tex = &rc.svg_texture(src, px);
            // An icon takes its image-color when one is given, else the text colour.
            tint = cv.image_color_set ? cv.image_color : cv.color;
            // Snapped to whole pixels and sized like the raster, so each texel falls on one screen
            // pixel when no transform applies.
            content = Vector2f(std::round(content.x), std::round(content.y));
            csize = Vector2f(float(px.x), float(px.y));
        } else {
            tex = &rc.texture(src);
        }
        if (!tex->ok) return;
        em.set_state(tex->handle, m, scissor);
        em.quad(content, content + csize, modulate(tint, opacity));
    }

    // The element debugger: the chain of elements under the pointer, with their
    // boxes outlined and one line of text each in a panel at the top left.
    void debugger_overlay() {
        std::vector<String> lines;
        std::vector<Element*> chain;
        debugger_describe(context, lines, chain);
        // Drawn without transform or scissor, so no element's clip can hide it.
        Affine identity;
        em.set_state(0, identity, nullptr);
        for (Element* e : chain) {
            Vector2f p = e->GetAbsoluteOffset(BoxArea::Border), s = e->GetState().box.GetSize(BoxArea::Border);
            Colourb c(255, 0, 255, 200);
            em.quad(p, Vector2f(p.x + s.x, p.y + 1), c);
            em.quad(Vector2f(p.x, p.y + s.y - 1), p + s, c);
            em.quad(p, Vector2f(p.x + 1, p.y + s.y), c);
            em.quad(Vector2f(p.x + s.x - 1, p.y), p + s, c);
        }
        FontHandle font = get_font("", Style::FontStyle::Normal, 400, 14.f);
        float line_h = 18.f, width = 0;
        for (auto& l : lines) width = std::max(width, measure_text(font, l, 0));
        // Drawn after the outlines and before the text. Three lines make a panel from y = 4 to y =
        // 62.
        em.quad(Vector2f(4, 4), Vector2f(12 + width, 8 + line_h * float(lines.size())), Colourb(0, 0, 0, 200));
        if (!font) return;
        const FontMetrics fm = font_metrics(font);
        for (size_t i = 0; i < lines.size(); ++i) {
            std::vector<PositionedGlyph> glyphs;
            shape_text(font, lines[i], 0, glyphs);
            std::vector<std::tuple<const AtlasGlyph*, float, float>> run;
            for (auto& g : glyphs) run.emplace_back(&atlas_glyph(g.glyph_key), g.x, g.y);
            text_run(run, Vector2f(8, 6 + line_h * float(i) + fm.ascent), Colourb(255, 255, 255, 255), identity,
                     nullptr);
        }
    }

    // Paints an element and then its children. `abs` is the border box position before transforms;
    // top_layer_pass is true only for the deferred box itself, which would otherwise be put off
    // again.
    void paint(Element* e, Vector2f abs, const Affine& parent_m, float parent_opacity, const ScissorRect* scissor,
               bool top_layer_pass) {
        auto& st = e->GetState();
        if (!st.in_layout) return;
        if (is_text_node(e)) {
            text_node(e, abs, parent_opacity, parent_m, scissor);
            return;
        }
        const ComputedValues& cv = st.computed;
        if (cv.display == Style::Display::None) return;
        // The document is excepted: its own z-index must not defer it.
        if (!top_layer_pass && cv.position != Style::Position::Static && !cv.z_index_auto && cv.z_index > 0 &&
            e->GetOwnerDocument() != e) {
            impl.deferred.push_back(e);
            return;
        }
        // Opacity multiplies down the tree: 0.5 inside 0.5 draws at 0.25. Each shape is blended by
        // itself, so overlapping shapes in a faded element show through one another.
        float opacity = parent_opacity * cv.opacity;
        // Ends the whole subtree, before any top-layer box in it can be deferred.
        if (opacity <= 0.001f) return;
        Affine m = parent_m;
        if (cv.transform) m = m * local_transform(e, abs);
        // A hidden element still goes on to its children, which decide by their own visibility.
        bool visible = cv.visibility == Style::Visibility::Visible;
        if (visible) {
            // draw_box writes straight into the batch, so the untextured state must be in force
            // first.
            em.set_state(0, m, scissor);
            draw_box(em, e, abs, opacity);
            // What else the element draws, told once from its type, which never changes.
            if (st.paint_kind == PaintKind::Unknown)
                st.paint_kind = dynamic_cast<ElementFormControlInput*>(e)                        ? PaintKind::Input
                                : dynamic_cast<ElementImage*>(e) || dynamic_cast<ElementSvg*>(e) ? PaintKind::Picture
                                                                                                 : PaintKind::Box;
            if (st.paint_kind == PaintKind::Input)
                input(static_cast<ElementFormControlInput*>(e), abs, opacity, m, scissor);
            else if (st.paint_kind == PaintKind::Picture)
                picture(e, abs, opacity, m, scissor);
        }
        // Lives in this stack frame for as long as the children are painted; the Emitter copies
        // it, so no batch keeps the pointer.
        ScissorRect clip;
        const ScissorRect* child_scissor = scissor;
        if (cv.overflow_x != Style::Overflow::Visible || cv.overflow_y != Style::Overflow::Visible) {
            // Clip to the padding box; under a transform, to its bounding box on screen.
            Vector2f p0 = abs + st.box.GetPosition(BoxArea::Padding);
            Vector2f p1 = p0 + st.box.GetSize(BoxArea::Padding);
            Vector2f corners[4] = {m.apply(p0), m.apply({p1.x, p0.y}), m.apply(p1), m.apply({p0.x, p1.y})};
            float x0 = corners[0].x, y0 = corners[0].y, x1 = x0, y1 = y0;
            for (auto& c : corners)
                x0 = std::min(x0, c.x), y0 = std::min(y0, c.y), x1 = std::max(x1, c.x), y1 = std::max(y1, c.y);
            clip = {to_pixel(std::floor(x0)), to_pixel(std::floor(y0)), to_pixel(std::ceil(x1)),
                    to_pixel(std::ceil(y1))};
            if (scissor)
                clip = {std::max(clip.x0, scissor->x0), std::max(clip.y0, scissor->y0), std::min(clip.x1, scissor->x1),
                        std::min(clip.y1, scissor->y1)};
            // Clips that do not overlap would come out inverted; this makes them empty: 50 to 30
            // becomes 50 to 50.
            clip.x1 = std::max(clip.x1, clip.x0);
            clip.y1 = std::max(clip.y1, clip.y0);
            child_scissor = &clip;
        }
        // One scratch list per depth keeps the walk free of allocations.
        if (impl.order_by_depth.size() <= size_t(depth)) impl.order_by_depth.resize(size_t(depth) + 1);
        // Good only until the recursion below, which may resize the outer list.
        std::vector<Element*>& order = impl.order_by_depth[size_t(depth)];
        paint_order(e, order);
        ++depth;
        // Deeper levels may grow the outer list, so index it afresh each time.
        // Children of a clipping box that lie wholly outside its clip are passed over: a
        // scrolled list paints only what shows.
        bool cull = child_scissor == &clip && m.is_identity();
        for (size_t i = 0; i < impl.order_by_depth[size_t(depth - 1)].size(); ++i) {
            Element* c = impl.order_by_depth[size_t(depth - 1)][i];
            Vector2f cabs = abs + c->GetState().offset + c->GetState().relative_shift - child_scroll(e, c);
            // The cheap test comes first: a child whose own box reaches the clip is painted
            // without walking its subtree for bounds.
            if (cull && !box_meets_clip(c, cabs, clip)) {
                const float big = std::numeric_limits<float>::max();
                Vector2f lo(big, big), hi(-big, -big);
                // Skipped only when the bounds are known and lie more than a pixel outside on some
                // side. A subtree that paints nothing keeps its inverted start values and is
                // skipped as well.
                if (paint_bounds(c, cabs, lo, hi) && (hi.x < float(clip.x0) - 1 || hi.y < float(clip.y0) - 1 ||
                                                      lo.x > float(clip.x1) + 1 || lo.y > float(clip.y1) + 1))
                    continue;
            }
            paint(c, cabs, m, opacity, child_scissor, false);
        }
        --depth;
    }
};

} // namespace

void RenderContext::release_dead() {
    if (render_interface_)
        for (TextureHandle h : impl_->dead) render_interface_->ReleaseTexture(h);
    impl_->dead.clear();
}

void RenderContext::render() {
    // What the last frame drew with is no longer in use.
    release_dead();
    // Pages gone with evicted fonts: their textures may still be in the last frame's draws.
    trim_fonts();
    // Runs after trim_fonts, which can lower the page count, and after release_dead, so the
    // handles added here wait until the next frame.
    if (impl_->atlas.size() > size_t(atlas_page_count())) {
        for (size_t i = size_t(atlas_page_count()); i < impl_->atlas.size(); ++i)
            if (impl_->atlas[i].handle) impl_->dead.push_back(impl_->atlas[i].handle);
        impl_->atlas.resize(size_t(atlas_page_count()));
    }
    batches_ = 0;
    Vector2i viewport = context_.GetDimensions();
    Emitter em(*impl_, render_interface_, viewport, batches_);
    // The record is reset together with the render interface below; if only one were, flush()
    // would leave out state changes that are needed.
    impl_->sent_any_transform = false;
    impl_->sent_scissor_on = false;
    impl_->sent_scissor = {-1, -1, -1, -1};
    if (render_interface_) {
        render_interface_->SetTransform(nullptr);
        render_interface_->EnableScissorRegion(false);
    }
    Painter painter{*this, *impl_, em, context_};
    std::vector<ElementDocument*> docs;
    for (int i = 0; i < context_.GetNumDocuments(); ++i)
        if (context_.GetDocument(i)->GetState().shown) docs.push_back(context_.GetDocument(i));
    // Stable, so documents of equal z_order keep the order the context lists them in.
    std::stable_sort(docs.begin(), docs.end(),
                     [](auto* a, auto* b) { return a->GetState().z_order < b->GetState().z_order; });
    for (ElementDocument* d : docs) {
        // Emptied for each document, so its top-layer boxes are drawn before the next document
        // covers them.
        impl_->deferred.clear();
        painter.paint(d, d->GetState().offset, Affine{}, 1.f, nullptr, false);
        // Top-layer boxes (open list boxes and the like) go above the rest of their document.
        for (size_t i = 0; i < impl_->deferred.size(); ++i) {
            Element* e = impl_->deferred[i];
            Vector2f abs = e->GetAbsoluteOffset(BoxArea::Border);
            float opacity = 1;
            // Starts at the parent because paint() applies the element's own opacity. Ancestors'
            // transforms and scissors are not carried over: the box is painted with neither.
            for (Element* p = e->GetParentNode(); p; p = p->GetParentNode()) opacity *= p->GetState().computed.opacity;
            painter.paint(e, abs, Affine{}, opacity, nullptr, true);
        }
    }
    if (debugger_visible(context_)) painter.debugger_overlay();
    // A batch otherwise goes out only when a later shape differs, so the last one has to be sent
    // here.
    em.flush();
}

} // namespace Rml::detail
