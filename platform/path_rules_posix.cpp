// Path rules on POSIX: "/" separates; paths are ordered by their bytes as
// unsigned with ASCII letters folded to lower case ("_" and the other symbols
// before letters), then by the exact bytes, so that two names differing in
// letter case only (two files on a case-sensitive file system) stay two.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/path_rules.h"

namespace velm {

const char kPathSeparator = '/';
const bool kFoldsLetterCase = false;
const bool kOrderFollowsFolders = true;

namespace {
inline unsigned char Fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// How many of the first n bytes of a and b are equal byte for byte, taken
// in whole words (paths share long beginnings): the rest are compared one
// by one.
std::size_t EqualWords(const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) break;
  }
  return i;
}
}  // namespace

std::weak_ordering ComparePaths(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = EqualWords(a.data(), b.data(), n); i < n; ++i) {
    unsigned char x = Fold(static_cast<unsigned char>(a[i]));
    unsigned char y = Fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  if (a.size() != b.size()) {
    return a.size() < b.size() ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  int c = std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

std::uint64_t SortWord(std::string_view name, std::size_t offset) {
  if (offset + 8 <= name.size()) {
    // Eight bytes of the name: ASCII capitals folded all at once (a byte
    // of 0x80 and above is no letter), in the order of the bytes.
    std::uint64_t x;
    std::memcpy(&x, name.data() + offset, 8);
    constexpr std::uint64_t kHigh = 0x8080808080808080ull, kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr std::uint64_t kEach = 0x0101010101010101ull;
    const std::uint64_t seven = x & kLow7;
    const std::uint64_t atLeastA = seven + kEach * (0x80 - 'A');
    const std::uint64_t pastZ = seven + kEach * (0x7F - 'Z');
    const std::uint64_t capital = (atLeastA ^ pastZ) & ~x & kHigh;
    x |= capital >> 2;
    if constexpr (std::endian::native == std::endian::little) x = __builtin_bswap64(x);
    return x;
  }
  std::uint64_t word = 0;
  for (std::size_t k = offset; k < offset + 8; ++k) {
    const unsigned char c = k < name.size() ? Fold(static_cast<unsigned char>(name[k])) : 0;
    word = (word << 8) | c;
  }
  return word;
}

bool OrderPrefix(std::string_view prefix, std::string_view path) {
  if (prefix.size() > path.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Fold(static_cast<unsigned char>(prefix[i])) != Fold(static_cast<unsigned char>(path[i]))) {
      return false;
    }
  }
  return true;
}

std::weak_ordering CompareSplitPaths(std::string_view folderA, std::string_view nameA,
                                     std::string_view folderB, std::string_view nameB) {
  if (folderA.size() == folderB.size() && folderA == folderB) return ComparePaths(nameA, nameB);
  // The folders' beginning equal byte for byte is passed over at once.
  const std::size_t start =
      EqualWords(folderA.data(), folderB.data(), std::min(folderA.size(), folderB.size()));
  // Byte i of a joined path.
  auto at = [](std::string_view f, std::string_view n, std::size_t i) {
    return static_cast<unsigned char>(i < f.size() ? f[i] : n[i - f.size()]);
  };
  const std::size_t lengthA = folderA.size() + nameA.size();
  const std::size_t lengthB = folderB.size() + nameB.size();
  const std::size_t n = std::min(lengthA, lengthB);
  std::size_t firstExact = n;  // the first byte that differs exactly
  for (std::size_t i = start; i < n; ++i) {
    unsigned char x = at(folderA, nameA, i), y = at(folderB, nameB, i);
    if (x == y) continue;
    if (firstExact == n) firstExact = i;
    unsigned char fx = Fold(x), fy = Fold(y);
    if (fx != fy) return fx < fy ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  if (lengthA != lengthB) {
    return lengthA < lengthB ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  if (firstExact == n) return std::weak_ordering::equivalent;
  return at(folderA, nameA, firstExact) < at(folderB, nameB, firstExact)
             ? std::weak_ordering::less
             : std::weak_ordering::greater;
}

std::string LowerTail(std::string_view text) {
  std::string out(text.size() > 3 ? text.substr(text.size() - 3) : text);
  for (char& c : out) c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
  return out;
}

std::string ToListText(std::string_view text) {
  return std::string(text);
}

void AppendListText(std::string& out, std::string_view text) {
  out.append(text);
}

std::string FromListText(std::string_view bytes) {
  return std::string(bytes);
}

std::string_view FolderPart(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

}  // namespace velm
