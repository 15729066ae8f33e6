#pragma once
// The controls with which the debugger replaces one texture of the loaded
// texture pack: its TMEM hash, "Replace" and "Copy hash", the replacement's
// shift and operation, and the three popups that explain why a replacement
// cannot be made. Every change goes through the texture cache.
#include <filesystem>
#include <string>
#include <vector>

#include "debugger/debugger_dialogs.h"
#include "prismo/replacement/replacement_database.h"
#include "prismo/types.h"

namespace Prismo {

class TextureCache;

// What the controls read and change of the texture cache.
class TextureReplacementSource {
public:
    virtual ~TextureReplacementSource() = default;
    // Exactly one pack is loaded, and it is a directory.
    virtual bool singleDirectory() = 0;
    // The hash version of the loaded replacement database.
    virtual u32 hashVersion() = 0;
    // The first loaded pack directory (empty when none).
    virtual std::filesystem::path firstDirectory() = 0;
    // The entry of `hash`, the last loaded pack that has one winning.
    virtual bool findEntry(u64 hash, ReplacementCheck& entry) = 0;
    // False when the pack refuses the file (outside its folder, unreadable, not an image).
    virtual bool addReplacementFromFile(u64 hash, const std::string& relativePath, ReplacementShift shift) = 0;
    virtual void setReplacementShift(u64 hash, ReplacementShift shift) = 0;
    virtual void setReplacementOperation(u64 hash, ReplacementOperation operation) = 0;
    // The kept TMEM bytes of the cached texture of `hash`, marking it used at
    // `now`; false when the cache no longer holds it.
    virtual bool textureTMEM(u64 hash, u64 now, std::vector<u8>& bytes) = 0;
};

// The renderer's texture cache as a replacement source.
class TextureCacheReplacements final : public TextureReplacementSource {
public:
    explicit TextureCacheReplacements(TextureCache& cache) : cache(cache) {}
    bool singleDirectory() override;
    u32 hashVersion() override;
    std::filesystem::path firstDirectory() override;
    bool findEntry(u64 hash, ReplacementCheck& entry) override;
    bool addReplacementFromFile(u64 hash, const std::string& relativePath, ReplacementShift shift) override;
    void setReplacementShift(u64 hash, ReplacementShift shift) override;
    void setReplacementOperation(u64 hash, ReplacementOperation operation) override;
    bool textureTMEM(u64 hash, u64 now, std::vector<u8>& bytes) override;

private:
    TextureCache& cache;
};

struct TextureReplacementContext {
    TextureReplacementSource* textureCache = nullptr;
    DebuggerDialogs* dialogs = nullptr; // null: "Replace" cannot pick a file
    std::string directoryOnlyPopup = "Replace directory only";
    std::string outdatedPopup = "Replace outdated";
    std::string errorPopup = "Replace error";
};

// `path` expressed relative to `directory` after both are made weakly
// canonical; empty when it has no such form.
std::filesystem::path replacementRelativePath(const std::filesystem::path& path,
                                              const std::filesystem::path& directory);

void drawTextureReplacement(TextureReplacementContext& context, u64 hash, ReplacementShift newEntryShift);

} // namespace Prismo
