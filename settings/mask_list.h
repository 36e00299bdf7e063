// The mask list of mask mode: the lower-cased last three bytes of every line
// of the mask file, in file order, duplicates kept. A line of fewer than
// three bytes stays whole, so it never equals the tail of a path.
#pragma once

#include <string>
#include <vector>

namespace velm {

class Platform;

// The masks of the given lines.
std::vector<std::string> MasksOfLines(const std::vector<std::string>& lines);

// Reads the mask file in the list text form and returns its masks. Raises
// "ﾌｧｲﾙ %s は開けません" with path as passed when it cannot be read.
std::vector<std::string> LoadMaskFile(Platform& platform, const std::string& path);

}  // namespace velm
