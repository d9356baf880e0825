#!/usr/bin/python3
"""The file library's binary PLY writer against Open3D writing the same cloud.

Runs io_cloud_bench's BM_WriteBinaryPlyColoured (640 x 480 points with
colours, median of its repetitions), keeps the file it wrote, loads those
very points and colours into an Open3D point cloud and times
open3d.io.write_point_cloud(..., write_ascii=False) on them in the same
directory, the same run, each writing a new file every time. Prints both medians, the ratio (target: the
library at least 10 x faster) and the CPU.

usage: bench/ply_binary_vs_open3d.py [path/to/io_cloud_bench] [repetitions]
"""
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np
import open3d as o3d


def cpu_name():
    fields = {}
    with open("/proc/cpuinfo") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields.setdefault(key.strip(), value.strip())
    return f"{fields.get('model name')} (family {fields.get('cpu family')} model {fields.get('model')})"


def library_median_ms(bench, keep, workdir):
    env = dict(os.environ, ZEB_BENCH_KEEP_PLY=keep)
    report = os.path.join(workdir, "bench.json")
    subprocess.run([bench, "--benchmark_filter=^BM_WriteBinaryPlyColoured/", "--benchmark_out=" + report,
                    "--benchmark_out_format=json"], env=env, check=True, capture_output=True, cwd=workdir)
    with open(report) as f:
        runs = json.load(f)["benchmarks"]
    median = [r for r in runs if r.get("aggregate_name") == "median"]
    if not median:
        raise SystemExit("no median in the benchmark output")
    r = median[0]
    return r["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[r["time_unit"]]


def read_binary_ply(path):
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    count = int(next(l for l in data[:end].split(b"\n") if l.startswith(b"element vertex")).split()[-1])
    rec = np.frombuffer(data[end:], dtype=np.dtype([("xyz", "<f4", 3), ("rgb", "u1", 3)]), count=count)
    return rec["xyz"].astype(np.float64), rec["rgb"].astype(np.float64) / 255.0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "bench", "io_cloud_bench")
    bench = os.path.abspath(bench)
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    workdir = os.path.join(os.path.dirname(bench), "ply_vs_open3d")
    os.makedirs(workdir, exist_ok=True)
    ours_path = os.path.join(workdir, "library.ply")
    ours_ms = library_median_ms(bench, ours_path, workdir)
    xyz, rgb = read_binary_ply(ours_path)
    cloud = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(xyz))
    cloud.colors = o3d.utility.Vector3dVector(rgb)
    theirs = os.path.join(workdir, "open3d.ply")
    times = []
    for _ in range(reps):
        # A new file each time, as for the library.
        if os.path.exists(theirs):
            os.remove(theirs)
        start = time.perf_counter()
        o3d.io.write_point_cloud(theirs, cloud, write_ascii=False)
        times.append((time.perf_counter() - start) * 1e3)
    theirs_ms = statistics.median(times)
    for p in (ours_path, theirs):
        os.remove(p)
    print(f"CPU: {cpu_name()}")
    print(f"points: {len(xyz)} with colours, Open3D {o3d.__version__}")
    print(f"binary PLY: library median {ours_ms:.2f} ms, Open3D write_point_cloud median {theirs_ms:.2f} ms: "
          f"{theirs_ms / ours_ms:.1f}x faster (target >= 10x)")


if __name__ == "__main__":
    main()
