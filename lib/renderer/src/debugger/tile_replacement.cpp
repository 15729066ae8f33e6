/*
 * Lets the debugger inspect and change the replacement of one texture. TextureCacheReplacements
 * adapts the texture cache to the TextureReplacementSource interface, holding textureMapLock while
 * it reads the map itself. drawTextureReplacement works only through that interface and is run
 * every frame, since choosing a file spans several: "Replace" files a request under a key made
 * from the hash, and a later frame takes the chosen path, makes it relative to the first pack
 * directory and hands it to the cache.
 */
#include "debugger/tile_replacement.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <system_error>

#include <imgui.h>

#include "prismo/texture/texture_cache.h"

namespace Prismo {

// The lock covers this one read only. Another thread may change the map between two calls on this
// class, so answers from separate calls need not describe the same moment.
bool TextureCacheReplacements::singleDirectory() {
    std::lock_guard<std::mutex> lock(cache.textureMapLock);
    return cache.textureMap.replacementMap.singleDirectory;
}

u32 TextureCacheReplacements::hashVersion() {
    std::lock_guard<std::mutex> lock(cache.textureMapLock);
    return cache.textureMap.replacementMap.database.configuration.hashVersion;
}

// Returns a copy, so the caller can go on using the path after the lock is released.
std::filesystem::path TextureCacheReplacements::firstDirectory() {
    std::lock_guard<std::mutex> lock(cache.textureMapLock);
    const auto& directories = cache.textureMap.replacementMap.directories;
    return directories.empty() ? std::filesystem::path() : directories.front().path;
}

bool TextureCacheReplacements::findEntry(u64 hash, ReplacementCheck& entry) {
    std::lock_guard<std::mutex> lock(cache.textureMapLock);
    const auto& maps = cache.textureMap.replacementMap.resolvedMaps;
    // Walks the maps from last to first so that a later pack overrides an earlier one. `entry` is
    // left untouched when no map has the hash.
    for (auto map = maps.rbegin(); map != maps.rend(); ++map) {
        const auto found = map->find(hash);
        if (found != map->end()) {
            entry = found->second;
            return true;
        }
    }
    return false;
}

bool TextureCacheReplacements::addReplacementFromFile(u64 hash, const std::string& relativePath,
                                                      ReplacementShift shift) {
    // Called without textureMapLock held, as are the two setters below. It is a std::mutex, which
    // a thread must not lock a second time.
    return cache.addReplacementFromFile(hash, relativePath, shift);
}

void TextureCacheReplacements::setReplacementShift(u64 hash, ReplacementShift shift) {
    cache.setReplacementShift(hash, shift);
}

void TextureCacheReplacements::setReplacementOperation(u64 hash, ReplacementOperation operation) {
    cache.setReplacementOperation(hash, operation);
}

bool TextureCacheReplacements::textureTMEM(u64 hash, u64 now, std::vector<u8>& bytes) {
    u32 index = 0;
    if (!cache.useTextureIndex(hash, now, index)) return false;
    const Texture* texture = cache.getTexture(index);
    if (texture == nullptr) return false;
    // Only the copy of the bytes is made under the lock; the index and texture lookups come before
    // it. On either failure `bytes` keeps its old contents.
    std::lock_guard<std::mutex> lock(cache.textureMapLock);
    bytes = texture->bytesTMEM;
    return true;
}

std::filesystem::path replacementRelativePath(const std::filesystem::path& path,
                                              const std::filesystem::path& directory) {
    // The error_code overloads report failure as an empty path instead of throwing.
    // /packs/a/tex/1.png against /packs/a gives tex/1.png, while /packs/b/1.png gives ../b/1.png,
    // which is not empty, so this function alone does not keep files inside the directory.
    std::error_code error;
    const std::filesystem::path file = std::filesystem::weakly_canonical(path, error);
    if (error) return {};
    const std::filesystem::path base = std::filesystem::weakly_canonical(directory, error);
    if (error) return {};
    return file.lexically_relative(base);
}

namespace {

// Must run every frame under the same ImGui id stack as the OpenPopup call with this name; it
// draws nothing while the popup is closed.
void drawExplanation(const std::string& popup, const char* message, const char* closeLabel) {
    if (!ImGui::BeginPopupModal(popup.c_str(), nullptr, ImGuiWindowFlags_None)) return;
    ImGui::Text("%s", message);
    if (ImGui::Button(closeLabel)) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

} // namespace

// context.textureCache must not be null, whereas dialogs may be. newEntryShift is used only when a
// chosen file is added; an existing entry shows its own configured shift.
void drawTextureReplacement(TextureReplacementContext& context, u64 hash, ReplacementShift newEntryShift) {
    TextureReplacementSource& cache = *context.textureCache;
    // Sixteen hex digits and the terminating null. The zero padding gives every hash the same
    // width.
    char digits[17];
    std::snprintf(digits, sizeof(digits), "%016" PRIx64, hash);
    ImGui::Text("Hash: 0x%s", digits);
    const bool singleDirectory = cache.singleDirectory();

    // The picker runs outside the frame; its file comes back under this key.
    const std::string pickerKey = std::string("Replace ") + digits;
    // The hash in the key ties the answer to the texture that asked: a file picked for one hash is
    // not taken while another is displayed.
    std::filesystem::path chosen;
    if (context.dialogs != nullptr && context.dialogs->take(pickerKey, chosen)) {
        const std::filesystem::path relative = replacementRelativePath(chosen, cache.firstDirectory());
        // A path with no relative form, or one the pack refuses (a file beside
        // the pack's folder is outside it), is explained the same way.
        if (relative.empty() || !cache.addReplacementFromFile(hash, relative.generic_string(), newEntryShift))
            ImGui::OpenPopup(context.errorPopup.c_str());
    }

    ImGui::SameLine();
    if (ImGui::Button("Replace")) {
        // The tests run in order and only the first obstacle is explained. Version 4 is refused
        // and 5 accepted; with no dialogs the click does nothing.
        if (!singleDirectory)
            ImGui::OpenPopup(context.directoryOnlyPopup.c_str());
        else if (cache.hashVersion() <= 4)
            ImGui::OpenPopup(context.outdatedPopup.c_str());
        else if (context.dialogs != nullptr)
            context.dialogs->request(pickerKey, DebuggerDialogs::Kind::Open, {"Image Files", "dds,png"});
    }
    ImGui::SameLine();
    if (ImGui::Button("Copy hash")) ImGui::SetClipboardText(digits);

    drawExplanation(context.errorPopup, "The texture must be relative to the current texture pack's directory.",
                    "Close##replaceError");
    drawExplanation(context.outdatedPopup,
                    "The texture database must be upgraded before being able to do manual replacements (use the "
                    "texture hasher tool).",
                    "Close##replaceOutdated");
    drawExplanation(context.directoryOnlyPopup,
                    "Textures can only be replaced when loading a texture pack as a single directory.",
                    "Close##replaceDirectoryOnly");

    ReplacementCheck entry;
    // The popups are drawn before this return so that they also work for a texture that has no
    // replacement yet.
    if (!cache.findEntry(hash, entry) || entry.hash == 0) return;
    ImGui::BeginDisabled(!singleDirectory);
    ImGui::Text("Replacement: %s", entry.relativePath.c_str());
    // The combo index is cast straight to and from the enum, so the order of both lists must match
    // the enumerators' values. A setter runs only in a frame where the user changes the choice.
    static const char* const shifts[] = {"None", "Half", "Auto"};
    static const char* const operations[] = {"Preload", "Stream", "Stall", "Auto"};
    int shift = int(entry.configuredShift);
    if (ImGui::Combo("Shift", &shift, shifts, 3)) cache.setReplacementShift(hash, ReplacementShift(shift));
    int operation = int(entry.configuredOperation);
    if (ImGui::Combo("Operation", &operation, operations, 4))
        cache.setReplacementOperation(hash, ReplacementOperation(operation));
    ImGui::EndDisabled();
    if (!singleDirectory)
        ImGui::Text("Properties can only be edited when loading a texture pack as a single directory.");
}

} // namespace Prismo
