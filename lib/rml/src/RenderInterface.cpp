/*
 * Lets a host that implements RenderInterfaceCompatibility be driven through RenderInterface. The
 * compatibility object builds an Adapter around itself, and GetAdaptedInterface hands that adapter
 * out; its overrides pass their arguments back to the host's methods unchanged. The method bodies
 * at the end are defaults that do nothing, return 0 or return false, so a host overrides just what
 * it supports.
 */
#include <Rml/RenderInterface.h>

namespace Rml {

namespace {
// Forwards the engine's calls to a host's compatibility-shaped interface.
class Adapter : public RenderInterface {
public:
    explicit Adapter(RenderInterfaceCompatibility& target) : target_(target) {}
    void RenderGeometry(Vertex* v, int nv, int* i, int ni, TextureHandle t, const Vector2f& tr) override {
        target_.RenderGeometry(v, nv, i, ni, t, tr);
    }
    void EnableScissorRegion(bool enable) override { target_.EnableScissorRegion(enable); }
    void SetScissorRegion(int x, int y, int w, int h) override { target_.SetScissorRegion(x, y, w, h); }
    bool LoadTexture(TextureHandle& h, Vector2i& d, const String& s) override { return target_.LoadTexture(h, d, s); }
    bool GenerateTexture(TextureHandle& h, const byte* s, const Vector2i& d) override {
        return target_.GenerateTexture(h, s, d);
    }
    void ReleaseTexture(TextureHandle t) override { target_.ReleaseTexture(t); }
    void SetTransform(const Matrix4f* m) override { target_.SetTransform(m); }
    bool UpdateTexture(TextureHandle t, const byte* s, const Vector2i& d, const Vector2i& o,
                       const Vector2i& r) override {
        return target_.UpdateTexture(t, s, d, o, r);
    }

private:
    // Not owned: the target holds this adapter in adapter_, so the two live and die together.
    RenderInterfaceCompatibility& target_;
};
} // namespace

// Only a reference to *this is stored while the object is still being built; no method is called
// on it here.
RenderInterfaceCompatibility::RenderInterfaceCompatibility() : adapter_(std::make_unique<Adapter>(*this)) {}
RenderInterfaceCompatibility::~RenderInterfaceCompatibility() = default;
CompiledGeometryHandle RenderInterfaceCompatibility::CompileGeometry(Vertex*, int, int*, int, TextureHandle) {
    return 0;
}
void RenderInterfaceCompatibility::RenderCompiledGeometry(CompiledGeometryHandle, const Vector2f&) {}
void RenderInterfaceCompatibility::ReleaseCompiledGeometry(CompiledGeometryHandle) {}
bool RenderInterfaceCompatibility::LoadTexture(TextureHandle&, Vector2i&, const String&) { return false; }
bool RenderInterfaceCompatibility::GenerateTexture(TextureHandle&, const byte*, const Vector2i&) { return false; }
void RenderInterfaceCompatibility::ReleaseTexture(TextureHandle) {}
void RenderInterfaceCompatibility::SetTransform(const Matrix4f*) {}
// Returns false with the texture untouched, the same answer as the RenderInterface default, so a
// host without partial updates looks alike by either route.
bool RenderInterfaceCompatibility::UpdateTexture(TextureHandle, const byte*, const Vector2i&, const Vector2i&,
                                                 const Vector2i&) {
    return false;
}
bool RenderInterface::UpdateTexture(TextureHandle, const byte*, const Vector2i&, const Vector2i&, const Vector2i&) {
    return false;
}
RenderInterface* RenderInterfaceCompatibility::GetAdaptedInterface() { return adapter_.get(); }

} // namespace Rml
