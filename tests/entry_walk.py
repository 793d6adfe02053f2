"""The pieces of the entry-point walk (tests/test_entry_points.py): the package's public callables found at run
time, the small frame every call reads, the bad kinds of column and what each must give, and the comparison of
two results."""
import importlib
import inspect
import re

import numpy as np
import pandas as pd

# The package's modules, by sub-package.
MODULES = {
    "Core": ["Cutwright", "Grademeter", "Veilcode", "qTable"],
    "WOE": ["Stepforge", "Oddsmap", "Trendcanvas", "Binwarden", "barsketch", "Sheetsmith"],
    "Eval": ["curvebench", "Gainsmith", "Perfdeck"],
    "Model": ["Logitcraft", "Treeforge", "Prunestep"],
    "Feature": ["Driftgauge", "Spreadscope", "Varlens"],
    "Sample": ["Holdcut", "Shadowfill", "Shiftweave"],
}


def module(name):
    for sub, names in MODULES.items():
        if name in names:
            return importlib.import_module(f"Velmora.{sub}.{name}")
    raise KeyError(name)


def public_callables():
    """Every public callable of the package as "<Module>.<name>" and "<Module>.<Class>.<method>": the functions
    and classes a module defines (not the libraries' names it holds) and the public methods each class defines
    or inherits from another class of the package."""
    found = set()
    for names in MODULES.values():
        for mod_name in names:
            mod = module(mod_name)
            own = mod.__name__
            for name, value in vars(mod).items():
                if name.startswith("_") or not callable(value) or getattr(value, "__module__", None) != own:
                    continue
                found.add(f"{mod_name}.{name}")
                if inspect.isclass(value):
                    for klass in value.__mro__:
                        if not (getattr(klass, "__module__", "") or "").startswith("Velmora."):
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


def frame(seed=7):
    """Feature "x", second feature "z", score "s" in (0, 1), group "g" ("a"/"b", both classes in each) and a
    0/1 target "bad"."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=N).round(3)
    bad = (rng.random(N) < 0.15 + 0.5 * (x > 0)).astype(np.int64)
    bad[[0, 1, N // 2, N // 2 + 1]] = [0, 1, 0, 1]
    s = (1 / (1 + np.exp(-(x + rng.normal(scale=0.5, size=N))))).round(4)
    return pd.DataFrame({"x": x, "z": rng.normal(size=N).round(3), "s": s,
                         "g": np.repeat(["a", "b"], N // 2), "bad": bad})


BASE = frame()
OTHER = frame(seed=8)  # a second sample (out-of-time, actual, rejected applications)


# ---- the bad kinds ------------------------------------------------------------------------------------------------

BINARY = "target column '{c}' holds values other than 0 and 1: it must hold 1 for a bad and 0 for a good"
TARGET_TEXT = r"target column '{c}' is not numeric \(dtype {dtype}\): it must hold 1 for a bad and 0 for a good"
NOT_NUMERIC = r"column '{c}' is not numeric \(dtype {dtype}\)"
REPEATED = "column '{c}' is not one column: the frame has 2 columns labelled '{c}'"
TEXT = "(object|str)"  # pandas 3 keeps texts in its str dtype
DATES = r"datetime64\[(ns|us)\]"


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


def _small_ints(col):
    """A feature or score as whole numbers 0 .. 9 that a narrow integer type holds."""
    return pd.Series(np.round((col.astype(float) - col.min()) / (col.max() - col.min()) * 9), index=col.index)


class Kind:
    """A bad kind of column. `make` turns the plain column into the bad one; `expect` is "refuse" (with
    `message`, a regular expression filled with the column's label) or "same" (the result of the column
    that `plain` makes, or its error); "sound" takes either a result or a message that names the column."""

    def __init__(self, make, expect, message=None, plain=None, plain_key=None):
        self.make, self.expect, self.message, self.plain = make, expect, message, plain
        self.plain_key = plain_key  # kinds of one plain column share its result


TARGET_KINDS = {
    "target 2": Kind(_stray(2), "refuse", _literal(BINARY)),
    "target -1": Kind(_stray(-1), "refuse", _literal(BINARY)),
    "target 0.5": Kind(_stray(0.5), "refuse", _literal(BINARY)),
    "target inf": Kind(_stray(np.inf), "refuse", _literal(BINARY)),
    "target text cell": Kind(_text_cell, "refuse", TARGET_TEXT.replace("{dtype}", TEXT)),
    "target categorical": Kind(lambda c: c.astype("category"), "refuse", TARGET_TEXT.replace("{dtype}", "category")),
    "target bool": Kind(lambda c: c.astype(bool), "same", plain=lambda c: c, plain_key="plain"),
    "target Int8 NA": Kind(_with_missing("Int8"), "same", plain=_float_missing, plain_key="float NA"),
}

COLUMN_KINDS = {
    "number texts": Kind(lambda c: c.map(lambda v: f"{v:.3f}").astype(object), "refuse",
                         NOT_NUMERIC.replace("{dtype}", TEXT)),
    "text cell": Kind(_text_cell, "refuse", NOT_NUMERIC.replace("{dtype}", TEXT)),
    "dates": Kind(lambda c: pd.Series(pd.date_range("2020-01-01", periods=len(c)), index=c.index)
                  .iloc[np.argsort(np.argsort(c.to_numpy()))].set_axis(c.index), "refuse",
                  NOT_NUMERIC.replace("{dtype}", DATES)),
    "Int8 NA": Kind(lambda c: _with_missing("Int8")(_small_ints(c)), "same",
                    plain=lambda c: _with_missing("Int64")(_small_ints(c)), plain_key="Int64 NA"),
    "UInt16 NA": Kind(lambda c: _with_missing("UInt16")(_small_ints(c)), "same",
                      plain=lambda c: _with_missing("Int64")(_small_ints(c)), plain_key="Int64 NA"),
    "+-inf": Kind(_infinite, "sound"),
}

# A label that names two columns: the role's column appears twice.
REPEATED_KIND = Kind(None, "refuse", _literal(REPEATED))


def repeated(d, label):
    out = d.copy()
    out.insert(0, "__copy__", out[label])
    return out.rename(columns={"__copy__": label})


# ---- results compared ----------------------------------------------------------------------------------------------

def _as_floats(column):
    """A column of pandas' nullable numbers as floats (missing as NaN), to be compared by value; others as they are."""
    dtype = column.dtype
    if isinstance(dtype, np.dtype) or not pd.api.types.is_numeric_dtype(dtype) or pd.api.types.is_bool_dtype(dtype):
        return column
    return pd.Series(column.to_numpy(dtype="float64", na_value=np.nan), index=column.index, name=column.name)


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
