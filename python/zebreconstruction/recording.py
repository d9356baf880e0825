"""Recordings: a directory of raw frames (``*.raw`` in name order) with its
stream sidecar, and optionally a calibration (``calib.yaml``), colour frames
(``<frame>.nv12``) and timestamps, as the camera software and ``zebrecon
simulate`` write them. Opened, listed and read by the file library."""

from dataclasses import dataclass
from typing import Iterator, List, Optional, Union

import numpy as np

from . import _core

__all__ = ["Recording", "RecordedFrame"]


@dataclass
class RecordedFrame:
    """One frame of a recording.

    raw: uint16 (planes, 2H, 2W), the raw frame; color: the NV12 colour frame
    (1620, 1920) uint8, or None when the recording has none for the frame;
    timestamp: microseconds, or None; stream, device, flip: how the frame was
    recorded (from the sidecar or the Recording's overrides)."""
    index: int
    path: str
    stem: str
    stream: str
    device: str
    flip: str
    timestamp: Optional[int]
    raw: np.ndarray
    color: Optional[np.ndarray]


class Recording:
    """A recording, as a sequence of ``RecordedFrame``: ``len(rec)``,
    ``rec[i]`` (negative indices too), ``rec[a:b:c]`` (a Recording of those
    frames), ``for frame in rec``. Each access reads the frame's files, so a
    recording of any length is processed in constant memory.

    path: the recording's directory, or one raw file. stream, device, flip
    override the sidecar's values. Raises IoError naming the file at fault
    when a frame's size does not fit its stream or a sidecar is bad.
    """

    def __init__(self, path, stream: Optional[str] = None, device: Optional[str] = None,
                 flip: Optional[str] = None):
        self._handle = _core._Recording(path, stream, device, flip)
        self._indices = range(len(self._handle))

    @property
    def directory(self) -> str:
        return self._handle.directory

    @property
    def calibration_path(self) -> Optional[str]:
        """The recording's calib.yaml, or None."""
        return self._handle.calibration_path

    def calibration(self) -> Optional["_core.Calibration"]:
        """The recording's calibration (read from calib.yaml), or None."""
        path = self.calibration_path
        return None if path is None else _core.read_calibration(path)

    def camera(self) -> "_core.Camera":
        """A Camera for the recording's frames: the stream, device and flip of
        its first frame and its calibration (the built-in defaults when it
        has none)."""
        first = self._handle.info(self._indices[0]) if len(self) else None
        if first is None:
            raise IndexError("the recording has no frames")
        cam = _core.Camera(device=first["device"], stream=first["stream"],
                           calibration=self.calibration())
        cam.flip = first["flip"]
        return cam

    def __len__(self) -> int:
        return len(self._indices)

    def __getitem__(self, key: Union[int, slice]):
        if isinstance(key, slice):
            view = object.__new__(Recording)
            view._handle = self._handle
            view._indices = self._indices[key]
            return view
        index = self._indices[key]  # IndexError outside the recording
        info = self._handle.info(index)
        return RecordedFrame(index=index, path=info["path"], stem=info["stem"],
                             stream=info["stream"], device=info["device"], flip=info["flip"],
                             timestamp=info["timestamp"], raw=self._handle.read_raw(index),
                             color=self._handle.read_color(index))

    def __iter__(self) -> Iterator[RecordedFrame]:
        for i in range(len(self)):
            yield self[i]

    def __repr__(self) -> str:
        return f"Recording({self.directory!r}, {len(self)} frames)"

    @property
    def stems(self) -> List[str]:
        """The frames' names without ".raw", in order."""
        return [self._handle.info(i)["stem"] for i in self._indices]


def read_raw(path, stream: Optional[str] = None, device: Optional[str] = None) -> np.ndarray:
    """The raw frame of one raw file, uint16 (planes, 2H, 2W): its layout from
    its size and stream (the ``stream`` given, else the file's sidecar;
    IoError when neither says)."""
    rec = Recording(path, stream=stream, device=device)
    if len(rec) != 1:
        raise ValueError(f"{path}: expected one raw file, found a recording of {len(rec)} frames")
    return rec[0].raw
