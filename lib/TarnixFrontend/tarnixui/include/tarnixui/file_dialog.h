#pragma once

// The native file picker. GTK runs on one thread of its own, started on first
// use, since it must stay on the thread that started it; callers on any
// thread block until the picker closes, and their callback runs on the calling
// thread, exactly once, before the call returns.

#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace tarnixui {

// A file type offered by the save picker: a name ("HLSL") and its extensions
// without dots, ';' between several ("png;dds").
struct FileFilter {
    std::string name;
    std::string extensions;
    bool operator==(const FileFilter&) const = default;
};

// What the picker thread runs. start() is called once, on the picker thread,
// before the first pick; false with a reason stops every pick.
class FilePickerBackend {
public:
    virtual ~FilePickerBackend() = default;
    virtual bool start(std::string& reason) = 0;
    // Fills the chosen paths; false when the user cancelled or it failed (then
    // `error` says why; empty for a cancel).
    virtual bool pick(bool multiple, std::list<std::filesystem::path>& chosen, std::string& error) = 0;
    // As pick(), offering `filters` (may be empty) as the file types. Without an
    // override the filters are not offered and pick() runs.
    virtual bool pick_filtered(bool multiple, const std::vector<FileFilter>& filters,
                               std::list<std::filesystem::path>& chosen, std::string& error);
    // One folder; false as for pick(). Without an override folders cannot be
    // chosen and every folder pick fails with a reason.
    virtual bool pick_folder(std::filesystem::path& chosen, std::string& error);
    // Where to save a file, the picker asking before an existing file is
    // replaced; `suggested_name` (may be empty) fills the name field and
    // `filters` (may be empty) are the file types offered. False as for pick().
    // Without an override nothing can be saved and every save pick fails with
    // a reason.
    virtual bool pick_save(const std::string& suggested_name, const std::vector<FileFilter>& filters,
                           std::filesystem::path& chosen, std::string& error);
};

// The GTK back end (GtkFileChooserNative, the desktop's portal when one runs).
std::unique_ptr<FilePickerBackend> make_gtk_file_picker();

void open_file_dialog(const std::function<void(bool, const std::filesystem::path&)>& callback);
// The same, offering `filters` as the file types.
void open_file_dialog(const std::vector<FileFilter>& filters,
                      const std::function<void(bool, const std::filesystem::path&)>& callback);
void open_file_dialog_multiple(const std::function<void(bool, const std::list<std::filesystem::path>&)>& callback);

// The folder picker: (true, the folder) or (false, an empty path), as above.
void open_folder_dialog(const std::function<void(bool, const std::filesystem::path&)>& callback);

// The save picker: (true, the path to write; the file need not exist) or
// (false, an empty path), as above.
void open_save_dialog(const std::string& suggested_name, const std::vector<FileFilter>& filters,
                      const std::function<void(bool, const std::filesystem::path&)>& callback);

// Where the picker's failures are shown; the UI's message box by default.
// Tests replace it to see the texts.
void set_file_picker_error_sink(std::function<void(const std::string& title, const std::string& text)> sink);

} // namespace tarnixui
