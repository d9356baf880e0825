"""Faults a batch run survives: a worker killed in the middle of a task, a
truncated frame inside a recording, and Ctrl-C followed by a resumed run."""

import json
import os
import signal
import subprocess
import threading
import time

import pytest
from distributed import Client, LocalCluster

from zebreconstruction import batch

from conftest import (FRAMES, batch_command, expected_for, files_of, hidden_files, repeat_recording,
                      run_batch)

STEMS = ["frame_%04d" % i for i in range(FRAMES)]


def _wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "timed out waiting for " + what
        time.sleep(0.01)


def _depth_files(out):
    try:
        return [n for n in os.listdir(out) if n.endswith("_depth.png")]
    except FileNotFoundError:
        return []


def test_killed_worker_task_is_rescheduled_and_nothing_is_lost_or_doubled(long_recording, reference, tmp_path):
    out = tmp_path / "out"
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, worker_dashboard_address="127.0.0.1:0",
                      scheduler_kwargs={"dashboard_address": "127.0.0.1:0"}) as cluster, \
            Client(cluster) as client:
        pids = client.run(os.getpid)
        box = {}
        runner = threading.Thread(target=lambda: box.update(result=batch.process(
            [long_recording], long_recording / "calib.yaml", outputs=("depth", "ir"), out_dir=out,
            client=client, chunk_size=12)))
        runner.start()
        try:
            # Kill a worker while it runs a task that has written part of its chunk.
            _wait_for(lambda: len(_depth_files(out)) >= 3, 60, "the first frames")
            busy = [w for w, keys in client.processing().items() if keys]
            assert busy and len(_depth_files(out)) < 96
            victim = pids[busy[0]]
            os.kill(victim, signal.SIGKILL)
        finally:
            runner.join(120)
        assert not runner.is_alive()
        result = box["result"]
        after = client.run(os.getpid)
        assert victim not in after.values()

    assert result.failed == [] and result.not_run == 0
    assert len(result.done) == 96
    frames = [(e["recording"], e["index"]) for e in json.loads((out / "manifest.json").read_text())["frames"]]
    assert sorted(frames) == sorted(set(frames)) and len(frames) == 96
    assert files_of(out) == expected_for(reference, STEMS, 96)
    assert hidden_files(out) == []


def test_truncated_frame_is_reported_and_the_others_are_done(recording, reference, tmp_path):
    rec = repeat_recording(recording, tmp_path / "rec", FRAMES)
    bad = rec / "frame_0004.raw"
    data = bad.read_bytes()
    bad.unlink()  # a hard link: write a separate, shorter file
    bad.write_bytes(data[: len(data) // 2])
    out = tmp_path / "out"
    run = run_batch(rec, "--calib", rec / "calib.yaml", "--out", out, "--workers", 2)
    assert run.returncode == 2, run.stderr
    assert "%d done" % (FRAMES - 1) in run.stdout and "1 failed" in run.stdout
    line = [l for l in run.stdout.splitlines() if "frame_0004" in l]
    assert line and "frame_0004.raw" in line[0] and str(len(data) // 2) in line[0], run.stdout
    print(line[0])
    expected = {n: b for n, b in reference.items() if not n.startswith("frame_0004")}
    assert files_of(out) == expected
    manifest = json.loads((out / "manifest.json").read_text())
    assert [(f["frame"], bool(f["reason"])) for f in manifest["failed"]] == [("frame_0004", True)]
    assert len(manifest["frames"]) == FRAMES - 1


@pytest.mark.parametrize("signum, to_group, status", [
    (signal.SIGINT, False, 130), (signal.SIGINT, True, 130), (signal.SIGTERM, False, 143),
], ids=["ctrl-c-command", "ctrl-c-terminal", "sigterm"])
def test_ctrl_c_stops_cleanly_and_the_next_run_resumes(long_recording, reference, tmp_path, signum, to_group,
                                                      status):
    # Ctrl-C at a terminal signals the whole foreground process group, the
    # workers of the local cluster included; `kill -INT` reaches the command alone.
    out = tmp_path / "out"
    args = [long_recording, "--calib", long_recording / "calib.yaml", "--out", out, "--workers", 2,
            "--chunk", 4]
    proc = subprocess.Popen(batch_command(*args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)
    try:
        _wait_for(lambda: len(_depth_files(out)) >= 4, 60, "the first frames")
        if to_group:
            os.killpg(proc.pid, signum)
        else:
            proc.send_signal(signum)
        stdout, stderr = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    assert proc.returncode == status, stderr
    assert "interrupted" in stdout
    assert hidden_files(out) == []
    expected = expected_for(reference, STEMS, 96)
    got = files_of(out)
    done = {n[: -len("_depth.png")] for n in got if n.endswith("_depth.png")}
    assert 0 < len(done) < 96
    # Finished frames are complete: both outputs, the bytes of a full run.
    assert got == {n: expected[n] for n in expected if n.rsplit("_", 1)[0] in done}
    manifest = json.loads((out / "manifest.json").read_text())
    assert {f["frame"] for f in manifest["frames"]} == done

    resumed = run_batch(*args)
    assert resumed.returncode == 0, resumed.stderr
    assert "%d already complete" % len(done) in resumed.stdout
    assert files_of(out) == expected
