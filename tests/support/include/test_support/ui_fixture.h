// The UI started around the software renderer, for the framework's tests.
#pragma once

#include <tarnixui/element.h>
#include <tarnixui/theme.h>
#include <tarnixui/ui_context.h>
#include <tarnixui/ui_runtime.h>

#include <Rml/Core.h>
#include <Rml/SoftwareRenderInterface.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace tarnixui_test {

// Runs the tests from the build's folder, whose assets folder holds the fonts.
inline void enter_build_folder() {
#ifdef KVN_BUILD_ROOT
    static bool done = [] {
        std::filesystem::current_path(KVN_BUILD_ROOT);
        return true;
    }();
    (void)done;
#endif
}

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        enter_build_folder();
        tarnixui::register_primary_font("Inter-Regular.otf", "Inter");
        tarnixui::add_primary_font_file("Inter-Bold.otf");
        renderer = std::make_unique<Rml::SoftwareRenderInterface>(width, height);
        tarnixui::start_ui(renderer->GetAdaptedInterface(), Rml::Vector2i(width, height));
    }
    void TearDown() override {
        if (!tarnixui::try_close_current_context().is_null()) ADD_FAILURE() << "a test left a context open";
        tarnixui::stop_ui();
    }

    // One frame: the update passes of the shown contexts, then the engine.
    void frame(tarnixui::ContextId id) {
        id.open();
        id.process_updates();
        id.close();
        Rml::Context* context = tarnixui::get_rml_context();
        context->Update();
        renderer->Clear(Rml::Colourb(0, 0, 0, 255));
        context->Render();
    }

    int width = 1280, height = 720;
    std::unique_ptr<Rml::SoftwareRenderInterface> renderer;
};

} // namespace tarnixui_test
