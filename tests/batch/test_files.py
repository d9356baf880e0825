"""The batch workers' file binding: frames read through the file library
with their sidecar, outputs written through its atomic writers, and what
bad arrays and files give (runs under AddressSanitizer too)."""

import os

import numpy as np
import pytest
from PIL import Image

import zebreconstruction as zr
from zebreconstruction import _batch_io as io

H, W = 6, 8


def read_binary_ply(path):
    """(header lines, records) of a binary little-endian PLY file."""
    data = open(path, "rb").read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode("ascii").splitlines()
    types = {"float": "<f4", "uchar": "u1"}
    fields = [(line.split()[2], types[line.split()[1]]) for line in header if line.startswith("property")]
    return header, np.frombuffer(data[end:], dtype=fields)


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


def test_clouds_organised_and_coloured(tmp_path):
    rng = np.random.default_rng(3)
    points = rng.uniform(-1000, 5000, (H, W, 3)).astype(np.float32)
    points[..., 2] = np.abs(points[..., 2]) + 1  # in front of the camera: valid points
    io.write_cloud(str(tmp_path / "o.ply"), points)
    header, rows = read_binary_ply(tmp_path / "o.ply")
    assert "format binary_little_endian 1.0" in header and "element vertex %d" % (H * W) in header
    np.testing.assert_array_equal(np.stack([rows["x"], rows["y"], rows["z"]], 1), points.reshape(-1, 3))

    flat = points.reshape(-1, 3)[:10].copy()
    colours = rng.integers(0, 256, (10, 3), dtype=np.uint8)
    io.write_cloud(str(tmp_path / "c.ply"), flat, colours)
    header, rows = read_binary_ply(tmp_path / "c.ply")
    np.testing.assert_array_equal(np.stack([rows["x"], rows["y"], rows["z"]], 1), flat)
    np.testing.assert_array_equal(np.stack([rows["red"], rows["green"], rows["blue"]], 1), colours)


def test_frames_read_with_their_sidecar(tmp_path):
    (tmp_path / "stream.yaml").write_text("%YAML:1.0\n---\nstream: single\ndevice: model1\nflip: vertical\n")
    raw = np.arange(640 * 480, dtype=np.uint16).reshape(1, 480, 640)
    raw.tofile(tmp_path / "f.raw")
    frame = io.read_frame(str(tmp_path / "f.raw"), True)
    np.testing.assert_array_equal(frame["raw"], raw)
    assert (frame["stem"], frame["stream"], frame["device"], frame["flip"]) == ("f", "single", "model1", "vertical")
    assert frame["color"] is None
    nv12 = np.random.default_rng(1).integers(0, 256, (1620, 1920), dtype=np.uint8)
    nv12.tofile(tmp_path / "f.nv12")
    np.testing.assert_array_equal(io.read_frame(str(tmp_path / "f.raw"), True)["color"], nv12)
    assert io.read_frame(str(tmp_path / "f.raw"))["color"] is None


def _bad_frames(tmp_path):
    (tmp_path / "stream.yaml").write_text("%YAML:1.0\n---\nstream: dual\n")
    np.zeros(1000, np.uint16).tofile(tmp_path / "short.raw")
    return tmp_path


@pytest.mark.parametrize("call, error, message", [
    (lambda d: io.write_image(d + "/x.png", np.zeros((H, W), np.float32)), TypeError, "uint8"),
    (lambda d: io.write_image(d + "/x.png", np.zeros((H, W, 2), np.uint16)), ValueError, "(H, W)"),
    (lambda d: io.write_image(d + "/x.png", np.zeros((0, W), np.uint16)), ValueError, "non-empty"),
    (lambda d: io.write_image(d + "/x.png", np.zeros((H, 2 * W), np.uint16)[:, ::2]), TypeError, "contiguous"),
    (lambda d: io.write_picture(d + "/x.png", np.zeros((H, W), np.uint8)), ValueError, "(H, W, 3)"),
    (lambda d: io.write_picture(d + "/x.png", np.zeros((H, W, 3), np.uint16)), TypeError, "uint8"),
    (lambda d: io.write_false_color(d + "/x.png", np.zeros((H, W), np.uint16), 500, 500), ValueError, "MIN < MAX"),
    (lambda d: io.write_cloud(d + "/x.ply", np.zeros((4, 3), np.float64)), ValueError, "float32"),
    (lambda d: io.write_cloud(d + "/x.ply", np.zeros((4, 2), np.float32)), ValueError, "(N, 3)"),
    (lambda d: io.write_cloud(d + "/x.ply", np.zeros((4, 3), np.float32), np.zeros((3, 3), np.uint8)),
     ValueError, "shaped as the points"),
    (lambda d: io.write_cloud(d + "/x.ply", np.zeros((4, 3), np.float32), np.zeros((4, 3), np.float32)),
     ValueError, "uint8"),
    (lambda d: io.write_image(d + "/missing/x.png", np.zeros((H, W), np.uint16)), zr.IoError, "missing/x.png"),
    (lambda d: io.read_frame(d + "/none.raw"), zr.IoError, "none.raw"),
    (lambda d: io.read_frame(d + "/short.raw"), zr.IoError, "2000 bytes"),
    (lambda d: io.check_calibration(d + "/short.raw"), zr.IoError, "short.raw"),
])
def test_bad_arrays_and_files_raise_and_write_nothing(tmp_path, call, error, message):
    directory = _bad_frames(tmp_path)
    before = sorted(os.listdir(directory))
    with pytest.raises(error) as caught:
        call(str(directory))
    assert message in str(caught.value)
    assert sorted(os.listdir(directory)) == before
