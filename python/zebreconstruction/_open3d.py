"""Point clouds as Open3D objects, for users who have Open3D; the package
itself does not need it."""

import numpy as np


def to_open3d(points, colors=None):
    """An ``open3d.geometry.PointCloud`` of ``points`` (N, 3) or an organised
    (H, W, 3) cloud, in the points' own unit (mm from ``Camera.cloud``).

    ``colors``: (N, 3) or (H, W, 3) ``uint8`` RGB (0..255) or float (0..1),
    one per point. Points (0, 0, 0) of an organised cloud (no depth) are
    dropped together with their colours. Raises ImportError when Open3D is
    not installed.
    """
    try:
        import open3d as o3d
    except ImportError as exc:
        raise ImportError("to_open3d needs Open3D (Debian: python3-open3d)") from exc
    p = np.asarray(points, dtype=np.float64)
    if p.ndim == 3:
        p = p.reshape(-1, 3)
    if p.ndim != 2 or p.shape[1] != 3:
        raise ValueError(f"points: expected (N, 3) or (H, W, 3), got shape {np.shape(points)}")
    c = None
    if colors is not None:
        c = np.asarray(colors)
        c = c.reshape(-1, 3) if c.ndim == 3 else c
        if c.shape != p.shape:
            raise ValueError(f"colors: expected one RGB triple per point, shape {p.shape}, "
                             f"got {np.shape(colors)}")
        c = c.astype(np.float64) / 255.0 if c.dtype == np.uint8 else c.astype(np.float64)
    if np.ndim(points) == 3:
        keep = np.any(p != 0.0, axis=1)
        p = p[keep]
        c = c[keep] if c is not None else None
    cloud = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(p))
    if c is not None:
        cloud.colors = o3d.utility.Vector3dVector(c)
    return cloud
