"""The library's one instance shared by several cameras and threads: a frame
is always computed with the configuration of the camera that asks, calls
from several threads give the single-threaded results, and the GIL is free
while the library works."""

import sys
import threading
import time

import numpy as np
import pytest

import zebreconstruction as zr


def test_alternating_cameras_reinitialise_on_switch_only(reference):
    full, defaults = reference.camera("dual"), reference.camera("dual_defaults")
    raw_full, raw_defaults = reference.array("dual", "raw"), reference.array("dual_defaults", "raw")
    full.depth(raw_full)
    before = zr._core._configuration_count()
    for _ in range(3):
        assert np.array_equal(full.depth(raw_full), reference.array("dual", "depth"))
    assert zr._core._configuration_count() == before  # same camera: no Init
    for _ in range(2):
        # Each camera's own calibration, whichever ran last: the default
        # calibration on the fixture's frame would give other depths.
        assert np.array_equal(defaults.depth(raw_defaults), reference.array("dual_defaults", "depth"))
        assert np.array_equal(full.depth(raw_full), reference.array("dual", "depth"))
    assert zr._core._configuration_count() == before + 4


def test_calibrations_change_the_result(reference):
    # Without this the test above could pass with one calibration for both.
    raw = reference.array("dual", "raw")
    other = zr.Camera()
    other.post_filter = True
    assert not np.array_equal(other.depth(raw), reference.array("dual", "depth"))


def test_threads_give_the_single_threaded_results(reference):
    cases = ["dual", "dual_defaults", "dual_binned", "single", "dual_vertical"]
    nv12 = reference.nv12()
    work = []
    for case in cases:
        cam = reference.camera(case)
        work.append((case, cam, reference.array(case, "raw")))
    errors = []

    def run(case, cam, raw, rounds):
        try:
            for _ in range(rounds):
                depth = cam.depth(raw)
                assert np.array_equal(depth, reference.array(case, "depth")), f"{case} depth"
                assert np.array_equal(cam.ir(raw), reference.array(case, "ir")), f"{case} ir"
                assert np.array_equal(cam.cloud(depth), reference.array(case, "cloud")), f"{case} cloud"
                if case == "dual":
                    _, aligned = cam.register(depth, nv12)
                    assert np.array_equal(aligned, reference.array(case, "registered_depth"))
                filtered = zr.filters.speckle_filter(reference.array("dual_vertical", "depth"), 40, 25)
                assert np.array_equal(filtered, reference.array("dual_vertical", "filter.speckle_filter"))
        except Exception as exc:  # reported by the main thread
            errors.append(exc)

    threads = [threading.Thread(target=run, args=(*w, 3)) for w in work for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors


@pytest.mark.parametrize("operation", ["depth", "register", "filter"])
def test_gil_is_released_during_frame_operations(reference, operation):
    cam = reference.camera("dual")
    raw = reference.array("dual", "raw")
    depth = reference.array("dual", "depth")
    nv12 = reference.nv12()
    call = {
        "depth": lambda: cam.depth(raw),
        "register": lambda: cam.register(depth, nv12),
        "filter": lambda: zr.filters.bilateral_fiter(depth),
    }[operation]
    call()
    counter = [0]
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            counter[0] += 1
            time.sleep(0)  # lets the main thread have the GIL back between counts

    # With a switch interval this long, the spinning thread runs during the
    # calls below only if the calls release the GIL.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        worker = threading.Thread(target=spin)
        worker.start()
        start = counter[0]
        # Calls until the other thread has counted once: at once when the
        # calls release the GIL (a loaded machine may take a few calls to
        # schedule it), never when they hold it.
        deadline = time.monotonic() + 3.0
        while counter[0] == start and time.monotonic() < deadline:
            call()
        during = counter[0] - start
    finally:
        stop.set()
        sys.setswitchinterval(interval)
        worker.join()
    assert during > 0
