/*
 * Runs the debugger's steps around the inspector window: free camera movement, right-click picking
 * and the pick popup come before it, and the page's body is drawn inside it. Both steps work on
 * the DebuggerState of the frame, while the page object keeps what must last between frames: the
 * last pointer position, the replacement adapter and the picker queue. A picker that a view asked
 * for is taken from the queue after drawing and opened through the inspector's dialogs, whose
 * callback puts the chosen path back for a later frame.
 */
#include "debugger/debugger_inspector_page.h"
#include "prismo/debugger.h"

#include <SDL_scancode.h>
#include <imgui.h>

#include "debugger/debugger.h"
#include "inspector_overlay/inspector_dialogs.h"
#include "debugger/picking.h"
#include "interpreter/state.h"
#include "prismo/app/application.h"

namespace Prismo {

namespace {

// A scancode outside ImGui's key array counts as not pressed.
bool keyDown(int scancode) {
    const ImGuiIO& io = ImGui::GetIO();
    return scancode >= 0 && scancode < int(IM_ARRAYSIZE(io.KeysDown)) && io.KeysDown[scancode];
}

} // namespace

bool InspectorDebuggerPage::beforeWindow(DebuggerFrame& frame) {
    DebuggerState& state = frame.debugger;
    if (frame.newInspector) state.camera.enabled = false;
    const ImGuiIO& io = ImGui::GetIO();
    const s32 mouse[2] = {s32(io.MousePos.x), s32(io.MousePos.y)};
    const s32 display[2] = {s32(io.DisplaySize.x), s32(io.DisplaySize.y)};
    if (state.camera.enabled) {
        FreeCameraInput input;
        input.mouseCaptured = io.WantCaptureMouse;
        input.middleButton = ImGui::IsMouseDown(ImGuiMouseButton_Middle);
        input.leftCtrl = keyDown(SDL_SCANCODE_LCTRL);
        input.leftAlt = keyDown(SDL_SCANCODE_LALT);
        updateFreeCamera(lastMouse, state.camera, mouse, display, input);
    } else {
        // Following the pointer while the camera is off keeps its next update from starting at a
        // stale position.
        lastMouse[0] = mouse[0];
        lastMouse[1] = mouse[1];
    }
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Right) && !io.WantCaptureMouse && display[0] > 0 && display[1] > 0) {
        // The pointer's place in the framebuffer the VI shows, through the
        // rectangle the VI pass draws the image into.
        u32 width = 0, height = 0;
        frame.state.currentVI().framebufferSize(width, height);
        const float fullDisplay[4] = {0.0f, 0.0f, io.DisplaySize.x, io.DisplaySize.y};
        const float unscaled[2] = {1.0f, 1.0f};
        const float pointer[2] = {io.MousePos.x, io.MousePos.y};
        float cursor[2] = {};
        // Without an output rectangle, the image is taken to fill the display at scale 1.
        if (pickCursor(frame.hasOutput ? frame.outputRect : fullDisplay,
                       frame.hasOutput ? frame.resolutionScale : unscaled, width, height, pointer, cursor))
            pickDrawCalls(state, frame.workload, cursor);
    }
    return drawPickPopup(state, frame.workload);
}

void InspectorDebuggerPage::draw(DebuggerFrame& frame, DrawCallKey& newPresetKey, bool& newPresetRequested) {
    // The adapter is built on one cache, so it is rebuilt when the frame's cache changes and
    // dropped when that becomes null.
    if (frame.textureCache != replacementsOf) {
        replacementsOf = frame.textureCache;
        replacements =
            frame.textureCache != nullptr ? std::make_unique<TextureCacheReplacements>(*frame.textureCache) : nullptr;
    }
    DebuggerPageInputs page;
    page.state = &frame.debugger;
    page.vi = &frame.state.currentVI();
    page.workload = &frame.workload;
    page.framebufferManager = &frame.state.framebufferManager;
    page.textureCache = replacements.get();
    page.dialogs = &dialogs;
    page.newPresetKey = &newPresetKey;
    page.newPresetRequested = &newPresetRequested;
    page.pauseKeyPressed = ImGui::IsKeyPressed(SDL_SCANCODE_F4, true);
    drawDebugger(page);
    forwardPicker(frame.dialogs);
}

void InspectorDebuggerPage::forwardPicker(InspectorDialogs* inspectorDialogs) {
    std::string key;
    DebuggerDialogs::Kind kind = DebuggerDialogs::Kind::Open;
    DebuggerDialogs::Filter filter;
    // The null test comes first, so without inspector dialogs the request stays waiting.
    if (inspectorDialogs == nullptr || !dialogs.takeRequest(key, kind, filter)) return;
    FileDialogRequest request;
    request.kind = kind == DebuggerDialogs::Kind::Save ? FileDialogKind::SaveFile : FileDialogKind::OpenFile;
    std::string extensions = filter.extensions;
    for (char& c : extensions)
        if (c == ',') c = ';';
    request.filters.push_back({filter.name, extensions});
    // The callback may run after this function returns, so it copies the key; it also uses this
    // page, which must still exist then.
    const bool opened = inspectorDialogs->open(request, [this, key](bool chosen, const std::filesystem::path& path) {
        dialogs.finishRequest(key, chosen ? path : std::filesystem::path());
    });
    // A picker that did not open counts as a cancel; otherwise the queue would stay running and
    // drop later requests.
    if (!opened) dialogs.finishRequest(key, {});
}

void setInspectorDebuggerPage(Application& app) { app.setDebuggerPage(std::make_unique<InspectorDebuggerPage>()); }

} // namespace Prismo
