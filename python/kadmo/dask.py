"""kadmo on Dask: directive columns computed inside the workers, per symbol
over that symbol's whole history, whatever the partitioning of the input.

    import kadmo.dask
    out = kadmo.dask.compute(ddf, ["ema:20", "rsi:14"], by="symbol", index="time")

Rows are shuffled so that each symbol's bars meet in one partition, then put
back in their original order within the symbol; the result holds the input's
columns followed by one column per directive (named as given), with rows
grouped by symbol in the partition the shuffle chose.
"""

from __future__ import annotations

from typing import Any, Sequence

import numpy as np

try:
    import dask.dataframe as dd
except ImportError as e:  # pragma: no cover - exercised only without the extra
    raise ImportError("kadmo.dask needs Dask: pip install 'kadmo[dask]'") from e

import kadmo_rs as kd

_PART = "__kadmo_partition"
_POS = "__kadmo_position"


def _tag(pdf: Any, partition_info: dict[str, Any] | None = None) -> Any:
    """Each row's place in the whole table: (partition number, position)."""
    pdf = pdf.copy()
    pdf[_PART] = np.int64(partition_info["number"] if partition_info else 0)
    pdf[_POS] = np.arange(len(pdf), dtype=np.int64)
    return pdf


def _directive_columns(pdf: Any, directives: Sequence[str], by: str, index: str | None) -> dict[str, Any]:
    """The directive columns of one partition that holds whole symbols, in
    the partition's row order."""
    n = len(pdf)
    if n == 0:
        frame = kd.from_pandas(pdf.iloc[:0].drop(columns=[by]))
        return {d: frame[d].to_numpy() for d in directives}
    order = np.lexsort((pdf[_POS].to_numpy(), pdf[_PART].to_numpy(), pdf[by].astype(str).to_numpy()))
    ordered = pdf.iloc[order].drop(columns=[_PART, _POS])
    u = kd.Universe.from_long(kd.from_pandas(ordered), by=by, index=index)
    u.compute(list(directives), threads=1)
    out = {}
    for d in directives:
        values = np.concatenate([u[s][d].to_numpy() for s in u.symbols])
        placed = np.empty(n, dtype=values.dtype)
        placed[order] = values
        out[d] = placed
    return out


def _compute_partition(pdf: Any, directives: Sequence[str], by: str, index: str | None) -> Any:
    cols = _directive_columns(pdf, directives, by, index)
    pdf = pdf.drop(columns=[_PART, _POS])
    for d, v in cols.items():
        pdf[d] = v
    return pdf


def compute(ddf: Any, directives: str | Sequence[str], by: str = "symbol", index: str | None = "time") -> Any:
    """Add one column per directive to a long Dask DataFrame, computed by
    kadmo in the workers over each symbol's whole history.

    The result equals ``kd.Universe.from_long(whole_table, by, index)
    .compute(directives)`` bit for bit: a symbol split across partitions
    does not restart its warm-up.

    Raises the error kadmo raises for the first failing symbol (when the
    result is computed), KeyError if ``by`` is not a column.
    """
    if isinstance(directives, str):
        directives = [directives]
    directives = list(directives)
    if by not in ddf.columns:
        raise KeyError(f"column {by!r} not found")
    tagged = ddf.map_partitions(_tag, meta=_tag(ddf._meta))
    shuffled = tagged.shuffle(on=by)
    meta = _compute_partition(_tag(ddf._meta), directives, by, index)
    return shuffled.map_partitions(_compute_partition, directives, by, index, meta=meta)
