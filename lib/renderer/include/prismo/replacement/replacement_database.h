#pragma once
// A texture pack's database ("prismo.json"): which file replaces which texture
// hash, how it is loaded and how its coordinates shift, with pack-wide defaults
// and wildcard filters on paths; and its resolution to the pack's files.
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "prismo/types.h"

namespace Prismo {

class FileSystem;

enum class ReplacementOperation : u32 { Preload = 0, Stream = 1, Stall = 2, Auto = 3 };
enum class ReplacementShift : u32 { None = 0, Half = 1, Auto = 2 };
enum class ReplacementAutoPath : u32 { Prismo = 0, Rice = 1 };

struct ReplacementConfiguration {
    ReplacementAutoPath autoPath = ReplacementAutoPath::Prismo;
    ReplacementOperation defaultOperation = ReplacementOperation::Stream;
    ReplacementShift defaultShift = ReplacementShift::Half;
    u32 configurationVersion = 3;
    u32 hashVersion = 5;
};

struct ReplacementHashes {
    std::string prismo; // 16 lower-case hexadecimal digits
    std::string rice;   // Rice name without the game prefix and the file suffix
};

struct ReplacementTexture {
    std::string path; // inside the pack, '/'-separated, with or without ".dds"/".png"
    ReplacementHashes hashes;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementShift shift = ReplacementShift::Auto;
};

struct ReplacementOperationFilter {
    std::string wildcard;
    ReplacementOperation operation = ReplacementOperation::Stream;
};

struct ReplacementShiftFilter {
    std::string wildcard;
    ReplacementShift shift = ReplacementShift::Half;
};

// One replacement lookup: a resolved database entry of one pack.
struct ReplacementCheck {
    u32 fsIndex = 0;
    u64 hash = 0;
    std::string relativePath;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementOperation configuredOperation = ReplacementOperation::Auto;
    ReplacementShift shift = ReplacementShift::Auto;
    ReplacementShift configuredShift = ReplacementShift::Auto;
};

using ReplacementResolvedMap = std::unordered_map<u64, ReplacementCheck>;
using ReplacementPathSet = std::unordered_set<std::string>;

struct ReplacementDatabase {
    ReplacementConfiguration configuration;
    std::vector<ReplacementTexture> textures;
    std::vector<ReplacementOperationFilter> operationFilters;
    std::vector<ReplacementShiftFilter> shiftFilters;
    std::vector<std::string> extraFiles;
    std::unordered_map<u64, u32> textureIndexByHash; // not stored in the file

    // Overwrites the entry of the same hash, or appends; the entry's index.
    u32 addReplacement(const ReplacementTexture& texture);
    // A copy of the entry, or one with empty strings and "auto" operation and shift.
    ReplacementTexture getReplacement(u64 hash) const;
    void buildHashMap();
    ReplacementOperation resolveOperation(std::string_view path, ReplacementOperation operation) const;
    ReplacementShift resolveShift(std::string_view path, ReplacementShift shift) const;
    void resolveOperations(ReplacementResolvedMap& resolved) const;
    void resolveShifts(ReplacementResolvedMap& resolved) const;
    // Fills one pack's resolved map from its file system; preloaded paths also go
    // into `preloads`. The first entry for a hash wins.
    void resolvePaths(FileSystem& files, u32 fsIndex, ReplacementResolvedMap& resolved,
                      ReplacementPathSet& preloads) const;

    static std::string hashToString(u64 hash);
    static u64 stringToHash(const std::string& text);
};

// Bounds of "prismo.json": a database of 100,000 textures is about 15 MiB and
// nests four levels deep.
constexpr u64 kMaxDatabaseSize = u64(64) << 20;
constexpr size_t kMaxDatabaseDepth = 64;

// Reads "prismo.json". `database` always starts again from a new database, so
// a failed read never leaves an earlier pack's entries behind. False (with the
// JSON library's message in `error`) for text that is not JSON or has a member
// of the wrong type, and with a message of its own for text over
// kMaxDatabaseSize or nested deeper than kMaxDatabaseDepth and when memory runs
// out; `database` is then the new, empty database.
bool readReplacementDatabase(std::string_view text, ReplacementDatabase& database, std::string* error = nullptr);
// The file's text: members ordered by name, indented by 4, with a final newline.
std::string writeReplacementDatabase(const ReplacementDatabase& database);

// Whole-path match, byte for byte: '?' is any one byte, '*' any run of bytes.
bool matchWildcard(std::string_view path, std::string_view wildcard);

std::string toLower(std::string text);
bool isReplacementExtension(std::string_view extension);
std::string removeReplacementExtension(const std::string& path);
// The name-map key of a Rice file name ("GAME#crc#fmt#siz#palette_suffix.png"
// gives "crc#fmt#siz#palette"), lowered; false without a '#' before a last '_'.
bool riceKeyFromFileName(std::string_view fileName, std::string& key);

} // namespace Prismo
