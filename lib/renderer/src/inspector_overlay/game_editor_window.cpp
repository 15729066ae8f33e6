/*
 * Draws the "Game editor" window for one inspector frame and passes the edits made in it on to the
 * rest of the renderer. draw holds the inspector slot's lock for the whole ImGui frame; meanwhile
 * the tabs edit the configurations in place and note in a Changes value which groups were touched.
 * Once that lock is released, handOverChanges copies the touched groups to the shared resources
 * and loadChosenPacks loads the texture packs that were picked. File pickers answer through
 * callbacks, which are delivered at the start of a later frame and only queue their packs.
 */
#include "inspector_overlay/game_editor_window.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>

#include <imgui.h>

#include "inspector_overlay/debugger_page.h"
#include "inspector_overlay/inspector.h"
#include "inspector_state/inspector_state.h"
#include "inspector_overlay/inspector_dialogs.h"
#include "interpreter/state.h"
#include "prismo/app/application_window.h"
#include "app/shared_queue_resources.h"
#include "prismo/passes/vi_renderer.h"
#include "prismo/records/queues.h"
#include "shaders/shader_library.h"
#include "targets/render_target.h"
#include "prismo/texture/texture_cache.h"
#include "texture/texture_cache_adapter.h"
#include "raster/raster_shader_cache.h"

namespace Prismo {

namespace {

using GraphicsAPI = UserConfiguration::GraphicsAPI;

// Shown when the chosen graphics API or colour format differs from the one in use since the start.
constexpr const char* RestartText = "You must restart the application for this change to be applied.";
// Texture packs are zip archives; the picker offers them under this extension.
constexpr const char* TexturePackExtension = ".zip";

// Declared apart from its definition because GCC does not accept the attribute there. With it, the
// compiler checks the arguments of each call against the format string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut off, since vsnprintf keeps to the buffer and ends it with a
// zero. The return copies the buffer into a string before it goes out of scope.
std::string format(const char* fmt, ...) {
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    return buffer;
}

// A combo over an enum field stored as a signed 32-bit value. True on a change.
template <typename E>
bool enumCombo(const char* label, E& value, const char* const* names, int count) {
    // ImGui edits a copy, so the field is written only on a change. The index is the enumerator's
    // number, so a list of names must follow the order of its enum, starting at 0.
    int index = static_cast<int>(value);
    const bool changed = ImGui::Combo(label, &index, names, count);
    if (changed) value = static_cast<E>(index);
    return changed;
}

// Steps of 0 leave out the plus and minus buttons that ImGui would put beside the field.
bool doubleInput(const char* label, double& value) { return ImGui::InputDouble(label, &value, 0.0, 0.0, "%.6f"); }

void sectionTitle(const char* title) {
    ImGui::NewLine();
    ImGui::Separator();
    ImGui::Text("%s", title);
    ImGui::Separator();
}

// SameLine when a button of this label still fits on the line, else a new line,
// so that no button is cut off at the window's right edge.
void sameLineIfFits(const char* label) {
    // Has to be called right after the previous button, because GetItemRectMax refers to the last
    // item drawn. If that button ends at x = 300, with a spacing of 8 and a new button 120 wide,
    // the new one would end at 428 and stays on the line only if the content region reaches that
    // far. The true passed to CalcTextSize leaves any "##" suffix out of the width.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float width = ImGui::CalcTextSize(label, nullptr, true).x + style.FramePadding.x * 2.0f;
    const float end = ImGui::GetItemRectMax().x + style.ItemSpacing.x + width;
    if (end <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) ImGui::SameLine();
}

// The dot is dropped for the filter: ".zip" gives the extension "zip" and the name "ZIP Files".
// The lambda takes unsigned char because toupper is undefined for negative values.
FileDialogFilter packFilter() {
    std::string extension = std::string(TexturePackExtension).substr(1);
    std::string name = extension;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    return {name + " Files", extension};
}

// Ten distinct colours for the plot's series.
ImU32 seriesColor(size_t i) {
    static const ImU32 colors[] = {IM_COL32(230, 80, 80, 255),  IM_COL32(80, 200, 80, 255),
                                   IM_COL32(90, 140, 250, 255), IM_COL32(230, 200, 60, 255),
                                   IM_COL32(200, 90, 220, 255), IM_COL32(60, 210, 210, 255),
                                   IM_COL32(250, 150, 60, 255), IM_COL32(170, 170, 170, 255),
                                   IM_COL32(150, 110, 60, 255), IM_COL32(250, 120, 180, 255)};
    // Wraps round, so an eleventh series would share the first one's colour.
    return colors[i % (sizeof(colors) / sizeof(colors[0]))];
}

} // namespace

// The entries hold the addresses of timers inside the two queues, so both queues must outlive the
// list and a window built from it.
std::vector<GameEditorTimer> queueFrameTimers(const PresentQueue& present, const WorkloadQueue& workload) {
    return {{"Present", "Present (OS)", &present.presentTimer, false},
            {"Renderer (CPU)", "Renderer (CPU)", &workload.renderCPUTimer, false},
            {"Renderer (GPU)", "Renderer (GPU)", &workload.renderGPUTimer, false},
            {"Matching", "Matching (CPU)", &workload.matchingTimer, false},
            {"Workload", "Workload", &workload.workloadTimer, false}};
}

// Averages are in milliseconds, so 1000 / average is the frame rate: an average of 12.5 ms prints
// as 80.0 FPS. Entries without a timer get no line, so the lines need not match the timers one to
// one.
std::vector<std::string> frameTimeAverageLines(const std::vector<GameEditorTimer>& timers) {
    std::vector<std::string> lines;
    for (const GameEditorTimer& t : timers) {
        if (t.timer == nullptr) continue;
        const double average = t.timer->average();
        lines.push_back(format("Average %s: %fms (%.1f FPS)\n", t.averageName.c_str(), average, 1000.0 / average));
    }
    return lines;
}

// Gives the upper end of the plot's axis: 20 ms, or the largest recent sample of a visible series
// if that is higher. Old spikes drop out once FrameTimeAxisWindow newer samples have come in. A
// series beyond the end of hidden counts as visible.
double frameTimeAxisTop(const std::vector<GameEditorTimer>& timers, const std::vector<bool>& hidden) {
    double top = 20.0;
    for (size_t s = 0; s < timers.size(); s++) {
        const ProfilingTimer* t = timers[s].timer;
        if (t == nullptr || t->size() == 0 || (s < hidden.size() && hidden[s])) continue;
        const u32 n = t->size();
        // Samples are walked backwards through the ring. With n = 5 and a write index of 2, back =
        // 1 reads slot (2 + 5 - 1) % 5 = 1 and back = 3 reads slot 4; adding n first keeps the
        // unsigned subtraction from going below zero.
        const u32 recent = std::min(n, FrameTimeAxisWindow);
        // The newest sample sits just before the write index.
        for (u32 back = 1; back <= recent; back++) top = std::max(top, t->sample((t->index() + n - back) % n));
    }
    return top;
}

// The sizes come in bytes and are divided by 1024 * 1024, so 157286400 prints as 150.0 MB. The
// stream time comes in microseconds and prints in milliseconds.
std::vector<std::string> texturePoolLines(u64 used, u64 cached, u64 limit, double averageStreamMicroseconds) {
    constexpr double MiB = 1024.0 * 1024.0;
    return {format("Texture Pool Used: %.1f MB\n", static_cast<double>(used) / MiB),
            format("Texture Pool Cached: %.1f MB\n", static_cast<double>(cached) / MiB),
            format("Texture Pool Limit: %.1f MB\n", static_cast<double>(limit) / MiB),
            format("Average Texture Stream: %fms\n", averageStreamMicroseconds / 1000.0)};
}

// The body reads from in, since setup has already been moved from. startColorFormat keeps the
// colour format found here, so that the Configuration tab can tell when the choice no longer
// matches it. hidden gets one entry per timer, and the plot and its legend index both vectors with
// the same number.
GameEditorWindow::GameEditorWindow(GameEditorSetup setup) : in(std::move(setup)) {
    startColorFormat = in.userConfig != nullptr ? in.userConfig->internalColorFormat
                                                : UserConfiguration::InternalColorFormat::Automatic;
    for (const GameEditorTimer& t : in.timers) hidden.push_back(t.startsHidden);
}

// While paused, the slot before the queue's cursor is shown instead of the workload the state is
// working on. Without a queue the state's own workload is used even when paused.
Workload& GameEditorWindow::displayedWorkload(State& state) {
    WorkloadQueue* queue = state.external.workloadQueue;
    if (state.isPaused() && queue != nullptr) return queue->slot(queue->previousCursor());
    return state.workload();
}

void GameEditorWindow::draw(State& state) {
    // The tab methods use these three without checking them again, so they must not be called
    // except from here.
    if (in.slot == nullptr || in.userConfig == nullptr || in.inspector == nullptr) return;
    Changes changes;
    u32 sampleCountBefore = 0;
    // The scale and border flag the frame renderer last took, before the
    // inspector slot's lock: where the VI pass puts the game image, for picking.
    float resolutionScale[2] = {1.0f, 1.0f};
    bool removeBlackBorders = false;
    if (in.shared != nullptr) {
        // The values are copied in a block of their own so that this lock is released before the
        // slot's lock is taken, and draw itself does not nest the two.
        std::lock_guard<std::mutex> lock(in.shared->mutex);
        resolutionScale[0] = in.shared->resolutionScale[0];
        resolutionScale[1] = in.shared->resolutionScale[1];
        removeBlackBorders = in.shared->enhancementConfig.removeBlackBorders;
    }
    {
        std::lock_guard<std::mutex> lock(in.slot->mutex);
        Inspector* inspector = in.slot->inspector.get();
        // Cleared before the early return, so it is true only after a frame that really drew the
        // debugger's tab.
        debuggerShown = false;
        if (inspector == nullptr) return;
        // Taken before any widget can change the setting. handOverChanges compares it with the
        // count after the frame.
        sampleCountBefore = in.userConfig->msaaSampleCount();
        // A picker that closed since the last frame hands its result over first.
        if (in.dialogs != nullptr) in.dialogs->deliver();
        // Opens the ImGui frame that endFrame closes at the end of this block. Nothing in between
        // may return early, or the frame would be left open.
        inspector->newFrame();

        Workload& workload = displayedWorkload(state);
        DebuggerFrame frame{state, in.inspector->debugger, workload, in.textureCache, in.dialogs};
        if (in.shared != nullptr && in.swapChain != nullptr) {
            grael::RenderViewport viewport;
            grael::RenderRect scissor;
            // A multiplier below 1 is raised to 1 first; a negative one would turn into a huge
            // number in the cast to u32.
            const u32 downsample = static_cast<u32>(std::max(in.userConfig->downsampleMultiplier, 1));
            // Only the viewport is passed on to the page; the scissor is filled because the call
            // needs somewhere to put it. With no shared resources or swap chain this is skipped
            // and hasOutput stays false.
            VIRenderer::computeOutputRect(in.swapChain, state.currentVI(), resolutionScale, downsample,
                                          removeBlackBorders, viewport, scissor);
            frame.hasOutput = true;
            frame.outputRect[0] = viewport.x;
            frame.outputRect[1] = viewport.y;
            frame.outputRect[2] = viewport.width;
            frame.outputRect[3] = viewport.height;
            frame.resolutionScale[0] = resolutionScale[0];
            frame.resolutionScale[1] = resolutionScale[1];
        }
        // The page owns the free camera and switches it off for a new inspector.
        frame.newInspector = in.inspectorOpened != nullptr && in.inspectorOpened->exchange(false);
        bool selectDebugger = false;
        // Runs before Begin, so what the page draws here does not land inside the editor window,
        // and its answer is known before the tab bar is built.
        if (in.debugger != nullptr) selectDebugger = in.debugger->beforeWindow(frame);

        // Begin returns false while the window is collapsed, but ImGui wants End in either case,
        // which is why End stands outside this block.
        if (ImGui::Begin("Game editor")) {
            // A window taller than the room below its top would put the Textures
            // tab's buttons past the display's edge.
            const float room = ImGui::GetIO().DisplaySize.y - ImGui::GetWindowPos().y;
            if (room >= 100.0f && ImGui::GetWindowHeight() > room)
                ImGui::SetWindowSize(ImVec2(ImGui::GetWindowWidth(), room));
            if (ImGui::BeginTabBar("##tabs")) {
                // requestedTab holds a tab's number, or -1 for no request. It is reset only after
                // the tab bar has been drawn, so a request made while the window is collapsed
                // waits until the window opens.
                const auto flagsFor = [this](GameEditorTab tab) -> ImGuiTabItemFlags {
                    return requestedTab == static_cast<int>(tab) ? ImGuiTabItemFlags_SetSelected : 0;
                };
                if (ImGui::BeginTabItem("Configuration", nullptr, flagsFor(GameEditorTab::Configuration))) {
                    drawConfigurationTab(changes);
                    ImGui::EndTabItem();
                }
                if (ImGui::BeginTabItem("Textures", nullptr, flagsFor(GameEditorTab::Textures))) {
                    drawTexturesTab(state);
                    ImGui::EndTabItem();
                }
                // A true from beforeWindow selects this tab whatever requestedTab says.
                const ImGuiTabItemFlags debuggerFlags =
                    selectDebugger ? ImGuiTabItemFlags_SetSelected : flagsFor(GameEditorTab::Debugger);
                if (ImGui::BeginTabItem("Debugger", nullptr, debuggerFlags)) {
                    debuggerShown = in.debugger != nullptr;
                    if (in.debugger != nullptr) {
                        // The page fills both by reference. The key counts only when requested
                        // comes back true, and then goes to the library editor, whose window is
                        // brought forward further down if it asks for focus.
                        DrawCallKey key;
                        bool requested = false;
                        in.debugger->draw(frame, key, requested);
                        if (requested) in.inspector->drawCallLibraryEditor.editDrawCall(key);
                    } else {
                        ImGui::Text("The debugger is not available in this build.");
                    }
                    ImGui::EndTabItem();
                }
                if (ImGui::BeginTabItem("Render", nullptr, flagsFor(GameEditorTab::Render))) {
                    drawRenderTab();
                    ImGui::EndTabItem();
                }
                ImGui::EndTabBar();
                requestedTab = -1;
            }
        }
        ImGui::End();
        // "Create draw call mod" hands the library editor a preset: its window is
        // expanded and focused by name, after the editor window so it stays on top.
        DrawCallLibraryEditor& library = in.inspector->drawCallLibraryEditor;
        // The flag is cleared after one use; otherwise the library window would take the focus
        // back in each frame.
        if (library.windowFocusRequested) {
            ImGui::SetWindowCollapsed(library.windowName.c_str(), false);
            ImGui::SetWindowFocus(library.windowName.c_str());
            library.windowFocusRequested = false;
        }
        inspector->endFrame();
    }
    // Runs after the slot's lock has been released, so the callbacks called from here and from
    // loadChosenPacks do not run under the lock taken above.
    handOverChanges(changes, sampleCountBefore);
    loadChosenPacks();
}

// The list is emptied before loading, so each choice is loaded once. A loadPacks callback takes
// the place of the direct call to the texture cache; with neither, the choice is dropped.
void GameEditorWindow::loadChosenPacks() {
    if (chosenPacks.empty()) return;
    const std::vector<ReplacementDirectory> packs = std::move(chosenPacks);
    chosenPacks.clear();
    if (in.loadPacks)
        in.loadPacks(packs);
    else if (in.textureCache != nullptr)
        in.textureCache->loadReplacements(packs);
}

// handOver starts fresh on each call, so it tells what this frame passed on and nothing older.
// Each configuration is copied whole, even when a single field changed.
void GameEditorWindow::handOverChanges(const Changes& changes, u32 sampleCountBefore) {
    handOver = HandOver();
    UserConfiguration& user = *in.userConfig;
    // Compares counts instead of using a change flag, so picking another entry and returning to
    // the first within a frame triggers nothing.
    if (user.msaaSampleCount() != sampleCountBefore) {
        handOver.multisampling = true;
        if (in.updateMultisampling) in.updateMultisampling();
    }
    // validate runs before the copy, so the shared resources receive the configuration as validate
    // leaves it. Only this group asks for a save; the enhancement and emulator settings below are
    // passed on without one.
    if (changes.userConfig || changes.resolution) {
        handOver.userConfig = changes.userConfig;
        handOver.resolution = changes.resolution;
        in.inspector->requestConfigurationSave();
        user.validate();
        if (in.shared != nullptr) in.shared->replaceUserConfig(user, changes.resolution);
    }
    if (changes.enhancement && in.shared != nullptr && in.enhancementConfig != nullptr) {
        handOver.enhancement = true;
        in.shared->replaceEnhancementConfig(*in.enhancementConfig);
    }
    if (changes.emulator && in.shared != nullptr && in.emulatorConfig != nullptr) {
        handOver.emulator = true;
        in.shared->replaceEmulatorConfig(*in.emulatorConfig);
    }
}

void GameEditorWindow::drawConfigurationTab(Changes& changes) {
    UserConfiguration& user = *in.userConfig;
    sectionTitle("User Configuration (persistent)");
    static const char* const apiNames[] = {"D3D12", "Vulkan", "Metal", "Automatic"};
    // The |= matters: it evaluates its right side even when the flag is already set. With a
    // short-circuiting || the later widgets would vanish from the window in the frame of a change.
    changes.userConfig |= enumCombo("Graphics API", user.graphicsAPI, apiNames, 4);
    // Falls back to Vulkan without an inspector. The comparison below uses the resolved choice, so
    // Automatic shows no restart note when it resolves to the API already running.
    const GraphicsAPI running =
        in.slot->inspector != nullptr ? in.slot->inspector->getGraphicsAPI() : GraphicsAPI::Vulkan;
    if (user.graphicsAPI == GraphicsAPI::Metal) {
        ImGui::Text("This API is not available on this platform!");
    } else if (UserConfiguration::resolveGraphicsAPI(user.graphicsAPI) != running) {
        ImGui::Text("%s", RestartText);
    }

    static const char* const resolutionNames[] = {"Original", "Window Integer Scale", "Manual"};
    // Resolution and aspect ratio edits set their own flag, which handOverChanges passes to
    // replaceUserConfig as a separate argument. The extended GBI aspect ratio below counts as a
    // plain user setting.
    changes.resolution |= enumCombo("Resolution Mode", user.resolution, resolutionNames, 3);
    if (user.resolution == UserConfiguration::Resolution::Manual)
        changes.resolution |= doubleInput("Resolution Multiplier", user.resolutionMultiplier);
    changes.userConfig |= ImGui::InputInt("Downsample Multiplier", &user.downsampleMultiplier, 1, 100);

    static const char* const antialiasingNames[] = {"None", "MSAA 2X", "MSAA 4X", "MSAA 8X"};
    // Without a device, or on one without sample locations, the combo is greyed out but still
    // shows the current choice.
    const bool sampleLocations = in.device != nullptr && in.device->getCapabilities().sampleLocations;
    ImGui::BeginDisabled(!sampleLocations);
    // Clamped because it indexes the four names, and a stored value need not be in range.
    const int current = std::clamp(static_cast<int>(user.antialiasing), 0, 3);
    if (ImGui::BeginCombo("Antialiasing", antialiasingNames[current])) {
        // A bit mask in which a sample count is its own bit; the starting 1 allows single sampling
        // only. Colour and depth buffers must both support a count: with 15 for colour and 7 for
        // depth the mask is 7, and an entry with 8 samples is left out of the list.
        u32 supported = 1;
        if (in.device != nullptr) {
            const bool hdr = in.shaderLibrary != nullptr && in.shaderLibrary->usesHDR;
            supported = in.device->getSampleCountsSupported(RenderTarget::colorBufferFormat(hdr)) &
                        in.device->getSampleCountsSupported(RenderTarget::depthBufferFormat());
        }
        for (int i = 0; i < 4; i++) {
            if ((supported & UserConfiguration::sampleCountFromAntialiasing(static_cast<u32>(i))) == 0) continue;
            const bool selected = i == current;
            if (ImGui::Selectable(antialiasingNames[i], selected)) {
                user.antialiasing = static_cast<UserConfiguration::Antialiasing>(i);
                changes.userConfig = true;
            }
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();

    static const char* const filteringNames[] = {"Nearest", "Linear", "Pixel Scaling"};
    changes.userConfig |= enumCombo("Filtering", user.filtering, filteringNames, 3);
    static const char* const aspectNames[] = {"Original", "Expand", "Manual"};
    changes.resolution |= enumCombo("Aspect Ratio Mode", user.aspectRatio, aspectNames, 3);
    if (user.aspectRatio == UserConfiguration::AspectRatio::Manual)
        changes.resolution |= doubleInput("Aspect Ratio", user.aspectTarget);
    changes.userConfig |= enumCombo("Extended GBI Aspect Ratio Mode", user.extAspectRatio, aspectNames, 3);
    if (user.extAspectRatio == UserConfiguration::AspectRatio::Manual)
        changes.userConfig |= doubleInput("Extended GBI Aspect Ratio", user.extAspectTarget);
    static const char* const upscaleNames[] = {"Original", "Scaled Only", "All"};
    changes.userConfig |= enumCombo("Upscale 2D Mode", user.upscale2D, upscaleNames, 3);
    static const char* const refreshNames[] = {"Original", "Display", "Manual"};
    changes.userConfig |= enumCombo("Refresh Rate Mode", user.refreshRate, refreshNames, 3);
    if (user.refreshRate == UserConfiguration::RefreshRate::Manual)
        changes.userConfig |= ImGui::InputInt("Refresh Rate Target", &user.refreshRateTarget, 1, 100);

    static const char* const colorNames[] = {"Standard", "High", "Automatic"};
    changes.userConfig |= enumCombo("Color Format", user.internalColorFormat, colorNames, 3);
    if (user.internalColorFormat != startColorFormat) ImGui::Text("%s", RestartText);
    static const char* const resolveNames[] = {"Disabled", "Enabled", "Automatic"};
    // The shader library's flag is updated on the spot, without waiting for the handover.
    // Automatic counts as enabled here, since only Disabled turns it off.
    if (enumCombo("Hardware Resolve", user.hardwareResolve, resolveNames, 3)) {
        if (in.shaderLibrary != nullptr)
            in.shaderLibrary->usesHardwareResolve =
                user.hardwareResolve != UserConfiguration::HardwareResolve::Disabled;
        changes.userConfig = true;
    }
    changes.userConfig |= ImGui::Checkbox("Three-Point Filtering", &user.threePointFiltering);
    changes.userConfig |= ImGui::Checkbox("High Performance State", &user.idleWorkActive);

    // This section and the next appear only when their configuration was given to the window.
    if (in.emulatorConfig != nullptr) {
        EmulatorConfiguration& emulator = *in.emulatorConfig;
        sectionTitle("Emulator Configuration (not persistent)");
        ImGui::Text("Dither");
        ImGui::Indent();
        changes.emulator |= ImGui::Checkbox("Post Blend Noise", &emulator.postBlendNoise);
        changes.emulator |= ImGui::Checkbox("Post Blend Noise Negative", &emulator.postBlendNoiseNegative);
        ImGui::Unindent();
        ImGui::Text("Framebuffer");
        ImGui::Indent();
        changes.emulator |= ImGui::Checkbox("Render to RAM", &emulator.renderToRAM);
        changes.emulator |= ImGui::Checkbox("Copy with GPU", &emulator.copyWithGPU);
        ImGui::Unindent();
    }

    if (in.enhancementConfig != nullptr) {
        EnhancementConfiguration& e = *in.enhancementConfig;
        sectionTitle("Enhancement Configuration (not persistent)");
        // Only the changes the other threads need are handed over; the rest are
        // read in place by the interpreter on this thread.
        ImGui::Text("Framebuffer");
        ImGui::Indent();
        ImGui::Checkbox("Reinterpretation Fix ULS", &e.reinterpretationFixULS);
        ImGui::Unindent();
        ImGui::Text("Presentation");
        ImGui::Indent();
        static const char* const presentationNames[] = {"Console", "Skip Buffering", "Present Early"};
        // Values above 2 show as "Present Early", which keeps the index inside the name list. The
        // stored value stays as it is until the user picks an entry.
        int mode = static_cast<int>(std::min<u32>(e.presentationMode, 2));
        if (ImGui::Combo("Mode##Presentation", &mode, presentationNames, 3)) {
            e.presentationMode = static_cast<u32>(mode);
            changes.enhancement = true;
        }
        changes.enhancement |= ImGui::Checkbox("Remove Black Borders", &e.removeBlackBorders);
        ImGui::Unindent();
        ImGui::Text("Rect");
        ImGui::Indent();
        changes.enhancement |= ImGui::Checkbox("Fix LR with Scissor", &e.fixRectLR);
        ImGui::Unindent();
        ImGui::Text("F3DEX");
        ImGui::Indent();
        ImGui::Checkbox("Force Branch", &e.forceBranch);
        ImGui::Unindent();
        ImGui::Text("S2DEX");
        ImGui::Indent();
        ImGui::Checkbox("Fix Bilerp Mismatch", &e.fixBilerpMismatch);
        ImGui::Checkbox("Framebuffer Fast Path", &e.framebufferFastPath);
        ImGui::Unindent();
        ImGui::Text("Textures");
        ImGui::Indent();
        changes.enhancement |= ImGui::Checkbox("Scale LOD", &e.scaleLOD);
        ImGui::Unindent();
    }
}

// The calls form a chain: each accepted choice is added to the list and starts the next call, and
// the first cancel ends it. Picking two packs and then cancelling queues both; cancelling at once
// queues nothing.
void GameEditorWindow::loadPacksFrom(std::vector<std::filesystem::path> chosen, bool directories) {
    // Opens the picker again and again until the user cancels; the choices go to
    // the cache in one load. Each picker's result arrives on a later frame.
    FileDialogRequest request;
    request.kind = directories ? FileDialogKind::Directory : FileDialogKind::OpenFile;
    if (!directories) request.filters.push_back(packFilter());
    // Shared so that copies of the callback refer to one list, and so that the lambda, whose
    // captures are const, can still append to it and move it on.
    auto list = std::make_shared<std::vector<std::filesystem::path>>(std::move(chosen));
    // The callback captures this, so the window must live until the picker has answered. It opens
    // the next picker from inside the callback, so the dialogs have to accept a new request at
    // that point.
    in.dialogs->open(request, [this, list, directories](bool ok, const std::filesystem::path& path) {
        if (ok) {
            list->push_back(path);
            loadPacksFrom(std::move(*list), directories);
            return;
        }
        // Delivered under the slot's lock: loaded after the frame.
        for (const std::filesystem::path& p : *list) chosenPacks.push_back({p, std::string()});
    });
}

void GameEditorWindow::drawTexturesTab(State& state) {
    TextureCache* cache = in.textureCache;
    std::vector<ReplacementDirectory> directories;
    bool singleDirectory = false;
    ReplacementShift defaultShift = ReplacementShift::None;
    ReplacementOperation defaultOperation = ReplacementOperation::Stream;
    // Takes a snapshot under the texture map's lock and lets go before any widget is drawn. The
    // setters called further down therefore run without this lock held here.
    if (cache != nullptr) {
        std::lock_guard<std::mutex> lock(cache->textureMapLock);
        const ReplacementMap& map = cache->textureMap.replacementMap;
        directories = map.directories;
        singleDirectory = map.singleDirectory;
        defaultShift = map.database.configuration.defaultShift;
        defaultOperation = map.database.configuration.defaultOperation;
    }
    for (const ReplacementDirectory& d : directories) {
        // u8string gives the path as UTF-8, the encoding ImGui expects, but in char8_t; the bytes
        // are copied into a plain string for Text.
        const std::u8string utf8 = d.path.u8string();
        ImGui::Text("Texture replacement path: %s", std::string(utf8.begin(), utf8.end()).c_str());
    }
    // directories is filled only from the cache, so the cache is known to exist inside this block
    // and is used without a check.
    if (!directories.empty()) {
        ImGui::BeginDisabled(!singleDirectory);
        static const char* const shiftNames[] = {"None", "Half"};
        // The clamp keeps the index inside the two names. The combo edits a local copy, and the
        // setter is called only on a change.
        int shift = std::min(static_cast<int>(defaultShift), 1);
        if (ImGui::Combo("Default Shift", &shift, shiftNames, 2))
            cache->setReplacementDefaultShift(static_cast<ReplacementShift>(shift));
        static const char* const operationNames[] = {"Preload", "Stream", "Stall"};
        int operation = std::min(static_cast<int>(defaultOperation), 2);
        if (ImGui::Combo("Default Operation", &operation, operationNames, 3))
            cache->setReplacementDefaultOperation(static_cast<ReplacementOperation>(operation));
        // Tests the local index, not the snapshot, so the warning appears in the same frame as the
        // pick.
        if (operation != static_cast<int>(ReplacementOperation::Stream)) {
            ImGui::Text("Operation modes other than 'Stream' are not good for performance.");
            ImGui::Text("Only set this if you know what you're doing!");
        }
        ImGui::EndDisabled();
        if (!singleDirectory)
            ImGui::Text("Properties can only be edited when loading a texture pack as a single directory.");
    }
    // Room below for the buttons, three rows when a narrow window wraps them.
    const float buttonRows = std::max(64.0f, 3.0f * ImGui::GetFrameHeightWithSpacing());
    // An empty child takes up the spare height and so pushes the buttons to the bottom. With 400
    // pixels left and rows of 23, buttonRows is max(64, 69) = 69 and the child gets 331.
    ImGui::BeginChild("##textureReplacements", ImVec2(0, ImGui::GetContentRegionAvail().y - buttonRows));
    ImGui::EndChild();

    // A non-empty dump folder is what marks dumping as active; there is no separate flag.
    const bool dumping = !state.textureDumpFolder.empty();
    const bool dialogFree = in.dialogs != nullptr && !in.dialogs->isBusy();
    ImGui::BeginDisabled(!dialogFree);
    // Clicks are only noted while the buttons are drawn and acted on after the last one, so the
    // row's labels and disabled state stay consistent within the frame.
    const bool loadPack = ImGui::Button("Load pack");
    sameLineIfFits("Load directory");
    const bool loadDirectory = ImGui::Button("Load directory");
    sameLineIfFits("Save directory");
    const bool saveDirectory = ImGui::Button("Save directory");
    const char* dumpLabel = dumping ? "Stop dumping textures" : "Start dumping textures";
    sameLineIfFits(dumpLabel);
    const bool dumpButton = ImGui::Button(dumpLabel);
    ImGui::EndDisabled();
    if (singleDirectory) {
        sameLineIfFits("Remove unused entries");
        if (ImGui::Button("Remove unused entries") && cache != nullptr) cache->removeUnusedReplacementEntries();
    }
    if (!directories.empty()) {
        sameLineIfFits("Unload textures");
        if (ImGui::Button("Unload textures") && cache != nullptr) cache->reloadTexturePacks();
    }
    ImGui::BeginDisabled(!dialogFree);
    const bool loadPacks = ImGui::Button("Load packs");
    sameLineIfFits("Load directories");
    const bool loadDirectories = ImGui::Button("Load directories");
    ImGui::EndDisabled();

    // The actions that open a picker check again that the dialogs exist and are free, so they can
    // be called from elsewhere than these buttons.
    if (loadPack) {
        openLoadPack();
    } else if (loadDirectory) {
        openLoadDirectory();
    } else if (saveDirectory) {
        if (cache != nullptr) cache->saveReplacementDatabase();
    } else if (dumpButton) {
        toggleTextureDump(state);
    }
    if (loadPacks) {
        openLoadPacks(false);
    } else if (loadDirectories) {
        openLoadPacks(true);
    }
}

void GameEditorWindow::openLoadPack() {
    if (in.dialogs == nullptr || in.dialogs->isBusy()) return;
    FileDialogRequest request;
    request.filters.push_back(packFilter());
    // Replaces whatever is queued in chosenPacks, unlike loadPacksFrom, which appends. Cancelling
    // leaves the queue alone.
    in.dialogs->open(request, [this](bool ok, const std::filesystem::path& path) {
        if (ok) chosenPacks = {{path, std::string()}}; // loaded after the frame
    });
}

// Works like openLoadPack, but asks for a folder and so needs no file filter.
void GameEditorWindow::openLoadDirectory() {
    if (in.dialogs == nullptr || in.dialogs->isBusy()) return;
    FileDialogRequest request;
    request.kind = FileDialogKind::Directory;
    in.dialogs->open(request, [this](bool ok, const std::filesystem::path& path) {
        if (ok) chosenPacks = {{path, std::string()}}; // loaded after the frame
    });
}

void GameEditorWindow::toggleTextureDump(State& state) {
    // Stopping needs no picker: clearing the folder is enough, and it works even when there are no
    // dialogs.
    if (!state.textureDumpFolder.empty()) {
        state.textureDumpFolder.clear();
        return;
    }
    if (in.dialogs == nullptr || in.dialogs->isBusy()) return;
    FileDialogRequest request;
    request.kind = FileDialogKind::Directory;
    // The State lives as long as the renderer, and results are delivered on its thread.
    State* target = &state;
    // Runs on a later frame. Cancelling stores an empty path, so dumping stays off.
    in.dialogs->open(request, [this, target](bool ok, const std::filesystem::path& path) {
        target->textureDumpFolder = ok ? path : std::filesystem::path();
        // Every texture in use passes the dumper again.
        if (ok && in.textureService != nullptr) in.textureService->restartTextureDump();
    });
}

void GameEditorWindow::openLoadPacks(bool directories) {
    // Checked for the first picker only; the repeats in loadPacksFrom open theirs without asking.
    if (in.dialogs == nullptr || in.dialogs->isBusy()) return;
    loadPacksFrom({}, directories);
}

void GameEditorWindow::drawFrameTimePlot() {
    // One plot of every series over 0 to 20 ms (higher while a recent sample
    // exceeds it; older ones are cut at the top), oldest sample leftmost. A click on a legend entry hides or shows its series.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // At least 100 pixels, so that the plot keeps a positive width beside the 36 pixel axis in a
    // very narrow window.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 100.0f);
    const float height = 180.0f;
    const float axisWidth = 36.0f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float top = static_cast<float>(frameTimeAxisTop(in.timers, hidden));
    const ImVec2 plotMin(origin.x + axisWidth, origin.y);
    const ImVec2 plotMax(origin.x + width, origin.y + height);
    draw->AddRectFilled(plotMin, plotMax, IM_COL32(20, 20, 24, 255));
    draw->AddRect(plotMin, plotMax, IM_COL32(110, 110, 120, 255));
    const ImU32 textColor = ImGui::GetColorU32(ImGuiCol_Text);
    draw->AddText(ImVec2(origin.x, origin.y), textColor, "ms");
    // Five grid lines split the axis into quarters: with a top of 20 they stand at 0, 5, 10, 15
    // and 20 ms. Screen y grows downwards, so heights are subtracted from the bottom edge. The
    // line at 0 gets no label.
    for (int tick = 0; tick <= 4; tick++) {
        const float value = top * static_cast<float>(tick) / 4.0f;
        const float y = plotMax.y - (plotMax.y - plotMin.y) * static_cast<float>(tick) / 4.0f;
        draw->AddLine(ImVec2(plotMin.x, y), ImVec2(plotMax.x, y), IM_COL32(60, 60, 70, 255));
        // The top value sits under the axis label.
        const float labelY = tick == 4 ? y + ImGui::GetTextLineHeight() : y - ImGui::GetTextLineHeight() / 2;
        if (tick > 0) draw->AddText(ImVec2(origin.x, labelY), textColor, format("%.0f", value).c_str());
    }
    std::vector<ImVec2> points;
    for (size_t s = 0; s < in.timers.size(); s++) {
        const ProfilingTimer* t = in.timers[s].timer;
        // A line needs two points, and with a single sample the division by n - 1 below would be a
        // division by zero.
        if (t == nullptr || hidden[s] || t->size() < 2) continue;
        const u32 n = t->size();
        // The write index is where the oldest sample of a full ring sits, so reading starts there:
        // n = 4 and index 1 give the slots 1, 2, 3, 0. The remainder turns an index equal to n
        // into 0.
        const u32 start = t->index() % n;
        points.clear();
        for (u32 i = 0; i < n; i++) {
            const float v = static_cast<float>(t->sample((start + i) % n));
            // The first sample lands on the left edge and the last on the right: five samples on a
            // plot 400 wide stand 100 pixels apart.
            const float x = plotMin.x + (plotMax.x - plotMin.x) * static_cast<float>(i) / static_cast<float>(n - 1);
            // A sample of 30 ms under a top of 20 is held at 1.0, the upper edge, so the curve
            // does not leave the frame.
            const float y = plotMax.y - (plotMax.y - plotMin.y) * std::clamp(v / top, 0.0f, 1.0f);
            points.emplace_back(x, y);
        }
        draw->AddPolyline(points.data(), static_cast<int>(points.size()), seriesColor(s), 0, 1.5f);
    }
    // Drawing through the draw list does not move ImGui's layout cursor. This reserves the plot's
    // area, and without it the legend would be drawn over the plot.
    ImGui::Dummy(ImVec2(width, height));
    // The legend.
    for (size_t s = 0; s < in.timers.size(); s++) {
        if (in.timers[s].timer == nullptr) continue;
        // The series number goes into the ID, so that two series with the same name still get
        // separate buttons.
        ImGui::PushID(static_cast<int>(s));
        ImGui::PushStyleColor(ImGuiCol_Text, hidden[s] ? ImGui::GetColorU32(ImGuiCol_TextDisabled) : seriesColor(s));
        // The plot above has already been drawn, so a click shows from the next frame on.
        if (ImGui::SmallButton(in.timers[s].seriesName.c_str())) hidden[s] = !hidden[s];
        ImGui::PopStyleColor();
        ImGui::PopID();
        if (s + 1 < in.timers.size()) ImGui::SameLine();
    }
}

// Shows timings, pool use and device data. Apart from the legend's clicks, only the two shader
// flags can be changed here, and they take effect directly, without going through Changes.
void GameEditorWindow::drawRenderTab() {
    if (ImGui::CollapsingHeader("Frametimes", ImGuiTreeNodeFlags_DefaultOpen)) {
        drawFrameTimePlot();
        for (const std::string& line : frameTimeAverageLines(in.timers)) ImGui::TextUnformatted(line.c_str());
        ImGui::NewLine();
        if (in.textureCache != nullptr) {
            // getPoolStats fills these three by reference.
            u64 used = 0, cached = 0, limit = 0;
            in.textureCache->getPoolStats(used, cached, limit);
            const double stream = static_cast<double>(in.textureCache->averageStreamTime());
            for (const std::string& line : texturePoolLines(used, cached, limit, stream))
                ImGui::TextUnformatted(line.c_str());
        }
    }
    ImGui::NewLine();
    ImGui::Text("Specialized Shaders: %u",
                in.shaderCache != nullptr ? static_cast<unsigned>(in.shaderCache->shaderCount()) : 0u);
    ImGui::NewLine();
    // ImGui needs a plain bool to edit, so the atomic is read into a local and written back on
    // each frame, clicked or not. A flag that was not supplied gets no checkbox.
    const auto flagCheckbox = [](const char* label, std::atomic<bool>* flag) {
        if (flag == nullptr) return;
        bool value = flag->load();
        ImGui::Checkbox(label, &value);
        flag->exchange(value);
    };
    flagCheckbox("Ubershaders Only", in.ubershadersOnly);
    flagCheckbox("Ubershaders Visible", in.ubershadersVisible);
    ImGui::NewLine();
    const GraphicsAPI api = in.slot->inspector != nullptr ? in.slot->inspector->getGraphicsAPI() : GraphicsAPI::Vulkan;
    switch (api) {
    case GraphicsAPI::D3D12: ImGui::Text("Graphics API: D3D12"); break;
    case GraphicsAPI::Vulkan: ImGui::Text("Graphics API: Vulkan"); break;
    case GraphicsAPI::Metal: ImGui::Text("Graphics API: Metal"); break;
    default: ImGui::Text("Graphics API: Unknown"); break;
    }
    if (in.window != nullptr)
        ImGui::Text("Display Refresh Rate (OS): %d\n", static_cast<int>(in.window->getRefreshRate()));
    if (in.device != nullptr) {
        // The second refresh rate comes from the swap chain and is shown only if the device
        // reports display timing. Without a device, all lines from here on are left out.
        const grael::RenderDeviceCapabilities caps = in.device->getCapabilities();
        if (caps.displayTiming && in.swapChain != nullptr)
            ImGui::Text("Display Refresh Rate (RHI): %d\n", static_cast<int>(in.swapChain->getRefreshRate()));
        const grael::RenderDeviceDescription description = in.device->getDescription();
        ImGui::Text("Vendor ID: 0x%08x", description.vendorId);
        // Zero-padded to 16 digits, the full width of 64 bits. PRIx64 supplies the length modifier
        // that the platform's 64-bit type needs.
        ImGui::Text("Driver Version: 0x%016" PRIx64, static_cast<u64>(description.driverVersion));
        ImGui::Text("Raytracing: %d", caps.raytracing ? 1 : 0);
        ImGui::Text("Raytracing State Update: %d", caps.raytracingStateUpdate ? 1 : 0);
        ImGui::Text("Sample Locations: %d", caps.sampleLocations ? 1 : 0);
        ImGui::Text("Descriptor Indexing: %d", caps.descriptorIndexing ? 1 : 0);
        ImGui::Text("Scalar Block Layout: %d", caps.scalarBlockLayout ? 1 : 0);
        ImGui::Text("Sampler Mirror Clamp To Edge: %d", caps.samplerMirrorClampToEdge ? 1 : 0);
        ImGui::Text("Present Wait: %d", caps.presentWait ? 1 : 0);
        ImGui::Text("Display Timing: %d", caps.displayTiming ? 1 : 0);
        ImGui::Text("Prefer HDR: %d", caps.preferHDR ? 1 : 0);
    }
}

} // namespace Prismo
