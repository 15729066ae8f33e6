/*
 * Turns each open, folder or save call into a Request, runs it on one long-lived picker thread and
 * hands the result to the caller's callback. The calling thread blocks in PickerThread::pick until
 * the answer is in, and the callback then runs on that same calling thread. The first pick makes
 * the picker thread with its back end, and later picks reuse both until a replaced back end makes
 * the next pick build a new thread. A failure that carries an error text goes to the error sink
 * before the callback reports that nothing was picked.
 */
#include <tarnixui/file_dialog.h>
#include <tarnixui/ui_runtime.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "core/seams.h"
#include "platform/log.h"
#include "platform/signal_stack.h"

namespace tarnixui {

namespace {

constexpr const char* picker_error_title = "Couldn't open the file picker";

// The box as every error box: on a thread of its own, so the window that
// asked for the picker goes on being drawn, and as the UI's prompt where it
// cannot open.
void default_error_sink(const std::string& title, const std::string& text) {
    show_error_message(title, text);
    platform::log_error("%s: %s", title.c_str(), text.c_str());
}

enum class PickKind { Files, Folder, Save };

// Holds both the question and the answer of one pick. It lives on the caller's stack and the queue
// keeps only its address, which stays valid because the caller cannot return before done is set.
struct Request {
    PickKind kind = PickKind::Files;
    bool multiple = false;
    std::string suggested_name;      // Save
    std::vector<FileFilter> filters; // Files, Save
    bool done = false;
    bool picked = false;
    std::list<std::filesystem::path> chosen;
    // With picked false, an empty text means no error box is shown, which is how a cancelled GTK
    // dialog ends.
    std::string error;
};

// The thread every pick runs on, with the back end it started.
class PickerThread {
public:
    explicit PickerThread(std::unique_ptr<FilePickerBackend> backend) : backend_(std::move(backend)) {
        thread_ = std::thread([this] { run(); });
    }
    // Requests already queued are still answered, since run() leaves only on an empty queue, and
    // the join waits for a dialog that is still open.
    ~PickerThread() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // Blocks until the picker thread has answered.
    void pick(Request& request) {
        std::unique_lock lock(mutex_);
        queue_.push_back(&request);
        wake_.notify_all();
        // Several threads may wait here at once, so each tests its own request's flag.
        done_.wait(lock, [&] { return request.done; });
    }

private:
    void run() {
        platform::add_signal_stack(); // a crash in the picker's toolkit still leaves its report
        std::string reason;
        // Started without the lock, so callers can queue requests meanwhile. A failed start is not
        // retried: its reason answers each later request.
        bool started = backend_->start(reason);
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Waking with nothing queued can only mean stopping_.
            if (queue_.empty()) return;
            Request* request = queue_.front();
            queue_.pop_front();
            // The lock is dropped for the whole dialog so that others can queue. The request needs
            // no lock meanwhile, as its caller touches it again only after done.
            lock.unlock();
            if (!started) {
                request->picked = false;
                request->error = reason.empty() ? "GTK could not start" : reason;
            } else {
                std::filesystem::path one;
                switch (request->kind) {
                case PickKind::Files:
                    request->picked =
                        backend_->pick_filtered(request->multiple, request->filters, request->chosen, request->error);
                    break;
                case PickKind::Folder: request->picked = backend_->pick_folder(one, request->error); break;
                case PickKind::Save:
                    request->picked =
                        backend_->pick_save(request->suggested_name, request->filters, one, request->error);
                    break;
                }
                // Folder and save picks give a single path, moved into the list that answer_one
                // reads. A success with an empty path adds nothing and so ends as not picked.
                if (request->kind != PickKind::Files && request->picked && !one.empty())
                    request->chosen.push_back(std::move(one));
                if (!request->picked) request->chosen.clear();
            }
            lock.lock();
            // Set under the lock, so the waiting caller cannot miss it and sees the finished
            // answer. The request must not be touched once the lock is released, because its
            // caller may have returned.
            request->done = true;
            done_.notify_all();
        }
    }

    std::unique_ptr<FilePickerBackend> backend_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Request*> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// Guards the pending back end, the replaced flag, the error sink and the thread pointer inside
// picker().
std::mutex g_picker_mutex;
std::unique_ptr<FilePickerBackend> g_pending_backend;
bool g_backend_replaced = false;
std::function<void(const std::string&, const std::string&)> g_error_sink = default_error_sink;

PickerThread& picker() {
    // Never destroyed at exit: GTK's thread may still be inside a dialog.
    static PickerThread* thread = nullptr;
    std::lock_guard lock(g_picker_mutex);
    // A replacement takes effect here, on the next pick: the delete joins the old thread before a
    // new one starts with the pending back end, or with GTK's when that is null.
    if (g_backend_replaced) {
        delete thread;
        thread = nullptr;
        g_backend_replaced = false;
    }
    if (!thread) thread = new PickerThread(g_pending_backend ? std::move(g_pending_backend) : make_gtk_file_picker());
    return *thread;
}

void run_pick(Request& request) {
    picker().pick(request);
    if (!request.picked && !request.error.empty()) {
        std::function<void(const std::string&, const std::string&)> sink;
        {
            std::lock_guard lock(g_picker_mutex);
            // Copied so that the sink runs without the mutex and may itself call functions that
            // take it.
            sink = g_error_sink;
        }
        sink(picker_error_title, request.error);
    }
}

// The one path of a single pick.
void answer_one(const Request& request, const std::function<void(bool, const std::filesystem::path&)>& callback) {
    bool picked = request.picked && !request.chosen.empty();
    callback(picked, picked ? request.chosen.front() : std::filesystem::path());
}

} // namespace

// The fallback for a back end without filter support: the filters are dropped and the plain pick
// runs.
bool FilePickerBackend::pick_filtered(bool multiple, const std::vector<FileFilter>&,
                                      std::list<std::filesystem::path>& chosen, std::string& error) {
    return pick(multiple, chosen, error);
}

bool FilePickerBackend::pick_folder(std::filesystem::path& chosen, std::string& error) {
    chosen.clear();
    error = "This picker cannot choose folders.";
    return false;
}

bool FilePickerBackend::pick_save(const std::string&, const std::vector<FileFilter>&, std::filesystem::path& chosen,
                                  std::string& error) {
    chosen.clear();
    error = "This picker cannot save files.";
    return false;
}

void set_file_picker_backend(std::unique_ptr<FilePickerBackend> backend) {
    std::lock_guard lock(g_picker_mutex);
    g_pending_backend = std::move(backend);
    g_backend_replaced = true;
}

void set_file_picker_error_sink(std::function<void(const std::string&, const std::string&)> sink) {
    std::lock_guard lock(g_picker_mutex);
    // An empty function restores the default box.
    g_error_sink = sink ? std::move(sink) : default_error_sink;
}

void open_file_dialog(const std::function<void(bool, const std::filesystem::path&)>& callback) {
    open_file_dialog({}, callback);
}

void open_file_dialog(const std::vector<FileFilter>& filters,
                      const std::function<void(bool, const std::filesystem::path&)>& callback) {
    Request request;
    request.filters = filters;
    run_pick(request);
    answer_one(request, callback);
}

void open_folder_dialog(const std::function<void(bool, const std::filesystem::path&)>& callback) {
    Request request;
    request.kind = PickKind::Folder;
    run_pick(request);
    answer_one(request, callback);
}

void open_save_dialog(const std::string& suggested_name, const std::vector<FileFilter>& filters,
                      const std::function<void(bool, const std::filesystem::path&)>& callback) {
    Request request;
    request.kind = PickKind::Save;
    request.suggested_name = suggested_name;
    request.filters = filters;
    run_pick(request);
    answer_one(request, callback);
}

void open_file_dialog_multiple(const std::function<void(bool, const std::list<std::filesystem::path>&)>& callback) {
    Request request;
    request.multiple = true;
    run_pick(request);
    bool picked = request.picked && !request.chosen.empty();
    callback(picked, picked ? request.chosen : std::list<std::filesystem::path>());
}

} // namespace tarnixui
