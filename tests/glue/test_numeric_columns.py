"""One rule for columns that hold numbers in name only, through every entry point that bins, maps or
scores a column: texts are refused by name whether or not they spell numbers ("10.123"), nullable
integers of a narrow type with a missing value are binned as Int64 bins them, and numbers in any other form
(float16, the other byte order, sparse, Arrow-backed, Decimal objects) give what the float64 column of their
values gives, as a feature and as a target."""
import copy
import io
import logging
import re
import sys
import warnings
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import Cutwright as cw
from Velmora.Core import qTable
from Velmora.Eval import Gainsmith, Perfdeck, curvebench
from Velmora.Feature import Driftgauge, Spreadscope, Varlens
from Velmora.Model import Logitcraft, Treeforge
from Velmora.WOE import Binwarden, Oddsmap, Stepforge

N = 80
VALUES = np.arange(N) % 23 + 1
# A target that rises with the values, so that the chi-square merges keep several bins.
TARGET = ((VALUES + np.arange(N) % 5) > 14).astype(int)
NUMBERS = [f"{v / 8:.3f}" for v in VALUES]  # "0.125", "0.250", ...
CELL = "Jane Roe, 12 Long Road"  # a cell that no message or log line may quote


def _frame(col):
    return pd.DataFrame({"x": col, "y": TARGET, "g": np.repeat(["a", "b"], N // 2)})


def _mapping_table():
    plain = _frame(VALUES.astype(float))
    return Oddsmap.woe_transformation(plain, ["x"], "y", include_missing=True)[1]


def _binwarden_fit(d):
    b = Binwarden.Binwarden(d, ["x"], "y")
    b.fit()
    return b.woe_dict["x"]


def _fitted_binwarden():
    b = Binwarden.Binwarden(_frame(VALUES.astype(float)), ["x"], "y")
    b.fit()
    return b


# A bin-value mapping table of x, its missing values' fill -999999 in a bin of its own.
BIN_VALUES = pd.DataFrame({"var_name": ["x_woe"] * 4, "bin_no": [0, 1, 2, 3],
                           "bin_value": ["[-inf, -999998.9)", "[-999998.9, 10.0)", "[10.0, 20.0)", "[20.0, inf)"],
                           "woe": [0.9, 0.5, -0.1, -0.4], "n": [10] * 4})


# Every entry point that reads the column `x` of a frame as numbers; each returns a frame, a series or a
# dict of frames.
ENTRY_POINTS = {
    "quick_binning": lambda d: cw.quick_binning(d, "x", include_missing=True)[0],
    "run_binning": lambda d: cw.run_binning(d, "x")[0].drop(columns="x"),
    "chi2_binning": lambda d: cw.chi2_binning(d, "x", tgt_name="y")[0].drop(columns="x"),
    "super_binning chi2": lambda d: cw.super_binning(d, "x", "y", chi2_method=True).drop(columns="x"),
    "get_woe_table": lambda d: Oddsmap.get_woe_table(d, "x", "y")[0],
    "get_woe_table grouped": lambda d: Oddsmap.get_woe_table(d, "x", "y", grp_name="g")[0],
    "woe_transformation": lambda d: Oddsmap.woe_transformation(d, ["x"], "y", include_missing=True)[1],
    "mapping_woe": lambda d: Oddsmap.mapping_woe(d, ["x"], _mapping_table()).drop(columns="x"),
    "Binwarden.fit": _binwarden_fit,
    "get_overall_woe_table": lambda d: Binwarden.get_overall_woe_table(_fitted_binwarden(), d),
    "get_group_woe_table": lambda d: Binwarden.get_group_woe_table(_fitted_binwarden(), d, "g"),
    "get_gains_table": lambda d: Gainsmith.get_gains_table(d, "y", score="x"),
    "get_gains_table grouped": lambda d: Gainsmith.get_gains_table(d, "y", score="x", grp_name="g"),
    "calculate_psi": lambda d: Driftgauge.calculate_psi(d.iloc[: N // 2], d.iloc[N // 2:], "x",
                                                        return_details=True)[1],
    "calculate_psi_within_dataset": lambda d: Driftgauge.calculate_psi_within_dataset(d, "g", ["x"]),
    "calc_roc": lambda d: curvebench.calc_roc(d["y"], d["x"])[0],
    "calc_equid_pct": lambda d: curvebench.calc_equid_pct(d["y"], d["x"]),
}

# Texts held every way a frame holds texts: each kind makes a column of the texts given.
TEXT_KINDS = {
    "objects": lambda texts: pd.Series(texts, dtype=object),
    "str": lambda texts: pd.Series(texts, dtype=str),  # objects before pandas 3, its str dtype from then on
    "string": lambda texts: pd.Series(texts, dtype="string"),
    "text categories": lambda texts: pd.Series(texts, dtype="category"),
    "objects and a missing cell": lambda texts: pd.Series(texts[:-1] + [None], dtype=object),
    "texts beside numbers": lambda texts: pd.Series([t if i % 2 else v / 8 for i, (t, v) in
                                                     enumerate(zip(texts, VALUES))], dtype=object),
}
WORDS = [f"w{t}" for t in NUMBERS]  # texts that are no numbers


def _failure(call, col):
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no library warning on the way to the refusal either
        with pytest.raises(Exception) as caught:
            call(_frame(col))
    return caught.value


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize("kind", TEXT_KINDS)
@pytest.mark.parametrize("entry", ENTRY_POINTS)
def test_texts_of_numbers_are_refused_as_other_texts_are(entry, kind):
    # Texts of numbers passed the not-numeric check and failed inside numpy ("unsupported operand type(s)
    # for -: 'str' and 'str'", "ufunc 'isfinite' not supported", "'<' not supported between instances of
    # 'float' and 'str'"), or were binned as numbers (chi2_binning, calc_equid_pct).
    col = TEXT_KINDS[kind](NUMBERS)
    got, other_texts = _failure(ENTRY_POINTS[entry], col), _failure(ENTRY_POINTS[entry], TEXT_KINDS[kind](WORDS))
    assert type(got) is type(other_texts) and type(got) in (TypeError, ValueError)
    assert str(got) == str(other_texts) == f"column 'x' is not numeric (dtype {col.dtype})"


NARROW_INTEGERS = ["Int8", "Int16", "UInt8", "UInt16", "UInt32", "UInt64"]
# The entry points that fill missing values, and the bin-value mappings, which fill them with `missing_ref`.
FILLING = {
    **{e: call for e, call in ENTRY_POINTS.items() if not e.startswith(("calc", "calculate"))},
    "convert_single_var_woe": lambda d: Oddsmap.convert_single_var_woe(d, "x", BIN_VALUES, missing_ref=-999999),
    "WOEMappingTransformer": lambda d: Oddsmap.WOEMappingTransformer(BIN_VALUES, missing_ref=-999999).transform(
        d, ["x"]),
}


def _with_missing(dtype):
    col = pd.Series(VALUES, dtype=dtype)
    col[[3, 40]] = pd.NA
    return col


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize("dtype", NARROW_INTEGERS)
@pytest.mark.parametrize("entry", FILLING)
def test_narrow_nullable_integers_with_a_missing_value_bin_as_int64(entry, dtype):
    # The fill value -999999 did not fit: "Python integer -999999 out of bounds for uint8" (pandas 2),
    # "can't convert negative value to npy_uint8" (pandas 3).
    call = FILLING[entry]
    with warnings.catch_warnings():
        warnings.simplefilter("error", FutureWarning)
        got = call(_frame(_with_missing(dtype)))
    assert_same_results(got, call(_frame(_with_missing("Int64"))))


def assert_same_results(got, want):
    """Frames and series equal (a table's MIN and MAX keep the column's own type, as Int32 keeps its own);
    dicts of them equal key by key."""
    if isinstance(want, dict):
        assert list(got) == list(want)
        for key in want:
            assert_same_results(got[key], want[key])
    elif isinstance(want, pd.DataFrame):
        pd.testing.assert_frame_equal(got, want, check_dtype=False)
    else:
        pd.testing.assert_series_equal(got, want)


@pytest.mark.parametrize("entry", ["run_binning", "chi2_binning", "get_gains_table", "mapping_woe"])
def test_unsigned_integers_beyond_int64_bin_as_floats(entry):
    col = pd.Series(VALUES.astype(np.uint64) * np.uint64(2**59), dtype="UInt64")  # 2**63 and beyond
    col[[3, 40]] = pd.NA
    call = ENTRY_POINTS[entry]
    assert_same_results(call(_frame(col)), call(_frame(col.astype("Float64"))))


@pytest.mark.parametrize("n_jobs", [1, 2])
@pytest.mark.parametrize("col", [
    pd.Series([CELL if i % 3 else f"t{i % 4}" for i in range(N)], dtype=object),
    pd.Series([CELL if i % 3 else f"t{i % 4}" for i in range(N)], dtype=str),
    pd.Series([CELL if i % 3 else f"t{i % 4}" for i in range(N)], dtype="category"),
    pd.Series(NUMBERS, dtype=object),
], ids=["objects", "str", "categories", "texts of numbers"])
def test_the_binner_logs_a_text_feature_by_name_and_dtype_without_its_cells(col, n_jobs, caplog, capsys):
    # The failure line quoted numpy's "could not convert string to float: '<cell>'" and printed a pandas
    # traceback quoting it; texts of numbers were binned as numbers.
    caplog.set_level(logging.INFO, logger="Velmora.WOE.Stepforge")
    d = _frame(col).assign(n=VALUES.astype(float))
    b = Stepforge.MonotoneWOEBinner(["x", "n"], "y")
    b.fit(d, n_jobs=n_jobs)
    lines = [r.getMessage() for r in caplog.records]
    assert lines[1] == f"  ✗ x: 拟合失败 — column 'x' is not numeric (dtype {col.dtype})"
    assert list(b._results) == ["n"]  # the other feature is fitted
    printed = capsys.readouterr()
    assert printed.out == f"TypeError: column 'x' is not numeric (dtype {col.dtype})\n\n"
    for text in (*lines, printed.out, printed.err):
        assert CELL not in text and "t1" not in text and NUMBERS[0] not in text


@pytest.mark.parametrize("entry", ["quick_binning", "calculate_psi", "calc_roc"])
def test_a_column_of_text_categories_without_a_value_is_not_numeric(entry):
    # Every row missing: no cell shows a text, only the categories do. Read as numbers, the column gave
    # bins of nothing in place of the message the same column with one value gets.
    col = pd.Series(pd.Categorical([None] * N, categories=["low", "high"]))
    with pytest.raises(TypeError, match=r"^column 'x' is not numeric \(dtype category\)$"):
        ENTRY_POINTS[entry](_frame(col))


def _arrow_floats(values):
    pa = pytest.importorskip("pyarrow")
    return pd.Series(values, dtype=pd.ArrowDtype(pa.float64()))


def _decimals(values):
    from decimal import Decimal
    return pd.Series([None if np.isnan(v) else Decimal(repr(float(v))) for v in values], dtype=object)


def _arrow_dictionary(values):
    pa = pytest.importorskip("pyarrow")
    return pd.Series(pa.array(values, from_pandas=True).dictionary_encode(),
                     dtype=pd.ArrowDtype(pa.dictionary(pa.int32(), pa.float64())))


def _objects_with_none(values):
    return pd.Series([None if np.isnan(v) else float(v) for v in values], dtype=object)


def _long_doubles(values):
    """A value a hair above its double (1 + 2**-60 times it): the column reads as the doubles given."""
    held = np.asarray(values, dtype=np.longdouble)
    held[5] += held[5] * np.longdouble(2) ** -60
    assert held[5] != np.longdouble(values[5]) and np.float64(held[5]) == values[5]
    return pd.Series(held)


def _float64_with_nan(values):
    """Float64 whose first missing value is NaN (0/0, as pandas 2 computes it) and the others <NA>."""
    first = int(np.flatnonzero(np.isnan(values))[0]) if np.isnan(values).any() else None
    numerators = pd.Series(np.where(np.arange(len(values)) == first, 0.0, values), dtype="Float64")
    return numerators / pd.Series(np.where(np.arange(len(values)) == first, 0.0, 1.0), dtype="Float64")


# Numbers in the forms that no step reads as they are; each makes a column of the float64 values given
# (a missing value among them where the form holds one).
NUMBER_FORMS = {
    "float16": lambda v: pd.Series(v).astype(np.float16),
    "big-endian float64": lambda v: pd.Series(v).astype(">f8"),
    "big-endian float32": lambda v: pd.Series(v).astype(">f4"),
    "big-endian int32": lambda v: pd.Series(v).astype(">i4"),
    "sparse": lambda v: pd.Series(pd.arrays.SparseArray(v)),
    "Decimal objects": _decimals,
    "double[pyarrow]": _arrow_floats,
    "dictionary-encoded double[pyarrow]": _arrow_dictionary,
    "objects with None": _objects_with_none,
    "Decimal objects with NaT": lambda v: _decimals(v).map(lambda x: pd.NaT if x is None else x),
    "objects with NaT": lambda v: pd.Series([pd.NaT if np.isnan(x) else float(x) for x in v], dtype=object),
    "float16 objects": lambda v: pd.Series([np.nan if np.isnan(x) else np.float16(x) for x in v], dtype=object),
    "long double between two doubles": _long_doubles,
    "Float64 with NaN beside <NA>": _float64_with_nan,
    "categorical of Decimals": lambda v: _decimals(v).astype("category"),
}
FRACTIONS = VALUES / 8  # 0.125 ... 2.875: every form holds them exactly
# The entry points read as above, each with its result; the ROC table whole.
READERS = {**ENTRY_POINTS, "calc_roc": lambda d: curvebench.calc_roc(d["y"], d["x"]),
           "quick_binning tree": lambda d: cw.quick_binning(d, "x", nbins=4, tree_binning=True, target="y")[0]}


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize("form", NUMBER_FORMS)
@pytest.mark.parametrize("entry", READERS)
def test_numbers_in_any_form_give_the_results_of_their_float64_column(entry, form):
    call = READERS[entry]
    values = VALUES.astype(float) if form == "big-endian int32" else FRACTIONS.copy()
    if form != "big-endian int32":  # a column of integers holds no missing value
        values[[4, 40]] = np.nan
    given = NUMBER_FORMS[form](values)
    assert_same_results(call(_frame(given)), call(_frame(given.to_numpy(dtype="float64", na_value=np.nan))))


def _arrow_bools(values, encoded):
    """Arrow's bools of the 0s and 1s given (NaN missing), dictionary-encoded or not."""
    pa = pytest.importorskip("pyarrow")
    held = pa.array(values, from_pandas=True).cast(pa.bool_())
    if encoded:
        return pd.Series(held.dictionary_encode(), dtype=pd.ArrowDtype(pa.dictionary(pa.int32(), pa.bool_())))
    return pd.Series(held, dtype=pd.ArrowDtype(pa.bool_()))


def _answer(call, d):
    """The call's result, or the type and text of its refusal."""
    try:
        return "result", call(d)
    except (TypeError, ValueError) as e:
        return "refused", (type(e), str(e))


def assert_same_answer(got, want, dtype):
    """`got` is `want`: the same result, or the same refusal naming `dtype` where `want`'s names numpy's bools."""
    assert got[0] == want[0], f"{got[1]!r} where the plain column gives {want[1]!r}"
    if got[0] == "result":
        assert_same_results(got[1], want[1])
    else:
        kind, text = want[1]
        assert got[1] == (kind, text.replace("(dtype bool)", f"(dtype {dtype})"))


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize("missing", [False, True], ids=["whole", "missing"])
@pytest.mark.parametrize("encoded", [False, True], ids=["bool[pyarrow]", "dictionary-encoded"])
@pytest.mark.parametrize("entry", READERS)
def test_arrow_bools_give_the_answer_of_their_plain_column(entry, encoded, missing):
    # Every step that bins, maps or scores a column takes Arrow's bools as the plain column of their values:
    # with a missing value the floats 0 and 1 (NaN where missing), without one numpy's bools, taken or refused
    # as those are, a refusal of the call's own argument naming the caller's dtype. Read as floats, whole
    # Arrow bools were binned, banded and compared where numpy's and pandas' nullable bools are refused.
    values = (VALUES % 3 == 0).astype(float)
    if missing:
        values[[4, 40]] = np.nan
    given = _arrow_bools(values, encoded)
    plain = values if missing else values.astype(bool)
    call = READERS[entry]
    # A method that refuses a column of the frame its instance keeps (the binner's, read when it was
    # made) names the kind it holds, numpy's bools.
    named = "bool" if entry == "Binwarden.fit" else given.dtype
    assert_same_answer(_answer(call, _frame(given)), _answer(call, _frame(plain)), named)


def _refusal(call):
    with pytest.raises(TypeError) as caught:
        call()
    return str(caught.value)


def _whole_and_gapped_arrow_bools():
    rng = np.random.default_rng(0)
    x = rng.random(400) < 0.4
    plain = pd.DataFrame({"x": x, "y": (rng.random(400) < 0.3).astype(int)})
    gapped = plain.assign(x=_arrow_bools(np.where(np.arange(400) == 399, np.nan, x.astype(float)), False))
    return plain, plain.assign(x=_arrow_bools(x.astype(float), False)), gapped


def _refused_in_another_thread(call):
    import threading

    caught = []
    worker = threading.Thread(target=lambda: caught.append(_refusal(call)))
    worker.start()
    worker.join()
    return caught[0]


def _fit_after_the_kept_column_is_replaced(plain, whole, gapped):
    b = Binwarden.Binwarden(gapped, ["x"], "y")
    b.train_data["x"] = plain["x"].to_numpy()
    return _refusal(b.fit)


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize("case", [
    # numpy's bools refused beside another argument's Arrow bools (taken, as floats) of the same label
    lambda plain, whole, gapped: _refusal(lambda: Oddsmap.woe_transformation(plain, ["x"], "y", nbins=4,
                                                                             oot_df=gapped)),
    _fit_after_the_kept_column_is_replaced,
    # a later method names the bools its instance holds, in any thread
    lambda plain, whole, gapped: _refused_in_another_thread(Binwarden.Binwarden(whole, ["x"], "y").fit),
], ids=["another argument", "kept column replaced", "another thread"])
def test_a_refusal_of_numpy_bools_does_not_take_another_columns_arrow_dtype(case):
    assert case(*_whole_and_gapped_arrow_bools()) == "column 'x' is not numeric (dtype bool)"


@pytest.mark.skipif(sys.version_info < (3, 12), reason="the interpreter's own types keep their dict apart from 3.12")
def test_a_refusal_leaves_the_interpreters_own_types_as_they_are():
    import ctypes

    slot = lambda t: ctypes.c_void_p.from_address(id(t) + type.__dictoffset__).value  # noqa: E731
    _, whole, _ = _whole_and_gapped_arrow_bools()
    before = slot(complex)
    _refusal(lambda: Binwarden.Binwarden(whole, ["x"], "y").fit(fillna=complex))
    assert slot(complex) == before


def _numpy_bools_as_objects(values):
    """numpy's bool scalars of the 0s and 1s given, held as objects, None where NaN."""
    return pd.Series([None if np.isnan(v) else np.bool_(v) for v in values], dtype=object)


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize("missing", [False, True], ids=["whole", "missing"])
@pytest.mark.parametrize("column", ["x", "y"], ids=["feature", "target"])
@pytest.mark.parametrize("entry", READERS)
def test_numpy_bools_held_as_objects_give_the_answer_of_their_plain_column(entry, column, missing):
    # numpy's bool scalars held as objects are the bools the interpreter's are: numpy's bools where none is
    # missing (taken or refused as those are, a refusal naming the object column), the floats 0 and 1 with
    # NaN beside a missing value. Held as they were, pandas rounded none of them (the PSI's "numpy.bool
    # doesn't define __round__" on pandas 3) and summed and averaged them as other numbers (another lift).
    values = ((VALUES % 3 == 0) if column == "x" else TARGET).astype(float)
    if missing:
        values[[4, 40]] = np.nan
    plain = values if missing else values.astype(bool)
    base = _frame(VALUES.astype(float))
    call = READERS[entry]
    assert_same_answer(_answer(call, base.assign(**{column: _numpy_bools_as_objects(values)})),
                       _answer(call, base.assign(**{column: plain})), "object")


def _narrow_objects(held):
    """numpy's `held` numbers beside Python's, as objects: whole thousands up to 23000 (an int16 sum of them wraps
    past 32767), or tenths (which float32 rounds)."""
    kind = np.dtype(held).type
    values = VALUES * 1000 if np.dtype(held).kind == "i" else VALUES / 10
    return pd.Series([kind(v) if i % 2 else (int(v) if np.dtype(held).kind == "i" else float(kind(v)))
                      for i, v in enumerate(values)], dtype=object)


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize("held", ["int16", "float32"])
@pytest.mark.parametrize("entry", ["Binwarden.fit", "get_gains_table"])
def test_narrow_numpy_numbers_held_as_objects_give_the_results_of_their_float64_column(entry, held):
    # Their sums among objects stayed in their own width (pandas 2): a bin's mean of 253 for 2984.
    given = _narrow_objects(held)
    got, want = READERS[entry](_frame(given)), READERS[entry](_frame(given.astype(np.float64)))
    for key in want if isinstance(want, dict) else [None]:
        pd.testing.assert_frame_equal(got if key is None else got[key], want if key is None else want[key],
                                      check_dtype=False, check_exact=True)


LATE_CELLS = {"None": None, "pd.NA": pd.NA, "NaT": pd.NaT, "Decimal": Decimal("7"), "numpy int16": np.int16(7)}


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize("late", LATE_CELLS)
@pytest.mark.parametrize("entry", ["run_binning", "get_gains_table"])
def test_one_cell_of_another_reading_after_many_repeated_ints_is_found(entry, late):
    # The same few int objects over and over (as bin numbers held as objects), then at the very end
    # one cell that makes the column read as float64: the reader looks at every cell to find it.
    given = pd.Series([int(v) for v in VALUES[:-1]] + [LATE_CELLS[late]], dtype=object)
    floats = given.map(lambda v: np.nan if v is None or v is pd.NA or v is pd.NaT else float(v)).astype(np.float64)
    call = ENTRY_POINTS[entry]
    assert_same_results(call(_frame(given)), call(_frame(floats)))


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize("form", ["float16", "big-endian float64", "sparse", "Decimal objects"])
@pytest.mark.parametrize("entry", ["woe_transformation", "get_gains_table", "chi2_binning", "calc_roc"])
def test_a_target_in_any_form_gives_the_results_of_its_float64_column(entry, form):
    # A float16 target's rates were float16's (a lift of 0.6001 for 0.6); Decimal targets put Decimal
    # objects into the WOE tables.
    def call(target):
        return READERS[entry](_frame(FRACTIONS).assign(y=target))
    target = NUMBER_FORMS[form](TARGET.astype(float))
    got, want = call(target), call(TARGET.astype(float))
    assert_same_results(got, want)
    frames = got.values() if isinstance(got, dict) else [got]
    assert not any((f.dtypes == object).any() and f.map(lambda v: type(v).__name__ == "Decimal").any().any()
                   for f in frames if isinstance(f, pd.DataFrame))


def test_float16_stability_is_that_of_the_float64_values():
    # Every value was binned as a special value, and the index came out NaN.
    d = _frame(pd.Series(FRACTIONS).astype(np.float16))
    psi = Driftgauge.calculate_psi_within_dataset(d, "g", ["x"])
    want = Driftgauge.calculate_psi_within_dataset(_frame(FRACTIONS), "g", ["x"])
    pd.testing.assert_frame_equal(psi, want)
    assert np.isfinite(psi.select_dtypes("number").to_numpy()).all()


def _binner_fitted():
    b = Stepforge.MonotoneWOEBinner(["x"], "y", n_init_bins=5, min_n_bins=2)
    b.fit(_frame(FRACTIONS))
    return b


def _apply_woe_in_place(d):
    b = _binner_fitted()
    assert b.apply_woe(d, inplace=True) is d  # the caller's frame, not the copy read
    d["x_woe"] = -99.0
    assert b.apply_woe(d, inplace=True) is d
    return d["x_woe"]


def _bin_range_list(d):
    d["_bin_range"] = ["(-inf, 1.0]", "(1.0, inf]"] * (len(d) // 2)
    d["bin_value_list"] = "written before"
    cw.get_bin_range_list(d)
    return d["bin_value_list"].map(tuple)


# Callables that write into the frame they are given: a column they add, or one they write anew.
WRITERS = {"apply_woe inplace": _apply_woe_in_place, "get_bin_range_list": _bin_range_list}


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize("form", ["float16", "big-endian float64", "sparse", "Decimal objects"])
@pytest.mark.parametrize("writer", WRITERS)
def test_a_frame_read_as_its_float64_columns_is_written_as_the_plain_frame(writer, form):
    # A frame holding numbers in another form is read as a copy: the columns written over in the copy
    # (an earlier run's WOE or bin columns) stayed stale in the caller's frame, and `inplace` returned
    # the copy.
    given = _frame(NUMBER_FORMS[form](FRACTIONS))
    plain = _frame(FRACTIONS)
    pd.testing.assert_series_equal(WRITERS[writer](given), WRITERS[writer](plain))
    assert given["x"].dtype == NUMBER_FORMS[form](FRACTIONS).dtype  # the caller's column keeps its form
    assert list(given.columns) == list(plain.columns)


# ---- categoricals of numbers where a column is read as numbers ------------------------------------------------

LGB = {"n_estimators": 5, "num_leaves": 4, "n_jobs": 1, "verbose": -1, "random_state": 3, "min_child_samples": 5,
       "early_stopping_rounds": 3}
XGB = {"n_estimators": 5, "max_depth": 2, "n_jobs": 1, "random_state": 3, "early_stopping_rounds": 3}
PROBABILITIES = FRACTIONS / 4  # 0.03125 ... 0.71875: a score, a feature and a probability alike


def _two_features(col):
    """x (the column) and z, a second feature, with the target y and the group g."""
    return _frame(col).assign(z=np.arange(N) % 7 / 7.0)


def _models():
    from sklearn.linear_model import LogisticRegression
    plain = _two_features(PROBABILITIES)
    xz, y = plain[["x", "z"]], plain["y"]
    return {"lgb": Treeforge.LightGBMModel(dict(LGB)).fit(xz, y, xz, y),
            "xgb": Treeforge.GradientBoostingModel("xgb", dict(XGB)).fit(xz, y, xz, y),
            "lr": LogisticRegression().fit(xz, y)}


def _deck(d):
    return Perfdeck.Model_Perfdeck(d, "y", ["z"], base_score="x", min_data_size=10)


# Entry points that read a column only as numbers (a model's features, a score, a distribution), each with a
# comparable result; `missing`: whether it takes a missing value (the others refuse the float column's NaN
# in their own way, which the walk checks).
CATEGORY_READERS = {
    "lgb_model": (lambda d, m: Treeforge.lgb_varimp(Treeforge.lgb_model(
        d[["x", "z"]], d["y"], d[["x", "z"]], d["y"], dict(LGB))), True),
    "xgb_model": (lambda d, m: Treeforge.xgb_varimp(Treeforge.xgb_model(
        d[["x", "z"]], d["y"], d[["x", "z"]], d["y"], dict(XGB))), True),
    # The package's own frames are frames too.
    "lgb_model of qTables": (lambda d, m: Treeforge.lgb_varimp(Treeforge.lgb_model(
        qTable.qTable(d[["x", "z"]]), d["y"], qTable.qTable(d[["x", "z"]]), d["y"], dict(LGB))), True),
    "xgb_model of qTables": (lambda d, m: Treeforge.xgb_varimp(Treeforge.xgb_model(
        qTable.qTable(d[["x", "z"]]), d["y"], qTable.qTable(d[["x", "z"]]), d["y"], dict(XGB))), True),
    "LightGBMModel.predict": (lambda d, m: pd.Series(m["lgb"].predict(d[["x", "z"]])), True),
    "GradientBoostingModel.get_base_margin": (lambda d, m: pd.Series(m["xgb"].get_base_margin(d[["x", "z"]])),
                                              True),
    "compute_aic": (lambda d, m: pd.Series([Logitcraft.compute_aic(m["lr"], d[["x", "z"]], d["y"])]), False),
    "odds_score": (lambda d, m: pd.Series(qTable.qTable(d)["x"].odds_score()), True),
    "DistributionPlotter": (lambda d, m: Spreadscope.DistributionPlotter(d, "x").plot_series, True),
    "get_gains_table_by_cust_metrics": (lambda d, m: Gainsmith.get_gains_table_by_cust_metrics(
        d, "y", nbins=4, score="x", eval_metrics=["z"]), True),
    "Model_Perfdeck.get_gains_summary": (lambda d, m: _deck(d).get_gains_summary(disp=False), True),
    "Model_Perfdeck.run_variable_analysis_summary": (lambda d, m: _deck(d).run_variable_analysis_summary(
        ["x"], nbins=4, tree_binning=False), True),
}


@pytest.fixture(scope="module")
def fitted_models():
    return _models()


@pytest.mark.filterwarnings("ignore::UserWarning", "ignore::RuntimeWarning", "ignore::FutureWarning")
@pytest.mark.parametrize("categories", ["float64", "Float64"])
@pytest.mark.parametrize("entry, missing", [
    pytest.param(entry, missing, id=f"{entry}-{'missing codes' if missing else 'no missing'}")
    for entry, (_, takes_missing) in CATEGORY_READERS.items() for missing in (False, True)[:1 + takes_missing]])
def test_a_categorical_of_numbers_read_as_numbers_gives_its_float64_columns_results(entry, missing, categories,
                                                                                    fitted_models, tmp_path,
                                                                                    monkeypatch):
    # Such a column reached the libraries as categories, which refused it in their own words (LightGBM's
    # "categorical_feature do not match", XGBoost's enable_categorical, pandas' unordered comparisons,
    # scikit-learn's expit of nullable categories).
    call = CATEGORY_READERS[entry][0]
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr("IPython.display.display", lambda *a, **k: None, raising=False)
    values = PROBABILITIES.copy()
    if missing:
        values[[4, 40]] = np.nan
    given = pd.Series(values).astype(categories).astype("category")  # a missing value is a missing code
    assert given.isna().sum() == 2 * missing
    plain = _two_features(values)
    d = plain.assign(x=given)
    got = call(d, fitted_models)
    assert d["x"].dtype == "category"  # the caller's column keeps its form
    assert_same_results(got, call(plain, fitted_models))


def _bools_with_gaps(values):
    """The 0s and 1s given as True and False held as objects, float NaN where missing: a CSV column of True
    and False with blanks, as pandas reads it."""
    text = "x,row\n" + "".join(f"{'' if np.isnan(v) else bool(v)},{i}\n" for i, v in enumerate(values))
    read = pd.read_csv(io.StringIO(text))["x"]
    assert read.dtype == object and read.isna().sum() == np.isnan(values).sum()
    return read


@pytest.mark.filterwarnings("ignore::UserWarning", "ignore::RuntimeWarning", "ignore::FutureWarning")
@pytest.mark.parametrize("entry", [*READERS, *(e for e, (_, takes_missing) in CATEGORY_READERS.items()
                                               if takes_missing)])
def test_bools_with_gaps_held_as_objects_give_the_results_of_the_floats_0_and_1(entry, fitted_models, tmp_path,
                                                                              monkeypatch):
    # Bools beside None were read as the floats 0 and 1, but beside float NaN (their gaps in a CSV file)
    # they stayed objects: refused as not numeric by the binners, the PSI and the gains tables, and failing
    # in the libraries' words elsewhere (LightGBM's and XGBoost's dtype errors, "['MIN', 'MEAN', 'MAX']
    # not in index").
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr("IPython.display.display", lambda *a, **k: None, raising=False)
    values = (VALUES % 3 == 0).astype(float)
    values[[4, 40]] = np.nan
    given = _bools_with_gaps(values)
    if entry in READERS:
        got, want = READERS[entry](_frame(given)), READERS[entry](_frame(values))
    else:
        call = CATEGORY_READERS[entry][0]
        got, want = call(_two_features(given), fitted_models), call(_two_features(values), fitted_models)
    assert_same_results(got, want)


# ---- numbers read anew where the steps compute on them directly -------------------------------------------------

def _scored(col):
    """A score column s (the column), its target bad and a group g."""
    return pd.DataFrame({"s": col, "bad": TARGET, "g": np.repeat(["a", "b"], N // 2)})


def _insights_woe(d, tmp_path):
    out = Varlens.VarExtractionInsights(d.rename(columns={"s": "x"}), "bad", str(tmp_path), nbins=4,
                                        tree_binning=False)
    out.plot_woe(d.rename(columns={"s": "x"}), ["x"], plot_group="g")
    return pd.DataFrame({"file": sorted(p.name for p in tmp_path.rglob("*.png"))})


# Entry points that compute on a score or a feature read as numbers; each gives a comparable result.
SCORED = {
    "qTable.scale_score": lambda d, tmp: qTable.qTable(d).scale_score("s"),
    "qSeries.scale_score": lambda d, tmp: qTable.qTable(d)["s"].scale_score(),
    "tie_score_rate": lambda d, tmp: pd.Series([Gainsmith.tie_score_rate(d, "s")]),
    "calculate_psi": lambda d, tmp: Driftgauge.calculate_psi(d, d.iloc[::-1], "s", buckets=4,
                                                             return_details=True)[1],
    "calculate_within_psi": lambda d, tmp: Driftgauge.calculate_within_psi(d, "g", "s", buckets=4),
    "calculate_multivar_psi_two_sets": lambda d, tmp: Driftgauge.calculate_multivar_psi_two_sets(
        d, d.iloc[::-1], ["s"], buckets=4),
    "PSICalculator.calculate": lambda d, tmp: Driftgauge.PSICalculator(buckets=4).calculate(
        d, d.iloc[::-1].reset_index(drop=True), ["s"], return_details=True),
    "proc_means_by_grp": lambda d, tmp: Spreadscope.proc_means_by_grp(d, ["s"], ["g"]),
    "proc_means.group_means": lambda d, tmp: Spreadscope.proc_means(d, ["s"], ["g"]).group_means(),
    "VarExtractionInsights.plot_woe": _insights_woe,
}


def _ties(values):
    """Scores with ties, NaN at two rows."""
    v = np.round(FRACTIONS * 2) / 4  # float16 holds them exactly
    v[[4, 40]] = np.nan
    return v


@pytest.mark.filterwarnings("ignore::UserWarning", "ignore::RuntimeWarning", "ignore::FutureWarning")
@pytest.mark.parametrize("form", ["objects with None", "Float64 with NaN beside <NA>", "float16 objects",
                                  "dictionary-encoded double[pyarrow]", "long double between two doubles"])
@pytest.mark.parametrize("entry", SCORED)
def test_a_score_in_another_form_gives_the_results_of_its_float64_column(entry, form, tmp_path, monkeypatch):
    # Numbers held as objects beside None: "unsupported operand type(s) for *: 'NoneType' and 'float'"
    # (scale_score), "type NoneType doesn't define __round__" (PSI), "agg function failed" (plot_woe) and
    # another tie rate; Float64 holding NaN: a PSI of 0.0 and NaN counted as a value.
    monkeypatch.setattr("IPython.display.display", lambda *a, **k: None, raising=False)
    values = _ties(FRACTIONS)
    given = NUMBER_FORMS[form](values)
    (tmp_path / "given").mkdir()
    got = SCORED[entry](_scored(given), tmp_path / "given")
    assert_same_results(got, _float64_result(entry, values, tmp_path / "plain"))


# The entry's result on the float64 column, the same for every form: made once per process for each
# entry and values (the charts of plot_woe are slow to draw), handed out as a deep copy.
_FLOAT64_RESULTS = {}


def _float64_result(entry, values, folder):
    key = (entry, values.tobytes())
    if key not in _FLOAT64_RESULTS:
        folder.mkdir()
        _FLOAT64_RESULTS[key] = SCORED[entry](_scored(values), folder)
    return copy.deepcopy(_FLOAT64_RESULTS[key])


# Entry points whose scores come in a dict: its columns reach the curves' readers as the caller gave them.
SCORE_DICTS = {
    "plot_kde_curve": lambda y, s: curvebench.plot_kde_curve(y, {"m": s}, to_show=False),
    "evaluate_performance": lambda y, s: curvebench.evaluate_performance({"a": {"y_true": y, "y_score": s}},
                                                                         to_show=False),
    "comparison_performance": lambda y, s: curvebench.comparison_performance(
        {"a": {"y_true": y, "y_score_dict": {"m": s}}}, to_show=False),
}


@pytest.mark.filterwarnings("ignore::UserWarning", "ignore::RuntimeWarning")
@pytest.mark.parametrize("nan", [False, True], ids=["<NA>", "NaN beside <NA>"])
@pytest.mark.parametrize("entry", SCORE_DICTS)
def test_arrow_dictionary_half_floats_in_a_dict_of_scores_give_the_float64_columns_results(entry, nan):
    # pandas gives a dictionary of half floats holding a missing value no numpy form of its own: the look for
    # texts in the scores failed in pyarrow's words ("DictionaryArray converter ... not implemented").
    pa = pytest.importorskip("pyarrow")
    values = _ties(FRACTIONS) / 4  # sixteenths: half floats hold them exactly
    cells = [None if np.isnan(v) else float(v) for v in values]
    if nan:
        cells[7], values[7] = float("nan"), np.nan
    # built from its codes: older pyarrow has no dictionary_encode of half floats
    dictionary, codes, place = [], [], {}
    for cell in cells:
        key = "nan" if cell is not None and np.isnan(cell) else cell
        if key is not None and key not in place:
            place[key] = len(dictionary)
            dictionary.append(cell)
        codes.append(None if key is None else place[key])
    encoded = pa.DictionaryArray.from_arrays(pa.array(codes, type=pa.int8()), pa.array(dictionary, type=pa.float16()))
    given = pd.Series(pd.arrays.ArrowExtensionArray(encoded))
    target = pd.Series(TARGET)
    got, want = SCORE_DICTS[entry](target, given), SCORE_DICTS[entry](target, pd.Series(values))
    if want is None:  # a chart: drawn, saved nowhere, closed
        assert got is None
    else:
        assert_same_results(got, want)


# Targets in the forms a column of objects holds them, and a long double a hair above one.
TARGET_FORMS = {
    "bool objects": lambda t: pd.Series([bool(v) for v in t], dtype=object),
    "float objects": lambda t: pd.Series([float(v) for v in t], dtype=object),
    "int8 objects": lambda t: pd.Series([np.int8(v) for v in t], dtype=object),
    "bools beside numbers as objects": lambda t: pd.Series([[bool, int, float][i % 3](v) for i, v in enumerate(t)],
                                                           dtype=object),
    "float16 objects": lambda t: pd.Series([np.float16(v) for v in t], dtype=object),
    "long double a hair above one": lambda t: pd.Series(np.asarray(t, dtype=np.longdouble) *
                                                        (1 + np.longdouble(2) ** -60)),
    "Float64": lambda t: pd.Series(t, dtype="Float64"),
}


def _model_measure(kind, measure):
    def call(d):
        xz = d[["x", "z"]].astype(float)
        model = (Treeforge.LightGBMModel(dict(LGB)) if kind == "lgb" else
                 Treeforge.XGBoostModel(dict(XGB))).fit(xz, TARGET, xz, TARGET)
        return pd.Series(np.ravel(getattr(model, measure)(d[["x", "z"]], d["y"])))
    return call


TARGET_READERS = {
    **{e: READERS[e] for e in ("woe_transformation", "get_woe_table", "Binwarden.fit", "get_gains_table",
                               "chi2_binning", "calc_roc")},
    **{f"{k}.{m}": _model_measure(k, m) for k in ("lgb", "xgb") for m in ("roc_auc", "brier_score")},
}


@pytest.mark.filterwarnings("ignore::UserWarning", "ignore::RuntimeWarning", "ignore::FutureWarning")
@pytest.mark.parametrize("form", TARGET_FORMS)
@pytest.mark.parametrize("entry", TARGET_READERS)
def test_a_target_held_as_objects_gives_the_results_of_its_float64_column(entry, form):
    # The model wrappers' measures failed in scikit-learn's words ("unknown format is not supported"); a
    # float16 target gave WOE at float16's precision; a long double a hair above one, "No matching signature".
    def call(target):
        return TARGET_READERS[entry](_two_features(FRACTIONS).assign(y=target))
    assert_same_results(call(TARGET_FORMS[form](TARGET)), call(TARGET.astype(float)))


# ---- weights ------------------------------------------------------------------------------------------------------

WEIGHTS = 1 + np.arange(N) % 3 / 2  # 1.0, 1.5, 2.0
TEXT_DTYPE = pd.Series(["a"]).dtype  # object, or pandas 3's str


def _weighted(kind):
    def fit(w):
        plain = _two_features(PROBABILITIES)
        xz, y = plain[["x", "z"]], plain["y"]
        if kind == "lgb":
            model = Treeforge.lgb_model(xz, y, xz, y, dict(LGB), wgt=w)
            return Treeforge.lgb_varimp(model)
        model = Treeforge.xgb_model(xz, y, xz, y, dict(XGB), sample_weight=w)
        return Treeforge.xgb_varimp(model)
    return fit


def _arrow_weights(values):
    pa = pytest.importorskip("pyarrow")
    return pd.Series(values, dtype=pd.ArrowDtype(pa.float64()))


@pytest.mark.filterwarnings("ignore::UserWarning", "ignore::FutureWarning", "ignore::DeprecationWarning")
@pytest.mark.parametrize("kind", ["lgb", "xgb"])
def test_weights_are_read_as_every_column_of_numbers(kind):
    # XGBoost took texts, complex numbers and zoned dates without a word and ended in a stack trace of its C++
    # core on a missing weight or a weight column of another length; LightGBM refused a categorical of numbers in
    # its own words.
    arg = "wgt" if kind == "lgb" else "sample_weight"
    fit = _weighted(kind)
    want = fit(WEIGHTS)
    for given in (pd.Series(WEIGHTS).astype("category"), pd.Series(WEIGHTS, dtype="Float64"),
                  pd.Series(list(WEIGHTS), dtype=object), list(WEIGHTS)):
        assert_same_results(fit(given), want)
    missing = pd.Series(WEIGHTS, dtype="Float64")
    missing[3] = pd.NA
    refusals = {
        "texts": (TypeError, f"{arg} is not numeric (dtype {TEXT_DTYPE})", pd.Series([f"{w}" for w in WEIGHTS])),
        "complex": (TypeError, f"{arg} is not numeric (dtype complex128)", pd.Series(WEIGHTS + 0j)),
        "zoned dates": (TypeError, f"{arg} is not numeric (dtype datetime64[ns, UTC])",
                        pd.Series(pd.date_range("2024-01-01", periods=N, tz="UTC"))),
        "missing": (ValueError, f"{arg} holds missing values", missing),
        "short": (ValueError, f"{arg} has {N - 1} rows where the sample has {N}", pd.Series(WEIGHTS[1:])),
    }
    if kind == "xgb":  # XGBoost's C++ core stops on a negative weight
        refusals["negative"] = (ValueError, f"{arg} holds negative values", pd.Series(WEIGHTS - 1.25))
    for name, (error, text, given) in refusals.items():
        with pytest.raises(error) as caught:
            fit(given)
        assert str(caught.value).replace("[us, UTC]", "[ns, UTC]") == f"{text}: it must hold one weight per row", name


@pytest.mark.filterwarnings("ignore::UserWarning", "ignore::FutureWarning", "ignore::DeprecationWarning")
@pytest.mark.parametrize("kind", ["lgb", "xgb"])
def test_arrow_weights_with_a_missing_value_are_refused_by_name(kind):
    w = _arrow_weights([None, *WEIGHTS[1:]])
    with pytest.raises(ValueError, match="holds missing values: it must hold one weight per row$"):
        _weighted(kind)(w)


# ---- columns that hold no numbers ---------------------------------------------------------------------------------

# Entry points reading the column x of a frame, as a feature (numbers or categories) or as a score.
LIST_READERS = {**{e: ENTRY_POINTS[e] for e in ("quick_binning", "run_binning", "woe_transformation",
                                                "Binwarden.fit", "get_gains_table", "calculate_psi", "calc_roc")},
                "qTable": lambda d: qTable.qTable(d),
                "proc_means_by_grp": lambda d: Spreadscope.proc_means_by_grp(d, ["x"], ["g"])}


# qTable is a frame of any columns, lists among them, as pandas' own frame is.
@pytest.mark.parametrize("entry", [entry for entry in LIST_READERS if entry != "qTable"])
def test_a_column_of_lists_is_refused_by_name(entry):
    # "unhashable type: 'list'", "setting an array element with a sequence".
    col = pd.Series([[v, v] if i % 7 else v for i, v in enumerate(FRACTIONS)], dtype=object)
    d = _frame(col)
    with pytest.raises(TypeError, match=r"^column 'x' holds lists or other containers \(dtype object\)"):
        LIST_READERS[entry](d)
    assert d["x"].map(type).eq(list).sum() == N - (N + 6) // 7  # the caller's column as it was


@pytest.mark.parametrize("entry", LIST_READERS)
def test_a_column_of_lists_beside_those_a_call_reads_is_left_alone(entry):
    # A frame of an analyst's may hold columns of any objects (tags parsed from JSON, say) beside
    # those a call reads: the call reads its own columns and leaves the others be.
    d = _frame(pd.Series(FRACTIONS))
    d["tags"] = pd.Series([[i, i + 1] for i in range(N)], dtype=object)
    {**LIST_READERS, "calc_roc": lambda d: curvebench.calc_roc(d["y"], d["x"])}[entry](d)
    assert d["tags"].map(type).eq(list).all()


def test_a_qtable_holding_lists_gives_its_columns_and_rows_as_pandas_does():
    # pandas builds each column and row of a qTable through qSeries: a column or row of lists was
    # refused there as "column 'None' holds lists", though nothing reads it as numbers.
    d = qTable.qTable(_frame(pd.Series(FRACTIONS)).assign(tags=[[i, i + 1] for i in range(N)]))
    assert d["tags"].tolist() == [[i, i + 1] for i in range(N)]
    assert d.iloc[3]["tags"] == [3, 4]
    assert d.loc[d["x"] > 0, "tags"].map(len).eq(2).all()
    # A call that reads the column as numbers refuses it by its name.
    with pytest.raises(TypeError, match=r"^column 'tags' holds lists or other containers \(dtype object\)"):
        d.scale_score("tags")


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize("entry", LIST_READERS)
def test_a_sparse_column_of_dates_is_refused_and_left_as_it_is(entry):
    # The call made the caller's column dense (and often refused it afterwards).
    d = _frame(pd.arrays.SparseArray(pd.date_range("2024-01-01", periods=N).to_numpy()))
    if entry == "qTable":
        LIST_READERS[entry](d)  # a frame of any columns
    else:
        try:
            LIST_READERS[entry](d)  # dates: proc_means describes them
        except TypeError as e:
            assert re.match(r"column 'x' is not numeric \(dtype (Sparse\[)?datetime64", str(e))
    assert isinstance(d["x"].dtype, pd.SparseDtype)


@pytest.mark.filterwarnings("ignore::UserWarning", "ignore::RuntimeWarning")
@pytest.mark.parametrize("entry", ["woe_transformation", "get_woe_table", "get_gains_table", "calc_roc"])
def test_a_target_holding_nan_beside_na_reads_as_its_float64_column(entry):
    # pandas 2's Float64 holding NaN (0/0) beside <NA>: "must be real number, not NAType".
    target = TARGET.astype(float)
    target[[4, 40]] = np.nan
    def outcome(y):
        try:
            return READERS[entry](_frame(FRACTIONS).assign(y=y))
        except ValueError as e:  # the refusal of a missing target, where a reader refuses it
            return pd.Series([str(e)])
    assert_same_results(outcome(_float64_with_nan(target)), outcome(target))


@pytest.mark.parametrize("call", [
    lambda d: Gainsmith.get_gains_table(d, "target", score="score", nbins=5),
    lambda d: Gainsmith.get_gains_table(d, "target", score="score", nbins=5, grp_name="month"),
    lambda d: cw.run_binning(d, "score", nbins=5, bin_colnames=("_bin_num", "_bin_range"))[1],
], ids=["gains", "gains by month", "run_binning"])
def test_a_frame_s_block_of_objects_is_looked_at_once_per_call(call, monkeypatch):
    # A call on a frame holding the band columns of an earlier one: the package's own calls
    # inside it are handed the same frame, whose objects were looked at (for numbers of another
    # type) when the call began; they are not looked at again cell by cell (once in each of the
    # two modules the call goes through: the gains tables' and the banding's).
    rng = np.random.default_rng(4)
    fresh = pd.DataFrame({"score": rng.random(5000), "target": rng.integers(0, 2, 5000),
                          "month": rng.integers(1, 4, 5000)})
    frame = fresh.copy()
    Gainsmith.get_gains_table(frame, "target", score="score", nbins=5)
    blocks = [b.values for b in frame._mgr.blocks if b.dtype == object]
    assert blocks
    looks = []
    contiguous = np.ascontiguousarray

    def counting(a, *args, **kwargs):
        looks.extend(1 for b in blocks if a is b)
        return contiguous(a, *args, **kwargs)

    monkeypatch.setattr(np, "ascontiguousarray", counting)
    again = call(frame)
    assert len(looks) <= 2 * len(blocks)
    monkeypatch.undo()
    first = call(fresh.copy())
    if isinstance(first, pd.DataFrame):
        pd.testing.assert_frame_equal(again, first)
    else:
        np.testing.assert_array_equal(again, first)
