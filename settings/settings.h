// The program's settings and their start-up load.
//
// Three settings are fields of the main window (and of the check engine):
// ReferencePath, ResultPath and MaskMode. The result file path and the mode
// persist in the user's settings store (store.h) under the key
// "Software\Quisko\Velm", as the values "Kekka" (a text) and "MaskMode" (a
// REG_DWORD, 1 for mask mode, 0 for normal mode). The reference folder is
// never stored. The mask list comes from "Mask.txt" in the current folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/store.h"

namespace velm {

class CheckEngine;
class Platform;

inline constexpr std::string_view kSettingsKey = "Software\\Quisko\\Velm";
inline constexpr std::string_view kResultPathValue = "Kekka";
inline constexpr std::string_view kMaskModeValue = "MaskMode";
inline constexpr std::string_view kResultFileName = "Vellom.ssl";
inline constexpr std::string_view kMaskFileName = "Mask.txt";

// The fields the load fills, wherever they live.
struct SettingsFields {
  std::string& ReferencePath;
  std::string& ResultPath;
  bool& MaskMode;
  std::vector<std::string>& MaskList;
};

// The engine's fields.
SettingsFields FieldsOf(CheckEngine& engine);

// What the load reads from.
struct SettingsSources {
  SettingsStore& store;           // with no key open
  Platform& platform;             // for the mask file
  std::string defaultResultPath;  // ResultPath before the store is read
  std::string maskFile = std::string(kMaskFileName);
};

// The start-up load (the main window's creation handler): sets the fields
// to their defaults, reads the stored settings and the mask list.
//
// - No settings key: the key is created with the defaults.
// - A stored value that cannot be read (wrong type, damaged data) stops the
//   reading without a message: what was not read keeps its default, and both
//   values are written again with the values in use.
// - The mask file is read when the platform finds a regular file of that
//   name (a folder, a device or nothing is no mask file; a symbolic link is
//   not followed, as nowhere in the engine); MaskList then holds its masks
//   (MasksOfLines).
//
// Raises VelmError when a value cannot be written ("'%s' の設定に失敗しました",
// %s the value's name) or the mask file cannot be read ("ﾌｧｲﾙ %s は開けません").
// The load ends there, with the fields as they are, the mask list
// unloaded after a store error; the caller shows the message (followed by
// ".") and carries on with them. The store is left with no key open.
void FormCreate(const SettingsFields& fields, const SettingsSources& sources);

// The same against the user's own store, the system's file system and the
// platform's default result path.
void FormCreate(const SettingsFields& fields);

// The default ResultPath: on POSIX "Vellom.ssl" in the user's home folder,
// on Windows beside the executable when a file can be made there, else in the
// user's documents folder (ProgramResultPath).
std::string DefaultResultPath();

// The Windows program's default result file: "Vellom.ssl" in the folder of
// the executable (programFolder, as FolderPart gives it: with its last "\")
// when the user may make a file there, as in a copy unpacked from the zip;
// else in the documents folder (an installation under "Program Files", which
// only an administrator may change); beside the executable all the same when
// no documents folder is known (documentsFolder empty).
std::string ProgramResultPath(std::string_view programFolder, bool programFolderWritable,
                              std::string_view documentsFolder);

#ifdef _WIN32
// Whether the user may make a file in the folder (ending with "\"): a probe
// file is made there and goes when it is closed; nothing else is touched.
bool CanMakeFileIn(const std::string& folder);
#endif

// "Vellom.ssl" in a folder, which may or may not end with "/"; just the
// name when the folder is empty.
std::string ResultPathInFolder(std::string_view folder);

}  // namespace velm
