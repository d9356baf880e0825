#!/usr/bin/python3
"""Frames per second of zebrecon-batch on a local Dask cluster of 1, 2, 4, 8
and all allowed cores' worth of workers, for depth + IR as PNG, with the
frames in the page cache; and the one-worker run against
`zebrecon depth -j 1` on the same frames. Prints a table of the medians of
three runs of each. Each run's rate counts from the first task to the last
result, after each worker has configured the library (the cluster's start-up
is left out, as the tool leaves out its set-up).

Runs on the cores this process may use (taskset decides), e.g.
    taskset -c 2-13 bench/batch_scaling.py build [frames-per-worker]
where build is the build directory (its python/ holds the package).
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


REPEATS = 3  # runs of each configuration; the median is printed


def cpu_name():
    model = family = number = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            key, _, value = line.partition(":")
            key, value = key.strip(), value.strip()
            if key == "model name" and model == "?":
                model = value
            elif key == "cpu family" and family == "?":
                family = value
            elif key == "model" and number == "?":
                number = value
    return "%s (family %s model %s)" % (model, family, number)


def make_recording(source, target, frames):
    os.makedirs(target)
    stems = sorted(n[:-4] for n in os.listdir(source) if n.endswith(".raw"))
    for i in range(frames):
        os.link(os.path.join(source, stems[i % len(stems)] + ".raw"),
                os.path.join(target, "frame_%05d.raw" % i))
    for name in ("stream.yaml", "calib.yaml"):
        shutil.copy(os.path.join(source, name), os.path.join(target, name))


def warm(directory):
    for name in os.listdir(directory):
        with open(os.path.join(directory, name), "rb") as f:
            while f.read(1 << 24):
                pass


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    per_worker = int(sys.argv[2]) if len(sys.argv) > 2 else 150
    sys.path.insert(0, os.path.join(build, "python"))
    from zebreconstruction import batch

    zebrecon = os.path.join(build, "bin", "zebrecon")
    cores = len(os.sched_getaffinity(0))
    counts = sorted({n for n in (1, 2, 4, 8) if n <= cores} | {cores})
    work = tempfile.mkdtemp(prefix="zebrecon-batch-bench-")
    try:
        source = os.path.join(work, "sim")
        subprocess.run([zebrecon, "simulate", "--out", source, "--frames", "30", "--noise", "2",
                        "--temperature-step", "0.5"], check=True, stdout=subprocess.DEVNULL)
        for name in os.listdir(source):
            if name.endswith(".nv12"):
                os.unlink(os.path.join(source, name))
        calib = os.path.join(source, "calib.yaml")

        rows = []
        for n in counts:
            rec = os.path.join(work, "rec%d" % n)
            make_recording(source, rec, per_worker * n)
            runs = []
            for _ in range(REPEATS):
                warm(source)
                out = os.path.join(work, "out%d" % n)
                result = batch.process([rec], calib, outputs=("depth", "ir"), out_dir=out, workers=n,
                                       progress=False)
                assert not result.failed and len(result.done) == per_worker * n, result.failed[:3]
                runs.append((result.fps, result.seconds, result.cpu_seconds / len(result.done),
                             os.getloadavg()[0]))
                shutil.rmtree(out)
            fps, seconds, cpu, load = sorted(runs)[len(runs) // 2]
            rows.append((n, per_worker * n, seconds, fps, cpu, load))

        # The tool on the one-worker run's frames, one process.
        rec = os.path.join(work, "rec1")
        out = os.path.join(work, "tool")
        warm(source)
        command = [zebrecon, "depth", rec, "-c", calib, "-o", out, "-j", "1"]
        if subprocess.run([zebrecon, "depth", "--help"], capture_output=True, text=True).stdout.find("-j") < 0:
            command = command[:-2]  # a tool without -j runs one process anyway
        rates = []
        for _ in range(REPEATS):
            warm(source)
            start = time.monotonic()
            tool = subprocess.run(command, capture_output=True, text=True, check=True)
            wall = time.monotonic() - start
            printed = re.findall(r"([0-9.]+) fps", tool.stdout + tool.stderr)
            rates.append(float(printed[-1]) if printed else per_worker / wall)
            shutil.rmtree(out)
        tool_fps = statistics.median(rates)

        print("CPU: %s; %d cores allowed; load average before: %s" %
              (cpu_name(), cores, open("/proc/loadavg").read().split()[0]))
        print("depth + IR as PNG, 640 x 480 dual-frequency frames from the page cache")
        print()
        print("| workers | frames | seconds | frames/s | x 1 worker | per worker vs 1 | >= 0.8 x N "
              "| worker CPU ms/frame | load average |")
        print("|---|---|---|---|---|---|---|---|---|")
        base = rows[0][3]
        for n, frames, seconds, fps, cpu, load in rows:
            print("| %d | %d | %.2f | %.1f | %.2f | %.2f | %s | %.1f | %.0f |" % (
                n, frames, seconds, fps, fps / base, fps / (base * n),
                "yes" if fps >= 0.8 * n * base else "no", cpu * 1e3, load))
        print()
        print("1 worker: %.1f frames/s; `%s`: %.1f frames/s (%s); "
              "tool / batch = %.2f (target <= 1.1)" % (
                  base, " ".join(["zebrecon"] + command[1:2] + command[7:]), tool_fps,
                  "as it prints" if printed else "from its wall time", tool_fps / base))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
