import os
import shutil
import subprocess
import sys
import tomllib
from pathlib import Path

import pytest

import kadmo_rs as kd

ROOT = Path(__file__).resolve().parents[2]


def test_checked_in_stubs_are_current(tmp_path):
    out = tmp_path / "kadmo_rs.pyi"
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p), "KADMO_STUBGEN": "1"}
    subprocess.run(
        [sys.executable, "-m", "nanobind.stubgen", "-q", "-m", "kadmo_rs", "-p",
         str(ROOT / "python" / "kadmo_rs.stubpatterns"), "-o", str(out)],
        check=True, env=env, capture_output=True,
    )
    assert (ROOT / "python" / "kadmo_rs.pyi").read_text() == out.read_text(), (
        "python/kadmo_rs.pyi is out of date: run make stubs"
    )


def test_version_is_the_project_version():
    with open(ROOT / "pyproject.toml", "rb") as f:
        assert kd.__version__ == tomllib.load(f)["project"]["version"]


@pytest.mark.skipif(shutil.which("mypy") is None and not __import__("importlib").util.find_spec("mypy"),
                    reason="mypy not installed")
@pytest.mark.parametrize("folder, target", [("examples", "."), ("python", "kadmo")])
def test_mypy_strict_passes(folder, target):
    env = {**os.environ, "MYPYPATH": str(ROOT / "python")}
    r = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", target],
                       cwd=ROOT / folder, env=env, capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr
