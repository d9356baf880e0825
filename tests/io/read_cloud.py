"""Reads a point-cloud file with another program's reader and prints what
that reader saw, for the point-cloud tests to compare with the points they
wrote.

usage: read_cloud.py READER WORKDIR FILE...
  READER: open3d, pcl, meshio or vtk. For pcl the file is converted by PCL's
  own tools (pcl_ply2pcd for PLY, pcl_pcd2ply for PCD) into the other
  format, binary, and that file is parsed here.
Prints for each file "== FILE", "<points> <1 if colours>" and then one line
per point, "x y z" (and "r g b" when coloured), the coordinates as exact
decimal doubles; "== FILE" and "error <message>" when the reader fails.
"""
import os
import subprocess
import sys

import numpy as np


def parse_binary_pcd(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, sizes, types, counts, points = [], [], [], [], 0
    pos = 0
    while True:
        end = data.index(b"\n", pos)
        line = data[pos:end].decode().strip()
        pos = end + 1
        if not line or line.startswith("#"):
            continue
        key, *values = line.split()
        if key == "FIELDS":
            fields = values
        elif key == "SIZE":
            sizes = [int(v) for v in values]
        elif key == "TYPE":
            types = values
        elif key == "COUNT":
            counts = [int(v) for v in values]
        elif key == "POINTS":
            points = int(values[0])
        elif key == "DATA":
            if values[0] != "binary":
                raise SystemExit("expected binary PCD data, found " + values[0])
            break
    kinds = {("F", 4): "<f4", ("U", 4): "<u4", ("U", 1): "u1", ("I", 4): "<i4"}
    dtype = np.dtype([(f"{n}{i}", kinds[(t, s)]) for n, t, s, c in zip(fields, types, sizes, counts)
                      for i in range(c)])
    rec = np.frombuffer(data[pos:pos + points * dtype.itemsize], dtype=dtype, count=points)
    xyz = np.stack([rec["x0"], rec["y0"], rec["z0"]], axis=1).astype(np.float64)
    colors = None
    for name in ("rgb0", "rgba0"):
        if name in rec.dtype.names:
            packed = rec[name].view("<u4")
            colors = np.stack([(packed >> 16) & 255, (packed >> 8) & 255, packed & 255], axis=1)
    return xyz, colors


def parse_binary_ply(path):
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode().splitlines()
    if "format binary_little_endian 1.0" not in header:
        raise SystemExit("expected a binary little-endian PLY")
    props, count, in_vertex = [], 0, False
    kinds = {"float": "<f4", "float32": "<f4", "double": "<f8", "uchar": "u1", "uint8": "u1",
             "int": "<i4", "uint": "<u4"}
    for line in header:
        words = line.split()
        if words[:2] == ["element", "vertex"]:
            count, in_vertex = int(words[2]), True
        elif words[:1] == ["element"]:
            in_vertex = False
        elif words[:1] == ["property"] and in_vertex:
            props.append((words[2], kinds[words[1]]))
    rec = np.frombuffer(data[end:], dtype=np.dtype(props), count=count)
    xyz = np.stack([rec["x"], rec["y"], rec["z"]], axis=1).astype(np.float64)
    colors = None
    if "red" in rec.dtype.names:
        colors = np.stack([rec["red"], rec["green"], rec["blue"]], axis=1)
    elif "rgb" in rec.dtype.names:
        packed = rec["rgb"].view("<u4")
        colors = np.stack([(packed >> 16) & 255, (packed >> 8) & 255, packed & 255], axis=1)
    return xyz, colors


def read_open3d(path, _):
    import open3d as o3d
    cloud = o3d.io.read_point_cloud(path, remove_nan_points=False, remove_infinite_points=False)
    xyz = np.asarray(cloud.points)
    colors = np.rint(np.asarray(cloud.colors) * 255.0).astype(int) if cloud.has_colors() else None
    return xyz, colors


def read_pcl(path, workdir):
    if path.endswith(".pcd"):
        out = os.path.join(workdir, "pcl_converted.ply")
        tool = "pcl_pcd2ply"
    else:
        out = os.path.join(workdir, "pcl_converted.pcd")
        tool = "pcl_ply2pcd"
    subprocess.run([tool, "-format", "1", path, out], check=True, capture_output=True)
    return parse_binary_pcd(out) if out.endswith(".pcd") else parse_binary_ply(out)


def read_meshio(path, _):
    import meshio
    mesh = meshio.read(path)
    xyz = np.asarray(mesh.points, dtype=np.float64)
    colors = None
    if "red" in mesh.point_data:
        # meshio 7 hands the uchar properties of a binary PLY back as int8:
        # the bytes are right, the sign is its own; read them as declared.
        colors = np.stack([np.asarray(mesh.point_data[c]).view(np.uint8) if mesh.point_data[c].dtype == np.int8
                           else mesh.point_data[c] for c in ("red", "green", "blue")], axis=1)
    return xyz, colors


def read_vtk(path, _):
    import vtk
    from vtk.util.numpy_support import vtk_to_numpy
    reader = vtk.vtkPLYReader()
    reader.SetFileName(path)
    reader.Update()
    out = reader.GetOutput()
    xyz = vtk_to_numpy(out.GetPoints().GetData()).astype(np.float64) if out.GetPoints() else np.zeros((0, 3))
    colors = None
    rgb = out.GetPointData().GetArray("RGB")
    if rgb is not None:
        colors = vtk_to_numpy(rgb)
    return xyz, colors


def main():
    reader, workdir = sys.argv[1:3]
    read = {"open3d": read_open3d, "pcl": read_pcl, "meshio": read_meshio, "vtk": read_vtk}[reader]
    lines = []
    for path in sys.argv[3:]:
        lines.append("== " + path)
        try:
            xyz, colors = read(path, workdir)
        except Exception as e:  # reported to the test, which names the file
            lines.append("error " + str(e).replace("\n", " "))
            continue
        lines.append(f"{len(xyz)} {0 if colors is None else 1}")
        for i, p in enumerate(xyz):
            line = " ".join(repr(float(v)) for v in p)
            if colors is not None:
                line += " " + " ".join(str(int(c)) for c in colors[i])
            lines.append(line)
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
