"""Grouping columns whose third group is missing, in the kinds a caller builds them, each with a stand-in label
that sorts after the others: the tables of the missing group are those of the stand-in group but for its label."""
import numpy as np
import pandas as pd


def _texts(dtype):
    def make(codes, fill=None):
        return pd.Series(np.array(["a", "b", fill], dtype=object)[codes], dtype=dtype)
    return make


def _floats(codes, fill=np.nan):
    return pd.Series(np.array([1.0, 2.0, np.nan if fill is None else fill])[codes])


def _nullable_ints(codes, fill=None):
    return pd.Series(pd.array([1, 2, fill], dtype="Int64")[codes])


def _dates(codes, fill=None):
    return pd.Series(pd.to_datetime(["2024-01-01", "2024-02-01", fill])[codes])


def _category(codes, fill=None):
    return pd.Series(pd.Categorical(np.array(["a", "b", fill], dtype=object)[codes], categories=["a", "b", "zz"]))


# id, maker(codes, fill=None): the missing group's rows get `fill`, missing when None; the stand-in label.
GROUP_KINDS = [
    ("objects-None", _texts(object), "zz"),
    ("texts-None", _texts(None), "zz"),  # pandas 3 stores the text column as "str", the missing cell as NaN
    ("floats-NaN", _floats, 9.0),
    ("Int64-NA", _nullable_ints, 9),
    ("dates-NaT", _dates, "2099-01-01"),
    ("category-NaN", _category, "zz"),
    ("string-NA", _texts("string"), "zz"),
]
# Kinds whose groups are texts: the plain column of texts labels their missing group None.
TEXT_KINDS = {"objects-None", "texts-None", "category-NaN", "string-NA"}


def group_codes(n, seed=4):
    """Group numbers 0, 1 and 2 (the missing group) in no order, each group well over a hundred rows."""
    return np.random.default_rng(seed).permutation(np.arange(n) % 3)


def same_kind(label, reference):
    """Whether two missing labels are the same missing value (None, NaN, pd.NA, NaT; a numpy float NaN as a
    Python one)."""
    def plain(v):
        return float(v) if isinstance(v, np.floating) else v
    return pd.isna(label) and type(plain(label)) is type(plain(reference))
