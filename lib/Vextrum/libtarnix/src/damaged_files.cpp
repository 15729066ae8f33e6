/*
 * Moves unreadable files aside under a free name and collects reports about them for later
 * display. A reader calls keep_damaged_file first and puts the resulting path, empty on failure,
 * into the report. Reports are logged at once and queued under a mutex until one caller takes them
 * all.
 */
#include "tarnix/damaged_files.h"

#include <atomic>
#include <mutex>
#include <system_error>

#include "platform/log.h"

namespace tarnix {

namespace fs = std::filesystem;

namespace {

std::mutex g_reports_mutex;
std::vector<DamagedFile> g_reports; // guarded by g_reports_mutex
// Mirrors whether g_reports has entries, so that polling needs no lock.
std::atomic<bool> g_reports_waiting{false};

} // namespace

fs::path free_damaged_file_path(const fs::path& path) {
    fs::path candidate = path;
    candidate += ".damaged";
    std::error_code ec;
    // Tries "a.json.damaged", then "a.json.damaged-2", "-3" and so on. symlink_status does not
    // follow links, so a dangling link also counts as taken.
    for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); n++) {
        candidate = path;
        candidate += ".damaged-" + std::to_string(n);
    }
    return candidate;
}

fs::path keep_damaged_file(const fs::path& path) {
    const fs::path target = free_damaged_file_path(path);
    std::error_code ec;
    fs::rename(path, target, ec);
    return ec ? fs::path{} : target;
}

std::string damaged_file_message(const DamagedFile& report) {
    std::string text = "Could not read " + report.path.string() + ". ";
    if (report.kept_as.empty()) {
        text += "It could not be moved aside and is left where it is. ";
    } else {
        text += "It was kept as " + report.kept_as.string() + ". ";
    }
    text += report.from_backup ? "Its backup was used instead." : "The defaults are used instead.";
    return text;
}

void report_damaged_file(const DamagedFile& report) {
    platform::log_error("%s", damaged_file_message(report).c_str());
    std::lock_guard lock(g_reports_mutex);
    g_reports.push_back(report);
    g_reports_waiting.store(true, std::memory_order_release);
}

std::vector<DamagedFile> take_damaged_file_reports() {
    std::lock_guard lock(g_reports_mutex);
    std::vector<DamagedFile> out;
    out.swap(g_reports);
    // Cleared under the lock, so a report added afterwards sets the flag again.
    g_reports_waiting.store(false, std::memory_order_release);
    return out;
}

bool has_damaged_file_reports() { return g_reports_waiting.load(std::memory_order_acquire); }

} // namespace tarnix
