"""Fixtures of the Python package's tests: the reference results of the C++
interface (written once per session by the zeb_py_reference helper) and the
cameras and inputs that reproduce each of its cases."""

import json
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

import zebreconstruction as zr

SANITIZED = os.environ.get("ZEB_PY_SANITIZED") == "1"


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: long-running checks left out of sanitizer runs")


class Reference:
    """The helper's manifest and arrays."""

    def __init__(self, directory: Path):
        self.dir = directory
        self.manifest = json.loads((directory / "manifest.json").read_text())
        self.cases = {c["name"]: c for c in self.manifest["cases"]}

    def _load(self, entry):
        return np.fromfile(self.dir / entry["file"], dtype=entry["dtype"]).reshape(entry["shape"])

    def array(self, case: str, what: str) -> np.ndarray:
        return self._load(self.cases[case]["outputs"][what])

    def nv12(self) -> np.ndarray:
        return self._load(self.manifest["nv12"])

    def calibration(self, case: str):
        """The case's calibration rebuilt field by field from the manifest,
        or None for the built-in defaults."""
        spec = self.cases[case]["calibration"]
        if spec is None:
            return None
        records = {}
        for name in ("binned", "full"):
            rec = zr.CalibrationRecord()
            for field, value in spec[name].items():
                if isinstance(value, dict):
                    lens = getattr(rec, field)
                    for k, v in value.items():
                        setattr(lens, k, v)
                    setattr(rec, field, lens)
                else:
                    setattr(rec, field, value)
            records[name] = rec
        return zr.Calibration(binned=records["binned"], full=records["full"])

    def camera(self, case: str) -> "zr.Camera":
        c = self.cases[case]
        cam = zr.Camera(device=c["device"], stream=c["stream"], calibration=self.calibration(case))
        cam.flip = c["flip"]
        cam.post_filter = c["post_filter"]
        cam.amplitude_threshold = c["amplitude_threshold"]
        cam.distance_range = tuple(c["distance_range"])
        return cam

    def scene(self):
        s = self.manifest["scene"]
        return zr.sim.scene(planes=s["planes"], boxes=s["boxes"], spheres=s["spheres"])


@pytest.fixture(scope="session")
def reference(tmp_path_factory) -> Reference:
    helper = os.environ.get("ZEB_PY_REFERENCE")
    if not helper:
        pytest.fail("ZEB_PY_REFERENCE (the zeb_py_reference helper) is not set; run through ctest")
    out = tmp_path_factory.mktemp("reference")
    subprocess.run([helper, str(out)], check=True)
    return Reference(out)


CASES = ["dual", "dual_defaults", "dual_binned", "dual_vertical", "dual_horizontal",
         "dual_binned_both", "single", "single_model4"]
FILTER_CASES = ["dual_vertical", "dual_binned_both", "single_model4"]  # post-filter off


@pytest.fixture(scope="session")
def dual_frame():
    """A small, quick dual-frequency frame of a simulated wall and box."""
    scene = zr.sim.scene(planes=[((0, 0, 1), 2500.0, 600.0)],
                         boxes=[((-300, -200, 1200), (300, 200, 1500), 800.0)])
    return zr.sim.render(scene, color=True)
