"""Every operation of the package equals the C++ interface bit for bit on the
same frames: both streams, binned, flipped, defaults and a full calibration,
post-filter on and off. The expected arrays come from zeb_py_reference, which
calls the library from C++ as a host does."""

import numpy as np
import pytest

import zebreconstruction as zr
from conftest import CASES, FILTER_CASES


def assert_same(actual, expected):
    assert actual.dtype == expected.dtype
    assert actual.shape == expected.shape
    # Bit for bit, NaN included: compare the bytes.
    mismatch = np.count_nonzero(actual.view(np.uint8) != expected.view(np.uint8))
    assert mismatch == 0, f"{mismatch} bytes differ"


@pytest.fixture(scope="module")
def results(reference):
    """Every case run once through the package: {case: {output: array}}."""
    nv12 = reference.nv12()
    out = {}
    for case in CASES:
        cam = reference.camera(case)
        raw = reference.array(case, "raw")
        depth = cam.depth(raw)
        bgr, aligned = cam.register(depth, nv12)
        color_on_depth, visible = cam.align_color_to_depth(depth, nv12)
        out[case] = {
            "undistorted_depth": cam.undistort(depth),
            "undistorted_color": cam.undistort(bgr),
            "depth_to_color": cam.align_depth_to_color(depth),
            "depth_to_color_raw_grid": cam.align_depth_to_color(
                depth, raw_color_grid=True, depth_camera_value=True, min_step_mm=60.0),
            "color_to_depth": color_on_depth,
            "visible": visible.view(np.uint8),
            "depth": depth,
            "ir": cam.ir(raw),
            "cloud": cam.cloud(depth),
            "false_color": cam.false_color(depth),
            "registered_bgr": bgr,
            "registered_depth": aligned,
            "registered_cloud": cam.cloud(aligned),
        }
    return out


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("output", ["depth", "ir", "cloud", "false_color", "registered_bgr",
                                    "registered_depth", "registered_cloud", "depth_to_color",
                                    "depth_to_color_raw_grid", "color_to_depth", "visible",
                                    "undistorted_depth", "undistorted_color"])
def test_operation_equals_cpp(reference, results, case, output):
    assert_same(results[case][output], reference.array(case, output))


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("keep_hidden", [False, True])
def test_colored_cloud_is_the_cpp_cloud_with_the_aligned_colours(reference, case, keep_hidden):
    cam = reference.camera(case)
    depth = reference.array(case, "depth")
    points, colors = cam.colored_cloud(depth, reference.nv12(), keep_hidden=keep_hidden)
    # Built from the C++ results: the points with a depth (z is the pixel's
    # depth: not 0, and dual-frequency not the saturation mark 1) that the
    # colour camera sees.
    cloud = reference.array(case, "cloud").reshape(-1, 3)
    floor = 0 if reference.cases[case]["stream"] == "single" else 1
    keep = cloud[:, 2] > floor
    if not keep_hidden:
        keep &= reference.array(case, "visible").ravel() == 1
    assert_same(points, cloud[keep])
    assert_same(colors, reference.array(case, "color_to_depth").reshape(-1, 3)[keep][:, ::-1])


@pytest.mark.parametrize("case", CASES)
def test_valid_only_cloud_keeps_the_points_with_a_depth(reference, results, case):
    cam = reference.camera(case)
    cloud = reference.array(case, "cloud").reshape(-1, 3)
    floor = 0 if reference.cases[case]["stream"] == "single" else 1
    assert_same(cam.cloud(results[case]["depth"], valid_only=True), cloud[cloud[:, 2] > floor])


@pytest.mark.parametrize("case", CASES)
def test_frames_are_not_trivial(reference, results, case):
    # Guards the comparisons above against cases whose frames show nothing.
    depth = results[case]["depth"]
    assert np.count_nonzero(depth > 1) > depth.size // 2
    # Binned frames project one point per 3 x 3 colour pixels: sparse.
    assert np.count_nonzero(results[case]["registered_depth"]) > 1000
    assert np.count_nonzero(results[case]["visible"]) > depth.size // 4


@pytest.mark.parametrize("case", CASES)
def test_flat_raw_and_views_give_the_same_depth(reference, results, case):
    cam = reference.camera(case)
    raw = reference.array(case, "raw")
    assert_same(cam.depth(raw.ravel()), results[case]["depth"])
    # A strided view is read through one contiguous copy.
    doubled = np.repeat(raw.ravel(), 2)[::2]
    assert not doubled.flags.c_contiguous
    assert_same(cam.depth(doubled), results[case]["depth"])


@pytest.mark.parametrize("case", CASES)
def test_simulator_gives_the_cpp_simulators_frames(reference, case):
    c = reference.cases[case]
    calibration = reference.calibration(case)
    frame = zr.sim.render(reference.scene(), c["device"], c["stream"], binned=c["binned"],
                          flip=c["flip"], temperature=c["temperature"], noise=c["noise"],
                          seed=c["seed"], calibration=calibration, color=False)
    assert_same(frame.raw, reference.array(case, "raw"))
    assert_same(frame.depth, reference.array(case, "truth"))


def test_simulated_colour_frame_equals_cpp(reference):
    frame = zr.sim.render(reference.scene(), calibration=reference.calibration("dual"))
    assert_same(frame.nv12, reference.nv12())


FILTERS = {
    "median_filter": lambda a, **kw: zr.filters.median_filter(a, **kw),
    "median_filter2": lambda a, **kw: zr.filters.median_filter2(a, **kw),
    "mean_filter": lambda a, **kw: zr.filters.mean_filter(a, **kw),
    "pixel_filter": lambda a, **kw: zr.filters.pixel_filter(a, 3, 8, **kw),
    "bilateral_fiter": lambda a, **kw: zr.filters.bilateral_fiter(a, **kw),
    "bilateral_filter": lambda a, **kw: zr.filters.bilateral_filter(a, 3, 3.0, 40.0, **kw),
    "edge_filter": lambda a, **kw: zr.filters.edge_filter(a, **kw),
    "edge_filter_mad": lambda a, **kw: zr.filters.edge_filter_mad(a, **kw),
    "okada_filter": lambda a, **kw: zr.filters.okada_filter(a, **kw),
    "speckle_filter": lambda a, **kw: zr.filters.speckle_filter(a, 40, 25, **kw),
}


@pytest.mark.parametrize("case", FILTER_CASES)
@pytest.mark.parametrize("name", sorted(FILTERS))
def test_filter_equals_cpp(reference, case, name):
    depth = reference.array(case, "depth")
    expected = reference.array(case, "filter." + name)
    assert np.count_nonzero(expected != depth) > 0  # the filter had something to do
    before = depth.copy()
    assert_same(FILTERS[name](depth), expected)
    assert_same(depth, before)  # the copy was filtered, not the input
    inplace = depth.copy()
    result = FILTERS[name](inplace, inplace=True)
    assert_same(inplace, expected)
    assert np.shares_memory(result, inplace)


def test_results_do_not_depend_on_the_frame_before(reference):
    # The library reads the binning and calibration record the last depth
    # computation left behind; a full frame between a binned frame's depth
    # and its cloud or registration must not change them.
    cam = reference.camera("dual_binned")
    binned = reference.array("dual_binned", "depth")
    nv12 = reference.nv12()
    for before in ("dual_binned", "dual"):
        cam.depth(reference.array(before, "raw"))
        assert_same(cam.cloud(binned), reference.array("dual_binned", "cloud"))
        cam.depth(reference.array(before, "raw"))
        _, aligned = cam.register(binned, nv12)
        assert_same(aligned, reference.array("dual_binned", "registered_depth"))
        cam.depth(reference.array(before, "raw"))
        assert_same(zr.filters.speckle_filter(reference.array("dual_vertical", "depth"), 40, 25),
                    reference.array("dual_vertical", "filter.speckle_filter"))
