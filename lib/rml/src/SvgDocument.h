// One SVG file read with librsvg, rasterised on request.
#pragma once

#include <Rml/Context.h>

namespace Rml::detail {

class SvgDocument {
public:
    explicit SvgDocument(const String& path);
    ~SvgDocument();
    SvgDocument(const SvgDocument&) = delete;
    SvgDocument& operator=(const SvgDocument&) = delete;

    bool ok() const { return handle_ != nullptr; }
    Vector2f size() const { return size_; }
    // Straight RGBA8 pixels of the picture scaled to fill `size`.
    bool rasterise(Vector2i size, std::vector<byte>& rgba) const;

private:
    void* handle_ = nullptr; // RsvgHandle
    Vector2f size_;
};

// The intrinsic size of an SVG source for an element's context (cached there).
Vector2f svg_intrinsic_size(Context* context, const String& source);

} // namespace Rml::detail
