#!/usr/bin/env python3
"""Recomputes a corpus's duplicate sets from the bytes on disk and compares
them with its manifest.json.

Usage: check_corpus.py DIR

Walks DIR/search (and DIR/reference), hashes (SHA-256) every file that shares
its size with another file of the same scope, groups equal files, and checks
every scope of the manifest's ground truth: the duplicate sets themselves
and the counts dup_sets, dup_files, copies, files, bytes, empty_files and
ideal_read_bytes.  Also checks that no two paths differ only in letter case
and that there are no links or special files.  Exit status 0 when all
agree.  Standard library only.
"""

import hashlib
import json
import os
import stat
import sys
from collections import defaultdict

IMAGE_TAILS = ("bmp", "peg", "jpg", "jpe", "gif", "tif", "mag", "pic",
               ".pi", ".p2", ".q4", "png")
PREFIX = 4096


def walk(top, rel, out, problems):
    with os.scandir(top) as it:
        for e in it:
            r = rel + "/" + e.name
            st = e.stat(follow_symlinks=False)
            if stat.S_ISDIR(st.st_mode):
                walk(e.path, r, out, problems)
            elif stat.S_ISREG(st.st_mode) and st.st_nlink == 1:
                out.append((r, st.st_size, e.path))
            else:
                problems.append("link or special file: " + r)


def hidden(rel):
    return any(p.startswith(".") for p in rel.split("/")[1:])


def candidate(rel):
    return not hidden(rel) and rel[-3:].lower() in IMAGE_TAILS


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    d = sys.argv[1]
    with open(os.path.join(d, "manifest.json")) as fh:
        man = json.load(fh)
    files, problems = [], []
    for tree in ("search", "reference"):
        if os.path.isdir(os.path.join(d, tree)):
            walk(os.path.join(d, tree), tree, files, problems)
    seen = defaultdict(list)
    for r in files:
        seen[r[0].lower()].append(r[0])
    problems += ["paths differ only in case: %s" % v for v in seen.values() if len(v) > 1]

    digests = {}

    def digest(path):
        h = digests.get(path)
        if h is None:
            sha = hashlib.sha256()
            with open(path, "rb") as fh:
                for block in iter(lambda: fh.read(1 << 20), b""):
                    sha.update(block)
            h = digests[path] = sha.digest()
        return h

    search = [r for r in files if r[0].startswith("search/")]
    scopes = dict(normal=[r for r in search if candidate(r[0])],
                  visible=[r for r in search if not hidden(r[0])],
                  all=search,
                  normal_with_reference=[r for r in files if candidate(r[0])])
    ok = not problems
    for p in problems[:20]:
        print("PROBLEM", p)
    for name, want in man["ground_truth"].items():
        recs = scopes[name]
        by_size = defaultdict(list)
        for r in recs:
            by_size[r[1]].append(r)
        groups = [g for g in by_size.values() if len(g) >= 2]
        by_bytes = defaultdict(list)
        for g in groups:
            for r in g:
                by_bytes[(r[1], digest(r[2]) if r[1] else b"")].append(r)
        sets = [g for g in by_bytes.values() if len(g) >= 2]
        in_dup = {r[0] for g in sets for r in g}
        got = dict(files=len(recs), bytes=sum(r[1] for r in recs),
                   empty_files=sum(1 for r in recs if r[1] == 0),
                   dup_sets=len(sets), dup_files=len(in_dup),
                   copies=sum(len(g) - 1 for g in sets),
                   ideal_read_bytes=sum(r[1] if r[0] in in_dup else min(PREFIX, r[1])
                                        for g in groups for r in g))
        bad = {k: (v, want[k]) for k, v in got.items() if want.get(k) != v}
        got_sets = sorted([g[0][1]] + sorted(r[0] for r in g) for g in sets)
        if got_sets != want["sets"]:
            bad["sets"] = "the duplicate sets differ"
        print("%-22s %s files=%d dup_sets=%d dup_files=%d copies=%d%s" % (
            name, "OK  " if not bad else "DIFF", got["files"], got["dup_sets"], got["dup_files"],
            got["copies"], "" if not bad else "  " + json.dumps(bad)))
        ok = ok and not bad
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
