"""Zone files come from $TZDIR, then the system zoneinfo, then the tzdata
package. Each case runs in a fresh interpreter, since the search order is
read when kadmo_rs is imported; PYTHONTZPATH="" takes the system folders
out of it (as it does for Python's zoneinfo)."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

tzdata = pytest.importorskip("tzdata")
TZDATA_DIR = str(Path(tzdata.__file__).parent / "zoneinfo")

PROBE = """
import kadmo_rs as kd
print(kd.zone_search_path())
print(kd.Timestamp("2024-01-02 09:30:00", tz="America/New_York").value)
print(kd.Timestamp("2024-07-02 09:30:00", tz="America/New_York").value)
"""
# 14:30 UTC in January (EST, -5) and 13:30 UTC in July (EDT, -4).
WANT = [str(1704205800 * 10**9), str(1719927000 * 10**9)]


def run(tmp_path, tzdir=None, shadow_tzdata=False):
    env = {k: v for k, v in os.environ.items() if k not in ("TZDIR", "PYTHONTZPATH")}
    env["PYTHONTZPATH"] = ""
    paths = [p for p in sys.path if p]
    if shadow_tzdata:
        # A tzdata package without zone files, found before the real one.
        fake = tmp_path / "fake" / "tzdata"
        fake.mkdir(parents=True)
        (fake / "__init__.py").write_text("")
        paths.insert(0, str(fake.parent))
    env["PYTHONPATH"] = os.pathsep.join(paths)
    if tzdir:
        env["TZDIR"] = tzdir
    return subprocess.run([sys.executable, "-c", PROBE], env=env, capture_output=True, text=True, cwd=tmp_path)


def test_tzdir_is_read_first(tmp_path):
    r = run(tmp_path, tzdir=TZDATA_DIR, shadow_tzdata=True)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines()[1:] == WANT


def test_tzdata_package_serves_when_no_folder_has_the_zone(tmp_path):
    r = run(tmp_path)
    assert r.returncode == 0, r.stderr
    search, *values = r.stdout.splitlines()
    assert search == repr([TZDATA_DIR])
    assert values == WANT


def test_zone_unknown_without_any_source(tmp_path):
    r = run(tmp_path, tzdir=str(tmp_path), shadow_tzdata=True)
    assert r.returncode != 0 and "unknown timezone" in r.stderr
