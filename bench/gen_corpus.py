#!/usr/bin/env python3
"""Seeded corpus generator for benchmarking velm against other duplicate finders.

Usage:
    gen_corpus.py --profile {photos,small,million,onefolder,tiny,windows} --seed N --out DIR
                  [--force]

Writes
    DIR/search/        the tree every tool searches
    DIR/reference/     a sibling tree of images (profiles photos and tiny)
    DIR/manifest.json  parameters, feature counts and the exact ground truth

Python standard library only.  The corpus (folders, names, sizes, bytes,
mtimes) follows from --profile and --seed alone.  Bytes come from one seeded
16 MiB pool: every content starts with a format magic and its unique 8-byte
id, followed by pool bytes at an id-dependent offset, so two distinct
contents differ within their first few dozen bytes, except the deliberate
near-duplicates (same size, same bytes but the first or the last one).  Files
shorter than their header are compared by their actual bytes.

Profiles
    photos  ~25,000 candidate images in ~1,500 folders (depth <= 5), ~5 GiB:
            JPEG-like images with log-normal sizes, a block of 3,000 BMPs of
            921,654 bytes each, ~15% of the images with 1-3 exact copies
            (some under a differently-cased name), near-duplicates, ~3,000
            non-images (.txt/.doc/.mp4, some copied), hidden files and a hidden
            folder, 0-byte .jpg and .txt files, .tiff copies of .tif images
            (not candidates) and .mpeg files (candidates), and reference/ with
            ~2,000 images, some equal to files of search/.
    small   ~200,000 files of 0..16 KiB in ~5,000 folders, all with image
            tails; 5% are empty and ~10% of the non-empty ones are copies.
    million 1,000,000 files of 1..64 bytes in 1,000 folders (~1,000 a folder),
            all with image tails; 3% are exact copies, 500 + 500 are
            near-duplicates.  Files of 1 or 2 bytes hold the low bytes of
            their id, so many of them are equal by chance: the ground truth
            counts them as the duplicates they are.
    onefolder
            the million profile's files all in one folder, search/ itself:
            its copies, all renamed, lie beside their originals.
    tiny    a ~500-file photos corpus for quick runs.
    windows 20,000 .jpg files of 1..16 KiB in 200 folders (20 of them at the
            top, each with 9 below it); ~10% are copies.  The tree of
            run_bench.py --wine.

manifest.json: "ground_truth" has one entry per scope (paths relative to DIR):
    normal      visible files of search/ whose path's last three bytes,
                lower-cased, are an image tail (what velm searches by default)
    visible     every visible file of search/ (velm --mask with an empty mask)
    all         every file of search/, hidden ones included
    normal_with_reference
                normal candidates of search/ and reference/ together
A file is hidden when a component of its path below search/ or reference/
starts with ".".  A duplicate set is a group of >= 2 files with equal bytes;
all 0-byte files are equal.  Each scope holds counts (files, bytes,
empty_files, dup_sets, dup_files, copies = dup_files - dup_sets, the
*_nonempty variants, same_size_groups/files/bytes, ideal_read_bytes =
same-size files counted in full when in a duplicate set, else their first
4096 bytes) and "sets": the duplicate sets themselves, each as
[size, path, path, ...].  No hard links, symlinks or special files are made,
and no two paths differ only in letter case.
"""

import argparse
import json
import math
import os
import random
import shutil
import struct
import sys
import time
from collections import defaultdict

VERSION = 1
IMAGE_TAILS = ("bmp", "peg", "jpg", "jpe", "gif", "tif", "mag", "pic",
               ".pi", ".p2", ".q4", "png")
PREFIX = 4096
POOL_BYTES = 16 << 20
T0 = 1104537600                       # 2005-01-01, base of all mtimes
T_SPAN = 15 * 365 * 86400

# --------------------------------------------------------------------------
# profiles: counts and shapes

PHOTOS = dict(
    kind="photos",
    top=["%d" % y for y in range(1998, 2012)] + ["Scans", "Downloads", "Wallpapers",
                                                  "Family", "Phone", "Misc"],
    folders=1500, max_depth=5, depth_weights=(0, 3.0, 2.2, 1.3, 0.6),
    empty_folder_frac=0.08,
    images=17500, img_median=80_000, img_sigma=0.85, img_min=10_000, img_max=8_000_000,
    img_exts=((".jpg", 42), (".JPG", 22), (".jpeg", 8), (".png", 12), (".gif", 9), (".tif", 7)),
    dup_frac=0.15, dup_k=((1, 6), (2, 3), (3, 1)),
    same_folder_frac=0.10, copy_naming=(("same", 55), ("case", 30), ("renamed", 15)),
    bmp_w=640, bmp_h=480, bmp_files=3000, bmp_dup_origs=90, bmp_dup_k=((1, 7), (2, 3)),
    bmp_near_last=12, bmp_in_scans=0.8,
    near_last=250, near_first=250,
    nonimages=(("txt", 1600, 3_000, 1.0, 64, 200_000),
               ("doc", 1100, 60_000, 0.9, 8_000, 2_000_000),
               ("mp4", 300, 900_000, 0.8, 150_000, 16_000_000)),
    nonimage_dup_frac=0.10, nonimage_dup_k=((1, 8), (2, 2)),
    zero_jpg=6, zero_txt=4, tiff_copies=10,
    mpeg_unique=4, mpeg_pairs=2, mpeg_size=(1_500_000, 0.5, 200_000, 8_000_000),
    hidden_copies=3, hidden_pairs=1, hidden_unique=2, hidden_other=1,
    hidden_dir=".picasaoriginals", hidden_dir_copies=6, hidden_dir_unique=6,
    ref_top=["Backup 2004", "Backup 2007", "CD-R 01", "CD-R 02", "CD-R 03",
             "Old PC", "Camera card", "From Mom"],
    ref_folders=60, ref_images=2000, ref_eq_single=200, ref_eq_dup=150,
    ref_bmp_eq=40, ref_bmp_unique=20, ref_near_last=20, ref_pairs=5,
)

TINY = dict(
    PHOTOS,
    top=["2003", "2004", "2005", "Scans", "Misc"],
    folders=90,
    images=300, img_median=40_000, img_max=1_000_000,
    bmp_w=320, bmp_h=240, bmp_files=40, bmp_dup_origs=3, bmp_near_last=2,
    near_last=5, near_first=5,
    nonimages=(("txt", 30, 3_000, 1.0, 64, 50_000),
               ("doc", 20, 40_000, 0.8, 8_000, 200_000),
               ("mp4", 6, 300_000, 0.5, 100_000, 1_000_000)),
    zero_jpg=3, zero_txt=2, tiff_copies=2,
    mpeg_unique=1, mpeg_pairs=1, mpeg_size=(300_000, 0.4, 100_000, 1_000_000),
    hidden_dir_copies=3, hidden_dir_unique=3,
    ref_top=["Backup 2004", "CD-R 01", "Old PC"],
    ref_folders=8, ref_images=40, ref_eq_single=6, ref_eq_dup=4,
    ref_bmp_eq=2, ref_bmp_unique=2, ref_near_last=2, ref_pairs=2,
)

SMALL = dict(
    kind="small",
    top=["archive_%02d" % i for i in range(20)],
    folders=5000, max_depth=4, depth_weights=(0, 1.0, 1.2, 1.0),
    empty_folder_frac=0.02,
    files=200_000, empty_frac=0.05, copy_frac=0.10, dup_k=((1, 7), (2, 2), (3, 1)),
    near_last=500, near_first=500,
    size_mix=((35, 2048), (65, 16384)),
    exts=((".jpg", 30), (".JPG", 10), (".jpeg", 6), (".png", 12), (".gif", 10),
          (".bmp", 8), (".tif", 6), (".jpe", 3), (".pic", 3), (".mag", 3),
          (".pi", 3), (".p2", 3), (".q4", 3)),
    same_folder_frac=0.10, copy_naming=(("same", 60), ("case", 30), ("renamed", 10)),
)

# A huge number of tiny files: the cost of a check is all in the walk, the
# status calls and the opens, hardly any in the bytes.
MILLION = dict(
    SMALL,
    top=["archive_%02d" % i for i in range(10)],
    folders=1000, max_depth=3, depth_weights=(0, 1.0, 1.0),
    empty_folder_frac=0.0,
    files=1_000_000, empty_frac=0.0, copy_frac=0.03,
    size_mix=((100, 64),),
)

# The same million files, all in one folder, the searched one itself
# (search/, no subfolder): the walk lists one huge folder, and its files'
# status must be asked for side by side.
ONEFOLDER = dict(
    MILLION,
    top=[],
    folders=0, max_depth=2, depth_weights=(0, 1.0),
    same_folder_frac=1.0, files_in_root=True,
)

# The tree the Windows build is measured on under wine, where every file
# costs far more than on Linux: 20,000 small .jpg files in 200 folders.
WINDOWS = dict(
    SMALL,
    top=["album_%02d" % i for i in range(20)],
    folders=200, max_depth=2, depth_weights=(0, 1.0),
    empty_folder_frac=0.0,
    files=20_000, empty_frac=0.0, copy_frac=0.10,
    near_last=100, near_first=100,
    size_mix=((100, 16384),),
    exts=((".jpg", 1),),
    copy_naming=(("same", 60), ("renamed", 40)),
)

PROFILES = {"photos": PHOTOS, "tiny": TINY, "small": SMALL, "million": MILLION,
            "onefolder": ONEFOLDER, "windows": WINDOWS}

# --------------------------------------------------------------------------
# contents

MAGIC = {
    "jpg": b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x01\x00H\x00H\x00\x00",
    "png": b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR",
    "gif": b"GIF89a",
    "tif": b"II*\x00\x08\x00\x00\x00",
    "mp4": b"\x00\x00\x00\x18ftypmp42\x00\x00\x00\x00mp42isom",
    "mpg": b"\x00\x00\x01\xba\x44\x00\x04\x00\x04\x01",
    "doc": b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1",
    "txt": b"",
    "raw": b"",
}
FMT_OF_EXT = {"jpg": "jpg", "jpeg": "jpg", "jpe": "jpg", "png": "png", "gif": "gif",
              "tif": "tif", "tiff": "tif", "mp4": "mp4", "mpeg": "mpg", "txt": "txt",
              "doc": "doc", "bmp": "bmp"}


class Content:
    """One distinct byte string.  var is None, "first" or "last" (a copy of
    base's bytes with that byte flipped)."""
    __slots__ = ("cid", "size", "fmt", "var", "base", "key")

    def __init__(self, cid, size, fmt, var=None, base=None):
        self.cid, self.size, self.fmt, self.var, self.base = cid, size, fmt, var, base
        self.key = None


class Bytes:
    """Turns contents into bytes from the seeded pool."""

    def __init__(self, seed, bmp_dims):
        rng = random.Random("pool/%d/%d" % (seed, VERSION))
        pool = rng.randbytes(POOL_BYTES)
        self.pool = memoryview(pool + pool)       # any slice <= POOL_BYTES is contiguous
        self.bmp = {}
        for w, h in bmp_dims:
            row = (w * 3 + 3) & ~3
            img = row * h
            self.bmp[54 + img] = (b"BM" + struct.pack("<IHHI", 54 + img, 0, 0, 54) +
                                  struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, img,
                                              2835, 2835, 0, 0))

    def header(self, c):
        cid = c.base.cid if c.base is not None else c.cid
        if c.fmt == "txt":
            return b"id %012d\n" % cid
        if c.fmt == "bmp":
            return self.bmp[c.size] + struct.pack("<Q", cid)
        return MAGIC[c.fmt] + struct.pack("<Q", cid)

    def pieces(self, c):
        """The content as a list of bytes-like pieces."""
        n = c.size
        if n == 0:
            return []
        hdr = self.header(c)
        if c.var == "first":
            hdr = bytes([hdr[0] ^ 0xA5]) + hdr[1:]
        if n <= len(hdr):
            out = [hdr[:n]]
        else:
            out = [hdr]
            cid = c.base.cid if c.base is not None else c.cid
            off = (cid * 2654435761 + 977) % POOL_BYTES
            left = n - len(hdr)
            while left:
                k = min(left, POOL_BYTES)
                out.append(self.pool[off:off + k])
                left -= k
                off = (off + k) % POOL_BYTES
        if c.var == "last":
            last = out[-1]
            out[-1] = bytes(last[:-1]) + bytes([last[-1] ^ 0x5A])
        return out

    def header_len(self, c):
        return len(self.header(c))


# --------------------------------------------------------------------------
# the model: folders, files, contents

class Folder:
    __slots__ = ("rel", "depth", "names", "children", "style", "counter")

    def __init__(self, rel, depth):
        self.rel, self.depth = rel, depth
        self.names = set()            # lower-cased names of files and folders inside
        self.children = []
        self.style = None
        self.counter = 0


EVENTS = ["Beach", "Birthday", "Wedding", "Garden", "Zoo", "Christmas", "Easter", "Hiking",
          "Skiing", "Kyoto", "Paris", "Rome", "Lake", "Camping", "Party", "Graduation",
          "Concert", "Fireworks", "Harbour", "Onsen", "Museum", "Picnic", "Road trip",
          "Sports Day", "New Year", "Visit Grandma", "Snow", "Autumn", "Flowers", "Cats"]
SUBS = ["originals", "edited", "best", "to print", "backup", "raw", "selection", "mobile",
        "Album", "misc", "old", "new", "export", "web", "small", "Friends", "Family",
        "Kids", "House", "Sky", "Food", "Trip", "Day 1", "Day 2", "Day 3", "Panorama"]
CAMERA = ["100CANON", "101CANON", "100NIKON", "100OLYMP", "DCIM", "100MSDCF", "Camera"]
STYLES = ["IMG_%04d", "DSC_%04d", "DSCN%04d", "P%07d", "DSC%05d", "pic%03d",
          "scan%03d", "Photo %d", "image%04d", "CIMG%04d"]
NONIMAGE_STYLES = {"txt": "notes %d", "doc": "Letter %d", "mp4": "MVI_%04d"}


class Model:
    def __init__(self, rng, p):
        self.rng, self.p = rng, p
        self.folders = []
        self.files = []                # (rel, content, mtime)
        self.contents = []
        self.features = defaultdict(int)
        self.next_cid = 1

    # ---- folders

    def make_root(self, name):
        root = Folder(name, 0)
        self.folders.append(root)
        return root

    def add_folder(self, parent, name):
        base, n = name, 2
        while name.lower() in parent.names:
            name = "%s %d" % (base, n)
            n += 1
        parent.names.add(name.lower())
        f = Folder(parent.rel + "/" + name, parent.depth + 1)
        parent.children.append(f)
        self.folders.append(f)
        return f

    def folder_name(self, parent, year):
        r = self.rng
        if parent.depth == 0:
            return None
        if parent.depth == 1 and year:
            if r.random() < 0.6:
                return "%s-%02d-%02d %s" % (year, r.randint(1, 12), r.randint(1, 28), r.choice(EVENTS))
            return "%s-%02d %s" % (year, r.randint(1, 12), r.choice(EVENTS))
        x = r.random()
        if x < 0.15:
            return r.choice(CAMERA)
        if x < 0.45:
            return r.choice(EVENTS)
        return r.choice(SUBS)

    def grow_tree(self, root, top, count, max_depth, weights, namer):
        """Adds folders below root until it holds `count` of them (root not counted)."""
        r = self.rng
        by_depth = defaultdict(list)
        tops = []
        for name in top:
            f = self.add_folder(root, name)
            by_depth[1].append(f)
            tops.append(f)
        made = len(tops)
        depths = [d for d in range(1, max_depth)]
        w = [weights[d] for d in depths]
        while made < count:
            d = r.choices(depths, weights=w)[0]
            if not by_depth[d]:
                continue
            parent = r.choice(by_depth[d])
            f = self.add_folder(parent, namer(parent))
            by_depth[d + 1].append(f)
            made += 1
        return [f for f in self.folders if f.rel.startswith(root.rel + "/")]

    # ---- contents and files

    def content(self, size, fmt, var=None, base=None):
        c = Content(self.next_cid, size, fmt, var, base)
        self.next_cid += 1
        self.contents.append(c)
        return c

    def mtime(self):
        return T0 + self.rng.randrange(T_SPAN)

    def new_name(self, folder, ext, style=None):
        r = self.rng
        if style is not None:
            while True:
                name = (style % r.randrange(1, 10000)) + ext
                if name.lower() not in folder.names:
                    return name
        if folder.style is None:
            folder.style = r.choice(STYLES)
            folder.counter = r.randrange(1, 9000)
        while True:
            folder.counter += r.choice((1, 1, 1, 2, 3))
            name = (folder.style % folder.counter) + ext
            if name.lower() not in folder.names:
                return name

    def place(self, folder, name, content):
        """Puts a file into folder; False when the name is taken (case-insensitively)."""
        if name.lower() in folder.names:
            return False
        folder.names.add(name.lower())
        self.files.append((folder.rel + "/" + name, content, self.mtime()))
        return True

    def put_new(self, folder, ext, content, style=None):
        name = self.new_name(folder, ext, style)
        self.place(folder, name, content)
        return name

    def copy_to(self, folders, orig_folder, orig_name, content, naming):
        """Places a copy of (orig_folder, orig_name).  naming is same, case or renamed."""
        r = self.rng
        stem, dot, ext = orig_name.rpartition(".")
        ext = dot + ext
        if r.random() < self.p["same_folder_frac"]:
            naming = "renamed"
            target = orig_folder
            self.features["copies_same_folder"] += 1
        else:
            target = r.choice(folders)
            while target is orig_folder:
                target = r.choice(folders)
        for attempt in range(20):
            if naming == "same":
                name = orig_name
            elif naming == "case":
                name = swap_case(orig_name)
            else:
                form = r.randrange(4)
                if form == 0:
                    name = "Copy of " + orig_name
                elif form == 1:
                    name = "%s (%d)%s" % (stem, r.randint(1, 9), ext)
                elif form == 2:
                    name = stem + "-copy" + ext
                else:
                    name = "%s_%d%s" % (stem, r.randint(1, 99), ext)
            if self.place(target, name, content):
                self.features["copies_" + naming] += 1
                return target, name
            target = r.choice(folders)
            if attempt > 5:
                naming = "renamed"
        raise RuntimeError("could not place a copy of " + orig_name)


def swap_case(name):
    stem, dot, ext = name.rpartition(".")
    if not dot:
        return name.swapcase()
    s = stem.swapcase() if any(ch.isalpha() for ch in stem) else stem
    return s + "." + ext.swapcase()


def lognormal(rng, median, sigma, lo, hi):
    v = int(rng.lognormvariate(math.log(median), sigma))
    return max(lo, min(hi, v))


def pick_k(rng, table):
    return rng.choices([k for k, _ in table], weights=[w for _, w in table])[0]


def ext_fmt(ext):
    return FMT_OF_EXT.get(ext.lstrip(".").lower(), "raw")


# --------------------------------------------------------------------------
# profile builders

def build_photos(m):
    p, r = m.p, m.rng
    root = m.make_root("search")
    tops = set(p["top"])

    def namer(parent):
        year = parent.rel.split("/")[1] if parent.rel.count("/") >= 1 else None
        return m.folder_name(parent, year if year in tops and year.isdigit() else None)

    tree = m.grow_tree(root, p["top"], p["folders"], p["max_depth"], p["depth_weights"], namer)
    tree = [f for f in tree if f.depth <= p["max_depth"]]
    # some folders hold no files of their own
    fileable = [f for f in tree if r.random() >= p["empty_folder_frac"]]
    weights = [r.paretovariate(1.3) for _ in fileable]
    cum, acc = [], 0.0
    for w in weights:
        acc += w
        cum.append(acc)

    def some_folder():
        return r.choices(fileable, cum_weights=cum)[0]

    exts = [e for e, _ in p["img_exts"]]
    ext_w = [w for _, w in p["img_exts"]]

    # JPEG-like originals
    originals = []                      # (folder, name, content)
    for _ in range(p["images"]):
        ext = r.choices(exts, weights=ext_w)[0]
        c = m.content(lognormal(r, p["img_median"], p["img_sigma"], p["img_min"], p["img_max"]),
                      ext_fmt(ext))
        f = some_folder()
        originals.append((f, m.put_new(f, ext, c), c))
    m.features["image_originals"] = len(originals)
    r.shuffle(originals)
    ndup = int(len(originals) * p["dup_frac"])
    dup_origs, singles = originals[:ndup], originals[ndup:]
    naming = [n for n, _ in p["copy_naming"]]
    naming_w = [w for _, w in p["copy_naming"]]
    copies = []                                     # (folder, name, content) of copies
    for f, name, c in dup_origs:
        for _ in range(pick_k(r, p["dup_k"])):
            tf, tn = m.copy_to(fileable, f, name, c, r.choices(naming, weights=naming_w)[0])
            copies.append((tf, tn, c))
    m.features["image_dup_originals"] = len(dup_origs)
    m.features["image_copies"] = len(copies)

    # near-duplicates: same size, differ in the last or in the first byte
    pos = 0
    for var, count in (("last", p["near_last"]), ("first", p["near_first"])):
        for f, name, c in singles[pos:pos + count]:
            nc = m.content(c.size, c.fmt, var=var, base=c)
            stem, _, ext = name.rpartition(".")
            if r.random() < 0.5:
                m.put_new(f, "." + ext, nc)
            else:
                m.put_new(some_folder(), "." + ext, nc)
            m.features["near_dup_" + var] += 1
        pos += count
    free_singles = singles[pos:]

    # BMP block, one size
    bmp_size = 54 + ((p["bmp_w"] * 3 + 3) & ~3) * p["bmp_h"]
    m.features["bmp_size"] = bmp_size
    scans = [f for f in fileable if f.rel.split("/")[1:2] == ["Scans"]] or fileable

    def bmp_folder():
        return r.choice(scans) if r.random() < p["bmp_in_scans"] else some_folder()

    bmp_made = 0
    bmp_singles = []
    for _ in range(p["bmp_dup_origs"]):
        c = m.content(bmp_size, "bmp")
        f = bmp_folder()
        name = m.put_new(f, r.choice((".bmp", ".BMP")), c)
        bmp_made += 1
        for _ in range(pick_k(r, p["bmp_dup_k"])):
            m.copy_to(fileable, f, name, c, r.choices(naming, weights=naming_w)[0])
            bmp_made += 1
            m.features["bmp_copies"] += 1
    for i in range(p["bmp_near_last"]):
        c = m.content(bmp_size, "bmp")
        f = bmp_folder()
        m.put_new(f, ".bmp", c)
        m.put_new(bmp_folder(), ".bmp", m.content(bmp_size, "bmp", var="last", base=c))
        bmp_made += 2
        m.features["near_dup_last_bmp"] += 1
    while bmp_made < p["bmp_files"]:
        c = m.content(bmp_size, "bmp")
        f = bmp_folder()
        bmp_singles.append((f, m.put_new(f, r.choice((".bmp", ".bmp", ".BMP")), c), c))
        bmp_made += 1
    m.features["bmp_files"] = bmp_made

    # non-images, some copied
    for kind, count, median, sigma, lo, hi in p["nonimages"]:
        for _ in range(count):
            c = m.content(lognormal(r, median, sigma, lo, hi), kind)
            f = some_folder()
            name = m.put_new(f, "." + kind, c, NONIMAGE_STYLES[kind])
            m.features["nonimage_" + kind] += 1
            if r.random() < p["nonimage_dup_frac"]:
                for _ in range(pick_k(r, p["nonimage_dup_k"])):
                    m.copy_to(fileable, f, name, c, "same")
                    m.features["nonimage_copies"] += 1

    # 0-byte files
    empty = m.content(0, "raw")
    for _ in range(p["zero_jpg"]):
        m.put_new(some_folder(), ".jpg", empty)
    for _ in range(p["zero_txt"]):
        m.put_new(some_folder(), ".txt", empty, NONIMAGE_STYLES["txt"])
    m.features["zero_byte_jpg"], m.features["zero_byte_txt"] = p["zero_jpg"], p["zero_txt"]

    # .tiff copies of lone .tif images: equal bytes, but not candidates
    tifs = [x for x in free_singles if x[1].lower().endswith(".tif")]
    for f, name, c in tifs[:p["tiff_copies"]]:
        g = some_folder()
        stem = name.rpartition(".")[0]
        if not m.place(g, stem + ".tiff", c):
            m.put_new(g, ".tiff", c)
        m.features["tiff_copies_of_tif"] += 1
    used = set(id(x) for x in tifs[:p["tiff_copies"]])
    free_singles = [x for x in free_singles if id(x) not in used]

    # .mpeg files: candidates by their tail
    for i in range(p["mpeg_unique"] + p["mpeg_pairs"]):
        c = m.content(lognormal(r, *p["mpeg_size"]), "mpg")
        f = some_folder()
        name = m.put_new(f, ".mpeg", c, "MOV%05d")
        if i >= p["mpeg_unique"]:
            m.copy_to(fileable, f, name, c, "same")
        m.features["mpeg_files"] += 2 if i >= p["mpeg_unique"] else 1

    # hidden files in visible folders
    fs = iter(free_singles[:p["hidden_copies"] + p["hidden_dir_copies"]])
    free_singles = free_singles[p["hidden_copies"] + p["hidden_dir_copies"]:]

    def put_hidden(folder, ext, c):
        while True:
            name = "." + m.new_name(folder, ext)
            if m.place(folder, name, c):
                m.features["hidden_files"] += 1
                return

    for _ in range(p["hidden_copies"]):
        f, name, c = next(fs)
        put_hidden(some_folder(), "." + name.rpartition(".")[2], c)
    for _ in range(p["hidden_pairs"]):
        c = m.content(lognormal(r, p["img_median"], p["img_sigma"], p["img_min"], p["img_max"]), "jpg")
        put_hidden(some_folder(), ".jpg", c)
        put_hidden(some_folder(), ".jpg", c)
    for _ in range(p["hidden_unique"]):
        ext = r.choice((".jpg", ".png"))
        c = m.content(lognormal(r, p["img_median"], p["img_sigma"], p["img_min"], p["img_max"]),
                      ext_fmt(ext))
        put_hidden(some_folder(), ext, c)
    for _ in range(p["hidden_other"]):
        g = some_folder()
        if m.place(g, ".directory", m.content(r.randint(40, 200), "txt")):
            m.features["hidden_files"] += 1
    # one hidden folder (depth <= max_depth) with copies and unique images
    hp = r.choice([f for f in fileable if 2 <= f.depth < p["max_depth"]])
    hd = m.add_folder(hp, p["hidden_dir"])
    m.features["hidden_folder"] = hd.rel
    for _ in range(p["hidden_dir_copies"]):
        f, name, c = next(fs)
        if not m.place(hd, name, c):
            m.put_new(hd, "." + name.rpartition(".")[2], c)
        m.features["files_in_hidden_folder"] += 1
    for _ in range(p["hidden_dir_unique"]):
        c = m.content(lognormal(r, p["img_median"], p["img_sigma"], p["img_min"], p["img_max"]), "jpg")
        m.put_new(hd, ".jpg", c)
        m.features["files_in_hidden_folder"] += 1

    # reference/: images, some equal to files of search/
    rroot = m.make_root("reference")
    rtree = m.grow_tree(rroot, p["ref_top"], p["ref_folders"], 3, (0, 2.0, 1.0),
                        lambda parent: r.choice(EVENTS + SUBS + CAMERA))

    def ref_put(ext, c):
        m.put_new(r.choice(rtree), ext, c)
        m.features["reference_files"] += 1

    def ext_of(name):
        return "." + name.rpartition(".")[2]

    pool_singles = list(free_singles)
    r.shuffle(pool_singles)
    it = iter(pool_singles)
    for _ in range(p["ref_eq_single"]):
        f, name, c = next(it)
        ref_put(ext_of(name), c)
        m.features["reference_equal_to_search_single"] += 1
    for f, name, c in r.sample(dup_origs, p["ref_eq_dup"]):
        ref_put(ext_of(name), c)
        m.features["reference_equal_to_search_dup_set"] += 1
    for f, name, c in r.sample(bmp_singles, p["ref_bmp_eq"]):
        ref_put(".bmp", c)
        m.features["reference_bmp_equal"] += 1
    for _ in range(p["ref_bmp_unique"]):
        ref_put(".bmp", m.content(bmp_size, "bmp"))
    for _ in range(p["ref_near_last"]):
        f, name, c = next(it)
        ref_put(ext_of(name), m.content(c.size, c.fmt, var="last", base=c))
        m.features["reference_near_dup_last"] += 1
    for _ in range(p["ref_pairs"]):
        ext = r.choices(exts, weights=ext_w)[0]
        c = m.content(lognormal(r, p["img_median"], p["img_sigma"], p["img_min"], p["img_max"]),
                      ext_fmt(ext))
        ref_put(ext, c)
        ref_put(ext, c)
        m.features["reference_only_pairs"] += 1
    while m.features["reference_files"] < p["ref_images"]:
        ext = r.choices(exts, weights=ext_w)[0]
        ref_put(ext, m.content(lognormal(r, p["img_median"], p["img_sigma"], p["img_min"],
                                         p["img_max"]), ext_fmt(ext)))


def build_small(m):
    p, r = m.p, m.rng
    root = m.make_root("search")
    tree = m.grow_tree(root, p["top"], p["folders"], p["max_depth"], p["depth_weights"],
                       lambda parent: r.choice(("batch_%03d", "set_%03d", "dir_%03d", "part_%03d"))
                       % r.randrange(1000))
    fileable = [f for f in tree if r.random() >= p["empty_folder_frac"]]
    if p.get("files_in_root"):
        fileable = [root]
    exts = [e for e, _ in p["exts"]]
    ext_w = [w for _, w in p["exts"]]
    mix_w = [w for w, _ in p["size_mix"]]
    mix_max = [mx for _, mx in p["size_mix"]]
    naming = [n for n, _ in p["copy_naming"]]
    naming_w = [w for _, w in p["copy_naming"]]

    n_empty = int(p["files"] * p["empty_frac"])
    n_nonempty = p["files"] - n_empty
    n_copies = int(n_nonempty * p["copy_frac"])
    n_near = p["near_last"] + p["near_first"]
    n_orig = n_nonempty - n_copies - n_near
    folders = r.choices(fileable, k=n_orig)
    originals = []
    for f in folders:
        ext = r.choices(exts, weights=ext_w)[0]
        size = r.randint(1, r.choices(mix_max, weights=mix_w)[0])
        c = m.content(size, "raw")
        originals.append((f, m.put_new(f, ext, c), c))
    m.features["originals"] = len(originals)
    order = list(range(len(originals)))
    r.shuffle(order)
    made, i = 0, 0
    dup_idx = set()
    while made < n_copies:
        f, name, c = originals[order[i]]
        dup_idx.add(order[i])
        i += 1
        k = min(pick_k(r, p["dup_k"]), n_copies - made)
        for _ in range(k):
            m.copy_to(fileable, f, name, c, r.choices(naming, weights=naming_w)[0])
        made += k
    m.features["dup_originals"], m.features["copies"] = len(dup_idx), made
    # near-duplicates of originals long enough to hold their id
    cand = [originals[j] for j in order[i:] if originals[j][2].size >= 32]
    pos = 0
    for var, count in (("last", p["near_last"]), ("first", p["near_first"])):
        for f, name, c in cand[pos:pos + count]:
            ext = "." + name.rpartition(".")[2]
            m.put_new(f if r.random() < 0.3 else r.choice(fileable), ext,
                      m.content(c.size, c.fmt, var=var, base=c))
            m.features["near_dup_" + var] += 1
        pos += count
    empty = m.content(0, "raw")
    for f in r.choices(fileable, k=n_empty):
        m.put_new(f, r.choices(exts, weights=ext_w)[0], empty)
    m.features["empty_files"] = n_empty


# --------------------------------------------------------------------------
# ground truth

def is_hidden(rel):
    return any(part.startswith(".") for part in rel.split("/")[1:])


def is_candidate(rel):
    return not is_hidden(rel) and rel[-3:].lower() in IMAGE_TAILS


def assign_keys(m, maker):
    """Equality key of every content: its id (and variant) when the whole header
    fits, else its actual bytes.  All 0-byte contents share one key."""
    for c in m.contents:
        if c.size == 0:
            c.key = ("empty",)
        elif c.size <= maker.header_len(c):
            c.key = ("bytes", b"".join(bytes(x) for x in maker.pieces(c)))
        else:
            c.key = (c.base.cid if c.base is not None else c.cid, c.var)


def scope_stats(recs):
    by_size = defaultdict(list)
    for rel, c, _ in recs:
        by_size[c.size].append((rel, c))
    groups = [g for g in by_size.values() if len(g) >= 2]
    by_key = defaultdict(list)
    for g in groups:
        for rel, c in g:
            by_key[c.key].append((rel, c))
    sets = [g for g in by_key.values() if len(g) >= 2]
    sets_ne = [g for g in sets if g[0][1].size > 0]
    in_dup = {rel for g in sets for rel, _ in g}
    ideal = sum(c.size if rel in in_dup else min(PREFIX, c.size) for g in groups for rel, c in g)
    out = dict(
        files=len(recs),
        bytes=sum(c.size for _, c, _ in recs),
        empty_files=sum(1 for _, c, _ in recs if c.size == 0),
        dup_sets=len(sets),
        dup_files=sum(len(g) for g in sets),
        copies=sum(len(g) - 1 for g in sets),
        dup_bytes=sum(len(g) * g[0][1].size for g in sets),
        dup_sets_nonempty=len(sets_ne),
        dup_files_nonempty=sum(len(g) for g in sets_ne),
        copies_nonempty=sum(len(g) - 1 for g in sets_ne),
        largest_dup_set=max((len(g) for g in sets), default=0),
        same_size_groups=len(groups),
        same_size_files=sum(len(g) for g in groups),
        same_size_bytes=sum(len(g) * g[0][1].size for g in groups),
        ideal_read_bytes=ideal,
    )
    out["sets"] = sorted([g[0][1].size] + sorted(rel for rel, _ in g) for g in sets)
    return out


def ground_truth(m):
    search = [f for f in m.files if f[0].startswith("search/")]
    ref = [f for f in m.files if f[0].startswith("reference/")]
    normal = [f for f in search if is_candidate(f[0])]
    visible = [f for f in search if not is_hidden(f[0])]
    gt = dict(all=scope_stats(search))
    gt["visible"] = gt["all"] if len(visible) == len(search) else scope_stats(visible)
    gt["normal"] = gt["visible"] if len(normal) == len(visible) else scope_stats(normal)
    gt = dict(normal=gt["normal"], visible=gt["visible"], all=gt["all"])
    if ref:
        gt["normal_with_reference"] = scope_stats([f for f in m.files if is_candidate(f[0])])
    return gt


# --------------------------------------------------------------------------
# writing

def clear_out(out, force):
    if os.path.exists(out) and not os.path.isdir(out):
        sys.exit("error: %s is not a directory" % out)
    if os.path.isdir(out) and os.listdir(out):
        if not force:
            sys.exit("error: %s is not empty (--force replaces its corpus)" % out)
        for name in ("manifest.json", "search", "reference"):
            path = os.path.join(out, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            elif os.path.lexists(path):
                os.remove(path)


def write_all(m, maker, out):
    t0 = time.time()
    for f in sorted(m.folders, key=lambda f: f.rel):
        os.makedirs(os.path.join(out, f.rel), exist_ok=True)
    total = 0
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0)
    # Files go in sorted order, so one folder's files come together: each is
    # created relative to its open folder and dated through its descriptor,
    # with no path resolved per file (a million tiny files are written in
    # about a minute).
    at_fd = os.open in os.supports_dir_fd and os.utime in os.supports_fd
    dir_rel, dfd = None, None
    try:
        for i, (rel, c, mtime) in enumerate(sorted(m.files, key=lambda f: f[0])):
            folder, _, name = rel.rpartition("/")
            if at_fd:
                if folder != dir_rel:
                    if dfd is not None:
                        os.close(dfd)
                        dfd = None
                    dfd = os.open(os.path.join(out, folder), os.O_RDONLY | os.O_DIRECTORY)
                    dir_rel = folder
                fd = os.open(name, flags, 0o644, dir_fd=dfd)
            else:
                fd = os.open(os.path.join(out, rel), flags, 0o644)
            try:
                for piece in maker.pieces(c):
                    mv = memoryview(piece)
                    while len(mv):
                        n = os.write(fd, mv)
                        mv = mv[n:]
                if at_fd:
                    os.utime(fd, (mtime, mtime))
            finally:
                os.close(fd)
            if not at_fd:
                os.utime(os.path.join(out, rel), (mtime, mtime))
            total += c.size
            if (i + 1) % 50000 == 0:
                el = time.time() - t0
                print("  %d/%d files, %.2f GiB, %.0f MB/s" % (
                    i + 1, len(m.files), total / 2**30, total / 1e6 / max(el, 1e-6)),
                    file=sys.stderr)
    finally:
        if dfd is not None:
            os.close(dfd)
    for f in sorted(m.folders, key=lambda f: -f.rel.count("/")):
        os.utime(os.path.join(out, f.rel), (T0, T0))
    return total


def main():
    ap = argparse.ArgumentParser(description="Seeded duplicate-finder benchmark corpus.")
    ap.add_argument("--profile", required=True, choices=sorted(PROFILES))
    ap.add_argument("--seed", required=True, type=int)
    ap.add_argument("--out", required=True)
    ap.add_argument("--force", action="store_true",
                    help="replace DIR/search, DIR/reference and DIR/manifest.json if present")
    a = ap.parse_args()

    clear_out(a.out, a.force)
    t0 = time.time()
    p = PROFILES[a.profile]
    m = Model(random.Random("model/%s/%d/%d" % (a.profile, a.seed, VERSION)), p)
    (build_small if p["kind"] == "small" else build_photos)(m)
    dims = [(p["bmp_w"], p["bmp_h"])] if "bmp_w" in p else []
    maker = Bytes(a.seed, dims)
    assign_keys(m, maker)
    gt = ground_truth(m)
    lower = defaultdict(int)
    for rel, _, _ in m.files:
        lower[rel.lower()] += 1
    assert all(v == 1 for v in lower.values()), "paths that differ only in case"
    search_folders = [f for f in m.folders if f.rel.split("/")[0] == "search" and f.depth > 0]
    manifest = dict(
        generator="bench/gen_corpus.py", version=VERSION, profile=a.profile, seed=a.seed,
        layout=dict(search="search/",
                    reference="reference/" if "normal_with_reference" in gt else None),
        rules=dict(image_tails=list(IMAGE_TAILS),
                   candidate="visible file whose path's last 3 bytes, lower-cased, are an image tail",
                   hidden="a path component below search/ or reference/ starts with '.'",
                   equal="same bytes; all 0-byte files are equal",
                   ideal_read_bytes="same-size files: full size if in a duplicate set, "
                                    "else min(4096, size)",
                   sets="[size, path, ...] per duplicate set, paths relative to the corpus folder"),
        folders=dict(search=len(search_folders),
                     search_visible=sum(1 for f in search_folders if not is_hidden(f.rel + "/x")),
                     reference=sum(1 for f in m.folders
                                   if f.rel.split("/")[0] == "reference" and f.depth > 0),
                     max_depth=max((f.depth for f in search_folders), default=0)),
        features=dict(sorted(m.features.items())),
        params=p,
        ground_truth=gt,
    )
    print("model: %d files, %d folders, %.2f GiB in search/ (%.1fs)" % (
        len(m.files), len(m.folders), gt["all"]["bytes"] / 2**30, time.time() - t0),
        file=sys.stderr)
    os.makedirs(a.out, exist_ok=True)
    total = write_all(m, maker, a.out)
    tmp = os.path.join(a.out, "manifest.json.tmp")
    with open(tmp, "w") as fh:
        json.dump(manifest, fh, indent=1)
        fh.write("\n")
    os.replace(tmp, os.path.join(a.out, "manifest.json"))
    print("wrote %d files, %.2f GiB in %.1fs" % (len(m.files), total / 2**30, time.time() - t0),
          file=sys.stderr)


if __name__ == "__main__":
    main()
