"""The per-frame work of a batch run, on a worker: read a recorded frame,
compute what the run asks for with the library, and write each output
through the I/O library's atomic writers under the name zebrecon gives it.
One Processor per worker process and configuration; it keeps one Camera
per camera model and stream and the recordings it has opened."""

import os
import tempfile
import time

import numpy as np

import zebreconstruction as zr

from . import _batch_io as io
from ._batch_outputs import NEEDS_COLOR, frame_files
from ._batch_work import file_record

# Calibration files are small text files.
CALIBRATION_LIMIT = 16 << 20

# What bad input raises here: the I/O library's refusals and the checks below.
ERRORS = (zr.IoError, OSError, ValueError)


def check_calibration(path):
    """Raises zr.IoError when the I/O library refuses the file, ValueError
    listing what would ruin every frame; returns the warnings, one line each."""
    findings = zr.check_calibration(zr.read_calibration(path))
    errors = ["%s: %s" % (field, text) for severity, field, text in findings if severity == "error"]
    if errors:
        raise ValueError("%s: not a usable calibration:\n  %s" % (path, "\n  ".join(errors)))
    return ["%s: %s" % (field, text) for severity, field, text in findings if severity != "error"]


def frame_names(path):
    """The stems of the recording's frames, in name order: the regular files
    (or links to them) whose name ends in ".raw", or the one raw file given.
    Each frame is read and checked by the worker that processes it, so that a
    damaged frame fails alone."""
    if os.path.isfile(path):
        return [os.path.basename(path)[:-4] if path.endswith(".raw") else os.path.basename(path)]
    if not os.path.isdir(path):
        raise ValueError("%s: no such recording" % path)
    return sorted(n[:-4] for n in os.listdir(path)
                  if n.endswith(".raw") and os.path.isfile(os.path.join(path, n)))


def frame_path(recording, stem):
    if os.path.isfile(recording):
        return recording
    return os.path.join(recording, stem + ".raw")


class Processor:
    def __init__(self, config):
        self.outputs = config.outputs
        self.post_filter = config.settings["post_filter"]
        self.color_range = tuple(config.settings["color_range"])
        # The calibration arrives as the file's bytes; the I/O library reads
        # it from a private copy, with the checks the client already passed.
        with tempfile.TemporaryDirectory(prefix="zebrecon-batch-") as tmp:
            path = os.path.join(tmp, config.calibration_name or "calib.yaml")
            with open(path, "wb") as f:
                f.write(config.calibration)
            self.calibration = zr.read_calibration(path)
        self.cameras = {}
        self.names = {}

    @staticmethod
    def _read(path, color):
        # The raw file alone, as a recording of one frame: its size is checked
        # against its sidecar's stream, so a damaged frame fails alone with
        # the reason. The colour frame is read only when an output needs it.
        handle = zr._core._Recording(path, None, None, None)
        frame = handle.info(0)
        frame["raw"] = handle.read_raw(0)
        frame["color"] = handle.read_color(0) if color else None
        return frame

    def _camera(self, frame):
        key = (frame["device"], frame["stream"])
        cam = self.cameras.get(key)
        if cam is None:
            cam = zr.Camera(device=key[0], stream=key[1], calibration=self.calibration)
            cam.post_filter = self.post_filter
            cam.distance_range = self.color_range
            self.cameras[key] = cam
        cam.flip = frame["flip"]
        return cam

    def _stem(self, recording, index):
        names = self.names.get(recording)
        if names is None:
            names = self.names[recording] = frame_names(recording)
        return names[index]

    def prepare(self, recording, index):
        """Configures the library for the frame's camera and stream by
        computing its depth once."""
        frame = self._read(frame_path(recording, self._stem(recording, index)), False)
        self._camera(frame).depth(frame["raw"])

    def process(self, recording, index, out_dir):
        seconds = {}
        t = time.perf_counter()

        def lap(key):
            nonlocal t
            now = time.perf_counter()
            seconds[key] = seconds.get(key, 0.0) + (now - t)
            t = now

        stem = self._stem(recording, index)
        path = frame_path(recording, stem)
        color = bool(NEEDS_COLOR.intersection(self.outputs))
        frame = self._read(path, color)
        raw, nv12 = frame["raw"], frame["color"]
        if color and nv12 is None:
            raise ValueError("%s: no colour frame (%s.nv12) for %s"
                             % (path, stem, ", ".join(sorted(NEEDS_COLOR & set(self.outputs)))))
        lap("read")
        cam = self._camera(frame)
        depth = cam.depth(raw)
        lap("compute depth")

        names = frame_files(stem, self.outputs)
        paths = {o: [os.path.join(out_dir, n) for n in files] for o, files in names.items()}
        for output in self.outputs:
            p = paths[output]
            if output == "depth":
                io.write_image(p[0], depth)
            elif output == "ir":
                io.write_image(p[0], np.minimum(cam.ir(raw), 255).astype(np.uint8))
            elif output == "cloud":
                zr.write_ply(p[0], cam.cloud(depth))
            elif output == "registered":
                bgr, aligned = cam.register(depth, nv12)
                io.write_image(p[0], aligned)
                io.write_picture(p[1], bgr)
            elif output == "falsecolor":
                io.write_false_color(p[0], depth, *self.color_range)
            elif output == "colored_cloud":
                points, colors = cam.colored_cloud(depth, nv12)
                zr.write_ply(p[0], points, colors)
            lap(output)
        files = {o: [file_record(path) for path in p] for o, p in paths.items()}
        return {"index": index, "outputs": files, "seconds": seconds}
