#!/usr/bin/env python3
"""Reads every file of a NUL-separated list in full, with N threads.

Usage: read_floor.py LIST THREADS [PREFIX_LIST]

The read floor of the benchmark: what it costs to open and read the files
that any duplicate finder must read completely, the way a multi-threaded
checker would (each thread takes the next file, reads it with 1 MiB reads).
Files of PREFIX_LIST are read only up to their first 4096 bytes: what an
ideal checker reads of a file that shares its size with another but has no
duplicate.
Prints the files and bytes read and the seconds the reads took (from the
first open to the last close, interpreter start-up left out).  Standard library only; the reads release
the interpreter lock, so the threads run in parallel.
"""

import os
import sys
import threading
import time

PREFIX = 4096


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as fh:
        paths = [(p, None) for p in fh.read().split(b"\0") if p]
    if len(sys.argv) == 4:
        with open(sys.argv[3], "rb") as fh:
            paths += [(p, PREFIX) for p in fh.read().split(b"\0") if p]
    threads = max(1, int(sys.argv[2]))
    lock = threading.Lock()
    state = {"next": 0, "bytes": 0}

    def worker():
        buf = bytearray(1 << 20)
        view = memoryview(buf)
        total = 0
        while True:
            with lock:
                i = state["next"]
                state["next"] = i + 1
            if i >= len(paths):
                break
            path, limit = paths[i]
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
        with lock:
            state["bytes"] += total

    t0 = time.perf_counter()
    pool = [threading.Thread(target=worker) for _ in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    took = time.perf_counter() - t0
    print("%d files, %d bytes, read_seconds %.6f" % (len(paths), state["bytes"], took))


if __name__ == "__main__":
    main()
