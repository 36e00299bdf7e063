// What narrows the files a walk admits beyond the search mode: a size range
// and patterns of paths left out. Both are tested before any file is
// opened: the patterns on a name as listed, the sizes on the status asked
// of its folder. By default nothing is narrowed.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// A pattern matched against a path below a walk's root, whole: "*" any
// run of characters within one name, "?" one character of a name,
// "[abc]", "[a-z]" and "[!abc]" one of (or none of) a set, "**" any run
// across folders ("**/" also none: "**/x" matches "x" and "a/b/x"), "/"
// a folder's separator (on Windows "\" too, and letter case is folded;
// on POSIX "\" takes the next character as it is).
class PathGlob {
 public:
  explicit PathGlob(std::string_view pattern);
  bool Matches(std::string_view path) const;
  const std::string& pattern() const { return pattern_; }
  friend bool operator==(const PathGlob& a, const PathGlob& b) { return a.pattern_ == b.pattern_; }

 private:
  enum class Kind : std::uint8_t { kChar, kAnyChar, kSet, kStar, kAnyPath, kAnyFolders };
  struct Token {
    Kind kind = Kind::kChar;
    char c = 0;            // kChar
    bool negated = false;  // kSet
    std::string set;       // kSet: pairs of bounds, each one a range
  };
  std::string pattern_;
  std::vector<Token> tokens_;
};

struct FileLimits {
  std::uint64_t minSize = 0;
  std::uint64_t maxSize = std::numeric_limits<std::uint64_t>::max();
  std::vector<PathGlob> exclude;

  bool AdmitsSize(std::uint64_t size) const { return size >= minSize && size <= maxSize; }
  // below: the path below the walk's root.
  bool Excludes(std::string_view below) const {
    for (const PathGlob& g : exclude) {
      if (g.Matches(below)) return true;
    }
    return false;
  }
  friend bool operator==(const FileLimits&, const FileLimits&) = default;
};

// True when path lies in folder (a folder path ending in the separator),
// as the file system names them (letter case folded where it is).
bool FolderHolds(std::string_view folder, std::string_view path);

}  // namespace velm
