// The mask list of mask mode: the lower-cased last three bytes of every line
// of the mask file, in file order, duplicates kept. A line of fewer than
// three bytes stays whole, so it never equals the tail of a path.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velm {

class Platform;

// The masks of the given lines.
std::vector<std::string> MasksOfLines(const std::vector<std::string>& lines);

// Reads the mask file in the list text form (a regular file, links
// followed, of at most 1 MiB) and returns its masks. Raises "ﾌｧｲﾙ %s は開けません"
// with path as passed, and the reason, when it cannot be read.
std::vector<std::string> LoadMaskFile(Platform& platform, const std::string& path);

// The same, but nothing when there is no mask file: no file of that name,
// or a folder. Anything else of that name that cannot be read (a pipe, a
// device, a file too large or denied) raises.
std::optional<std::vector<std::string>> LoadMaskFileIfAny(Platform& platform,
                                                          const std::string& path);

}  // namespace velm
