#pragma once

// The mod menu's tests: a folder of test mods in the settings tabs' application
// folder, the config modal with its Mods tab, and a software renderer that also
// draws the images handed to the UI by name (the mods' thumbnails). Each test
// starts from fresh menus, settings, mod manager and game registry.

#include "test_support/mod_test_support.h"
#include "test_support/ui_fixture.h"
#include "test_support/fresh_menus.h"

#include <tarnixui/config/registry.h>
#include <tarnixui/menus/config_modal.h>
#include <tarnixui/menus/controls_tab.h>
#include <tarnixui/menus/menus.h>
#include <tarnixui/menus/mod_menu.h>
#include <tarnixui/modals.h>
#include <tarnixui/named_images.h>
#include <tarnixui/ui_runtime.h>

#include <tarnix/game_registry.h>
#include <tarnix/mods.h>

#include <Rml/Element.h>
#include <SDL.h>

#include <fstream>
#include <memory>

namespace menus_test {

// The software renderer with the framework's named images: bytes queued under
// a source name are decoded (PNG) when the engine loads that name.
class NamedImageRenderer : public Rml::SoftwareRenderInterface {
public:
    NamedImageRenderer(int width, int height, std::filesystem::path scratch)
        : SoftwareRenderInterface(width, height), scratch_(std::move(scratch)) {}
    bool LoadTexture(Rml::TextureHandle& handle, Rml::Vector2i& dimensions, const Rml::String& source) override {
        if (std::optional<std::vector<char>> bytes = tarnixui::take_named_image(source)) {
            const std::filesystem::path file = scratch_ / "named.png";
            std::ofstream(file, std::ios::binary | std::ios::trunc)
                .write(bytes->data(), std::streamsize(bytes->size()));
            int w = 0, h = 0;
            std::vector<Rml::byte> rgba;
            if (!Rml::LoadPng(file.string(), w, h, rgba)) return false;
            RegisterImage(source, w, h, std::move(rgba));
            ++named_loads;
        }
        return SoftwareRenderInterface::LoadTexture(handle, dimensions, source);
    }
    int named_loads = 0;

private:
    std::filesystem::path scratch_;
};

// An 8x8 PNG of one colour.
inline mod_test::Bytes solid_png(const std::filesystem::path& scratch, Rml::byte r, Rml::byte g, Rml::byte b) {
    std::vector<Rml::byte> rgba;
    for (int i = 0; i < 64; ++i) rgba.insert(rgba.end(), {r, g, b, 255});
    const std::filesystem::path file = scratch / "solid.png";
    Rml::SavePng(file.string(), 8, 8, rgba);
    return mod_test::read_bytes(file);
}

class ModMenuTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        tarnixui_test::enter_build_folder();
        tarnixui::register_primary_font("Inter-Regular.otf", "Inter");
        tarnixui::add_primary_font_file("Inter-Bold.otf");
        renderer = std::make_unique<NamedImageRenderer>(width, height, scratch.path());
        tarnixui::start_ui(renderer->GetAdaptedInterface(), Rml::Vector2i(width, height));
    }
    void TearDown() override {
        if (!tarnixui::try_close_current_context().is_null()) ADD_FAILURE() << "a test left a context open";
        tarnixui::stop_ui();
    }

    std::filesystem::path app() const { return fresh.tabs.folder; }
    std::filesystem::path mods_folder() const { return app() / "mods"; }

    // The config modal with its Mods tab, over the built-in settings tabs; once a test.
    void build_modal() {
        tarnix::set_project_version({1, 0, 0, ""});
        ASSERT_TRUE(tarnix::mods::initialize_mod_paths());
        tarnix::mods::register_mod_game_id("korvane");
        tarnix::mods::register_mod_game_id("other");
        tarnixui::config::create_mods_tab("Mods");
        tarnixui::install_menus();
        tarnixui::config::finalize();
        tarnixui::config::init_modal();
    }

    // Each frame from a cleared image, as a present starts from the game's frame.
    void frame() {
        renderer->Clear(Rml::Colourb(0, 0, 0, 255));
        tarnixui::present_frame(width, height);
    }
    void draw(const std::string& png) {
        frame();
        frame();
        EXPECT_TRUE(renderer->SavePng(std::string(MENUS_TEST_OUTPUT_DIR) + "/" + png + ".png"));
    }

    tarnixui::ModMenu* menu() {
        tarnixui::TabbedModal* modal = tarnixui::config::get_modal();
        for (tarnixui::Element* child : modal->body->get_children())
            if (auto* m = dynamic_cast<tarnixui::ModMenu*>(child)) return m;
        return nullptr;
    }
    template <typename Fn>
    void in_modal(Fn&& fn) {
        tarnixui::ContextId c = tarnixui::config::get_modal_context_id();
        c.open();
        fn();
        c.close();
    }

    // The pointer, as the event pump hands it to the UI.
    void mouse_event(Uint32 type, float x, float y, bool present = true) {
        SDL_Event e{};
        e.type = type;
        if (type == SDL_MOUSEMOTION) {
            e.motion.x = int(x);
            e.motion.y = int(y);
        } else {
            e.button.button = SDL_BUTTON_LEFT;
            e.button.x = int(x);
            e.button.y = int(y);
            e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        }
        tarnixui::queue_event(e);
        if (present) frame();
    }
    void key(SDL_Keycode sym, SDL_Scancode scancode) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = scancode;
        tarnixui::queue_event(e);
        e.type = SDL_KEYUP;
        tarnixui::queue_event(e);
        frame();
    }
    static Rml::Vector2f centre_of(tarnixui::Element* element) {
        Rml::Element* e = element->get_rml_element();
        Rml::Vector2f at = e->GetAbsoluteOffset();
        return {at.x + e->GetOffsetWidth() / 2, at.y + e->GetOffsetHeight() / 2};
    }
    void click(tarnixui::Element* element) {
        Rml::Vector2f c = centre_of(element);
        // One frame takes all three, in order.
        mouse_event(SDL_MOUSEMOTION, c.x, c.y, false);
        mouse_event(SDL_MOUSEBUTTONDOWN, c.x, c.y, false);
        mouse_event(SDL_MOUSEBUTTONUP, c.x, c.y);
    }
    Rml::Colourb pixel_at(tarnixui::Element* element) {
        Rml::Vector2f c = centre_of(element);
        return renderer->GetPixel(int(c.x), int(c.y));
    }
    static std::string text_of(tarnixui::Element* element) { return element->get_rml_element()->GetInnerRML(); }
    static float opacity_of(tarnixui::Style* style) {
        auto it = style->get_properties().find(Rml::PropertyId::Opacity);
        return it == style->get_properties().end() ? 1.0f : it->second.value.Get<float>(-1.0f);
    }
    static std::uint32_t display_of(tarnixui::Style* style) { return style->get_display(); }

    // Before the UI starts, which builds the prompt and the modals in it.
    FreshMenus fresh;
    TempFolder scratch;
    // Small enough to draw quickly under the sanitizers (1 dp is half a pixel).
    int width = 960, height = 540;
    std::unique_ptr<NamedImageRenderer> renderer;
};

} // namespace menus_test
