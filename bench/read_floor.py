#!/usr/bin/env python3
"""Reads every file of a NUL-separated list in full, split over N processes.

Usage: read_floor.py LIST PROCS [PREFIX_LIST]
       read_floor.py --lstat LIST PROCS

The read floor of the benchmark: what it costs to open and read the files
that any duplicate finder must read completely, the way a parallel checker
would: the list is dealt out to PROCS forked processes (file i to process
i mod PROCS), each reads its files with 1 MiB reads.  Files of PREFIX_LIST
are read only up to their first 4096 bytes: what an ideal checker reads of a
file that shares its size with another but has no duplicate.

With --lstat it only calls lstat on every file of LIST: the status half of
a folder walk, spread over the processes as a multi-threaded walk would.

Prints the files and bytes read and the seconds the reads took (from the
first fork to the last exit, interpreter start-up left out).  Standard
library only; processes rather than threads, so no interpreter lock is shared.
"""

import os
import sys
import time

PREFIX = 4096
LSTAT = False


def read_all(jobs):
    if LSTAT:
        for path, _ in jobs:
            os.lstat(path)
        return 0
    buf = bytearray(1 << 20)
    view = memoryview(buf)
    total = 0
    for path, limit in jobs:
        fd = os.open(path, os.O_RDONLY)
        try:
            if limit is not None:
                total += len(os.read(fd, limit))
                continue
            while True:
                n = os.readv(fd, [view])
                if n <= 0:
                    break
                total += n
        finally:
            os.close(fd)
    return total


def main():
    global LSTAT
    if sys.argv[1:2] == ["--lstat"]:
        LSTAT = True
        del sys.argv[1]
    if len(sys.argv) not in (3, 4) or (LSTAT and len(sys.argv) != 3):
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as fh:
        jobs = [(p, None) for p in fh.read().split(b"\0") if p]
    if len(sys.argv) == 4:
        with open(sys.argv[3], "rb") as fh:
            jobs += [(p, PREFIX) for p in fh.read().split(b"\0") if p]
    jobs.sort()
    procs = max(1, int(sys.argv[2]))
    t0 = time.perf_counter()
    if procs == 1:
        total = read_all(jobs)
    else:
        kids = []
        for k in range(procs):
            r, w = os.pipe()
            pid = os.fork()
            if pid == 0:
                os.close(r)
                try:
                    n = read_all(jobs[k::procs])
                    os.write(w, b"%d" % n)
                finally:
                    os._exit(0)
            os.close(w)
            kids.append((pid, r))
        total = 0
        for pid, r in kids:
            data = b""
            while True:
                chunk = os.read(r, 64)
                if not chunk:
                    break
                data += chunk
            os.close(r)
            _, status = os.waitpid(pid, 0)
            if status != 0 or not data:
                sys.exit("read_floor.py: a reader process failed")
            total += int(data)
    took = time.perf_counter() - t0
    print("%d files, %d bytes, read_seconds %.6f" % (len(jobs), total, took))


if __name__ == "__main__":
    main()
