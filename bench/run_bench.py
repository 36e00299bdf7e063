#!/usr/bin/env python3
"""Side-by-side benchmark of velm against jdupes, rmlint, fdupes, rdfind and duff.

Usage (normally through bench/run_bench.sh, which installs the peers first):
    run_bench.py [--profile photos|small|million|tiny] [--seed N] [--runs R] [--work DIR]
                 [--build DIR] [--velm PATH] [--no-build] [--tools LIST] [--timeout S]
                 [--cores LIST] [--cold]
    run_bench.py --wine [--profile windows|...] [--velm-exe PATH] [--compare-exe PATH]
                 [--build-win32 DIR] [--wine-threads N] [--seed N] [--runs R] [--work DIR]
                 [--no-build] [--timeout S]

--wine measures the Windows build (velm.exe) under wine instead, against
the Windows floors of floor_win32.c, all in one wine prefix: wine_bench.py.

Steps: build velm (cmake, Release) and the floor programs (floor_walk.c,
floor_read.c, with cc), generate the corpus with gen_corpus.py (cached as
WORK/PROFILE-SEED), read every file once to warm the page cache (or, with
--cold, drop the page cache before every single command), then R rounds in
which every tool and every floor command runs once, in an order rotated from
round to round.  Wall time is taken around each command, peak RSS comes from
GNU time (%M).  With --cores every command runs pinned to those CPUs.
Prints a table of medians and ratios to velm, velm against the walk + read
floor and against each peer, velm's peak RSS per candidate file, checks
velm's result against the manifest's ground truth (PASS/FAIL), tells which
ground-truth scope each peer's output equals, and writes all figures to
WORK/results-PROFILE-SEED[-cores...][-cold].json.  Standard library only.
"""

import argparse
import json
import os
import platform
import shutil
import statistics
import subprocess
import signal
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
GEN = os.path.join(HERE, "gen_corpus.py")
GNU_TIME = "/usr/bin/time"
IMAGE_TAILS = ("bmp", "peg", "jpg", "jpe", "gif", "tif", "mag", "pic",
               ".pi", ".p2", ".q4", "png")
PREFIX = 4096
# approximate disk use of a corpus, with room for file system overhead
NEED_BYTES = {"photos": 7 << 30, "small": 2 << 30, "million": 5 << 30, "onefolder": 5 << 30,
              "tiny": 100 << 20, "windows": 500 << 20}
FLOOR_PROGRAMS = ("floor_walk", "floor_read")
DROP_CACHES = "/proc/sys/vm/drop_caches"
# the single-threaded peers closest to velm: the summary sets velm against the fastest
FAST_PEERS = ("jdupes", "rdfind", "duff")


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# --------------------------------------------------------------------------
# velm build and corpus

def build_velm(build_dir):
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", REPO, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release"],
                       check=True, stdout=sys.stderr)
    jobs = str(max(1, (os.cpu_count() or 2) // 2))
    subprocess.run(["cmake", "--build", build_dir, "--target", "velm", "-j", jobs],
                   check=True, stdout=sys.stderr)
    return os.path.join(build_dir, "cli", "velm")


def build_floors(out_dir):
    """Compiles the floor programs with the system's C compiler (cc -O2 -pthread)
    into out_dir, again whenever a source (or their floor_common.h) is newer than its program.  Returns
    name -> path; a program that does not build is left out, with a warning."""
    os.makedirs(out_dir, exist_ok=True)
    cc = os.environ.get("CC", "cc")
    built = {}
    for name in FLOOR_PROGRAMS:
        src = os.path.join(HERE, name + ".c")
        exe = os.path.join(out_dir, name)
        newest = max(os.path.getmtime(src), os.path.getmtime(os.path.join(HERE, "floor_common.h")))
        if not (os.path.exists(exe) and os.path.getmtime(exe) >= newest):
            p = subprocess.run([cc, "-O2", "-pthread", "-o", exe, src], stdout=sys.stderr,
                               stderr=sys.stderr)
            if p.returncode != 0:
                log("warning: %s did not build with %s: its floor is left out" % (name, cc))
                continue
        built[name] = exe
    return built


def parse_cores(text):
    """'0,1' or '0-3,8' -> sorted list of CPU numbers."""
    cpus = set()
    for part in text.split(","):
        part = part.strip()
        if not part:
            continue
        lo, dash, hi = part.partition("-")
        if not lo.isdigit() or (dash and not hi.isdigit()):
            raise ValueError("bad CPU list %r" % text)
        cpus.update(range(int(lo), int(hi if dash else lo) + 1))
    if not cpus:
        raise ValueError("empty CPU list")
    return sorted(cpus)


def drop_caches():
    """Writes back dirty pages and drops the page cache, dentries and inodes.
    Returns None, or why it could not."""
    try:
        os.sync()
        with open(DROP_CACHES, "w") as fh:
            fh.write("3\n")
        return None
    except OSError as e:
        return "%s: %s" % (DROP_CACHES, e.strerror or e)


def gen_version():
    for line in open(GEN):
        if line.startswith("VERSION ="):
            return int(line.split("=")[1])
    return None


def ensure_corpus(work, profile, seed):
    out = os.path.join(work, "%s-%d" % (profile, seed))
    mpath = os.path.join(out, "manifest.json")
    if os.path.exists(mpath):
        with open(mpath) as fh:
            m = json.load(fh)
        if (m.get("generator") == "bench/gen_corpus.py" and m.get("version") == gen_version()
                and m.get("profile") == profile and m.get("seed") == seed):
            log("corpus: cached %s" % out)
            return out, m
    os.makedirs(work, exist_ok=True)
    free = shutil.disk_usage(work).free
    if free < NEED_BYTES[profile]:
        sys.exit("error: %s has %.1f GiB free, the %s corpus needs about %.1f GiB" % (
            work, free / 2**30, profile, NEED_BYTES[profile] / 2**30))
    log("corpus: generating %s" % out)
    subprocess.run([sys.executable, GEN, "--profile", profile, "--seed", str(seed),
                    "--out", out, "--force"], check=True)
    with open(mpath) as fh:
        return out, json.load(fh)


def warm(corpus):
    t = time.perf_counter()
    subprocess.run("find %s -type f -print0 | xargs -0 cat > /dev/null" % sh_quote(corpus),
                   shell=True, check=True)
    return time.perf_counter() - t


def sh_quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


# --------------------------------------------------------------------------
# tools

class Tool:
    def __init__(self, name, argv, scope, note, parse=None, kind="tool", result_file=None,
                 self_timed=False):
        self.name, self.argv, self.scope, self.note = name, argv, scope, note
        self.self_timed = self_timed        # prints "read_seconds X": its own time of the work
        self.parse, self.kind, self.result_file = parse, kind, result_file
        self.walls, self.rss, self.gnu_walls, self.errors = [], [], [], []
        self.found = None


def parse_lines(text):
    """velm, and the fdupes-like outputs of jdupes, fdupes and rmlint: one path
    a line, sets separated by empty lines."""
    return [line for line in text.split("\n") if line]


def parse_duff(text):
    """duff -f '#': a line "#" before each cluster, then its paths."""
    return [line for line in text.split("\n") if line and line != "#"]


def parse_rdfind(text):
    out = []
    for line in text.split("\n"):
        if not line or line.startswith("#"):
            continue
        parts = line.split(" ", 7)
        if len(parts) == 8:
            out.append(parts[7])
    return out


def make_tools(a, velm, search, lists, prefix_lists, empty_mask, scratch, floors, jobs, nproc):
    """Every command of a round.  nproc: the threads velm and the parallel floors
    get (the hardware threads, or the CPUs pinned with --cores)."""
    tools = []
    if velm:
        # velm takes one thread per hardware thread by default, whatever the
        # affinity mask: pinned, it gets as many as it has CPUs.
        th = ["--threads", str(nproc)] if a.cores else []
        tnote = ", --threads %d (the pinned CPUs)" % nproc if a.cores else ""
        tools.append(Tool("velm", [velm] + th + ["--quiet", search], "normal",
                          "images only (normal mode), hidden files never" + tnote, parse_lines))
        tools.append(Tool("velm --mask", [velm] + th + ["--mask", "--mask-file", empty_mask,
                                                        "--quiet", search], "visible",
                          "every visible file (empty mask), hidden never" + tnote, parse_lines))
        if nproc > 1:
            tools.append(Tool("velm --threads 1", [velm, "--threads", "1", "--quiet", search],
                              "normal", "normal mode, --threads 1 (one thread)", parse_lines))
    if a.before:
        # The build to compare with, in the same rounds.
        th = ["--threads", str(nproc)] if a.cores else []
        tools.append(Tool("before: velm", [a.before] + th + ["--quiet", search], "normal",
                          "the --before build, as velm", parse_lines, kind="before"))
        if nproc > 1:
            tools.append(Tool("before: velm --threads 1", [a.before, "--threads", "1", "--quiet",
                                                           search], "normal",
                              "the --before build, as velm --threads 1", parse_lines,
                              kind="before"))
    peers = [
        Tool("jdupes", ["jdupes", "-r", "-A", "-z", "-q", search], "visible",
             "-A skips hidden, -z matches 0-byte files", parse_lines),
        # rmlint 2.9.0's paranoid mode stalls (no I/O, only futex waits, for
        # more than 20 minutes) on the photos corpus under its default memory
        # budget; with a budget of 2 GiB or more it finishes in seconds.
        Tool("rmlint", ["rmlint", "-T", "df", "--algorithm=paranoid", "--limit-mem=4G",
                        "-o", "fdupes:stdout", search], "visible",
             "paranoid, -u 4G; skips hidden; never lists 0-byte files", parse_lines),
        Tool("rmlint blake2b", ["rmlint", "-T", "df", "-o", "fdupes:stdout", search], "visible",
             "rmlint's default hash compare, same flags otherwise", parse_lines),
        Tool("fdupes", ["fdupes", "-r", "-A", "-q", search], "visible",
             "-A skips hidden, 0-byte files match by default", parse_lines),
        Tool("rdfind", ["rdfind", "-dryrun", "true", "-ignoreempty", "false", "-outputname",
                        os.path.join(scratch, "rdfind-results.txt"), search], "all",
             "has no way to skip hidden files; 0-byte files on", parse_rdfind,
             result_file=os.path.join(scratch, "rdfind-results.txt")),
        Tool("duff", ["duff", "-r", "-f", "#", search], "visible",
             "SHA-1 compare; skips hidden, 0-byte files match by default", parse_duff),
    ]
    wanted = set(a.tools.split(",")) if a.tools else None
    tools += [t for t in peers if wanted is None or t.name.split()[0] in wanted]
    q = sh_quote
    tools += [
        Tool("floor: list tree", ["sh", "-c", "find %s -type f | wc -l" % q(search)], "all",
             "readdir only (find -type f | wc -l)", kind="floor"),
        Tool("floor: stat walk", ["sh", "-c", "find %s -type f -printf '%%s\\n' | wc -l" % q(search)],
             "all", "readdir + lstat of every entry (find -printf %s)", kind="floor"),
        Tool("floor: lstat, %d procs" % nproc,
             [sys.executable, os.path.join(HERE, "read_floor.py"), "--lstat", lists["all"],
              str(nproc)], "all", "lstat of every file, %d processes (read_floor.py)" % nproc,
             kind="floor", self_timed=True),
    ]
    counts = sorted({1, nproc}, reverse=True)
    if "floor_walk" in floors:
        for n in counts:
            tools.append(Tool(walk_row(n), [floors["floor_walk"], str(n), search], "all",
                              "getdents64 + fstatat of every entry, %d thread%s (floor_walk.c)"
                              % (n, "s" if n > 1 else ""), kind="floor", self_timed=True))
    reader = os.path.join(HERE, "read_floor.py")
    for scope in ("normal", "visible"):
        lst = lists[scope]
        tools.append(Tool("floor: read %s, cat" % scope,
                          ["sh", "-c", "xargs -0 -a %s cat > /dev/null" % q(lst)], scope,
                          "cat of every non-empty file in a %s duplicate set" % scope,
                          kind="floor"))
        for n in sorted({1, nproc}):
            tools.append(Tool("floor: ideal %s, %d proc%s" % (scope, n, "s" if n > 1 else ""),
                              [sys.executable, reader, lst, str(n), prefix_lists[scope]], scope,
                              "dup files in full + 4 KiB of other same-size files, %d process%s"
                              % (n, "es" if n > 1 else ""), kind="floor", self_timed=True))
        if "floor_read" in floors:
            for n in counts:
                tools.append(Tool(read_row(scope, n), [floors["floor_read"], str(n), jobs[scope]],
                                  scope, "open + fstat + pread of the ideal bytes, %d thread%s "
                                  "(floor_read.c)" % (n, "s" if n > 1 else ""), kind="floor",
                                  self_timed=True))
    return tools


def walk_row(n):
    return "floor: walk, %d thread%s" % (n, "s" if n > 1 else "")


def read_row(scope, n):
    return "floor: pread %s, %d thread%s" % (scope, n, "s" if n > 1 else "")


def spawn_timed(argv, cwd, ofile, efile, timeout, cpus=None):
    """Runs argv with stdin from /dev/null and stdout, stderr to fresh files, in a
    session of its own; returns (wall seconds, exit status or "timeout").
    With cpus, the child (and all it starts) runs on those CPUs only: the
    calling thread takes that affinity for the spawn, the child inherits it,
    and the thread gets its own back (no taskset process in the timed run).

    posix_spawn and a blocking wait: with subprocess.Popen (fork/vfork and the
    closing of inherited descriptors), multi-threaded children ran up to 3x
    slower here with a long tail, a cost of the launcher that is no part of
    the tool measured."""
    wr = os.O_WRONLY | os.O_CREAT | os.O_EXCL
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, ofile, wr, 0o644),
               (os.POSIX_SPAWN_OPEN, 2, efile, wr, 0o644)]
    here = os.getcwd()
    os.chdir(cwd)                   # posix_spawn takes the parent's working folder
    mine = None
    if cpus is not None:
        mine = os.sched_getaffinity(0)
        os.sched_setaffinity(0, cpus)
    try:
        t = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions, setsid=True)
    finally:
        if mine is not None:
            os.sched_setaffinity(0, mine)
        os.chdir(here)
    fired = []

    def kill():
        fired.append(1)
        try:
            os.killpg(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    timer = threading.Timer(timeout, kill)
    timer.start()
    _, status = os.waitpid(pid, 0)
    wall = time.perf_counter() - t
    timer.cancel()
    if fired:
        return wall, "timeout"
    return wall, os.waitstatus_to_exitcode(status)


def run_once(tool, scratch, timeout, cpus=None, cold=False):
    tfile = os.path.join(scratch, "time.txt")
    ofile = os.path.join(scratch, "stdout.txt")
    efile = os.path.join(scratch, "stderr.txt")
    # Fresh files, never truncated ones: ext4 flushes a file truncated and
    # written again when it is closed, which would land in the next tool's time.
    for f in (tfile, ofile, efile, tool.result_file):
        if f and os.path.exists(f):
            os.remove(f)
    argv = [GNU_TIME, "-f", "%e %M", "-o", tfile] + tool.argv
    if cold:
        why = drop_caches()
        if why:
            tool.errors.append("page cache not dropped: " + why)
            return None
    wall, rc = spawn_timed(argv, scratch, ofile, efile, timeout, cpus)
    gnu = open(tfile).read().split() if os.path.exists(tfile) else []
    if rc != 0:
        tail = open(efile, errors="replace").read()[-400:]
        tool.errors.append("exit %s: %s" % (rc, tail.strip()))
        return None
    try:
        gwall, rss = float(gnu[-2]), int(gnu[-1])
    except (IndexError, ValueError):
        tool.errors.append("no GNU time figures: %r" % gnu)
        return None
    if tool.self_timed:
        # "read_seconds X" or "walk_seconds X": the program's own time of the work
        words = open(ofile).read().split()
        for k, w in enumerate(words[:-1]):
            if w.endswith("_seconds"):
                wall = float(words[k + 1])
                break
    tool.walls.append(wall)
    tool.gnu_walls.append(gwall)
    tool.rss.append(rss)
    if tool.parse:
        src = tool.result_file or ofile
        with open(src, errors="surrogateescape") as fh:
            found = tool.parse(fh.read())
        if tool.found is not None and set(found) != set(tool.found):
            tool.errors.append("result differs between rounds")
        tool.found = found
    return wall


# --------------------------------------------------------------------------
# ground truth

def walk_sizes(search):
    """(path relative to the corpus folder, absolute path, size) of every regular file."""
    out = []
    top = os.path.dirname(search)
    stack = [search]
    while stack:
        d = stack.pop()
        with os.scandir(d) as it:
            for e in it:
                if e.is_dir(follow_symlinks=False):
                    stack.append(e.path)
                elif e.is_file(follow_symlinks=False):
                    out.append((os.path.relpath(e.path, top), e.path,
                                e.stat(follow_symlinks=False).st_size))
    return out


def hidden(rel):
    return any(part.startswith(".") for part in rel.split("/")[1:])


def in_scope(rel, scope):
    if scope == "all":
        return True
    if hidden(rel):
        return False
    return scope == "visible" or rel[-3:].lower() in IMAGE_TAILS


def same_size_prefixes(sizes, scope, dups):
    """Files of the scope that share their size with another but are in no duplicate
    set (an ideal checker reads their first 4096 bytes), and the bytes an ideal
    checker reads in all (as the manifest's ideal_read_bytes)."""
    by = {}
    for rel, path, size in sizes:
        if in_scope(rel, scope):
            by.setdefault(size, []).append(path)
    prefix, ideal = [], 0
    for size, paths in by.items():
        if len(paths) < 2:
            continue
        for p in paths:
            if p in dups:
                ideal += size
            else:
                ideal += min(PREFIX, size)
                if size:
                    prefix.append(p)
    return sorted(prefix), ideal

def truth_sets(manifest, corpus):
    """scope -> (set of absolute paths in duplicate sets, the same without 0-byte files)."""
    out = {}
    for scope, gt in manifest["ground_truth"].items():
        every, nonempty = set(), set()
        for s in gt["sets"]:
            paths = {os.path.join(corpus, rel) for rel in s[1:]}
            every |= paths
            if s[0] > 0:
                nonempty |= paths
        out[scope] = (every, nonempty)
    return out


def compare(found, want):
    got = set(found)
    return dict(found=len(found), unique=len(got), expected=len(want),
                missing=sorted(want - got), extra=sorted(got - want),
                repeated=len(found) - len(got))


def which_scope(found, truths):
    got = set(found)
    for variant, suffix in ((0, ""), (1, " without 0-byte files")):
        equal = [s for s in ("normal", "visible", "all") if got == truths[s][variant]]
        if equal:
            return " = ".join(equal) + suffix
    best = min(("normal", "visible", "all"), key=lambda s: len(got ^ truths[s][0]))
    c = compare(found, truths[best][0])
    return "none (nearest %s: %d missing, %d extra)" % (best, len(c["missing"]), len(c["extra"]))


# --------------------------------------------------------------------------
# report

def med(xs):
    return statistics.median(xs) if xs else None


def fmt(x, form):
    return format(x, form) if x is not None else "-"


def ratio(a, b):
    return a / b if a is not None and b else None


def load_now():
    """The 1-minute load average."""
    try:
        return float(open("/proc/loadavg").read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def cpu_ticks():
    """(busy ticks, all ticks) of every processor since boot, from /proc/stat."""
    try:
        with open("/proc/stat") as fh:
            f = [int(x) for x in fh.readline().split()[1:]]
    except (OSError, ValueError):
        return None
    idle = f[3] + (f[4] if len(f) > 4 else 0)
    return sum(f[:8]) - idle, sum(f[:8])


def machine_info(work):
    cpu = ""
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    mem = ""
    try:
        for line in open("/proc/meminfo"):
            if line.startswith("MemTotal"):
                mem = "%.1f GiB" % (int(line.split()[1]) / 2**20)
    except OSError:
        pass
    fs = subprocess.run(["df", "-T", work], capture_output=True, text=True).stdout.split("\n")
    fstype = fs[1].split()[1] if len(fs) > 1 and len(fs[1].split()) > 1 else "?"
    return dict(cpu=cpu, cores=os.cpu_count(), memory=mem, kernel=platform.release(),
                work_fs=fstype)


def tree_state():
    """The commit velm was built from, and whether files outside bench/ differed from it."""
    try:
        head = subprocess.run(["git", "-C", REPO, "rev-parse", "--short", "HEAD"],
                              capture_output=True, text=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", REPO, "status", "--porcelain", "--untracked-files=no",
                                "--", ".", ":(exclude)bench"], capture_output=True,
                               text=True).stdout.strip()
        return head + (" + uncommitted changes" if dirty else "") if head else "?"
    except OSError:
        return "?"


def versions():
    out = {}
    for name, argv in (("jdupes", ["jdupes", "-v"]), ("rmlint", ["rmlint", "--version"]),
                       ("fdupes", ["fdupes", "-v"]), ("rdfind", ["rdfind", "-v"]),
                       ("duff", ["duff", "-v"])):
        try:
            p = subprocess.run(argv, capture_output=True, text=True, timeout=10)
            text = (p.stdout or p.stderr).strip().split("\n")[0]
            out[name] = text.replace("\x1b[0m", "").strip()
        except (OSError, subprocess.TimeoutExpired):
            out[name] = "missing"
    return out


def parse_args():
    """The command line, shared with wine_bench.py."""
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--profile", choices=("photos", "small", "million", "onefolder", "tiny",
                                          "windows"),
                    help="the corpus (default: photos; with --wine, windows)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work", default="/tmp/velm-bench")
    ap.add_argument("--build", default=os.path.join(REPO, "build"),
                    help="cmake build folder for velm (default: build/ in the repo)")
    ap.add_argument("--velm", help="use this velm binary, build nothing")
    ap.add_argument("--no-build", action="store_true", help="use BUILD/cli/velm as it is")
    ap.add_argument("--before", help="another velm binary (the build before a change) measured "
                                     "in the same rounds, as 'before: velm' rows")
    ap.add_argument("--tools", help="comma-separated peers to run (default: all of them)")
    ap.add_argument("--timeout", type=float, default=600,
                    help="seconds per command; one that runs longer is killed and not run again")
    ap.add_argument("--cores", help="pin every command to these CPUs (e.g. 0,1 or 0-3); velm "
                                    "then runs with --threads = their number")
    ap.add_argument("--cold", action="store_true",
                    help="drop the page cache before each run of each command (needs root)")
    ap.add_argument("--wine", action="store_true",
                    help="measure the Windows build under wine against the Windows floors")
    ap.add_argument("--velm-exe", help="with --wine: this velm.exe, build nothing")
    ap.add_argument("--compare-exe", help="with --wine: another velm.exe (an older build, say) "
                                          "measured in the same rounds")
    ap.add_argument("--build-win32", default=os.path.join(REPO, "build-win32"),
                    help="with --wine: the cmake build folder of the Windows build")
    ap.add_argument("--wine-threads", type=int, default=4,
                    help="with --wine: the threads of the parallel rows (default 4)")
    a = ap.parse_args()
    a.work = os.path.abspath(a.work)
    return a


def main():
    a = parse_args()
    if a.wine:
        # The Windows build's bench is a program of its own, on the same
        # command line.
        os.execv(sys.executable, [sys.executable, os.path.join(HERE, "wine_bench.py")] + sys.argv[1:])
    if a.profile is None:
        a.profile = "photos"
    if a.profile == "windows":
        sys.exit("error: the windows profile is measured with --wine")
    cpus = None
    nproc = os.cpu_count() or 1
    if a.cores:
        try:
            cpus = parse_cores(a.cores)
        except ValueError as e:
            sys.exit("error: --cores: %s" % e)
        allowed = os.sched_getaffinity(0)
        if not set(cpus) <= allowed:
            sys.exit("error: --cores %s: this process may only run on CPUs %s" % (
                a.cores, ",".join(map(str, sorted(allowed)))))
        nproc = len(cpus)
    cache = "warm"
    if a.cold:
        why = drop_caches()
        if why:
            log("cold-cache mode unavailable (%s): measuring with a warm page cache" % why)
            cache = "warm (cold-cache mode unavailable: %s)" % why
            a.cold = False
        else:
            cache = "cold"

    velm = a.velm
    if velm is None:
        velm = os.path.join(os.path.abspath(a.build), "cli", "velm")
        if not a.no_build:
            try:
                velm = build_velm(os.path.abspath(a.build))
            except (subprocess.CalledProcessError, OSError) as e:
                log("warning: building velm failed (%s)" % e)
    if not (velm and os.access(velm, os.X_OK)):
        log("warning: no velm binary at %s; peers and floors only" % velm)
        velm = None
    else:
        velm = os.path.abspath(velm)

    floor_exe = build_floors(os.path.join(a.work, "bin"))
    corpus, manifest = ensure_corpus(a.work, a.profile, a.seed)
    corpus = os.path.realpath(corpus)
    search = os.path.join(corpus, "search")
    truths = truth_sets(manifest, corpus)
    scratch = os.path.join(a.work, "scratch")
    os.makedirs(scratch, exist_ok=True)
    lists = {}
    for scope in ("normal", "visible"):
        lists[scope] = os.path.join(scratch, "dups-%s-%s-%d.lst" % (scope, a.profile, a.seed))
        with open(lists[scope], "wb") as fh:
            for p in sorted(truths[scope][1]):          # 0-byte files need no read
                fh.write(os.fsencode(p) + b"\0")
    prefix_lists = {}
    sizes = walk_sizes(search)
    lists["all"] = os.path.join(scratch, "files-%s-%d.lst" % (a.profile, a.seed))
    with open(lists["all"], "wb") as fh:
        for _, path, _ in sorted(sizes):
            fh.write(os.fsencode(path) + b"\0")
    size_of = {path: size for _, path, size in sizes}
    jobs = {}
    for scope in ("normal", "visible"):
        prefix, ideal = same_size_prefixes(sizes, scope, truths[scope][0])
        # floor_read's records: "BYTES PATH\0", exactly the bytes an ideal checker reads
        jobs[scope] = os.path.join(scratch, "ideal-%s-%s-%d.jobs" % (scope, a.profile, a.seed))
        recs = sorted([(os.fsencode(p), size_of[p]) for p in truths[scope][1]] +
                      [(os.fsencode(p), min(PREFIX, size_of[p])) for p in prefix])
        with open(jobs[scope], "wb") as fh:
            for p, n in recs:
                fh.write(b"%d %s\0" % (n, p))
        if sum(n for _, n in recs) != ideal:
            sys.exit("error: the %s read list does not add up to the ideal read" % scope)
        prefix_lists[scope] = os.path.join(scratch, "prefix-%s-%s-%d.lst" % (scope, a.profile, a.seed))
        with open(prefix_lists[scope], "wb") as fh:
            for p in prefix:
                fh.write(os.fsencode(p) + b"\0")
        if ideal != manifest["ground_truth"][scope]["ideal_read_bytes"]:
            sys.exit("error: the %s corpus on disk does not match its manifest (ideal read %d, "
                     "manifest %d): regenerate it" % (scope, ideal,
                                                       manifest["ground_truth"][scope]["ideal_read_bytes"]))
    empty_mask = os.path.join(scratch, "empty.mask")
    open(empty_mask, "w").close()

    if a.cold:
        warm_s = None
    else:
        log("warming the page cache ...")
        warm_s = warm(corpus)
    tools = make_tools(a, velm, search, lists, prefix_lists, empty_mask, scratch, floor_exe, jobs,
                       nproc)
    if a.before:
        if not os.access(a.before, os.X_OK):
            sys.exit("error: --before %s: no such program" % a.before)
        a.before = os.path.abspath(a.before)
    loads = [load_now()]
    busy0 = cpu_ticks()
    for r in range(a.runs):
        k = r % len(tools)
        order = tools[k:] + tools[:k]
        loads.append(load_now())
        for t in order:
            if any(e.startswith("exit timeout") for e in t.errors):
                continue                        # timed out once: not again
            w = run_once(t, scratch, a.timeout, cpus, a.cold)
            log("round %d/%d  %-32s %s" % (r + 1, a.runs, t.name,
                                         "%.3f s" % w if w is not None else "FAILED"))

    loads.append(load_now())
    busy1 = cpu_ticks()
    # ---- report
    gt = manifest["ground_truth"]
    by = {t.name: t for t in tools}
    base = by.get("velm")
    basem = by.get("velm --mask")
    bw = med(base.walls) if base else None
    br = med(base.rss) / 1024 if base and base.rss else None
    mw = med(basem.walls) if basem else None
    mr = med(basem.rss) / 1024 if basem and basem.rss else None
    lines = []
    say = lines.append
    info = machine_info(a.work)
    say("Vellomat benchmark: profile %s, seed %d, %d rounds, %s" % (
        a.profile, a.seed, a.runs, time.strftime("%Y-%m-%d %H:%M")))
    say("machine: %s, %s cores, %s RAM, kernel %s, corpus on %s" % (
        info["cpu"], info["cores"], info["memory"], info["kernel"], info["work_fs"]))
    say("velm: %s (tree at %s)" % (velm or "not available", tree_state()))
    say("corpus: %s: %d files in search/ (%.2f GiB), %d normal candidates, %d visible files, "
        "%d folders" % (corpus, gt["all"]["files"], gt["all"]["bytes"] / 2**30,
                         gt["normal"]["files"], gt["visible"]["files"], manifest["folders"]["search"]))
    for scope in ("normal", "visible"):
        g = gt[scope]
        say("  %-7s scope: %d duplicate sets, %d files in them (%.2f GiB to read in full), "
            "ideal read %.2f GiB" % (scope, g["dup_sets"], g["dup_files"], g["dup_bytes"] / 2**30,
                                     g["ideal_read_bytes"] / 2**30))
    if warm_s is not None:
        say("page cache warmed in %.1f s (every file read once)%s" % (
            warm_s, "; " + cache[5:].strip(" ()") if cache != "warm" else ""))
    else:
        say("cold cache: sync and %s = 3 (page cache, dentries, inodes dropped) before each run "
            "of each command, floors included" % DROP_CACHES)
    busy = None
    if busy0 and busy1 and busy1[1] > busy0[1]:
        busy = (busy1[0] - busy0[0]) / (busy1[1] - busy0[1])
    say("load: 1-minute load average %s before the rounds, %s at their end (min %s, median %s, "
        "max %s at the rounds' starts); processors busy %s of the time over the rounds (all "
        "processes, the measured ones included; steal counted as busy)" % (
            fmt(loads[0], ".2f"), fmt(loads[-1], ".2f"), fmt(min(loads), ".2f"),
            fmt(med(loads), ".2f"), fmt(max(loads), ".2f"),
            "%.0f %%" % (100 * busy) if busy is not None else "-"))
    if cpus:
        say("pinned: every command (velm, the peers, the floors) runs on CPUs %s only (%d CPUs); "
            "velm runs with --threads %d, since by default it takes one thread per hardware "
            "thread (%d here) whatever the affinity mask; the parallel floors use %d" % (
                ",".join(map(str, cpus)), nproc, nproc, os.cpu_count() or 1, nproc))
    else:
        say("threads: velm its default (one per hardware thread, %d), the parallel floors %d" % (
            nproc, nproc))
    say("")
    hdr = "%-32s %-8s %8s %9s %7s %7s %7s %7s  %s" % (
        "tool", "scope", "wall s", "peak MiB", "t/velm", "m/velm", "t/mask", "m/mask", "")
    say(hdr)
    say("-" * len(hdr))
    rows = []
    for t in tools:
        w = med(t.walls)
        rss = med(t.rss) / 1024 if t.rss else None
        row = dict(tool=t.name, kind=t.kind, scope=t.scope, note=t.note, argv=t.argv,
                   walls=t.walls, gnu_walls=t.gnu_walls, rss_kib=t.rss, errors=t.errors,
                   median_wall=w, median_rss_mib=rss,
                   time_vs_velm=ratio(w, bw), mem_vs_velm=ratio(rss, br),
                   time_vs_velm_mask=ratio(w, mw), mem_vs_velm_mask=ratio(rss, mr))
        rows.append(row)
        say("%-32s %-8s %8s %9s %7s %7s %7s %7s  %s" % (
            t.name, t.scope, fmt(w, ".3f"), fmt(rss, ".1f"), fmt(ratio(w, bw), ".2f"),
            fmt(ratio(rss, br), ".2f"), fmt(ratio(w, mw), ".2f"), fmt(ratio(rss, mr), ".2f"),
            "FAILED: " + t.errors[-1][:80] if t.errors and not t.walls else t.note))
    say("")
    say("t/velm, m/velm: median wall time and peak RSS over velm's (normal mode); t/mask, m/mask:")
    say("the same over 'velm --mask' (every visible file), the like-for-like row for the peers.")

    def floor_of(scope):
        """(walk floor, fastest read row name, its median) for a scope.  The walk
        floor is the faster of find's stat walk and listing + parallel lstat."""
        walks = [med(by["floor: stat walk"].walls)]
        lst = [med(t.walls) for t in tools if t.name.startswith("floor: lstat")]
        if lst and lst[0] is not None and by["floor: list tree"].walls:
            walks.append(med(by["floor: list tree"].walls) + lst[0])
        walks = [w for w in walks if w is not None]
        walk = min(walks) if walks else None
        reads = [(med(by[n].walls), n) for n in by
                 if n.startswith("floor: ideal %s," % scope) and by[n].walls]
        if walk is None or not reads:
            return None
        best = min(reads)
        return walk, best[1], best[0]

    say("")
    say("velm / floor: the walk + read floor is the parallel walk floor (floor_walk.c) plus the")
    say("parallel read floor (floor_read.c: open + fstat + pread of exactly the ideal bytes,")
    say("files in duplicate sets in full, 4 KiB of other same-size files; the fstat is the check")
    say("of what was opened that velm makes too; each reader with a table of descriptors of its")
    say("own, as velm's), %d threads each (the walk floor's threads share a large folder's" % nproc)
    say("status calls); for")
    say("'velm --threads 1' the one-thread floors.  velm may overlap the walk and the reads:")
    verdict = dict()
    floors = {}
    versus = (("velm", "normal", nproc), ("velm --mask", "visible", nproc),
              ("velm --threads 1", "normal", 1), ("before: velm", "normal", nproc),
              ("before: velm --threads 1", "normal", 1))
    for name, scope, n in versus:
        t = by.get(name)
        w = med(t.walls) if t else None
        wk, rd = by.get(walk_row(n)), by.get(read_row(scope, n))
        wf = med(wk.walls) if wk else None
        rf = med(rd.walls) if rd else None
        if not t:
            if (n > 1 or nproc > 1) and not name.startswith("before"):
                say("%-24s not run (no velm binary)" % name)
            continue
        if w is None or wf is None or rf is None:
            say("%-24s no ratio (%s)" % (name, "no figures of velm" if w is None else
                                         "the floor programs did not build or run"))
            continue
        nb = gt[scope]["ideal_read_bytes"]
        floors[name] = dict(walk=wf, walk_row=walk_row(n), read=rf, read_row=read_row(scope, n),
                            floor=wf + rf, ratio=w / (wf + rf), threads=n, must_read_bytes=nb)
        say("%-24s %.3f s = %.2f x the floor %.3f s (walk %.3f s + read %.3f s of %.2f GB "
            "at %.2f GB/s, %d thread%s)" % (name, w, w / (wf + rf), wf + rf, wf, rf, nb / 1e9,
                                           nb / 1e9 / rf if rf else 0, n, "s" if n > 1 else ""))
    say("")
    say("velm / peer: velm's median wall time over the peer's (below 1: velm is faster):")
    vpeer = {}
    peers_run = [t for t in tools if t.kind == "tool" and not t.name.startswith("velm")]
    if peers_run and (bw or mw):
        say("  %-16s %-8s %9s %12s" % ("peer", "scope", "velm", "velm --mask"))
        for t in peers_run:
            w = med(t.walls)
            vpeer[t.name] = dict(velm=ratio(bw, w), velm_mask=ratio(mw, w), peer_wall=w)
            say("  %-16s %-8s %9s %12s%s" % (t.name, t.scope, fmt(ratio(bw, w), ".2f"),
                                           fmt(ratio(mw, w), ".2f"), "" if w else "  (no figures)"))
        fast = [(med(t.walls), t.name) for t in peers_run
                if t.name in FAST_PEERS and t.walls]
        if fast:
            fw, fname = min(fast)
            vpeer["fastest of " + ", ".join(FAST_PEERS)] = dict(
                peer=fname, peer_wall=fw, velm=ratio(bw, fw), velm_mask=ratio(mw, fw))
            say("  fastest of %s: %s, %.3f s; velm / it = %s, velm --mask / it = %s" % (
                ", ".join(FAST_PEERS), fname, fw, fmt(ratio(bw, fw), ".2f"),
                fmt(ratio(mw, fw), ".2f")))
    else:
        say("  (no peer or no velm figures)")
    say("")
    say("velm's peak RSS per candidate file (median peak RSS over the files of its scope):")
    rss_per = {}
    for name, scope, _ in versus:
        t = by.get(name)
        if not t or not t.rss:
            continue
        files = gt[scope]["files"]
        b = med(t.rss) * 1024
        rss_per[name] = dict(peak_rss_bytes=b, files=files, bytes_per_file=b / files if files else None)
        say("  %-17s %.1f MiB / %d %s files = %s bytes a file" % (
            name, b / 2**20, files, scope, fmt(b / files if files else None, ".0f")))
    say("")
    say("against the scripted floors, as before: walk (the faster of find's stat walk and list")
    say("tree + parallel lstat) + the fastest ideal read of read_floor.py:")
    old_floors = {}
    for name, scope in (("velm", "normal"), ("velm --mask", "visible")):
        t = by.get(name)
        if not t:
            say("%-12s not run (no velm binary)" % name)
            verdict[name] = "NOT RUN"
            continue
        fl = floor_of(scope)
        w = med(t.walls)
        if w is not None and fl:
            walk, rname, rtime = fl
            nb = gt[scope]["ideal_read_bytes"]
            old_floors[name] = dict(walk=walk, read_row=rname, read=rtime, floor=walk + rtime,
                                    ratio=w / (walk + rtime), must_read_bytes=nb)
            say("%-12s %.3f s = %.2f x the floor %.3f s (walk %.3f s + '%s' %.3f s, %.2f GB "
                "at %.2f GB/s); velm covers those bytes at %.2f GB/s" % (
                    name, w, w / (walk + rtime), walk + rtime, walk, rname, rtime, nb / 1e9,
                    nb / 1e9 / rtime, nb / 1e9 / w))
    say("")
    say("correctness against the manifest's ground truth:")
    for name, scope, _ in versus:
        t = by.get(name)
        if not t:
            continue
        if t.found is None:
            verdict[name] = "FAIL"
            say("%-16s FAIL: no result (%s)" % (name, t.errors[-1][:200] if t.errors else "?"))
            continue
        c = compare(t.found, truths[scope][0])
        ok = not c["missing"] and not c["extra"] and not c["repeated"] and not t.errors
        verdict[name] = "PASS" if ok else "FAIL"
        say("%-24s %s: %d paths listed, %d expected (scope %s); %d missing, %d extra, %d repeated%s" % (
            name, verdict[name], c["found"], c["expected"], scope, len(c["missing"]),
            len(c["extra"]), c["repeated"], "; " + t.errors[-1][:100] if t.errors else ""))
        for p in c["missing"][:5]:
            say("    missing %s" % p)
        for p in c["extra"][:5]:
            say("    extra   %s" % p)
    say("")
    say("what each peer's output equals:")
    peer_scope = {}
    for t in tools:
        if t.kind == "tool" and not t.name.startswith("velm") and t.found is not None:
            peer_scope[t.name] = which_scope(t.found, truths)
            say("  %-15s %-30s (%s)" % (t.name, peer_scope[t.name], t.note))
    report = "\n".join(lines)
    print(report)
    res = dict(profile=a.profile, seed=a.seed, runs=a.runs, when=time.strftime("%Y-%m-%dT%H:%M:%S"),
               machine=info, versions=versions(), velm=velm, tree=tree_state(), corpus=corpus, warm_seconds=warm_s,
               cache=cache, cores=cpus, threads=nproc, loads=loads, busy=busy, before=a.before,
               rows=rows, floors=floors,
               scripted_floors=old_floors, velm_vs_peer=vpeer, rss_per_candidate=rss_per,
               verdict=verdict, peer_scope=peer_scope, report=report)
    suffix = ("-cores" + ",".join(map(str, cpus)) if cpus else "") + ("-cold" if a.cold else "")
    rpath = os.path.join(a.work, "results-%s-%d%s.json" % (a.profile, a.seed, suffix))
    with open(rpath, "w") as fh:
        json.dump(res, fh, indent=1)
    log("figures written to %s" % rpath)
    if velm is None:
        sys.exit(2)
    sys.exit(0 if all(v == "PASS" for v in verdict.values()) else 1)


if __name__ == "__main__":
    main()
