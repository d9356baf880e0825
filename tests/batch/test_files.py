"""The batch workers' picture writers (the file library's atomic writers on
NumPy arrays) and what bad arrays and paths give; runs under
AddressSanitizer too."""

import os

import numpy as np
import pytest
from PIL import Image

import zebreconstruction as zr
from zebreconstruction import _batch_io as io

H, W = 6, 8


def test_images_and_pictures_round_trip(tmp_path):
    depth = np.arange(H * W, dtype=np.uint16).reshape(H, W) * 1000
    grey = (np.arange(H * W, dtype=np.uint8) * 5).reshape(H, W)
    bgr = np.dstack([grey, grey // 2, 255 - grey]).copy()
    io.write_image(str(tmp_path / "d.png"), depth)
    io.write_image(str(tmp_path / "g.png"), grey)
    io.write_picture(str(tmp_path / "c.png"), bgr)
    np.testing.assert_array_equal(np.asarray(Image.open(tmp_path / "d.png")), depth)
    assert Image.open(tmp_path / "g.png").mode == "L"
    np.testing.assert_array_equal(np.asarray(Image.open(tmp_path / "g.png")), grey)
    np.testing.assert_array_equal(np.asarray(Image.open(tmp_path / "c.png")), bgr[:, :, ::-1])
    io.write_false_color(str(tmp_path / "f.png"), depth, 0, 7500)
    assert Image.open(tmp_path / "f.png").size[1] == H
    assert sorted(os.listdir(tmp_path)) == ["c.png", "d.png", "f.png", "g.png"]


@pytest.mark.parametrize("call, error, message", [
    (lambda d: io.write_image(d + "/x.png", np.zeros((H, W), np.float32)), TypeError, "uint8"),
    (lambda d: io.write_image(d + "/x.png", np.zeros((H, W, 2), np.uint16)), ValueError, "(H, W)"),
    (lambda d: io.write_image(d + "/x.png", np.zeros((0, W), np.uint16)), ValueError, "non-empty"),
    (lambda d: io.write_image(d + "/x.png", np.zeros((H, 2 * W), np.uint16)[:, ::2]), TypeError, "contiguous"),
    (lambda d: io.write_picture(d + "/x.png", np.zeros((H, W), np.uint8)), ValueError, "(H, W, 3)"),
    (lambda d: io.write_picture(d + "/x.png", np.zeros((H, W, 3), np.uint16)), TypeError, "uint8"),
    (lambda d: io.write_false_color(d + "/x.png", np.zeros((H, W), np.uint16), 500, 500), ValueError, "MIN < MAX"),
    (lambda d: io.write_image(d + "/missing/x.png", np.zeros((H, W), np.uint16)), zr.IoError, "missing/x.png"),
])
def test_bad_arrays_and_paths_raise_and_write_nothing(tmp_path, call, error, message):
    with pytest.raises(error) as caught:
        call(str(tmp_path))
    assert message in str(caught.value)
    assert os.listdir(tmp_path) == []
