import re
from pathlib import Path

import numpy as np
import pytest

import kadmo_rs as kd

COMMANDS = kd.commands()
BY_NAME = {c["name"]: c for c in COMMANDS}


def ma_lookback(p, t):
    # Warm-up of each moving-average type, from the TA-Lib definitions.
    return {3: 2 * (p - 1), 4: 3 * (p - 1), 6: p, 7: 32, 8: 6 * (p - 1)}.get(t, max(p - 1, 0))


def example_args(c):
    return {a["name"]: (a["default"] if a["kind"] != "required" else 14) for a in c["args"]}


def test_registry_covers_every_command_once():
    names = [c["name"] for c in COMMANDS]
    assert len(names) == len(set(names))
    assert len({c["command"] for c in COMMANDS}) == 90
    assert sum(c["pattern"] for c in COMMANDS) == 61


@pytest.mark.parametrize(
    "name, args, series, result, lookback, window",
    [
        ("boll.upper", [("period", "usize", 20), ("deviations", "f64", 2.0)], ["close"], "float", "period - 1",
         "finite"),
        ("rsi", [("period", "required", None)], ["close"], "float", "period", "recursive"),
        ("hv", [("period", "required", None), ("bar_frame", "text", "1d"), ("periods_per_year", "i64", 252)],
         ["close"], "float", "period", "finite"),
        ("beta", [("period", "usize", 5)], ["close", None], "float", "period", "finite"),
        ("repeat", [("count", "usize", 1)], [None], "bool", "count - 1", "finite"),
        ("macd.signal", [("fast", "usize", 12), ("slow", "usize", 26), ("signal", "usize", 9)], ["close"], "float",
         "max(fast, slow) - 1 + signal - 1", "recursive"),
        ("style.hammer", [], ["open", "high", "low", "close"], "float", "11", "finite"),
    ],
)
def test_entries(name, args, series, result, lookback, window):
    c = BY_NAME[name]
    assert [(a["name"], a["kind"], a["default"]) for a in c["args"]] == args
    assert (c["series"], c["result"], c["lookback"], c["window"]) == (series, result, lookback, window)


def test_aliases_and_resumable():
    assert BY_NAME["macd.signal"]["aliases"] == ["macd.dea", "macd.s"]
    assert BY_NAME["macd"]["aliases"] == ["macd.dif"]
    assert BY_NAME["style.hammer"]["aliases"] == ["cdl.hammer"]
    assert BY_NAME["ema"]["resumable"] and not BY_NAME["wma"]["resumable"]


def test_examples_run_with_the_stated_result_and_lookback(bars):
    df = kd.DataFrame(bars)
    for c in COMMANDS:
        col = df[c["example"]]
        assert col.dtype == ("bool" if c["result"] == "bool" else "float64"), c["name"]
        env = {"MA": ma_lookback, "max": max, **example_args(c)}
        assert kd.directive_lookback(c["example"]) == eval(c["lookback"], env), c["name"]


def test_lookback_formulas_hold_away_from_the_defaults():
    # Distinct periods and a dema ma_type make a wrong slot or formula show.
    for c in COMMANDS:
        values = {}
        for i, a in enumerate(c["args"]):
            if a["name"].endswith("ma_type"):
                values[a["name"]] = 3
            elif a["kind"] in ("usize", "required") and a["name"] != "side":
                values[a["name"]] = 5 + 3 * i
            else:
                values[a["name"]] = a["default"] if a["kind"] != "required" else "bullish"
        text = c["name"] + ":" + ",".join(str(v) for v in values.values()) if values else c["name"]
        env = {"MA": ma_lookback, "max": max, **values}
        assert kd.directive_lookback(text) == eval(c["lookback"], env), (c["name"], text)


def test_defaults_are_what_canonical_names_drop():
    for c in COMMANDS:
        if any(a["kind"] == "required" for a in c["args"]) or None in c["series"]:
            continue
        assert kd.directive_stringify(c["example"]) == c["name"], c["name"]


def test_aliases_evaluate_to_the_entry(bars):
    df = kd.DataFrame(bars)
    for c in COMMANDS:
        for alias in c["aliases"]:
            suffix = c["example"][len(c["name"]):]
            np.testing.assert_array_equal(df[alias + suffix].to_numpy(), df[c["example"]].to_numpy())


def test_describe_prints_entries(capsys):
    kd.describe("BOLL")
    out = capsys.readouterr().out
    assert [l for l in out.splitlines() if not l.startswith(" ")] == ["boll", "boll.upper", "boll.lower"]
    assert 'example: df["boll.upper:20,2"]' in out and "also written: boll.u" in out
    kd.describe("macd.dea")
    out = capsys.readouterr().out
    assert out.startswith("macd.signal\n") and "lookback: max(fast, slow) - 1 + signal - 1" in out
    kd.describe("cdl.hammer")
    assert capsys.readouterr().out.startswith("style.hammer\n")
    kd.describe("style")
    assert "style.<pattern> for each candlestick pattern: 2crows," in capsys.readouterr().out
    for bad in ["nope", "boll.upperr", "macd.Signal"]:
        with pytest.raises(KeyError):
            kd.describe(bad)


def test_directive_reference_is_current():
    from kadmo import _docgen

    path = Path(__file__).resolve().parents[2] / "docs" / "directives.md"
    assert path.read_text(encoding="utf-8") == _docgen.generate(), (
        "docs/directives.md is out of date: run python -m kadmo._docgen"
    )


def test_reference_lists_every_command():
    text = (Path(__file__).resolve().parents[2] / "docs" / "directives.md").read_text(encoding="utf-8")
    for c in COMMANDS:
        assert f'df["{c["example"]}"]' in text, c["name"]
    assert re.search(r"^## Commands$", text, re.M)
