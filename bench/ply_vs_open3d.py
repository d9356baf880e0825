#!/usr/bin/python3
"""SavePointCloud against Open3D writing the same points as an ASCII PLY.

Runs output_bench's BM_SavePointCloud (640 x 480 points of a scene,
median of its repetitions), keeps the file it wrote, loads those very points
into an Open3D point cloud and times open3d.io.write_point_cloud(...,
write_ascii=True) on them, in the same directory. Prints both medians and the
ratio (target: the library at least 5 x faster).

usage: bench/ply_vs_open3d.py [path/to/output_bench] [repetitions]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import open3d as o3d


def library_median_ms(bench, keep):
    env = dict(os.environ, ZEB_BENCH_KEEP_PLY=keep)
    report = keep + ".json"
    subprocess.run([bench, "--benchmark_filter=^BM_SavePointCloud", "--benchmark_out=" + report,
                    "--benchmark_out_format=json"], env=env, check=True, capture_output=True)
    with open(report) as f:
        runs = json.load(f)["benchmarks"]
    median = [r for r in runs if r.get("aggregate_name") == "median"]
    if not median:
        raise SystemExit("no median in the benchmark output")
    r = median[0]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[r["time_unit"]]
    return r["real_time"] * scale


def read_vertices(path):
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    end = next(i for i, line in enumerate(lines) if line.strip() == b"end_header")
    count = int(next(line for line in lines if b"element vertex" in line).split()[-1])
    body = b"\n".join(lines[end + 1:end + 1 + count])
    return np.array(body.split(), dtype=np.float64).reshape(count, 3)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "bench",
                                                               "output_bench")
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    with tempfile.TemporaryDirectory(dir="/tmp") as tmp:
        ours_path = os.path.join(tmp, "library.ply")
        ours_ms = library_median_ms(bench, ours_path)
        points = read_vertices(ours_path)
        cloud = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(points))
        theirs = os.path.join(tmp, "open3d.ply")
        times = []
        for _ in range(reps):
            start = time.perf_counter()
            o3d.io.write_point_cloud(theirs, cloud, write_ascii=True)
            times.append((time.perf_counter() - start) * 1e3)
        theirs_ms = statistics.median(times)
    print(f"points: {len(points)}  Open3D {o3d.__version__}")
    print(f"SavePointCloud median {ours_ms:.2f} ms, Open3D ASCII PLY median {theirs_ms:.2f} ms: "
          f"{theirs_ms / ours_ms:.1f}x faster (target >= 5x)")


if __name__ == "__main__":
    main()
