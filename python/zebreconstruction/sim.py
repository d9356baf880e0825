"""The camera simulator: scenes of planes, boxes and spheres in depth-camera
coordinates (mm; x along the image columns, y along the rows, z along the
optical axis), and the raw frame, NV12 colour frame and true depth that the
camera pair records of them. Everything in the package can be tried without
a camera:

    scene = zr.sim.room()
    frame = zr.sim.render(scene)                  # dual-frequency 640 x 480
    depth = zr.Camera().depth(frame.raw)          # close to frame.depth
"""

from dataclasses import dataclass
from typing import Optional, Sequence, Tuple

import numpy as np

from . import _core

Vec3 = Tuple[float, float, float]

__all__ = ["Frame", "scene", "wall", "room", "render"]


def scene(planes: Sequence = (), boxes: Sequence = (), spheres: Sequence = ()):
    """A scene of infinite planes, axis-aligned boxes and spheres.

    - planes: ``(normal, offset, amplitude)``, the points P with
      normal . P = offset (the normal need not be unit length);
    - boxes: ``(min_corner, max_corner, amplitude)``;
    - spheres: ``(centre, radius, amplitude)``.

    Amplitude is the demodulated signal in sample counts (a few hundred is a
    well-lit surface; above about 1000 the taps clip and the pixel saturates).
    """
    s = _core._sim.Scene()
    for normal, offset, amplitude in planes:
        s.add_plane(tuple(normal), float(offset), float(amplitude))
    for lo, hi, amplitude in boxes:
        s.add_box(tuple(lo), tuple(hi), float(amplitude))
    for centre, radius, amplitude in spheres:
        s.add_sphere(tuple(centre), float(radius), float(amplitude))
    return s


def wall(distance: float = 2000.0, amplitude: float = 600.0):
    """A flat wall square to the camera at ``distance`` mm."""
    return scene(planes=[((0.0, 0.0, 1.0), distance, amplitude)])


def room():
    """A corner of a room 4 m away (back wall, floor, left wall) with two
    crates, a ball and a pillar in front, 0.8 m to 4.5 m from the camera."""
    return scene(
        planes=[((0.0, 0.0, 1.0), 4000.0, 500.0),     # back wall
                ((0.0, 1.0, 0.0), 1100.0, 650.0),     # floor, 1.1 m below the axis
                ((-1.0, 0.0, 0.2), 1800.0, 450.0)],   # left wall, slanted
        boxes=[((-900.0, 500.0, 2200.0), (-300.0, 1100.0, 2800.0), 700.0),
               ((300.0, 300.0, 1600.0), (900.0, 1100.0, 2000.0), 800.0)],
        spheres=[((0.0, 850.0, 3000.0), 250.0, 600.0),
                 ((700.0, -300.0, 800.0), 120.0, 400.0)],
    )


@dataclass
class Frame:
    """What the simulated camera pair records of a scene.

    raw:    (planes, 2H, 2W) uint16, the raw frame (4 planes dual-frequency,
            1 single-frequency), ready for ``Camera.depth``;
    depth:  (H, W) float32, the true depth along the optical axis, mm (0 where
            nothing is seen);
    amplitude: (H, W) float32, the true amplitude;
    expect: (H, W) uint8, 1 where the depth comes back as the truth, 2 where
            the pixel saturates, 0 where nothing is predicted;
    nv12:   (1620, 1920) uint8, the colour camera's NV12 frame (None when
            rendered with color=False);
    color_bgr, color_depth: the ideal colour (1080, 1920, 3) BGR and the
            depth-camera depth seen by each pixel of the undistorted colour
            image (float32 mm, 0 for none).
    """
    raw: np.ndarray
    depth: np.ndarray
    amplitude: np.ndarray
    expect: np.ndarray
    nv12: Optional[np.ndarray]
    color_bgr: Optional[np.ndarray]
    color_depth: Optional[np.ndarray]


def render(scene, device: str = "generic", stream: str = "dual", *, binned: bool = False,
           flip: str = "none", temperature: float = 25.0, noise: float = 0.0, seed: int = 1,
           calibration=None, color: bool = True) -> Frame:
    """Renders ``scene`` through the simulated camera.

    device, stream: as for ``Camera``; binned: 320 x 240 dual-frequency
    frames; flip: the orientation the raw frame is recorded in ('none',
    'vertical', 'horizontal', 'both'); temperature: sensor temperature, deg C;
    noise: Gaussian noise per raw sample (counts), seeded by ``seed``;
    calibration: the ``Calibration`` (or path) the camera has, None for the
    built-in defaults of device and stream; color: also render the colour
    frame (about a second for 1920 x 1080).
    """
    if calibration is not None and not isinstance(calibration, _core.Calibration):
        from . import read_calibration
        calibration = read_calibration(calibration)
    out = _core._sim.render(scene, device, stream, binned, flip, float(temperature),
                            float(noise), int(seed), calibration, bool(color))
    return Frame(**out)
