"""Run by `make check-wheel` inside a fresh virtual environment holding only
the repaired wheel: the extension must load its bundled libcctz and find
zones in the tzdata package, the system copies being hidden."""

import sys

import kadmo_rs as kd

assert "site-packages" in kd.__file__, kd.__file__

df = kd.DataFrame({"close": [1.0, 2.0, 3.0, 4.0]})
assert df["ma:2"].to_list()[1:] == [1.5, 2.5, 3.5]
ts = kd.Timestamp("2024-01-02 09:30:00", tz="America/New_York")
assert ts.value == 1704205800 * 10**9, ts.value
print(repr(df))

with open("/proc/self/maps") as f:
    cctz = sorted({line.split()[-1] for line in f if "libcctz" in line})
assert cctz and all(".libs/" in p for p in cctz), cctz
print("kadmo_rs", kd.__version__, "from", kd.__file__)
print("libcctz from", ", ".join(cctz))
print("zones from", kd.zone_search_path()[-1])
sys.exit(0)
