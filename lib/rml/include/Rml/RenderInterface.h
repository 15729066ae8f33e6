// Drawing: the engine hands indexed triangles, textures, scissors and transforms to the host.
#pragma once

#include <Rml/Types.h>

namespace Rml {

// What a context draws through. Hosts derive from RenderInterfaceCompatibility and
// hand its adapted interface to the engine. A texture the engine releases is never
// one that the frame being drawn uses: releases wait for the start of the next frame.
class RenderInterface {
public:
    virtual ~RenderInterface() = default;
    virtual void RenderGeometry(Vertex* vertices, int num_vertices, int* indices, int num_indices,
                                TextureHandle texture, const Vector2f& translation) = 0;
    virtual void EnableScissorRegion(bool enable) = 0;
    virtual void SetScissorRegion(int x, int y, int width, int height) = 0;
    virtual bool LoadTexture(TextureHandle& texture_handle, Vector2i& texture_dimensions, const String& source) = 0;
    virtual bool GenerateTexture(TextureHandle& texture_handle, const byte* source,
                                 const Vector2i& source_dimensions) = 0;
    virtual void ReleaseTexture(TextureHandle texture) = 0;
    virtual void SetTransform(const Matrix4f* transform) = 0;
    // Optional: replaces the region (offset, size) of a texture made by GenerateTexture
    // with the pixels at the same place in `source`, a whole image of `source_dimensions`.
    // Draws already submitted may see the new pixels. False when unsupported; the engine
    // then generates a new texture.
    virtual bool UpdateTexture(TextureHandle texture, const byte* source, const Vector2i& source_dimensions,
                               const Vector2i& region_offset, const Vector2i& region_size);
};

// The legacy shape: geometry may be compiled, texture 0 means "no texture" (draw
// with vertex colours only), and vertex colours are straight RGBA8.
class RenderInterfaceCompatibility {
public:
    RenderInterfaceCompatibility();
    virtual ~RenderInterfaceCompatibility();

    virtual void RenderGeometry(Vertex* vertices, int num_vertices, int* indices, int num_indices,
                                TextureHandle texture, const Vector2f& translation) = 0;
    virtual CompiledGeometryHandle CompileGeometry(Vertex* vertices, int num_vertices, int* indices, int num_indices,
                                                   TextureHandle texture);
    virtual void RenderCompiledGeometry(CompiledGeometryHandle geometry, const Vector2f& translation);
    virtual void ReleaseCompiledGeometry(CompiledGeometryHandle geometry);
    virtual void EnableScissorRegion(bool enable) = 0;
    virtual void SetScissorRegion(int x, int y, int width, int height) = 0;
    virtual bool LoadTexture(TextureHandle& texture_handle, Vector2i& texture_dimensions, const String& source);
    virtual bool GenerateTexture(TextureHandle& texture_handle, const byte* source, const Vector2i& source_dimensions);
    virtual void ReleaseTexture(TextureHandle texture);
    virtual void SetTransform(const Matrix4f* transform);
    virtual bool UpdateTexture(TextureHandle texture, const byte* source, const Vector2i& source_dimensions,
                               const Vector2i& region_offset, const Vector2i& region_size);

    // The interface to register with the engine; it forwards to this object.
    RenderInterface* GetAdaptedInterface();

private:
    UniquePtr<RenderInterface> adapter_;
};

} // namespace Rml
