"""No leak: the library's images handed to NumPy are released with their
arrays. Resident memory is measured (not timed) around many calls."""

import os

import numpy as np
import pytest

import zebreconstruction as zr


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def growth(call, calls, warmup):
    for _ in range(warmup):
        call()
    before = resident_bytes()
    for _ in range(calls):
        call()
    return resident_bytes() - before


@pytest.mark.slow
def test_ten_thousand_depth_calls_keep_resident_memory_flat():
    frame = zr.sim.render(zr.sim.wall(1800.0), stream="single", color=False)
    cam = zr.Camera(stream="single")
    # Each depth image is 150 kB: a leak of every one would be 1.5 GB.
    grown = growth(lambda: cam.depth(frame.raw), calls=10_000, warmup=500)
    assert grown < 4 << 20, f"resident memory grew by {grown} bytes"


@pytest.mark.slow
def test_registration_and_clouds_keep_resident_memory_flat(dual_frame):
    cam = zr.Camera()
    depth = cam.depth(dual_frame.raw)

    def frame_work():
        cam.register(depth, dual_frame.nv12)
        cam.colored_cloud(depth, dual_frame.nv12)
        cam.cloud(depth, valid_only=True)
        zr.false_color(depth)

    # About 40 MB is allocated per round: a leak of any of it shows at once.
    grown = growth(frame_work, calls=30, warmup=5)
    assert grown < 16 << 20, f"resident memory grew by {grown} bytes"
