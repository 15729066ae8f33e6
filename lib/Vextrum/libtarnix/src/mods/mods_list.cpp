// "mods.json", the settings writer thread, and mods' settings files.

#include "mods_list.h"

#include <algorithm>
#include <fstream>

#include "tarnix/file_utils.h"
#include "mods/mod_manager.h"

namespace tarnix::mods {

using nlohmann::json;

namespace {

void read_mods_document(const json& document, std::string& latest_game_mode,
                        std::unordered_set<std::string>& enabled, std::vector<std::string>& ordered_ids) {
    auto string_array = [&](const char* key, auto&& use) {
        auto it = document.find(key);
        if (it == document.end() || !it->is_array()) {
            return;
        }
        // All or nothing: the elements are checked before the first is used, so one non-string
        // entry makes the whole array count as absent rather than half read.
        if (!std::all_of(it->begin(), it->end(), [](const json& e) { return e.is_string(); })) {
            return;
        }
        for (const json& e : *it) {
            use(e.get<std::string>());
        }
    };
    if (!document.is_object()) {
        return;
    }
    string_array("enabled_mods", [&](std::string id) { enabled.insert(std::move(id)); });
    std::vector<std::string> order;
    bool have_order = false;
    if (auto it = document.find("mod_order"); it != document.end() && it->is_array()) {
        have_order = true;
        string_array("mod_order", [&](std::string id) { order.push_back(std::move(id)); });
        // Tells a rejected array from an empty one. A bad element leaves order empty while the
        // array is not, so the sizes differ and the caller's ordered_ids stays; an empty array
        // gives 0 == 0 and does replace it.
        have_order = order.size() == it->size();
    }
    if (have_order) {
        ordered_ids = std::move(order);
    }
    if (auto it = document.find("latest_game_mode"); it != document.end()) {
        // A missing key keeps the caller's value, but a key holding something other than a string
        // resets it to empty.
        latest_game_mode = it->is_string() ? it->get<std::string>() : std::string{};
    }
}

} // namespace

bool read_mods_json(const std::filesystem::path& path, std::string& latest_game_mode,
                    std::unordered_set<std::string>& enabled, std::vector<std::string>& ordered_ids) {
    json document;
    if (!read_json_with_backups(path, document)) {
        return false;
    }
    read_mods_document(document, latest_game_mode, enabled, ordered_ids);
    return true;
}

bool read_mods_json_text(std::string_view text, std::string& latest_game_mode,
                         std::unordered_set<std::string>& enabled, std::vector<std::string>& ordered_ids) {
    json document;
    if (!read_json_text(text, document)) {
        return false;
    }
    read_mods_document(document, latest_game_mode, enabled, ordered_ids);
    return true;
}

bool write_mods_json(const std::filesystem::path& path, const std::string& latest_game_mode,
                     const std::unordered_set<std::string>& enabled, const std::vector<std::string>& ordered_ids) {
    json document = json::object();
    // Created before the loop so that an empty set is written as [] and not as null, which the
    // reader would ignore.
    document["enabled_mods"] = json::array();
    for (const std::string& id : enabled) {
        document["enabled_mods"].push_back(id);
    }
    document["latest_game_mode"] = latest_game_mode;
    document["mod_order"] = ordered_ids;
    return save_json_with_backups(path, document);
}

JsonCheck mod_config_storage_check(const std::string& mod_id) {
    // The id is captured by value because the returned check outlives this call. It accepts only a
    // document that names this same mod and has an object under "storage", so a file belonging to
    // another mod is refused.
    return [mod_id](const json& document) {
        auto id = document.find("mod_id");
        auto storage = document.find("storage");
        return id != document.end() && id->is_string() && id->get<std::string>() == mod_id &&
               storage != document.end() && storage->is_object();
    };
}

bool parse_mod_config_storage(const std::string& mod_id, config::Config& config) {
    return config.load(mod_config_storage_check(mod_id));
}

void ModManager::load_mods_config() {
    std::unordered_set<std::string> enabled;
    std::vector<std::string> ordered_ids;
    std::vector<std::string> to_enable;
    {
        // Under the state mutex: menus may read the enabled set meanwhile.
        std::lock_guard lock(mod_state_mutex_);
        read_mods_json(mods_config_path_, latest_game_mode_, enabled, ordered_ids);
        const std::size_t n = opened_mods_.size();
        std::vector<std::size_t> keys(n);
        std::vector<bool> listed(n, false);
        for (std::size_t i = 0; i < n; i++) {
            keys[i] = i;
        }
        for (std::size_t p = 0; p < ordered_ids.size(); p++) {
            auto it = opened_mods_by_id_.find(ordered_ids[p]);
            if (it != opened_mods_by_id_.end()) {
                // Unlisted mods keep their opening index as key and listed ones get n plus their
                // list position, so new mods sort ahead of listed ones. With A, B, C opened and
                // the list [C, A], the keys are 4, 1, 3 and the order is B, C, A. Keys never
                // collide, so the unstable sort is enough. Ids of mods that are not open are
                // skipped.
                keys[it->second] = n + p;
                listed[it->second] = true;
            }
        }
        mod_order_.resize(n);
        for (std::size_t i = 0; i < n; i++) {
            mod_order_[i] = i;
        }
        std::sort(mod_order_.begin(), mod_order_.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        rebuild_mod_order_lookup();
        for (std::size_t i = 0; i < n; i++) {
            const ModInfo& manifest = opened_mods_[i].manifest;
            // The default applies only to mods the saved order does not mention. A listed mod that
            // is missing from the enabled set was switched off and stays off, even if its manifest
            // enables it by default.
            if (enabled.contains(manifest.mod_id) || (!listed[i] && manifest.enabled_by_default)) {
                to_enable.push_back(manifest.mod_id);
            }
        }
    }
    // The ids were copied out so that these calls run after the state mutex has been released.
    for (const std::string& id : to_enable) {
        enable_mod(id, true, false);
    }
}

void ModManager::post_config_request(ModConfigQueueEntry entry) {
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(std::move(entry));
    }
    // Notified after the lock is released, so the woken writer does not immediately block on the
    // queue mutex.
    queue_ready_.notify_one();
}

bool ModManager::flush_config(std::chrono::milliseconds timeout) {
    // Shared with the queue entry because the writer may fulfil the promise after this call has
    // timed out and returned. The queue is first in, first out, so changes posted earlier are
    // handled before the flush. False means only that the wait ran out; the write may still
    // follow.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> written = done->get_future();
    post_config_request(ModConfigQueueFlush{done});
    return written.wait_for(timeout) == std::future_status::ready;
}

void ModManager::flush_pending(std::unordered_set<std::string>& pending_mods, bool& write_list) {
    if (!pending_mods.empty()) {
        std::vector<std::pair<std::filesystem::path, json>> files;
        {
            // The state mutex is taken before the storage mutex; code that needs both must keep
            // this order to avoid a deadlock. The documents are built under the locks and saved
            // after their release, so slow disk writes hold up nobody. A mod that is no longer
            // open is skipped.
            std::lock_guard state_lock(mod_state_mutex_);
            for (const std::string& id : pending_mods) {
                OpenedMod* mod = find_mod(id);
                if (mod != nullptr) {
                    std::lock_guard storage_lock(mod_config_storage_mutex_);
                    files.emplace_back(mod->config.file_path(), mod->config.to_json());
                }
            }
        }
        for (const auto& [path, document] : files) {
            save_json_with_backups(path, document);
        }
        pending_mods.clear();
    }
    if (write_list) {
        write_list = false;
        std::unordered_set<std::string> enabled;
        std::vector<std::string> order;
        std::string game_mode;
        {
            std::lock_guard lock(mod_state_mutex_);
            enabled = enabled_mods_;
            for (std::size_t index : mod_order_) {
                order.push_back(opened_mods_[index].manifest.mod_id);
            }
            game_mode = latest_game_mode_;
        }
        write_mods_json(mods_config_path_, game_mode, enabled, order);
    }
}

void ModManager::run_config_writer() {
    std::unordered_set<std::string> pending_mods;
    bool write_list = false;
    bool waiting = false; // a change is gathered and waits for its quiet period
    for (;;) {
        ModConfigQueueEntry entry;
        {
            std::unique_lock lock(queue_mutex_);
            if (waiting) {
                // Every entry restarts the wait, so a burst of changes is written once, after
                // quiet_period_ passes with an empty queue. The queue is unlocked before the flush
                // so that other threads can keep posting during the file writes.
                if (!queue_ready_.wait_for(lock, quiet_period_, [this] { return !queue_.empty(); })) {
                    lock.unlock();
                    flush_pending(pending_mods, write_list);
                    waiting = false;
                    continue;
                }
            } else {
                queue_ready_.wait(lock, [this] { return !queue_.empty(); });
            }
            entry = std::move(queue_.front());
            queue_.pop_front();
        }
        waiting = true;
        if (auto* save_mod = std::get_if<ModConfigQueueSaveMod>(&entry)) {
            // A set, so ten changes to one mod within a burst cost one file write.
            pending_mods.insert(save_mod->mod_id);
        } else if (std::holds_alternative<ModConfigQueueSave>(entry) ||
                   std::holds_alternative<ModConfigSetLatestGamemode>(entry)) {
            // The entry is only a signal: the enabled set, order and game mode are read from the
            // manager when the list is written, so the latest state is what gets saved.
            write_list = true;
        } else if (std::holds_alternative<ModConfigQueueEnd>(entry)) {
            return;
        } else if (auto* flush = std::get_if<ModConfigQueueFlush>(&entry)) {
            // Writes at once instead of waiting for the quiet period, and fulfils the promise only
            // afterwards, since flush_config takes it as the sign that the writing is over.
            flush_pending(pending_mods, write_list);
            waiting = false;
            flush->done->set_value();
        }
    }
}

} // namespace tarnix::mods
