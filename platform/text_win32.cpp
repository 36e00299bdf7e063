/*
 * Converts text between UTF-8, UTF-16 and the system's ANSI code page. The ANSI conversions go
 * through UTF-16: one widens its text first and asks the system for the code page's bytes, the
 * other has the system widen and then narrows the result. Nothing is shared between calls.
 */
#include "platform/text_win32.h"

#include <windows.h>

namespace velm::win32 {

std::wstring Wide(std::string_view text) {
  std::wstring out;
  // Enough for any input: no sequence gives more UTF-16 units than it has bytes (four bytes give
  // two).
  out.reserve(text.size());
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Checks the bound before reading, so a sequence cut off at the end of the text counts as
  // malformed.
  auto continuation = [&](std::size_t i) { return i < text.size() && (at(i) & 0xC0) == 0x80; };
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = at(i);
    char32_t cp = 0xFFFD;
    // A byte that starts no well-formed sequence becomes one U+FFFD and is skipped alone, so
    // decoding resumes at the next byte.
    std::size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if (c >= 0xC2 && c < 0xE0 && continuation(i + 1)) {
      cp = (char32_t(c & 0x1F) << 6) | (at(i + 1) & 0x3F);
      n = 2;
    } else if (c >= 0xE0 && c < 0xF0 && continuation(i + 1) && continuation(i + 2)) {
      cp = (char32_t(c & 0x0F) << 12) | (char32_t(at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F);
      n = 3;
      if (cp < 0x800) cp = 0xFFFD;  // overlong
    } else if (c >= 0xF0 && c < 0xF5 && continuation(i + 1) && continuation(i + 2) &&
               continuation(i + 3)) {
      cp = (char32_t(c & 0x07) << 18) | (char32_t(at(i + 1) & 0x3F) << 12) |
           (char32_t(at(i + 2) & 0x3F) << 6) | (at(i + 3) & 0x3F);
      n = 4;
      if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here, which gives the pair 0xD83D, 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
    i += n;
  }
  return out;
}

std::string Narrow(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t cp = static_cast<char16_t>(wide[i]);
    // A surrogate without its partner is kept and written as three bytes below; Wide takes those
    // back to the same unit, so such a name survives the round trip.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < wide.size()) {
      char32_t low = static_cast<char16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string AnsiOfText(std::string_view text) {
  std::wstring wide = Wide(text);
  if (wide.empty()) return {};
  const int length = static_cast<int>(wide.size());
  // The first call only measures. Characters the code page lacks become "?", not a look-alike; the
  // second call needs the same flags for n to fit.
  int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length, nullptr, 0, "?",
                                nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length, out.data(), n, "?",
                        nullptr);
  return out;
}

std::string TextOfAnsi(std::string_view ansi) {
  // The system call fails on a length of zero, so empty text returns early.
  if (ansi.empty()) return {};
  const int length = static_cast<int>(ansi.size());
  int n = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, wide.data(), n);
  return Narrow(wide);
}

}  // namespace velm::win32
