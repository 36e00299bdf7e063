// The path rules of the platform: the separator, the folder part of a path,
// the order of paths in the sorted lists and the lower-casing of tails and
// masks. One implementation per platform (path_rules_posix.cpp, later
// path_rules_win32.cpp), chosen by the build file.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace velm {

// The separator that ends every folder path the engine holds.
extern const char kPathSeparator;

// The folder part of a path: up to and including its last separator (on
// Windows also a drive colon); empty if none.
std::string_view FolderPart(std::string_view path);

// The order of paths in the sorted lists. Two paths are equal only when
// they name one file on this platform's file systems.
std::weak_ordering ComparePaths(std::string_view a, std::string_view b);

// ComparePaths of folder + name paths, without joining them.
std::weak_ordering CompareSplitPaths(std::string_view folderA, std::string_view nameA,
                                     std::string_view folderB, std::string_view nameB);

// A number whose order agrees with ComparePaths for paths (folder then name)
// that are equal before offset and whose words differ; equal words tell
// nothing. A platform without such a shortcut returns 0.
std::uint64_t SortWord(std::string_view folder, std::string_view name, std::size_t offset);

// The platform's lower-casing of a text of bytes; the length stays.
std::string LowerText(std::string_view text);

}  // namespace velm
