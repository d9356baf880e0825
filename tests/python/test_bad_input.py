"""Bad input raises an exception that says what was expected, before the
library sees a pointer: dtype, shape or length for the stream, emptiness,
contiguity and writability where written, the NV12 frame's size, names."""

import numpy as np
import pytest

import zebreconstruction as zr

DUAL_FULL = (4, 960, 1280)


@pytest.fixture(scope="module")
def dual():
    return zr.Camera()


@pytest.fixture(scope="module")
def single():
    return zr.Camera(stream="single")


def depth_image(h=480, w=640):
    return np.full((h, w), 1500, np.uint16)


NV12 = np.zeros((1620, 1920), np.uint8)

CASES = [
    # (camera, call, exception, message pattern)
    ("dual", lambda c: c.depth(np.zeros(DUAL_FULL, np.float32)), TypeError, "raw: expected dtype uint16, got float32"),
    ("dual", lambda c: c.depth(np.zeros(DUAL_FULL, np.int16)), TypeError, "expected dtype uint16, got int16"),
    ("dual", lambda c: c.depth([1, 2, 3]), TypeError, "expected dtype uint16"),
    ("dual", lambda c: c.depth(None), TypeError, "expected an array, got None"),
    ("dual", lambda c: c.depth(bytes(9830400)), TypeError, "expected dtype uint16, got uint8"),
    ("dual", lambda c: c.depth(np.zeros((4, 960, 1279), np.uint16)), ValueError,
     r"raw: expected a dual-frequency raw frame of shape \(4, 960, 1280\) \(flat: 4915200 samples\) "
     r"or \(4, 480, 640\) \(flat: 1228800 samples\), got shape \(4, 960, 1279\)"),
    ("dual", lambda c: c.depth(np.zeros(4915199, np.uint16)), ValueError, r"got shape \(4915199,\)"),
    ("dual", lambda c: c.depth(np.zeros((1, 480, 640), np.uint16)), ValueError, "dual-frequency raw frame"),
    ("dual", lambda c: c.depth(np.zeros((0, 960, 1280), np.uint16)), ValueError, r"raw is empty \(shape \(0, 960, 1280\)\)"),
    ("dual", lambda c: c.ir(np.zeros((960, 1280), np.uint16)), ValueError, "dual-frequency raw frame"),
    ("single", lambda c: c.depth(np.zeros(DUAL_FULL, np.uint16)), ValueError,
     r"single-frequency raw frame of shape \(1, 480, 640\) \(flat: 307200 samples\)"),
    ("single", lambda c: c.ir(np.zeros(307201, np.uint16)), ValueError, "single-frequency"),
    ("dual", lambda c: c.cloud(depth_image(480, 641)), ValueError,
     r"depth: expected a depth image of shape \(480, 640\), \(240, 320\) or \(1080, 1920\) for the dual-frequency stream, got shape \(480, 641\)"),
    ("dual", lambda c: c.cloud(depth_image().astype(np.float32)), TypeError, "depth: expected dtype uint16"),
    ("dual", lambda c: c.cloud(depth_image().ravel()), ValueError, r"got shape \(307200,\)"),
    ("single", lambda c: c.cloud(depth_image()), ValueError, r"\(240, 320\) or \(1080, 1920\) for the single-frequency stream"),
    ("dual", lambda c: c.register(depth_image(), np.zeros((1080, 1920), np.uint8)), ValueError,
     r"nv12: expected a 1920 x 1080 NV12 frame of shape \(1620, 1920\) or 3110400 bytes, got shape \(1080, 1920\)"),
    ("dual", lambda c: c.register(depth_image(), np.zeros(3110399, np.uint8)), ValueError, "nv12: expected a 1920 x 1080"),
    ("dual", lambda c: c.register(depth_image(), NV12.astype(np.uint16)), TypeError, "nv12: expected dtype uint8, got uint16"),
    ("dual", lambda c: c.register(depth_image(), np.zeros((0, 1920), np.uint8)), ValueError, "nv12 is empty"),
    ("dual", lambda c: c.register(depth_image(1080, 1920), NV12), ValueError, r"\(480, 640\) or \(240, 320\) for the dual"),
    ("dual", lambda c: c.colored_cloud(depth_image(), NV12[:-2]), ValueError, "nv12: expected"),
    ("dual", lambda c: c.false_color(depth_image().ravel()), ValueError, "expected a 2-D depth image"),
    ("dual", lambda c: c.undistort(depth_image(), lens="color"), ValueError,
     r"expected a uint16 image of shape \(H, W, 3\) for the colour lens"),
    ("dual", lambda c: c.undistort(np.zeros((48, 64, 3), np.uint8), lens="fisheye"), ValueError,
     "lens: expected 'depth' or 'color', got 'fisheye'"),
    ("dual", lambda c: c.undistort(np.zeros((48, 64), np.uint8)), ValueError,
     r"expected an 8-bit image of shape \(H, W, 3\)"),
    ("dual", lambda c: setattr(c, "flip", "upside-down"), ValueError,
     "flip: expected 'none', 'vertical', 'horizontal' or 'both', got 'upside-down'"),
]


@pytest.mark.parametrize("camera,call,exc,pattern", CASES)
def test_frame_operation_refuses(dual, single, camera, call, exc, pattern):
    cam = {"dual": dual, "single": single}[camera]
    with pytest.raises(exc, match=pattern):
        call(cam)


@pytest.mark.parametrize("kwargs,exc,pattern", [
    ({"device": "model2"}, ValueError, "device: expected 'generic', 'model1' or 'model4', got 'model2'"),
    ({"stream": "triple"}, ValueError, "stream: expected 'dual' or 'single', got 'triple'"),
    ({"calibration": 42}, TypeError, "calibration: expected None, a path or a zebreconstruction.Calibration"),
])
def test_camera_refuses(kwargs, exc, pattern):
    with pytest.raises(exc, match=pattern):
        zr.Camera(**kwargs)


READ_ONLY = np.zeros((48, 64), np.uint16)
READ_ONLY.flags.writeable = False


@pytest.mark.parametrize("image,pattern", [
    (READ_ONLY, "image is read-only; it is written in place"),
    (np.zeros((48, 128), np.uint16)[:, ::2], "image is not C-contiguous; it is written in place"),
    (np.zeros((48, 64), np.float32), "image: expected dtype uint16, got float32"),
    (np.zeros((2, 48, 64), np.uint16), r"expected a 2-D image \(height, width\), got shape \(2, 48, 64\)"),
    (np.zeros((0, 64), np.uint16), "image is empty"),
])
@pytest.mark.parametrize("name", ["median_filter", "edge_filter", "speckle_filter"])
def test_inplace_filter_refuses(image, pattern, name):
    args = {"speckle_filter": (10, 20)}.get(name, ())
    with pytest.raises((TypeError, ValueError), match=pattern):
        getattr(zr.filters, name)(image, *args, inplace=True)


def test_filters_read_views_they_do_not_write():
    # Without inplace a read-only or strided image is only read: fine.
    base = np.arange(48 * 128, dtype=np.uint16).reshape(48, 128) % 4000
    view = base[:, ::2]
    expected = zr.filters.median_filter(np.ascontiguousarray(view))
    assert np.array_equal(zr.filters.median_filter(view), expected)
    assert np.array_equal(zr.filters.median_filter(READ_ONLY), READ_ONLY)


@pytest.mark.parametrize("x,y", [(-0.5, 3.0), (63.5, 3.0), (2.0, 47.01), (float("nan"), 1.0)])
def test_bilinear_interpolation_stays_inside(x, y):
    with pytest.raises(ValueError, match=r"0 <= x <= 63 and 0 <= y <= 47"):
        zr.filters.bilinear_interpolation(READ_ONLY, x, y)


def test_bilinear_interpolation_at_the_far_corner():
    image = np.zeros((48, 64), np.uint16)
    image[47, 63] = 1000
    image[47, 62] = 600
    assert zr.filters.bilinear_interpolation(image, 62.5, 47.0) == 800.0


@pytest.mark.parametrize("kwargs,pattern", [
    ({"stream": "single", "binned": True}, "only the dual-frequency stream has binned frames"),
    ({"noise": -1.0}, "noise: expected a sigma >= 0"),
    ({"flip": "sideways"}, "flip: expected"),
])
def test_simulator_refuses(kwargs, pattern):
    with pytest.raises(ValueError, match=pattern):
        zr.sim.render(zr.sim.wall(), color=False, **kwargs)


def test_buffers_other_than_numpy_are_read_in_place(dual_frame):
    cam = zr.Camera()
    cam.post_filter = False
    expected = cam.depth(dual_frame.raw)
    view = memoryview(dual_frame.raw.tobytes()).cast("H")
    assert np.array_equal(cam.depth(view), expected)
