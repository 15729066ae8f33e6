/*
 * Collects messages from any thread and shows them one at a time in the shared prompt. Each
 * show_queued_notices call opens at most one, so it has to be called repeatedly to empty the
 * queue.
 */
#include <tarnixui/notices.h>

#include <tarnixui/prompts.h>
#include <tarnixui/ui_runtime.h>

#include <tarnix/damaged_files.h>

#include <deque>
#include <mutex>
#include <utility>

namespace tarnixui {

namespace {

struct Notice {
    std::string header;
    std::string text;
    std::function<void()> closed;
};

std::mutex g_notices_mutex;
std::deque<Notice> g_notices; // guarded by g_notices_mutex

constexpr char damaged_files_header[] = "Some settings could not be read";

} // namespace

void queue_notice(std::string header, std::string text, std::function<void()> closed) {
    std::lock_guard lock(g_notices_mutex);
    g_notices.push_back(Notice{std::move(header), std::move(text), std::move(closed)});
}

// Joins all pending reports into one text with blank lines between them, so many damaged files
// give a single prompt.
std::string take_damaged_files_notice() {
    std::string text;
    for (const tarnix::DamagedFile& report : tarnix::take_damaged_file_reports()) {
        if (!text.empty()) text += "\n\n";
        text += tarnix::damaged_file_message(report);
    }
    return text;
}

void show_queued_notices() {
    if (tarnix::has_damaged_file_reports()) {
        std::string text = take_damaged_files_notice();
        if (!text.empty()) queue_notice(damaged_files_header, std::move(text));
    }
    const ContextId prompt = get_prompt_context_id();
    // A prompt already on screen is left alone and the notices stay queued for a later call.
    if (prompt.is_null() || is_context_shown(prompt)) return;
    Notice next;
    {
        std::lock_guard lock(g_notices_mutex);
        if (g_notices.empty()) return;
        // Taken out under the lock but opened after it is released, so code run by the prompt can
        // queue another notice without deadlock.
        next = std::move(g_notices.front());
        g_notices.pop_front();
    }
    open_info_prompt(next.header, next.text, "OK", std::move(next.closed), ButtonStyle::Primary);
}

} // namespace tarnixui
