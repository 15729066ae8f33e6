// Drawing: the engine hands indexed triangles, textures, scissors and transforms to the host.
#pragma once

#include <Rml/Types.h>

namespace Rml {

// What a context draws through. Hosts derive from RenderInterfaceCompatibility and
// hand its adapted interface to the engine.
class RenderInterface {
public:
    virtual ~RenderInterface() = default;
    virtual void RenderGeometry(Vertex* vertices, int num_vertices, int* indices, int num_indices,
                                TextureHandle texture, const Vector2f& translation) = 0;
    virtual void EnableScissorRegion(bool enable) = 0;
    virtual void SetScissorRegion(int x, int y, int width, int height) = 0;
    virtual bool LoadTexture(TextureHandle& texture_handle, Vector2i& texture_dimensions, const String& source) = 0;
    virtual bool GenerateTexture(TextureHandle& texture_handle, const byte* source, const Vector2i& source_dimensions) = 0;
    virtual void ReleaseTexture(TextureHandle texture) = 0;
    virtual void SetTransform(const Matrix4f* transform) = 0;
};

// The legacy shape: geometry may be compiled, texture 0 means "no texture" (draw
// with vertex colours only), and vertex colours are straight RGBA8.
class RenderInterfaceCompatibility {
public:
    RenderInterfaceCompatibility();
    virtual ~RenderInterfaceCompatibility();

    virtual void RenderGeometry(Vertex* vertices, int num_vertices, int* indices, int num_indices,
                                TextureHandle texture, const Vector2f& translation) = 0;
    virtual CompiledGeometryHandle CompileGeometry(Vertex* vertices, int num_vertices, int* indices,
                                                   int num_indices, TextureHandle texture);
    virtual void RenderCompiledGeometry(CompiledGeometryHandle geometry, const Vector2f& translation);
    virtual void ReleaseCompiledGeometry(CompiledGeometryHandle geometry);
    virtual void EnableScissorRegion(bool enable) = 0;
    virtual void SetScissorRegion(int x, int y, int width, int height) = 0;
    virtual bool LoadTexture(TextureHandle& texture_handle, Vector2i& texture_dimensions, const String& source);
    virtual bool GenerateTexture(TextureHandle& texture_handle, const byte* source, const Vector2i& source_dimensions);
    virtual void ReleaseTexture(TextureHandle texture);
    virtual void SetTransform(const Matrix4f* transform);

    // The interface to register with the engine; it forwards to this object.
    RenderInterface* GetAdaptedInterface();

private:
    UniquePtr<RenderInterface> adapter_;
};

}  // namespace Rml
