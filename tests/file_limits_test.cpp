// The patterns of --exclude and the folders of --prefer, on both platforms.
#include "engine/file_limits.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/path_rules.h"

namespace velm::testing {
namespace {

// A path with "/" as the platform's separator.
std::string Native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = kPathSeparator;
  }
  return path;
}

TEST(PathGlob, MatchesPathsBelowTheRootWhole) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"*.tmp", "a.tmp", true},
      {"*.tmp", "d/a.tmp", false},  // "*" stays within a name
      {"**/*.tmp", "a.tmp", true},  // "**/" may stand for no folder
      {"**/*.tmp", "d/e/a.tmp", true},
      {"**.tmp", "d/e/a.tmp", true},
      {"d/**", "d/e/a.jpg", true},
      {"d/**", "dd/a.jpg", false},
      {"d/**/a.jpg", "d/a.jpg", true},
      {"d/**/a.jpg", "d/x/y/a.jpg", true},
      {"d/**/a.jpg", "d/x/ya.jpg", false},
      {"?.jpg", "a.jpg", true},
      {"?.jpg", "ab.jpg", false},
      {"a?b", "a/b", false},  // "?" is no separator
      {"[ab].jpg", "b.jpg", true},
      {"[!ab].jpg", "b.jpg", false},
      {"[!ab].jpg", "c.jpg", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[]]", "]", true},
      {"[x", "[x", true},  // no closing bracket: a plain "["
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"IMG_*(copy).jpg", "IMG_0001 (copy).jpg", true},
      {"", "", true},
      {"", "a", false},
      {"Thumbs.db", "Thumbs.db", true},
      {"Thumbs.db", "x/Thumbs.db", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathGlob(c.pattern).Matches(Native(c.path)), c.matches)
        << c.pattern << " on " << c.path;
  }
  // Letter case: as the file system names files.
  EXPECT_EQ(PathGlob("*.JPG").Matches("a.jpg"), kFoldsLetterCase);
}

TEST(FolderHolds, TakesWholeFolderNames) {
  EXPECT_TRUE(FolderHolds(Native("/a/b/"), Native("/a/b/c.jpg")));
  EXPECT_TRUE(FolderHolds(Native("/a/b/"), Native("/a/b/c/d.jpg")));
  EXPECT_FALSE(FolderHolds(Native("/a/b/"), Native("/a/bc/d.jpg")));
  EXPECT_FALSE(FolderHolds(Native("/a/b/"), Native("/a/")));
  EXPECT_EQ(FolderHolds(Native("/A/"), Native("/a/x")), kFoldsLetterCase);
}

}  // namespace
}  // namespace velm::testing
