#pragma once

// The result codes of the mod system, one family per stage, each with the text
// the player is shown. Codes outside a table give a text that starts with
// "Unknown" and names the code.

#include <cstdint>
#include <string>

namespace tarnix::mods {

// Opening a mod: its files, its manifest, its registration.
enum class ModOpenError : std::int32_t {
    Good = 0,
    DoesNotExist = 1,
    NotAFileOrFolder = 2,
    FileError = 3,
    InvalidZip = 4,
    NoManifest = 5,
    FailedToParseManifest = 6,
    InvalidManifestSchema = 7,
    IncorrectManifestFieldType = 8,
    MissingConfigSchemaField = 9,
    IncorrectConfigSchemaType = 10,
    InvalidConfigSchemaDefault = 11,
    InvalidVersionString = 12,
    InvalidMinimumTarnixVersionString = 13,
    InvalidDependencyString = 14,
    MissingManifestField = 15,
    DuplicateMod = 16,
    WrongGame = 17,
    InvalidDisableOptionDependency = 18,
    InvalidHideOptionDependency = 19,
    DuplicateEnumStrings = 20,
    ConfigSchemaTooLarge = 21,
};

// Loading the enabled mods into a starting game.
enum class ModLoadError : std::int32_t {
    Good = 0,
    InvalidGame = 1,
    ProjectVersionTooOld = 2,
    MissingDependency = 3,
    WrongDependencyVersion = 4,
    CodeLoadFailed = 5,
    RomPatchConflict = 6,
    InvalidRomPatch = 7,
};

// A step of loading, linking or hooking mod code.
enum class CodeModLoadError : std::int32_t {
    Good = 0,
    InternalError = 1,
    HasSymsButNoBinary = 2,
    HasBinaryButNoSyms = 3,
    FailedToParseSyms = 4,
    MissingDependencyInManifest = 5,
    FailedToLoadOfflineLibrary = 6,
    FailedToLoadNativeLibrary = 7,
    FailedToFindNativeExport = 8,
    FailedToTranslate = 9,
    InvalidReferenceSymbol = 10,
    InvalidImport = 11,
    InvalidCallbackEvent = 12,
    InvalidFunctionReplacement = 13,
    HooksUnavailable = 14,
    InvalidHook = 15,
    CannotBeHooked = 16,
    FailedToFindReplacement = 17,
    BaseTarnixConflict = 18,
    ModConflict = 19,
    DuplicateExport = 20,
    OfflineModHooked = 21,
    NoSpecifiedApiVersion = 22,
    UnsupportedApiVersion = 23,
};

std::string mod_open_error_to_string(ModOpenError error);
std::string mod_load_error_to_string(ModLoadError error);
std::string code_mod_load_error_to_string(CodeModLoadError error);

} // namespace tarnix::mods
