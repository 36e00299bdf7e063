// The list text reader and the mask list: the lines are the text up to its
// first NUL cut at CR LF, CR or LF, and the masks their lower-cased tails.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/work_list.h"
#include "settings/mask_list.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velm;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = SplitListText(bytes);
  std::string_view text = bytes.substr(0, bytes.find('\0'));

  // As many lines as line ends, and one more for a last line without one.
  std::size_t ends = 0;
  std::string joined;  // the text without its line ends
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      ++ends;
    }
    if (text[i] != '\r' && text[i] != '\n') joined += text[i];
  }
  bool openLast = !text.empty() && text.back() != '\r' && text.back() != '\n';
  FUZZ_CHECK(lines.size() == ends + (openLast ? 1 : 0));
  std::string concatenated;
  for (const std::string& line : lines) {
    FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    concatenated += line;
  }
  FUZZ_CHECK(concatenated == joined);
  FUZZ_CHECK(SplitListText(JoinListText(lines)) == lines);

  const std::vector<std::string> masks = MasksOfLines(lines);
  FUZZ_CHECK(masks.size() == lines.size());
  for (std::size_t i = 0; i < masks.size(); ++i) {
    const std::string& line = lines[i];
    const std::string& mask = masks[i];
    FUZZ_CHECK(mask.size() == std::min<std::size_t>(3, line.size()));
    std::string_view tail = std::string_view(line).substr(line.size() - mask.size());
    for (std::size_t k = 0; k < mask.size(); ++k) {
      char c = tail[k];
      FUZZ_CHECK(mask[k] == (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
  }
  return 0;
}
