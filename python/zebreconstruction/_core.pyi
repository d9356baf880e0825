"""Type stubs and documentation of zebreconstruction's extension module.

Arrays: every frame operation reads its inputs where they lie when they are
C-contiguous arrays (or other buffers) of the right dtype, and makes one
contiguous copy of any other layout (slices, transposes). Images the library
allocates are handed to NumPy as they are: the array owns them. Every frame
operation releases the GIL. Shapes are (rows, columns): a depth image of the
dual-frequency stream is (480, 640), binned or single-frequency (240, 320).
"""

from os import PathLike
from typing import Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

U16 = npt.NDArray[np.uint16]
U8 = npt.NDArray[np.uint8]
F32 = npt.NDArray[np.float32]
PathArg = Union[str, PathLike]


class IoError(OSError):
    """A file the file library refused; the message names the file and what
    is wrong with it."""


class Intrinsics:
    """Five-coefficient Brown-Conrady lens record (OpenCV order) with the
    pinhole parameters in pixels."""
    aux0: float
    aux1: float
    k1: float
    k2: float
    p1: float
    p2: float
    k3: float
    fx: float
    fy: float
    cx: float
    cy: float
    width: int
    height: int
    def __init__(self) -> None: ...


class CalibrationRecord:
    """The calibration of the camera pair for one frame size, with the field
    names of the C++ record CameraCalibrationParam (and of the calibration
    file). Tables read as float32 NumPy views of the record: writing an
    element changes the record; assigning a sequence replaces the table
    (entries past its length become 0)."""
    header0: int
    header1: int
    label: str
    depthIntrinsics: Intrinsics
    colorIntrinsics: Intrinsics
    offset1: float
    offset2: float
    auxValue: float
    wigglingCount1: int
    wigglingTable1: F32   # 256
    wigglingCount2: int
    wigglingTable2: F32   # 256
    fppn1: F32            # 6: c0 + c1 x + c2 y + c3 x^2 + c4 x y + c5 y^2
    fppn2: F32
    auxCoeffs1: F32       # 4
    auxCoeffs2: F32
    auxInt: int
    auxMatrix: F32        # 12
    rotation: F32         # 9, depth -> colour, row-major
    translation: F32      # 3, depth -> colour, mm
    extrinsicAdjustCount: int
    extrinsicAdjust: F32  # 256; 0..2 rotation-vector increments, rad
    spareCount: int
    spareTable: F32       # 256
    def __init__(self) -> None: ...


class Calibration:
    """Both records Init takes: ``binned`` for 320-wide frames and ``full``
    for 640-wide frames, and the camera model and stream they were made for
    (None when unknown). Compared field by field, floats bit for bit;
    picklable."""
    binned: CalibrationRecord
    full: CalibrationRecord
    device: Optional[str]
    stream: Optional[str]
    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, binned: CalibrationRecord, full: CalibrationRecord) -> None: ...
    @staticmethod
    def defaults(device: str = "generic", stream: str = "dual") -> "Calibration":
        """The built-in default calibration the library installs for a camera
        model and stream."""


class Camera:
    """The library configured for one camera: model, stream and calibration.

    device: 'generic', 'model1' or 'model4'; stream: 'dual' (80 + 100 MHz,
    640 x 480 depth, or 320 x 240 from binned frames) or 'single' (40 MHz,
    320 x 240); calibration: None for the library's built-in defaults of the
    model and stream, a calibration file's path, or a ``Calibration``.

    The library has one instance per process. Each Camera keeps its own
    configuration and settings; before a frame operation the instance is
    re-initialised (SetType, Init) if another Camera used it last, and the
    Camera's settings are applied. So any number of Cameras with different
    calibrations are correct in one process, but alternating between them
    costs an initialisation per switch: keep to one Camera per process (or
    per worker) where speed matters. Calls from several threads are
    serialised on the instance and give the single-threaded results.
    """
    def __init__(self, device: str = "generic", stream: str = "dual",
                 calibration: Union[None, PathArg, Calibration] = None) -> None: ...
    @property
    def device(self) -> str: ...
    @property
    def stream(self) -> str: ...
    @property
    def calibration(self) -> Optional[Calibration]:
        """A copy of the calibration given, None for the built-in defaults."""
    post_filter: bool
    """The depth post-filter (3 x 3 median and edge filter), on by default."""
    flip: str
    """How the raw frames are oriented relative to the calibration: 'none',
    'vertical', 'horizontal' or 'both'. Depth and infrared images keep the
    raw frame's orientation; ``cloud``, ``register`` and ``colored_cloud``
    turn a depth image into the calibration's orientation first, so a
    flipped recording gives an upright cloud and registration."""
    distance_range: Tuple[int, int]
    """(min, max) mm that ``false_color`` spreads the palette over."""
    amplitude_threshold: int
    """Pixels of lower amplitude get no depth (the library's default 5;
    binned frames use half of it)."""
    @property
    def working_range(self) -> Tuple[int, int]:
        """The camera's fixed working range, (0, 7500) mm."""
    @property
    def raw_shapes(self) -> list:
        """The raw frame shapes the stream accepts, e.g. [(4, 960, 1280),
        (4, 480, 640)]."""

    def depth(self, raw: npt.ArrayLike) -> U16:
        """Depth in mm (0 = no depth; 1 = saturated in the dual-frequency
        stream) from a raw frame: uint16 (4, 960, 1280) or binned (4, 480,
        640) for 'dual', (1, 480, 640) or (480, 640) for 'single', or flat
        of the same length. Returns (480, 640) or (240, 320) uint16."""
    def ir(self, raw: npt.ArrayLike) -> U16:
        """Infrared image (0..255) of the raw frame, the depth image's shape."""
    def cloud(self, depth: npt.ArrayLike, *, valid_only: bool = False) -> F32:
        """Points (x, y, z) in mm, float32, x along the columns, y along the
        rows, z along the optical axis: (H, W, 3) organised with (0, 0, 0)
        where there is no depth, or with valid_only=True (N, 3) of the pixels
        with a depth (not 0 and, dual-frequency, not the saturation mark 1),
        in pixel order. A (1080, 1920) registered depth image gives the
        points through the colour camera's rays."""
    def register(self, depth: npt.ArrayLike, nv12: npt.ArrayLike) -> Tuple[U8, U16]:
        """Registers a depth image onto the 1920 x 1080 NV12 colour frame
        ((1620, 1920) or 3110400 uint8): returns the undistorted colour image
        (1080, 1920, 3) BGR uint8 and the depth aligned to it (1080, 1920)
        uint16. The depth image is copied (the library consumes its input)."""
    def colored_cloud(self, depth: npt.ArrayLike, nv12: npt.ArrayLike, *,
                      keep_hidden: bool = False) -> Tuple[F32, U8]:
        """A coloured point cloud: the points of ``cloud(depth, valid_only=True)``
        that the colour camera sees, (N, 3) float32 mm, and their colours
        (N, 3) RGB uint8, taken from the undistorted colour image where each
        point projects (``align_color_to_depth``). Points hidden from the
        colour camera behind a nearer surface, or outside its image, are
        dropped; with keep_hidden=True they are kept, coloured black."""
    def align_depth_to_color(self, depth: npt.ArrayLike, *, raw_color_grid: bool = False,
                             depth_camera_value: bool = False, step_fraction: float = 0.05,
                             min_step_mm: float = 30.0) -> U16:
        """Depth per colour pixel with a depth test (the nearest surface wins),
        (1080, 1920) uint16 mm, 0 where no depth pixel covers the colour pixel.
        By default on the undistorted colour image's grid and holding the
        colour camera's depth; raw_color_grid: on the raw (distorted) colour
        frame's grid; depth_camera_value: the depth camera's depth, the
        quantity ``register`` stores. Neighbouring depth pixels count as one
        surface when their depths differ by at most max(min_step_mm,
        step_fraction x the nearer depth)."""
    def align_color_to_depth(self, depth: npt.ArrayLike, color: npt.ArrayLike, *,
                             step_fraction: float = 0.05,
                             min_step_mm: float = 30.0) -> Tuple[U8, npt.NDArray[np.bool_]]:
        """Colour per depth pixel: (H, W, 3) BGR uint8, the colour of the
        undistorted colour image where the pixel's point projects, and
        (H, W) bool, True where the colour camera sees that point (False for
        no depth, hidden behind a nearer surface, or outside its image).
        ``color``: the NV12 frame (1620, 1920) or the undistorted BGR image
        (1080, 1920, 3) that ``register`` returns."""
    def false_color(self, depth: npt.ArrayLike) -> U8:
        """False-colour (H, W, 3) RGB uint8 of a depth image over
        ``distance_range`` (red near, blue far; black for no depth)."""
    def undistort(self, image: npt.ArrayLike, *, lens: Optional[str] = None) -> np.ndarray:
        """Nearest-neighbour resampling of an image through the lens model
        (C++ Undistort): a uint16 (H, W) image through the depth lens (of
        the record for its width: binned when 320), a uint16 (H, W, 3) or
        uint8 (H, W, 3) image through the colour lens; lens='depth' or
        'color' chooses the lens of an 8-bit image. Pixels whose source
        lies on or outside the image border become 0."""


def false_color(depth: npt.ArrayLike, range: Tuple[int, int] = (0, 7500)) -> U8:
    """False-colour (H, W, 3) RGB uint8 of any 2-D uint16 depth image over
    ``range`` = (min, max) mm."""
def color_bar() -> U8:
    """The legend palette, (360, 3) RGB uint8, near (red) to far (blue)."""
def algorithm_version() -> str:
    """The library's version text, "v0.1.3_202207301328"."""


class filters:
    """The library's image filters on 2-D uint16 images. Each returns a
    filtered copy; with inplace=True it filters the given array itself (which
    must then be writable and C-contiguous) and returns it. Images are at
    most 65535 x 65535."""
    @staticmethod
    def median_filter(image: npt.ArrayLike, *, inplace: bool = False) -> U16:
        """3 x 3 median of the interior (borders unchanged)."""
    @staticmethod
    def median_filter2(image: npt.ArrayLike, *, inplace: bool = False) -> U16:
        """3 x 3 median of every pixel, the window clipped at the border."""
    @staticmethod
    def mean_filter(image: npt.ArrayLike, *, inplace: bool = False) -> U16:
        """3 x 3 mean of every pixel, the window clipped at the border."""
    @staticmethod
    def pixel_filter(image: npt.ArrayLike, inner_threshold: int, outer_threshold: int, *,
                     inplace: bool = False) -> U16:
        """Fills holes (0) with the most frequent value of their 5 x 5
        neighbourhood when enough neighbours hold it."""
    @staticmethod
    def bilateral_fiter(image: npt.ArrayLike, *, inplace: bool = False) -> U16:
        """The fixed bilateral filter (9 x 9 window, spatial sigma 3, range
        sigma 40; C++ BilateralFiter)."""
    @staticmethod
    def bilateral_filter(image: npt.ArrayLike, radius: int, sigma_spatial: float,
                         sigma_range: float, *, inplace: bool = False) -> U16:
        """Bilateral filter over a circular window (C++ Bilateral_Filter)."""
    @staticmethod
    def edge_filter(image: npt.ArrayLike, *, inplace: bool = False) -> U16:
        """The post-filter's edge test: removes pixels whose 2 x 2
        neighbourhood is not flat enough for their distance; clears the last
        two rows."""
    @staticmethod
    def edge_filter_mad(image: npt.ArrayLike, *, inplace: bool = False) -> U16:
        """Removes pixels whose mean absolute difference to their 3 x 3
        neighbours exceeds 3 % of their depth."""
    @staticmethod
    def okada_filter(image: npt.ArrayLike, *, inplace: bool = False) -> U16:
        """Flattens one-pixel spikes and pits along rows, then columns."""
    @staticmethod
    def speckle_filter(image: npt.ArrayLike, max_size: int, max_difference: int, *,
                       inplace: bool = False) -> U16:
        """Removes 4-connected regions of at most ``max_size`` pixels, pixels
        being connected when their depths differ by at most
        ``max_difference`` mm."""
    @staticmethod
    def bilinear_interpolation(image: npt.ArrayLike, x: float, y: float) -> float:
        """Bilinear sample at column x, row y (inside the image)."""
    @staticmethod
    def calc_fppn(samples: npt.ArrayLike, high_order_first: bool = False) -> list:
        """Least-squares quadratic surface through (N, 3) float32 rows
        (x, y, z): six coefficients."""

    class Kalman1:
        """One-state scalar Kalman filter."""
        estimate: float
        transition: float
        observation: float
        process_noise: float
        measurement_noise: float
        covariance: float
        gain: float
        def __init__(self, estimate: float, covariance: float) -> None: ...
        def filter(self, measurement: float) -> float: ...

    class Kalman2:
        """Two-state (value and rate) scalar Kalman filter."""
        def __init__(self, estimate: Sequence[float], covariance: Sequence[Sequence[float]]) -> None: ...
        def filter(self, measurement: float) -> float: ...
        @property
        def estimate(self) -> Tuple[float, float]: ...
        @property
        def gain(self) -> Tuple[float, float]: ...
        @property
        def covariance(self) -> Tuple[Tuple[float, float], Tuple[float, float]]: ...


def read_calibration(path: PathArg) -> Calibration:
    """A calibration file (YAML, both records) read and checked by the file
    library; IoError names the file, the field and what is wrong."""
def write_calibration(path: PathArg, calibration: Calibration) -> None:
    """Writes a calibration file atomically; floats as the shortest text
    that reads back to the same float."""
def check_calibration(calibration: Calibration) -> list:
    """What makes a calibration unusable (errors) or suspicious (warnings):
    [(severity 'error'|'warning', field, message)], in field order."""
def write_ply(path: PathArg, points: npt.ArrayLike, colors: Optional[npt.ArrayLike] = None, *,
              ascii: bool = False, valid_only: bool = False, unit: str = "mm",
              mask: Optional[npt.ArrayLike] = None) -> None:
    """Writes points ((H, W, 3) organised or (N, 3) float32, mm) with optional
    colours (same shape, RGB uint8) as binary little-endian PLY (ascii=True:
    ASCII PLY), atomically. valid_only: only points with z above 0; unit:
    'mm' or 'm'; mask: one entry per point, 0 drops it (or writes it as no
    point in an organised cloud)."""
def write_pcd(path: PathArg, points: npt.ArrayLike, colors: Optional[npt.ArrayLike] = None, *,
              valid_only: bool = False, unit: str = "mm",
              mask: Optional[npt.ArrayLike] = None) -> None:
    """Writes a binary PCD file; an organised cloud keeps its width and
    height and marks missing points NaN, as PCL does."""


class _Recording:
    """The file library's recording handle behind zebreconstruction.Recording."""
    def __init__(self, path: PathArg, stream: Optional[str], device: Optional[str],
                 flip: Optional[str]) -> None: ...
    def __len__(self) -> int: ...
    @property
    def directory(self) -> str: ...
    @property
    def calibration_path(self) -> Optional[str]: ...
    def info(self, index: int) -> dict: ...
    def read_raw(self, index: int) -> U16: ...
    def read_color(self, index: int) -> Optional[U8]: ...
