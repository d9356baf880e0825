"""The package as a user meets it: the type stubs describe the module that
is built, and Open3D interop works without being required."""

import ast
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import zebreconstruction as zr
from zebreconstruction import _core

STUB = Path(zr.__file__).with_name("_core.pyi")


def stub_names():
    """{qualified name: set of member names} of the stub's classes, and the
    module's top-level names under ''."""
    tree = ast.parse(STUB.read_text())
    names = {"": set()}

    def visit(body, prefix):
        for node in body:
            if isinstance(node, ast.ClassDef):
                qual = prefix + node.name
                names[""].add(qual) if not prefix else names.setdefault(prefix[:-1], set()).add(node.name)
                names.setdefault(qual, set())
                visit(node.body, qual + ".")
            elif isinstance(node, ast.FunctionDef):
                names.setdefault(prefix[:-1], set()).add(node.name)
            elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
                if prefix:
                    names.setdefault(prefix[:-1], set()).add(node.target.id)

    visit(tree.body, "")
    return names


def resolve(qual):
    obj = _core
    for part in qual.split("."):
        obj = getattr(obj, part)
    return obj


def public(obj):
    """Public names an object defines itself (not those it inherits)."""
    return {n for n in vars(obj) if not n.startswith("_")}


def test_stub_lists_what_the_module_has():
    names = stub_names()
    top = names.pop("")
    assert top - {"U16", "U8", "F32", "PathArg"} >= public(_core) - {"_sim"} - {"_configuration_count"}
    for qual in sorted(names):
        documented = {n for n in names[qual] if not n.startswith("_")}
        assert documented == public(resolve(qual)), qual


def test_to_open3d_without_open3d(monkeypatch):
    monkeypatch.setitem(sys.modules, "open3d", None)  # import open3d now fails
    with pytest.raises(ImportError, match="python3-open3d"):
        zr.to_open3d(np.zeros((4, 3), np.float32))


def test_to_open3d_keeps_points_and_colours(dual_frame):
    o3d = pytest.importorskip("open3d")
    cam = zr.Camera()
    depth = cam.depth(dual_frame.raw)
    points, colors = cam.colored_cloud(depth, dual_frame.nv12)
    cloud = zr.to_open3d(points, colors)
    assert isinstance(cloud, o3d.geometry.PointCloud)
    assert np.array_equal(np.asarray(cloud.points), points.astype(np.float64))
    assert np.array_equal(np.round(np.asarray(cloud.colors) * 255).astype(np.uint8), colors)
    # An organised cloud loses its empty pixels.
    organised = cam.cloud(depth)
    assert len(zr.to_open3d(organised).points) == np.count_nonzero(np.any(organised != 0, axis=2))


@pytest.mark.slow
def test_installed_package_imports_from_its_prefix(tmp_path):
    build = os.environ.get("ZEB_BUILD_DIR")
    if not build:
        pytest.fail("ZEB_BUILD_DIR is not set; run through ctest")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    site = prefix / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}" / "dist-packages"
    assert (site / "zebreconstruction" / "_core.pyi").is_file()
    script = ("import zebreconstruction as zr\n"
              "frame = zr.sim.render(zr.sim.wall(), stream='single', color=False)\n"
              "print(zr.__file__, int((zr.Camera(stream='single').depth(frame.raw) > 0).sum()))\n")
    env = dict(os.environ, PYTHONPATH=str(site))
    run = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                         cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    path, valid = run.stdout.split()
    assert path.startswith(str(site))
    assert int(valid) > 30000
    # The extension finds the installed library, not the build tree's.
    lib = subprocess.run(["ldd", str(next((site / "zebreconstruction").glob("_core*.so")))],
                         capture_output=True, text=True, env=env).stdout
    assert str(prefix) in lib.split("libzebreconstruction.so")[1].split("\n")[0]


def test_library_images_become_arrays_without_a_copy(dual_frame):
    # The images the library allocates are the arrays' memory, owned through
    # a capsule that releases them (the memory test checks the release).
    cam = zr.Camera()
    depth = cam.depth(dual_frame.raw)
    bgr, aligned = cam.register(depth, dual_frame.nv12)
    for a in (depth, bgr, aligned, zr.false_color(depth), zr.color_bar()):
        assert not a.flags.owndata
        assert type(a.base).__name__ == "PyCapsule"
        assert a.flags.writeable and a.flags.c_contiguous
