/*
 * Runs one file picker at a time on its own thread and hands its answer from open to deliver
 * through `finished`. busy stays set until deliver takes the answer, which keeps a second open
 * from overwriting it.
 */
#include "inspector_overlay/inspector_dialogs.h"

#include <utility>

#include "gpu/thread_support.h"

namespace Prismo {

InspectorDialogs::InspectorDialogs(FileDialogSeam seam) : seam(std::move(seam)) {}

InspectorDialogs::~InspectorDialogs() {
    if (picker.joinable()) picker.join();
}

bool InspectorDialogs::open(const FileDialogRequest& request, Result result) {
    if (busy) return false;
    busy = true;
    pending = std::move(result);
    chosen = false;
    chosenPath.clear();
    if (!seam) {
        finished.store(true);
        return true;
    }
    pickerOpen.store(true);
    picker = std::thread([this, request] {
        addCurrentThreadSignalStack();
        std::filesystem::path path;
        const bool ok = seam(request, path);
        // Published by the release store of `finished`; read after its acquire load.
        chosen = ok;
        chosenPath = std::move(path);
        pickerOpen.store(false);
        finished.store(true, std::memory_order_release);
    });
    return true;
}

void InspectorDialogs::deliver() {
    if (!busy || !finished.load(std::memory_order_acquire)) return;
    // open assigns picker again later, and assigning over a joinable std::thread terminates the
    // program.
    if (picker.joinable()) picker.join();
    // All state is reset, and the callback and path are taken out, before the call: a callback
    // that calls open replaces pending and clears chosenPath.
    finished.store(false);
    busy = false;
    Result result = std::move(pending);
    pending = nullptr;
    const bool ok = chosen;
    const std::filesystem::path path = chosenPath;
    if (result) result(ok, path);
}

} // namespace Prismo
