"""libzebreconstruction for Python: depth, infrared, point clouds and
registration of the time-of-flight camera on NumPy arrays, its files and its
simulator.

    import zebreconstruction as zr
    cam = zr.Camera(device="generic", stream="dual", calibration="calib.yaml")
    depth = cam.depth(raw)            # (480, 640) uint16, mm
    points = cam.cloud(depth, valid_only=True)

The library keeps one instance per process; see ``Camera`` for what several
cameras in one process do.
"""

from . import _core
from ._core import (
    Calibration,
    CalibrationRecord,
    Camera,
    Intrinsics,
    IoError,
    algorithm_version,
    color_bar,
    false_color,
    filters,
)
from . import sim
from ._open3d import to_open3d
from ._core import check_calibration, read_calibration, write_calibration, write_pcd, write_ply
from .recording import RecordedFrame, Recording, read_raw

__all__ = [
    "Calibration",
    "CalibrationRecord",
    "Camera",
    "Intrinsics",
    "IoError",
    "RecordedFrame",
    "Recording",
    "algorithm_version",
    "check_calibration",
    "color_bar",
    "false_color",
    "filters",
    "read_calibration",
    "read_raw",
    "sim",
    "to_open3d",
    "write_calibration",
    "write_pcd",
    "write_ply",
]

__version__ = "0.1.3"
