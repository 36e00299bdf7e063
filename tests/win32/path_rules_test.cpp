// The Windows path rules: the folder part, the order of the sorted lists,
// the tails of paths and masks, and the list text files' code page.
#include "platform/path_rules.h"

#include <gtest/gtest.h>

#include "engine/entry.h"
#include "tests/win32/win32_tree.h"

namespace velm::testing {
namespace {

int Sign(std::weak_ordering o) {
  return o < 0 ? -1 : o > 0 ? 1 : 0;
}

TEST(Win32PathRules, FolderPartEndsAtTheLastBackslashOrColon) {
  struct Case {
    std::string path, folder;
  } cases[] = {
      {"C:\\Pics\\a.jpg", "C:\\Pics\\"},
      {"C:a.jpg", "C:"},
      {"\\\\server\\share\\a.jpg", "\\\\server\\share\\"},
      {"C:\\ぁ\\a.jpg", "C:\\ぁ\\"},  // ぁ ends in 0x81, a Shift-JIS lead byte
      {"C:\\表\\a.jpg", "C:\\表\\"},  // 表 is 0x95 0x5C in Shift-JIS
      {"a.jpg", ""},
      {"C:/Pics/a.jpg", "C:"},  // "/" is no separator of the folder part
  };
  for (const auto& c : cases) EXPECT_EQ(FolderPart(c.path), c.folder) << c.path;
}

TEST(Win32PathRules, NamesDifferingInLetterCaseOnlyAreOnePath) {
  const char* pairs[][2] = {
      {"C:\\Pics\\Beach.JPG", "c:\\pics\\beach.jpg"},
      {"C:\\Ｐｉｃｓ\\a.jpg", "C:\\ｐｉｃｓ\\A.JPG"},  // full-width letters
      {"C:\\Ärger.jpg", "C:\\ärger.jpg"},
  };
  for (auto& p : pairs) {
    EXPECT_EQ(Sign(ComparePaths(p[0], p[1])), 0) << p[0] << " " << p[1];
    EXPECT_EQ(Sign(CompareSplitPaths("C:\\", std::string(p[0]).substr(3), "C:\\",
                                     std::string(p[1]).substr(3))),
              0)
        << p[0];
  }
}

TEST(Win32PathRules, DifferentNamesAreNeverEqual) {
  // Names the locale comparison may weigh alike: neither may be dropped.
  const char* pairs[][2] = {
      {"C:\\ab.jpg", "C:\\a\u00ADb.jpg"},                                      // a soft hyphen
      {"C:\\co-op.jpg", "C:\\coop.jpg"},    {"C:\\a.jpg", "C:\\a\u200B.jpg"},  // a zero-width space
      {"C:\\\u30AB.jpg", "C:\\\u304B.jpg"},  // katakana and hiragana ka
      {"C:\\\uFF76.jpg", "C:\\\u30AB.jpg"},  // half-width and full-width ka
  };
  for (auto& p : pairs) {
    int ab = Sign(ComparePaths(p[0], p[1])), ba = Sign(ComparePaths(p[1], p[0]));
    EXPECT_NE(ab, 0) << p[0] << " " << p[1];
    EXPECT_EQ(ab, -ba) << p[0] << " " << p[1];
  }
}

TEST(Win32PathRules, OrderIsTheLocaleOrderWithLetterCaseIgnored) {
  // In byte order each first path would stand after the second.
  const char* ordered[][2] = {
      {"C:\\a.jpg", "C:\\B.jpg"},
      {"C:\\b\\z.jpg", "C:\\C.jpg"},
      {"C:\\X10.jpg", "C:\\x9.jpg"},  // digit by digit, not by number
  };
  for (auto& p : ordered) {
    EXPECT_EQ(Sign(ComparePaths(p[0], p[1])), -1) << p[0] << " " << p[1];
    EXPECT_EQ(Sign(ComparePaths(p[1], p[0])), 1) << p[0] << " " << p[1];
  }
  EXPECT_EQ(Sign(ComparePaths(SizeKey(9) + "C:\\z.jpg", SizeKey(10) + "C:\\a.jpg")), -1);
}

TEST(Win32PathRules, TailIsTheLastThreeAnsiBytesLowerCased) {
  if (!AnsiIsShiftJis()) GTEST_SKIP() << "ANSI code page " << ::GetACP() << ", not 932";
  struct Case {
    std::string path, tail;
    bool image;
  } cases[] = {
      {"C:\\a.JPG", "jpg", true},
      {"C:\\a.Jpeg", "peg", true},
      {"C:\\写真", "\xCA\x90\x5E", false},
      // ニ is 0x83 0x6A: its second byte is the tail's "j".
      {"C:\\xニpg", "jpg", true},
      // カ is 0x83 0x4A: its second byte "J" is lower-cased with the rest.
      {"C:\\xカPG", "jpg", true},
      {"C:\\x.ｊｐｇ", "\x90\x82\x87", false},  // full-width letters are no image tail
      {"C:\\\xF0\x9F\x98\x80", "\\?", false},
      {"ab", "ab", false},
  };
  for (const auto& c : cases) {
    std::string tail = LowerTail(c.path);
    if (c.path.find("\xF0\x9F") != std::string::npos) {
      EXPECT_EQ(tail.back(), '?') << c.path;  // the emoji, which the code page cannot hold
    } else {
      EXPECT_EQ(tail, c.tail) << c.path;
    }
    EXPECT_EQ(IsImageTail(tail), c.image) << c.path;
  }
  // A mask line goes through the same conversion as the paths.
  EXPECT_EQ(LowerTail("*.TXT"), LowerTail("C:\\memo.txt"));
  EXPECT_EQ(LowerTail("テキスト"), LowerTail("C:\\x.テスト"));  // both end in 0x58 0x83 0x67
}

TEST(Win32PathRules, ListTextFilesHoldAnsiTexts) {
  if (!AnsiIsShiftJis()) GTEST_SKIP() << "ANSI code page " << ::GetACP() << ", not 932";
  EXPECT_EQ(ToListText("C:\\写真\\a.jpg"), "C:\\\x8E\xCA\x90\x5E\\a.jpg");
  EXPECT_EQ(FromListText("\x8E\xCA\x90\x5E"), "写真");
}

}  // namespace
}  // namespace velm::testing
