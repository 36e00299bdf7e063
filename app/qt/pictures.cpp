/*
 * Turns built-in XPM pictures into the program's icon and into button icons with a normal and a
 * disabled image. GlyphIcon gets a strip from GlyphStrip, and Half cuts each 16 x 16 image out of
 * it and makes the background transparent. Both steps read the background colour from the
 * lower-left pixel.
 */
#include "app/qt/pictures.h"

#include <QColor>
#include <QImage>

#include "app/pictures/cancel.xpm"
#include "app/pictures/compact_disc.xpm"
#include "app/pictures/exit_door.xpm"
#include "app/pictures/icon.xpm"
#include "app/pictures/prohibition.xpm"
#include "app/pictures/tick_green.xpm"
#include "app/pictures/tick_red.xpm"

namespace velm::app {
namespace {

const char* const* GlyphPicture(Glyph glyph) {
  switch (glyph) {
    case Glyph::kGreenTick:
      return tick_green_xpm;
    case Glyph::kProhibition:
      return prohibition_xpm;
    case Glyph::kExitDoor:
      return exit_door_xpm;
    case Glyph::kCompactDisc:
      return compact_disc_xpm;
    case Glyph::kRedTick:
      return tick_red_xpm;
    case Glyph::kRedCancel:
      return cancel_xpm;
  }
  // Reached only by a value outside the enumeration.
  return tick_green_xpm;
}

// The disabled look: the picture's shape in two greys, dark parts dark.
QColor Greyed(QColor c) {
  // A red of (200, 0, 0) has lightness 100, below 128, and becomes the darker grey.
  return c.lightness() < 128 ? QColor(0x80, 0x80, 0x80) : QColor(0xC0, 0xC0, 0xC0);
}

QPixmap Half(const QImage& strip, int x, QRgb transparent) {
  // RGB32 has no alpha channel, so the copy is converted before pixels are cleared. Opaque pixels
  // keep alpha 255 and still match the transparent colour passed in.
  QImage half = strip.copy(x, 0, 16, 16).convertToFormat(QImage::Format_ARGB32);
  for (int yy = 0; yy < 16; ++yy) {
    for (int xx = 0; xx < 16; ++xx) {
      if (half.pixel(xx, yy) == transparent) half.setPixel(xx, yy, qRgba(0, 0, 0, 0));
    }
  }
  return QPixmap::fromImage(half);
}

}  // namespace

QPixmap ProgramIcon() {
  return QPixmap(icon_xpm);
}

QImage GlyphStrip(Glyph glyph) {
  QImage normal(GlyphPicture(glyph));
  normal = normal.convertToFormat(QImage::Format_RGB32);
  QRgb background = normal.pixel(0, 15);
  QImage strip(32, 16, QImage::Format_RGB32);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      QRgb p = normal.pixel(x, y);
      strip.setPixel(x, y, p);
      // The background is left ungreyed so that one transparent colour serves both halves. Pixel
      // (3, 5) lands at (3, 5) and, greyed, at (19, 5).
      strip.setPixel(16 + x, y, p == background ? p : Greyed(QColor(p)).rgb());
    }
  }
  return strip;
}

QIcon GlyphIcon(Glyph glyph) {
  QImage strip = GlyphStrip(glyph);
  QRgb transparent = strip.pixel(0, 15);
  QIcon icon;
  icon.addPixmap(Half(strip, 0, transparent), QIcon::Normal);
  icon.addPixmap(Half(strip, 16, transparent), QIcon::Disabled);
  return icon;
}

}  // namespace velm::app
