#include "fixture_probe.h"

#include "core/seams.h"

#include "kvn/cli.h"
#include "kvn/crash.h"
#include "kvn/program.h"

#include <tarnixinput/scan.h>
#include <tarnixui/file_dialog.h>
#include <tarnixui/ui_context.h>
#include <tarnixui/ui_runtime.h>

#include <Rml/Context.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>
#include <Rml/Event.h>

#include "HitTest.h"

#include <SDL.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The fault itself, not the sanitizer's report of a null store, which would
// end the process before it (the test programs' own code is checked too).
__attribute__((noinline, no_sanitize("undefined"))) void fixture_fault_on_the_main_thread() {
    static int* volatile target = nullptr; // volatile: the compiler cannot know it is null
    *target = 1;
}

namespace fixture_probe {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Written whole: a reader never sees half a file.
void answer(const fs::path& folder, const std::string& name, const std::string& text) {
    const fs::path part = folder / (name + ".part");
    std::ofstream(part, std::ios::binary) << text;
    fs::rename(part, folder / name);
}

// Tabs and line breaks would split the line the test reads.
std::string flat(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

// Where a point of the element's layout is drawn: through its own and its
// ancestors' transforms (the launcher's column is centred by a translate), as
// the engine's hit test sees it.
Rml::Vector2f shown_at(Rml::Element* element, Rml::Vector2f p) {
    for (Rml::Element* e = element; e != nullptr; e = e->GetParentNode())
        p = Rml::detail::local_transform(e, e->GetAbsoluteOffset(Rml::BoxArea::Border)).apply(p);
    return p;
}

void dump_element(Rml::Element* element, int document, std::ostringstream& out) {
    if (!element->IsVisible()) return;
    std::string text;
    for (int i = 0; i < element->GetNumChildren(); ++i) {
        if (auto* run = dynamic_cast<Rml::ElementText*>(element->GetChild(i))) text += run->GetText();
    }
    if (!element->GetId().empty() || !text.empty()) {
        const Rml::Vector2f laid_out = element->GetAbsoluteOffset(Rml::BoxArea::Border);
        const Rml::Vector2f corner = shown_at(element, laid_out + element->GetBox().GetSize(Rml::BoxArea::Border));
        const Rml::Vector2f at = shown_at(element, laid_out);
        const Rml::Vector2f size = corner - at;
        out << document << '\t' << at.x << '\t' << at.y << '\t' << size.x << '\t' << size.y << '\t'
            << flat(element->GetId()) << '\t' << flat(text) << '\n';
    }
    for (int i = 0; i < element->GetNumChildren(); ++i) {
        Rml::Element* child = element->GetChild(i);
        if (dynamic_cast<Rml::ElementText*>(child) == nullptr) dump_element(child, document, out);
    }
}

std::string dump() {
    std::ostringstream out;
    std::lock_guard lock(tarnixui::ui_mutex());
    Rml::Context* context = tarnixui::get_rml_context();
    if (context == nullptr) return {};
    for (int d = 0; d < context->GetNumDocuments(); ++d) dump_element(context->GetDocument(d), d, out);
    return out.str();
}

// One "tab.setting=value" as the command line takes it, made and saved on
// the UI's lock as the settings menu does; "ok", or the problems.
std::string change_setting(const std::string& text) {
    std::vector<std::string> errors;
    std::set<tarnix::config::Config*> touched;
    std::lock_guard lock(tarnixui::ui_mutex());
    kvn::cli::apply_set_option(errors, touched, text);
    for (tarnix::config::Config* config : touched) config->save();
    std::string out = errors.empty() ? "ok\n" : "";
    for (const std::string& e : errors) out += e + "\n";
    return out;
}

// The file picker as a player who chooses `path` uses it; with an empty path,
// one that cannot start for `reason`.
class ChosenFile final : public tarnixui::FilePickerBackend {
public:
    ChosenFile(fs::path path, std::string reason) : path_(std::move(path)), reason_(std::move(reason)) {}
    bool start(std::string& reason) override {
        reason = reason_;
        return !path_.empty();
    }
    bool pick(bool, std::list<fs::path>& chosen, std::string&) override {
        chosen = {path_};
        return true;
    }

private:
    fs::path path_;
    std::string reason_;
};

SDL_Joystick* pad = nullptr;

bool attach_pad() {
    // The program opens the joystick subsystem when it makes its window.
    for (int i = 0; i < 600 && !SDL_WasInit(SDL_INIT_GAMECONTROLLER); ++i) std::this_thread::sleep_for(100ms);
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.vendor_id = 0x1234;
    desc.product_id = 0x5678;
    desc.name = "Probe Pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) return false;
    // Opened here too, so that its buttons can be set; the program opens its
    // own handle from the hot-plug event.
    pad = SDL_JoystickOpen(index);
    return pad != nullptr;
}

// SDL calls an event watch on the thread that pushes the event: the main
// thread's event loop for the window's input, other threads for their own.
// Once: the crash box may push events of its own from the handler.
std::atomic<bool> fault_armed{false};
int fault_on_the_main_thread(void*, SDL_Event*) {
    if (gettid() == getpid() && fault_armed.exchange(false)) fixture_fault_on_the_main_thread();
    return 1;
}

// A fatal report of the thread that draws the UI: the mouse's next move over
// a shown document reaches this listener there, in the UI's frame, and it
// closes a context none of its code opened. Once: the listener stays
// attached to every document for as long as the process runs.
class FatalOnTheDrawingThread final : public Rml::EventListener {
public:
    void ProcessEvent(Rml::Event&) override {
        if (armed.exchange(false)) tarnixui::context_error(tarnixui::ContextErr::CloseWithoutOpen);
    }
    std::atomic<bool> armed{true};
};

std::string arm_fatal_on_the_drawing_thread() {
    static FatalOnTheDrawingThread listener;
    std::lock_guard lock(tarnixui::ui_mutex());
    Rml::Context* context = tarnixui::get_rml_context();
    if (context == nullptr || context->GetNumDocuments() == 0) return "no documents\n";
    for (int d = 0; d < context->GetNumDocuments(); ++d)
        context->GetDocument(d)->AddEventListener("mousemove", &listener);
    return "armed\n";
}

void run(const fs::path& folder) {
    const fs::path commands = folder / "commands";
    std::size_t done = 0;
    for (;;) {
        // Only whole lines: one still being written has no line break yet.
        std::vector<std::string> lines;
        {
            std::ifstream in(commands, std::ios::binary);
            std::ostringstream whole;
            whole << in.rdbuf();
            const std::string text = whole.str();
            for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
                lines.push_back(text.substr(start, end - start));
        }
        for (; done < lines.size(); ++done) {
            std::istringstream words(lines[done]);
            std::string command;
            words >> command;
            if (command == "pad") {
                answer(folder, "pad", attach_pad() ? "ok\n" : std::string(SDL_GetError()) + "\n");
            } else if (command == "button") {
                int button = 0, down = 0;
                words >> button >> down;
                if (pad != nullptr) SDL_JoystickSetVirtualButton(pad, button, Uint8(down));
            } else if (command == "axis") {
                int axis = 0, value = 0;
                words >> axis >> value;
                if (pad != nullptr) SDL_JoystickSetVirtualAxis(pad, axis, Sint16(value));
            } else if (command == "scan") {
                std::string name;
                words >> name;
                answer(folder, name, tarnixinput::is_scanning_input() ? "1\n" : "0\n");
            } else if (command == "dump") {
                std::string name;
                words >> name;
                answer(folder, name, dump());
            } else if (command == "set") {
                std::string name, setting;
                words >> name >> setting;
                answer(folder, name, change_setting(setting));
            } else if (command == "drop") {
                // What the window receives when a file is dropped on it.
                std::string path;
                std::getline(words >> std::ws, path);
                SDL_Event event{};
                event.type = SDL_DROPBEGIN;
                SDL_PushEvent(&event);
                event.type = SDL_DROPFILE;
                event.drop.file = SDL_strdup(path.c_str());
                SDL_PushEvent(&event);
                event.type = SDL_DROPCOMPLETE;
                event.drop.file = nullptr;
                SDL_PushEvent(&event);
                answer(folder, "drop", "dropped\n");
            } else if (command == "pick") {
                // The next file picks choose this path.
                std::string path;
                std::getline(words >> std::ws, path);
                tarnixui::set_file_picker_backend(std::make_unique<ChosenFile>(path, ""));
                answer(folder, "pick", "ok\n");
            } else if (command == "picker-fails") {
                std::string reason;
                std::getline(words >> std::ws, reason);
                tarnixui::set_file_picker_backend(std::make_unique<ChosenFile>(fs::path(), reason));
                answer(folder, "picker-fails", "ok\n");
            } else if (command == "fault-main") {
                fault_armed = true;
                SDL_AddEventWatch(fault_on_the_main_thread, nullptr);
                answer(folder, "fault-main", "armed\n");
            } else if (command == "fatal-ui") {
                answer(folder, "fatal-ui", arm_fatal_on_the_drawing_thread());
            }
        }
        std::this_thread::sleep_for(50ms);
    }
}

} // namespace

void start(const std::filesystem::path& folder) {
    std::thread([folder] { run(folder); }).detach();
}

bool is_box_process(int argc, char** argv) {
    return argc >= 2 && (std::strcmp(argv[1], kvn::crash::box_argument) == 0 ||
                         std::strcmp(argv[1], kvn::program::message_box_argument) == 0);
}

} // namespace fixture_probe
