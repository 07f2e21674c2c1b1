"""Columnar market-bar frames with a built-in technical-indicator engine."""

from collections.abc import Sequence
import os


from collections.abc import Iterator, Sequence
from typing import Any, ClassVar, SupportsIndex, overload
import numpy
import numpy.typing

class DataFrame:
    """
    A columnar table of market bars with cached directive (indicator) columns.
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
        The row index's name (None when unnamed): the header of the index in to_csv, the column reset_index restores and the pandas index name.
        """

    @index_name.setter
    def index_name(self, arg: str | None, /) -> None: ...

    @property
    def tz(self) -> str | None: ...

    def get_column(self, key: str) -> Series:
        """
        The column named key (or its alias) as a Series sharing the frame's storage; a cached directive column made stale by an append is refreshed first.
        """

    def __contains__(self, key: str) -> bool: ...

    def __iter__(self) -> Iterator[str]: ...

    def to_numpy(self, dtype: str | None = None) -> numpy.typing.NDArray[Any]:
        pass

    def to_pandas(self) -> Any:
        pass

    def append(self, other: DataFrame | Row) -> DataFrame:
        """
        Append the rows of another DataFrame or a single Row **in place** and return the same frame (amortized O(1), like ``list.append`` — the live single-bar hot path, no full-column copy).
        """

    def alias(self, as_name: str, src_name: str) -> None: ...

    @overload
    def __getitem__(self, key: str) -> Series: ...
    @overload
    def __getitem__(self, key: list[str] | Series | numpy.typing.NDArray[numpy.bool_] | list[bool]) -> DataFrame: ...

    def exec(self, directive: str, create_column: bool = False) -> numpy.typing.NDArray[Any]:
        """
        Evaluate a directive and return its values as a NumPy array; with create_column=True the result is cached on the frame like df[directive].
        """

    def fulfill(self) -> None:
        """
        Refresh every stale computed (directive) column after appends: O(lookback + new rows) per column, not O(n).
        """

    @property
    def iloc(self) -> DataFrameILoc:
        """
        Positional indexer (rows, columns by position); assignment writes copy-on-write, so a prior copy() is unaffected.
        """

    @property
    def loc(self) -> DataFrameLoc:
        """Label indexer (rows by index label, columns by name)."""

    @property
    def iat(self) -> DataFrameIat:
        """Scalar cell by row and column position."""

    @property
    def at(self) -> DataFrameAt:
        """Scalar cell by row label and column name."""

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
        A file is replaced only once the new text is complete.
        """

    def copy(self) -> DataFrame:
        """
        A copy of the frame — preserving the cached directive columns / cursor and (for a tf-aware frame) the cumulation state, so the copy keeps folding.
        """

    def head(self, n: int = 5) -> DataFrame:
        """The first n rows."""

    def tail(self, n: int = 5) -> DataFrame:
        """The last n rows."""

    def isna(self) -> DataFrame:
        """A bool frame: True where a float value is NaN."""

    def notna(self) -> DataFrame:
        """A bool frame: True where a value is present."""

    def fillna(self, value: float | None = None, method: str | None = None) -> DataFrame:
        """
        Fill the NaN of every float column with a value, or by method 'ffill'/'pad' or 'bfill'/'backfill'.
        """

    def dropna(self, how: str = 'any') -> DataFrame:
        """
        Drop the rows holding NaN in any float column (how='all': only rows where every column is NaN).
        """

    def drop(self, labels: object | None, axis: object | None = 0) -> DataFrame:
        """
        Drop rows by label (axis=0 or "index") or columns by name (axis=1 or "columns"); labels is a list or tuple.
        """

    def rename(self, columns: dict[str, str]) -> DataFrame:
        """Rename columns by a dict {old: new}; unknown names are ignored."""

    def astype(self, dtypes: dict[str, str]) -> DataFrame:
        """
        Cast columns to new dtypes (pandas `astype({col: dtype})`), returning a new frame.
        """

    def equals(self, other: DataFrame) -> bool:
        """Value equality (same columns + index + values, `NaN == NaN`)."""

    def set_index(self, keys: str) -> DataFrame:
        """Move a datetime, int64 or string column into the row index."""

    def reset_index(self, drop: bool = False) -> DataFrame:
        """
        Move the row index into an `'index'` column and restore a RangeIndex (pandas `reset_index`); `drop=True` discards the old index.
        """

    def sort_index(self, ascending: bool = True) -> DataFrame:
        """Rows ordered by index label (stable: equal labels keep their order)."""

    def tz_localize(self, tz: str) -> DataFrame:
        """
        Reinterpret the index wall-clock as `tz` (pandas `tz_localize`): the displayed wall-clock is unchanged, each instant is recomputed. Use when data was ingested without a tz. Returns a new frame.
        """

    def tz_convert(self, tz: str) -> DataFrame:
        """
        Change the index display / matching tz without moving any instant (pandas `tz_convert`). Returns a new frame.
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
        Resample the bars to a coarser time frame (a TimeFrame or a label like '15m', '1d'): one row per period, labelled by its first bar, aggregated per column (open first, high max, low min, close last, volume sum, anything else last; override with cumulators={'column': 'first'|'max'|'min'|'last'|'sum'}). The result is tf-aware: bars appended to it fold into its last period or open a new one.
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
        Write the frame as a Parquet file (through pyarrow), the index first under its name and with its zone. The file is written beside the target and renamed into place.
        """

    def __array__(self, dtype: object | None = None, copy: object | None = None) -> object: ...

    def __repr__(self) -> str: ...

    def to_string(self, max_rows: int = 10, width: int = 100) -> str:
        """
        The table as text: all rows when there are at most max_rows, else the first and last max_rows/2;
        middle columns are left out so that no line is wider than width characters.

        >>> print(df.to_string(max_rows=20, width=120))
        """

    def describe(self) -> DataFrame:
        """
        Summary statistics of the float and int columns: count, mean, std (ddof 1), min, the 25%, 50% and
        75% quantiles (linear interpolation) and max, NaN skipped; a frame indexed by those names.
        Raises ValueError when the frame has no float or int column, or stale computed columns (call
        fulfill() first).

        >>> kd.DataFrame({'x': [1.0, 2.0, 4.0]}).describe()['x'].to_list()[:2]
        [3.0, 1.6666666666666667]
        """

    def plot(self, directives: str | Sequence[str] = (), *, last: int | None = None, volume: bool = True, panels: dict[str, str] | None = None, path: str | None = None, size: tuple[int, int] | None = None) -> Any:
        """
        A candlestick chart of the frame (of its last `last` rows) with a volume panel and each directive
        drawn as a line: price-like ones over the candles, oscillators in panels of their own. `panels`
        maps a directive to a panel name to override that choice. Returns the matplotlib Figure; with
        `path` it is also saved as PNG; size is (width, height) in pixels, (1280, 720) by default. Needs matplotlib (pip install 'kadmo[plot]'), else ImportError.

        >>> fig = df.plot(['ma:20', 'boll.upper:20', 'rsi:14'], last=120, path='chart.png')
        """

class Series:
    """One named, indexed column of a kadmo DataFrame."""

    @property
    def name(self) -> str | None: ...

    @property
    def dtype(self) -> str: ...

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
        """The values as a list of Python scalars."""

    def tolist(self) -> list[Any]:
        """The values as a list of Python scalars."""

    def to_numpy(self, dtype: str | None = None) -> numpy.typing.NDArray[Any]:
        """The values as a new NumPy array, cast with astype(dtype) when given."""

    def __array__(self, dtype: str | None = None, copy: bool | None = None) -> numpy.typing.NDArray[Any]: ...

    def sum(self) -> float:
        """Sum of the non-NaN values (-0.0 when there are none)."""

    def mean(self) -> float:
        """Mean of the non-NaN values."""

    def min(self) -> float:
        """Smallest non-NaN value."""

    def max(self) -> float:
        """Largest non-NaN value."""

    def var(self) -> float:
        """Sample variance (ddof 1) of the non-NaN values."""

    def std(self) -> float:
        """Sample standard deviation (ddof 1) of the non-NaN values."""

    def median(self) -> float:
        """Median of the non-NaN values."""

    def quantile(self, q: float = 0.5) -> float:
        """Linearly interpolated quantile of the non-NaN values, 0 <= q <= 1."""

    def any(self) -> bool:
        """Whether some value is true."""

    def all(self) -> bool:
        """Whether no value is zero or false."""

    def idxmax(self) -> Any: ...

    def idxmin(self) -> Any: ...

    def abs(self) -> Series: ...

    def ceil(self) -> Series: ...

    def floor(self) -> Series: ...

    def sqrt(self) -> Series: ...

    def exp(self) -> Series: ...

    def ln(self) -> Series: ...

    def log10(self) -> Series: ...

    def sin(self) -> Series: ...

    def cos(self) -> Series: ...

    def tan(self) -> Series: ...

    def asin(self) -> Series: ...

    def acos(self) -> Series: ...

    def atan(self) -> Series: ...

    def sinh(self) -> Series: ...

    def cosh(self) -> Series: ...

    def tanh(self) -> Series: ...

    def round(self, decimals: int = 0) -> Series:
        """Round to decimals places, halves away from zero."""

    def clip(self, lower: float | None = None, upper: float | None = None) -> Series:
        """Bound the values below by lower, then above by upper."""

    def shift(self, n: int = 1) -> Series:
        """Move the values n rows later (earlier when negative), NaN-filled."""

    def diff(self, n: int = 1) -> Series:
        """Each value minus the value n rows before it (after it when negative)."""

    def cumsum(self) -> Series: ...

    def fillna(self, value: float | None = None, method: str | None = None) -> Series:
        """Fill NaN with value, or by method 'ffill'/'pad' or 'bfill'/'backfill'."""

    def isna(self) -> Series: ...

    def notna(self) -> Series: ...

    def dropna(self) -> Series: ...

    def equals(self, other: Series) -> bool: ...

    def astype(self, dtype: str) -> Series:
        """
        The values cast to dtype; 'datetime64[s]' and the like read numbers as epoch times.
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
        """Read-only positional indexer."""

    @property
    def loc(self) -> SeriesLoc:
        """Read-only label indexer."""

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

        >>> print(df['close'].to_string(max_rows=4))
        """

    def to_pandas(self) -> Any:
        """
        The Series as a pandas Series with the same name and index (zoned indexes keep their zone).
        Needs pandas (pip install 'kadmo[pandas]').
        """

    @property
    def values(self) -> numpy.typing.NDArray[Any]:
        """
        The values as a new NumPy array (float64, int64, bool, datetime64[ns] or object).
        """

class Row:
    """
    One row of a kadmo DataFrame: typed values by column name and the row's index label.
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
    A point in time: UTC nanoseconds with the zone it is shown in. Timestamps of different zones that denote the same instant compare and hash equal.
    """

    def __init__(self, value: Any, tz: str | None = None) -> None: ...

    @property
    def value(self) -> int: ...

    @property
    def tz(self) -> str | None: ...

    @property
    def year(self) -> int: ...

    @property
    def month(self) -> int: ...

    @property
    def day(self) -> int: ...

    @property
    def hour(self) -> int: ...

    @property
    def minute(self) -> int: ...

    @property
    def second(self) -> int: ...

    def weekday(self) -> int: ...

    def strftime(self, fmt: str) -> str: ...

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
    """Positional selection and assignment: df.iloc[rows, cols]."""

    def __getitem__(self, key: Any) -> Any: ...

    def __setitem__(self, key: Any, value: Any) -> None: ...

    def __delitem__(self, key: Any) -> None: ...

class DataFrameLoc:
    """
    Label selection and assignment: df.loc[labels, columns]. A bare string on a datetime index is a wall clock in the index's zone; a Timestamp is an absolute instant.
    """

    def __getitem__(self, key: Any) -> Any: ...

    def __setitem__(self, key: Any, value: Any) -> None: ...

    def __delitem__(self, key: Any) -> None: ...

class DataFrameIat:
    """One cell by position: df.iat[row, column]."""

    def __getitem__(self, key: Any) -> Any: ...

    def __setitem__(self, key: Any, value: Any) -> None: ...

    def __delitem__(self, key: Any) -> None: ...

class DataFrameAt:
    """One cell by label and column name: df.at[label, column]."""

    def __getitem__(self, key: Any) -> Any: ...

    def __setitem__(self, key: Any, value: Any) -> None: ...

    def __delitem__(self, key: Any) -> None: ...

class SeriesILoc:
    """Read-only positional access to a Series: s.iloc[i], s.iloc[a:b]."""

    def __getitem__(self, key: Any) -> Any: ...

    def __setitem__(self, key: Any, value: Any) -> None: ...

    def __delitem__(self, key: Any) -> None: ...

class SeriesLoc:
    """Read-only label access to a Series: s.loc[label], s.loc[a:b]."""

    def __getitem__(self, key: Any) -> Any: ...

    def __setitem__(self, key: Any, value: Any) -> None: ...

    def __delitem__(self, key: Any) -> None: ...

class TimeFrame:
    """
    The sampling period of bars, from one second (TimeFrame.s1) to one calendar year (TimeFrame.Y1). The seventeen periods are the class constants; the class is not instantiable.
    """

    def unify(self, ts: object | None) -> int:
        """
        Period key of a point in time (a Timestamp, datetime text read as UTC, or epoch nanoseconds) in UTC: equal keys mean the same bar. Keys are not epochs and are comparable only within one time frame.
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

    Universe(mapping) takes {symbol: DataFrame}; Universe.from_long(data, by='symbol', index='time') splits a long table.

    Example::

        u = kd.Universe.from_long(bars, by='symbol', index='time')
        u.compute(['ema:20', 'rsi:14'])
        u['AAPL']['ema:20']
    """

    def __init__(self, mapping: dict[str, DataFrame]) -> None: ...

    @staticmethod
    def from_long(data: object | None, by: str = 'symbol', index: str | None = 'time') -> Universe:
        """
        Split a long table (a kadmo, pandas or Arrow-capable frame) into one frame per symbol, in first-seen order with rows in their order; the `index` column, when present, becomes each frame's index.
        """

    def __getitem__(self, symbol: str, /) -> DataFrame: ...

    def __len__(self) -> int: ...

    def __contains__(self, arg: object, /) -> bool: ...

    def __iter__(self) -> Iterator[str]: ...

    @property
    def symbols(self) -> list[str]:
        """The symbols in their order."""

    def __repr__(self) -> str: ...

    def compute(self, directives: object | None, threads: int | None = None) -> None:
        """
        Evaluate and cache each directive on every frame, on `threads` native threads (default: the machine's cores). A failure raises the error of the first failing (symbol, directive), the symbol named, and changes no frame.
        """

    def fulfill(self, threads: int | None = None) -> None:
        """
        Refresh every stale cached column of every frame in parallel, on native threads (the calling thread keeps the interpreter lock, so no other Python thread sees a frame mid-refresh).
        """

    def append(self, bars: object | None) -> None:
        """
        Route each bar of a long table to its symbol's frame (tf-aware frames fold as usual); a new symbol starts a new frame. All or nothing: a failure leaves every frame as it was.
        """

    def to_long(self, columns: Sequence[str] | None = None) -> DataFrame:
        """
        One long frame: the symbol column, then the columns of every frame (stale cached columns refreshed first), each frame's index kept.
        """

    def to_pandas(self) -> object:
        """to_long().to_pandas()."""

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object:
        """The long table as an Arrow C stream."""

class DirectiveError(ValueError):
    """Base class for kadmo directive errors."""

class DirectiveSyntaxError(DirectiveError):
    """A directive string could not be parsed (with line / column)."""

class DirectiveValueError(DirectiveError):
    """
    A directive has an unknown command / sub-command or an invalid argument.
    """

def read_csv(path: str, sep: str | None = None, delimiter: str | None = None, header: bool | None = True, parse_dates: Sequence[str] | None = None, index_col: str | int | None = None, na_values: Any = None, keep_default_na: bool = True, tz: str | None = None, date_unit: str | None = None) -> DataFrame:
    """
    Read a delimited text file into a DataFrame, one typed column per CSV column.

    Dtypes are inferred per column (int64, then float64, then bool, else str). parse_dates
    converts the named columns to UTC datetimes; index_col (name or position) becomes the
    row index, read as datetimes in tz or as epoch numbers in date_unit when either is given.

        df = kadmo.read_csv('bars.csv', index_col='time', tz='America/New_York')
    """

def to_datetime(obj: Any, unit: str = 'ns', format: str | None = None) -> Series:
    """
    Convert epoch numbers or datetime strings to a datetime64[ns] Series (naive text is UTC).
    """

def directive_stringify(directive: str) -> str:
    """
    The canonical text of a directive: the column name its result is cached under.
    """

def directive_lookback(directive: str) -> int:
    """
    The number of leading rows a directive needs before its first value (nothing is evaluated).
    """

def from_arrow(obj: object | None, index: str | None = None, null_as_nan: bool = False) -> DataFrame:
    """
    A DataFrame from any Arrow source (__arrow_c_stream__ / __arrow_c_array__: a pyarrow Table or RecordBatch, a polars DataFrame, a pandas DataFrame). index names the column that becomes the index. Nulls read as NaN in float columns; in int and bool columns they are refused unless null_as_nan=True (the column then reads as float).
    """

def from_pandas(pdf: object | None, null_as_nan: bool = False) -> DataFrame:
    """
    A DataFrame from a pandas DataFrame: float, int, bool, datetime64 (any unit; tz-aware read as UTC instants) and str columns; a DatetimeIndex (with its zone and name) or an int / str index becomes the index. Missing values of int and bool columns are refused unless null_as_nan=True (the column then reads as float).
    """

def read_parquet(path: str | os.PathLike[str], columns: Sequence[str] | None = None, index: str | None = None) -> DataFrame:
    """
    Read a Parquet file (through pyarrow). columns selects columns; index names the column that becomes the index (by default the index written by to_parquet).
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

    >>> kd.describe('boll.upper')
    """

def zone_search_path() -> list[str]:
    """
    The folders searched for time-zone files after $TZDIR, in order: Python's zoneinfo.TZPATH, then
    the tzdata package's zoneinfo folder.
    """

__version__: str
