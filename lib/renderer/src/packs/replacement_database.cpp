/*
 * Reads and writes a texture replacement database as JSON and matches its entries to the files of
 * a pack. readReplacementDatabase checks size and nesting, parses while moving texture entries out
 * of the document, fills in the rest through readDatabase and then indexes the textures by hash.
 * resolvePaths walks a file system, looks for a file for each entry and records the operation and
 * shift that apply; resolveOperations and resolveShifts compute those again for an existing map.
 * The hash index holds positions in the texture list, so buildHashMap must run again when that
 * list is changed other than through addReplacement.
 */
#include "prismo/replacement/replacement_database.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "prismo/replacement/file_system.h"

namespace Prismo {

using json = nlohmann::json;

namespace {

// The position of a name must equal the numeric value of its enum member, since enumName indexes
// by value and enumValue casts the position back. Reordering either side changes the meaning of
// existing databases.
constexpr const char* kOperationNames[] = {"preload", "stream", "stall", "auto"};
constexpr const char* kShiftNames[] = {"none", "half", "auto"};
constexpr const char* kAutoPathNames[] = {"prismo", "rice"};

template <typename E, size_t N>
std::string enumName(E value, const char* const (&names)[N]) {
    // A value beyond the list is written as the first name, so the index stays inside the array. A
    // negative value turns into a large one in the unsigned cast and ends up the same way.
    const u32 v = u32(value);
    return names[v < N ? v : 0];
}

// A string that matches no name, or any other JSON value, reads as the first.
template <typename E, size_t N>
E enumValue(const json& j, const char* const (&names)[N]) {
    if (j.is_string()) {
        const std::string& s = j.get_ref<const std::string&>();
        for (size_t i = 0; i < N; i++) {
            if (s == names[i]) return E(i);
        }
    }
    return E(0);
}

// Only a missing member gives the fallback. A member with an unknown name goes through enumValue
// instead, so "operation": "fast" reads as preload whatever the fallback is.
template <typename E, size_t N>
E member(const json& object, const char* key, E fallback, const char* const (&names)[N]) {
    const auto it = object.find(key);
    return it == object.end() ? fallback : enumValue<E>(*it, names);
}

// A missing member reads as empty, but one of another type, null included, makes get throw a type
// error, which readReplacementDatabase turns into a failed read.
std::string stringMember(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? std::string() : it->get<std::string>();
}

// A list member: missing gives none; anything but an array is a type error.
const json& arrayMember(const json& object, const char* key) {
    // Static because a reference to it is returned and has to outlive the call.
    static const json empty = json::array();
    const auto it = object.find(key);
    if (it == object.end()) return empty;
    if (!it->is_array()) throw json::type_error::create(302, std::string("\"") + key + "\" must be an array", &*it);
    return *it;
}

// Has to run before members are looked up: find on a JSON value that is not an object just returns
// end, so a wrong type would pass for an object with no members.
const json& objectOf(const json& j, const char* what) {
    if (!j.is_object()) throw json::type_error::create(302, std::string(what) + " must be an object", &j);
    return j;
}

// A 32-bit version number. A number outside 0..4294967295 is an error like a
// member of the wrong type (converting it would be undefined); other types
// convert as the JSON library converts them.
u32 versionMember(const json& object, const char* key, u32 fallback) {
    const auto it = object.find(key);
    if (it == object.end()) return fallback;
    bool inRange = true;
    if (it->is_number_unsigned()) {
        inRange = it->get<u64>() <= 0xFFFFFFFF;
    } else if (it->is_number_integer()) {
        // The parser stores whole numbers from 0 up as unsigned, so a parsed value that gets here
        // is negative, such as -1, and is refused.
        inRange = it->get<s64>() >= 0;
    } else if (it->is_number_float()) {
        const double v = it->get<double>();
        // The upper bound is 2^32 and exclusive, so 4294967295.5 still passes and is cut to
        // 4294967295 by the conversion.
        inRange = v >= 0 && v < 4294967296.0;
    }
    if (!inRange) {
        throw json::type_error::create(302, std::string("\"") + key + "\" must be from 0 to 4294967295", &*it);
    }
    return it->get<u32>();
}

std::string slashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// One element of "textures".
ReplacementTexture readTexture(const json& t) {
    objectOf(t, "a texture");
    ReplacementTexture texture;
    texture.path = stringMember(t, "path");
    if (const auto h = t.find("hashes"); h != t.end()) {
        const json& hashes = objectOf(*h, "\"hashes\"");
        // "prismov1" counts only when "prismo" is absent; a "prismo" that is present but empty
        // still takes precedence.
        texture.hashes.prismo = hashes.contains("prismo") ? stringMember(hashes, "prismo")
                                                           : stringMember(hashes, "prismov1");
        texture.hashes.rice = stringMember(hashes, "rice");
    }
    // Auto is kept as it is here, which leaves the choice to the filters and defaults in
    // resolveOperation and resolveShift.
    texture.operation = member(t, "operation", ReplacementOperation::Auto, kOperationNames);
    texture.shift = member(t, "shift", ReplacementShift::Auto, kShiftNames);
    return texture;
}

void readDatabase(const json& root, ReplacementDatabase& db) {
    objectOf(root, "the database");
    if (const auto c = root.find("configuration"); c != root.end()) {
        const json& config = objectOf(*c, "\"configuration\"");
        ReplacementConfiguration& cfg = db.configuration;
        cfg.configurationVersion = versionMember(config, "configurationVersion", 1);
        cfg.autoPath = member(config, "autoPath", ReplacementAutoPath::Prismo, kAutoPathNames);
        cfg.defaultOperation = member(config, "defaultOperation", ReplacementOperation::Stream, kOperationNames);
        // Depends on the version read above, so that line must come first. Without a
        // "defaultShift" member, version 3 gives Half and version 2 gives None; a missing version
        // counts as 1 and gives None too.
        const ReplacementShift shiftDefault =
            cfg.configurationVersion >= 3 ? ReplacementShift::Half : ReplacementShift::None;
        cfg.defaultShift = member(config, "defaultShift", shiftDefault, kShiftNames);
        cfg.hashVersion = versionMember(config, "hashVersion", 1);
    }
    const json& textures = arrayMember(root, "textures");
    for (const json& t : textures) db.textures.push_back(readTexture(t));
    for (const json& f : arrayMember(root, "operationFilters")) {
        objectOf(f, "an operation filter");
        db.operationFilters.push_back({slashes(stringMember(f, "wildcard")),
                                       member(f, "operation", ReplacementOperation::Stream, kOperationNames)});
    }
    for (const json& f : arrayMember(root, "shiftFilters")) {
        objectOf(f, "a shift filter");
        db.shiftFilters.push_back(
            {slashes(stringMember(f, "wildcard")), member(f, "shift", ReplacementShift::Half, kShiftNames)});
    }
    for (const json& e : arrayMember(root, "extraFiles")) db.extraFiles.push_back(e.get<std::string>());
}

} // namespace

std::string ReplacementDatabase::hashToString(u64 hash) {
    // Sixteen digits and the terminating zero. The padding gives all hashes the same width, so
    // 0xAB becomes "00000000000000ab".
    char text[17];
    std::snprintf(text, sizeof(text), "%016" PRIx64, hash);
    return text;
}

// Reading stops at the first character that cannot belong to a hexadecimal number. Text that does
// not start with one gives 0, a number too large for 64 bits gives the largest value, and no error
// is reported.
u64 ReplacementDatabase::stringToHash(const std::string& text) {
    return std::strtoull(text.c_str(), nullptr, 16);
}

// Textures without a prismo hash are left out of the index. When several share a hash, the last
// one wins because the assignment overwrites the earlier position.
void ReplacementDatabase::buildHashMap() {
    textureIndexByHash.clear();
    for (u32 i = 0; i < textures.size(); i++) {
        if (!textures[i].hashes.prismo.empty()) textureIndexByHash[stringToHash(textures[i].hashes.prismo)] = i;
    }
}

// An entry with the same hash is overwritten in place, so positions held elsewhere stay valid;
// otherwise the texture is appended. The lookup relies on the index being in step with the list.
u32 ReplacementDatabase::addReplacement(const ReplacementTexture& texture) {
    const u64 hash = stringToHash(texture.hashes.prismo);
    if (const auto it = textureIndexByHash.find(hash); it != textureIndexByHash.end()) {
        textures[it->second] = texture;
        return it->second;
    }
    const u32 index = u32(textures.size());
    textureIndexByHash[hash] = index;
    textures.push_back(texture);
    return index;
}

// Gives a copy, which later changes to the list do not reach, and a default-constructed texture
// when the hash is unknown.
ReplacementTexture ReplacementDatabase::getReplacement(u64 hash) const {
    const auto it = textureIndexByHash.find(hash);
    return it == textureIndexByHash.end() ? ReplacementTexture{} : textures[it->second];
}

ReplacementOperation ReplacementDatabase::resolveOperation(std::string_view path,
                                                           ReplacementOperation operation) const {
    if (operation != ReplacementOperation::Auto) return operation;
    ReplacementOperation result = configuration.defaultOperation;
    for (const ReplacementOperationFilter& f : operationFilters) {
        if (matchWildcard(path, f.wildcard)) result = f.operation;
    }
    return result;
}

// Applies the same precedence as resolveOperation: explicit value, then the last matching filter,
// then the default.
ReplacementShift ReplacementDatabase::resolveShift(std::string_view path, ReplacementShift shift) const {
    if (shift != ReplacementShift::Auto) return shift;
    ReplacementShift result = configuration.defaultShift;
    for (const ReplacementShiftFilter& f : shiftFilters) {
        if (matchWildcard(path, f.wildcard)) result = f.shift;
    }
    return result;
}

// Starts from the configured operation, not the resolved one; otherwise an Auto entry would be
// fixed by its first result and ignore later changes to the filters. Only the map is updated, not
// the preload set that resolvePaths fills.
void ReplacementDatabase::resolveOperations(ReplacementResolvedMap& resolved) const {
    for (auto& [hash, check] : resolved) check.operation = resolveOperation(check.relativePath, check.configuredOperation);
}

void ReplacementDatabase::resolveShifts(ReplacementResolvedMap& resolved) const {
    for (auto& [hash, check] : resolved) check.shift = resolveShift(check.relativePath, check.configuredShift);
}

// Builds a map from file name to path for entries that name no file themselves, then goes through
// the textures in order. Hashes already in the resolved map are kept, so when several file systems
// are resolved into one map, the one handled first takes precedence.
void ReplacementDatabase::resolvePaths(FileSystem& files, u32 fsIndex, ReplacementResolvedMap& resolved,
                                       ReplacementPathSet& preloads) const {
    // Name map over the pack's image files; the walk is sorted, so the last of
    // several files with one key is the same on every machine.
    std::unordered_map<std::string, std::string> names;
    for (auto it = files.begin(); !(it == files.end()); ++it) {
        const std::string path = slashes(*it);
        const size_t slash = path.rfind('/');
        const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
        const size_t dot = fileName.rfind('.');
        if (dot == std::string::npos || !isReplacementExtension(toLower(fileName.substr(dot)))) continue;
        std::string key;
        if (configuration.autoPath == ReplacementAutoPath::Rice) {
            if (!riceKeyFromFileName(fileName, key)) continue;
        } else {
            // The key ends at the first dot, while the extension test above uses the last one:
            // "0ABC.mip.dds" is accepted as .dds and gets the key "0abc".
            key = toLower(fileName.substr(0, fileName.find('.')));
        }
        names[key] = path;
    }

    auto add = [&](u64 hash, const std::string& path, const ReplacementTexture& entry) {
        // The first entry to claim a hash keeps it. Leaving before the preload set is touched
        // means an entry that lost does not cause its file to be preloaded.
        if (resolved.count(hash) != 0) return;
        ReplacementCheck check;
        check.fsIndex = fsIndex;
        check.hash = hash;
        check.relativePath = path;
        // Both the configured and the resolved values are stored, since resolveOperations and
        // resolveShifts need the configured ones to start from.
        check.configuredOperation = entry.operation;
        check.operation = resolveOperation(path, entry.operation);
        check.configuredShift = entry.shift;
        check.shift = resolveShift(path, entry.shift);
        if (check.operation == ReplacementOperation::Preload) preloads.insert(path);
        resolved.emplace(hash, std::move(check));
    };

    for (const ReplacementTexture& entry : textures) {
        const u64 hash = entry.hashes.prismo.empty() ? 0 : stringToHash(entry.hashes.prismo);
        if (!entry.path.empty()) {
            // The extension in the database does not decide the file: it is cut off and .dds is
            // tried before .png, so "a/b.png" leads to "a/b.dds" when the pack has both.
            const std::string base = removeReplacementExtension(slashes(entry.path));
            for (const char* extension : {".dds", ".png"}) {
                const std::string candidate = files.makeCanonical(base + extension);
                if (!candidate.empty() && files.exists(candidate)) {
                    add(hash, candidate, entry);
                    break;
                }
            }
        } else {
            // The lookup must use the same kind of hash that the name map was keyed with above.
            const std::string& key =
                configuration.autoPath == ReplacementAutoPath::Rice ? entry.hashes.rice : entry.hashes.prismo;
            if (const auto it = names.find(key); it != names.end()) add(hash, it->second, entry);
        }
    }
}

namespace {

// Walks the text once without building anything and stops at the first array or
// object nested deeper than kMaxDatabaseDepth: nlohmann-json parses without
// recursion but keeps a value per open level, so a file of brackets would cost
// memory and time in proportion to its length. Syntax errors are left to the parse.
class DepthCheck : public nlohmann::json_sax<json> {
public:
    // Tells a stop for depth apart from a syntax error, since both end the walk early.
    bool tooDeep = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Returning false makes the parser stop at once. With a limit of 3, the third open level still
    // passes and the fourth sets tooDeep.
    bool open() {
        tooDeep = ++depth > kMaxDatabaseDepth;
        return !tooDeep;
    }
    bool close() {
        depth--;
        return true;
    }
    size_t depth = 0;
};

// Resets the database so that a failed read leaves no half-filled content behind, and returns
// false so callers can return its result directly. The error pointer may be null.
bool failRead(ReplacementDatabase& database, std::string* error, const std::string& message) {
    if (error != nullptr) *error = message;
    database = ReplacementDatabase{};
    return false;
}

} // namespace

// Replaces whatever the database held. Text over the size limit, too much nesting, bad JSON,
// members of a wrong type and exhausted memory all give false and a default-constructed database.
bool readReplacementDatabase(std::string_view text, ReplacementDatabase& database, std::string* error) {
    database = ReplacementDatabase{};
    if (text.size() > kMaxDatabaseSize) {
        return failRead(database, error,
                        "the database is larger than " + std::to_string(kMaxDatabaseSize >> 20) + " MiB");
    }
    try {
        DepthCheck depth;
        // The result can be ignored: tooDeep reports the depth case, and a syntax error turns up
        // again in json::parse, which supplies its message.
        json::sax_parse(text.begin(), text.end(), &depth);
        if (depth.tooDeep) {
            return failRead(database, error,
                            "the database nests deeper than " + std::to_string(kMaxDatabaseDepth) + " levels");
        }
        // Each element of the root's "textures" is read as soon as it is parsed and
        // dropped from the document: a document of every element takes many times
        // the file's size, and when memory runs out while it is destroyed (which
        // allocates) the process ends.
        std::vector<ReplacementTexture> textures;
        // State kept between callback calls: whether the latest key of the root was "textures",
        // and whether the parser is inside that member's array.
        bool texturesKey = false, inTextures = false;
        const json::parser_callback_t readTextures = [&](int depth, json::parse_event_t event, json& parsed) {
            using Event = json::parse_event_t;
            if (depth == 1) {
                if (event == Event::key) {
                    texturesKey = parsed == "textures";
                    if (texturesKey) textures.clear(); // a repeated member replaces the first
                }
                if (event == Event::array_start) inTextures = texturesKey;
                if (event == Event::array_end || event == Event::object_start) inTextures = false;
                return true;
            }
            const bool element = event == Event::object_end || event == Event::array_end || event == Event::value;
            // Depth 2 with inTextures set means a finished element of the root's array. Deeper
            // values, such as the strings in a texture's "hashes", belong to an element that is
            // still open and must stay until it ends.
            if (depth != 2 || !inTextures || !element) return true;
            textures.push_back(readTexture(parsed));
            // False drops the element from the document. A type error thrown by readTexture passes
            // through the parser to the catch below.
            return false;
        };
        const json root = json::parse(text.begin(), text.end(), readTextures);
        readDatabase(root, database);
        // The document no longer holds the elements taken out during the parse, so readDatabase
        // did not add them. They go in here in file order, before buildHashMap records positions.
        database.textures.insert(database.textures.begin(), std::make_move_iterator(textures.begin()),
                                 std::make_move_iterator(textures.end()));
        // Must follow readDatabase, which needs the version from the file to choose the shift
        // default. The chosen default is stored by then, so raising the version does not alter it.
        database.configuration.configurationVersion = 3;
        database.buildHashMap();
    } catch (const json::exception& e) {
        return failRead(database, error, e.what());
    } catch (const std::bad_alloc&) {
        return failRead(database, error, "out of memory reading the database");
    }
    return true;
}

std::string writeReplacementDatabase(const ReplacementDatabase& db) {
    json root;
    const ReplacementConfiguration& c = db.configuration;
    // defaultShift is always written, so reading the result back does not depend on the
    // version-based default.
    root["configuration"] = {
        {"configurationVersion", 3},
        {"autoPath", enumName(c.autoPath, kAutoPathNames)},
        {"defaultOperation", enumName(c.defaultOperation, kOperationNames)},
        {"defaultShift", enumName(c.defaultShift, kShiftNames)},
        {"hashVersion", c.hashVersion},
    };
    json textures = json::array();
    for (const ReplacementTexture& t : db.textures) {
        // nlohmann-json turns a braced list into an object when each element is a pair that starts
        // with a string, which is what makes "hashes" an object here and not an array.
        json entry = {{"path", t.path}, {"hashes", {{"prismo", t.hashes.prismo}, {"rice", t.hashes.rice}}}};
        // Auto is left out because a missing member reads as Auto again, so the entry stays
        // subject to the filters after a round trip.
        if (t.operation != ReplacementOperation::Auto) entry["operation"] = enumName(t.operation, kOperationNames);
        if (t.shift != ReplacementShift::Auto) entry["shift"] = enumName(t.shift, kShiftNames);
        textures.push_back(std::move(entry));
    }
    root["textures"] = std::move(textures);
    json operationFilters = json::array();
    for (const auto& f : db.operationFilters) {
        operationFilters.push_back({{"wildcard", f.wildcard}, {"operation", enumName(f.operation, kOperationNames)}});
    }
    root["operationFilters"] = std::move(operationFilters);
    json shiftFilters = json::array();
    for (const auto& f : db.shiftFilters) {
        shiftFilters.push_back({{"wildcard", f.wildcard}, {"shift", enumName(f.shift, kShiftNames)}});
    }
    root["shiftFilters"] = std::move(shiftFilters);
    root["extraFiles"] = db.extraFiles;
    // Names written by hand or by older tools may hold bytes that are not UTF-8.
    return root.dump(4, ' ', false, json::error_handler_t::replace) + "\n";
}

// Matches the whole path without recursion, remembering only the latest '*'. A '?' stands for one
// character and a '*' for any run, including an empty one and one with slashes; case matters.
bool matchWildcard(std::string_view path, std::string_view wildcard) {
    size_t p = 0, w = 0;
    size_t starW = std::string_view::npos, starP = 0;
    while (p < path.size()) {
        // A '*' is a wildcard even where the path holds a '*' too.
        if (w < wildcard.size() && wildcard[w] == '*') {
            starW = ++w;
            starP = p;
        } else if (w < wildcard.size() && (wildcard[w] == '?' || wildcard[w] == path[p])) {
            p++;
            w++;
        } else if (starW != std::string_view::npos) {
            // On a mismatch the latest '*' takes one more character and matching resumes behind
            // it. With "*b" on "abcb", the b at index 1 matches but leaves text over, so the star
            // grows until the b at index 3 ends both.
            w = starW;
            p = ++starP;
        } else {
            return false;
        }
    }
    while (w < wildcard.size() && wildcard[w] == '*') w++;
    // The path is used up, so only stars may be left in the wildcard: "ab" fits "ab*" but not
    // "ab?".
    return w == wildcard.size();
}

std::string toLower(std::string text) {
    // std::tolower is undefined for negative values other than EOF, which bytes above 127 give
    // where char is signed; hence the cast.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Expects the dot and lower case, so callers pass the text through toLower first.
bool isReplacementExtension(std::string_view extension) {
    return extension == ".dds" || extension == ".png";
}

// The lower-case copy serves only the comparison and the result keeps its case: "A/B.DDS" gives
// "A/B".
std::string removeReplacementExtension(const std::string& path) {
    const std::string lower = toLower(path);
    if (lower.size() >= 4 && isReplacementExtension(std::string_view(lower).substr(lower.size() - 4))) {
        return path.substr(0, path.size() - 4);
    }
    return path;
}

// Takes the text between the first '#' and the last '_' in lower case: "NAME#1A2B#0#2_all.png"
// gives "1a2b#0#2". When either mark is missing or the last '_' comes before the '#', it returns
// false and leaves key untouched.
bool riceKeyFromFileName(std::string_view fileName, std::string& key) {
    const size_t hash = fileName.find('#');
    const size_t underscore = fileName.rfind('_');
    if (hash == std::string_view::npos || underscore == std::string_view::npos || underscore < hash) return false;
    key = toLower(std::string(fileName.substr(hash + 1, underscore - hash - 1)));
    return true;
}

} // namespace Prismo
