// SDL to UI engine input: key and button conversion, and events fed to a context.
#include <tarnixinput/rml_sdl.h>

#include <Rml/Core.h>

#include <gtest/gtest.h>

#include <cstdio>

using namespace Rml;
using namespace tarnixinput;

TEST(RmlSdlInput, KeyConversionAndEvents) {
    EXPECT_EQ(rml_key(SDLK_LEFT), Input::KI_LEFT);
    EXPECT_EQ(rml_key(SDLK_UP), 91);
    EXPECT_EQ(rml_key(SDLK_RETURN), 72);
    EXPECT_EQ(rml_key(SDLK_ESCAPE), 81);
    EXPECT_EQ(rml_key(SDLK_f), 17);
    EXPECT_EQ(rml_key(SDLK_F1), 107);
    EXPECT_EQ(rml_key(SDLK_F15), Input::KI_UNKNOWN);
    EXPECT_EQ(rml_mouse_button(SDL_BUTTON_LEFT), 0);
    EXPECT_EQ(rml_mouse_button(SDL_BUTTON_RIGHT), 1);
    EXPECT_EQ(rml_mouse_button(SDL_BUTTON_MIDDLE), 2);

    Initialise();
    Context* context = CreateContext("sdl", Vector2i(200, 100));
    ElementDocument* doc = context->CreateDocument();
    doc->Show();
    Element* input = doc->AppendChild(doc->CreateElement("input"));
    input->SetProperty("display", "block");
    input->SetProperty("width", "50px");
    input->SetProperty("height", "20px");
    context->Update();
    ASSERT_TRUE(input->Focus());
    SDL_Event ev{};
    ev.type = SDL_TEXTINPUT;
    std::snprintf(ev.text.text, sizeof ev.text.text, "ok");
    EXPECT_TRUE(feed_rml_event(context, ev));
    ev = {};
    ev.type = SDL_KEYDOWN;
    ev.key.keysym.sym = SDLK_BACKSPACE;
    feed_rml_event(context, ev);
    EXPECT_EQ(input->GetAttribute<std::string>("value", ""), "o");
    // Mouse: a press and release over the input is a click on it.
    int clicks = 0;
    struct Counter : EventListener {
        int& n;
        explicit Counter(int& c) : n(c) {}
        void ProcessEvent(Event&) override { ++n; }
    } counter(clicks);
    input->AddEventListener("click", &counter);
    ev = {};
    ev.type = SDL_MOUSEMOTION;
    ev.motion.x = 5;
    ev.motion.y = 5;
    EXPECT_TRUE(feed_rml_event(context, ev));
    const auto press_and_release = [&](int x, int y) {
        ev = {};
        ev.type = SDL_MOUSEBUTTONDOWN;
        ev.button.button = SDL_BUTTON_LEFT;
        ev.button.x = x;
        ev.button.y = y;
        feed_rml_event(context, ev);
        ev.type = SDL_MOUSEBUTTONUP;
        feed_rml_event(context, ev);
    };
    press_and_release(5, 5);
    EXPECT_EQ(clicks, 1);
    // A press where no motion brought the pointer goes to what lies under
    // the press, not to what the pointer was last seen over.
    press_and_release(190, 95);
    EXPECT_EQ(clicks, 1);
    press_and_release(5, 5);
    EXPECT_EQ(clicks, 2);
    input->RemoveEventListener("click", &counter);
    ev = {};
    ev.type = SDL_WINDOWEVENT;
    ev.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    ev.window.data1 = 640;
    ev.window.data2 = 480;
    feed_rml_event(context, ev);
    EXPECT_EQ(context->GetDimensions(), Vector2i(640, 480));
    RemoveContext("sdl");
}
