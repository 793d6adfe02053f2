"""float32 numbers in the forms that hold them besides numpy's: each is read as the numpy float32 column of its
values."""
import pandas as pd
import pytest

FLOAT32_KINDS = ["Float32", "float32[pyarrow]", "dictionary float32[pyarrow]"]


def as_float32_kind(col, kind):
    """The numpy float32 column `col` (NaN where missing) as `kind`, a missing value as <NA> (or null); an Arrow
    kind is skipped without pyarrow."""
    if "pyarrow" not in kind:
        return col.astype(kind)
    pa = pytest.importorskip("pyarrow")
    arrow = col.astype("float32[pyarrow]")
    if kind.startswith("dictionary"):
        return arrow.astype(pd.ArrowDtype(pa.dictionary(pa.int32(), pa.float32())))
    return arrow
