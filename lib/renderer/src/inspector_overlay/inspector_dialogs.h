#pragma once
// The inspector's file pickers. The UI framework's picker blocks its caller
// until the user closes it; the inspector's windows are built on the gfx thread
// under the inspector slot's lock, which the present thread needs for every
// present. So a picker runs on a thread of its own, nothing of the renderer is
// held meanwhile, and its result is handed back to the gfx thread at the start
// of the next inspector frame (deliver).
//
// Threads: open and deliver on the gfx thread; isOpen from any thread (the
// event filters stop passing events to the inspector while a picker is open).
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "prismo/app/file_dialog.h"

namespace Prismo {

class InspectorDialogs {
public:
    using Result = std::function<void(bool chosen, const std::filesystem::path& path)>;

    explicit InspectorDialogs(FileDialogSeam seam = {});
    // Waits for an open picker to close.
    ~InspectorDialogs();
    InspectorDialogs(const InspectorDialogs&) = delete;
    InspectorDialogs& operator=(const InspectorDialogs&) = delete;

    // Starts a picker. False (and the result is never called) when one is open or
    // waiting to be delivered, or when there is no picker. Without a picker the
    // result is delivered as cancelled.
    bool open(const FileDialogRequest& request, Result result);
    // Calls the result of a closed picker, once. The result may open the next picker.
    void deliver();

    bool isOpen() const { return pickerOpen.load(); }
    // A picker is open or its result has not been delivered yet.
    bool isBusy() const { return busy; }

private:
    FileDialogSeam seam;
    std::thread picker;
    std::atomic<bool> pickerOpen{false};
    std::atomic<bool> finished{false};
    bool busy = false;
    bool chosen = false;
    std::filesystem::path chosenPath;
    Result pending;
};

} // namespace Prismo
