#pragma once
// A render interface that draws nothing and counts the vertices it is given, so
// the UI benchmarks time the engine's own work.
#include <Rml/Core.h>

class NullInterface : public Rml::RenderInterfaceCompatibility {
public:
    void RenderGeometry(Rml::Vertex*, int nv, int*, int, Rml::TextureHandle, const Rml::Vector2f&) override {
        vertices += nv;
    }
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(int, int, int, int) override {}
    bool GenerateTexture(Rml::TextureHandle& h, const Rml::byte*, const Rml::Vector2i&) override {
        h = ++next;
        return true;
    }
    long vertices = 0;
    Rml::TextureHandle next = 0;
};
