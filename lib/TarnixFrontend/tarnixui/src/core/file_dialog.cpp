#include <tarnixui/file_dialog.h>

#include <SDL.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace tarnixui {

namespace {

constexpr const char* picker_error_title = "Couldn't open the file picker";

void default_error_sink(const std::string& title, const std::string& text) {
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(), nullptr);
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

struct Request {
    bool multiple = false;
    bool folder = false;
    bool done = false;
    bool picked = false;
    std::list<std::filesystem::path> chosen;
    std::string error;
};

// The thread every pick runs on, with the back end it started.
class PickerThread {
public:
    explicit PickerThread(std::unique_ptr<FilePickerBackend> backend) : backend_(std::move(backend)) {
        thread_ = std::thread([this] { run(); });
    }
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
        done_.wait(lock, [&] { return request.done; });
    }

private:
    void run() {
        std::string reason;
        bool started = backend_->start(reason);
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            Request* request = queue_.front();
            queue_.pop_front();
            lock.unlock();
            if (!started) {
                request->picked = false;
                request->error = reason.empty() ? "GTK could not start" : reason;
            } else {
                if (request->folder) {
                    std::filesystem::path folder;
                    request->picked = backend_->pick_folder(folder, request->error);
                    if (request->picked && !folder.empty()) request->chosen.push_back(std::move(folder));
                } else {
                    request->picked = backend_->pick(request->multiple, request->chosen, request->error);
                }
                if (!request->picked) request->chosen.clear();
            }
            lock.lock();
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

std::mutex picker_mutex;
std::unique_ptr<FilePickerBackend> pending_backend;
bool backend_replaced = false;
std::function<void(const std::string&, const std::string&)> error_sink = default_error_sink;

PickerThread& picker() {
    // Never destroyed at exit: GTK's thread may still be inside a dialog.
    static PickerThread* thread = nullptr;
    std::lock_guard lock(picker_mutex);
    if (backend_replaced) {
        delete thread;
        thread = nullptr;
        backend_replaced = false;
    }
    if (!thread) thread = new PickerThread(pending_backend ? std::move(pending_backend) : make_gtk_file_picker());
    return *thread;
}

Request run_pick(bool multiple, bool folder = false) {
    Request request;
    request.multiple = multiple;
    request.folder = folder;
    picker().pick(request);
    if (!request.picked && !request.error.empty()) {
        std::function<void(const std::string&, const std::string&)> sink;
        {
            std::lock_guard lock(picker_mutex);
            sink = error_sink;
        }
        sink(picker_error_title, request.error);
    }
    return request;
}

} // namespace

bool FilePickerBackend::pick_folder(std::filesystem::path& chosen, std::string& error) {
    chosen.clear();
    error = "This picker cannot choose folders.";
    return false;
}

void set_file_picker_backend(std::unique_ptr<FilePickerBackend> backend) {
    std::lock_guard lock(picker_mutex);
    pending_backend = std::move(backend);
    backend_replaced = true;
}

void set_file_picker_error_sink(std::function<void(const std::string&, const std::string&)> sink) {
    std::lock_guard lock(picker_mutex);
    error_sink = sink ? std::move(sink) : default_error_sink;
}

void open_file_dialog(const std::function<void(bool, const std::filesystem::path&)>& callback) {
    Request request = run_pick(false);
    bool picked = request.picked && !request.chosen.empty();
    callback(picked, picked ? request.chosen.front() : std::filesystem::path());
}

void open_folder_dialog(const std::function<void(bool, const std::filesystem::path&)>& callback) {
    Request request = run_pick(false, true);
    bool picked = request.picked && !request.chosen.empty();
    callback(picked, picked ? request.chosen.front() : std::filesystem::path());
}

void open_file_dialog_multiple(const std::function<void(bool, const std::list<std::filesystem::path>&)>& callback) {
    Request request = run_pick(true);
    bool picked = request.picked && !request.chosen.empty();
    callback(picked, picked ? request.chosen : std::list<std::filesystem::path>());
}

} // namespace tarnixui
