"""Columnar market-bar frames with a built-in technical-indicator engine."""

from collections.abc import Sequence
import os


from collections.abc import Iterator, Mapping, Sequence
from typing import Any, ClassVar, SupportsIndex, overload
import numpy
import numpy.typing

class DataFrame:
    """
    A columnar table of market bars with cached directive (indicator) columns.

    data is a dict {name: values} (lists, NumPy arrays or Series), another kadmo
    DataFrame (its rows are shared copy-on-write), a pandas DataFrame or an Arrow
    table (any object with __arrow_c_stream__). Reading df["ma:20"] evaluates a
    directive and caches it as a column; appended bars make cached columns stale
    until they are read again or fulfill() runs.

    With time_frame (a TimeFrame or text such as "5m"), appended bars are folded
    into bars of that period; cumulators maps a column to how it folds ("first",
    "max", "min", "last", "sum"), the usual open/high/low/close/volume rules
    otherwise. See cumulate().

    Raises TypeError for another kind of data or a column name that is not str,
    ValueError for columns of unequal lengths, for cumulators without time_frame,
    or for time_frame on a frame without a datetime index.

    >>> df = kd.DataFrame({"close": [10.0, 11.0, 12.0, 13.0]})
    >>> df.shape
    (4, 1)
    >>> df["ma:2"].to_list()
    [nan, 10.5, 11.5, 12.5]
    """

    def __init__(self, data: dict[str, Any] | DataFrame, time_frame: str | TimeFrame | None = None, cumulators: dict[str, str] | None = None) -> None: ...

    def __len__(self) -> int: ...

    def __bool__(self) -> bool: ...

    @property
    def columns(self) -> list[str]: ...

    @property
    def dtypes(self) -> dict[str, str]: ...

    @property
    def shape(self) -> tuple[int, int]: ...

    @property
    def index(self) -> numpy.typing.NDArray[Any]: ...

    @property
    def index_name(self) -> object:
        """
        The row index's name (None when unnamed): the header of the index in to_csv, the column reset_index
        restores and the pandas index name. Assign a str to name it, None to clear it.

        >>> df = kd.DataFrame({"t": kd.to_datetime(["2024-01-02"]), "close": [1.0]}).set_index("t")
        >>> df.index_name
        't'
        >>> df.index_name = "time"
        >>> df.reset_index().columns
        ['time', 'close']
        """

    @index_name.setter
    def index_name(self, arg: str | None, /) -> None: ...

    @property
    def tz(self) -> str | None: ...

    def get_column(self, key: str) -> Series:
        """
        The column named key (or its alias) as a Series sharing the frame's storage; a cached directive column
        made stale by an append is refreshed first.

        Unlike df[key], key is never evaluated as a directive.
        Raises KeyError when there is no such column, DirectiveError when refreshing
        a stale directive column fails.

        >>> df = kd.DataFrame({"close": [1.0, 2.0]})
        >>> df.get_column("close").to_list()
        [1.0, 2.0]
        """

    def __contains__(self, key: str) -> bool: ...

    def __iter__(self) -> Iterator[str]: ...

    def to_numpy(self, dtype: str | None = None) -> numpy.typing.NDArray[Any]:
        """
        The values as a new 2-D NumPy array (rows x columns).

        float64 (ints, bools and datetimes as numbers) unless a column holds text,
        then dtype object; dtype casts the result (NumPy's astype). The index is not
        included.
        Raises ValueError when cached directive columns are stale (call fulfill()
        first) or when a text column is asked for as a float dtype.

        >>> kd.DataFrame({"a": [1.0, 2.0], "b": [3, 4]}).to_numpy().tolist()
        [[1.0, 3.0], [2.0, 4.0]]
        """

    def to_pandas(self) -> Any:
        """
        The frame as a pandas DataFrame: same columns, dtypes, index, index name and zone.

        Needs pandas (ImportError otherwise). Raises ValueError when cached directive
        columns are stale (call fulfill() first).

        >>> pdf = kd.DataFrame({"close": [1.0, 2.0]}).to_pandas()
        >>> pdf["close"].tolist()
        [1.0, 2.0]
        """

    def append(self, other: DataFrame | Row | Mapping[str, Any]) -> DataFrame:
        """
        Append the rows of another DataFrame or a single Row **in place** and return the same frame (amortized
        O(1), like ``list.append``: the live single-bar hot path, no full-column copy).

        A live bar may also come as a dict {column: value}, without building a frame;
        on a frame with labels (a datetime index) the bar's label goes under the
        index's name, e.g. {"time": ts, "close": 1.5, ...}: a Timestamp, text in
        the index's zone, or epoch nanoseconds.

        The rows need the frame's columns and dtypes and the same index kind; on a
        datetime index they may not be earlier than the last bar. Cached directive
        columns become stale (NaN in the new rows) until read again or fulfill().
        On a frame with a time_frame, bars are folded into the current period.
        A failed append leaves the frame unchanged.
        Raises TypeError when other is not a DataFrame, Row or dict, or its dtypes or
        index kind differ; ValueError for a column the frame lacks, a bar earlier than
        the last one, or a dict bar without the index's label.

        >>> df = kd.DataFrame({"close": [1.0, 2.0]})
        >>> df.append(kd.DataFrame({"close": [3.0]})) is df
        True
        >>> _ = df.append({"close": 4.0})
        >>> df["close"].to_list()
        [1.0, 2.0, 3.0, 4.0]
        """

    def alias(self, as_name: str, src_name: str) -> None:
        """
        Make as_name a second name of the column src_name (no copy).

        df[as_name] and directives that name as_name read src_name, so a frame with
        "Close" can serve "close". An alias of an alias resolves to the column.
        Raises ValueError when as_name already exists or src_name does not.

        >>> df = kd.DataFrame({"Close": [1.0, 2.0, 3.0]})
        >>> df.alias("close", "Close")
        >>> df["ma:2"].to_list()
        [nan, 1.5, 2.5]
        """

    @overload
    def __getitem__(self, key: str) -> Series: ...
    @overload
    def __getitem__(self, key: list[str] | Series | numpy.typing.NDArray[numpy.bool_] | list[bool]) -> DataFrame: ...

    def exec(self, directive: str, create_column: bool = False) -> numpy.typing.NDArray[Any]:
        """
        Evaluate a directive and return its values as a NumPy array.

        Nothing is cached unless create_column=True, which caches the result on the
        frame as df[directive] would.
        Raises DirectiveSyntaxError / DirectiveValueError for a directive that cannot
        be parsed or evaluated; KeyboardInterrupt stops a long evaluation.

        >>> df = kd.DataFrame({"close": [1.0, 2.0, 3.0, 4.0]})
        >>> df.exec("ma:2").tolist()
        [nan, 1.5, 2.5, 3.5]
        >>> df.columns
        ['close']
        """

    def fulfill(self) -> None:
        """
        Refresh every stale cached directive column after appends, in place.

        Each column resumes from its saved state (or a short window): the work is
        O(lookback + new rows) per column, not O(n). Bulk reads (to_numpy, to_pandas,
        iloc) refuse a frame with stale columns until this has run.
        Raises DirectiveValueError when a column can no longer be evaluated (an input
        column was removed); KeyboardInterrupt stops it between columns.

        >>> df = kd.DataFrame({"close": [1.0, 2.0, 3.0, 4.0]})
        >>> _ = df["ma:2"]
        >>> _ = df.append(kd.DataFrame({"close": [5.0]}))
        >>> df.fulfill()
        >>> df["ma:2"].to_list()
        [nan, 1.5, 2.5, 3.5, 4.5]
        """

    @property
    def iloc(self) -> DataFrameILoc:
        """
        Positional indexer (rows, columns by position); assignment writes copy-on-write, so a prior
        copy() is unaffected. See DataFrameILoc.

        >>> kd.DataFrame({"close": [1.0, 2.0]}).iloc[1]["close"]
        2.0
        """

    @property
    def loc(self) -> DataFrameLoc:
        """
        Label indexer (rows by index label, columns by name). See DataFrameLoc.

        >>> kd.DataFrame({"close": [1.0, 2.0]}).loc[1, "close"]
        2.0
        """

    @property
    def iat(self) -> DataFrameIat:
        """
        Scalar cell by row and column position. See DataFrameIat.

        >>> kd.DataFrame({"close": [1.0, 2.0]}).iat[1, 0]
        2.0
        """

    @property
    def at(self) -> DataFrameAt:
        """
        Scalar cell by row label and column name. See DataFrameAt.

        >>> kd.DataFrame({"close": [1.0, 2.0]}).at[1, "close"]
        2.0
        """

    def __setitem__(self, key: str, value: object | None) -> None:
        """
        Set a whole column in place (a new column, or the one the name or alias refers to).
        """

    def __delitem__(self, key: object | None) -> None: ...

    def to_csv(self, path: str | None = None, sep: str = ',', index: bool = True, header: bool = True, na_rep: str = '', columns: Sequence[str] | None = None, float_format: str | None = None) -> str | None:
        """
        Write the frame as CSV to path, or return the text when path is None.

        The row label comes first, headed by the index's name ('index' when it has none); labels
        of a zoned index carry their UTC offset, datetimes their exact fraction of a second.
        Float cells follow float_format ('%e', '%f', '%g' with an optional '.<n>'; '%g' as printf
        has it); NaN and NaT are written as na_rep. sep is one character other than a double
        quote or a line break; text fields holding it, a double quote or a line break are quoted.
        A file is replaced only once the new text is complete. index=False leaves the
        labels out, header=False the header line; columns writes only those columns.

        Raises ValueError for a bad sep or float_format, stale cached directive
        columns (call fulfill() first) or a file that cannot be written; KeyError
        for an unknown name in columns.

        >>> df = kd.DataFrame({"close": [1.5, float("nan")]})
        >>> print(df.to_csv(na_rep="NA"), end="")
        index,close
        0,1.5
        1,NA
        >>> print(df.head(1).to_csv(index=False, float_format="%.2f"), end="")
        close
        1.50
        """

    def copy(self) -> DataFrame:
        """
        A copy of the frame, preserving the cached directive columns / cursor and (for a tf-aware frame)
        the cumulation state, so the copy keeps folding.

        Columns are shared copy-on-write, so the copy is cheap and writes to either
        frame never show in the other. Raises nothing.

        >>> df = kd.DataFrame({"close": [1.0, 2.0]})
        >>> c = df.copy()
        >>> c.append(kd.DataFrame({"close": [3.0]})).shape, df.shape
        ((3, 1), (2, 1))
        """

    def head(self, n: int = 5) -> DataFrame:
        """
        The first n rows (all of them when there are fewer) as a new frame.

        Cached directive columns come along as plain columns. Raises ValueError when
        cached columns are stale after an append (call fulfill() first).

        >>> kd.DataFrame({"close": [1.0, 2.0, 3.0]}).head(2)["close"].to_list()
        [1.0, 2.0]
        """

    def tail(self, n: int = 5) -> DataFrame:
        """
        The last n rows (all of them when there are fewer) as a new frame.

        Cached directive columns come along as plain columns. Raises ValueError when
        cached columns are stale after an append (call fulfill() first).

        >>> kd.DataFrame({"close": [1.0, 2.0, 3.0]}).tail(2)["close"].to_list()
        [2.0, 3.0]
        """

    def isna(self) -> DataFrame:
        """
        A bool frame: True where a float value is NaN (never for int, bool, text or datetime columns).

        Same columns and index. A stale cached directive column is read as it is
        (NaN in the rows appended since it was computed). Raises nothing.

        >>> kd.DataFrame({"a": [1.0, float("nan"), 3.0], "b": [4.0, 5.0, float("nan")]}).isna()["a"].to_list()
        [False, True, False]
        """

    def notna(self) -> DataFrame:
        """
        A bool frame: True where a value is present (the negation of isna()).

        A stale cached directive column is read as it is. Raises nothing.

        >>> kd.DataFrame({"a": [1.0, float("nan"), 3.0], "b": [4.0, 5.0, float("nan")]}).notna()["b"].to_list()
        [True, True, False]
        """

    def fillna(self, value: float | None = None, method: str | None = None) -> DataFrame:
        """
        Fill the NaN of every float column with a value, or by method 'ffill'/'pad' or 'bfill'/'backfill'.

        Returns a new frame; other columns are unchanged. A stale cached directive
        column is filled as it is: call fulfill() first.
        Raises ValueError when neither or both of value and method are given, or for
        an unknown method.

        >>> kd.DataFrame({"a": [1.0, float("nan"), 3.0], "b": [4.0, 5.0, float("nan")]}).fillna(0.0)["a"].to_list()
        [1.0, 0.0, 3.0]
        >>> kd.DataFrame({"a": [1.0, float("nan"), 3.0], "b": [4.0, 5.0, float("nan")]}).fillna(method="bfill")["a"].to_list()
        [1.0, 3.0, 3.0]
        """

    def dropna(self, how: str = 'any') -> DataFrame:
        """
        Drop the rows holding NaN in any float column (how='all': only rows where every column is NaN).

        The index keeps the labels of the rows kept.
        Raises ValueError when how is not 'any' or 'all'.

        >>> df = kd.DataFrame({"a": [1.0, float("nan"), 3.0], "b": [4.0, 5.0, float("nan")]})
        >>> df.dropna().index.tolist(), df.dropna(how="all").shape
        ([0], (3, 2))
        """

    def drop(self, labels: object | None, axis: object | None = 0) -> DataFrame:
        """
        Drop rows by label (axis=0 or "index") or columns by name (axis=1 or "columns"); labels is a list
        or tuple.

        Returns a new frame; row labels that are not in the index are ignored.
        Raises TypeError when labels is a str or not a sequence, or a column name is
        not a str; KeyError for an unknown column; ValueError for another axis.

        >>> df = kd.DataFrame({"a": [1.0, 2.0, 3.0], "b": [4.0, 5.0, 6.0]})
        >>> df.drop([1]).index.tolist()
        [0, 2]
        >>> df.drop(["b"], axis=1).columns
        ['a']
        """

    def rename(self, columns: dict[str, str]) -> DataFrame:
        """
        Rename columns by a dict {old: new}; unknown names are ignored.

        Returns a new frame.
        Raises TypeError when the dict holds a key or value that is not a str.

        >>> kd.DataFrame({"Close": [1.0]}).rename({"Close": "close"}).columns
        ['close']
        """

    def astype(self, dtypes: dict[str, str]) -> DataFrame:
        """
        Cast columns to new dtypes (pandas `astype({col: dtype})`), returning a new frame.

        dtypes maps a column name to 'float64', 'int64', 'bool', 'object' or
        'datetime64[unit]'; the other columns are unchanged.
        Raises TypeError when the dict holds a key or value that is not a str,
        KeyError for an unknown column, ValueError for an unknown dtype or a value
        the cast cannot read.

        >>> kd.DataFrame({"n": [1, 2]}).astype({"n": "float64"}).dtypes
        {'n': 'float64'}
        """

    def equals(self, other: DataFrame) -> bool:
        """
        Value equality (same columns + index + values, `NaN == NaN`).

        Also compares column names, order and dtypes. Raises TypeError when other
        is not a DataFrame. (df == other is element-wise and returns a bool frame.)

        >>> df = kd.DataFrame({"a": [1.0, float("nan")]})
        >>> df.equals(df.copy()), df.equals(kd.DataFrame({"a": [1.0, 2.0]}))
        (True, False)
        """

    def set_index(self, keys: str) -> DataFrame:
        """
        Move a datetime, int64 or string column into the row index.

        Returns a new frame without that column; the index takes its name.
        Raises KeyError for an unknown column, TypeError for a column of another dtype.

        >>> df = kd.DataFrame({"t": kd.to_datetime(["2024-01-02", "2024-01-03"]), "close": [1.0, 2.0]})
        >>> df.set_index("t").columns
        ['close']
        """

    def reset_index(self, drop: bool = False) -> DataFrame:
        """
        Move the row index into an `'index'` column and restore a RangeIndex (pandas `reset_index`); `drop=True`
        discards the old index.

        The new first column is named after the index (index_name) when it has a name.
        Raises nothing.

        >>> df = kd.DataFrame({"t": kd.to_datetime(["2024-01-02"]), "close": [1.0]}).set_index("t")
        >>> df.reset_index().columns, df.reset_index(drop=True).columns
        (['t', 'close'], ['close'])
        """

    def sort_index(self, ascending: bool = True) -> DataFrame:
        """
        Rows ordered by index label (stable: equal labels keep their order).

        Returns a new frame. Raises nothing.

        >>> df = kd.DataFrame({"t": kd.to_datetime(["2024-01-03", "2024-01-02"]), "close": [1.0, 2.0]})
        >>> df.set_index("t").sort_index()["close"].to_list()
        [2.0, 1.0]
        """

    def tz_localize(self, tz: str) -> DataFrame:
        """
        Reinterpret the index wall-clock as `tz` (pandas `tz_localize`): the displayed wall-clock is unchanged,
        each instant is recomputed. Use when data was ingested without a tz. Returns a new frame.

        tz is an IANA zone name ("America/New_York") or "UTC".
        A wall-clock time the zone repeats takes its first instant.
        Raises TypeError when the index is not a datetime index, ValueError for an
        unknown zone or a wall-clock time the zone skips.

        >>> df = kd.DataFrame({"t": kd.to_datetime(["2024-01-02 14:30:00"]), "close": [1.0]}).set_index("t")
        >>> df.tz_localize("America/New_York").index.tolist()
        [1704223800000000000]
        """

    def tz_convert(self, tz: str) -> DataFrame:
        """
        Change the index display / matching tz without moving any instant (pandas `tz_convert`). Returns a new
        frame.

        Raises TypeError when the index is not a datetime index, ValueError for an
        unknown zone.

        >>> df = kd.DataFrame({"t": kd.to_datetime(["2024-01-02 14:30:00"]), "close": [1.0]}).set_index("t")
        >>> ny = df.tz_localize("UTC").tz_convert("America/New_York")
        >>> ny.tz, ny.index.tolist() == df.index.tolist()
        ('America/New_York', True)
        """

    def __lt__(self, other: object | None) -> DataFrame: ...

    def __le__(self, other: object | None) -> DataFrame: ...

    def __eq__(self, other: object) -> DataFrame: ...  # type: ignore[override]

    def __ne__(self, other: object) -> DataFrame: ...  # type: ignore[override]

    def __ge__(self, other: object | None) -> DataFrame: ...

    def __gt__(self, other: object | None) -> DataFrame: ...

    __hash__: ClassVar[None]  # type: ignore[assignment]

    __array_priority__: float = 1000.0

    def cumulate(self, time_frame: str | TimeFrame, cumulators: dict[str, str] | None = None) -> DataFrame:
        """
        Resample the bars to a coarser time frame (a TimeFrame or a label like '15m', '1d'): one row per period, labelled by its first bar, aggregated per column (open first, high max, low min, close last, volume sum, anything else last; override with cumulators={'column': 'first'|'max'|'min'|'last'|'sum'}).

        The result is tf-aware: bars appended to it fold into its last period (a bar
        with the timestamp of a pending one replaces it) or open a new one; a bar of
        a closed period is refused. Periods are keyed in the index's zone.
        Raises TypeError / ValueError for an unreadable time frame or cumulator,
        ValueError for a time frame that is not coarser than the frame's own or a
        frame without a datetime index.

        >>> t = kd.to_datetime(["2024-01-02 09:30:00", "2024-01-02 09:31:00", "2024-01-02 09:35:00"])
        >>> bars = kd.DataFrame({"time": t, "close": [1.0, 2.0, 3.0], "volume": [10.0, 20.0, 30.0]}).set_index("time")
        >>> m5 = bars.cumulate("5m")
        >>> m5["close"].to_list(), m5["volume"].to_list()
        ([2.0, 3.0], [30.0, 30.0])
        """

    def __setstate__(self, state: object | None) -> None: ...

    def __reduce_ex__(self, protocol: SupportsIndex) -> tuple[Any, ...]: ...

    def __copy__(self) -> DataFrame: ...

    def __deepcopy__(self, memo: object | None) -> DataFrame: ...

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object:
        """
        The frame as an Arrow C stream (PyCapsule): the index first under its name (unless a plain range), then the columns. float64, int64 and datetime columns are shared, not copied.
        """

    def __arrow_c_schema__(self) -> object: ...

    def to_parquet(self, path: str | os.PathLike[str]) -> None:
        """
        Write the frame as a Parquet file (through pyarrow), the index first under its name and with its zone.
        The file is written beside the target and renamed into place.

        read_parquet(path) reads it back with the same index, zone and columns.
        Raises ImportError without pyarrow (the [arrow] extra), ValueError when
        cached directive columns are stale (call fulfill() first), OSError when the
        file cannot be written.

        >>> import os, tempfile
        >>> path = os.path.join(tempfile.mkdtemp(), "bars.parquet")
        >>> kd.DataFrame({"close": [1.0, 2.0]}).to_parquet(path)
        >>> kd.read_parquet(path)["close"].to_list()
        [1.0, 2.0]
        """

    def __array__(self, dtype: object | None = None, copy: object | None = None) -> object: ...

    def __repr__(self) -> str: ...

    def to_string(self, max_rows: int = 10, width: int = 100) -> str:
        """
        The table as text: all rows when there are at most max_rows, else the first and last max_rows/2;
        middle columns are left out so that no line is wider than width characters.

        >>> df = kd.DataFrame({"close": [1.0, 2.0, 3.0, 4.0, 5.0], "vol": [10, 20, 30, 40, 50]})
        >>> print(df.to_string(max_rows=4, width=40))
               close    vol
             float64  int64
        0        1.0     10
        1        2.0     20
        ...      ...    ...
        3        4.0     40
        4        5.0     50
        [5 rows x 2 columns]
        """

    def describe(self) -> DataFrame:
        """
        Summary statistics of the float and int columns: count, mean, std (ddof 1), min, the 25%, 50% and
        75% quantiles (linear interpolation) and max, NaN skipped; a frame indexed by those names.
        Raises ValueError when the frame has no float or int column, or stale computed columns (call
        fulfill() first).

        >>> kd.DataFrame({'x': [1.0, 2.0, 4.0]}).describe()['x'].to_list()[:2]
        [3.0, 2.3333333333333335]
        """

    def plot(self, directives: str | Sequence[str] = (), *, last: int | None = None, volume: bool = True, panels: dict[str, str] | None = None, path: str | None = None, size: tuple[int, int] | None = None) -> Any:
        """
        A candlestick chart of the frame (of its last `last` rows) with a volume panel and each directive
        drawn as a line: price-like ones over the candles, oscillators in panels of their own. `panels`
        maps a directive to a panel name to override that choice. Returns the matplotlib Figure; with
        `path` it is also saved as PNG; size is (width, height) in pixels, (1280, 720) by default. Needs matplotlib (pip install 'kadmo[plot]'), else ImportError.

        >>> fig = df.plot(['ma:20', 'boll.upper:20', 'rsi:14'], last=120, path='chart.png')  # doctest: +SKIP
        """

class Series:
    """
    One named, indexed column of a kadmo DataFrame.

    A Series comes from a frame (df["close"], df.get_column, df.exec) and shares
    its index. Arithmetic (+ - * /), comparisons and logic (& | ^ ~) work
    element-wise against a scalar or a Series over the same index (ValueError
    otherwise: rows align by position, never by label). Float operations read
    int and bool values as numbers and text as NaN.

    >>> df = kd.DataFrame({"close": [10.0, 11.0, 12.0]})
    >>> s = df["close"]
    >>> (s * 2 - 1).to_list()
    [19.0, 21.0, 23.0]
    >>> (s > 10.5).to_list()
    [False, True, True]
    """

    @property
    def name(self) -> str | None: ...

    @property
    def dtype(self) -> str:
        """
        The dtype name: 'float64', 'int64', 'bool', 'datetime64[ns]' or 'object' (text).

        >>> kd.DataFrame({"n": [1, 2]})["n"].dtype
        'int64'
        """

    @property
    def index(self) -> numpy.typing.NDArray[Any]: ...

    @property
    def shape(self) -> tuple[int]: ...

    @property
    def tz(self) -> str | None: ...

    def __len__(self) -> int: ...

    def __bool__(self) -> bool: ...

    def __invert__(self) -> Series: ...

    def __getitem__(self, key: Any) -> Any: ...

    def to_list(self) -> list[Any]:
        """
        The values as a list of Python scalars.

        float, int, bool and str values; datetimes as numpy.datetime64. tolist() is the same.

        >>> kd.DataFrame({"x": [1.5, 2.0]})["x"].to_list()
        [1.5, 2.0]
        """

    def tolist(self) -> list[Any]:
        """
        The values as a list of Python scalars (same as to_list()).

        >>> kd.DataFrame({"n": [1, 2]})["n"].tolist()
        [1, 2]
        """

    def to_numpy(self, dtype: str | None = None) -> numpy.typing.NDArray[Any]:
        """
        The values as a new NumPy array, cast with astype(dtype) when given.

        The array is a copy: writing to it leaves the frame unchanged. dtype is any
        NumPy dtype name; NumPy raises (TypeError/ValueError) when it cannot cast.

        >>> kd.DataFrame({"x": [1.0, 2.0]})["x"].to_numpy("int64").tolist()
        [1, 2]
        """

    def __array__(self, dtype: str | None = None, copy: bool | None = None) -> numpy.typing.NDArray[Any]: ...

    def sum(self) -> float:
        """
        Sum of the non-NaN values (-0.0 when there are none).

        Text values read as NaN; an empty or all-NaN Series gives -0.0.
        Raises nothing.

        >>> s = kd.DataFrame({"x": [1.0, 2.0, float("nan"), 4.0]})["x"]
        >>> s.sum()
        7.0
        """

    def mean(self) -> float:
        """
        Mean of the non-NaN values.

        Text values read as NaN; an empty or all-NaN Series gives NaN.
        Raises nothing.

        >>> s = kd.DataFrame({"x": [1.0, 2.0, float("nan"), 4.0]})["x"]
        >>> s.mean()
        2.3333333333333335
        """

    def min(self) -> float:
        """
        Smallest non-NaN value.

        Text values read as NaN; an empty or all-NaN Series gives NaN.
        Raises nothing.

        >>> s = kd.DataFrame({"x": [1.0, 2.0, float("nan"), 4.0]})["x"]
        >>> s.min()
        1.0
        """

    def max(self) -> float:
        """
        Largest non-NaN value.

        Text values read as NaN; an empty or all-NaN Series gives NaN.
        Raises nothing.

        >>> s = kd.DataFrame({"x": [1.0, 2.0, float("nan"), 4.0]})["x"]
        >>> s.max()
        4.0
        """

    def var(self) -> float:
        """
        Sample variance (ddof 1) of the non-NaN values.

        Text values read as NaN; an empty or all-NaN Series gives NaN (also with one value).
        Raises nothing.

        >>> s = kd.DataFrame({"x": [1.0, 2.0, float("nan"), 4.0]})["x"]
        >>> s.var()
        2.333333333333333
        """

    def std(self) -> float:
        """
        Sample standard deviation (ddof 1) of the non-NaN values.

        Text values read as NaN; an empty or all-NaN Series gives NaN (also with one value).
        Raises nothing.

        >>> s = kd.DataFrame({"x": [1.0, 2.0, float("nan"), 4.0]})["x"]
        >>> s.std()
        1.5275252316519465
        """

    def median(self) -> float:
        """
        Median of the non-NaN values.

        Text values read as NaN; an empty or all-NaN Series gives NaN.
        Raises nothing.

        >>> s = kd.DataFrame({"x": [1.0, 2.0, float("nan"), 4.0]})["x"]
        >>> s.median()
        2.0
        """

    def quantile(self, q: float = 0.5) -> float:
        """
        Linearly interpolated quantile of the non-NaN values, 0 <= q <= 1.

        Interpolates like NumPy's default ('linear'); NaN when there are no values.
        Raises ValueError when q is outside [0, 1].

        >>> s = kd.DataFrame({"x": [1.0, 2.0, float("nan"), 4.0]})["x"]
        >>> s.quantile(0.25)
        1.5
        """

    def any(self) -> bool:
        """
        Whether some value is true (non-zero; NaN is skipped).

        False for an empty Series. Raises nothing.

        >>> (kd.DataFrame({"x": [1.0, 3.0]})["x"] > 2).any()
        True
        """

    def all(self) -> bool:
        """
        Whether no value is zero or false (NaN is skipped; True for an empty Series).

        Raises nothing.

        >>> (kd.DataFrame({"x": [1.0, 3.0]})["x"] > 2).all()
        False
        """

    def idxmax(self) -> Any: ...

    def idxmin(self) -> Any: ...

    def abs(self) -> Series:
        """
        Absolute value, element-wise, as a new float64 Series.

        Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.

        >>> kd.DataFrame({"x": [-1.5, 4.0]})["x"].abs().to_list()
        [1.5, 4.0]
        """

    def ceil(self) -> Series:
        """
        Smallest integer not below each value, element-wise, as a new float64 Series.

        Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.

        >>> kd.DataFrame({"x": [1.2, -1.2]})["x"].ceil().to_list()
        [2.0, -1.0]
        """

    def floor(self) -> Series:
        """
        Largest integer not above each value, element-wise, as a new float64 Series.

        Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.

        >>> kd.DataFrame({"x": [1.2, -1.2]})["x"].floor().to_list()
        [1.0, -2.0]
        """

    def sqrt(self) -> Series:
        """
        Square root (NaN below zero), element-wise, as a new float64 Series.

        Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.

        >>> kd.DataFrame({"x": [4.0, 9.0]})["x"].sqrt().to_list()
        [2.0, 3.0]
        """

    def exp(self) -> Series:
        """
        e raised to each value, element-wise, as a new float64 Series.

        Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.

        >>> kd.DataFrame({"x": [0.0, 1.0]})["x"].exp().to_list()
        [1.0, 2.718281828459045]
        """

    def ln(self) -> Series:
        """
        Natural logarithm (NaN below zero, -inf at zero), element-wise, as a new float64 Series.

        Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.

        >>> kd.DataFrame({"x": [1.0, 0.0]})["x"].ln().to_list()
        [0.0, -inf]
        """

    def log10(self) -> Series:
        """
        Base-10 logarithm (NaN below zero, -inf at zero), element-wise, as a new float64 Series.

        Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.

        >>> kd.DataFrame({"x": [100.0, 1.0]})["x"].log10().to_list()
        [2.0, 0.0]
        """

    def sin(self) -> Series:
        """
        Sine of each value in radians, element-wise, as a new float64 Series.

        Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.

        >>> kd.DataFrame({"x": [0.0]})["x"].sin().to_list()
        [0.0]
        """

    def cos(self) -> Series:
        """
        Cosine of each value in radians, element-wise, as a new float64 Series.

        Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.

        >>> kd.DataFrame({"x": [0.0]})["x"].cos().to_list()
        [1.0]
        """

    def tan(self) -> Series:
        """
        Tangent of each value in radians, element-wise, as a new float64 Series.

        Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.

        >>> kd.DataFrame({"x": [0.0]})["x"].tan().to_list()
        [0.0]
        """

    def asin(self) -> Series:
        """
        Arc sine in radians (NaN outside [-1, 1]), element-wise, as a new float64 Series.

        Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.

        >>> kd.DataFrame({"x": [0.0, 2.0]})["x"].asin().to_list()
        [0.0, nan]
        """

    def acos(self) -> Series:
        """
        Arc cosine in radians (NaN outside [-1, 1]), element-wise, as a new float64 Series.

        Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.

        >>> kd.DataFrame({"x": [1.0, 2.0]})["x"].acos().to_list()
        [0.0, nan]
        """

    def atan(self) -> Series:
        """
        Arc tangent in radians, element-wise, as a new float64 Series.

        Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.

        >>> kd.DataFrame({"x": [0.0]})["x"].atan().to_list()
        [0.0]
        """

    def sinh(self) -> Series:
        """
        Hyperbolic sine, element-wise, as a new float64 Series.

        Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.

        >>> kd.DataFrame({"x": [0.0]})["x"].sinh().to_list()
        [0.0]
        """

    def cosh(self) -> Series:
        """
        Hyperbolic cosine, element-wise, as a new float64 Series.

        Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.

        >>> kd.DataFrame({"x": [0.0]})["x"].cosh().to_list()
        [1.0]
        """

    def tanh(self) -> Series:
        """
        Hyperbolic tangent, element-wise, as a new float64 Series.

        Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.

        >>> kd.DataFrame({"x": [0.0]})["x"].tanh().to_list()
        [0.0]
        """

    def round(self, decimals: int = 0) -> Series:
        """
        Round to decimals places, halves away from zero (2.5 -> 3.0, not banker's rounding).

        A negative decimals rounds to tens, hundreds and so on. Returns a new float64
        Series; NaN stays NaN. Raises nothing.

        >>> kd.DataFrame({"x": [2.5, 1.234]})["x"].round(1).to_list()
        [2.5, 1.2]
        >>> kd.DataFrame({"x": [2.5, -2.5]})["x"].round().to_list()
        [3.0, -3.0]
        """

    def clip(self, lower: float | None = None, upper: float | None = None) -> Series:
        """
        Bound the values below by lower, then above by upper.

        Either bound may be None (no bound); NaN stays NaN. Returns a new float64
        Series. Raises nothing.

        >>> kd.DataFrame({"x": [-1.0, 0.5, 2.0]})["x"].clip(0.0, 1.0).to_list()
        [0.0, 0.5, 1.0]
        """

    def shift(self, n: int = 1) -> Series:
        """
        Move the values n rows later (earlier when negative), NaN-filled.

        The index stays; the result is float64. Raises nothing.

        >>> kd.DataFrame({"x": [1.0, 2.0, 3.0]})["x"].shift(1).to_list()
        [nan, 1.0, 2.0]
        """

    def diff(self, n: int = 1) -> Series:
        """
        Each value minus the value n rows before it (after it when negative).

        The first n values are NaN. Returns a new float64 Series. Raises nothing.

        >>> kd.DataFrame({"x": [1.0, 4.0, 9.0]})["x"].diff().to_list()
        [nan, 3.0, 5.0]
        """

    def cumsum(self) -> Series:
        """
        Running sum, skipping NaN (a NaN row stays NaN, as in pandas).

        Returns a new float64 Series. Raises nothing.

        >>> kd.DataFrame({"x": [1.0, float("nan"), 3.0]})["x"].cumsum().to_list()
        [1.0, nan, 4.0]
        """

    def fillna(self, value: float | None = None, method: str | None = None) -> Series:
        """
        Fill NaN with value, or by method 'ffill'/'pad' or 'bfill'/'backfill'.

        Returns a new Series; the original is unchanged. NaN with nothing to carry
        from stays NaN.
        Raises ValueError when neither or both of value and method are given, or
        for an unknown method.

        >>> kd.DataFrame({"x": [1.0, float("nan"), 3.0]})["x"].fillna(0.0).to_list()
        [1.0, 0.0, 3.0]
        >>> kd.DataFrame({"x": [1.0, float("nan"), 3.0]})["x"].fillna(method="ffill").to_list()
        [1.0, 1.0, 3.0]
        """

    def isna(self) -> Series:
        """
        A bool Series: True where a float value is NaN (never for int, bool or text).

        Raises nothing.

        >>> kd.DataFrame({"x": [1.0, float("nan"), 3.0]})["x"].isna().to_list()
        [False, True, False]
        """

    def notna(self) -> Series:
        """
        A bool Series: True where a value is present (the negation of isna()).

        Raises nothing.

        >>> kd.DataFrame({"x": [1.0, float("nan"), 3.0]})["x"].notna().to_list()
        [True, False, True]
        """

    def dropna(self) -> Series:
        """
        The Series without its NaN rows; the index keeps the labels of the rows kept.

        Raises nothing.

        >>> s = kd.DataFrame({"x": [1.0, float("nan"), 3.0]})["x"].dropna()
        >>> s.to_list(), s.index.tolist()
        ([1.0, 3.0], [0, 2])
        """

    def equals(self, other: Series) -> bool:
        """
        Whether other holds the same dtype and values, NaN equal to NaN.

        The names and indexes are not compared. Raises TypeError when other is not a Series.

        >>> s = kd.DataFrame({"x": [1.0, float("nan"), 3.0]})["x"]
        >>> s.equals(s + 0), s.equals(s * 2)
        (True, False)
        """

    def astype(self, dtype: str) -> Series:
        """
        The values cast to dtype; 'datetime64[s]' and the like read numbers as epoch times.

        dtype is 'float64', 'int64', 'bool', 'object' or 'datetime64[unit]' (unit
        s, ms, us or ns). Text cast to a number reads as NaN.
        NaN cast to int64 gives 0.
        Raises ValueError for an unknown dtype, or for NaN read as an epoch time.

        >>> kd.DataFrame({"x": [1.0, 2.0]})["x"].astype("int64").to_list()
        [1, 2]
        >>> kd.DataFrame({"x": [86400]})["x"].astype("datetime64[s]").dtype
        'datetime64[ns]'
        """

    __array_priority__: float = 1000.0

    def __add__(self, other: object | None) -> Series: ...

    def __radd__(self, other: object | None) -> Series: ...

    def __sub__(self, other: object | None) -> Series: ...

    def __rsub__(self, other: object | None) -> Series: ...

    def __mul__(self, other: object | None) -> Series: ...

    def __rmul__(self, other: object | None) -> Series: ...

    def __truediv__(self, other: object | None) -> Series: ...

    def __rtruediv__(self, other: object | None) -> Series: ...

    def __lt__(self, other: object | None) -> Series: ...

    def __le__(self, other: object | None) -> Series: ...

    def __eq__(self, other: object) -> Series: ...  # type: ignore[override]

    def __ne__(self, other: object) -> Series: ...  # type: ignore[override]

    def __ge__(self, other: object | None) -> Series: ...

    def __gt__(self, other: object | None) -> Series: ...

    def __and__(self, other: object | None) -> Series: ...

    def __rand__(self, other: object | None) -> Series: ...

    def __or__(self, other: object | None) -> Series: ...

    def __ror__(self, other: object | None) -> Series: ...

    def __xor__(self, other: object | None) -> Series: ...

    def __rxor__(self, other: object | None) -> Series: ...

    @property
    def iloc(self) -> SeriesILoc:
        """
        Read-only positional indexer. See SeriesILoc.

        >>> kd.DataFrame({"close": [1.0, 2.0]})["close"].iloc[-1]
        2.0
        """

    @property
    def loc(self) -> SeriesLoc:
        """
        Read-only label indexer. See SeriesLoc.

        >>> kd.DataFrame({"close": [1.0, 2.0]})["close"].loc[0]
        1.0
        """

    def __setstate__(self, state: object | None) -> None: ...

    def __reduce_ex__(self, protocol: SupportsIndex) -> tuple[Any, ...]: ...

    def __copy__(self) -> Series: ...

    def __deepcopy__(self, memo: object | None) -> Series: ...

    def __arrow_c_schema__(self) -> object: ...

    def __arrow_c_array__(self, requested_schema: object | None = None) -> object: ...

    def __repr__(self) -> str: ...

    def to_string(self, max_rows: int = 10) -> str:
        """
        The Series as text: all rows when there are at most max_rows, else the first and last max_rows/2.

        >>> s = kd.DataFrame({'close': [1.0, 2.0, 3.0, 4.0, 5.0]})['close']
        >>> print(s.to_string(max_rows=4))
        0      1.0
        1      2.0
        ...    ...
        3      4.0
        4      5.0
        Name: close, Length: 5, dtype: float64
        """

    def to_pandas(self) -> Any:
        """
        The Series as a pandas Series with the same name and index (zoned indexes keep their zone).
        Needs pandas (pip install 'kadmo[pandas]'), else ImportError.

        >>> kd.DataFrame({'close': [1.0, 2.0]})['close'].to_pandas().tolist()
        [1.0, 2.0]
        """

    @property
    def values(self) -> numpy.typing.NDArray[Any]:
        """
        The values as a new NumPy array (float64, int64, bool, datetime64[ns] or object).

        >>> kd.DataFrame({'n': [1, 2]})['n'].values.tolist()
        [1, 2]
        """

class Row:
    """
    One row of a kadmo DataFrame: typed values by column name and the row's index label.

    A Row comes from df.iloc[i] or df.loc[label] and is a snapshot: later writes
    to the frame do not change it. row[name] raises KeyError for an unknown
    column. df.append(row) appends it to a frame with the same columns.

    >>> row = kd.DataFrame({"close": [1.5, 2.5], "vol": [10, 20]}).iloc[1]
    >>> row["close"], row.name
    (2.5, 1)
    """

    @property
    def name(self) -> Any: ...

    def __getitem__(self, key: str) -> Any: ...

    def to_dict(self) -> dict[str, Any]: ...

    def to_numpy(self) -> numpy.typing.NDArray[Any]: ...

    def __setstate__(self, state: object | None) -> None: ...

    def __reduce_ex__(self, protocol: SupportsIndex) -> tuple[Any, ...]: ...

    def __copy__(self) -> Row: ...

    def __deepcopy__(self, memo: object | None) -> Row: ...

    def __repr__(self) -> str: ...

class Timestamp:
    """
    A point in time: UTC nanoseconds with the zone it is shown in. Timestamps of different
    zones that denote the same instant compare and hash equal.

    value is datetime text ("2024-01-02 09:30:00"), epoch nanoseconds, a Python
    datetime, a numpy.datetime64, a pandas Timestamp or a kadmo Timestamp. Text
    and naive values are wall-clock times in tz (UTC when tz is None).
    Comparisons read text on the other side as UTC.
    Raises KeyError for text or a value it cannot read as a time, ValueError for
    an unknown zone.

    >>> t = kd.Timestamp("2024-01-02 09:30:00", tz="America/New_York")
    >>> t
    Timestamp('2024-01-02 09:30:00', tz='America/New_York')
    >>> t == kd.Timestamp("2024-01-02 14:30:00")
    True
    """

    def __init__(self, value: Any, tz: str | None = None) -> None: ...

    @property
    def value(self) -> int:
        """
        Nanoseconds since 1970-01-01 00:00 UTC (whatever the zone).

        >>> t = kd.Timestamp("2024-01-02 09:30:00", tz="America/New_York")
        >>> t.value
        1704205800000000000
        """

    @property
    def tz(self) -> str | None: ...

    @property
    def year(self) -> int:
        """
        The year of the wall-clock time in the timestamp's zone.

        >>> t = kd.Timestamp("2024-01-02 09:30:00", tz="America/New_York")
        >>> t.year
        2024
        """

    @property
    def month(self) -> int:
        """
        The month of the wall-clock time in the timestamp's zone.

        >>> t = kd.Timestamp("2024-01-02 09:30:00", tz="America/New_York")
        >>> t.month
        1
        """

    @property
    def day(self) -> int:
        """
        The day of the wall-clock time in the timestamp's zone.

        >>> t = kd.Timestamp("2024-01-02 09:30:00", tz="America/New_York")
        >>> t.day
        2
        """

    @property
    def hour(self) -> int:
        """
        The hour of the wall-clock time in the timestamp's zone.

        >>> t = kd.Timestamp("2024-01-02 09:30:00", tz="America/New_York")
        >>> t.hour
        9
        """

    @property
    def minute(self) -> int:
        """
        The minute of the wall-clock time in the timestamp's zone.

        >>> t = kd.Timestamp("2024-01-02 09:30:00", tz="America/New_York")
        >>> t.minute
        30
        """

    @property
    def second(self) -> int:
        """
        The second of the wall-clock time in the timestamp's zone.

        >>> t = kd.Timestamp("2024-01-02 09:30:00", tz="America/New_York")
        >>> t.second
        0
        """

    def weekday(self) -> int:
        """
        Day of the week of the wall-clock date in the zone: Monday 0 to Sunday 6.

        Raises nothing.

        >>> t = kd.Timestamp("2024-01-02 09:30:00", tz="America/New_York")
        >>> t.weekday()
        1
        """

    def strftime(self, fmt: str) -> str:
        """
        The wall-clock time in the zone formatted by a C strftime pattern.

        Raises ValueError for an invalid pattern (an unknown % directive).

        >>> t = kd.Timestamp("2024-01-02 09:30:00", tz="America/New_York")
        >>> t.strftime("%Y-%m-%d %H:%M %Z")
        '2024-01-02 09:30 EST'
        """

    def to_numpy(self) -> numpy.typing.NDArray[Any]: ...

    def __repr__(self) -> str: ...

    def __lt__(self, other: object | None) -> bool: ...

    def __le__(self, other: object | None) -> bool: ...

    def __eq__(self, other: object | None) -> bool: ...

    def __ne__(self, other: object | None) -> bool: ...

    def __ge__(self, other: object | None) -> bool: ...

    def __gt__(self, other: object | None) -> bool: ...

    def __hash__(self) -> int: ...

    def __reduce__(self) -> tuple[Any, ...]: ...

    def __copy__(self) -> Timestamp: ...

    def __deepcopy__(self, memo: object | None) -> Timestamp: ...

class DataFrameILoc:
    """
    Positional selection and assignment: df.iloc[rows, cols].

    rows is an int (a Row), a slice, a list of ints or a bool mask Series (a
    frame); cols is an int (a Series), a slice or a list of ints. Assignment
    writes the frame's columns copy-on-write.
    Raises IndexError for a position out of range, TypeError for another kind
    of selector.

    >>> df = kd.DataFrame({"close": [1.0, 2.0, 3.0], "vol": [10, 20, 30]})
    >>> df.iloc[0]["close"], df.iloc[1:, 0].to_list()
    (1.0, [2.0, 3.0])
    >>> df.iloc[0, 1] = 15
    >>> df["vol"].to_list()
    [15, 20, 30]
    """

    def __getitem__(self, key: Any) -> Any: ...

    def __setitem__(self, key: Any, value: Any) -> None: ...

    def __delitem__(self, key: Any) -> None: ...

class DataFrameLoc:
    """
    Label selection and assignment: df.loc[labels, columns]. A bare string on a
    datetime index is a wall clock in the index's zone; a Timestamp is an absolute
    instant.

    labels is one label (a Row), a slice of labels (both ends included), a list
    of labels or a bool mask Series; columns is a name, a list of names or a
    slice of names.
    Raises KeyError for a label or column that is not there, TypeError for
    another kind of selector.

    >>> df = kd.DataFrame({"t": kd.to_datetime(["2024-01-02 09:30:00", "2024-01-02 09:31:00"]),
    ...                    "close": [1.0, 2.0], "vol": [10, 20]}).set_index("t")
    >>> df.loc["2024-01-02 09:31:00", "close"]
    2.0
    >>> df.loc["2024-01-02 09:30:00":"2024-01-02 09:31:00", "vol"].to_list()
    [10, 20]
    """

    def __getitem__(self, key: Any) -> Any: ...

    def __setitem__(self, key: Any, value: Any) -> None: ...

    def __delitem__(self, key: Any) -> None: ...

class DataFrameIat:
    """
    One cell by position: df.iat[row, column].

    Reads and writes one value; negative positions count from the end.
    Raises IndexError for a position out of range, TypeError for a key that is
    not a pair of ints or a value of the wrong kind for the column.

    >>> df = kd.DataFrame({"close": [1.0, 2.0]})
    >>> df.iat[-1, 0]
    2.0
    >>> df.iat[0, 0] = 5.0
    >>> df["close"].to_list()
    [5.0, 2.0]
    """

    def __getitem__(self, key: Any) -> Any: ...

    def __setitem__(self, key: Any, value: Any) -> None: ...

    def __delitem__(self, key: Any) -> None: ...

class DataFrameAt:
    """
    One cell by label and column name: df.at[label, column].

    Reads and writes one value.
    Raises KeyError for a label or column that is not there, TypeError for a key
    that is not a (label, name) pair or a value of the wrong kind for the column.

    >>> df = kd.DataFrame({"t": kd.to_datetime(["2024-01-02 09:30:00", "2024-01-02 09:31:00"]),
    ...                    "close": [1.0, 2.0], "vol": [10, 20]}).set_index("t")
    >>> df.at["2024-01-02 09:31:00", "vol"]
    20
    """

    def __getitem__(self, key: Any) -> Any: ...

    def __setitem__(self, key: Any, value: Any) -> None: ...

    def __delitem__(self, key: Any) -> None: ...

class SeriesILoc:
    """
    Read-only positional access to a Series: s.iloc[i], s.iloc[a:b].

    An int gives a value (negative counts from the end), a slice a Series.
    Raises IndexError for a position out of range, TypeError on assignment.

    >>> s = kd.DataFrame({"close": [1.0, 2.0, 3.0]})["close"]
    >>> s.iloc[-1], s.iloc[:2].to_list()
    (3.0, [1.0, 2.0])
    """

    def __getitem__(self, key: Any) -> Any: ...

    def __setitem__(self, key: Any, value: Any) -> None: ...

    def __delitem__(self, key: Any) -> None: ...

class SeriesLoc:
    """
    Read-only label access to a Series: s.loc[label], s.loc[a:b].

    A label gives a value, a slice of labels (both ends included) a Series.
    Raises KeyError for a label that is not there, TypeError on assignment.

    >>> df = kd.DataFrame({"t": kd.to_datetime(["2024-01-02 09:30:00", "2024-01-02 09:31:00"]),
    ...                    "close": [1.0, 2.0], "vol": [10, 20]}).set_index("t")
    >>> df["close"].loc["2024-01-02 09:31:00"]
    2.0
    """

    def __getitem__(self, key: Any) -> Any: ...

    def __setitem__(self, key: Any, value: Any) -> None: ...

    def __delitem__(self, key: Any) -> None: ...

class TimeFrame:
    """
    The sampling period of bars, from one second (TimeFrame.s1) to one calendar year (TimeFrame.Y1).
    The seventeen periods are the class constants; the class is not instantiable.

    The constants are s1, m1, m3, m5, m15, m30, H1, H2, H4, H6, H8, H12, D1, D3,
    W1, M1 (a calendar month) and Y1. Wherever a time frame is taken, text
    such as "5m" or "1h" names one too. TimeFrame() raises TypeError.

    >>> kd.TimeFrame.m5, str(kd.TimeFrame.H1)
    (TimeFrame.5m, '1h')
    """

    def unify(self, ts: object | None) -> int:
        """
        Period key of a point in time (a Timestamp, datetime text read as UTC, or epoch nanoseconds) in
        UTC: equal keys mean the same bar. Keys are not epochs and are comparable only within one time
        frame.

        Raises KeyError for text or a value it cannot read as a time.

        >>> m5 = kd.TimeFrame.m5
        >>> m5.unify("2024-01-02 09:33:00") == m5.unify("2024-01-02 09:34:59")
        True
        >>> m5.unify("2024-01-02 09:34:59") == m5.unify("2024-01-02 09:35:00")
        False
        """

    def __str__(self) -> str: ...

    def __repr__(self) -> str: ...

    def __reduce__(self) -> tuple[Any, ...]: ...

    def __copy__(self) -> object: ...

    def __deepcopy__(self, memo: object | None) -> object: ...

    s1: TimeFrame = ...

    m1: TimeFrame = ...

    m3: TimeFrame = ...

    m5: TimeFrame = ...

    m15: TimeFrame = ...

    m30: TimeFrame = ...

    H1: TimeFrame = ...

    H2: TimeFrame = ...

    H4: TimeFrame = ...

    H6: TimeFrame = ...

    H8: TimeFrame = ...

    H12: TimeFrame = ...

    D1: TimeFrame = ...

    D3: TimeFrame = ...

    W1: TimeFrame = ...

    M1: TimeFrame = ...

    Y1: TimeFrame = ...

class Universe:
    """
    Many symbols, one kadmo DataFrame each, evaluated together on native threads.

    Universe(mapping) takes {symbol: DataFrame}; Universe.from_long(data, by='symbol',
    index='time') splits a long table. The frames are shared, not copied:
    u[symbol] is the frame itself. len(u), `symbol in u` and iteration over the
    symbols work as for a dict.
    Raises TypeError when mapping is not a dict of str (or int) to DataFrame;
    u[symbol] raises KeyError for a symbol that is not there.

    >>> bars = kd.DataFrame({"symbol": ["A", "B", "A", "B", "A", "B"],
    ...                      "close": [1.0, 10.0, 2.0, 20.0, 3.0, 30.0]})
    >>> u = kd.Universe.from_long(bars, index=None)
    >>> u.compute(["ma:2"])
    >>> u["A"]["ma:2"].to_list()
    [nan, 1.5, 2.5]
    >>> kd.Universe({"X": kd.DataFrame({"close": [1.0]})}).symbols
    ['X']
    """

    def __init__(self, mapping: dict[str, DataFrame]) -> None: ...

    @staticmethod
    def from_long(data: object | None, by: str = 'symbol', index: str | None = 'time') -> Universe:
        """
        Split a long table (a kadmo, pandas or Arrow-capable frame) into one frame per symbol, in first-seen
        order with rows in their order; the `index` column, when present, becomes each frame's index.

        The symbol column is left out of the frames; later appends go through the
        same by and index columns.
        Raises KeyError when the by column is not there, TypeError when it holds
        neither text nor integers or data is no table.

        >>> bars = kd.DataFrame({"symbol": ["A", "B", "A", "B", "A", "B"],
        ...                      "close": [1.0, 10.0, 2.0, 20.0, 3.0, 30.0]})
        >>> u = kd.Universe.from_long(bars, index=None)
        >>> u.symbols, u["B"]["close"].to_list()
        (['A', 'B'], [10.0, 20.0, 30.0])
        """

    def __getitem__(self, symbol: str, /) -> DataFrame: ...

    def __len__(self) -> int: ...

    def __contains__(self, arg: object, /) -> bool: ...

    def __iter__(self) -> Iterator[str]: ...

    @property
    def symbols(self) -> list[str]:
        """
        The symbols in their order, as a new list.

        >>> kd.Universe({"X": kd.DataFrame({"close": [1.0]})}).symbols
        ['X']
        """

    def __repr__(self) -> str: ...

    def compute(self, directives: object | None, threads: int | None = None) -> None:
        """
        Evaluate and cache each directive on every frame, on `threads` native threads (default: the
        machine's cores). A failure raises the error of the first failing (symbol, directive), the symbol
        named, and changes no frame.

        directives is one directive text or a sequence of them.
        Raises TypeError when directives is not a str or sequence of str, ValueError
        when threads < 1, DirectiveError (syntax or value) for a directive a frame
        cannot evaluate.

        >>> bars = kd.DataFrame({"symbol": ["A", "B", "A", "B", "A", "B"],
        ...                      "close": [1.0, 10.0, 2.0, 20.0, 3.0, 30.0]})
        >>> u = kd.Universe.from_long(bars, index=None)
        >>> u.compute(["ma:2", "ma:3"], threads=2)
        >>> u["B"]["ma:3"].to_list()
        [nan, nan, 20.0]
        """

    def fulfill(self, threads: int | None = None) -> None:
        """
        Refresh every stale cached column of every frame in parallel, on native threads (the calling thread
        keeps the interpreter lock, so no other Python thread sees a frame mid-refresh).

        Raises ValueError when threads < 1, DirectiveError when a refresh fails.

        >>> bars = kd.DataFrame({"symbol": ["A", "B", "A", "B", "A", "B"],
        ...                      "close": [1.0, 10.0, 2.0, 20.0, 3.0, 30.0]})
        >>> u = kd.Universe.from_long(bars, index=None)
        >>> u.compute("ma:2")
        >>> u.append(kd.DataFrame({"symbol": ["A"], "close": [4.0]}))
        >>> u.fulfill()
        >>> u["A"]["ma:2"].to_list()
        [nan, 1.5, 2.5, 3.5]
        """

    def append(self, bars: object | None) -> None:
        """
        Route each bar of a long table to its symbol's frame (tf-aware frames fold as usual); a new symbol
        starts a new frame. All or nothing: a failure leaves every frame as it was.

        bars has the by column (and the index column, when the universe has one).
        Raises the errors of DataFrame.append (TypeError, ValueError) for bars a
        frame refuses, with the first such symbol named; KeyError when the by column
        is missing.

        >>> bars = kd.DataFrame({"symbol": ["A", "B", "A", "B", "A", "B"],
        ...                      "close": [1.0, 10.0, 2.0, 20.0, 3.0, 30.0]})
        >>> u = kd.Universe.from_long(bars, index=None)
        >>> u.append(kd.DataFrame({"symbol": ["A", "C"], "close": [4.0, 5.0]}))
        >>> u.symbols, u["A"]["close"].to_list()
        (['A', 'B', 'C'], [1.0, 2.0, 3.0, 4.0])
        """

    def to_long(self, columns: Sequence[str] | None = None) -> DataFrame:
        """
        One long frame: the symbol column, then the columns of every frame (stale cached columns refreshed
        first), each frame's index kept.

        columns picks the columns (default: all of them, in first-seen order); a
        frame lacking a float column gets NaN there.
        Raises KeyError for a column no frame has; ValueError for a column named like
        the symbol column, or a non-float column some frame lacks; DirectiveError
        when refreshing a stale column fails.

        >>> bars = kd.DataFrame({"symbol": ["A", "B", "A", "B", "A", "B"],
        ...                      "close": [1.0, 10.0, 2.0, 20.0, 3.0, 30.0]})
        >>> u = kd.Universe.from_long(bars, index=None)
        >>> long = u.to_long(["close"])
        >>> long.columns, long["symbol"].to_list()
        (['symbol', 'close'], ['A', 'A', 'A', 'B', 'B', 'B'])
        """

    def to_pandas(self) -> object:
        """
        The long table as a pandas DataFrame: to_long().to_pandas().

        Needs pandas (ImportError otherwise); raises as to_long() does.

        >>> bars = kd.DataFrame({"symbol": ["A", "B", "A", "B", "A", "B"],
        ...                      "close": [1.0, 10.0, 2.0, 20.0, 3.0, 30.0]})
        >>> u = kd.Universe.from_long(bars, index=None)
        >>> u.to_pandas()["symbol"].tolist()
        ['A', 'A', 'A', 'B', 'B', 'B']
        """

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object:
        """The long table as an Arrow C stream."""

class DirectiveError(ValueError):
    """
    Base class for kadmo directive errors.

    A ValueError, so code that catches ValueError also catches it. Raised by
    df[directive], exec, fulfill and the functions that read directive text.

    >>> df = kd.DataFrame({"close": [1.0, 2.0]})
    >>> try:
    ...     df["zzz:3"]
    ... except kd.DirectiveError as e:
    ...     print(type(e).__name__, e)
    DirectiveValueError unknown command "zzz\"
    """

class DirectiveSyntaxError(DirectiveError):
    """
    A directive string could not be parsed (with line / column).

    >>> kd.directive_stringify("ma:20 >")
    Traceback (most recent call last):
    ...
    kadmo_rs.DirectiveSyntaxError: unexpected end of directive (line 1, column 8)
    """

class DirectiveValueError(DirectiveError):
    """
    A directive has an unknown command / sub-command or an invalid argument.

    >>> kd.DataFrame({"close": [1.0, 2.0]})["ma"]
    Traceback (most recent call last):
    ...
    kadmo_rs.DirectiveValueError: missing required argument #0
    """

def read_csv(path: str, sep: str | None = None, delimiter: str | None = None, header: bool | None = True, parse_dates: Sequence[str] | None = None, index_col: str | int | None = None, na_values: Any = None, keep_default_na: bool = True, tz: str | None = None, date_unit: str | None = None) -> DataFrame:
    """
    Read a delimited text file into a DataFrame, one typed column per CSV column.

    Dtypes are inferred per column (int64, then float64, then bool, else str). parse_dates
    converts the named columns to UTC datetimes; index_col (name or position) becomes the
    row index, read as datetimes in tz or as epoch numbers in date_unit when either is given.
    sep (or its alias delimiter) defaults to ","; header=False names the
    columns "0", "1", ...; na_values adds texts read as NaN to pandas' usual ones
    ("", "NaN", "NA", "null", "N/A" ...), or replaces them when keep_default_na=False.

    Raises ValueError when the file cannot be opened or read, for a sep that is
    not one byte, or for tz / date_unit without index_col; KeyError for a
    parse_dates or index_col column that is not there; IndexError for an
    index_col position out of range; TypeError for na_values or index_col of
    another kind.

    >>> import os, tempfile
    >>> path = os.path.join(tempfile.mkdtemp(), "bars.csv")
    >>> _ = open(path, "w").write("time,close\\n2024-01-02 09:30:00,10.5\\n2024-01-02 09:31:00,10.7\\n")
    >>> df = kd.read_csv(path, index_col="time", tz="America/New_York")
    >>> df.tz, df["close"].to_list()
    ('America/New_York', [10.5, 10.7])
    """

def to_datetime(obj: Any, unit: str = 'ns', format: str | None = None) -> Series:
    """
    Convert epoch numbers or datetime strings to a datetime64[ns] Series (naive text is UTC).

    obj is a list, a NumPy array or a Series. Numbers are epoch times in unit
    ('s', 'ms', 'us' or 'ns'). Text is ISO-like ("2024-01-02", "2024-01-02
    09:30:00", with an optional fraction and UTC offset) or, with format, read by
    that strptime pattern.
    Raises DirectiveValueError for text it cannot read as a time or an unknown
    unit, ValueError for text that does not match format, TypeError for obj of
    another kind.

    >>> kd.to_datetime([0, 60], unit="s").astype("int64").to_list()
    [0, 60000000000]
    >>> kd.to_datetime(["02/01/2024 09:30"], format="%d/%m/%Y %H:%M").to_list()
    [np.datetime64('2024-01-02T09:30:00.000000000')]
    """

def directive_stringify(directive: str) -> str:
    """
    The canonical text of a directive: the column name its result is cached under.

    Only parses: names are lower-cased, defaults dropped and spacing normalised;
    commands are not looked up. Raises DirectiveSyntaxError when the text does
    not parse.

    >>> kd.directive_stringify("MA:20")
    'ma:20'
    >>> kd.directive_stringify("boll.upper:20")
    'boll.upper'
    """

def directive_lookback(directive: str) -> int:
    """
    The number of leading rows a directive needs before its first value (nothing is evaluated).

    For an expression, the largest lookback of its parts.
    Raises DirectiveSyntaxError when the text does not parse; commands are
    not checked (an unknown one counts 0).

    >>> kd.directive_lookback("ma:20"), kd.directive_lookback("ma:20 > ma:50")
    (19, 49)
    """

def from_arrow(obj: object | None, index: str | None = None, null_as_nan: bool = False) -> DataFrame:
    """
    A DataFrame from any Arrow source (__arrow_c_stream__ / __arrow_c_array__: a pyarrow Table or
    RecordBatch, a polars DataFrame, a pandas DataFrame). index names the column that becomes the index.
    Nulls read as NaN in float columns; in int and bool columns they are refused unless null_as_nan=True
    (the column then reads as float).

    Raises TypeError when obj is no Arrow source or holds a column of a type
    kadmo has no column for, KeyError for an index column that is not there,
    ValueError for nulls refused as above.

    >>> import pyarrow as pa
    >>> kd.from_arrow(pa.table({"close": [1.0, 2.0], "vol": [5, None]}), null_as_nan=True)["vol"].to_list()
    [5.0, nan]
    """

def from_pandas(pdf: object | None, null_as_nan: bool = False) -> DataFrame:
    """
    A DataFrame from a pandas DataFrame: float, int, bool, datetime64 (any unit; tz-aware read as UTC instants)
    and str columns; a DatetimeIndex (with its zone and name) or an int / str index becomes the index. Missing
    values of int and bool columns are refused unless null_as_nan=True (the column then reads as float).

    Raises TypeError when pdf is not a pandas DataFrame or holds a column of
    another dtype, ValueError for missing values refused as above.

    >>> import pandas as pd
    >>> pdf = pd.DataFrame({"close": [1.0, 2.0]}, index=pd.date_range("2024-01-02", periods=2, tz="UTC"))
    >>> df = kd.from_pandas(pdf)
    >>> df.shape, df.dtypes
    ((2, 1), {'close': 'float64'})
    """

def read_parquet(path: str | os.PathLike[str], columns: Sequence[str] | None = None, index: str | None = None) -> DataFrame:
    """
    Read a Parquet file (through pyarrow). columns selects columns; index names the column that becomes the
    index (by default the index written by to_parquet).

    Column types follow from_arrow.
    Raises ImportError without pyarrow (the [arrow] extra), FileNotFoundError
    or another OSError from pyarrow when the file cannot be read, KeyError for an
    index column that is not there, ValueError for nulls in an int or bool column.

    >>> import os, tempfile
    >>> path = os.path.join(tempfile.mkdtemp(), "bars.parquet")
    >>> kd.DataFrame({"close": [1.0, 2.0], "vol": [5, 6]}).to_parquet(path)
    >>> kd.read_parquet(path, columns=["vol"]).columns
    ['vol']
    """

def commands() -> list[dict[str, Any]]:
    """
    Every command and sub-command of the directive language as a list of dicts: name, command, sub,
    aliases, args (name, kind, default), series (default input columns; None where one must be given),
    series_kind, result ('float' or 'bool'), pattern (a candlestick pattern of style), lookback (a formula over the argument names; MA(p, t) is
    the warm-up of a moving average of type t), resumable, window, finite_window and an example.

    >>> [c['example'] for c in kd.commands() if c['command'] == 'boll']
    ['boll:20', 'boll.upper:20,2', 'boll.lower:20,2']
    """

def describe(name: str) -> None:
    """
    Print the registry entry of one command (all its sub-commands) or of one command.sub: arguments
    with defaults, input series, result kind, lookback, window and an example. KeyError for an unknown
    name.

    >>> kd.describe('ma')
    ma
      arguments: period (required), ma_type=0
      series: close
      result: float
      lookback: MA(period, ma_type)
      window: finite when every ma_type is sma, wma or trima
      example: df["ma:14,0"]
    <BLANKLINE>
    """

def zone_search_path() -> list[str]:
    """
    The folders searched for time-zone files after $TZDIR, in order: Python's zoneinfo.TZPATH, then
    the tzdata package's zoneinfo folder.

    A zone name is looked up in $TZDIR first when it is set. Raises nothing.

    >>> paths = kd.zone_search_path()
    >>> isinstance(paths, list) and all(isinstance(p, str) for p in paths)
    True
    """

__version__: str
