/*
 * Keeps the game's save in a memory buffer and mirrors it to a file from a writer thread. Game
 * reads and writes copy between RDRAM and the buffer; each write then posts a request, and the
 * writer gathers a burst of requests into one write of the whole buffer. Changing the save file is
 * a handshake: the writer is asked to finish the old file, acknowledges, and only then are the
 * path and the buffer replaced. The buffer has to be sized before a file is loaded, since loading
 * reads no more than it can hold.
 */
#include "tarnix/save.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <chrono>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>
#include <vector>

#include "tarnix/error_report.h"
#include "tarnix/file_utils.h"
#include "tarnix/game_registry.h"
#include "tarnix/rdram.h"
#include "tarnix/runtime_state.h"
#include "tarnix/start.h"
#include "save_writer.h"
#include "platform/signal_stack.h"

namespace tarnix {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each further request starts this wait again, so the file is written once the game pauses between
// writes.
constexpr auto burst_quiet_time = 10ms;
// Bounds a burst: a game that writes without a pause still gets its file written after at most 128
// further waits of 10 ms, about 1.3 seconds.
constexpr int max_requests_per_write = 129;

struct SaveState {
    std::mutex save_mutex; // every copy into or out of the buffer, and its write to the file
    std::vector<std::uint8_t> buffer;
    // Guards only the path. It is never held together with save_mutex, so the two have no lock
    // order to keep.
    std::mutex path_mutex;
    fs::path path;
    bool folder_ok = true; // false: the save folder could not be made, nothing is written
    std::counting_semaphore<> write_requests{0};
    std::counting_semaphore<> flush_requests{0};
    std::counting_semaphore<> flush_acks{0};
    std::thread writer;
    // Tells change_save_file whether there is a writer to answer a flush request; without one it
    // switches at once.
    std::atomic<bool> writer_running{false};
};

SaveState& state() {
    static SaveState s;
    return s;
}

void copy_span_to_rdram(std::uint8_t* rdram, std::int32_t address, std::span<const std::uint8_t> bytes) {
    copy_to_rdram(rdram, sign_extend(static_cast<std::uint32_t>(address)), bytes);
}

// The part of [offset, offset + count) inside a buffer of `size` bytes.
std::uint32_t clamp_count(std::size_t size, std::uint32_t offset, std::uint32_t count) {
    // Tested first because size - offset is unsigned and would wrap. With size 512, offset 500 and
    // count 32, the result is 12; at offset 512 it is 0.
    if (offset >= size) {
        return 0;
    }
    return static_cast<std::uint32_t>(std::min<std::size_t>(count, size - offset));
}

} // namespace

// Sizes are in bytes: 4 Kbit is 4096 / 8 = 512. Any takes the largest size, and None gives 0,
// which makes every later read and write clamp to nothing.
std::size_t save_buffer_size(SaveType type) {
    switch (type) {
    case SaveType::Eeprom4Kbit: return 512;
    case SaveType::Eeprom16Kbit: return 2048;
    case SaveType::Sram: return 32768;
    case SaveType::FlashRam: return 131072;
    case SaveType::Any: return 131072;
    case SaveType::None: break;
    }
    return 0;
}

// Any answers as the larger EEPROM, and types without an EEPROM answer 0.
std::uint32_t eeprom_probe_answer(SaveType type) {
    switch (type) {
    case SaveType::Eeprom4Kbit: return 1;
    case SaveType::Eeprom16Kbit: return 2;
    case SaveType::Any: return 2;
    default: return 0;
    }
}

// Refuses ".." anywhere, so "a..b" fails too. An empty name passes, which is why change_save_file
// tests the file name for that itself.
bool is_safe_save_name(const std::string& name) {
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find("..") != std::string::npos || name.find('\0') != std::string::npos) {
        return false;
    }
    // Catches roots written without a separator, such as a Windows drive prefix in "C:name".
    fs::path p(name);
    return !p.is_absolute() && !p.has_root_name() && !p.has_root_directory();
}

void set_save_file_path(const std::string& subfolder, const std::string& name) {
    fs::path path = get_config_path() / "saves";
    if (!subfolder.empty()) {
        path /= subfolder;
    }
    // The ending is appended to the text, so a dot in the name survives: "a.b" becomes "a.b.bin".
    path /= name + ".bin";
    std::lock_guard lock(state().path_mutex);
    state().path = path;
}

fs::path get_save_file_path() {
    std::lock_guard lock(state().path_mutex);
    return state().path;
}

// The result tells only whether the folder exists. A missing file is no failure: the buffer is
// then all zeros, as for a new save.
bool load_save_file() {
    SaveState& s = state();
    fs::path path = get_save_file_path();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    bool folder_ok = !ec;
    if (!folder_ok) {
        tarnix::report_error("Failed to create the save folder " + path.parent_path().string() + ": " + ec.message() +
                             "\nThe game will run, but it will not be saved.");
    }
    {
        std::lock_guard lock(s.save_mutex);
        // Set under save_mutex because write_save_file reads it under the same lock.
        s.folder_ok = folder_ok;
        std::ifstream file = open_input_file_with_backup(path, std::ios::binary);
        std::size_t loaded = 0;
        if (file.is_open()) {
            file.read(reinterpret_cast<char*>(s.buffer.data()), static_cast<std::streamsize>(s.buffer.size()));
            // The count of bytes really read; it is below the buffer size when the file is
            // shorter, and the rest of a longer file is left unread.
            loaded = static_cast<std::size_t>(file.gcount());
        }
        // A shorter file must not leave the previous save's tail behind it.
        std::fill(s.buffer.begin() + static_cast<std::ptrdiff_t>(loaded), s.buffer.end(), 0);
    }
    return folder_ok;
}

bool write_save_file() {
    SaveState& s = state();
    fs::path path = get_save_file_path();
    bool ok = false;
    {
        std::lock_guard lock(s.save_mutex);
        if (!s.folder_ok) {
            return false; // reported once, when the folder could not be made
        }
        std::ofstream file = open_output_file_with_backup(path, std::ios::binary);
        if (file.is_open()) {
            file.write(reinterpret_cast<const char*>(s.buffer.data()), static_cast<std::streamsize>(s.buffer.size()));
            // Closing flushes the stream, so the test after it also sees errors that appear only
            // then, such as a full disk.
            file.close();
            ok = file.good();
        }
    }
    // Finalizing is skipped after a failed write, and runs after save_mutex is released, so the
    // game's copies need not wait for it.
    ok = ok && finalize_output_file_with_backup(path);
    if (!ok) {
        tarnix::report_error("Failed to write to the save file. Check your file permissions and whether the save "
                             "folder has been moved to Dropbox or similar, as this can cause issues.");
    }
    return ok;
}

// Bytes beyond the end of the buffer are dropped. The file itself is not touched here, so the game
// does not wait for the disk unless the writer holds save_mutex at that moment.
void save_write(std::uint8_t* rdram, std::int32_t rdram_address, std::uint32_t offset, std::uint32_t count) {
    SaveState& s = state();
    {
        std::lock_guard lock(s.save_mutex);
        std::uint32_t n = clamp_count(s.buffer.size(), offset, count);
        if (n != 0) {
            copy_from_rdram(rdram, sign_extend(static_cast<std::uint32_t>(rdram_address)),
                            std::span<std::uint8_t>(s.buffer).subspan(offset, n));
        }
    }
    // Posted after the copy, so a writer that takes this request finds the new bytes in the
    // buffer.
    s.write_requests.release();
}

// Where the request passes the end of the buffer, the matching part of RDRAM keeps its old
// contents.
void save_read(std::uint8_t* rdram, std::int32_t rdram_address, std::uint32_t offset, std::uint32_t count) {
    SaveState& s = state();
    std::lock_guard lock(s.save_mutex);
    std::uint32_t n = clamp_count(s.buffer.size(), offset, count);
    if (n != 0) {
        copy_span_to_rdram(rdram, rdram_address, std::span<const std::uint8_t>(s.buffer).subspan(offset, n));
    }
}

std::vector<std::uint8_t> copy_save_buffer() {
    std::lock_guard lock(state().save_mutex);
    // The copy is made before the lock is released, so it never shows half of a save_write.
    return state().buffer;
}

void save_writer_thread_func() {
    platform::add_signal_stack();
    SaveState& s = state();
    while (!is_quitting()) {
        if (s.write_requests.try_acquire_for(burst_quiet_time)) {
            int taken = 1;
            // Three writes 2 ms apart give taken = 3 and a single file write about 10 ms after the
            // last one.
            while (taken < max_requests_per_write && s.write_requests.try_acquire_for(burst_quiet_time)) {
                taken++;
            }
            write_save_file();
        }
        // Runs in idle cycles as well, so a flush request is answered even when the game writes
        // nothing.
        end_writer_cycle();
    }
}

bool end_writer_cycle() {
    SaveState& s = state();
    if (!s.flush_requests.try_acquire()) {
        return false;
    }
    // A write that came in after this cycle's wait gave up belongs to the old
    // file: write it before the switch loads the new one over the buffer.
    bool pending = false;
    // Takes every request without waiting; one file write covers them all because it writes the
    // whole buffer.
    while (s.write_requests.try_acquire()) {
        pending = true;
    }
    if (pending) {
        write_save_file();
    }
    // Must come after the write: on this answer change_save_file replaces the path and loads other
    // contents over the buffer.
    s.flush_acks.release();
    return true;
}

void post_flush_request() { state().flush_requests.release(); }
bool take_flush_ack() { return state().flush_acks.try_acquire(); }

void init_save_buffer(SaveType type) {
    std::lock_guard lock(state().save_mutex);
    state().buffer.resize(save_buffer_size(type), 0);
}

void init_saving(std::uint8_t* rdram, const std::string& game_id) {
    SaveState& s = state();
    set_save_file_path("", game_id);
    init_save_buffer(get_save_type());
    load_save_file();
    // Set before the thread exists. A flush request posted in between is kept by the semaphore
    // until the writer reaches it.
    s.writer_running = true;
    s.writer = std::thread(save_writer_thread_func);
}

bool change_save_file(const std::string& subfolder, const std::string& name) {
    if (name.empty() || !is_safe_save_name(name) || (!subfolder.empty() && !is_safe_save_name(subfolder))) {
        tarnix::report_error("Refused to change the save file to \"" + subfolder + "\" / \"" + name +
                             "\": the name must be a plain file name.");
        return false;
    }
    SaveState& s = state();
    if (s.writer_running) {
        s.flush_requests.release();
        // The writer answers at the end of its cycle; it stops answering once
        // the program quits.
        while (!s.flush_acks.try_acquire_for(100ms)) {
            // Checked after every 100 ms without an answer, so a writer that has already left its
            // loop cannot hold the caller for good.
            if (is_quitting()) {
                break;
            }
        }
    }
    set_save_file_path(subfolder, name);
    load_save_file();
    // True means the names were accepted; a folder that could not be made is reported by
    // load_save_file.
    return true;
}

void join_save_writer() {
    SaveState& s = state();
    // False when no game got as far as init_saving. Otherwise the join returns only once
    // is_quitting() has ended the writer's loop, so the quit must be asked for first.
    if (s.writer.joinable()) {
        s.writer.join();
    }
    s.writer_running = false;
}

} // namespace tarnix
