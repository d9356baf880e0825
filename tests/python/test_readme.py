"""The README's Python example runs as written, on a recording the tool
simulates."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

README = Path(os.environ.get("ZEB_SOURCE_DIR", Path(__file__).parents[2])) / "README.md"


def python_blocks():
    text = README.read_text()
    section = text.split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```python\n(.*?)```", section, re.S)


@pytest.mark.slow
def test_readme_example_runs_as_written(tmp_path):
    tool = os.environ.get("ZEB_TOOL")
    if not tool:
        pytest.fail("ZEB_TOOL (the zebrecon tool) is not set; run through ctest")
    example, simulator = python_blocks()[:2]
    subprocess.run([tool, "simulate", "--out", "sim", "--frames", "3"], cwd=tmp_path,
                   check=True, capture_output=True)
    run = subprocess.run([sys.executable, "-c", example], cwd=tmp_path, capture_output=True,
                         text=True)
    assert run.returncode == 0, run.stderr
    assert re.search(r"PointCloud with \d{5,} points", run.stdout)
    assert (tmp_path / "depth.png").stat().st_size > 10000
    assert (tmp_path / "cloud.ply").read_bytes().startswith(b"ply\nformat binary_little_endian")
    run = subprocess.run([sys.executable, "-c", "import zebreconstruction as zr\n" + simulator],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
