// The path rules of the platform: the separator, the folder part of a path,
// the order of paths in the sorted lists, the tails of paths and masks, and
// the text form of list text files. One implementation per platform
// (path_rules_posix.cpp, path_rules_win32.cpp), chosen by the build file.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace velm {

// The separator that ends every folder path the engine holds.
extern const char kPathSeparator;

// True where names that differ only in ASCII letter case name one file
// (Windows): the exclusion patterns and the preferred folders fold them.
extern const bool kFoldsLetterCase;

// The folder part of a path: up to and including its last separator (on
// Windows also a drive colon); empty if none.
std::string_view FolderPart(std::string_view path);

// The order of paths in the sorted lists. Two paths are equal only when
// they name one file on this platform's file systems.
std::weak_ordering ComparePaths(std::string_view a, std::string_view b);

// ComparePaths of folder + name paths, without joining them.
std::weak_ordering CompareSplitPaths(std::string_view folderA, std::string_view nameA,
                                     std::string_view folderB, std::string_view nameB);

// A number whose order agrees with ComparePaths for names that are equal
// before offset and whose words differ; equal words tell nothing. A
// platform without such a shortcut returns 0.
std::uint64_t SortWord(std::string_view name, std::size_t offset);

// True where two folder + name paths whose folders neither begins with the
// other (OrderPrefix) are always in the order of their folders: on POSIX,
// not on Windows, whose locale order is not decided by a first difference.
extern const bool kOrderFollowsFolders;

// True when path begins with prefix as the path order sees it (on POSIX
// byte for byte with ASCII letters folded). Where the order has no such
// rule (Windows), every path is said to begin with every prefix.
bool OrderPrefix(std::string_view prefix, std::string_view path);

// The tail of a text: its last three bytes (all of it when shorter), taken
// in the platform's code page of file names and lower-cased by the
// platform. The tails of paths and the masks go through this one
// conversion and are then compared byte for byte.
std::string LowerTail(std::string_view text);

// A text as it stands in a list text file (the result file, the mask file),
// and back: the same bytes on POSIX; on Windows the ANSI code page.
std::string ToListText(std::string_view text);
// ToListText(text) added to the end of out.
void AppendListText(std::string& out, std::string_view text);
std::string FromListText(std::string_view bytes);

}  // namespace velm
