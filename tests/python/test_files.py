"""Files through the file library: calibration files (its messages pass
through), recordings of the tool's simulator (indexing, slicing, colour
frames, timestamps, orientation), raw frame files and point-cloud files read
back by Open3D."""

import os
import pickle
import subprocess
from pathlib import Path

import numpy as np
import pytest

import zebreconstruction as zr


def simulate(directory: Path, *args):
    tool = os.environ.get("ZEB_TOOL")
    if not tool:
        pytest.fail("ZEB_TOOL (the zebrecon tool) is not set; run through ctest")
    subprocess.run([tool, "simulate", "--out", str(directory), *args], check=True,
                   capture_output=True)
    return directory


@pytest.fixture(scope="module")
def single_recording(tmp_path_factory):
    """Three single-frequency frames with colour frames and calib.yaml, and
    timestamps for two of them."""
    d = simulate(tmp_path_factory.mktemp("rec") / "single", "--stream", "single", "--frames", "3",
                 "--scene", "wall", "--noise", "1")
    (d / "timestamps.csv").write_text("frame,timestamp_us\nframe_0000.raw,1000\nframe_0002.raw,67000\n")
    return d


@pytest.mark.parametrize("case", ["dual", "dual_binned", "single"])
def test_calibration_file_of_cpp_reads_field_for_field(reference, case):
    read = zr.read_calibration(reference.dir / f"{case}.calib.yaml")
    expected = reference.calibration(case)
    expected.device, expected.stream = reference.cases[case]["device"], reference.cases[case]["stream"]
    assert read == expected
    # And a camera built on the file computes the C++ depth.
    cam = reference.camera(case)
    path_cam = zr.Camera(device=cam.device, stream=cam.stream, calibration=reference.dir / f"{case}.calib.yaml")
    path_cam.post_filter, path_cam.amplitude_threshold = cam.post_filter, cam.amplitude_threshold
    assert np.array_equal(path_cam.depth(reference.array(case, "raw")), reference.array(case, "depth"))


def test_calibration_round_trips_through_file_and_pickle(reference, tmp_path):
    cal = reference.calibration("dual")
    cal.full.offset1 = np.nextafter(np.float32(-312.25), np.float32(0))  # needs every digit
    zr.write_calibration(tmp_path / "c.yaml", cal)
    assert zr.read_calibration(tmp_path / "c.yaml") == cal
    assert pickle.loads(pickle.dumps(cal)) == cal
    changed = pickle.loads(pickle.dumps(cal))
    changed.binned.wigglingTable2[7] += 0.5
    assert changed != cal


def test_refused_calibration_files_raise_the_file_librarys_message(reference):
    bad = reference.manifest["bad_calibrations"]
    assert len(bad) == 4
    for entry in bad:
        assert entry["message"] != "(accepted)"
        path = reference.dir / entry["file"]
        with pytest.raises(zr.IoError) as caught:
            zr.read_calibration(path)
        assert str(caught.value) == entry["message"]
        assert isinstance(caught.value, OSError)
        with pytest.raises(zr.IoError, match="^" + str(path).replace(".", r"\.")):
            zr.Camera(calibration=str(path))


def test_check_calibration_reports_by_field(reference):
    cal = reference.calibration("dual")
    assert [f for f in zr.check_calibration(cal) if f[0] == "error"] == []
    cal.full.depthIntrinsics.fx = float("nan")
    cal.binned.offset1 = -50.0
    findings = zr.check_calibration(cal)
    fields = {(severity, field) for severity, field, _ in findings}
    assert ("error", "full.depthIntrinsics.fx") in fields
    assert any(field == "binned.offset1" for _, field in fields)


def test_recording_indexing_slicing_and_iteration(single_recording):
    rec = zr.Recording(single_recording)
    assert len(rec) == 3
    assert rec.stems == ["frame_0000", "frame_0001", "frame_0002"]
    for i, frame in enumerate(rec):
        expected = np.fromfile(single_recording / f"frame_{i:04d}.raw", np.uint16)
        assert frame.raw.shape == (1, 480, 640) and frame.raw.dtype == np.uint16
        assert np.array_equal(frame.raw.ravel(), expected)
        assert np.array_equal(frame.color.ravel(),
                              np.fromfile(single_recording / f"frame_{i:04d}.nv12", np.uint8))
        assert (frame.stream, frame.device, frame.flip, frame.index) == ("single", "generic", "none", i)
    assert [f.timestamp for f in rec] == [1000, None, 67000]
    assert rec[-1].stem == "frame_0002"
    tail = rec[1:]
    assert len(tail) == 2 and [f.stem for f in tail] == ["frame_0001", "frame_0002"]
    assert [f.stem for f in rec[::2]] == ["frame_0000", "frame_0002"]
    assert tail[0].index == 1
    with pytest.raises(IndexError):
        rec[3]
    assert rec.calibration() == zr.read_calibration(single_recording / "calib.yaml")
    cam = rec.camera()
    assert (cam.stream, cam.device, cam.flip) == ("single", "generic", "none")
    assert np.count_nonzero(cam.depth(rec[0].raw)) > 40000


def test_read_raw_and_stream_override(single_recording):
    raw = zr.read_raw(single_recording / "frame_0001.raw")
    assert np.array_equal(raw.ravel(), np.fromfile(single_recording / "frame_0001.raw", np.uint16))
    # A single-frequency file is no dual-frequency frame: the file library says so.
    with pytest.raises(zr.IoError, match="frame_0001.raw"):
        zr.read_raw(single_recording / "frame_0001.raw", stream="dual")


def test_recording_refuses_a_truncated_frame(single_recording, tmp_path):
    broken = tmp_path / "broken"
    broken.mkdir()
    for name in ("stream.yaml", "frame_0000.raw"):
        (broken / name).write_bytes((single_recording / name).read_bytes())
    (broken / "frame_0001.raw").write_bytes((single_recording / "frame_0001.raw").read_bytes()[:-2])
    with pytest.raises(zr.IoError, match="frame_0001.raw"):
        zr.Recording(broken)


@pytest.mark.slow
def test_flipped_recordings_give_upright_clouds(tmp_path):
    # The same scene recorded as calibrated and mirrored each way: the depth
    # images are mirrored, the clouds are not.
    clouds = {}
    for flip in ("none", "vertical", "horizontal", "both"):
        rec = zr.Recording(simulate(tmp_path / flip, "--binned", "--flip", flip, "--frames", "1"))
        cam = rec.camera()
        assert cam.flip == flip
        depth = cam.depth(rec[0].raw)
        clouds[flip] = cam.cloud(depth)
    upright = clouds["none"]

    def far_share(a, b):
        """Share of the pixels with a point in both where z differs by > 50 mm."""
        both = (a[..., 2] > 1) & (b[..., 2] > 1)
        assert both.mean() > 0.8
        return np.mean(np.abs(a[..., 2] - b[..., 2])[both] > 50.0)

    for flip in ("vertical", "horizontal", "both"):
        assert far_share(clouds[flip], upright) < 0.001, flip
    # Mirrored clouds would differ on much of the image: the check can fail.
    assert far_share(upright[::-1], upright) > 0.3
    assert far_share(upright[:, ::-1], upright) > 0.3


@pytest.mark.parametrize("writer,options", [
    ("ply", {}), ("ply", {"ascii": True}), ("ply", {"valid_only": True}), ("pcd", {"valid_only": True}),
])
def test_coloured_cloud_round_trip_through_open3d(dual_frame, tmp_path, writer, options):
    o3d = pytest.importorskip("open3d")
    cam = zr.Camera()
    depth = cam.depth(dual_frame.raw)
    points, colors = cam.colored_cloud(depth, dual_frame.nv12)
    path = tmp_path / f"cloud.{writer}"
    {"ply": zr.write_ply, "pcd": zr.write_pcd}[writer](path, points, colors, **options)
    back = o3d.io.read_point_cloud(str(path))
    # ASCII holds the shortest decimal of each float: exact once read as float32.
    assert np.array_equal(np.asarray(back.points).astype(np.float32), points)
    assert np.array_equal(np.round(np.asarray(back.colors) * 255).astype(np.uint8), colors)
    # And the same cloud handed over in memory.
    mem = zr.to_open3d(points, colors)
    assert np.array_equal(np.asarray(mem.points).astype(np.float32), points)


@pytest.mark.parametrize("call,exc,pattern", [
    (lambda p: zr.write_ply(p, np.zeros((5, 2), np.float32)), ValueError, r"points: expected \(H, W, 3\) or \(N, 3\)"),
    (lambda p: zr.write_ply(p, np.zeros((5, 3), np.float64)), TypeError, "points: expected dtype float32"),
    (lambda p: zr.write_ply(p, np.zeros((5, 3), np.float32), np.zeros((4, 3), np.uint8)), ValueError, "colors: expected one RGB"),
    (lambda p: zr.write_pcd(p, np.zeros((5, 3), np.float32), unit="inch"), zr.IoError, "unit"),
    (lambda p: zr.write_ply(p.parent / "missing" / "c.ply", np.zeros((5, 3), np.float32)), zr.IoError, "missing"),
])
def test_cloud_writers_refuse(tmp_path, call, exc, pattern):
    with pytest.raises(exc, match=pattern):
        call(tmp_path / "c.ply")
