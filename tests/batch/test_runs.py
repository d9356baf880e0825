"""Batch runs on a local cluster: outputs, names and manifest, resume and
--force, the configuration built once per worker, and refused input."""

import hashlib
import io
import json
import os
import shutil

import numpy as np
import pytest
from PIL import Image

import zebreconstruction as zr
from zebreconstruction import batch

from conftest import FRAMES, files_of, hidden_files, run_batch


def test_outputs_match_a_sequential_run_and_the_manifest_describes_them(recording, reference, tmp_path):
    out = tmp_path / "out"
    run = run_batch(recording, "--calib", recording / "calib.yaml", "--out", out, "--workers", 2,
                    "--chunk", 4)
    assert run.returncode == 0, run.stderr
    assert "%d frames: %d done" % (FRAMES, FRAMES) in run.stdout
    got = files_of(out)
    assert got == reference
    assert hidden_files(out) == []

    manifest = json.loads((out / "manifest.json").read_text())
    assert manifest["failed"] == []
    assert [f["frame"] for f in manifest["frames"]] == ["frame_%04d" % i for i in range(FRAMES)]
    listed = {}
    for frame in manifest["frames"]:
        assert sorted(frame["outputs"]) == ["depth", "ir"]
        for files in frame["outputs"].values():
            for f in files:
                listed[f["file"]] = (f["size"], f["sha256"])
    assert listed == {name: (len(data), hashlib.sha256(data).hexdigest()) for name, data in got.items()}

    # The files hold what the library computes: depth in mm as 16-bit PNG,
    # the infrared image as 8-bit PNG. (A raw frame is its 16-bit samples.)
    cam = zr.Camera(device="generic", stream="dual", calibration=str(recording / "calib.yaml"))
    raw = np.fromfile(recording / "frame_0005.raw", dtype=np.uint16).reshape(4, 960, 1280)
    depth = np.asarray(Image.open(io.BytesIO(got["frame_0005_depth.png"])))
    ir = Image.open(io.BytesIO(got["frame_0005_ir.png"]))
    assert ir.mode == "L"
    np.testing.assert_array_equal(depth, cam.depth(raw))
    np.testing.assert_array_equal(np.asarray(ir), cam.ir(raw))


def test_resume_skips_complete_frames_and_force_recomputes(recording, reference, tmp_path):
    out = tmp_path / "out"
    calib = recording / "calib.yaml"
    first = batch.process([recording], calib, outputs=("depth", "ir"), out_dir=out, workers=2)
    assert (len(first.done), len(first.skipped), first.exit_code) == (FRAMES, 0, 0)

    # A frame missing one output, and a temporary a killed writer left.
    os.unlink(out / "frame_0007_ir.png")
    (out / ".frame_0003_depth.png.zebtmp-999999-0").write_bytes(b"partial")
    second = batch.process([recording], calib, outputs=("depth", "ir"), out_dir=out, workers=2)
    assert [e["frame"] for e in second.done] == ["frame_0007"]
    assert len(second.skipped) == FRAMES - 1
    assert files_of(out) == reference
    assert hidden_files(out) == []
    manifest = json.loads((out / "manifest.json").read_text())
    assert len(manifest["frames"]) == FRAMES

    nothing = batch.process([recording], calib, outputs=("depth", "ir"), out_dir=out)
    assert (len(nothing.done), len(nothing.skipped), nothing.workers) == (0, FRAMES, 0)

    forced = batch.process([recording], calib, outputs=("depth", "ir"), out_dir=out, workers=2, force=True)
    assert (len(forced.done), len(forced.skipped)) == (FRAMES, 0)
    assert files_of(out) == reference

    # A frame asked for another output is not complete.
    more = batch.process([recording], calib, outputs=("depth", "ir", "falsecolor"), out_dir=out, workers=2)
    assert len(more.done) == FRAMES
    assert sorted(n for n in files_of(out) if n.startswith("frame_0000")) == \
        ["frame_0000_depth.png", "frame_0000_falsecolor.png", "frame_0000_ir.png"]


def test_outputs_of_another_calibration_are_not_taken_as_done(recording, tmp_path):
    out = tmp_path / "out"
    batch.process([recording], recording / "calib.yaml", outputs=("depth",), out_dir=out, workers=1)
    other = tmp_path / "other.yaml"
    text = (recording / "calib.yaml").read_text()
    other.write_text(text + "\n# refitted\n")
    with pytest.raises(batch.BatchError, match="another calibration.*--force"):
        batch.process([recording], other, outputs=("depth",), out_dir=out, workers=1)
    redone = batch.process([recording], other, outputs=("depth",), out_dir=out, workers=1, force=True)
    assert len(redone.done) == FRAMES


def test_each_worker_builds_its_camera_once(recording, tmp_path):
    # Twelve one-frame tasks on two workers: the calibration reaches each
    # worker once and each worker process configures the library once.
    result = batch.process([recording], recording / "calib.yaml", outputs=("depth",),
                           out_dir=tmp_path / "out", workers=2, chunk_size=1)
    assert len(result.done) == FRAMES
    assert 1 <= len(result.builds) <= 2
    assert set(result.builds.values()) == {1}


def test_several_recordings_get_a_directory_each(recording, reference, tmp_path):
    a, b = tmp_path / "a", tmp_path / "b"
    for target in (a, b):
        shutil.copytree(recording, target, copy_function=os.link)
    run = run_batch(a, b, "--calib", recording / "calib.yaml", "--out", tmp_path / "out", "--workers", 2)
    assert run.returncode == 0, run.stderr
    assert files_of(tmp_path / "out" / "a") == reference
    assert files_of(tmp_path / "out" / "b") == reference
    manifest = json.loads((tmp_path / "out" / "manifest.json").read_text())
    assert {f["outputs"]["depth"][0]["file"] for f in manifest["frames"]} >= \
        {"a/frame_0000_depth.png", "b/frame_0000_depth.png"}


def test_a_directory_another_run_writes_into_is_refused(recording, tmp_path):
    # zebrecon holds this lock while it writes; so does a batch run.
    import fcntl

    out = tmp_path / "out"
    out.mkdir()
    with open(out / ".zebrecon.lock", "w") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        run = run_batch(recording, "--calib", recording / "calib.yaml", "--out", out)
    assert run.returncode == 1 and "another run is writing into this directory" in run.stderr
    assert files_of(out) == {}


@pytest.mark.parametrize("args, message", [
    (["{missing}", "--calib", "{calib}"], "missing"),
    (["{rec}", "--calib", "{garbage}"], "garbage.yaml"),
    (["{rec}", "--calib", "{unusable}"], "not a usable calibration:\n  full.depthIntrinsics.fx: 0 is not"),
    (["{rec}", "--calib", "{calib}", "--outputs", "depth,mesh"], "unknown output 'mesh'"),
    (["{rec}", "--calib", "{calib}", "--workers", "0"], "--workers"),
    (["{rec}", "{rec}", "--calib", "{calib}"], "share one output directory"),
])
def test_bad_input_is_refused_before_anything_is_written(recording, tmp_path, args, message):
    garbage = tmp_path / "garbage.yaml"
    garbage.write_text("not: [a calibration\n")
    # The full record's depth focal length (its third fx) set to 0.
    lines = (recording / "calib.yaml").read_text().splitlines(keepends=True)
    third_fx = [i for i, line in enumerate(lines) if line.strip().startswith("fx:")][2]
    lines[third_fx] = lines[third_fx].split("fx:")[0] + "fx: 0\n"
    unusable = tmp_path / "unusable.yaml"
    unusable.write_text("".join(lines))
    names = {"missing": tmp_path / "missing", "calib": recording / "calib.yaml", "garbage": garbage,
             "unusable": unusable, "rec": recording}
    out = tmp_path / "out"
    run = run_batch(*[a.format(**names) for a in args], "--out", out)
    assert run.returncode == 1
    assert run.stderr.startswith("zebrecon-batch: error: ") and message in run.stderr, run.stderr
    assert not out.exists() or files_of(out) == {}


@pytest.fixture(scope="session")
def straight_and_flipped(tmp_path_factory):
    """Two frames of the same scene recorded upright and upside down."""
    from conftest import _simulate

    base = tmp_path_factory.mktemp("flip")
    return (_simulate(base / "none", 2), _simulate(base / "vertical", 2, "--flip", "vertical"))


def test_every_output_by_name_and_upright_for_flipped_recordings(straight_and_flipped, tmp_path):
    import open3d as o3d

    names = {}
    for rec in straight_and_flipped:
        out = tmp_path / rec.name
        result = batch.process([rec], rec / "calib.yaml", outputs=batch.ALL_OUTPUTS, out_dir=out, workers=2)
        assert result.exit_code == 0 and len(result.done) == 2, result.failed
        names[rec.name] = sorted(files_of(out))
        assert set(result.output_seconds) >= set(batch.ALL_OUTPUTS)
    assert names["none"] == names["vertical"] == sorted(
        "frame_%04d%s" % (i, s) for i in range(2)
        for s in ("_depth.png", "_ir.png", ".ply", "_registered_depth.png", "_color.png",
                  "_falsecolor.png", "_colored.ply"))

    def cloud(rec, name):
        return np.asarray(o3d.io.read_point_cloud(str(tmp_path / rec / name)).points)

    # The depth image keeps the raw frame's orientation; the clouds are
    # upright whichever way the camera was mounted.
    straight = np.asarray(Image.open(tmp_path / "none" / "frame_0000_depth.png"))
    flipped = np.asarray(Image.open(tmp_path / "vertical" / "frame_0000_depth.png"))
    both = (straight > 0) & (flipped[::-1] > 0)
    assert both.mean() > 0.9
    assert np.percentile(np.abs(straight.astype(int) - flipped[::-1].astype(int))[both], 90) <= 10
    a, b = cloud("none", "frame_0000.ply"), cloud("vertical", "frame_0000.ply")
    assert a.shape == b.shape == (640 * 480, 3)  # organised
    valid = (a[:, 2] > 0) & (b[:, 2] > 0)
    assert valid.mean() > 0.9
    assert np.percentile(np.linalg.norm(a - b, axis=1)[valid], 90) <= 10
    a, b = cloud("none", "frame_0000_colored.ply"), cloud("vertical", "frame_0000_colored.ply")
    assert len(a) > 1000 and abs(len(a) - len(b)) < 0.02 * len(a)
    spread = a.std(axis=0)
    assert spread[1] > 100 and np.all(np.abs(a.mean(axis=0) - b.mean(axis=0)) < 0.05 * spread)
    # So is the depth registered onto the colour image.
    a = np.asarray(Image.open(tmp_path / "none" / "frame_0000_registered_depth.png")).astype(int)
    b = np.asarray(Image.open(tmp_path / "vertical" / "frame_0000_registered_depth.png")).astype(int)
    both = (a > 0) & (b > 0)
    assert both.sum() > 0.9 * (a > 0).sum() and np.percentile(np.abs(a - b)[both], 90) <= 10
    colours = np.asarray(o3d.io.read_point_cloud(str(tmp_path / "none" / "frame_0000_colored.ply")).colors)
    assert colours.shape == cloud("none", "frame_0000_colored.ply").shape and colours.std() > 0
    # The false colour carries its legend beside the picture.
    assert Image.open(tmp_path / "none" / "frame_0000_falsecolor.png").size[0] > 640
    assert Image.open(tmp_path / "none" / "frame_0000_color.png").size == (1920, 1080)


def test_outputs_equal_zebrecons_byte_for_byte(straight_and_flipped, tmp_path):
    import subprocess

    from conftest import ZEBRECON

    for rec in straight_and_flipped:
        tool, ours = tmp_path / ("tool-" + rec.name), tmp_path / ("batch-" + rec.name)
        for command in ("depth", "register", "colorize", "cloud"):
            # The batch's registered depth is MapDepthToRGB's, the tool's --mode map-depth-to-rgb.
            mode = ["--mode", "map-depth-to-rgb"] if command == "register" else []
            subprocess.run([ZEBRECON, command, str(rec), "-c", str(rec / "calib.yaml"), "-o", str(tool),
                            "-q", "-j", "1"] + mode, check=True)
        result = batch.process([rec], rec / "calib.yaml",
                               outputs=("depth", "ir", "registered", "falsecolor", "cloud"),
                               out_dir=ours, workers=1)
        assert result.exit_code == 0
        theirs, mine = files_of(tool), files_of(ours)
        assert sorted(theirs) == sorted(mine)
        if rec.name == "vertical":
            # Registration of flipped frames: held against the upright
            # recording in the test above.
            theirs = {n: b for n, b in theirs.items() if not n.endswith("_registered_depth.png")}
        for name in theirs:
            assert theirs[name] == mine[name], (rec.name, name)
