/*
 * Checks the size, copies the pixels row by row into a Qt image and lets Qt encode it.
 */
#include "tests/x11/png_file.h"

#include <QImage>
#include <QString>

namespace velm::x11 {

bool SavePng(const std::string& file, int width, int height,
             const std::vector<std::uint32_t>& rgb) {
  // Widened before multiplying, so a large width * height does not overflow int.
  if (width <= 0 || height <= 0 || rgb.size() != static_cast<std::size_t>(width) * height) {
    return false;
  }
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    // Qt gives each row's start; the top byte is set to opaque.
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x)
      line[x] = 0xFF000000u | rgb[static_cast<std::size_t>(y) * width + x];
  }
  return image.save(QString::fromStdString(file), "PNG");
}

}  // namespace velm::x11
