#include "settings/mask_list.h"

#include "engine/entry.h"
#include "engine/work_list.h"
#include "platform/platform.h"

namespace velm {

std::vector<std::string> MasksOfLines(const std::vector<std::string>& lines) {
  std::vector<std::string> masks;
  masks.reserve(lines.size());
  for (const std::string& line : lines) masks.push_back(LowerTail(line));
  return masks;
}

std::vector<std::string> LoadMaskFile(Platform& platform, const std::string& path) {
  return MasksOfLines(LoadListFromFile(platform, path));
}

std::optional<std::vector<std::string>> LoadMaskFileIfAny(Platform& platform,
                                                          const std::string& path) {
  Result<std::string> probe = platform.ReadSmallFile(path, 0);
  if (!probe &&
      (probe.error().kind == ErrorKind::kMissing || probe.error().kind == ErrorKind::kFolder)) {
    return std::nullopt;
  }
  return LoadMaskFile(platform, path);
}

}  // namespace velm
