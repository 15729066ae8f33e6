#pragma once
// The UI framework's file picker as the renderer uses it (the inspector's
// "Load pack", "Load directory" and dumping buttons, and the debugger's saves).
// The host supplies it; without one every pick counts as cancelled.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Prismo {

struct FileDialogFilter {
    std::string name;       // "ZIP Files"
    std::string extensions; // "zip": without dots, ';' between several
};

enum class FileDialogKind { OpenFile, Directory, SaveFile };

struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::OpenFile;
    std::vector<FileDialogFilter> filters;
    std::string defaultName; // SaveFile
};

// The UI framework's picker: blocks until it closes, fills `chosen` and returns
// true, or returns false when the user cancelled (or it failed).
using FileDialogSeam = std::function<bool(const FileDialogRequest& request, std::filesystem::path& chosen)>;

} // namespace Prismo
