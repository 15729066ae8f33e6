#pragma once
// A Dear ImGui context without a platform or renderer: frames are built and
// ended on the CPU, and the tests read the result through ImGui's own state.
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>

namespace Prismo::test {

class ImGuiHarness {
public:
    ImGuiHarness() {
        IMGUI_CHECKVERSION();
        context = ImGui::CreateContext();
        ImGui::SetCurrentContext(context);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 2000);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~ImGuiHarness() { ImGui::DestroyContext(context); }
    ImGuiHarness(const ImGuiHarness&) = delete;
    ImGuiHarness& operator=(const ImGuiHarness&) = delete;

    // One frame: `outside` runs outside any window, `inside` in a window "Debugger".
    void frame(const std::function<void()>& inside, const std::function<void()>& outside = {}) {
        ImGui::NewFrame();
        if (outside) outside();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1200, 1900));
        ImGui::Begin("Debugger");
        if (inside) inside();
        ImGui::End();
        ImGui::Render();
    }

    void mouse(float x, float y, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        io.MouseDown[0] = down;
    }

    ImGuiContext* context = nullptr;
};

} // namespace Prismo::test
