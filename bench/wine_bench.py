"""run_bench.py --wine: the Windows build of velm under wine, against the Windows floors.

Everything runs in one wine prefix (WORK/wine-prefix, 32-bit, made on the
first run) with one wine server kept running for the whole run, so that no
command pays for starting it: velm.exe --quiet with --threads 1 and with
--threads N, the same for a second velm.exe when --compare-exe names one
(an older build, measured in the same rounds), and the floors of
floor_win32.c (built with mingw into WORK/bin/): the walk (FindFirstFileExW)
and the read of exactly the bytes an exact checker must read (CreateFileW +
ReadFile), each with 1 and N threads, and `floor_win32 start`, the cost of
starting a process under wine. R rounds, every command once a round, in an
order rotated from round to round. velm's wall time is the whole process,
its start under wine included; the floors time their own work.

Prints the medians, velm / floor at 1 and N threads (floor = walk + read of
as many threads), the machine's load average before and after the rounds,
velm's result checked against the manifest (PASS/FAIL), and writes the
figures to WORK/results-PROFILE-SEED-wine.json.
"""

import json
import os
import shutil
import subprocess
import sys
import time

import run_bench as rb

MINGW_CC = "i686-w64-mingw32-gcc"
FLOOR_SRC = os.path.join(rb.HERE, "floor_win32.c")


def win_path(path):
    """A path of this system as wine's Z: drive names it."""
    return "Z:" + path.replace("/", "\\")


def posix_path(line):
    """The other way: a Z: path velm.exe printed."""
    if line[:2].upper() != "Z:":
        return line
    return line[2:].replace("\\", "/")


def wine_env(prefix):
    env = dict(os.environ)
    env.update(WINEPREFIX=prefix, WINEARCH="win32", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")   # no Mono or Gecko set-up in a new prefix
    for k in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(k, None)
    return env


def build_velm_exe(build_dir):
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", rb.REPO, "-B", build_dir,
                        "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(rb.REPO, "cmake", "mingw-i686.cmake"),
                        "-DCMAKE_BUILD_TYPE=Release"], check=True, stdout=sys.stderr)
    jobs = str(max(1, (os.cpu_count() or 2) // 2))
    subprocess.run(["cmake", "--build", build_dir, "--target", "velm", "-j", jobs],
                   check=True, stdout=sys.stderr)
    return os.path.join(build_dir, "cli", "velm.exe")


def build_floor(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    exe = os.path.join(out_dir, "floor_win32.exe")
    if not (os.path.exists(exe) and os.path.getmtime(exe) >= os.path.getmtime(FLOOR_SRC)):
        subprocess.run([MINGW_CC, "-O2", "-municode", "-o", exe, FLOOR_SRC], check=True,
                       stdout=sys.stderr)
    return exe


def main(a):
    for cmd in ("wine", "wineserver", MINGW_CC):
        if not shutil.which(cmd):
            sys.exit("error: --wine needs %s (scripts/deps.sh --windows installs it)" % cmd)
    profile = a.profile or "windows"
    n = a.wine_threads
    if n < 1:
        sys.exit("error: --wine-threads must be at least 1")
    velm = a.velm_exe
    if velm is None:
        velm = os.path.join(os.path.abspath(a.build_win32), "cli", "velm.exe")
        if not a.no_build:
            velm = build_velm_exe(os.path.abspath(a.build_win32))
    exes = [("velm.exe", os.path.abspath(velm))]
    if a.compare_exe:
        exes.append(("compare.exe", os.path.abspath(a.compare_exe)))
    for _, exe in exes:
        if not os.path.isfile(exe):
            sys.exit("error: no %s" % exe)
    floor = build_floor(os.path.join(a.work, "bin"))

    corpus, manifest = rb.ensure_corpus(a.work, profile, a.seed)
    corpus = os.path.realpath(corpus)
    search = os.path.join(corpus, "search")
    truths = rb.truth_sets(manifest, corpus)
    scratch = os.path.join(a.work, "scratch")
    os.makedirs(scratch, exist_ok=True)
    sizes = rb.walk_sizes(search)
    size_of = {path: size for _, path, size in sizes}
    prefix, ideal = rb.same_size_prefixes(sizes, "normal", truths["normal"][0])
    if ideal != manifest["ground_truth"]["normal"]["ideal_read_bytes"]:
        sys.exit("error: the corpus on disk does not match its manifest: regenerate it")
    recs = sorted([(p, size_of[p]) for p in truths["normal"][1]] +
                  [(p, min(rb.PREFIX, size_of[p])) for p in prefix])
    jobs = os.path.join(scratch, "ideal-normal-%s-%d.wine-jobs" % (profile, a.seed))
    with open(jobs, "wb") as fh:
        for p, size in recs:
            fh.write(b"%d %s\0" % (size, win_path(p).encode("utf-8")))

    prefix_dir = os.path.join(a.work, "wine-prefix")
    env = wine_env(prefix_dir)
    os.environ.clear()
    os.environ.update(env)             # rb.spawn_timed hands os.environ to every command
    if not os.path.isdir(prefix_dir):
        log_("wine prefix: making %s" % prefix_dir)
        os.makedirs(prefix_dir)
    subprocess.run(["wineserver", "-p"], check=True)
    try:
        # The first command after a prefix is made (or updated) sets it up.
        subprocess.run(["wine", "cmd", "/c", "exit"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        rb.warm(corpus)
        tools = make_tools(exes, floor, win_path(search), win_path(jobs), n)
        load_before = os.getloadavg()
        for r in range(a.runs):
            k = r % len(tools)
            for t in tools[k:] + tools[:k]:
                if any(e.startswith("exit timeout") for e in t.errors):
                    continue
                w = rb.run_once(t, scratch, a.timeout)
                rb.log("round %d/%d  %-36s %s" % (r + 1, a.runs, t.name,
                                                 "%.3f s" % w if w is not None else "FAILED"))
        load_after = os.getloadavg()
    finally:
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL, timeout=60)
    report(a, profile, manifest, corpus, truths, tools, exes, n, load_before, load_after)


def log_(msg):
    rb.log(msg)


def parse_velm_exe(text):
    return [posix_path(line.rstrip("\r")) for line in text.split("\n") if line.rstrip("\r")]


def make_tools(exes, floor, search, jobs, n):
    counts = sorted({1, n})
    tools = []
    for name, exe in exes:
        for t in counts:
            tools.append(rb.Tool("%s, %d thread%s" % (name, t, "s" if t > 1 else ""),
                                 ["wine", exe, "--threads", str(t), "--quiet", search], "normal",
                                 exe, parse_velm_exe))
    for t in counts:
        tools.append(rb.Tool(walk_row(t), ["wine", floor, "walk", str(t), search], "all",
                             "FindFirstFileExW walk, %d thread%s" % (t, "s" if t > 1 else ""),
                             kind="floor", self_timed=True))
        tools.append(rb.Tool(read_row(t), ["wine", floor, "read", str(t), jobs], "normal",
                             "CreateFileW + ReadFile of the ideal bytes, %d thread%s"
                             % (t, "s" if t > 1 else ""), kind="floor", self_timed=True))
    tools.append(rb.Tool("floor: process start", ["wine", floor, "start"], "-",
                         "a process that does nothing, started under wine", kind="floor"))
    return tools


def walk_row(t):
    return "floor: walk, %d thread%s" % (t, "s" if t > 1 else "")


def read_row(t):
    return "floor: read, %d thread%s" % (t, "s" if t > 1 else "")


def report(a, profile, manifest, corpus, truths, tools, exes, n, load_before, load_after):
    by = {t.name: t for t in tools}
    gt = manifest["ground_truth"]
    info = rb.machine_info(a.work)
    wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    lines = []
    say = lines.append
    say("Vellomat benchmark under wine: profile %s, seed %d, %d rounds, %s" % (
        profile, a.seed, a.runs, time.strftime("%Y-%m-%d %H:%M")))
    say("machine: %s, %s cores, %s RAM, kernel %s, corpus on %s; %s" % (
        info["cpu"], info["cores"], info["memory"], info["kernel"], info["work_fs"], wine))
    say("load average (1, 5, 15 min): %.2f %.2f %.2f before the rounds, %.2f %.2f %.2f after" % (
        load_before + load_after))
    for name, exe in exes:
        say("%s: %s%s" % (name, exe, " (tree at %s)" % rb.tree_state() if name == "velm.exe" else ""))
    say("corpus: %s: %d files in search/ (%.2f GiB), %d normal candidates, %d folders; "
        "ideal read %.3f GB" % (corpus, gt["all"]["files"], gt["all"]["bytes"] / 2**30,
                               gt["normal"]["files"], manifest["folders"]["search"],
                               gt["normal"]["ideal_read_bytes"] / 1e9))
    say("")
    hdr = "%-36s %8s %8s %8s %9s  %s" % ("command", "median s", "min s", "max s", "peak MiB", "")
    say(hdr)
    say("-" * len(hdr))
    rows = []
    for t in tools:
        w = rb.med(t.walls)
        rss = rb.med(t.rss) / 1024 if t.rss else None
        rows.append(dict(tool=t.name, kind=t.kind, argv=t.argv, walls=t.walls, rss_kib=t.rss,
                         errors=t.errors, median_wall=w, median_rss_mib=rss))
        say("%-36s %8s %8s %8s %9s  %s" % (
            t.name, rb.fmt(w, ".3f"), rb.fmt(min(t.walls) if t.walls else None, ".3f"),
            rb.fmt(max(t.walls) if t.walls else None, ".3f"), rb.fmt(rss, ".1f"),
            "FAILED: " + t.errors[-1][:80] if t.errors and not t.walls else t.note))
    say("")
    say("velm / floor: velm's whole process (its start under wine included) over the walk + read")
    say("floor of as many threads (floor_win32.c; the floors time their own work):")
    ratios = {}
    start = rb.med(by["floor: process start"].walls)
    for name, _ in exes:
        for t in sorted({1, n}):
            row = "%s, %d thread%s" % (name, t, "s" if t > 1 else "")
            w = rb.med(by[row].walls)
            wk, rd = rb.med(by[walk_row(t)].walls), rb.med(by[read_row(t)].walls)
            if w is None or wk is None or rd is None:
                say("%-22s no ratio (a command failed)" % row)
                continue
            ratios[row] = dict(velm=w, walk=wk, read=rd, floor=wk + rd, ratio=w / (wk + rd))
            say("%-22s %.3f s = %.2f x the floor %.3f s (walk %.3f s + read %.3f s)" % (
                row, w, w / (wk + rd), wk + rd, wk, rd))
    if start is not None:
        say("(starting a process that does nothing takes %.3f s here)" % start)
    if len(exes) > 1:
        say("")
        say("velm.exe / compare.exe (median over median):")
        for t in sorted({1, n}):
            s = "s" if t > 1 else ""
            new, old = by["velm.exe, %d thread%s" % (t, s)], by["compare.exe, %d thread%s" % (t, s)]
            say("  %d thread%s: %s" % (t, s, rb.fmt(rb.ratio(rb.med(new.walls), rb.med(old.walls)),
                                                   ".3f")))
    say("")
    say("correctness against the manifest's ground truth (scope normal):")
    verdict = {}
    for t in tools:
        if t.kind != "tool":
            continue
        if t.found is None:
            verdict[t.name] = "FAIL"
            say("  %-22s FAIL: no result (%s)" % (t.name, t.errors[-1][:200] if t.errors else "?"))
            continue
        c = rb.compare(t.found, truths["normal"][0])
        ok = not c["missing"] and not c["extra"] and not c["repeated"] and not t.errors
        verdict[t.name] = "PASS" if ok else "FAIL"
        say("  %-22s %s: %d paths listed, %d expected; %d missing, %d extra, %d repeated" % (
            t.name, verdict[t.name], c["found"], c["expected"], len(c["missing"]),
            len(c["extra"]), c["repeated"]))
    text = "\n".join(lines)
    print(text)
    res = dict(profile=profile, seed=a.seed, runs=a.runs, when=time.strftime("%Y-%m-%dT%H:%M:%S"),
               machine=info, wine=wine, load_before=load_before, load_after=load_after,
               exes=dict(exes), tree=rb.tree_state(), corpus=corpus, threads=n, rows=rows,
               ratios=ratios, verdict=verdict, report=text)
    rpath = os.path.join(a.work, "results-%s-%d-wine.json" % (profile, a.seed))
    with open(rpath, "w") as fh:
        json.dump(res, fh, indent=1)
    rb.log("figures written to %s" % rpath)
    sys.exit(0 if all(v == "PASS" for v in verdict.values()) else 1)


if __name__ == "__main__":
    main(rb.parse_args())
