// The resources of the Windows program (pictures.rc): its icon and the
// glyph strips of the buttons. Plain macros, for the resource compiler too.
#pragma once

#define VELM_ICON 1

#define VELM_GLYPH_GREEN_TICK 101
#define VELM_GLYPH_PROHIBITION 102
#define VELM_GLYPH_EXIT_DOOR 103
#define VELM_GLYPH_COMPACT_DISC 104
#define VELM_GLYPH_RED_TICK 105
#define VELM_GLYPH_RED_CANCEL 106
