"""What runs on the workers: the run's configuration, sent to every worker
once as a worker plugin; the frame processor each worker process builds
once per configuration (the library keeps one instance per process); and
the task body, which processes one chunk of frames read by the worker
itself from the recording's path."""

import hashlib
import importlib
import os
import pickle
import signal
import time

from distributed import WorkerPlugin, get_worker

# How often a task asks the scheduler whether the run was stopped.
STOP_POLL_SECONDS = 0.25


class RunConfig:
    """Everything a worker needs besides the frames: the calibration file's
    bytes, the outputs and the settings. `key` identifies it."""

    def __init__(self, calibration, calibration_name, outputs, settings, work):
        self.calibration = bytes(calibration)
        self.calibration_name = calibration_name
        self.outputs = tuple(outputs)
        self.settings = dict(settings)
        self.work = work  # the module whose Processor processes frames
        digest = hashlib.sha256(self.calibration)
        digest.update(pickle.dumps((self.outputs, sorted(self.settings.items()), self.work)))
        self.key = digest.hexdigest()[:16]

    @property
    def calibration_sha256(self):
        return hashlib.sha256(self.calibration).hexdigest()


class ConfigPlugin(WorkerPlugin):
    """Carries a RunConfig to each worker once, including workers that join
    or are restarted during the run."""

    def __init__(self, config):
        self.config = config
        self.name = "zebrecon-batch-" + config.key

    def setup(self, worker):
        pass


# The frame processor of this process and the configuration it was built
# for. Only one is kept: the library has one instance per process.
_current = (None, None)
builds = 0  # how many frame processors this process has built


def _processor(config):
    global _current, builds
    key, proc = _current
    if key != config.key:
        _current = (None, None)
        del proc  # release the old camera before configuring the library anew
        proc = importlib.import_module(config.work).Processor(config)
        builds += 1
        _current = (config.key, proc)
    return proc


def prepare(plugin_name, recording, index):
    """Run on every worker before the frames are submitted: builds the frame
    processor and configures the library with one frame, so that a run's
    frame rate leaves out each worker's set-up. A frame that cannot be
    processed is left for its task to report."""
    try:
        _processor(get_worker().plugins[plugin_name].config).prepare(recording, index)
    except Exception:
        pass
    return os.getpid()


def run_chunk(plugin_name, recording, out_dir, indices, stop):
    """Processes the frames `indices` of `recording` into `out_dir`.
    Returns {"pid", "builds", "stopped", "cpu", "frames": [record, ...]}
    ("cpu": the worker process's CPU seconds meanwhile) where a
    record is {"index", "outputs": {output: [[file, size, sha256], ...]},
    "seconds": {output: s}} or {"index", "error": reason}. A frame that
    fails does not stop the others; a set `stop` event ends the chunk
    between frames."""
    config = get_worker().plugins[plugin_name].config
    cpu = time.process_time()
    records = []
    stopped = stop.is_set()
    last_poll = time.monotonic()
    if not stopped:
        proc = _processor(config)
        for index in indices:
            now = time.monotonic()
            if now - last_poll >= STOP_POLL_SECONDS:
                last_poll = now
                if stop.is_set():
                    stopped = True
                    break
            try:
                records.append(proc.process(recording, index, out_dir))
            except Exception as error:  # one bad frame must not end the chunk
                records.append({"index": index, "error": describe(error)})
    return {"pid": os.getpid(), "builds": builds, "stopped": stopped, "frames": records,
            "cpu": time.process_time() - cpu}


def describe(error):
    text = str(error).strip()
    return text if text else type(error).__name__


def file_record(path):
    """[name, size, sha256] of a file just written."""
    digest = hashlib.sha256()
    size = 0
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                break
            size += len(block)
            digest.update(block)
    return [os.path.basename(path), size, digest.hexdigest()]


def dask_setup(worker):
    """Preloaded into each worker process of a local cluster: Ctrl-C at the
    terminal reaches every process of the foreground group, and the workers
    leave it to the command, which stops them between frames and then shuts
    the cluster down."""
    try:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    except ValueError:  # not the main thread
        pass
