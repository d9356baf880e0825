"""Reads a PLY point cloud with Open3D and writes its points for the C++ test.

Usage: read_ply.py <cloud.ply> <points.bin>
points.bin: the point count as int64, then x, y, z of every point as float64.
"""
import sys

import numpy as np
import open3d as o3d

cloud = o3d.io.read_point_cloud(sys.argv[1], format="ply")
points = np.asarray(cloud.points, dtype=np.float64)
with open(sys.argv[2], "wb") as out:
    out.write(np.int64(points.shape[0]).tobytes())
    out.write(np.ascontiguousarray(points).tobytes())
