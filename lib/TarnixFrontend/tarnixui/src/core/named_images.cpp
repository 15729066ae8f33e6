#include <tarnixui/named_images.h>
#include <tarnixui/ui_runtime.h>

#include <Rml/Core.h>

#include <concurrentqueue/concurrentqueue.h>

#include <mutex>
#include <unordered_map>

namespace tarnixui {

namespace {

struct NamedImage {
    std::string source;
    std::vector<char> bytes;
    bool release = false; // a release, queued in order with the images
};

moodycamel::ConcurrentQueue<NamedImage>& queue() {
    static moodycamel::ConcurrentQueue<NamedImage> q(1024);
    return q;
}

// Only the drain touches the map; the mutex keeps a release on another thread
// from racing a load.
std::mutex g_held_mutex;
std::unordered_map<std::string, std::vector<char>> g_held;

void drain_locked() {
    NamedImage image;
    while (queue().try_dequeue(image)) {
        if (image.release)
            g_held.erase(image.source);
        else
            g_held[image.source] = std::move(image.bytes);
    }
}

} // namespace

void queue_image_from_bytes(const std::string& source, const std::vector<char>& bytes) {
    queue().enqueue(NamedImage{source, bytes, false});
}

std::optional<std::vector<char>> take_named_image(const std::string& source) {
    std::lock_guard lock(g_held_mutex);
    drain_locked();
    auto it = g_held.find(source);
    if (it == g_held.end()) return std::nullopt;
    return it->second;
}

bool release_image(const std::string& source) {
    queue().enqueue(NamedImage{source, {}, true});
    {
        std::lock_guard lock(g_held_mutex);
        drain_locked();
    }
    std::lock_guard ui(ui_mutex());
    if (!is_ui_started()) return false;
    return Rml::ReleaseTexture(source);
}

} // namespace tarnixui
