"""process(): reprocesses recordings on a Dask cluster. The client lists
the frames, skips those whose outputs are complete, and submits chunks of
frames as tasks; the workers read the frames themselves from the
recordings' paths and write the outputs, so frame data never passes
through the scheduler. Scheduling, retries after a lost worker and all
transport are Dask's."""

import dataclasses
import fcntl
import importlib
import logging
import math
import os
import time
import uuid

from . import _batch_manifest as _manifest
from . import _batch_outputs as _outputs
from . import _batch_work as _work
from ._batch_progress import Progress, summary

__all__ = ["ALL_OUTPUTS", "BatchError", "BatchResult", "main", "process", "summary"]

ALL_OUTPUTS = _outputs.ALL_OUTPUTS
DEFAULT_WORK = "zebreconstruction._batch_frames"
DEFAULT_CHUNK = 32
# The lock file zebrecon takes too, so that the two never write into one
# directory at the same time.
LOCK_NAME = ".zebrecon.lock"

# How long an interrupted run waits for the tasks in flight to stop at a
# frame boundary before it abandons them.
STOP_GRACE_SECONDS = 30.0
# How long a run waits for an existing cluster's scheduler and workers.
WORKER_WAIT_SECONDS = 60


class BatchError(Exception):
    """Bad input found before anything was computed (a missing recording,
    a calibration the I/O library refuses, an output directory in use or
    made with another calibration)."""


@dataclasses.dataclass
class BatchResult:
    """What a run did. `done` and `skipped` hold manifest entries, `failed`
    {"recording", "frame", "index", "reason"}."""

    total: int
    done: list
    skipped: list
    failed: list
    not_run: int
    interrupted: bool
    seconds: float
    workers: int
    output_seconds: dict
    manifest: str
    builds: dict = dataclasses.field(default_factory=dict)  # worker pid -> frame processors it built
    warnings: list = dataclasses.field(default_factory=list)  # the calibration's, one line each
    cpu_seconds: float = 0.0  # CPU time of the workers' processes while they ran the tasks

    @property
    def fps(self):
        return len(self.done) / self.seconds if self.seconds > 0 else 0.0

    @property
    def exit_code(self):
        if self.interrupted:
            return 130
        return 2 if self.failed or self.not_run else 0


@dataclasses.dataclass
class _Recording:
    path: str      # absolute, as the workers open it
    label: str     # as the caller named it
    out_dir: str   # where its frames' outputs go
    prefix: str    # out_dir relative to the run's output directory ("" or "name/")
    names: list    # frame stems, in the recording's order


def _cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def _plan_recordings(recordings, out_dir, work):
    if isinstance(recordings, (str, os.PathLike)):
        recordings = [recordings]
    recordings = [os.fspath(r) for r in recordings]
    if not recordings:
        raise BatchError("no recordings given")
    labels = [os.path.basename(os.path.normpath(os.path.abspath(r))) for r in recordings]
    if len(recordings) > 1:
        seen = {}
        for r, label in zip(recordings, labels):
            if label in seen:
                raise BatchError("%s and %s: two recordings named %r would share one output directory"
                                 % (seen[label], r, label))
            seen[label] = r
    planned = []
    for r, label in zip(recordings, labels):
        try:
            names = list(work.frame_names(r))
        except work.ERRORS as error:
            raise BatchError(_work.describe(error)) from None
        if not names:
            raise BatchError("%s: no frames" % r)
        if len(recordings) > 1:
            sub, prefix = os.path.join(out_dir, label), label + "/"
        else:
            sub, prefix = out_dir, ""
        planned.append(_Recording(os.path.abspath(r), r, sub, prefix, names))
    return planned


def _lock(out_dir):
    path = os.path.join(out_dir, LOCK_NAME)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        os.close(fd)
        raise BatchError("%s: another run is writing into this directory" % out_dir) from None
    return fd


def _entry(rec, index, outputs_files):
    return {"recording": rec.label, "frame": rec.names[index], "index": index,
            "outputs": {o: [{"file": rec.prefix + name, "size": size, "sha256": sha}
                            for name, size, sha in files]
                        for o, files in outputs_files.items()}}


def _known_entry(previous, rec, index, outputs):
    """The frame's entry from an earlier manifest, if every file it lists
    still has its size; otherwise computed from the files."""
    files = {}
    for o, names in _outputs.frame_files(rec.names[index], outputs).items():
        files[o] = []
        for name in names:
            path = os.path.join(rec.out_dir, name)
            known = previous.get(rec.prefix + name)
            if known is not None and known["size"] == os.path.getsize(path):
                files[o].append([name, known["size"], known["sha256"]])
            else:
                files[o].append(_work.file_record(path))
    return _entry(rec, index, files)


def _chunks(todo, size):
    """[(recording number, [frame indices])], consecutive frames of one
    recording per chunk."""
    out = []
    for r, indices in todo:
        for start in range(0, len(indices), size):
            out.append((r, indices[start:start + size]))
    return out


def process(recordings, calibration, outputs=_outputs.ALL_OUTPUTS, out_dir=".", client=None, *,
            scheduler=None, workers=None, chunk_size=DEFAULT_CHUNK, force=False, post_filter=True,
            color_range=(0, 7500), progress=None, retries=2, _work_module=DEFAULT_WORK):
    """Reprocesses `recordings` (recording directories) with the calibration
    file `calibration` into `out_dir`, one output file per frame and output
    named as zebrecon names it (several recordings: one subdirectory each,
    named after the recording). `outputs` chooses among "depth", "ir",
    "cloud", "registered", "falsecolor", "colored_cloud".

    Runs on `client` when given; otherwise connects to `scheduler` (or
    $DASK_SCHEDULER_ADDRESS) or, without either, starts a local cluster of
    `workers` processes (default: one per core) with one thread each, and
    shuts it down at the end. With an existing cluster, `workers` is the
    number of workers to wait for.

    Frames whose outputs are all present are skipped unless `force`. A frame
    that cannot be read or processed is reported in `failed` with its
    reason; the others are done. Ctrl-C (KeyboardInterrupt) stops the
    workers between frames and returns with `interrupted` set; finished
    frames are complete and a later run resumes. Raises BatchError on bad
    input before anything is computed."""
    outputs = _outputs.check_outputs(outputs)
    if chunk_size < 1:
        raise BatchError("the chunk size must be at least 1")
    work = importlib.import_module(_work_module)
    calib_path = os.fspath(calibration)
    try:
        with open(calib_path, "rb") as f:
            calib_bytes = f.read(work.CALIBRATION_LIMIT + 1)
        warnings = work.check_calibration(calib_path)
    except work.ERRORS as error:
        raise BatchError(_work.describe(error)) from None
    settings = {"post_filter": bool(post_filter), "color_range": [int(v) for v in color_range]}
    config = _work.RunConfig(calib_bytes, os.path.basename(calib_path), outputs, settings, _work_module)

    out_dir = os.fspath(out_dir)
    recs = _plan_recordings(recordings, out_dir, work)
    locks = []
    try:
        for directory in dict.fromkeys([out_dir] + [rec.out_dir for rec in recs]):
            try:
                os.makedirs(directory, exist_ok=True)
            except OSError as error:
                raise BatchError("%s: cannot create directory: %s" % (directory, error.strerror)) from None
            locks.append(_lock(directory))
        result = _run(recs, config, outputs, out_dir, client, scheduler, workers, chunk_size, force,
                      progress, retries)
        result.warnings = list(warnings)
        return result
    finally:
        for fd in locks:
            os.close(fd)


def _wait_for_workers(client, n, where):
    from distributed import TimeoutError as DaskTimeout

    try:
        client.wait_for_workers(n, timeout=WORKER_WAIT_SECONDS)
    except DaskTimeout:
        have = len(client.scheduler_info()["workers"])
        raise BatchError("%s: %d worker%s after %d s, %d asked for"
                         % (where, have, "" if have == 1 else "s", WORKER_WAIT_SECONDS, n)) from None


def _check_previous(previous, config, out_dir, force):
    if previous is None or force:
        return {}
    made = previous.get("calibration", {}).get("sha256"), previous.get("settings")
    if made != (config.calibration_sha256, config.settings):
        raise BatchError("%s: its outputs were made with another calibration or other settings "
                         "(%s); --force recomputes them" % (out_dir, _manifest.NAME))
    return {f["file"]: f for frame in previous.get("frames", [])
            for files in frame["outputs"].values() for f in files}


def _remove_temporaries(recs, outputs):
    for rec in recs:
        names = [n for stem in rec.names for files in _outputs.frame_files(stem, outputs).values()
                 for n in files]
        for path in _outputs.stale_temporaries(rec.out_dir, names):
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass


def _run(recs, config, outputs, out_dir, client, scheduler, workers, chunk_size, force, progress,
         retries):
    try:
        previous = _check_previous(_manifest.read(out_dir), config, out_dir, force)
    except ValueError as error:
        raise BatchError(str(error)) from None
    _remove_temporaries(recs, outputs)

    total = sum(len(r.names) for r in recs)
    skipped, todo = [], []
    for r, rec in enumerate(recs):
        indices = []
        for i, stem in enumerate(rec.names):
            if not force and _outputs.is_complete(rec.out_dir, stem, outputs):
                skipped.append(_known_entry(previous, rec, i, outputs))
            else:
                indices.append(i)
        if indices:
            todo.append((r, indices))

    head = {"calibration": {"file": config.calibration_name, "sha256": config.calibration_sha256},
            "outputs": list(outputs), "settings": config.settings,
            "recordings": [rec.label for rec in recs]}
    _manifest.write(out_dir, dict(head, frames=skipped, failed=[]))

    done, failed, output_seconds, builds, cpu = [], [], {}, {}, [0.0]
    interrupted, n_workers, seconds = False, 0, 0.0
    pending_frames = sum(len(ix) for _, ix in todo)
    if pending_frames:
        import dask
        from distributed import Client, Event, LocalCluster, as_completed
        from distributed import TimeoutError as DaskTimeout

        cluster = None
        own_client = client is None
        try:
            if own_client:
                address = scheduler or os.environ.get("DASK_SCHEDULER_ADDRESS")
                if address:
                    try:
                        client = Client(address, set_as_default=False, timeout=WORKER_WAIT_SECONDS)
                    except (OSError, DaskTimeout) as error:
                        raise BatchError("%s: no scheduler answers: %s" % (address, error)) from None
                    _wait_for_workers(client, workers or 1, address)
                else:
                    # The workers' own start-up chatter, not their errors.
                    os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "error")
                    # Dask asks glibc to hand freed memory back at once, which
                    # makes every frame buffer fresh pages: a third of a frame's
                    # time. glibc's own adaptive thresholds keep them for reuse.
                    environ = dict(dask.config.get("distributed.nanny.pre-spawn-environ", {}))
                    environ.pop("MALLOC_TRIM_THRESHOLD_", None)
                    with dask.config.set({"distributed.nanny.pre-spawn-environ": environ}):
                        cluster = LocalCluster(
                            n_workers=workers or _cores(), threads_per_worker=1, processes=True,
                            host="127.0.0.1", silence_logs=logging.ERROR,
                            preload=["zebreconstruction._batch_work"],
                            # No dashboard; the HTTP endpoints Dask serves
                            # anyway listen on loopback only, on free ports.
                            dashboard_address=None, worker_dashboard_address="127.0.0.1:0",
                            scheduler_kwargs={"dashboard_address": "127.0.0.1:0"})
                    client = Client(cluster, set_as_default=False)
            elif workers:
                _wait_for_workers(client, workers, "the cluster")
            n_workers = len(client.scheduler_info()["workers"])
            plugin = _work.ConfigPlugin(config)
            client.register_worker_plugin(plugin, name=plugin.name)
            run_id = uuid.uuid4().hex[:12]
            stop = Event("zebrecon-batch-stop-" + run_id, client=client)

            size = max(1, min(chunk_size, math.ceil(pending_frames / (2 * max(n_workers, 1)))))
            chunks = _chunks(todo, size)
            first = recs[todo[0][0]]
            try:
                client.run(_work.prepare, plugin.name, first.path, todo[0][1][0])
            except Exception:
                pass  # a worker lost meanwhile: its tasks go elsewhere
            bar = Progress(pending_frames, enabled=progress)
            start = time.monotonic()
            futures, submitted, collected = {}, [], set()

            def collect(future):
                # What a chunk gives is recorded all at once, so that a
                # Ctrl-C in the middle leaves the chunk to be collected again.
                r, indices = futures[future.key]
                rec = recs[r]
                if future.status != "finished":
                    reason = "the task failed: " + _work.describe(future.exception())
                    lost = [{"recording": rec.label, "frame": rec.names[i], "index": i, "reason": reason}
                            for i in indices]
                    failed.extend(lost)
                    collected.add(future.key)
                    bar.advance(0, len(lost))
                    return
                result = future.result()
                good, bad, spent = [], [], {}
                for record in result["frames"]:
                    i = record["index"]
                    if "error" in record:
                        bad.append({"recording": rec.label, "frame": rec.names[i], "index": i,
                                    "reason": record["error"]})
                    else:
                        good.append(_entry(rec, i, record["outputs"]))
                        for o, s in record["seconds"].items():
                            spent[o] = spent.get(o, 0.0) + s
                done.extend(good)
                failed.extend(bad)
                for o, s in spent.items():
                    output_seconds[o] = output_seconds.get(o, 0.0) + s
                builds[result["pid"]] = max(builds.get(result["pid"], 0), result["builds"])
                cpu[0] += result["cpu"]
                collected.add(future.key)
                bar.advance(len(good), len(bad))

            try:
                for n, (r, indices) in enumerate(chunks):
                    rec = recs[r]
                    f = client.submit(_work.run_chunk, plugin.name, rec.path, rec.out_dir, indices, stop,
                                      key="zebrecon-batch-%s-%d" % (run_id, n), retries=retries,
                                      pure=False)
                    futures[f.key] = (r, indices)
                    submitted.append(f)
                for future in as_completed(submitted, loop=client.loop):
                    collect(future)
            except KeyboardInterrupt:
                # Tasks stop at their next frame; the queued ones return at
                # once. What is still running after the grace time is left.
                interrupted = True
                stop.set()
                remaining = [f for f in submitted if f.key not in collected]
                deadline = time.monotonic() + STOP_GRACE_SECONDS
                try:
                    while time.monotonic() < deadline and not all(f.done() for f in remaining):
                        time.sleep(0.02)
                    for future in remaining:
                        if future.done():
                            collect(future)
                except KeyboardInterrupt:
                    pass  # a second Ctrl-C: leave what still runs
            seconds = time.monotonic() - start
            bar.close()
            if not own_client:
                try:
                    client.unregister_worker_plugin(plugin.name)
                except Exception:
                    pass
        finally:
            if own_client and client is not None:
                client.close()
            if cluster is not None:
                cluster.close()
        _remove_temporaries(recs, outputs)

    order = {rec.label: r for r, rec in enumerate(recs)}
    frames = sorted(skipped + done, key=lambda e: (order[e["recording"]], e["index"]))
    failed.sort(key=lambda e: (order[e["recording"]], e["index"]))
    manifest = _manifest.write(out_dir, dict(head, frames=frames, failed=failed))
    finished = len(done) + len(failed)
    return BatchResult(total=total, done=done, skipped=skipped, failed=failed,
                       not_run=pending_frames - finished, interrupted=interrupted, seconds=seconds,
                       workers=n_workers, output_seconds=output_seconds, manifest=manifest,
                       builds=builds, cpu_seconds=cpu[0])


# --- the command ---------------------------------------------------------------

USAGE_EXIT = """exit status: 0 every frame done, 1 bad input (nothing computed),
2 some frames failed (listed in the summary), 130 interrupted by Ctrl-C,
143 stopped by SIGTERM (finished frames are complete; run again to resume)"""


def _parser():
    import argparse

    p = argparse.ArgumentParser(
        prog="zebrecon-batch",
        description="Reprocess recordings on a Dask cluster: a local one by default (one worker "
                    "process per core), or an existing one with --scheduler. Outputs have the names "
                    "and formats of zebrecon; manifest.json lists them with sizes and checksums.",
        epilog=USAGE_EXIT, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("recordings", nargs="+", metavar="RECORDING",
                   help="recording directories (several: one output subdirectory each)")
    p.add_argument("--calib", required=True, metavar="FILE", help="calibration file (YAML)")
    p.add_argument("--out", required=True, metavar="DIR", help="output directory")
    p.add_argument("--outputs", default="depth,ir", metavar="LIST",
                   help="comma-separated, from %s (default: depth,ir)" % ",".join(_outputs.ALL_OUTPUTS))
    p.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                   help="an existing cluster's scheduler (default: $DASK_SCHEDULER_ADDRESS, "
                        "else a local cluster)")
    p.add_argument("--workers", type=int, metavar="N",
                   help="local cluster: worker processes (default: one per core); existing "
                        "cluster: workers to wait for")
    p.add_argument("--chunk", type=int, default=DEFAULT_CHUNK, metavar="N",
                   help="frames per task (default %d)" % DEFAULT_CHUNK)
    p.add_argument("--force", action="store_true", help="recompute frames whose outputs exist")
    p.add_argument("--no-filter", action="store_true", help="switch off the depth post-filter")
    p.add_argument("--range", nargs=2, type=int, default=(0, 7500), metavar=("MIN", "MAX"),
                   help="false-colour range in mm (default 0 7500)")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress bar and no summary")
    return p


def main(argv=None):
    import signal
    import sys

    args = _parser().parse_args(argv)
    stopped_by = []

    def on_term(signum, frame):
        stopped_by.append(signum)
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_term)
    if args.workers is not None and args.workers < 1:
        print("zebrecon-batch: error: --workers must be at least 1", file=sys.stderr)
        return 1
    try:
        result = process(args.recordings, args.calib, outputs=args.outputs, out_dir=args.out,
                         scheduler=args.scheduler, workers=args.workers, chunk_size=args.chunk,
                         force=args.force, post_filter=not args.no_filter,
                         color_range=tuple(args.range), progress=False if args.quiet else None)
    except (BatchError, ValueError, OSError) as error:
        print("zebrecon-batch: error: %s" % error, file=sys.stderr)
        return 1
    except KeyboardInterrupt:  # while the cluster started: no frame was processed
        print("zebrecon-batch: interrupted before any frame was processed", file=sys.stderr)
        return 143 if stopped_by else 130
    for warning in result.warnings:
        print("zebrecon-batch: warning: %s" % warning, file=sys.stderr)
    if not args.quiet:
        print("\n".join(summary(result)))
    elif result.failed:
        for f in result.failed:
            print("zebrecon-batch: %s: %s" % (f["frame"], f["reason"]), file=sys.stderr)
    if result.interrupted:
        return 143 if stopped_by else 130
    return result.exit_code


if __name__ == "__main__":
    import sys

    sys.exit(main())
