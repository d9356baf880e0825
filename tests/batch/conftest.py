"""Fixtures of the batch tests: simulated recordings (written by zebrecon
simulate), the batch command run as a user runs it, the outputs of a
sequential run to compare against, and a check that no process started by
a test outlives it."""

import os
import shutil
import subprocess
import sys
import time
import uuid

import psutil
import pytest

PYTHON = "/usr/bin/python3"
ZEBRECON = os.environ.get("ZEBRECON", "zebrecon")
FRAMES = 12  # distinct simulated frames; longer recordings repeat them


def _simulate(out, frames, *extra):
    subprocess.run([ZEBRECON, "simulate", "--out", str(out), "--frames", str(frames),
                    "--temperature-step", "1", "--noise", "2", *extra],
                   check=True, stdout=subprocess.DEVNULL)
    return out


@pytest.fixture(scope="session")
def recording(tmp_path_factory):
    """A dual-frequency 640 x 480 recording of FRAMES frames with colour
    frames, its sidecar and its calibration (calib.yaml)."""
    return _simulate(tmp_path_factory.mktemp("sim") / "rec", FRAMES)


def repeat_recording(source, target, frames):
    """A recording of `frames` frames made of hard links to the frames of
    `source` in turn (so that it costs no disk and no simulation time)."""
    target.mkdir()
    stems = sorted(p.stem for p in source.glob("*.raw"))
    for i in range(frames):
        stem = stems[i % len(stems)]
        for ext in (".raw", ".nv12"):
            if (source / (stem + ext)).exists():
                os.link(source / (stem + ext), target / ("frame_%04d%s" % (i, ext)))
    for name in ("stream.yaml", "calib.yaml"):
        shutil.copy(source / name, target / name)
    return target


@pytest.fixture(scope="session")
def long_recording(recording, tmp_path_factory):
    """96 frames: long enough for a run to be interrupted in its middle."""
    return repeat_recording(recording, tmp_path_factory.mktemp("long") / "rec", 96)


def sequential(recording, calib, outputs, out_dir):
    """The outputs of every frame computed one after another in this process,
    with no cluster: what a distributed run must reproduce byte for byte."""
    from zebreconstruction import _batch_frames, _batch_work

    os.makedirs(out_dir, exist_ok=True)
    with open(calib, "rb") as f:
        config = _batch_work.RunConfig(f.read(), os.path.basename(calib), outputs,
                                       {"post_filter": True, "color_range": [0, 7500]},
                                       "zebreconstruction._batch_frames")
    proc = _batch_frames.Processor(config)
    for i in range(len(_batch_frames.frame_names(str(recording)))):
        proc.process(str(recording), i, str(out_dir))
    return out_dir


@pytest.fixture(scope="session")
def reference(recording, tmp_path_factory):
    """Depth and IR of `recording`, computed sequentially: {file: bytes}."""
    out = tmp_path_factory.mktemp("reference")
    sequential(recording, recording / "calib.yaml", ("depth", "ir"), out)
    return files_of(out)


def files_of(directory):
    """{name: bytes} of the outputs in `directory` (not the manifest, not
    hidden files)."""
    out = {}
    for name in os.listdir(directory):
        path = os.path.join(directory, name)
        if not name.startswith(".") and name != "manifest.json" and os.path.isfile(path):
            with open(path, "rb") as f:
                out[name] = f.read()
    return out


def hidden_files(directory):
    """Hidden files other than the run's lock file: temporaries left behind."""
    return sorted(n for n in os.listdir(directory)
                  if n.startswith(".") and n != ".zebrecon.lock")


def expected_for(reference, stems_of_source, frames):
    """What a recording of `frames` repeated frames gives, from the outputs
    of the source recording's frames."""
    out = {}
    for i in range(frames):
        src = stems_of_source[i % len(stems_of_source)]
        for suffix in ("_depth.png", "_ir.png"):
            out["frame_%04d%s" % (i, suffix)] = reference[src + suffix]
    return out


def batch_command(*args):
    return [PYTHON, "-m", "zebreconstruction.batch", *map(str, args)]


def run_batch(*args, timeout=120):
    """The batch command as a user runs it; CompletedProcess with text."""
    return subprocess.run(batch_command(*args), capture_output=True, text=True, timeout=timeout)


@pytest.fixture(autouse=True)
def no_process_left():
    """Marks every process the test starts (they inherit the environment)
    and fails the test if any of them still runs shortly after it ends."""
    marker = uuid.uuid4().hex
    os.environ["ZEB_BATCH_TEST"] = marker
    yield
    del os.environ["ZEB_BATCH_TEST"]
    me = os.getpid()

    def marked():
        found = []
        for p in psutil.process_iter(["pid"]):
            if p.pid == me:
                continue
            try:
                if p.environ().get("ZEB_BATCH_TEST") != marker or p.status() == psutil.STATUS_ZOMBIE:
                    continue
                # The test process's own multiprocessing helper, which a
                # cluster started in it launches once and which ends with it.
                if p.ppid() == me and "multiprocessing.resource_tracker" in " ".join(p.cmdline()):
                    continue
                found.append(p)
            except (psutil.NoSuchProcess, psutil.AccessDenied, psutil.ZombieProcess):
                pass
        return found

    deadline = time.monotonic() + 15
    left = marked()
    while left and time.monotonic() < deadline:
        time.sleep(0.2)
        left = marked()
    names = []
    for p in left:
        try:
            names.append(" ".join(p.cmdline())[:120])
            p.kill()
        except psutil.NoSuchProcess:
            pass
    assert not left, "processes left running: %s" % names
