// Triangle rasteriser with the blend of the host's UI pipeline, and PNG files.
#include <Rml/SoftwareRenderInterface.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Rml {

bool SavePng(const String& path, int width, int height, const std::vector<byte>& rgba) {
    // The buffer is read as packed rows of width * 4 bytes, so a short one is refused before
    // libpng can read past its end. A longer one is accepted and its tail ignored.
    if (width <= 0 || height <= 0 || rgba.size() < size_t(width) * size_t(height) * 4) return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGBA;
    // The second zero is the row stride, which makes libpng take rows as tightly packed, top row
    // first.
    return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

bool LoadPng(const String& path, int& width, int& height, std::vector<byte>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Set after the header is read, because that call fills in the file's own format. libpng then
    // converts whatever the file holds to 8-bit RGBA.
    image.format = PNG_FORMAT_RGBA;
    // The limit comes before the allocation, so a header with huge sides costs nothing. At 16384
    // by 16384 the buffer is 1 GiB.
    if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
        png_image_free(&image);
        return false;
    }
    // The size macro uses the format set above. If the decode then fails, rgba has already been
    // resized while width and height keep their old values, so the result counts only when true is
    // returned.
    rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    width = int(image.width);
    height = int(image.height);
    return true;
}

// Sides below 1 become 1, so there is at least one pixel. The buffer is sized from the members,
// not the parameters, which works because they are declared before pixels_. It starts as
// transparent black.
SoftwareRenderInterface::SoftwareRenderInterface(int width, int height)
    : width_(std::max(1, width)), height_(std::max(1, height)), pixels_(size_t(width_) * size_t(height_) * 4, 0) {}

SoftwareRenderInterface::~SoftwareRenderInterface() = default;

// Fills the whole target, whatever the scissor region is.
void SoftwareRenderInterface::Clear(Colourb c) {
    for (size_t i = 0; i < pixels_.size(); i += 4)
        pixels_[i] = c.red, pixels_[i + 1] = c.green, pixels_[i + 2] = c.blue, pixels_[i + 3] = c.alpha;
}

Colourb SoftwareRenderInterface::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return Colourb(0, 0, 0, 0);
    const byte* p = &pixels_[(size_t(y) * size_t(width_) + size_t(x)) * 4];
    return Colourb(p[0], p[1], p[2], p[3]);
}

bool SoftwareRenderInterface::SavePng(const String& path) const { return Rml::SavePng(path, width_, height_, pixels_); }

// A second image under the same name replaces the first. Textures already loaded from it keep
// their pixels, since LoadTexture copies.
void SoftwareRenderInterface::RegisterImage(const String& source, int width, int height, std::vector<byte> rgba) {
    registered_[source] = Texture{width, height, std::move(rgba)};
}

// Stored as corners with right and bottom exclusive: x 10 and width 30 give 10 and 40. Clamping to
// the target is left to RenderGeometry.
void SoftwareRenderInterface::SetScissorRegion(int x, int y, int width, int height) {
    scissor_[0] = x, scissor_[1] = y, scissor_[2] = x + width, scissor_[3] = y + height;
}

// Registered names win over files. The texture gets its own copy, so releasing it leaves the
// registered image in place for the next load.
bool SoftwareRenderInterface::LoadTexture(TextureHandle& handle, Vector2i& dimensions, const String& source) {
    Texture t;
    if (auto it = registered_.find(source); it != registered_.end())
        t = it->second;
    else if (!LoadPng(source, t.width, t.height, t.rgba))
        return false;
    // Handles count up from 1, which leaves 0 free to mean "no texture" in RenderGeometry. A
    // failed load uses up no handle.
    handle = next_handle_++;
    dimensions = Vector2i(t.width, t.height);
    textures_[handle] = std::move(t);
    return true;
}

// Copies d.x * d.y * 4 bytes, so the source has to hold that many and may be freed after the call.
bool SoftwareRenderInterface::GenerateTexture(TextureHandle& handle, const byte* source, const Vector2i& d) {
    if (d.x <= 0 || d.y <= 0) return false;
    handle = next_handle_++;
    textures_[handle] = Texture{d.x, d.y, std::vector<byte>(source, source + size_t(d.x) * size_t(d.y) * 4)};
    return true;
}

void SoftwareRenderInterface::ReleaseTexture(TextureHandle texture) { textures_.erase(texture); }

// The source is a whole image of the texture's size, not just the changed region, and the region
// is copied from the same place it goes to. An empty region succeeds and changes nothing.
bool SoftwareRenderInterface::UpdateTexture(TextureHandle texture, const byte* source, const Vector2i& d,
                                            const Vector2i& o, const Vector2i& r) {
    auto it = textures_.find(texture);
    if (it == textures_.end()) return false;
    Texture& t = it->second;
    if (d.x != t.width || d.y != t.height || o.x < 0 || o.y < 0 || r.x < 0 || r.y < 0 || o.x + r.x > d.x ||
        o.y + r.y > d.y)
        return false;
    for (int y = o.y; y < o.y + r.y; ++y) {
        // One offset serves both buffers. In a texture 8 wide, a region at (2, 3) starts at (3 * 8
        // + 2) * 4 = 104.
        size_t at = (size_t(y) * size_t(d.x) + size_t(o.x)) * 4;
        std::copy(source + at, source + at + size_t(r.x) * 4, t.rgba.begin() + std::ptrdiff_t(at));
    }
    return true;
}

// The matrix is copied, so the caller's need not outlive the call. Null goes back to plain
// translation.
void SoftwareRenderInterface::SetTransform(const Matrix4f* transform) {
    has_transform_ = transform != nullptr;
    if (transform) transform_ = *transform;
}

void SoftwareRenderInterface::RenderGeometry(Vertex* vertices, int num_vertices, int* indices, int num_indices,
                                             TextureHandle texture, const Vector2f& translation) {
    // Counted first, so a call with an unknown texture or with no visible triangle counts too.
    ++draw_calls_;
    const Texture* tex = nullptr;
    if (texture) {
        auto it = textures_.find(texture);
        if (it == textures_.end()) return;
        tex = &it->second;
    }
    // Left and top are inclusive, right and bottom exclusive.
    int clip[4] = {0, 0, width_, height_};
    if (scissor_enabled_)
        clip[0] = std::max(0, scissor_[0]), clip[1] = std::max(0, scissor_[1]), clip[2] = std::min(width_, scissor_[2]),
        clip[3] = std::min(height_, scissor_[3]);
    auto project = [&](const Vertex& v) {
        float x = v.position.x + translation.x, y = v.position.y + translation.y;
        if (!has_transform_) return Vector2f(x, y);
        const float* m = transform_.m.data();
        // The translation is applied before the matrix. The matrix is read by columns, with z
        // taken as 0 and w as 1, so m[12] and m[13] are its offsets.
        float ox = x * m[0] + y * m[4] + m[12], oy = x * m[1] + y * m[5] + m[13], ow = x * m[3] + y * m[7] + m[15];
        if (ow != 0 && ow != 1) ox /= ow, oy /= ow;
        return Vector2f(ox, oy);
    };
    for (int t = 0; t + 2 < num_indices; t += 3) {
        int i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
        if (i0 < 0 || i1 < 0 || i2 < 0 || i0 >= num_vertices || i1 >= num_vertices || i2 >= num_vertices) continue;
        const Vertex* v[3] = {&vertices[i0], &vertices[i1], &vertices[i2]};
        Vector2f p[3] = {project(*v[0]), project(*v[1]), project(*v[2])};
        // Twice the signed area: (0,0), (10,0), (0,10) give 100. It later divides the edge values,
        // so triangles near zero are skipped.
        float area = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
        if (std::abs(area) < 1e-8f) continue;
        // Both windings are drawn. Corners and projected points are swapped together so that
        // colours and texture coordinates stay with their positions, and the inside test below can
        // rely on a positive area.
        if (area < 0) std::swap(v[1], v[2]), std::swap(p[1], p[2]), area = -area;
        bool finite = true;
        // A NaN passes the area test above, since comparing with it is false, so it has to be
        // caught here before the conversions to int.
        for (auto& q : p) finite = finite && std::isfinite(q.x) && std::isfinite(q.y);
        if (!finite) continue;
        // Clamp on both sides in floating point first: far-off coordinates do
        // not fit an int, whichever side of the clip they lie. The clip's own
        // ends win, so that an empty clip (a scissor past the target) draws
        // nothing: a first column past the clip, or a last one before it.
        auto lo = [](float v, int limit, int past) {
            return int(std::max(float(limit), std::min(float(past), std::floor(v))));
        };
        auto hi = [](float v, int before, int limit) {
            return int(std::min(float(limit), std::max(float(before), std::ceil(v))));
        };
        // With a clip from 0 to 100, a triangle from -5.5 to 250 gives columns 0 to 99.
        int x0 = lo(std::min({p[0].x, p[1].x, p[2].x}), clip[0], clip[2]);
        int x1 = hi(std::max({p[0].x, p[1].x, p[2].x}), clip[0] - 1, clip[2] - 1);
        int y0 = lo(std::min({p[0].y, p[1].y, p[2].y}), clip[1], clip[3]);
        int y1 = hi(std::max({p[0].y, p[1].y, p[2].y}), clip[1] - 1, clip[3] - 1);
        // Top-left rule, so that the shared edge of two triangles is drawn once.
        auto edge = [](Vector2f a, Vector2f b, float px, float py) {
            // Positive on the inner side of an edge. The three values add up to area, so dividing
            // by it gives corner weights that add up to 1.
            return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
        };
        // Two triangles with a common edge run along it in opposite directions, and this holds for
        // just one of the two directions, so a pixel centre exactly on the edge goes to one of
        // them.
        auto top_left = [](Vector2f a, Vector2f b) { return (a.y == b.y && b.x < a.x) || b.y < a.y; };
        bool tl[3] = {top_left(p[1], p[2]), top_left(p[2], p[0]), top_left(p[0], p[1])};
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                float px = float(x) + 0.5f, py = float(y) + 0.5f;
                float w0 = edge(p[1], p[2], px, py), w1 = edge(p[2], p[0], px, py), w2 = edge(p[0], p[1], px, py);
                if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                if ((w0 == 0 && !tl[0]) || (w1 == 0 && !tl[1]) || (w2 == 0 && !tl[2])) continue;
                float b0 = w0 / area, b1 = w1 / area, b2 = w2 / area;
                float c[4];
                const Colourb* cs[3] = {&v[0]->colour, &v[1]->colour, &v[2]->colour};
                c[0] = (cs[0]->red * b0 + cs[1]->red * b1 + cs[2]->red * b2) / 255.f;
                c[1] = (cs[0]->green * b0 + cs[1]->green * b1 + cs[2]->green * b2) / 255.f;
                c[2] = (cs[0]->blue * b0 + cs[1]->blue * b1 + cs[2]->blue * b2) / 255.f;
                c[3] = (cs[0]->alpha * b0 + cs[1]->alpha * b1 + cs[2]->alpha * b2) / 255.f;
                if (tex) {
                    float u = v[0]->tex_coord.x * b0 + v[1]->tex_coord.x * b1 + v[2]->tex_coord.x * b2;
                    float w = v[0]->tex_coord.y * b0 + v[1]->tex_coord.y * b1 + v[2]->tex_coord.y * b2;
                    auto texel = [](float t, int n) {
                        // Takes the nearest texel and clamps at the borders: with 4 texels, 0.5
                        // gives 2 and 1.0 gives 3. A NaN fails t == t and gives 0.
                        return t == t ? int(std::clamp(t * float(n), 0.f, float(n - 1))) : 0;
                    };
                    int tx = texel(u, tex->width), ty = texel(w, tex->height);
                    const byte* s = &tex->rgba[(size_t(ty) * size_t(tex->width) + size_t(tx)) * 4];
                    for (int k = 0; k < 4; ++k) c[k] *= float(s[k]) / 255.f;
                }
                byte* d = &pixels_[(size_t(y) * size_t(width_) + size_t(x)) * 4];
                float a = c[3];
                // The colour is multiplied by its alpha here, so vertices and textures carry
                // straight alpha. White at alpha 51 (0.2) over a channel of 100 gives 51 + 80 =
                // 131.
                for (int k = 0; k < 3; ++k)
                    d[k] = byte(std::lround(std::clamp(c[k] * a * 255.f + float(d[k]) * (1 - a), 0.f, 255.f)));
                d[3] = byte(std::lround(std::clamp(a * 255.f + float(d[3]) * (1 - a), 0.f, 255.f)));
            }
        }
    }
}

} // namespace Rml
