// Writes a picture as a PNG file. Kept apart from the X code: Qt's headers
// and Xlib's macros do not mix.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velm::x11 {

// rgb holds width * height pixels, row by row, as 0xRRGGBB.
bool SavePng(const std::string& file, int width, int height, const std::vector<std::uint32_t>& rgb);

}  // namespace velm::x11
