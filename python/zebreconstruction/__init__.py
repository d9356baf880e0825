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

__all__ = [
    "Calibration",
    "CalibrationRecord",
    "Camera",
    "Intrinsics",
    "IoError",
    "algorithm_version",
    "color_bar",
    "false_color",
    "filters",
    "sim",
    "to_open3d",
]

__version__ = "0.1.3"
