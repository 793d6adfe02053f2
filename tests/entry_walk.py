"""The pieces of the entry-point walk (tests/test_entry_points.py): the modules of the install and their public
callables found at run time, the small frame every call reads, the bad kinds of column and of frame and what each
must give, and the comparison of two results."""
import importlib
import importlib.metadata
import inspect
import pkgutil
import re
import zlib

import numpy as np
import pandas as pd

PACKAGE = "Velmora"


def package_roots(package=PACKAGE):
    """The top-level packages that the install of `package` puts in place (the package itself and any
    platform layer shipped beside it), as the installed distribution lists them."""
    roots = {package}
    for top, dists in importlib.metadata.packages_distributions().items():
        if package in dists:
            roots.add(top)
    return sorted(roots)


def package_modules(roots=None):
    """Every importable module of the install, found by walking the packages themselves: {name: is a package}.
    A module that fails to import fails the walk."""
    found = {}

    def failed(name):
        raise ImportError(f"module {name} of the package does not import")

    for root in roots or package_roots():
        top = importlib.import_module(root)
        found[root] = True
        for info in pkgutil.walk_packages(top.__path__, f"{root}.", onerror=failed):
            found[info.name] = info.ispkg
    return found


def public_callables(modules):
    """Every public callable of `modules` (full names) as "<Module>.<name>" and "<Module>.<Class>.<method>":
    the functions and classes a module defines (not the libraries' names it holds) and the public methods each
    class defines or inherits from another class of the package."""
    found = set()
    for full in modules:
        mod = importlib.import_module(full)
        mod_name = full.rsplit(".", 1)[-1]
        own = mod.__name__
        for name, value in vars(mod).items():
            if name.startswith("_") or not callable(value) or getattr(value, "__module__", None) != own:
                continue
            found.add(f"{mod_name}.{name}")
            if inspect.isclass(value):
                for klass in value.__mro__:
                    if not (getattr(klass, "__module__", "") or "").startswith(f"{PACKAGE}."):
                        continue
                    for attr, member in vars(klass).items():
                        if attr.startswith("_") or isinstance(member, property):
                            continue
                        if isinstance(member, (staticmethod, classmethod)) or callable(member):
                            found.add(f"{mod_name}.{name}.{attr}")
    return found


# ---- the frame ---------------------------------------------------------------------------------------------------

N = 48
SECRET = "SECRET_CELL"  # a cell text that no message, log line or printed line may quote
ROW = N - 3  # the bad value sits near the end: a check that stops early misses it


def frame(seed=7, n=N):
    """Feature "x", second feature "z", score "s" in (0, 1), group "g" ("a"/"b", both classes in each) and a
    0/1 target "bad"."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n).round(3)
    bad = (rng.random(n) < 0.15 + 0.5 * (x > 0)).astype(np.int64)
    bad[[0, 1, n // 2, n // 2 + 1]] = [0, 1, 0, 1]
    s = (1 / (1 + np.exp(-(x + rng.normal(scale=0.5, size=n))))).round(4)
    return pd.DataFrame({"x": x, "z": rng.normal(size=n).round(3), "s": s,
                         "g": np.repeat(["a", "b"], n // 2), "bad": bad})


BASE = frame()
OTHER = frame(seed=8)  # a second sample (out-of-time, actual, rejected applications)
LARGE = frame(seed=9, n=240)  # groups of more than 100 rows, for the calls that leave smaller groups out


# ---- the bad kinds ------------------------------------------------------------------------------------------------

BINARY = "target column '{c}' holds values other than 0 and 1: it must hold 1 for a bad and 0 for a good"
TARGET_TEXT = r"target column '{c}' is not numeric \(dtype {dtype}\): it must hold 1 for a bad and 0 for a good"
NOT_NUMERIC = r"column '{c}' is not numeric \(dtype {dtype}\)"
REPEATED = "column '{c}' is not one column: the frame has 2 columns labelled '{c}'"
TEXT = "(object|str)"  # pandas 3 keeps texts in its str dtype
DATES = r"datetime64\[(ns|us)\]"
TZ_DATES = r"datetime64\[(ns|us), UTC\]"
DURATIONS = r"timedelta64\[(ns|us)\]"
COMPLEX = "complex128"
# A missing target is refused by name where every row's target is needed, or left out of counts and means:
# either way it spoils no number.
MISSING_TARGET_ANY = r"(target column )?'?({c}|y)'? holds missing (values|or infinite values): .*"


def _literal(text):
    """A message as a regular expression, its column label "{c}" left to fill."""
    return re.escape(text).replace(r"\{c\}", "{c}")


def _stray(value):
    def make(col):
        out = col.astype(float) if isinstance(value, float) else col.copy()
        out.iloc[ROW] = value
        return out
    return make


def _text_cell(col):
    out = col.astype(object)
    out.iloc[ROW] = SECRET
    return out


def _with_missing(dtype):
    def make(col):
        out = col.astype(dtype)
        out.iloc[[3, ROW]] = pd.NA
        return out
    return make


def _float_missing(col):
    out = col.astype(float)
    out.iloc[[3, ROW]] = np.nan
    return out


def _infinite(col):
    out = col.astype(float)
    out.iloc[3], out.iloc[ROW] = np.inf, -np.inf
    return out


def _ranked_dates(col):
    """Dates in the order of the column's values."""
    dates = pd.Series(pd.date_range("2020-01-01", periods=len(col)), index=col.index)
    return dates.iloc[np.argsort(np.argsort(col.to_numpy()))].set_axis(col.index)


def _target_dates(col):
    """0 and 1 as the first and second day of 2020."""
    return pd.Timestamp("2020-01-01") + pd.to_timedelta(col.astype(np.int64), unit="D")


def _bool_missing(col):
    out = col.astype("boolean")
    out.iloc[[3, ROW]] = pd.NA
    return out


def _signs_missing(col):
    """Whether each value is above the column's median, as pandas' nullable bools, two of them missing."""
    out = (col > col.median()).astype("boolean")
    out.iloc[[3, ROW]] = pd.NA
    return out


def _signs_missing_floats(col):
    """Their plain column: the floats 0 and 1, NaN where missing (as bools held as objects beside None read)."""
    return pd.Series(_signs_missing(col).to_numpy(dtype="float64", na_value=np.nan), index=col.index, name=col.name)


def _bools_with_gaps(col):
    """Bools held as objects with float NaN in two gaps, as pandas' CSV reader gives a column of True and False
    with blanks (the cells are not None): `col` as bools for a target, whether each value is above the median
    otherwise."""
    flags = col.astype(bool) if set(col.unique()) <= {0, 1} else col > col.median()
    out = flags.astype(object)
    out.iloc[[3, ROW]] = np.nan
    return out


def _one_missing(col):
    out = col.astype(float)
    out.iloc[ROW] = np.nan
    return out


def _as_objects(dtype):
    """The column's values as Python objects of `dtype` in an object column."""
    return lambda col: pd.Series([v for v in col.astype(dtype).tolist()], index=col.index, dtype=object)


def _complex(col):
    """The values with an imaginary part: a reader that drops it reads the plain column."""
    return col.astype(float) + 0.5j


def _small_ints(col):
    """A feature or score as whole numbers 0 .. 9 that a narrow integer type holds."""
    return pd.Series(np.round((col.astype(float) - col.min()) / (col.max() - col.min()) * 9), index=col.index)


class Kind:
    """A bad kind of column. `make` turns the plain column into the bad one; `expect` is "refuse" (with
    `message`, a regular expression filled with the column's label) or "same" (the result of the column
    that `plain` makes, or its error); "sound" takes either a result or a message that names the column
    (with `message`, that refusal);
    "missing" a refusal with `message` or a result with no more missing numbers than the plain column's."""

    def __init__(self, make, expect, message=None, plain=None, plain_key=None, family=None):
        self.make, self.expect, self.message, self.plain = make, expect, message, plain
        self.plain_key = plain_key  # kinds of one plain column share its result
        self.family = family  # kinds of numbers: the family a sampled walk takes one of


TARGET_KINDS = {
    "target 2": Kind(_stray(2), "refuse", _literal(BINARY)),
    "target -1": Kind(_stray(-1), "refuse", _literal(BINARY)),
    "target 0.5": Kind(_stray(0.5), "refuse", _literal(BINARY)),
    "target inf": Kind(_stray(np.inf), "refuse", _literal(BINARY)),
    "target text cell": Kind(_text_cell, "refuse", TARGET_TEXT.replace("{dtype}", TEXT)),
    "target categorical": Kind(lambda c: c.astype("category"), "refuse", TARGET_TEXT.replace("{dtype}", "category")),
    "target bool": Kind(lambda c: c.astype(bool), "same", plain=lambda c: c, plain_key="plain"),
    "target Int8 NA": Kind(_with_missing("Int8"), "same", plain=_float_missing, plain_key="float NA"),
    "target dates": Kind(_target_dates, "refuse", TARGET_TEXT.replace("{dtype}", DATES)),
    "target tz dates": Kind(lambda c: _target_dates(c).dt.tz_localize("UTC"), "refuse",
                            TARGET_TEXT.replace("{dtype}", TZ_DATES)),
    "target durations": Kind(lambda c: pd.to_timedelta(c.astype(np.int64), unit="D"), "refuse",
                             TARGET_TEXT.replace("{dtype}", DURATIONS)),
    "target texts 0 1": Kind(lambda c: c.astype(np.int64).map(str).astype(object), "refuse",
                             TARGET_TEXT.replace("{dtype}", TEXT)),
    "target one missing": Kind(_one_missing, "missing", MISSING_TARGET_ANY),
    "target boolean NA": Kind(_bool_missing, "same", plain=_float_missing, plain_key="float NA"),
    "target bools as objects": Kind(_as_objects(bool), "same", plain=lambda c: c, plain_key="plain"),
    "target bools as objects NaN": Kind(_bools_with_gaps, "same", plain=_float_missing, plain_key="float NA"),
    "target floats as objects": Kind(_as_objects(float), "same", plain=lambda c: c, plain_key="plain"),
    "target complex": Kind(_complex, "refuse", TARGET_TEXT.replace("{dtype}", COMPLEX)),
}

COLUMN_KINDS = {
    "number texts": Kind(lambda c: c.map(lambda v: f"{v:.3f}").astype(object), "refuse",
                         NOT_NUMERIC.replace("{dtype}", TEXT)),
    "text cell": Kind(_text_cell, "refuse", NOT_NUMERIC.replace("{dtype}", TEXT)),
    "dates": Kind(_ranked_dates, "refuse", NOT_NUMERIC.replace("{dtype}", DATES)),
    "tz dates": Kind(lambda c: _ranked_dates(c).dt.tz_localize("UTC"), "refuse",
                     NOT_NUMERIC.replace("{dtype}", TZ_DATES)),
    "durations": Kind(lambda c: _ranked_dates(c) - pd.Timestamp("2019-12-31"), "refuse",
                      NOT_NUMERIC.replace("{dtype}", DURATIONS)),
    "floats as objects": Kind(_as_objects(float), "same", plain=lambda c: c, plain_key="plain"),
    "complex": Kind(_complex, "refuse", NOT_NUMERIC.replace("{dtype}", COMPLEX)),
    "Int8 NA": Kind(lambda c: _with_missing("Int8")(_small_ints(c)), "same",
                    plain=lambda c: _with_missing("Int64")(_small_ints(c)), plain_key="Int64 NA"),
    "UInt16 NA": Kind(lambda c: _with_missing("UInt16")(_small_ints(c)), "same",
                      plain=lambda c: _with_missing("Int64")(_small_ints(c)), plain_key="Int64 NA"),
    "+-inf": Kind(_infinite, "sound"),
    "boolean NA": Kind(_signs_missing, "same", plain=_signs_missing_floats, plain_key="bools NA"),
    "bools as objects NaN": Kind(_bools_with_gaps, "same", plain=_signs_missing_floats, plain_key="bools NA"),
}

# ---- the kinds of numbers, drawn from numpy's and pandas' own registries --------------------------------------------
# Every numeric kind and width numpy has, in both byte orders; every extension dtype pandas registers; the sparse
# and Arrow-backed forms of numpy's numbers. A kind that a later release adds is walked without a line here: a
# numeric one gives the result of the float64 column of its values, one that holds no numbers is refused.


def numpy_number_dtypes(bools=False):
    """numpy's real number types, one per kind and width (its type codes name a width more than once), in both
    byte orders; with `bools`, its bool too."""
    found = {}
    for code in ("?" if bools else "") + np.typecodes["AllInteger"] + np.typecodes["Float"]:
        dtype = np.dtype(code)
        for order in "<>":
            other = dtype.newbyteorder(order)
            found.setdefault(other.str, other)
    return list(found.values())


def _native(dtype):
    return dtype.isnative or dtype.itemsize == 1


def _registered():
    from pandas.core.dtypes.base import _registry
    return list(_registry.dtypes)


def _arrow():
    try:
        import pyarrow
    except ImportError:
        return None
    return pyarrow


def _holds(dtype, missing):
    """Whether a column of `dtype` holds a missing value as missing (not as a number)."""
    return missing and (dtype.kind == "f" if isinstance(dtype, np.dtype) else True)


def _float_values(col):
    """The float64 column of a column's values, a missing value as NaN: what every kind of numbers reads as."""
    return pd.Series(np.asarray(col.to_numpy(dtype="float64", na_value=np.nan), dtype="float64"), index=col.index,
                     name=col.name)


NULLABLE_INTEGERS = set()  # the names of the nullable integer kinds, filled as the kinds are made


def _number_kinds(target):
    """{name: (family, make)} of every kind of real numbers: `make` turns the plain column into that kind, its
    values whole numbers every kind holds (0 and 1 for a target), two of them missing where the kind holds a
    missing value."""
    kinds = {}
    values = (lambda c: c.astype(float)) if target else _small_ints
    integers = NULLABLE_INTEGERS

    def add(name, family, dtype, missing=True, convert=None):
        def make(col, dtype=dtype, missing=_holds(dtype, missing), convert=convert):
            out = values(col)
            if missing:
                out = out.copy()
                out.iloc[[3, ROW]] = np.nan
            return (convert or (lambda s: s.astype(dtype)))(out)
        kinds[name] = (family, make)

    for dtype in numpy_number_dtypes(bools=target):
        family = "numpy " + ("native" if _native(dtype) else "swapped")
        if dtype in (np.dtype("float64"), np.dtype("int64")):
            continue  # the plain columns themselves
        add(f"numpy {dtype.str}", family, dtype)
    natives = [d for d in numpy_number_dtypes(bools=target) if d.isnative]
    for cls in _registered():
        try:
            dtype = cls()
        except TypeError:
            continue  # a kind with parameters: below
        if isinstance(dtype, (pd.SparseDtype, pd.CategoricalDtype)):
            continue
        numeric = pd.api.types.is_numeric_dtype(dtype) and not pd.api.types.is_complex_dtype(dtype)
        if numeric and (target or not pd.api.types.is_bool_dtype(dtype)):
            add(f"{dtype}", "nullable", dtype)
            if not target and pd.api.types.is_integer_dtype(dtype):
                # Nullable integers keep their readers' rule: any width gives what Int64 gives.
                integers.add(f"{dtype}")
    for sub in natives:
        add(f"Sparse[{sub}]", "sparse", pd.SparseDtype(sub), missing=False)
    pa = _arrow()
    if pa is not None:
        for sub in natives:
            try:
                dtype = pd.ArrowDtype(pa.from_numpy_dtype(sub))
            except (NotImplementedError, pa.ArrowNotImplementedError):
                continue
            add(f"{dtype}", "arrow", dtype)
    from decimal import Decimal
    add("Decimal objects", "objects", None, convert=lambda s: pd.Series(
        [None if np.isnan(v) else Decimal(repr(v)) for v in s], index=s.index, dtype=object))
    if not target:
        add("categorical numbers", "categorical", "category")
    return kinds


def _not_number_kinds():
    """{name: (family, make, dtype text)} of the registered kinds that hold no numbers whatever their values:
    each is refused as not numeric. The kinds of numbers (nullable, sparse, Arrow-backed, categorical) are
    walked above; a kind registered later that is neither fails test_every_registered_kind_is_walked."""
    made = {
        "DatetimeTZDtype": lambda c: _ranked_dates(c).dt.tz_localize("UTC"),
        "PeriodDtype": lambda c: _ranked_dates(c).dt.to_period("D"),
        "IntervalDtype": lambda c: pd.Series(pd.IntervalIndex.from_arrays(c.astype(float), c.astype(float) + 1),
                                             index=c.index),
        "StringDtype": lambda c: c.map(lambda v: f"{v:.3f}").astype("string"),
    }
    texts = {"PeriodDtype": r"period\[D\]", "IntervalDtype": r"interval\[float64, right\]",
             "StringDtype": "(string|str)", "DatetimeTZDtype": TZ_DATES}
    return {f"registered {name}": ("not numbers", make, texts[name]) for name, make in made.items()}


def _not_number_category_kinds():
    """{name: (family, make, dtype text)} of categoricals of the registered kinds that hold no numbers, made from
    those kinds' own makers (a kind registered later is covered too): a cut's result is the categorical of
    intervals. Categories of texts are a categorical feature, not such a kind. Each gives a result or the
    refusal of the column as not numeric, by the categorical's dtype or by its categories'."""
    kinds = {}
    for name, (_, make, text) in _not_number_kinds().items():
        if pd.api.types.is_string_dtype(make(BASE["x"]).dtype):
            continue
        kinds[f"categorical of {name.split(' ', 1)[1]}"] = (
            "categorical not numbers", lambda c, make=make: make(c).astype("category"), f"(category|{text})")
    return kinds


NUMBER_FAMILIES = ("numpy native", "numpy swapped", "nullable", "sparse", "arrow", "objects", "categorical",
                   "categorical not numbers")


def registered_kinds_not_walked():
    """The classes pandas registers that the walk's kinds leave out."""
    walked = {"SparseDtype", "CategoricalDtype", "ArrowDtype", *(n.split(" ", 1)[1] for n in _not_number_kinds())}
    kinds = _number_kinds(target=True)
    out = []
    for cls in _registered():
        if cls.__name__ in walked:
            continue
        try:
            name = str(cls())
        except TypeError:
            name = None
        if name not in kinds:
            out.append(cls.__name__)
    return out


def _number_kind(name, family, make, target):
    if family == "categorical":
        # Categories are labels: a step that bins or counts them as categories is free to, so a categorical
        # feature of numbers gives a result or a refusal naming the column, never a library's words; a step
        # that reads it as numbers reads the float column of its values, whose own refusal it may then give.
        return Kind(make, "sound", plain=lambda c, make=make: _float_values(make(c)), plain_key="small floats NA",
                    family=family)
    if not target and name in NULLABLE_INTEGERS:
        return Kind(make, "same", plain=lambda c, make=make: make(c).astype("Int64"), plain_key="small Int64 NA",
                    family=family)
    return Kind(make, "same", plain=lambda c, make=make: _float_values(make(c)), plain_key=None, family=family)


def _with_plain_keys(kinds, target):
    """Kinds of one float column of values share its result: with missing values or without."""
    for kind in kinds.values():
        if kind.expect == "same" and kind.plain_key is None:
            made = kind.make(BASE["bad" if target else "x"])
            missing = bool(made.isna().any())
            kind.plain_key = ("float NA" if missing else "floats") if target else \
                ("small floats NA" if missing else "small floats")
    return kinds


TARGET_NUMBER_KINDS = _with_plain_keys(
    {f"target {name}": _number_kind(name, family, make, True) for name, (family, make) in _number_kinds(True).items()},
    True)
TARGET_NUMBER_KINDS.update({f"target {name}": Kind(make, "refuse", TARGET_TEXT.replace("{dtype}", text),
                                                   family=family)
                            for name, (family, make, text) in _not_number_kinds().items()})
COLUMN_NUMBER_KINDS = _with_plain_keys(
    {name: _number_kind(name, family, make, False) for name, (family, make) in _number_kinds(False).items()}, False)
COLUMN_NUMBER_KINDS.update({name: Kind(make, "refuse", NOT_NUMERIC.replace("{dtype}", text), family=family)
                            for name, (family, make, text) in _not_number_kinds().items()})
COLUMN_NUMBER_KINDS.update({name: Kind(make, "sound", NOT_NUMERIC.replace("{dtype}", text), family=family)
                            for name, (family, make, text) in _not_number_category_kinds().items()})


def sampled_kinds(kinds, key, every=False):
    """The kinds of numbers walked at one entry's role: every kind when `every` (the entries whose readers all
    others share), else one kind per family, taken in turn by a stable number of `key`, so that across the
    table each kind is walked at several entries."""
    if every:
        return dict(kinds)
    families = {}
    for name, kind in kinds.items():
        families.setdefault(kind.family, []).append(name)
    turn = zlib.crc32(key.encode())
    return {(pick := names[turn % len(names)]): kinds[pick] for names in families.values()}


# Kinds of the whole frame, walked once per entry: "empty" takes a table of the input's rows (when the
# plain call gives one) or a refusal naming what is missing; "sound" a result or such a refusal.
FRAME_KINDS = {
    "empty frame": Kind(lambda d: d.iloc[:0].copy(), "empty"),
    "one row": Kind(lambda d: d.iloc[[0]].copy(), "sound"),
    "two-level columns": Kind(lambda d: d.set_axis(pd.MultiIndex.from_tuples([(c, "v") for c in d.columns]),
                                                   axis=1), "sound"),
}

# A label that names two columns: the role's column appears twice.
REPEATED_KIND = Kind(None, "refuse", _literal(REPEATED))


def repeated(d, label):
    out = d.copy()
    out.insert(0, "__copy__", out[label])
    return out.rename(columns={"__copy__": label})


# ---- what a case feeds, for comparing two versions of the walk ----------------------------------------------------

def input_digest(obj):
    """A digest of an input frame or column by its labels, kinds and values (not by its memory layout): two runs of
    the walk that feed the same inputs write the same digests."""
    import hashlib
    parts = []

    def column(c):
        dtype = c.dtype
        parts.append(f"{c.name!r}|{dtype}|{getattr(dtype, 'str', '')}")
        if isinstance(dtype, pd.CategoricalDtype):
            parts.append(f"{dtype.ordered}|{dtype.categories.dtype}|{dtype.categories.tolist()!r}")
        parts.append(repr([(type(v).__name__, v) for v in c.tolist()]))

    if isinstance(obj, pd.DataFrame):
        parts.append(repr(list(obj.columns)))
        parts.append(f"{obj.index.dtype}|{obj.index.tolist()!r}")
        for j in range(obj.shape[1]):
            column(obj.iloc[:, j])
    else:
        parts.append(f"{obj.index.dtype}|{obj.index.tolist()!r}")
        column(obj)
    return hashlib.sha1("\n".join(parts).encode()).hexdigest()[:16]


# ---- results compared ----------------------------------------------------------------------------------------------

def _as_floats(column):
    """A column of pandas' nullable numbers as floats (missing as NaN), to be compared by value; others as they are."""
    dtype = column.dtype
    if dtype == object and any(v is pd.NA for v in column):
        # A column that echoes a nullable input among numbers (pandas 3 joins them as objects): <NA> is NaN.
        return column.map(lambda v: np.nan if v is pd.NA else v)
    if isinstance(dtype, pd.BooleanDtype) and column.isna().any():
        pass  # True and False with <NA> compared with 1.0 and 0.0 with NaN
    elif isinstance(dtype, np.dtype) or not pd.api.types.is_numeric_dtype(dtype) or pd.api.types.is_bool_dtype(dtype):
        return column
    # The series' own kind (a subclass of the package's, as the plain column gives it) is kept.
    return column._constructor(column.to_numpy(dtype="float64", na_value=np.nan), index=column.index,
                               name=column.name)


def _frame_as_floats(frame):
    out = frame
    for j in range(frame.shape[1]):
        column = frame.iloc[:, j]
        floats = _as_floats(column)
        if floats is not column:
            out = out.copy() if out is frame else out
            out.isetitem(j, floats)
    return out


def same(a, b, path="result"):
    """Assert that two results are the same: frames and series by value (a column's dtype may follow the input's,
    Int8 against Int64, Float64 with <NA> against float64 with NaN), arrays, dicts, lists and tuples item by item,
    the package's objects attribute by attribute, other objects by type."""
    if isinstance(a, pd.DataFrame):
        assert isinstance(b, pd.DataFrame), path
        a, b = (_frame_as_floats(f) for f in (a, b))
        pd.testing.assert_frame_equal(a, b, check_dtype=False, check_index_type=False, check_column_type=False,
                                      check_categorical=False, obj=path)
    elif isinstance(a, pd.Series):
        assert isinstance(b, pd.Series), path
        pd.testing.assert_series_equal(_as_floats(a), _as_floats(b), check_dtype=False, check_index_type=False,
                                       check_categorical=False, obj=path)
    elif isinstance(a, pd.Index):
        pd.testing.assert_index_equal(a, b, exact=False, obj=path)
    elif isinstance(a, np.ndarray):
        np.testing.assert_array_equal(np.asarray(a), np.asarray(b), err_msg=path)
    elif isinstance(a, dict):
        assert isinstance(b, dict) and list(a) == list(b), path
        for key in a:
            same(a[key], b[key], f"{path}[{key!r}]")
    elif isinstance(a, (list, tuple)):
        assert type(a) is type(b) and len(a) == len(b), path
        for i, (u, v) in enumerate(zip(a, b)):
            same(u, v, f"{path}[{i}]")
    elif isinstance(a, (float, np.floating)):
        assert isinstance(b, (float, np.floating, int, np.integer)), path
        assert (np.isnan(a) and np.isnan(b)) or a == b, path
    elif a is None or isinstance(a, (str, bytes, bool, int, np.integer, np.bool_)):
        assert a == b, path
    else:
        assert type(a) is type(b), path
        state = getattr(a, "__dict__", None)
        # The package's compiled function type keeps `__module__` per function: on the type it
        # is a descriptor, not a text.
        module = getattr(type(a), "__module__", "")
        if isinstance(module, str) and module.startswith("Velmora.") and isinstance(state, dict):
            same({k: v for k, v in state.items() if not k.startswith("_")},
                 {k: v for k, v in b.__dict__.items() if not k.startswith("_")}, path)


def _echoes(column, echo):
    """Whether a result's column is the caller's own column handed back: its values on its rows, missing ones
    included."""
    if echo is None or column.name != echo.name or not column.index.isin(echo.index).all():
        return False
    given = echo.loc[column.index]
    return bool(((column == given) | (column.isna() & given.isna())).all())


def missing_numbers(result, echo=None):
    """How many numbers of a result are missing: cells of frames and series, items of arrays, dicts, lists and
    tuples, floats, and the public state of the package's objects. A column that hands back the caller's
    `echo` column (its label and its values, a missing value included) counts none: it is the input, not a
    number the call made."""
    if isinstance(result, pd.DataFrame):
        if echo is not None and echo.name in result.columns and result.columns.is_unique \
                and _echoes(result[echo.name], echo):
            result = result.drop(columns=[echo.name])
        return int(np.asarray(result.isna()).sum())
    if isinstance(result, pd.Series):
        return 0 if _echoes(result, echo) else int(np.asarray(result.isna()).sum())
    if isinstance(result, np.ndarray):
        return int(pd.isna(result).sum()) if result.dtype.kind in "fcOmM" else 0
    if isinstance(result, dict):
        return sum(missing_numbers(v, echo) for v in result.values())
    if isinstance(result, (list, tuple)):
        return sum(missing_numbers(v, echo) for v in result)
    if isinstance(result, (float, np.floating)):
        return int(np.isnan(result))
    module = getattr(type(result), "__module__", "")
    state = getattr(result, "__dict__", None)
    if isinstance(module, str) and module.startswith("Velmora.") and isinstance(state, dict):
        return sum(missing_numbers(v, echo) for k, v in state.items() if not k.startswith("_"))
    return 0


# ---- kinds and values drawn with Hypothesis ------------------------------------------------------------------------
# The walk's property (tests/test_entry_points.py) draws a column's values and the kind that holds them: numpy's
# numbers of every kind, width and byte order (Hypothesis' own dtype strategies), and each as pandas' nullable
# numbers, a sparse column, Arrow-backed numbers (plain or dictionary-encoded), Python or numpy objects (mixed,
# Decimal and Fraction included) or a categorical, with NaN, None, pd.NA and NaT mixed in where the kind can hold
# them; texts (a group) as objects, pandas' string dtypes, Arrow texts or a categorical. Beside each goes the plain
# column of the same values: float64 with NaN for a missing value, or Python texts with None. The forms come from
# the registries (pandas' extension dtypes, pyarrow's types from numpy's), so that a kind registered later is drawn.

import fractions  # noqa: E402
from decimal import Decimal  # noqa: E402

from hypothesis import strategies as st  # noqa: E402
from hypothesis.extra import numpy as npst  # noqa: E402

MARKERS = {"NaN": np.nan, "None": None, "NA": pd.NA, "NaT": pd.NaT}


class Drawn:
    """A drawn column: `column` the kind, `plain` the plain column of its values, `label` the kind in words
    (what a skip of tests/entry_points_table.py matches)."""

    def __init__(self, column, plain, label, others=()):
        self.column, self.plain, self.label = column, plain, label
        # The other plain columns whose answer is the kind's too: a categorical of numbers whose categories are
        # binned or counted as categories (where a step groups or tabulates them) gives what the categorical of
        # float64 categories of the same values gives; float32 numbers may keep their own type, and give what the
        # float32 column of their values gives; whole numbers give what the int64 column gives.
        self.others = list(others)

    def __repr__(self):
        return f"Drawn({self.label}: {list(self.column)!r})"


def _nullable_of():
    """{numpy dtype: pandas' nullable dtype of it}, from pandas' registry."""
    found = {}
    for cls in _registered():
        try:
            dtype = cls()
        except TypeError:
            continue
        numpy_dtype = getattr(dtype, "numpy_dtype", None)
        if isinstance(numpy_dtype, np.dtype) and pd.api.types.is_numeric_dtype(dtype):
            found[numpy_dtype] = dtype
    return found


NULLABLE_OF = _nullable_of()


def _arrow_of(native):
    pa = _arrow()
    if pa is None:
        return None
    try:
        return pa.from_numpy_dtype(native)
    except (NotImplementedError, pa.ArrowNotImplementedError):
        return None


def _elements(dtype, role):
    """Values a column of `dtype` holds exactly and float64 too, for a role: 0 and 1 for a target, (0, 1) for a
    score, weights of 0 to 100, any other number for a feature (within +-1e9: whole numbers stay exact)."""
    if role == "target":
        return st.sampled_from([0, 1]).map(dtype.type)
    if dtype.kind == "b":
        return st.booleans()
    low, high = {"score": (0, 1), "weight": (0, 100)}.get(role, (-1e9, 1e9))
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        return st.integers(max(int(low), int(info.min)), min(int(high), int(info.max)))
    width = min(dtype.itemsize * 8, 64)
    top = float(np.finfo(dtype).max) if width < 64 else np.inf
    return st.floats(max(low, -top), min(high, top), width=width, allow_nan=False)


def _storage(role):
    """numpy dtypes drawn with Hypothesis' own strategies: integers and floats of every width in either byte order
    (long double included), bools for a target, a feature and a score."""
    kinds = [npst.integer_dtypes(endianness="?"), npst.unsigned_integer_dtypes(endianness="?"),
             npst.floating_dtypes(endianness="?", sizes=(16, 32, 64)),
             st.just(np.dtype(np.longdouble))]
    if role in ("target", "feature", "score"):
        kinds.append(npst.boolean_dtypes())
    return st.one_of(*kinds)


def _flags(dtype, role):
    """Whether a drawn column holds bools as bools: a feature's or a score's (a target's bools are its 0 and 1)."""
    return dtype.kind == "b" and role != "target"


def _holders(dtype, flags=False):
    """Ways of holding one value as an object: Python's float or int, numpy's scalar, Decimal, Fraction; bools
    (`flags`) as Python's or numpy's bools."""
    if flags:
        return {"bool": bool, f"numpy {dtype.str}": dtype.type}
    holders = {"float": float, f"numpy {dtype.str}": dtype.type, "Decimal": lambda v: Decimal(repr(float(v))),
               "Fraction": lambda v: fractions.Fraction(float(v))}
    if dtype.kind in "iub":
        holders["int"] = int
    if dtype.kind == "b":
        holders["bool"] = bool
    return holders


FORMS = ("numpy", "nullable", "sparse", "arrow", "arrow dictionary", "objects", "categorical")


def _most_frequent(values):
    if not len(values):
        return values.dtype.type(0)
    found, counts = np.unique(values.astype(np.float64), return_counts=True, equal_nan=True)
    return values.dtype.type(found[np.argmax(counts)])


@st.composite
def drawn_numbers(draw, role, n, turn=0):
    """A column of numbers (a target's 0 and 1, a score, a weight, a feature) in a drawn kind, beside its plain
    float64 column."""
    dtype = draw(_storage(role))
    values = draw(npst.arrays(dtype, n, elements=_elements(dtype, role)))
    if role == "target" and n > 1:
        values[:2] = dtype.type(0), dtype.type(1)  # both classes
    plain = values.astype(np.float64)
    native = dtype.newbyteorder("=")
    forms = FORMS[turn % len(FORMS):] + FORMS[:turn % len(FORMS)]  # each case leans to another form first
    flags = _flags(dtype, role)
    candidates = [f for f in forms if not (
        (f == "categorical" and flags) or
        (f == "nullable" and native not in NULLABLE_OF) or
        (f.startswith("arrow") and _arrow_of(native) is None) or
        (f == "sparse" and native == np.longdouble))]
    form = draw(st.sampled_from(candidates))
    # Missing values at drawn rows, each as a drawn marker of those the kind holds as missing.
    if form == "numpy":
        markers = ["NaN"] if dtype.kind == "f" else []
    elif form == "nullable":
        markers = ["NA", "NaN"] if dtype.kind == "f" else ["NA"]
    elif form == "sparse":
        markers = ["NaN"] if dtype.kind == "f" else []
    elif form in ("arrow", "arrow dictionary"):
        markers = ["NA", "NaN"] if dtype.kind == "f" else ["NA"]
    elif form == "objects":
        markers = list(MARKERS)
    else:  # categorical: of numpy's numbers (NaN) or of nullable ones (NA)
        markers = ["NaN"]
    missing = {}
    if markers:
        rows = draw(st.lists(st.integers(0, n - 1), max_size=max(1, n // 6), unique=True))
        rows = [r for r in rows if role != "target" or r > 1]
        missing = {r: draw(st.sampled_from(markers)) for r in rows}
    for r in missing:
        plain[r] = np.nan
    used = sorted(set(missing.values()))
    label = f"{form} {dtype.str}"
    if form == "numpy":
        column = pd.Series(values, dtype=dtype)
        if missing:
            column = pd.Series(np.where(np.isnan(plain), np.nan, values).astype(dtype))
    elif form == "nullable":
        nullable = NULLABLE_OF[native]
        column = pd.Series(pd.array(values.astype(native), dtype=nullable))
        na_rows = [r for r, m in missing.items() if m == "NA"]
        nan_rows = [r for r, m in missing.items() if m == "NaN"]
        column.iloc[na_rows] = pd.NA
        if nan_rows:
            # NaN beside NA, as 0/0 makes it in a nullable float column
            num = column.copy()
            den = pd.Series(pd.array(np.ones(n), dtype=nullable))
            num.iloc[nan_rows], den.iloc[nan_rows] = 0, 0
            column = num / den
        label = f"nullable {nullable}"
    elif form == "sparse":
        held = np.where(np.isnan(plain), np.nan, values.astype(native)).astype(native) if missing else \
            values.astype(native)
        fill = draw(st.sampled_from(["zero", "NaN", "most frequent"] if dtype.kind == "f" else
                                    ["zero", "most frequent"]))
        fill_value = {"zero": native.type(0), "NaN": np.nan,
                      "most frequent": _most_frequent(held)}[fill]
        column = pd.Series(pd.arrays.SparseArray(held, fill_value=fill_value, dtype=pd.SparseDtype(native, fill_value)))
        label = f"sparse {native}, fill {fill}"
    elif form in ("arrow", "arrow dictionary"):
        pa = _arrow()
        value_type = _arrow_of(native)
        cells = [None if missing.get(i) == "NA" else (float("nan") if missing.get(i) == "NaN" else v)
                 for i, v in enumerate(values.astype(native).tolist())]
        array = pa.array(cells, type=value_type, from_pandas=False)
        if form == "arrow dictionary":
            index = draw(st.sampled_from([pa.int8(), pa.int16(), pa.int32(), pa.int64()]))
            if len(set(cells)) > 100 and index == pa.int8():
                index = pa.int32()
            try:
                array = array.dictionary_encode().cast(pa.dictionary(index, value_type))
            except pa.ArrowNotImplementedError:
                form = "arrow"  # a release that encodes no such values (pyarrow 21, float16): left unencoded
        column = pd.Series(pd.arrays.ArrowExtensionArray(array))
        label = f"{form} {column.dtype}"
    elif form == "objects":
        holders = _holders(native, flags)
        chosen = draw(st.lists(st.sampled_from(sorted(holders)), min_size=1, max_size=3, unique=True))
        picks = draw(st.lists(st.sampled_from(chosen), min_size=n, max_size=n))
        cells = [MARKERS[missing[i]] if i in missing else holders[picks[i]](v)
                 for i, v in enumerate(values.astype(native).tolist() if native != np.longdouble else values)]
        column = pd.Series(cells, dtype=object)
        label = f"objects of {' and '.join(chosen)} from {dtype.str}"
    else:
        if missing or native in (np.float16, np.longdouble):  # pandas keeps no categories of these
            column = pd.Series(np.where(np.isnan(plain), np.nan, values.astype(np.float64))).astype("category")
        else:
            column = pd.Series(values.astype(native)).astype("category")
        label = f"categorical of {column.cat.categories.dtype}"
    if used:
        label += " with " + " ".join(used)
    # The plain column of bools without a missing value is numpy's bools (taken or refused as such); beside a
    # missing value, the floats 0 and 1 with NaN.
    plain = pd.Series(values.astype(bool)) if flags and not missing else pd.Series(plain, dtype=np.float64)
    others = []
    if form == "categorical":
        others.append(plain.astype("category"))
    if dtype.kind == "f" and dtype.itemsize == 4:
        others.append(plain.astype(np.float32))
    if dtype.kind in "iub" and not missing and not flags:
        others.append(plain.astype(np.int64))  # whole numbers print as such (a label 1, not 1.0)
    return Drawn(column, plain, label, others)


def _arrow_dictionary_of_numbers(dtype):
    """Whether a dtype is pyarrow's dictionary encoding of real numbers (which pandas counts as no numbers)."""
    pa = _arrow()
    if pa is None or not isinstance(dtype, pd.ArrowDtype) or not pa.types.is_dictionary(dtype.pyarrow_dtype):
        return False
    value = dtype.pyarrow_dtype.value_type
    return pa.types.is_integer(value) or pa.types.is_floating(value)


def _numbers(column):
    """A column's values as float64 (a missing value NaN) where each is a number, else None."""
    dtype = column.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        if not pd.api.types.is_numeric_dtype(dtype.categories.dtype):
            return None
        return np.asarray(column.astype(object).map(lambda v: np.nan if pd.isna(v) else float(v)).tolist(),
                          dtype=np.float64)
    if dtype == object:
        import numbers
        cells = column.tolist()
        gaps = [v is None or v is pd.NA or v is pd.NaT or (isinstance(v, float) and v != v) for v in cells]
        if any(gaps) and all(g or isinstance(v, (bool, np.bool_)) for g, v in zip(gaps, cells)):
            # Bools beside a missing value, which every step reads as the floats 0 and 1 with NaN.
            return np.asarray([np.nan if g else float(v) for g, v in zip(gaps, cells)], dtype=np.float64)
        if not cells or not all(v is None or v is pd.NA or v is pd.NaT or isinstance(v, (numbers.Real, Decimal))
                                and not isinstance(v, (bool, np.bool_)) for v in cells):
            return None
        return np.asarray([np.nan if v is None or v is pd.NA or v is pd.NaT or v != v else float(v) for v in cells],
                          dtype=np.float64)
    if _arrow_dictionary_of_numbers(dtype):
        return np.asarray(column.to_numpy(dtype=np.float64, na_value=np.nan), dtype=np.float64)
    if pd.api.types.is_bool_dtype(dtype) and not isinstance(dtype, np.dtype):
        return np.asarray(column.astype(object).map(lambda v: np.nan if pd.isna(v) else float(v)).tolist(),
                          dtype=np.float64)
    if pd.api.types.is_numeric_dtype(dtype) and not pd.api.types.is_bool_dtype(dtype) and \
            not pd.api.types.is_complex_dtype(dtype):
        if isinstance(dtype, np.dtype) and dtype.kind in "iu":
            return None  # kept: an integer column compared as integers
        try:
            return np.asarray(column.to_numpy(dtype=np.float64, na_value=np.nan), dtype=np.float64)
        except (TypeError, ValueError):
            return None
    return None


def _texts(column):
    """A column's texts as Python texts (None where missing), where it holds texts only, else None."""
    dtype = column.dtype
    if isinstance(dtype, np.dtype) and dtype != object:
        return None
    try:
        cells = column.astype(object).tolist()
    except (TypeError, ValueError):
        return None
    if not all(isinstance(v, str) or v is None or v is pd.NA or (isinstance(v, float) and v != v) for v in cells):
        return None
    return pd.Series([str(v) if isinstance(v, str) else None for v in cells], index=column.index, name=column.name,
                     dtype=object)


def _plainly(column):
    """A column of a result as the plain column of its values: numbers as float64, texts as Python texts."""
    numbers = _numbers(column)
    if numbers is not None:
        return column._constructor(numbers, index=column.index, name=column.name)
    texts = _texts(column)
    return column if texts is None else column._constructor(texts.tolist(), index=column.index, name=column.name,
                                                            dtype=object)


def _plain_index(index):
    if isinstance(index, pd.MultiIndex):
        return index.set_levels([_plain_index(level) for level in index.levels], verify_integrity=False)
    if isinstance(index, pd.CategoricalIndex) or not isinstance(index.dtype, np.dtype):
        return pd.Index(_plainly(pd.Series(index)).tolist(), name=index.name, dtype=object)
    return index


PROBE = BASE[["x", "z"]]


def same_values(a, b, path="result"):
    """Assert that two results are the same, exactly: frames and series cell by cell as the plain columns of their
    values (a column that hands back the caller's column in its own kind is read as its values), indexes and
    arrays item by item, containers item by item, models by their predictions on the walk's frame, the package's
    objects attribute by attribute."""
    if isinstance(a, pd.DataFrame):
        assert isinstance(b, pd.DataFrame), path
        assert list(a.columns) == list(b.columns), f"{path}: columns {list(a.columns)} != {list(b.columns)}"
        a, b = (f.copy() for f in (a, b))
        for f in (a, b):
            for j in range(f.shape[1]):
                f.isetitem(j, _plainly(f.iloc[:, j]))
            f.index = _plain_index(f.index)
        pd.testing.assert_frame_equal(a, b, check_dtype=False, check_index_type=False, check_column_type=False,
                                      check_categorical=False, check_exact=True, obj=path)
    elif isinstance(a, pd.Series):
        assert isinstance(b, pd.Series), path
        a, b = (_plainly(s) for s in (a, b))
        a.index, b.index = _plain_index(a.index), _plain_index(b.index)
        pd.testing.assert_series_equal(a, b, check_dtype=False, check_index_type=False, check_categorical=False,
                                       check_exact=True, obj=path)
    elif isinstance(a, pd.Index):
        pd.testing.assert_index_equal(_plain_index(a), _plain_index(b), exact=False, check_exact=True, obj=path)
    elif isinstance(a, np.ndarray):
        assert isinstance(b, np.ndarray), path
        if a.dtype.kind in "fiub" and b.dtype.kind in "fiub":
            np.testing.assert_array_equal(a.astype(np.float64), b.astype(np.float64), err_msg=path)
        else:
            np.testing.assert_array_equal(a, b, err_msg=path)
    elif isinstance(a, dict):
        assert isinstance(b, dict) and list(a) == list(b), f"{path}: keys {list(a)} != {list(b)}"
        for (key, u), v in zip(a.items(), b.values()):
            same_values(u, v, f"{path}[{key!r}]")
    elif isinstance(a, (list, tuple)):
        assert isinstance(b, type(a)) or isinstance(a, type(b)), path
        assert len(a) == len(b), path
        for i, (u, v) in enumerate(zip(a, b)):
            same_values(u, v, f"{path}[{i}]")
    elif isinstance(a, (float, np.floating, int, np.integer)) and not isinstance(a, (bool, np.bool_)):
        assert isinstance(b, (float, np.floating, int, np.integer)), f"{path}: {b!r} for {a!r}"
        assert (np.isnan(a) and np.isnan(b)) or a == b, f"{path}: {a!r} != {b!r}"
    elif a is None or isinstance(a, (str, bytes, bool, np.bool_)):
        assert a == b, f"{path}: {a!r} != {b!r}"
    else:
        assert type(a) is type(b), path
        if hasattr(a, "predict_proba"):
            outcomes = []
            for model in (a, b):
                try:
                    outcomes.append(np.asarray(model.predict_proba(PROBE), dtype=np.float64))
                except Exception as e:  # noqa: BLE001 - what each model gives is compared
                    outcomes.append(f"{type(e).__name__}: {e}")
            if isinstance(outcomes[0], str) or isinstance(outcomes[1], str):
                assert outcomes[0] == outcomes[1], f"{path}: {outcomes}"
            else:
                np.testing.assert_array_equal(*outcomes, err_msg=f"{path}: predictions")
        state = getattr(a, "__dict__", None)
        module = getattr(type(a), "__module__", "")
        if isinstance(module, str) and module.startswith("Velmora.") and isinstance(state, dict):
            same_values({k: v for k, v in state.items() if not k.startswith("_")},
                        {k: v for k, v in b.__dict__.items() if not k.startswith("_")}, path)


def _text_forms():
    """The kinds of texts: objects, pandas' string dtypes (each storage it has), Arrow texts (plain, large,
    dictionary-encoded, views) and a categorical."""
    forms = {"objects": lambda s: s.astype(object),
             "numpy str objects": lambda s: pd.Series([v if v is None or v is pd.NA or (isinstance(v, float))
                                                       else np.str_(v) for v in s], dtype=object),
             "categorical": lambda s: s.astype(object).astype("category")}
    storages = ["python"] + (["pyarrow"] if _arrow() is not None else [])
    for storage in storages:
        forms[f"string[{storage}]"] = lambda s, st_=storage: s.astype(pd.StringDtype(st_))
        try:
            dtype = pd.StringDtype(storage, na_value=np.nan)
        except TypeError:
            continue  # pandas 2.2: no str dtype
        forms[f"str[{storage}]"] = lambda s, d=dtype: s.astype(d)
    pa = _arrow()
    if pa is not None:
        types = {"arrow string": pa.string(), "arrow large_string": pa.large_string(),
                 "arrow dictionary string": pa.dictionary(pa.int32(), pa.string())}
        # (pyarrow's string_view is left out: pandas itself cannot copy or compare such a column)
        for name, t in types.items():
            def make(s, t=t):
                cells = [None if v is None or v is pd.NA or isinstance(v, float) else v for v in s]
                if pa.types.is_dictionary(t):
                    return pd.Series(pd.arrays.ArrowExtensionArray(pa.array(cells).dictionary_encode()))
                return pd.Series(pd.arrays.ArrowExtensionArray(pa.array(cells, type=t)))
            forms[name] = make
    return forms


TEXT_FORMS = _text_forms()


@st.composite
def drawn_texts(draw, base, turn=0):
    """A column of texts (a group) holding `base`'s labels, some drawn rows missing as a drawn marker, in a drawn
    kind, beside its plain column: Python texts, None where missing."""
    n = len(base)
    forms = sorted(TEXT_FORMS)
    form = draw(st.sampled_from(forms[turn % len(forms):] + forms[:turn % len(forms)]))
    keep = {0, n - 1}
    rows = [r for r in draw(st.lists(st.integers(0, n - 1), max_size=max(1, n // 8), unique=True)) if r not in keep]
    markers = ["None", "NaN", "NA"] if form in ("objects", "numpy str objects") else ["NA"]
    missing = {r: draw(st.sampled_from(markers)) for r in rows}
    cells = [MARKERS[missing[i]] if i in missing else v for i, v in enumerate(base.tolist())]
    column = TEXT_FORMS[form](pd.Series(cells, dtype=object))
    plain = pd.Series([None if i in missing else v for i, v in enumerate(base.tolist())], dtype=object)
    used = sorted(set(missing.values()))
    label = f"texts {form}" + (" with " + " ".join(used) if used else "")
    return Drawn(column, plain, label)


def drawn_column(role, base, key=""):
    """The strategy of a drawn column for `role` in place of the frame's column `base`; `key` (an entry and role)
    turns the order of the kinds, so that the cases of a small budget lean to different kinds."""
    turn = zlib.crc32(key.encode())
    if role == "group":
        return drawn_texts(base, turn)
    return drawn_numbers(role, len(base), turn)
