#pragma once
// File pickers of the debugger's views. A view cannot show a picker while it
// draws: the frame is built with the present queue's mutex held, and a modal
// picker would stall presentation for as long as it is open. So a view asks
// for one under a key of its own; whoever drives the overlay shows it through
// the UI framework's picker seam once the frame is done and the mutex is
// released; and the view takes the chosen path under its key on a later frame.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace Prismo {

class DebuggerDialogs {
public:
    enum class Kind { Open, Save };
    struct Filter {
        std::string name;       // "Image Files"
        std::string extensions; // "dds,png"
    };
    // Shows a picker and returns the chosen path; empty when cancelled.
    using Picker = std::function<std::filesystem::path(Kind, const Filter&)>;

    // In the frame. One picker at a time: a request while one waits or runs is dropped.
    void request(const std::string& key, Kind kind, const Filter& filter) {
        std::lock_guard<std::mutex> lock(mutex);
        if (waiting || running) return;
        waiting = Request{key, kind, filter};
    }

    // Outside the frame and without the present queue's mutex: shows the
    // waiting picker, if any, blocking until it closes. True when one ran.
    bool runPending(const Picker& picker) {
        Request r;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!waiting || running) return false;
            r = *waiting;
            waiting.reset();
            running = true;
        }
        std::filesystem::path chosen = picker ? picker(r.kind, r.filter) : std::filesystem::path();
        std::lock_guard<std::mutex> lock(mutex);
        running = false;
        if (!chosen.empty()) result = Result{r.key, std::move(chosen)};
        return true;
    }

    // For a driver whose pickers run on their own: takes the waiting request,
    // which then counts as running until its path (or a cancel) comes back.
    bool takeRequest(std::string& key, Kind& kind, Filter& filter) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!waiting || running) return false;
        key = waiting->key;
        kind = waiting->kind;
        filter = waiting->filter;
        waiting.reset();
        running = true;
        return true;
    }
    // The picker of the taken request closed; an empty path is a cancel.
    void finishRequest(const std::string& key, std::filesystem::path chosen) {
        std::lock_guard<std::mutex> lock(mutex);
        running = false;
        if (!chosen.empty()) result = Result{key, std::move(chosen)};
    }

    // In a later frame: the path chosen for `key`, handed out once.
    bool take(const std::string& key, std::filesystem::path& chosen) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!result || result->key != key) return false;
        chosen = std::move(result->path);
        result.reset();
        return true;
    }

    bool pending() const {
        std::lock_guard<std::mutex> lock(mutex);
        return waiting.has_value();
    }

private:
    struct Request {
        std::string key;
        Kind kind = Kind::Open;
        Filter filter;
    };
    struct Result {
        std::string key;
        std::filesystem::path path;
    };
    mutable std::mutex mutex;
    std::optional<Request> waiting;
    std::optional<Result> result;
    bool running = false;
};

} // namespace Prismo
