#!/usr/bin/env python3
"""Turns the program's pictures (app/pictures/*.xpm) into Windows resources.

    make_pictures.py OUTPUT_FOLDER ICON_XPM GLYPH_XPM...

The icon becomes OUTPUT_FOLDER/icon.ico: one 32 x 32 image in 16 colours.
Each glyph (16 x 16) becomes OUTPUT_FOLDER/NAME.bmp, a strip of 32 x 16 in 16
colours: the picture as drawn, then its grey image for the disabled state,
greyed as the Qt program greys it (app/qt/pictures.cpp): every pixel but the
lower-left colour, which is the transparent one, becomes dark grey when the
picture's colour is dark (its lightest and darkest channel add up to less
than 255) and light grey otherwise.

Every colour of a picture must be one of the 16 standard Windows colours.
"""
import os
import re
import struct
import sys

# The 16 colours of the standard Windows palette, in its order.
PALETTE = [
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
]
DARK_GREY, LIGHT_GREY = 0x808080, 0xC0C0C0


def read_xpm(path):
    """The picture's rows as lists of 0xRRGGBB colours."""
    with open(path, encoding="ascii") as f:
        strings = re.findall(r'"([^"]*)"', f.read())
    width, height, count, per_pixel = (int(v) for v in strings[0].split()[:4])
    colours = {}
    for line in strings[1:1 + count]:
        key, rest = line[:per_pixel], line[per_pixel:].split()
        value = rest[rest.index("c") + 1]
        if not re.fullmatch(r"#[0-9A-Fa-f]{6}", value):
            sys.exit(f"{path}: colour {value!r} is not #RRGGBB")
        colours[key] = int(value[1:], 16)
    rows = []
    for line in strings[1 + count:1 + count + height]:
        rows.append([colours[line[i:i + per_pixel]] for i in range(0, width * per_pixel, per_pixel)])
    if len(rows) != height or any(len(r) != width for r in rows):
        sys.exit(f"{path}: not {width} x {height}")
    return rows


def index_of(colour, path):
    if colour not in PALETTE:
        sys.exit(f"{path}: #{colour:06X} is not one of the 16 standard colours")
    return PALETTE.index(colour)


def grey(colour):
    r, g, b = colour >> 16, (colour >> 8) & 0xFF, colour & 0xFF
    return DARK_GREY if max(r, g, b) + min(r, g, b) < 255 else LIGHT_GREY


def strip(rows):
    transparent = rows[-1][0]
    return [row + [c if c == transparent else grey(c) for c in row] for row in rows]


def dib_4bpp(rows, path, height_factor=1):
    """BITMAPINFOHEADER, palette and bottom-up 4-bit rows (each padded to 4 bytes)."""
    height, width = len(rows), len(rows[0])
    header = struct.pack("<IiiHHIIiiII", 40, width, height * height_factor, 1, 4, 0, 0, 0, 0,
                         16, 0)
    palette = b"".join(struct.pack("<BBBB", c & 0xFF, (c >> 8) & 0xFF, c >> 16, 0) for c in PALETTE)
    stride = (width // 2 + 3) // 4 * 4
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for x, c in enumerate(row):
            line[x // 2] |= index_of(c, path) << (0 if x % 2 else 4)
        pixels += line
    return header + palette + bytes(pixels)


def write_bmp(rows, path, out):
    dib = dib_4bpp(rows, path)
    offset = 14 + 40 + 16 * 4
    with open(out, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", 14 + len(dib), 0, 0, offset) + dib)


def write_ico(rows, path, out):
    height, width = len(rows), len(rows[0])
    mask_stride = (width // 8 + 3) // 4 * 4
    image = dib_4bpp(rows, path, height_factor=2) + bytes(mask_stride * height)  # all opaque
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width, height, 16, 0, 1, 4, len(image), 6 + 16)
    with open(out, "wb") as f:
        f.write(directory + entry + image)


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: make_pictures.py OUTPUT_FOLDER ICON_XPM GLYPH_XPM...")
    out, icon, glyphs = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(out, exist_ok=True)
    icon_rows = read_xpm(icon)
    if (len(icon_rows), len(icon_rows[0])) != (32, 32):
        sys.exit(f"{icon}: the icon is not 32 x 32")
    write_ico(icon_rows, icon, os.path.join(out, "icon.ico"))
    for glyph in glyphs:
        rows = read_xpm(glyph)
        if (len(rows), len(rows[0])) != (16, 16):
            sys.exit(f"{glyph}: a glyph is not 16 x 16")
        name = os.path.splitext(os.path.basename(glyph))[0]
        write_bmp(strip(rows), glyph, os.path.join(out, name + ".bmp"))


if __name__ == "__main__":
    main()
