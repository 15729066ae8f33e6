// A render interface that rasterises into an RGBA image in memory, for tests and
// for people who want to look at a laid-out screen without a GPU.
#pragma once

#include <Rml/RenderInterface.h>

namespace Rml {

bool SavePng(const String& path, int width, int height, const std::vector<byte>& rgba);
bool LoadPng(const String& path, int& width, int& height, std::vector<byte>& rgba);

class SoftwareRenderInterface : public RenderInterfaceCompatibility {
public:
    SoftwareRenderInterface(int width, int height);
    ~SoftwareRenderInterface() override;

    void Clear(Colourb colour);
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    const std::vector<byte>& GetPixels() const { return pixels_; }
    Colourb GetPixel(int x, int y) const;
    bool SavePng(const String& path) const;

    // Images by name, as a host would register decoded pictures; other sources are
    // read as PNG files.
    void RegisterImage(const String& source, int width, int height, std::vector<byte> rgba);
    int GetNumTextures() const { return int(textures_.size()); }
    int GetNumDrawCalls() const { return draw_calls_; }

    void RenderGeometry(Vertex* vertices, int num_vertices, int* indices, int num_indices, TextureHandle texture,
                        const Vector2f& translation) override;
    void EnableScissorRegion(bool enable) override { scissor_enabled_ = enable; }
    void SetScissorRegion(int x, int y, int width, int height) override;
    bool LoadTexture(TextureHandle& handle, Vector2i& dimensions, const String& source) override;
    bool GenerateTexture(TextureHandle& handle, const byte* source, const Vector2i& dimensions) override;
    void ReleaseTexture(TextureHandle texture) override;
    bool UpdateTexture(TextureHandle texture, const byte* source, const Vector2i& source_dimensions,
                       const Vector2i& region_offset, const Vector2i& region_size) override;
    void SetTransform(const Matrix4f* transform) override;

private:
    struct Texture {
        int width, height;
        std::vector<byte> rgba;
    };
    int width_, height_;
    std::vector<byte> pixels_;
    std::unordered_map<TextureHandle, Texture> textures_;
    std::unordered_map<String, Texture> registered_;
    TextureHandle next_handle_ = 1;
    bool scissor_enabled_ = false;
    int scissor_[4] = {0, 0, 0, 0};
    Matrix4f transform_;
    bool has_transform_ = false;
    int draw_calls_ = 0;
};

} // namespace Rml
