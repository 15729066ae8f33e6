#pragma once
// The UI engine once per process for the RML and RCSS drivers: a context with a
// shown document, drawn through the software render interface, with the fonts
// the engine's tests use.
#include <Rml/Core.h>
#include <Rml/SoftwareRenderInterface.h>

#include "fuzz_support.h"

namespace kvn_fuzz {

struct RmlEngine {
    RmlEngine() : render(64, 48) {
        Rml::Initialise();
        const std::string fonts = "/usr/share/fonts/truetype/dejavu/";
        KVN_FUZZ_CHECK(Rml::LoadFontFace(fonts + "DejaVuSans.ttf"));
        KVN_FUZZ_CHECK(Rml::LoadFontFace(fonts + "DejaVuSans-Bold.ttf"));
        context = Rml::CreateContext("fuzz", Rml::Vector2i(64, 48), render.GetAdaptedInterface());
        KVN_FUZZ_CHECK(context != nullptr);
        document = context->CreateDocument();
        document->Show();
        host = document->AppendChild(document->CreateElement("div"));
    }
    // Lays out and draws the document.
    void update() {
        context->Update();
        context->Render();
    }
    Rml::SoftwareRenderInterface render;
    Rml::Context* context = nullptr;
    Rml::ElementDocument* document = nullptr;
    Rml::Element* host = nullptr;
};

inline RmlEngine& rml_engine() {
    static RmlEngine engine;
    return engine;
}

} // namespace kvn_fuzz
