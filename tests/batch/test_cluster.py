"""A cluster started as separate processes, as on real machines: Dask's own
scheduler and two worker commands on 127.0.0.1, used through --scheduler."""

import json
import os
import subprocess
import time

from conftest import PYTHON, files_of, run_batch


def _start(args, log):
    return subprocess.Popen([PYTHON, "-m", *args], stdout=log, stderr=subprocess.STDOUT)


def test_separately_started_cluster(recording, reference, tmp_path):
    info = tmp_path / "scheduler.json"
    procs = []
    with open(tmp_path / "cluster.log", "w") as log:
        try:
            procs.append(_start(["distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                                 "--no-dashboard", "--dashboard-address", "127.0.0.1:0",
                                 "--scheduler-file", str(info)], log))
            deadline = time.monotonic() + 30
            while not info.exists():
                assert time.monotonic() < deadline and procs[0].poll() is None, "no scheduler"
                time.sleep(0.05)
            address = json.loads(info.read_text())["address"]
            assert address.startswith("tcp://127.0.0.1:")
            for _ in range(2):
                procs.append(_start(["distributed.cli.dask_worker", address, "--nthreads", "1",
                                     "--nworkers", "1", "--host", "127.0.0.1",
                                     "--no-dashboard", "--dashboard-address", "127.0.0.1:0"], log))
            run = run_batch(recording, "--calib", recording / "calib.yaml", "--out", tmp_path / "out",
                            "--scheduler", address, "--workers", 2, "--chunk", 3)
            assert run.returncode == 0, run.stderr
            assert "on 2 workers" in run.stdout
            assert files_of(tmp_path / "out") == reference
            # The same cluster named by the environment, as Dask's own tools take it.
            os.environ["DASK_SCHEDULER_ADDRESS"] = address
            try:
                again = run_batch(recording, "--calib", recording / "calib.yaml", "--out", tmp_path / "again")
            finally:
                del os.environ["DASK_SCHEDULER_ADDRESS"]
            assert again.returncode == 0, again.stderr
            assert "on 2 workers" in again.stdout
            assert files_of(tmp_path / "again") == reference
        finally:
            for p in reversed(procs):
                p.terminate()
            for p in reversed(procs):
                try:
                    p.wait(30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
