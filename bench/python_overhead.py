#!/usr/bin/env python3
"""The Python binding's per-frame overhead over the C++ call, for
Camera.depth on a full dual-frequency frame and Camera.register.

Runs binding_cpp_timing (the C++ calls) and the same calls through the
package on the same frames, in alternating rounds on one core, and prints
the median time per call of each and the overhead: the median over rounds
of each round's Python time over the C++ time measured just before it (so
that a machine whose speed drifts between rounds, as a shared one does,
compares like with like).

    /usr/bin/python3 bench/python_overhead.py [--build build] [--core 14]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def cpu_name():
    info = Path("/proc/cpuinfo").read_text().splitlines()
    field = {}
    for line in info:
        key, _, value = line.partition(":")
        field.setdefault(key.strip(), value.strip())
    return f"{field.get('model name')} (family {field.get('cpu family')}, model {field.get('model')})"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build", help="the build directory")
    ap.add_argument("--core", type=int, default=14, help="the core to run on")
    ap.add_argument("--rounds", type=int, default=15)
    ap.add_argument("--calls", type=int, default=20, help="calls per round")
    args = ap.parse_args()
    build = Path(args.build).resolve()
    sys.path.insert(0, str(build / "python"))
    import numpy as np
    import zebreconstruction as zr

    os.sched_setaffinity(0, {args.core})  # children inherit it
    frame = zr.sim.render(zr.sim.room(), noise=2.0)
    raw, nv12 = np.ascontiguousarray(frame.raw), np.ascontiguousarray(frame.nv12)
    cam = zr.Camera()

    cpp_depth, cpp_register, py_depth, py_register = [], [], [], []
    with tempfile.TemporaryDirectory() as tmp:
        raw.tofile(f"{tmp}/frame.raw")
        nv12.tofile(f"{tmp}/frame.nv12")
        for _ in range(args.rounds):
            out = subprocess.run([str(build / "bench" / "binding_cpp_timing"), f"{tmp}/frame.raw",
                                  f"{tmp}/frame.nv12", str(args.calls)],
                                 check=True, capture_output=True, text=True).stdout
            values = dict(line.split() for line in out.splitlines())
            cpp_depth.append(float(values["depth_us"]))
            cpp_register.append(float(values["register_us"]))
            d, r = [], []
            for _ in range(args.calls):
                t0 = time.perf_counter()
                depth = cam.depth(raw)
                t1 = time.perf_counter()
                cam.register(depth, nv12)
                t2 = time.perf_counter()
                d.append((t1 - t0) * 1e6)
                r.append((t2 - t1) * 1e6)
            py_depth.append(statistics.median(d))
            py_register.append(statistics.median(r))

    print(f"CPU: {cpu_name()}, core {args.core}; {args.rounds} rounds of {args.calls} calls, "
          "medians of the round medians")
    print(f"{'operation':<16}{'C++ us':>10}{'Python us':>12}{'overhead':>10}"
          f"{'rounds range':>18}{'target':>9}")
    for name, cpp, py, target in [("cam.depth", cpp_depth, py_depth, 5.0),
                                  ("cam.register", cpp_register, py_register, 10.0)]:
        ratios = sorted((p / c - 1.0) * 100.0 for c, p in zip(cpp, py))
        overhead = statistics.median(ratios)
        spread = f"{ratios[0]:.1f}..{ratios[-1]:.1f}%"
        print(f"{name:<16}{statistics.median(cpp):>10.1f}{statistics.median(py):>12.1f}"
              f"{overhead:>9.1f}%{spread:>18}{target:>8.0f}%"
              f"  {'met' if overhead <= target else 'MISSED'}")


if __name__ == "__main__":
    main()
