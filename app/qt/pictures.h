// The program's pictures, drawn for it (app/pictures/*.xpm): the icon and
// the glyphs of the buttons.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace velm::app {

// The program's icon, 32 x 32: a satellite dish on a blue ground with a red border.
QPixmap ProgramIcon();

enum class Glyph {
  kGreenTick,    // the start button
  kProhibition,  // the stop button
  kExitDoor,     // the exit button
  kCompactDisc,  // the settings button
  kRedTick,      // OK of the settings dialog
  kRedCancel,    // Cancel of the settings dialog
};

// A button's glyph strip, 32 x 16 in 16 colours: the image for the normal
// state and a grey one for the disabled state side by side, the colour of
// the lower-left pixel transparent.
QImage GlyphStrip(Glyph glyph);

// The strip as an icon with its normal and disabled images.
QIcon GlyphIcon(Glyph glyph);

}  // namespace velm::app
