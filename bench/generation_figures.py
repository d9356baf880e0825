#!/usr/bin/env python3
"""The README's performance column for the CPU this runs on.

Runs the depth, geometry, output, infrared, filter and alignment benchmarks of a build
directory a number of times, pinned to one core, keeps each run's full output,
and prints one Markdown table: every operation of the performance table with
its target, the range of its figure over the runs and whether the target held
in every run. The CPU line the benchmarks print heads the table, so a column
is never separated from the machine it was measured on.

    bench/generation_figures.py build --core 14 --runs 2 --logs /tmp/figures

The kernel path is the library's own choice; set ZEB_FORCE_AVX2=1 (and
ZEB_AVX2_LOOKUPS) in the environment to measure the AVX2 build instead.
"""

import argparse
import os
import re
import subprocess
import sys

BENCHES = ("depth", "geometry", "output", "infrared", "filters", "align")

ANSI = re.compile(r"\x1b\[[0-9;]*m")
# A benchmark line with user counters: name, time, unit, CPU time, unit, iterations, counters.
COUNTER_LINE = re.compile(r"^(BM_\S+)\s+([\d.]+) (ms|us|ns)\s+([\d.]+) (ms|us|ns)\s+\d+\s*(.*)$")
MEDIAN_LINE = re.compile(r"^(BM_\S+?)(?:/repeats:\d+)?_median\s+([\d.]+) (ms|us|ns)\s+([\d.]+) (ms|us|ns)")
MAP_LINE = re.compile(r"MapDepthToRGB: ([\d.]+) ms, OpenCV sequence ([\d.]+) ms: ([\d.]+)x faster")
FLOOR_LINE = re.compile(r"^\s+(\S.*?)\s+([\d.]+) us, floor\s+([\d.]+) us: ([\d.]+)x its floor")
BILATERAL_LINE = re.compile(r"^\s+(BM_\S+)\s+([\d.]+) ms\s+straight\s+([\d.]+) ms\s+ratio\s+([\d.]+)x")
# The alignment's ratios to MapDepthToRGB: times from the medians, ratios from
# the alternating rounds (the figures the README gives).
ALIGN_TIME_LINE = re.compile(r"^\s+(\S.*?)\s+([\d.]+) ms: [\d.]+x \(target")
ALIGN_ROUND_LINE = re.compile(r"^\s+(\S.*?)\s+([\d.]+)x \(target")
TO_MS = {"ms": 1.0, "us": 1e-3, "ns": 1e-6}


def run_bench(build, name, core, log_path):
    exe = os.path.join(build, "bench", name + "_bench")
    if not os.access(exe, os.X_OK):
        sys.exit(f"{exe}: not built (cmake --build {build})")
    cmd = ["taskset", "-c", str(core), exe, "--benchmark_color=false"]
    run = subprocess.run(cmd, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"{exe} failed (exit status {run.returncode}):\n{run.stderr.strip()}")
    # Written whole or not at all: a log cut short by a full disk would read
    # as a run with rows missing.
    part = log_path + ".part"
    try:
        with open(part, "w") as f:
            f.write(run.stdout)
        os.replace(part, log_path)
    except OSError as e:
        if os.path.exists(part):
            os.remove(part)
        sys.exit(f"{log_path}: cannot write: {e.strerror}")
    return run.stdout


def parse(text):
    """Figures of one benchmark's output: name -> value (times in ms)."""
    fig = {}
    rounds = False
    for line in ANSI.sub("", text).splitlines():
        if line.startswith("Median ratio of thread CPU times"):
            rounds = True
        m = ALIGN_TIME_LINE.match(line)
        if m:
            fig["align:" + m.group(1) + ".ms"] = float(m.group(2))
        m = ALIGN_ROUND_LINE.match(line)
        if m and rounds:
            fig["align:" + m.group(1) + ".x"] = float(m.group(2))
        if line.startswith("CPU: "):
            fig["cpu"] = line[5:].strip()
        elif line.startswith("kernel path: "):
            fig["path"] = line[len("kernel path: "):].strip()
        m = COUNTER_LINE.match(line)
        if m:
            name = m.group(1)
            fig[name + ".ms"] = float(m.group(4)) * TO_MS[m.group(5)]
            for key, value in re.findall(r"(\w+)=([\d.eE+-]+)", m.group(6)):
                fig[name + "." + key] = float(value)
        m = MEDIAN_LINE.match(line)
        if m:
            fig[m.group(1) + ".ms"] = float(m.group(4)) * TO_MS[m.group(5)]
            fig[m.group(1) + ".wall_ms"] = float(m.group(2)) * TO_MS[m.group(3)]
        m = MAP_LINE.search(line)
        if m:
            fig["map.ms"], fig["map.opencv_ms"], fig["map.x"] = map(float, m.groups())
        m = FLOOR_LINE.match(line)
        if m:
            label = m.group(1)
            fig[label + ".ms"] = float(m.group(2)) * 1e-3
            fig[label + ".x"] = float(m.group(4))
        m = BILATERAL_LINE.match(line)
        if m:
            fig[m.group(1) + ".ms"] = float(m.group(2))
            fig[m.group(1) + ".x"] = float(m.group(4))
    return fig


# Operation, target text, key of the time (or None), key of the ratio (or
# None), and the test of one run's ratio.
ROWS = (
    ("`CalculateDepth`, dual frequency 640 x 480, post-filter off, x its memory floor", "<= 2.5 x",
     "BM_DualFreq640/postfilter:0.ms", "BM_DualFreq640/postfilter:0.x_floor", lambda x: x <= 2.5),
    ("the same, x faster than a plain scalar loop with `atan2f` (time: the loop)", ">= 7 x",
     "BM_ScalarAtan2fDual640.ms", "BM_DualFreq640/postfilter:0.x_faster", lambda x: x >= 7),
    ("`CalculateDepth`, single frequency 320 x 240, x its memory floor", "<= 2.5 x",
     "BM_SingleFreq320/postfilter:0.ms", "BM_SingleFreq320/postfilter:0.x_floor", lambda x: x <= 2.5),
    ("dual frequency with the post-filter on, x post-filter off", "<= 1.5 x",
     "BM_DualFreq640/postfilter:1.ms", "BM_DualFreq640/postfilter:1.x_filter_off", lambda x: x <= 1.5),
    ("single frequency with the post-filter on, x post-filter off", "<= 1.5 x",
     "BM_SingleFreq320/postfilter:1.ms", "BM_SingleFreq320/postfilter:1.x_filter_off", lambda x: x <= 1.5),
    ("`EdgeFilter` 640 x 480, x its streaming floor", "<= 2 x",
     "BM_EdgeFilter640.ms", "BM_EdgeFilter640.x_stream_floor", lambda x: x <= 2),
    ("`MapDepthToRGB`, x faster than the OpenCV sequence on one thread", ">= 4 x",
     "map.ms", "map.x", lambda x: x >= 4),
    ("`GetCloudPoint` 640 x 480, x its floor", "<= 2 x",
     "GetCloudPoint 640 x 480.ms", "GetCloudPoint 640 x 480.x", lambda x: x <= 2),
    ("`GetCloudPoint` 1920 x 1080, x its floor", "<= 2 x",
     "GetCloudPoint 1920 x 1080.ms", "GetCloudPoint 1920 x 1080.x", lambda x: x <= 2),
    ("`Convert2RGB` 640 x 480, x its floor", "<= 2 x",
     "Convert2RGB 640 x 480.ms", "Convert2RGB 640 x 480.x", lambda x: x <= 2),
    ("`GetIR` 640 x 480, x its floor", "<= 2 x",
     "GetIR 640 x 480.ms", "GetIR 640 x 480.x", lambda x: x <= 2),
    ("`SavePointCloud` 640 x 480 points (wall-clock time only)", "",
     "BM_SavePointCloud.wall_ms", None, None),
    ("`BilateralFiter` 640 x 480, x faster than the per-pixel `exp` form", ">= 5 x",
     "BM_BilateralFiter.ms", "BM_BilateralFiter.x", lambda x: x >= 5),
    ("`Bilateral_Filter` 640 x 480, x faster than the per-pixel `exp` form", ">= 5 x",
     "BM_Bilateral_Filter.ms", "BM_Bilateral_Filter.x", lambda x: x >= 5),
) + tuple(
    (f"`Aligner` {label}, x `MapDepthToRGB` (alternating rounds)", f"<= {limit} x",
     f"align:{label}.ms", f"align:{label}.x", lambda x, limit=limit: x <= limit)
    for label, limit in (("depth onto colour (undistorted grid)", 1.0),
                         ("depth onto colour (raw colour grid)", 1.0),
                         ("colour onto depth (NV12 frame)", 0.5),
                         ("colour onto depth (undistorted BGR)", 0.5)))


def span(values, digits):
    lo, hi = min(values), max(values)
    return f"{lo:.{digits}f}" if f"{lo:.{digits}f}" == f"{hi:.{digits}f}" else f"{lo:.{digits}f}-{hi:.{digits}f}"


def time_digits(ms):
    return 3 if ms < 1 else (2 if ms < 10 else 1)


def table(runs):
    """Markdown rows from the merged figures of each run."""
    lines = ["| operation | target | this CPU |", "|---|---|---|"]
    for op, target, time_key, ratio_key, holds in ROWS:
        times = [r[time_key] for r in runs if time_key in r]
        ratios = [r[ratio_key] for r in runs if ratio_key and ratio_key in r]
        if not times and not ratios:
            lines.append(f"| {op} | {target} | not measured |")
            continue
        cell = []
        if times:
            cell.append(span(times, time_digits(max(times))) + " ms")
        if ratios:
            met = all(holds(x) for x in ratios)
            cell.append(span(ratios, 2) + " x: " + ("met" if met else "**missed**"))
        lines.append(f"| {op} | {target} | {', '.join(cell)} |")
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build", help="build directory holding bench/*_bench")
    ap.add_argument("--core", type=int, default=0, help="core to pin every benchmark to")
    ap.add_argument("--runs", type=int, default=2, help="full runs of every benchmark")
    ap.add_argument("--logs", help="directory for each run's output (default: BUILD/generation-figures)")
    args = ap.parse_args()
    if args.logs is None:
        args.logs = os.path.join(args.build, "generation-figures")
    try:
        os.makedirs(args.logs, exist_ok=True)
    except OSError as e:
        sys.exit(f"{args.logs}: cannot create: {e.strerror}")
    runs = []
    for k in range(args.runs):
        merged = {}
        for name in BENCHES:
            log = os.path.join(args.logs, f"{name}_run{k + 1}.txt")
            print(f"run {k + 1}/{args.runs}: {name}_bench", file=sys.stderr, flush=True)
            merged.update(parse(run_bench(args.build, name, args.core, log)))
        runs.append(merged)
    cpus = sorted({r.get("cpu", "unknown CPU") for r in runs})
    paths = sorted({r.get("path", "unknown path") for r in runs})
    print(f"CPU: {'; '.join(cpus)}")
    print(f"kernel path: {'; '.join(paths)}")
    print(f"core {args.core}, {args.runs} full runs, logs in {args.logs}")
    print()
    print("\n".join(table(runs)))


if __name__ == "__main__":
    main()
