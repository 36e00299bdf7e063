// Path rules on Windows: "\" separates (a drive colon also ends the folder
// part); paths are ordered by the user locale's comparison with letter case
// ignored (CompareStringW with NORM_IGNORECASE, the wide twin of the sorted
// lists' CompareStringA). Names that differ only in letter case are one file
// on Windows file systems, so they are equal. Two names that the locale
// comparison finds equal for another reason (a character it gives no
// weight, such as a soft hyphen) are different files: they are told apart
// by their UTF-16 code units with letter case ignored, so that neither is
// dropped from a list.
//
// Tails are the last three bytes of a path in the ANSI code page, lower-cased
// there (CharLowerBuffA); list text files hold ANSI texts.
#include <windows.h>

#include "platform/path_rules.h"
#include "platform/text_win32.h"

namespace velm {

const char kPathSeparator = '\\';
const bool kFoldsLetterCase = true;
const bool kOrderFollowsFolders = false;

namespace {

std::weak_ordering OfResult(int result) {
  if (result == CSTR_LESS_THAN) return std::weak_ordering::less;
  if (result == CSTR_GREATER_THAN) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

std::weak_ordering CompareWide(const std::wstring& a, const std::wstring& b) {
  const int la = static_cast<int>(a.size()), lb = static_cast<int>(b.size());
  auto order =
      OfResult(::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), la, b.data(), lb));
  if (order != 0) return order;
  return OfResult(::CompareStringOrdinal(a.data(), la, b.data(), lb, TRUE));
}

}  // namespace

std::string_view FolderPart(std::string_view path) {
  // In UTF-8 no later byte of a character is "\" or ":".
  auto end = path.find_last_of("\\:");
  return end == std::string_view::npos ? std::string_view() : path.substr(0, end + 1);
}

std::weak_ordering ComparePaths(std::string_view a, std::string_view b) {
  if (a == b) return std::weak_ordering::equivalent;
  thread_local std::wstring wa, wb;
  wa = win32::Wide(a);
  wb = win32::Wide(b);
  return CompareWide(wa, wb);
}

std::weak_ordering CompareSplitPaths(std::string_view folderA, std::string_view nameA,
                                     std::string_view folderB, std::string_view nameB) {
  if (folderA == folderB && nameA == nameB) return std::weak_ordering::equivalent;
  thread_local std::wstring wa, wb;
  wa = win32::Wide(folderA);
  wa += win32::Wide(nameA);
  wb = win32::Wide(folderB);
  wb += win32::Wide(nameB);
  return CompareWide(wa, wb);
}

std::uint64_t SortWord(std::string_view, std::size_t) {
  return 0;
}

bool OrderPrefix(std::string_view, std::string_view) {
  // The locale's order of two paths is not decided by a first difference.
  return true;
}

std::string LowerTail(std::string_view text) {
  // The last three characters give at least the last three ANSI bytes.
  std::size_t start = text.size();
  for (int characters = 0; characters < 3 && start > 0; ++characters) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  }
  std::string tail = win32::AnsiOfText(text.substr(start));
  if (tail.size() > 3) tail.erase(0, tail.size() - 3);
  if (!tail.empty()) ::CharLowerBuffA(tail.data(), static_cast<DWORD>(tail.size()));
  return tail;
}

std::string ToListText(std::string_view text) {
  return win32::AnsiOfText(text);
}

void AppendListText(std::string& out, std::string_view text) {
  out += ToListText(text);
}

std::string FromListText(std::string_view bytes) {
  return win32::TextOfAnsi(bytes);
}

}  // namespace velm
