/*
 * Installs dropped mod archives in two phases. Prepare copies or extracts each accepted file
 * beside its final place under a ".new" name and fills a ModInstallation; then finish renames
 * those files into place, or cancel deletes them. A .zid or .nrm file is copied whole, while other
 * archives are searched for such files and native libraries, whose entry names are checked before
 * anything is written. Preparer holds the size budget and the set of files staged by the current
 * drop. Finish and cancel derive the staged names again from the recorded paths, so both need the
 * record that prepare filled.
 */
#include <tarnixui/menus/mod_installer.h>

#include <tarnix/mod_files.h>
#include <tarnix/mod_manifest.h>
#include <tarnix/mods.h>

#include <zip.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

namespace tarnixui {

namespace fs = std::filesystem;

namespace {

std::string file_name_of(const fs::path& path) { return path.filename().string(); }

// Appends to the whole name instead of replacing the extension, so "a.nrm" becomes "a.nrm.new" and
// cannot collide with the staged name of "a.zid".
fs::path with_suffix(const fs::path& path, const char* suffix) {
    fs::path out = path;
    out += suffix;
    return out;
}

// The staged file lies in the same folder as its final path, so finishing is a rename within one
// folder and not a copy.
fs::path staged_path_of(const fs::path& final_path) { return with_suffix(final_path, ".new"); }

bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// A staged file left by an interrupted installation, or anything else at the
// staged path that is not a folder: removed (a link itself, never its target)
// so that the new copy starts from nothing.
void remove_stale_staged_file(const fs::path& staged) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(staged, ec);
    // A folder at the staged path is left alone; the copy or open that follows then fails and
    // reports its own message.
    if (!ec && fs::exists(status) && !fs::is_directory(status)) fs::remove(staged, ec);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// libzip's handle of an archive opened for reading, closed with the guard.
struct ZipReader {
    explicit ZipReader(const fs::path& path) {
        int code = 0;
        archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    }
    ~ZipReader() {
        // Discard closes without writing changes back, which suits an archive opened only for
        // reading.
        if (archive != nullptr) zip_discard(archive);
    }
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    zip_t* archive = nullptr;
};

// The texture pack's database at the archive's root, with any letter case.
bool has_root_prismo_database(const fs::path& archive_path) {
    ZipReader reader(archive_path);
    if (reader.archive == nullptr) return false;
    const zip_int64_t count = zip_get_num_entries(reader.archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(reader.archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        // The full entry name is compared, so "Prismo.JSON" matches but "data/prismo.json" in a
        // subfolder does not.
        if (name != nullptr && ascii_iequals(name, "prismo.json")) return true;
    }
    return false;
}

// Fills the record from the archive's manifest, or for a texture pack from
// its database. `pack_version` is the version a pack without manifest gets.
bool recognise(tarnix::mods::ZipModFileHandle& handle, const fs::path& archive_path, const fs::path& final_path,
               const tarnix::Version& pack_version, StagedMod& record) {
    bool found = false;
    std::vector<std::uint8_t> manifest = handle.read_file("mod.json", found);
    if (found) {
        tarnix::mods::ModInfo info;
        std::string detail;
        if (tarnix::mods::parse_mod_manifest(info, manifest, detail, nullptr) != tarnix::mods::ModOpenError::Good)
            return false;
        record.mod_id = info.mod_id;
        record.display_name = info.display_name;
        record.version = info.version;
        record.install_path = final_path;
        return true;
    }
    if (final_path.extension() == ".zid" && has_root_prismo_database(archive_path)) {
        // A pack without manifest is known by its file name, so "hd.zid" gets the id and the
        // display name "hd".
        record.mod_id = final_path.stem().string();
        record.display_name = record.mod_id;
        record.version = pack_version;
        record.install_path = final_path;
        return true;
    }
    return false;
}

// The text that ends a known-issue message, when the mod is on the list.
std::optional<std::string> known_issue(const StagedMod& record) {
    if (!tarnix::mods::check_known_issue(record.mod_id, record.version)) return std::nullopt;
    return tarnix::mods::known_issue_reason_text(tarnix::mods::get_known_issue_reason(record.mod_id));
}

// Streams one entry into the staged file, at most `budget` bytes of it; the
// bytes written go to `written`. False when reading or writing failed or the
// entry is larger than the budget. The declared size is checked first, but the
// bytes are counted as they come, since a damaged header may understate them.
bool extract_entry(zip_t* archive, zip_uint64_t index, std::ofstream& out, std::uint64_t budget,
                   std::uint64_t& written) {
    written = 0;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0 && stat.size > budget)
        return false;
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (entry == nullptr) return false;
    std::array<char, 64 * 1024> buffer{};
    bool ok = true;
    for (;;) {
        const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
        if (n < 0) { // a damaged entry, a failed CRC check
            ok = false;
            break;
        }
        if (n == 0) break;
        const auto count = static_cast<std::size_t>(n);
        // The count written never exceeds the budget, so the subtraction cannot wrap. With a
        // budget of 100,000, a first block of 65,536 leaves 34,464, and a larger second block is
        // refused before it is written.
        if (count > budget - written || write_zip_entry_to_stream(out, written, buffer.data(), count) != count) {
            ok = false;
            break;
        }
        written += count;
    }
    if (zip_fclose(entry) != 0) ok = false;
    return ok;
}

// One Preparer serves a whole drop, so the byte budget and the set of staged files span the
// archives in it. Problems are added to the error list and work goes on with the next file, so one
// bad archive does not stop the rest.
class Preparer {
public:
    Preparer(ModInstallation& installation, const ExtractionLimits& limits)
        : installation_(installation), mods_folder_(tarnix::get_mods_folder_path()), limits_(limits) {}

    void stage(const fs::path& dropped) {
        tarnix::mods::ModOpenError error = tarnix::mods::ModOpenError::Good;
        auto handle = std::make_unique<tarnix::mods::ZipModFileHandle>(dropped, error);
        if (error != tarnix::mods::ModOpenError::Good) {
            fail(file_name_of(dropped) + " is not a valid zip or mod.");
            return;
        }
        const fs::path extension = dropped.extension();
        if (extension == ".zid" || extension == ".nrm") {
            stage_mod_file(dropped, *handle);
        } else {
            handle.reset(); // the archive is read through its own reader
            stage_mods_from_zip(dropped);
        }
    }

private:
    void fail(std::string message) { installation_.errors.push_back(std::move(message)); }

    void stage_mod_file(const fs::path& dropped, tarnix::mods::ZipModFileHandle& handle) {
        const fs::path final_path = mods_folder_ / dropped.filename();
        const fs::path staged = staged_path_of(final_path);
        StagedMod record;
        const bool recognised = recognise(handle, dropped, final_path, tarnix::Version{0, 0, 0, ""}, record);
        if (recognised) {
            if (std::optional<std::string> reason = known_issue(record)) {
                fail("Ignoring " + file_name_of(dropped) + " for installation. " + *reason);
                return;
            }
            // A staged copy of this file from an interrupted installation would
            // make the copy fail for good; one staged by this drop stays.
            if (staged_this_run_.count(staged) == 0) remove_stale_staged_file(staged);
            std::error_code ec;
            // With the option none an existing target is an error, so a second dropped file with
            // the same name is reported and the first staged copy stays intact.
            if (!fs::copy_file(dropped, staged, fs::copy_options::none, ec) || ec) {
                fail("Unable to install " + file_name_of(dropped) + " to mod directory.");
                return;
            }
            staged_this_run_.insert(staged);
            record.overwrite = file_exists(final_path);
            installation_.staged_mods.push_back(std::move(record));
            return;
        }
        fail(dropped.string() + " is not a mod.");
        // Clears a leftover from an earlier run, but spares a copy that this drop staged under the
        // same name.
        if (staged_this_run_.count(staged) == 0) remove_quietly(staged);
    }

    // Creates the staged file and streams the entry into it; the message of a
    // failure is added here. False when nothing usable was written.
    bool write_staged_entry(zip_t* archive, zip_uint64_t index, const fs::path& staged, const std::string& open_error,
                            const std::string& archive_name) {
        // Removing a link here matters because opening for writing would follow it and truncate
        // its target.
        remove_stale_staged_file(staged);
        std::ofstream out(staged, std::ios::binary | std::ios::trunc);
        if (!out.is_open()) {
            fail(open_error);
            return false;
        }
        const std::string failed = "Failed to install " + archive_name + " to mod directory.";
        // The entry may use the smaller of its own limit and what the drop has left. The inner min
        // keeps the unsigned subtraction from wrapping: with 100 allowed and 100 used, 0 remain
        // and a nonempty entry fails.
        const std::uint64_t left = limits_.total_bytes - std::min(limits_.total_bytes, extracted_);
        std::uint64_t written = 0;
        if (!extract_entry(archive, index, out, std::min(limits_.entry_bytes, left), written)) {
            // Closed before removal, since some platforms refuse to delete an open file.
            out.close();
            remove_quietly(staged);
            fail(failed);
            return false;
        }
        out.close();
        // The last buffered bytes may only be written on close, so a full disk can show up here
        // after the earlier writes seemed to succeed.
        if (out.fail()) {
            remove_quietly(staged);
            fail(failed);
            return false;
        }
        extracted_ += written;
        staged_this_run_.insert(staged);
        return true;
    }

    // The two cases about length and encoding leave the name out of the message; the others can
    // print it, since check_entry_name has passed both tests by then.
    void refuse_entry(EntryNameCheck check, std::string_view name, const std::string& archive_name) {
        switch (check) {
        case EntryNameCheck::TooLong:
            fail("Skipped an entry of " + archive_name + " whose name is longer than 1023 bytes.");
            return;
        case EntryNameCheck::NotUtf8:
            fail("Skipped an entry of " + archive_name + " whose name is not valid UTF-8.");
            return;
        default:
            fail("Skipped " + std::string(name) + " in " + archive_name +
                 ": it would be installed outside the mod directory.");
            return;
        }
    }

    // Goes through the entries once, staging mods and libraries as they appear. Libraries are held
    // in a list until the end, because the mod that takes them may come later in the archive.
    void stage_mods_from_zip(const fs::path& dropped) {
        const std::string archive_name = file_name_of(dropped);
        ZipReader reader(dropped);
        if (reader.archive == nullptr) { // it opened a moment ago
            fail(archive_name + " is not a valid zip or mod.");
            return;
        }
        bool had_candidate = false;
        std::optional<std::size_t> main_mod;
        std::vector<fs::path> libraries;

        const zip_int64_t count = zip_get_num_entries(reader.archive, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            const auto index = static_cast<zip_uint64_t>(i);
            const char* raw = zip_get_name(reader.archive, index, ZIP_FL_ENC_RAW);
            if (raw == nullptr) continue;
            const std::string name(raw);
            // The kind comes from the name's ASCII ending, which a name that is
            // refused below still shows correctly.
            const fs::path extension = fs::path(name).extension();
            const bool is_mod = extension == ".zid" || extension == ".nrm";
            if (!is_mod && extension != tarnix::mods::native_library_suffix) continue;
            // Set before the checks, so an archive whose mods are refused reports those refusals
            // without a further message that no mods were found.
            if (is_mod) had_candidate = true;

            const EntryNameCheck check = check_entry_name(mods_folder_, name);
            if (check != EntryNameCheck::Ok) {
                refuse_entry(check, name, archive_name);
                continue;
            }
            const fs::path final_path = mods_folder_ / fs::path(name);
            const fs::path staged = staged_path_of(final_path);
            const std::string entry_name = file_name_of(final_path);

            if (!is_mod) {
                if (write_staged_entry(reader.archive, index, staged,
                                       "Failed to install " + archive_name + " to mod directory.", archive_name))
                    libraries.push_back(final_path);
                continue;
            }

            if (!write_staged_entry(reader.archive, index, staged, "Unable to write to mod directory.", archive_name))
                continue;
            const std::string invalid = "Invalid mod (" + entry_name + ") in " + archive_name + ".";
            StagedMod record;
            bool recognised = false;
            {
                tarnix::mods::ModOpenError error = tarnix::mods::ModOpenError::Good;
                // The extracted copy is opened, not the entry inside the archive, so what is
                // examined is what will be installed.
                tarnix::mods::ZipModFileHandle handle(staged, error);
                if (error != tarnix::mods::ModOpenError::Good) {
                    fail(invalid);
                } else {
                    recognised = recognise(handle, staged, final_path, tarnix::Version{}, record);
                    if (!recognised) fail(invalid);
                }
            } // the staged file's archive is closed before the file goes
            if (!recognised) {
                drop_staged(staged);
                continue;
            }
            if (std::optional<std::string> reason = known_issue(record)) {
                fail("Ignoring " + entry_name + " for installation. " + *reason);
                drop_staged(staged);
                continue;
            }
            record.overwrite = file_exists(final_path);
            installation_.staged_mods.push_back(std::move(record));
            // The first accepted .nrm receives the libraries. It is kept as an index, which stays
            // right while more records are appended.
            if (!main_mod && extension == ".nrm") main_mod = installation_.staged_mods.size() - 1;
        }

        if (!libraries.empty()) {
            if (main_mod) {
                StagedMod& mod = installation_.staged_mods[*main_mod];
                for (const fs::path& library : libraries) {
                    mod.target_files.push_back(library);
                    if (file_exists(library)) mod.overwrite = true;
                }
            } else {
                // Without a mod to record them, finish and cancel would not reach these files, so
                // they are deleted now.
                for (const fs::path& library : libraries) drop_staged(staged_path_of(library));
            }
        }
        if (!had_candidate) fail("No mods found in " + archive_name + ".");
    }

    void drop_staged(const fs::path& staged) {
        remove_quietly(staged);
        // Forgetting the path lets a later file of the same name treat whatever lies there as
        // stale.
        staged_this_run_.erase(staged);
    }

    ModInstallation& installation_;
    const fs::path mods_folder_;
    const ExtractionLimits limits_;
    // Bytes of the entries staged so far by this drop.
    std::uint64_t extracted_ = 0;
    std::set<fs::path> staged_this_run_;
};

// Moves an installed file to ".old", renames the staged file into its place and then deletes the
// backup. If the second rename fails, the staged file is removed and the backup is renamed back,
// so that the previous file is not lost. A failure adds one message and returns, and the caller
// goes on with the next file.
void finish_staged_file(std::vector<std::string>& messages, const fs::path& final_path) {
    const fs::path staged = staged_path_of(final_path);
    const fs::path backup = with_suffix(final_path, ".old");
    std::error_code ec;
    bool backed_up = false;
    if (file_exists(final_path)) {
        remove_quietly(backup);
        fs::rename(final_path, backup, ec);
        if (ec) {
            remove_quietly(staged);
            messages.push_back("Unable to rename " + file_name_of(final_path) + ".");
            return;
        }
        backed_up = true;
    }
    fs::rename(staged, final_path, ec);
    if (!ec) {
        if (backed_up) remove_quietly(backup);
        return;
    }
    remove_quietly(staged);
    if (backed_up) fs::rename(backup, final_path, ec);
    messages.push_back("Unable to rename " + file_name_of(final_path) + ".");
}

} // namespace

bool is_dll_path(const fs::path& path) { return path.extension() == tarnix::mods::native_library_suffix; }

std::size_t write_zip_entry_to_stream(std::ostream& stream, std::uint64_t offset, const void* bytes,
                                      std::size_t count) {
    // Seeking makes the position explicit: after a first block of 65,536 bytes the next starts at
    // 65,536. The result is 0 or the full count, never a partial number.
    stream.seekp(static_cast<std::streamoff>(offset), std::ios::beg);
    stream.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    return stream.fail() ? 0 : count;
}

// Decodes each sequence to its code point, so more than the bit patterns is checked. C3 A9 yields
// 0xE9 and passes; C0 80 yields 0, below the 0x80 that two bytes must at least encode, and is
// refused. Empty text is valid.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07u;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        // Overlong forms, UTF-16 surrogates and values past the last code point.
        static constexpr std::uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        i += length;
    }
    return true;
}

// Length and encoding are tested first, so the later steps handle a bounded, valid name. The
// textual rules then refuse absolute paths, drive letters such as "C:", backslashes and ".."
// components on every platform, before the file system is asked. An empty name counts as absolute.
EntryNameCheck check_entry_name(const fs::path& folder, std::string_view name) {
    if (name.size() > max_entry_name_bytes) return EntryNameCheck::TooLong;
    if (!is_valid_utf8(name)) return EntryNameCheck::NotUtf8;
    if (name.empty() || name.front() == '/') return EntryNameCheck::Absolute;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return EntryNameCheck::Absolute;
    if (name.find('\\') != std::string_view::npos) return EntryNameCheck::Backslash;
    const fs::path relative{std::string(name)};
    for (const fs::path& component : relative)
        if (component == "..") return EntryNameCheck::ParentComponent;

    // A folder inside the target may be a link that leads elsewhere.
    std::error_code ec;
    // Weakly canonical resolves links in the part that exists and accepts a remainder that does
    // not, so a subfolder not yet created is no error here.
    const fs::path base = fs::weakly_canonical(folder, ec);
    if (ec) return EntryNameCheck::OutsideFolder;
    const fs::path parent = fs::weakly_canonical((folder / relative).parent_path(), ec);
    if (ec) return EntryNameCheck::OutsideFolder;
    // With the base /m, a parent /m/a gives "a" and /m itself gives ".", both accepted, while a
    // link that leads to /x gives "../x" and is refused. An empty result means that no relative
    // path exists between the two.
    const fs::path inside = parent.lexically_relative(base);
    if (inside.empty() || *inside.begin() == "..") return EntryNameCheck::OutsideFolder;
    return EntryNameCheck::Ok;
}

void prepare_mod_installation(const std::list<fs::path>& paths, ModInstallation& installation) {
    prepare_mod_installation(paths, installation, default_extraction_limits);
}

// The check for loose libraries covers the full list before anything is staged, so a refused drop
// leaves no new files behind. Results of an earlier call are cleared from the record first.
void prepare_mod_installation(const std::list<fs::path>& paths, ModInstallation& installation,
                              const ExtractionLimits& limits) {
    installation.errors.clear();
    installation.staged_mods.clear();
    for (const fs::path& path : paths) {
        if (is_dll_path(path)) {
            installation.errors.push_back("The provided mod(s) must be installed without extracting the ZIP "
                                          "file(s). Please install the mod ZIP file(s) directly.");
            return;
        }
    }
    Preparer preparer(installation, limits);
    for (const fs::path& path : paths) preparer.stage(path);
}

void finish_mod_installation(const ModInstallation& installation, std::vector<std::string>& messages) {
    messages.clear();
    for (const StagedMod& mod : installation.staged_mods) {
        finish_staged_file(messages, mod.install_path);
        for (const fs::path& file : mod.target_files) finish_staged_file(messages, file);
    }
}

// Deletes only the staged files, so installed mods stay as they were. Failed deletions are not
// reported, and messages comes back empty.
void cancel_mod_installation(const ModInstallation& installation, std::vector<std::string>& messages) {
    messages.clear();
    for (const StagedMod& mod : installation.staged_mods) {
        remove_quietly(staged_path_of(mod.install_path));
        for (const fs::path& file : mod.target_files) remove_quietly(staged_path_of(file));
    }
}

ModInstaller make_mod_installer() {
    ModInstaller installer;
    // The lambda picks the two-argument overload, which applies the default limits.
    installer.prepare = [](const std::list<fs::path>& paths, ModInstallation& installation) {
        prepare_mod_installation(paths, installation);
    };
    installer.finish = finish_mod_installation;
    installer.cancel = cancel_mod_installation;
    installer.close_mods = [] { tarnix::mods::close_mods(); };
    // The mod system registers each opened mod under its path in the mods
    // folder, never under the bare file name the installer asks with.
    installer.get_mod_id_from_path = [](const std::string& file_name) {
        return tarnix::mods::get_mod_id_from_path(tarnix::get_mods_folder_path() / file_name);
    };
    installer.get_mod_details = [](const std::string& mod_id) -> std::optional<InstalledModDetails> {
        // Reduces the mod system's record to the three fields of InstalledModDetails; when no
        // details are found the result is nullopt.
        std::optional<tarnix::mods::ModDetails> details = tarnix::mods::get_mod_details(mod_id);
        if (!details) return std::nullopt;
        return InstalledModDetails{details->mod_id, details->display_name, details->version};
    };
    return installer;
}

} // namespace tarnixui
