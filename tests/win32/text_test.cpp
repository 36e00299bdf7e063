// The program's texts and the wide API; the ANSI code page at the boundary.
#include <gtest/gtest.h>

#include "platform/text_win32.h"
#include "tests/win32/win32_tree.h"

namespace velm::testing {
namespace {

TEST(Win32Text, EveryNameRoundTripsThroughTheWideForm) {
  const std::wstring names[] = {
      L"plain.jpg",
      L"\u5199\u771f.jpg",                          // 写真.jpg
      L"\U0001F600.png",                            // an emoji: a surrogate pair
      std::wstring(1, wchar_t(0xD800)) + L"x.jpg",  // a lone high surrogate
      std::wstring(L"a") + wchar_t(0xDC01),         // a lone low surrogate at the end
      std::wstring(1, wchar_t(0xDBFF)) + std::wstring(1, wchar_t(0xDBFF)),  // two highs
  };
  for (const auto& name : names) {
    std::string text = win32::Narrow(name);
    EXPECT_EQ(win32::Wide(text), name) << text;
  }
  EXPECT_EQ(win32::Narrow(L"\u5199\u771f"), "写真");
  EXPECT_EQ(win32::Narrow(L"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(Win32Text, BytesThatAreNoUtf8BecomeReplacementCharacters) {
  EXPECT_EQ(win32::Wide("a\xFF"
                        "b"),
            L"a\uFFFDb");
  EXPECT_EQ(win32::Wide("\xC0\xAF"), L"\uFFFD\uFFFD");  // an overlong "/" is no "/"
  EXPECT_EQ(win32::Wide("\xE3\x81"), L"\uFFFD\uFFFD");  // cut short
}

TEST(Win32Text, AnsiCodePageHoldsShiftJisAndMarksWhatItCannotHold) {
  if (!AnsiIsShiftJis()) GTEST_SKIP() << "ANSI code page " << ::GetACP() << ", not 932";
  struct Case {
    std::string text, ansi;
  } cases[] = {
      {"C:\\写真\\a.jpg", "C:\\\x8E\xCA\x90\x5E\\a.jpg"},
      {"ﾌｧｲﾙ", "\xCC\xA7\xB2\xD9"},        // half-width katakana: one byte each
      {"\xF0\x9F\x98\x80.jpg", "??.jpg"},  // one "?" for each of its two UTF-16 units
      {"é", "?"},                          // no best-fit "e"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::AnsiOfText(c.text), c.ansi) << c.text;
  }
  EXPECT_EQ(win32::TextOfAnsi("C:\\\x8E\xCA\x90\x5E\\a.jpg"), "C:\\写真\\a.jpg");
}

}  // namespace
}  // namespace velm::testing
