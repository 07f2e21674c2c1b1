"""A frame whose cached columns are stale after an append is refused by the
methods that derive a new frame from its values: they used to copy the
placeholder NaN of the new rows into plain columns of the result, where no
refresh would ever replace them."""

import numpy as np
import pytest

import kadmo_rs as kd

STALE = "stale computed"


def stale_frame():
    t = np.datetime64("2024-01-01", "ns") + np.arange(12) * np.timedelta64(1, "D")
    c = np.arange(1.0, 13.0)
    df = kd.DataFrame({"close": c[:10], "t": t[:10]})
    df["ema:3"]
    df.append(kd.DataFrame({"close": c[10:], "t": t[10:]}))
    return df


DERIVE = {
    "head": lambda d: d.head(20),
    "tail": lambda d: d.tail(2),
    "isna": lambda d: d.isna(),
    "notna": lambda d: d.notna(),
    "fillna": lambda d: d.fillna(0.0),
    "dropna": lambda d: d.dropna(),
    "drop": lambda d: d.drop(["t"], axis=1),
    "rename": lambda d: d.rename({"close": "c"}),
    "astype": lambda d: d.astype({"close": "float64"}),
    "set_index": lambda d: d.set_index("t"),
    "reset_index": lambda d: d.reset_index(),
    "sort_index": lambda d: d.sort_index(),
    "compare": lambda d: d > 0.0,
    "equals": lambda d: d.equals(d),
}


@pytest.mark.parametrize("name", DERIVE)
def test_derivations_refuse_a_stale_frame_and_change_nothing(name):
    df = stale_frame()
    with pytest.raises(ValueError, match=STALE):
        DERIVE[name](df)
    # After fulfill() the same call sees the refreshed values.
    df.fulfill()
    DERIVE[name](df)
    want = np.asarray(kd.DataFrame({"close": np.arange(1.0, 13.0)})["ema:3"])
    np.testing.assert_array_equal(np.asarray(df["ema:3"]), want)


def test_tail_after_fulfill_carries_the_refreshed_values():
    df = stale_frame()
    df.fulfill()
    want = np.asarray(kd.DataFrame({"close": np.arange(1.0, 13.0)})["ema:3"])[-2:]
    np.testing.assert_array_equal(np.asarray(df.tail(2)["ema:3"]), want)


def test_copy_keeps_the_stale_columns_refreshable():
    df = stale_frame()
    c = df.copy()
    want = np.asarray(kd.DataFrame({"close": np.arange(1.0, 13.0)})["ema:3"])
    np.testing.assert_array_equal(np.asarray(c["ema:3"]), want)
