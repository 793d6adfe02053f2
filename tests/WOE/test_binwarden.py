"""Binwarden: the manager object, fitting and updating WOE tables, the WOE mapping-table CSV file,
applying WOE and exporting the bivariate charts."""
import inspect
import math
import os
import pickle

import matplotlib.image as mpimg
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from Velmora.Core import Cutwright, utils
from Velmora.WOE import Binwarden as bwm
from Velmora.WOE import Oddsmap, Trendcanvas
from collection_edits import there_and_back
from kept_tables import big_text, copies_spoiled, kept_after
from huge_values import assert_scaled_like, scaled_frames
from pandas_line import PANDAS_3
from woe_chart_checks import check_png

Binwarden = bwm.Binwarden
NAN = math.nan
TABLE_COLS = ["BIN_NUM", "BIN_RANGE", "MIN", "MAX", "N", "AVG_SCORE", "AVG_BAD", "AVG_GOOD", "N_BAD", "N_GOOD",
              "BAD_PCT_PER_BIN", "GOOD_PCT_PER_BIN", "LIFT", "WOE", "IV", "VAR"]


def sample_frame(seed, n=800):
    rng = np.random.default_rng(seed)
    df = pd.DataFrame({"age": rng.normal(40, 12, n).round(1), "income": rng.lognormal(8, 1, n),
                       "month": rng.choice(["m1", "m2", "m3"], n)})
    df["bad"] = (rng.random(n) < 0.08 + 0.25 * (df["age"] < 32)).astype(int)
    df.loc[rng.choice(n, 40, replace=False), "age"] = NAN
    # A special value held by goods only: its bin has WOE -inf and IV +inf.
    special = rng.choice(df.index[df["bad"] == 0], 30, replace=False)
    df.loc[special, "income"] = -1.0
    return df


@pytest.fixture
def train():
    return sample_frame(3)


@pytest.fixture
def fitted(train):
    bw = Binwarden(train, ["age", "income"], dep="bad", graph_save_dir="")
    bw.fit(nbins=4, spec_values=[-1.0])
    return bw


def reference_table(train, var, **options):
    """The variable's table straight from the WOE transformation, reshaped as the manager keeps it."""
    kw = dict(nbins=10, equal_freq=True, tree_binning_seed=None, chi2_config=None, precision=5, min_bin_prop=0.05,
              include_missing=True, fillna=-999999, spec_values=[])
    kw.update(options)
    _, table = Oddsmap.woe_transform(train_df=train.copy(), var=var, dep="bad", **kw)
    table["VAR"] = var
    return table.rename(columns={f"_bin_num_{var}": "BIN_NUM", f"_bin_range_{var}": "BIN_RANGE"})


# ---------------------------------------------------------------- module and manager object


def test_module_namespace_and_imports():
    public = [k for k in vars(bwm) if not k.startswith("__")]
    assert public == ["os", "pd", "np", "get_bivar_graph", "mapping_woe", "woe_transform", "run_binning",
                      "get_bin_range_list", "calc_woe", "calc_iv", "get_overall_woe_table", "get_group_woe_table",
                      "Binwarden", "load_mapping_table", "get_mapping_table", "save_mapping_table", "transform",
                      "plot_bivar_graph_func"]
    assert bwm.os is os and bwm.pd is pd and bwm.np is np
    assert bwm.get_bivar_graph is Trendcanvas.get_bivar_graph
    assert (bwm.mapping_woe, bwm.woe_transform) == (Oddsmap.mapping_woe, Oddsmap.woe_transform)
    assert (bwm.run_binning, bwm.get_bin_range_list) == (Cutwright.run_binning, Cutwright.get_bin_range_list)
    assert (bwm.calc_woe, bwm.calc_iv) == (utils.calc_woe, utils.calc_iv)
    assert Binwarden.__bases__ == (object,)
    methods = [k for k in vars(Binwarden) if not k.startswith("__") or k == "__init__"]
    assert methods == ["__init__", "remove_folder", "load_mapping_table", "fit", "get_mapping_table",
                       "save_mapping_table", "transform", "update_woe", "plot_bivar_graph"]
    assert bwm.get_overall_woe_table.__doc__ == "生成整体样本的WOE统计表，结构对齐训练集映射表。"


OPTIONS = ("nbins=10, equal_freq=True, tree_binning_seed=None, chi2_config=None, precision=5, min_bin_prop=0.05, "
           "include_missing=True, fillna=None, spec_values=[]")


@pytest.mark.parametrize("func, text", [
    (Binwarden, "(train_data, varlist, dep=None, graph_save_dir='', woe_suffix='_woe', missing_ref_value=-999999, "
                "remove_exist_dir=False)"),
    (Binwarden.remove_folder, "(file_path)"),
    (Binwarden.load_mapping_table, "(self, mapping_table_csv)"),
    (Binwarden.fit, f"(self, {OPTIONS})"),
    (Binwarden.update_woe, f"(self, varlist, {OPTIONS})"),
    (Binwarden.transform, "(self, data=None, varlist=None)"),
    (Binwarden.plot_bivar_graph, "(self, data, group, dirname, varlist=None)"),
    (bwm.get_overall_woe_table, "(binwarden, data, varlist=None)"),
    (bwm.get_group_woe_table, "(binwarden, data, group, varlist=None)"),
    (bwm.load_mapping_table, "(mapping_table_csv)"),
    (bwm.get_mapping_table, "(woe_dict)"),
    (bwm.save_mapping_table, "(woe_dict, save_dir)"),
    (bwm.transform, "(data, varlist, woe_mapping_table, woe_suffix='_woe')"),
    (bwm.plot_bivar_graph_func, "(data, varlist, dep, ref_woe_table, group, save_dir)"),
])
def test_signatures(func, text):
    assert str(inspect.signature(func)) == text


def test_constructor_defaults_and_own_dicts(train, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    varlist = ["age"]
    a = Binwarden(train, varlist, True)  # remove_exist_dir with the empty folder: nothing happens
    b = Binwarden(train, varlist, remove_exist_dir=True)
    assert vars(a).keys() == {"train_data", "varlist", "dep", "graph_save_dir", "woe_suffix", "missing_ref_value",
                              "woe_dict"}
    assert a.train_data is train and a.varlist is varlist
    assert (b.dep, b.graph_save_dir, b.woe_suffix, b.missing_ref_value, b.woe_dict) == (None, "", "_woe", -999999, {})
    assert a.woe_dict is not b.woe_dict
    assert list(tmp_path.iterdir()) == []


def test_remove_exist_dir_deletes_the_whole_folder(train, tmp_path):
    folder = tmp_path / "charts"
    (folder / "sub").mkdir(parents=True)
    (folder / "notes.txt").write_text("x")
    (folder / "sub" / "a.png").write_bytes(b"x")
    Binwarden(train, [], graph_save_dir=str(folder), remove_exist_dir=True)
    assert not folder.exists()
    Binwarden(train, [], graph_save_dir=str(folder), remove_exist_dir=True)  # missing now: nothing happens
    assert not folder.exists()


@pytest.mark.parametrize("target", ["file", "missing", None, ""])
@pytest.mark.parametrize("on", ["class", "instance"])
def test_remove_folder_never_raises(target, on, train, tmp_path):
    file = tmp_path / "table.csv"
    file.write_text("x")
    path = {"file": str(file), "missing": str(tmp_path / "nope")}.get(target, target)
    owner = Binwarden if on == "class" else Binwarden(train, [])
    assert owner.remove_folder(path) is None
    assert file.read_text() == "x"


def test_manager_pickles_and_subclass_overrides_are_used(fitted, tmp_path):
    copy = pickle.loads(pickle.dumps(fitted))
    pd.testing.assert_frame_equal(copy.get_mapping_table(), fitted.get_mapping_table())

    class OnlyAge(Binwarden):
        def get_mapping_table(self):
            table = super().get_mapping_table()
            return table[table["VAR"] == "age"]

    sub = OnlyAge(fitted.train_data, ["age"], dep="bad")
    sub.woe_dict = fitted.woe_dict
    sub.save_mapping_table(str(tmp_path / "m.csv"))
    assert pd.read_csv(tmp_path / "m.csv")["VAR"].unique().tolist() == ["age"]
    with pytest.raises(IndexError):  # transform maps with the overridden table, which lacks income
        sub.transform(varlist=["income"])


# ---------------------------------------------------------------- fitting and updating


def test_fit_defaults_match_the_woe_transformation(train):
    before = train.copy()
    bw = Binwarden(train, ["age", "income"], dep="bad")
    assert bw.fit() is None
    assert list(bw.woe_dict) == ["age", "income"]
    for var in ["age", "income"]:
        table = bw.woe_dict[var]
        assert list(table.columns) == TABLE_COLS
        pd.testing.assert_frame_equal(table, reference_table(train, var))
    # Fitting leaves the analyst's training frame as it was: no bin or WOE columns are added.
    pd.testing.assert_frame_equal(train, before)
    assert bw.train_data is train


@pytest.mark.parametrize("settings", [{}, {"nbins": 4, "spec_values": [-1.0]}, {"chi2_config": (20, 0.9)}])
def test_fit_of_a_categorical_variable_is_that_of_its_values(train, settings):
    # Its bins' MIN and MAX failed with "Cannot perform min with non-ordered Categorical".
    cat = train.assign(age=pd.Categorical(train["age"]), income=pd.Categorical(train["income"].round(-2)))
    values = train.assign(income=train["income"].round(-2))
    got, want = Binwarden(cat, ["age", "income"], dep="bad"), Binwarden(values, ["age", "income"], dep="bad")
    got.fit(**settings)
    want.fit(**settings)
    pd.testing.assert_frame_equal(got.get_mapping_table(), want.get_mapping_table(), check_exact=True)
    pd.testing.assert_frame_equal(got.transform(cat).drop(columns=["age", "income"]),
                                  want.transform(values).drop(columns=["age", "income"]), check_exact=True)


@pytest.mark.parametrize("fillna, manager_fill, fill", [(0, -5, 0), (None, -5, -5), (False, -5, False)])
def test_fit_and_update_call_the_transformation_by_module_name(fillna, manager_fill, fill, train, monkeypatch):
    calls = []

    def recording(**kw):
        calls.append(kw)
        return Oddsmap.woe_transform(**kw)

    monkeypatch.setattr(bwm, "woe_transform", recording)
    spec = [-5.0]
    bw = Binwarden(train, ["age"], dep="bad", missing_ref_value=manager_fill)
    bw.fit(3, fillna=fillna, spec_values=spec)
    bw.update_woe(["income"], 3, fillna=fillna, spec_values=spec)
    assert [c["var"] for c in calls] == ["age", "income"]
    for kw in calls:
        assert list(kw) == ["train_df", "oot_df", "var", "dep", "nbins", "chi2_config", "tree_binning_seed",
                            "precision", "min_bin_prop", "include_missing", "equal_freq", "ascending", "fillna",
                            "spec_values", "drop_bin_info", "ret_woe_table"]
        assert kw["fillna"] is fill or kw["fillna"] == fill and type(kw["fillna"]) is type(fill)
        assert kw["spec_values"] is spec and kw["ascending"] is True and kw["oot_df"] is None
    pd.testing.assert_frame_equal(bw.woe_dict["age"], reference_table(train, "age", nbins=3, fillna=fill,
                                                                      spec_values=spec))


def test_refit_replaces_tables_and_keeps_others(fitted, train):
    old_income = fitted.woe_dict["income"]
    fitted.varlist = ["income", "age"]
    fitted.fit(nbins=3, equal_freq=False)
    assert list(fitted.woe_dict) == ["age", "income"]  # places kept
    assert fitted.woe_dict["income"] is not old_income
    pd.testing.assert_frame_equal(fitted.woe_dict["income"], reference_table(train, "income", nbins=3, equal_freq=False))

    fitted.varlist = ["age"]
    fitted.fit(nbins=2)
    assert list(fitted.woe_dict) == ["age", "income"]  # income's table stays
    assert fitted.fit() is None and len(fitted.woe_dict["age"]) > 2


def test_update_woe_adds_new_variables_last_and_keeps_varlist(fitted, train):
    train["score"] = train["income"] / 10
    varlist = fitted.varlist
    assert fitted.update_woe(["score", "age"], 3) is None
    assert list(fitted.woe_dict) == ["age", "income", "score"]
    assert fitted.varlist is varlist and varlist == ["age", "income"]
    pd.testing.assert_frame_equal(fitted.woe_dict["age"], reference_table(train, "age", nbins=3))


def test_update_is_all_or_nothing_and_fit_keeps_what_it_did(fitted):
    tables = dict(fitted.woe_dict)
    with pytest.raises(KeyError):
        fitted.update_woe(["age", "missing_column"], nbins=2)
    assert fitted.woe_dict == tables and all(fitted.woe_dict[k] is v for k, v in tables.items())

    fitted.varlist = ["age", "missing_column", "income"]
    with pytest.raises(KeyError):
        fitted.fit(nbins=2)
    assert fitted.woe_dict["age"] is not tables["age"] and fitted.woe_dict["income"] is tables["income"]


@pytest.mark.parametrize("kind", ["spread", "two clusters"])
def test_values_near_the_largest_float_fit_like_any_other(kind):
    # Fitting failed with "bins must increase monotonically." (rounding the values overflowed) and
    # AVG_SCORE came out NaN where a bin's sum overflows; the scaled frame fits as the frame itself.
    frames = scaled_frames(kind)
    managers = [Binwarden(f.copy(), ["x"], "y") for f in frames]
    for m in managers:
        m.fit(nbins=5)
    assert len(managers[0].woe_dict["x"]) >= 2
    assert_scaled_like(managers[0].woe_dict["x"], managers[1].woe_dict["x"])
    assert_scaled_like(managers[0].transform(), managers[1].transform(), scaled=("x",))


def test_empty_variable_lists_change_nothing(fitted):
    tables = dict(fitted.woe_dict)
    fitted.varlist = []
    assert fitted.fit() is None and fitted.update_woe([]) is None
    assert fitted.woe_dict == tables


def test_integer_column_labels(train):
    frame = train.rename(columns={"age": 3})
    bw = Binwarden(frame, [3], dep="bad")
    bw.fit(nbins=3)
    table = bw.woe_dict[3]
    assert list(table.columns[:2]) == ["BIN_NUM", "BIN_RANGE"] and table["VAR"].tolist() == [3] * len(table)


# ---------------------------------------------------------------- the mapping-table file


@pytest.fixture
def zero_twice(train):
    """A manager fitted on columns 0 and "0", whose WOE columns and file names would both be "0"."""
    frame = train.rename(columns={"age": 0, "income": "0"})
    bw = Binwarden(frame, [0, "0"], dep="bad")
    bw.fit(nbins=3)
    return bw


@pytest.mark.parametrize("step", [
    lambda bw, path: bw.transform(bw.train_data),
    lambda bw, path: bwm.transform(bw.train_data, [0, "0"], bw.get_mapping_table()),
    lambda bw, path: bw.save_mapping_table(path),
    lambda bw, path: bwm.save_mapping_table(bw.woe_dict, path),
], ids=["transform", "module transform", "save", "module save"])
def test_labels_that_print_alike_are_refused_naming_both(zero_twice, step, tmp_path):
    path = tmp_path / "m.csv"
    with pytest.raises(ValueError, match=r"^columns 0 and '0' would both be written as '0(_woe)?': "):
        step(zero_twice, str(path))
    assert not path.exists()


def test_a_file_holding_two_tables_under_one_name_is_refused(zero_twice, tmp_path):
    # A file written before such names were refused: both tables under the one name "0".
    path = tmp_path / "m.csv"
    zero_twice.get_mapping_table().to_csv(path, index=False)
    loaded = Binwarden(zero_twice.train_data, ["other"], dep="bad")
    for load in (loaded.load_mapping_table, bwm.load_mapping_table):
        with pytest.raises(ValueError, match=r"^variable '0' of the mapping table holds bin 0 twice: "):
            load(str(path))
    assert loaded.varlist == ["other"] and loaded.woe_dict == {}
    # Held apart in a frame, the two tables load as two variables.
    varlist, woe_dict = bwm.load_mapping_table(zero_twice.get_mapping_table())
    assert varlist == [0, "0"] and list(woe_dict) == [0, "0"]


def test_fit_save_load_transform_round_trip_bit_for_bit(fitted, tmp_path):
    path = tmp_path / "woe_mapping.csv"
    assert fitted.save_mapping_table(str(path)) is None
    fitted_table = fitted.get_mapping_table()
    assert list(fitted_table.columns) == TABLE_COLS
    assert np.isinf(fitted_table["WOE"]).any()  # the special value's goods-only bin

    loaded = Binwarden(fitted.train_data, ["other"], dep="bad")
    assert loaded.load_mapping_table(str(path)) is None
    assert loaded.varlist == ["age", "income"] and list(loaded.woe_dict) == ["age", "income"]
    table = loaded.get_mapping_table()
    assert table.index.tolist() == list(range(len(fitted_table)))  # labels run over the whole file
    pd.testing.assert_frame_equal(table, fitted_table.reset_index(drop=True), check_exact=True)

    again = tmp_path / "again.csv"
    loaded.save_mapping_table(str(again))
    assert again.read_bytes() == path.read_bytes()

    new = sample_frame(11)
    pd.testing.assert_frame_equal(loaded.transform(new), fitted.transform(new), check_exact=True)


def test_values_beyond_the_training_range_take_the_end_bins_woe(tmp_path):
    # A cut point at the column's maximum left the top bin without a row: the fitted table ended
    # at "(3.0, 4.0]" and transform gave 5, 100 and inf no WOE. The highest bin with rows now
    # reaches +inf, in the table, in its saved file and in the bins another sample is cut into.
    rng = np.random.default_rng(0)
    x = rng.integers(1, 5, 700)
    train = pd.DataFrame({"x": x, "bad": (rng.random(700) < 0.2 + 0.1 * (x > 2)).astype(int)})
    bw = Binwarden(train, ["x"], dep="bad")
    bw.fit()
    table = bw.get_mapping_table()
    assert table["BIN_RANGE"].tolist() == ["(-inf, 1.0]", "(1.0, 2.0]", "(2.0, 3.0]", "(3.0, inf]"]
    assert table["BIN_NUM"].tolist() == [0, 1, 2, 3] and table["N"].sum() == 700
    top = table["WOE"].iloc[-1]
    probe = pd.DataFrame({"x": [4.0, 5.0, 100.0, np.inf, 0.0]})
    got = bw.transform(probe)["x_woe"]
    np.testing.assert_array_equal(got, [top] * 4 + [table["WOE"].iloc[0]])
    path = tmp_path / "woe.csv"
    bw.save_mapping_table(str(path))
    loaded = Binwarden(None, [], dep="bad")
    loaded.load_mapping_table(str(path))
    pd.testing.assert_series_equal(loaded.transform(probe)["x_woe"], got)
    sample = pd.DataFrame({"x": [1, 4, 5, 9], "bad": [0, 1, 0, 1]})
    overall = bwm.get_overall_woe_table(loaded, sample)
    # The fill value splits the stored lowest bin; with no row at or below it, the bin above is named as stored.
    assert overall["BIN_RANGE"].tolist() == ["(-inf, 1.0]", "(3.0, inf]"] and overall["N"].tolist() == [1, 3]
    # A table read from a file keeps what the file says: a top bin written up to 4.0 maps no value above it.
    old = pd.read_csv(path)
    old.loc[old.index[-1], "BIN_RANGE"] = "(3.0, 4.0]"
    loaded.load_mapping_table(old)
    assert loaded.transform(probe)["x_woe"].isna().tolist() == [False, True, True, True, False]
    # Likewise a lowest bin written from the fill value, as equal width and the tree wrote it
    # without a missing training value: values up to the fill value, and missing ones, map to
    # nothing, the others as before; another sample's table keeps the text.
    old = pd.read_csv(path)
    old.loc[old.index[0], "BIN_RANGE"] = "(-999999.0, 1.0]"
    loaded.load_mapping_table(old)
    below = pd.DataFrame({"x": [-5e6, -np.inf, -999999.0, np.nan, 0.0, 1.0, 5.0]})
    mapped = loaded.transform(below)["x_woe"]
    assert mapped.isna().tolist() == [True] * 4 + [False] * 3
    np.testing.assert_array_equal(mapped.iloc[4:], bw.transform(below)["x_woe"].iloc[4:])
    assert bwm.get_overall_woe_table(loaded, sample)["BIN_RANGE"].tolist() == ["(-999999.0, 1.0]", "(3.0, inf]"]


NEG_NAN = np.frombuffer(np.uint64(0xFFF8000000000000).tobytes(), dtype=np.float64)[0]


def _alter(tables, how):
    t = tables[1]
    if how == "missing WOE column":
        t["WOE"] = np.nan
    elif how == "negative NaN first":
        t.loc[t.index[0], "WOE"] = NEG_NAN
    elif how == "negative NaN last":
        t.loc[t.index[-1], "IV"] = NEG_NAN
    elif how == "no rows":
        tables[1] = t.iloc[:0]
    elif how == "float counts":
        t["N"] = t["N"].astype(float)
    elif how == "other column order":
        tables[1] = t[list(reversed(t.columns))]
    elif how == "named rows":
        t.index.name = "row"
    elif how == "text rows":
        t.index = [f"r{i}" for i in range(len(t))]
    elif how == "attrs":
        t.attrs["source"] = "x"
    elif how == "categorical texts":
        t["BIN_RANGE"] = t["BIN_RANGE"].astype("category")
    elif how == "nullable counts":
        t["N"] = t["N"].astype("Int64")
    elif how == "object texts":
        t["BIN_RANGE"] = t["BIN_RANGE"].astype(object)
    elif how == "missing text":
        t.loc[t.index[0], "BIN_RANGE"] = None
    elif how == "single table":
        del tables[1:]
    return tables


@pytest.mark.parametrize("how", [
    "as fitted", "missing WOE column", "negative NaN first", "negative NaN last", "no rows", "float counts",
    "other column order", "named rows", "text rows", "attrs", "categorical texts", "nullable counts",
    "object texts", "missing text", "single table"])
def test_mapping_table_is_the_concatenation_of_the_tables(fitted, how):
    tables = _alter([t.copy() for t in fitted.woe_dict.values()] + [fitted.woe_dict["age"].copy()], how)
    woe_dict = {f"v{i}": t for i, t in enumerate(tables)}
    got = bwm.get_mapping_table(woe_dict)
    want = pd.concat(tables)
    pd.testing.assert_frame_equal(got, want, check_exact=True)
    assert type(got.index) is type(want.index) and got.index.dtype == want.index.dtype
    assert got.columns.dtype == want.columns.dtype and list(got.dtypes) == list(want.dtypes)
    assert got.attrs == want.attrs
    for col in got.columns:  # float bits as concat gives them, NaN signs included
        if got[col].dtype.kind == "f":
            assert got[col].to_numpy().tobytes() == want[col].to_numpy().tobytes(), col
    read = Binwarden(fitted.train_data, [], dep="bad")
    read.load_mapping_table(fitted.get_mapping_table())
    pd.testing.assert_frame_equal(read.get_mapping_table(), pd.concat(list(read.woe_dict.values())),
                                  check_exact=True)


def test_integer_named_variables_round_trip(train, tmp_path):
    frame = train.rename(columns={"age": 3, "income": 5})
    bw = Binwarden(frame, [3, 5], dep="bad")
    bw.fit(nbins=3)
    path = str(tmp_path / "m.csv")
    bwm.save_mapping_table(bw.woe_dict, path)
    varlist, woe_dict = bwm.load_mapping_table(path)
    # The file holds text: the labels come back as "3" and "5" and still find the frame's columns 3 and 5.
    assert varlist == ["3", "5"] and list(woe_dict) == ["3", "5"]
    loaded = Binwarden(frame, varlist, dep="bad")
    loaded.woe_dict = woe_dict
    pd.testing.assert_frame_equal(loaded.transform(), bw.transform(), check_exact=True)
    pd.testing.assert_frame_equal(loaded.transform(varlist=[3, 5]), bw.transform(), check_exact=True)
    table = loaded.get_mapping_table()
    pd.testing.assert_frame_equal(bwm.transform(frame, [5, "3"], table), bwm.transform(frame, [5, 3],
                                                                                       bw.get_mapping_table()))
    # Re-binning a sample on the loaded bins reads the same columns; only VAR is the text of the label.
    as_text = lambda t: t.assign(VAR=t["VAR"].astype(str))  # noqa: E731
    pd.testing.assert_frame_equal(bwm.get_overall_woe_table(loaded, frame),
                                  as_text(bwm.get_overall_woe_table(bw, frame)), check_exact=True)
    got, want = bwm.get_group_woe_table(loaded, frame, "month"), bwm.get_group_woe_table(bw, frame, "month")
    for key in ["summary", "detail"]:
        pd.testing.assert_frame_equal(got[key], as_text(want[key]), check_exact=True)


# Names that a guessing CSV reader turns into missing values or numbers, alone and all together.
MISSING_WORDS = ["NA", "null", "nan", "None", "N/A", "#N/A", "NULL", ""]
TROUBLESOME_NAMES = ([pytest.param([name, "age"], id=f"{name!r}") for name in MISSING_WORDS + ["007", "12"]]
                     + [pytest.param(MISSING_WORDS, id="missing-words"), pytest.param(["007", "12"], id="numeric"),
                        pytest.param([5, "x"], id="int-and-text")])


@pytest.mark.parametrize("names", TROUBLESOME_NAMES)
def test_every_saved_name_reloads_as_written(names, train, tmp_path):
    rng = np.random.default_rng(5)
    frame = pd.DataFrame({name: train["income"] * rng.random(len(train)) for name in names}).assign(bad=train["bad"])
    fitted = Binwarden(frame, names, dep="bad")
    fitted.fit(nbins=3)
    path = tmp_path / "m.csv"
    fitted.save_mapping_table(str(path))
    texts = [str(name) for name in names]
    fitted_table = fitted.get_mapping_table().reset_index(drop=True)

    loaded = Binwarden(frame, ["other"], dep="bad")
    loaded.load_mapping_table(str(path))
    varlist, woe_dict = bwm.load_mapping_table(str(path))
    assert loaded.varlist == varlist == texts and list(woe_dict) == texts
    table = loaded.get_mapping_table()
    # Every row, in file order, under its own name; the other columns read back as before.
    pd.testing.assert_frame_equal(table, fitted_table.assign(VAR=fitted_table["VAR"].astype(str)), check_exact=True)
    again = tmp_path / "again.csv"
    loaded.save_mapping_table(str(again))
    assert again.read_bytes() == path.read_bytes()

    new = frame.sample(frac=1.0, random_state=2).reset_index(drop=True)
    expected = fitted.transform(new)
    pd.testing.assert_frame_equal(loaded.transform(new), expected, check_exact=True)
    pd.testing.assert_frame_equal(loaded.transform(new, varlist=names), expected, check_exact=True)
    pd.testing.assert_frame_equal(bwm.transform(new, texts, table), expected, check_exact=True)


def test_module_save_writes_the_method_file(fitted, tmp_path):
    by_method, by_function = tmp_path / "method.csv", tmp_path / "function.csv"
    fitted.save_mapping_table(str(by_method))
    assert bwm.save_mapping_table(fitted.woe_dict, str(by_function)) is None
    # pandas 3 reads numbers back exactly by default (and deprecates the choice of parser)
    written = pd.read_csv(by_function, **({} if PANDAS_3 else {"float_precision": "round_trip"}))
    assert list(written.columns) == TABLE_COLS  # no index column
    pd.testing.assert_frame_equal(written, fitted.get_mapping_table().reset_index(drop=True), check_exact=True)
    assert by_function.read_bytes() == by_method.read_bytes()


@pytest.mark.parametrize("names", [
    ["it's", "plain"],
    ["x' or @__import__('os').system('touch hacked') or '", "a == 'b'"],
    ["VAR", "`VAR`"],
])
@pytest.mark.parametrize("source", ["frame", "csv"])
def test_loaded_names_are_compared_as_values(names, source, fitted, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    table = fitted.get_mapping_table()
    table["VAR"] = table["VAR"].map({"age": names[0], "income": names[1]})
    arg = table
    if source == "csv":
        table.to_csv("m.csv", index=False)
        arg = "m.csv"
    varlist, woe_dict = bwm.load_mapping_table(arg)
    assert varlist == names
    for name in names:
        assert (woe_dict[name]["VAR"] == name).all()
    assert [len(woe_dict[n]) for n in names] == [len(fitted.woe_dict["age"]), len(fitted.woe_dict["income"])]
    assert sorted(os.listdir()) == (["m.csv"] if source == "csv" else [])


def test_load_from_a_frame_gathers_rows_and_keeps_labels(fitted):
    table = fitted.get_mapping_table()
    rows = pd.concat([table.iloc[:2], table[table["VAR"] == "income"], table.iloc[2:3]])
    rows.index = [f"r{i}" for i in range(len(rows))]
    before = rows.copy()
    varlist, woe_dict = bwm.load_mapping_table(rows)
    assert varlist == ["age", "income"]
    assert woe_dict["age"].index.tolist() == ["r0", "r1", f"r{len(rows) - 1}"]
    pd.testing.assert_frame_equal(rows, before)
    # The age rows come together, at the place of age's first row; the labels are gone.
    stacked = bwm.get_mapping_table(woe_dict)
    assert stacked["VAR"].tolist() == ["age"] * 3 + ["income"] * (len(rows) - 3)


def test_missing_names_and_empty_tables(fitted, tmp_path):
    table = fitted.get_mapping_table().reset_index(drop=True)
    table.loc[0, "VAR"] = None
    varlist, woe_dict = bwm.load_mapping_table(table)
    assert varlist[0] is None or (isinstance(varlist[0], float) and math.isnan(varlist[0]))
    assert len(woe_dict[varlist[0]]) == 0

    empty = table.iloc[:0]
    fitted.load_mapping_table(empty)
    assert fitted.varlist == [] and fitted.woe_dict == {}
    with pytest.raises(ValueError):
        fitted.get_mapping_table()
    with pytest.raises(ValueError):
        fitted.save_mapping_table(str(tmp_path / "m.csv"))
    with pytest.raises(ValueError):
        fitted.transform()
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("arg, error, match", [
    ("path", AttributeError, "^Please give either CSV path or Pandas DataFrame as an input! $"),
    (None, AttributeError, "^Please give either CSV path or Pandas DataFrame as an input! $"),
    ("no_var", KeyError, "VAR"),
    ("missing", FileNotFoundError, r"^\[Errno 2\] No such file or directory: '.*none\.csv'$"),
])
def test_failed_load_leaves_the_manager_as_it_was(arg, error, match, fitted, tmp_path):
    import pathlib

    tables, varlist = fitted.woe_dict, fitted.varlist
    value = {"path": pathlib.Path(tmp_path / "m.csv"), "no_var": pd.DataFrame({"BIN_NUM": [0]}),
             "missing": str(tmp_path / "none.csv")}.get(arg, arg)
    with pytest.raises(error, match=match):
        fitted.load_mapping_table(value)
    with pytest.raises(error, match=match):
        bwm.load_mapping_table(value)
    assert fitted.woe_dict is tables and fitted.varlist is varlist


def test_save_after_rebinning_keeps_the_helper_column(fitted, tmp_path):
    bwm.get_overall_woe_table(fitted, fitted.train_data)
    first, second = tmp_path / "a.csv", tmp_path / "b.csv"
    fitted.save_mapping_table(str(first))
    assert pd.read_csv(first).columns[-1] == "bin_value_list"
    loaded = Binwarden(None, [])
    loaded.load_mapping_table(str(first))
    assert loaded.woe_dict["age"]["bin_value_list"].map(type).eq(str).all()
    loaded.save_mapping_table(str(second))
    assert second.read_bytes() == first.read_bytes()
    with pytest.raises(OSError):
        loaded.save_mapping_table(str(tmp_path / "no" / "c.csv"))


# ---------------------------------------------------------------- applying WOE


def test_transform_defaults_and_suffixes(fitted, train):
    before = train.copy()
    res = fitted.transform()
    assert list(res.columns) == list(train.columns) + ["age_woe", "income_woe"]
    pd.testing.assert_frame_equal(train, before)
    expected = Oddsmap.mapping_woe(train, ["age", "income"], fitted.get_mapping_table())
    pd.testing.assert_frame_equal(res, expected)

    fitted.woe_suffix = "_w"
    assert list(fitted.transform(varlist=["income"]).columns)[-1] == "income_w"
    table = fitted.get_mapping_table()
    assert list(bwm.transform(train, ["age"], table).columns)[-1] == "age_woe"
    assert list(bwm.transform(train, ["age"], table, woe_suffix="_x").columns)[-1] == "age_x"
    same = fitted.transform(train, [])
    assert same is not train
    pd.testing.assert_frame_equal(same, train)


def test_transform_reads_the_tables_as_they_stand(fitted, train):
    row = train.iloc[[0]]
    before = fitted.transform(row)["age_woe"].iloc[0]
    table = fitted.woe_dict["age"]
    table["WOE"] = table["WOE"] + 1.0            # the stored table edited in place
    assert fitted.transform(row)["age_woe"].iloc[0] == before + 1.0


def edit_woe_in_place(bw):
    t = bw.woe_dict["age"]
    t.loc[t.index[1], "WOE"] = 5.0


def edit_text_in_place(bw):
    t = bw.woe_dict["income"]
    t.loc[t.index[-1], "BIN_RANGE"] = "[0.5, inf)"


def replace_a_table_with_an_equal_copy(bw):
    bw.woe_dict["age"] = bw.woe_dict["age"].copy()


def replace_a_table_with_a_changed_copy(bw):
    t = bw.woe_dict["age"].copy()
    t["WOE"] = -t["WOE"]
    bw.woe_dict["age"] = t


def reorder_the_dict(bw):
    bw.woe_dict = {"income": bw.woe_dict["income"], "age": bw.woe_dict["age"]}


def drop_a_table(bw):
    del bw.woe_dict["income"]


def refit(bw):
    bw.update_woe(["age"], nbins=2)


WOE_DICT_EDITS = [edit_woe_in_place, edit_text_in_place, replace_a_table_with_an_equal_copy,
                  replace_a_table_with_a_changed_copy, reorder_the_dict, drop_a_table, refit]


@pytest.mark.parametrize("edit", WOE_DICT_EDITS, ids=[e.__name__ for e in WOE_DICT_EDITS])
def test_transform_after_woe_dict_changes_maps_with_the_tables_as_they_stand(fitted, train, edit):
    rows = [train.iloc[[i]] for i in range(0, 800, 40)]
    for row in rows:  # transform is called row after row
        fitted.transform(row)
    edit(fitted)
    for row in rows:
        varlist = [v for v in ["age", "income"] if v in fitted.woe_dict]
        expected = Oddsmap.mapping_woe(row, varlist, bwm.get_mapping_table(dict(fitted.woe_dict)))
        pd.testing.assert_frame_equal(fitted.transform(row, varlist), expected, check_exact=True)


def test_transform_calls_replaced_names_and_never_hands_out_a_kept_table(fitted, train, monkeypatch):
    row = train.iloc[[5]]
    first = fitted.transform(row)
    fitted.transform(row)
    seen = []

    def spoiling(data, varlist, table, **kw):
        seen.append(table)
        out = Oddsmap.mapping_woe(data, varlist, table, **kw)
        table["WOE"] = 0.0  # a table handed out is the caller's to change
        return out

    monkeypatch.setattr(bwm, "mapping_woe", spoiling)
    pd.testing.assert_frame_equal(fitted.transform(row), first, check_exact=True)
    monkeypatch.setattr(fitted, "get_mapping_table", lambda: seen[0])
    assert fitted.transform(row)[["age_woe", "income_woe"]].iloc[0].tolist() == [0.0, 0.0]
    monkeypatch.undo()
    pd.testing.assert_frame_equal(fitted.transform(row), first, check_exact=True)
    assert (fitted.woe_dict["age"]["WOE"] != 0.0).any()


def test_transform_without_tables_fails_first(train):
    with pytest.raises(ValueError):
        Binwarden(train, ["age"], dep="bad").transform()


# ---------------------------------------------------------------- a variable missing on every training row


def all_missing():
    return pd.DataFrame({"x": [NAN] * 50, "age": np.arange(50.0), "bad": [0, 1] * 25, "month": ["m1", "m2"] * 25})


def fitted_on_all_missing(include_missing):
    bw = Binwarden(all_missing(), ["x", "age"], dep="bad", graph_save_dir="")
    bw.fit(nbins=4, include_missing=include_missing)
    return bw


@pytest.mark.parametrize("include_missing", [True, False])
@pytest.mark.parametrize("entry", ["transform", "get_overall_woe_table", "get_group_woe_table"])
def test_table_fitted_on_a_column_without_values_applies(entry, include_missing):
    bw = fitted_on_all_missing(include_missing)
    stored = bw.woe_dict["x"]
    assert len(stored) == 1 and stored["N"].tolist() == [50]
    frame = all_missing()
    if entry == "transform":
        out = bw.transform(frame)
        assert out["x_woe"].tolist() == stored["WOE"].tolist() * 50
        return
    # Re-binned on the stored bins: every row lands in the fill value's bin.
    if entry == "get_overall_woe_table":
        got = bwm.get_overall_woe_table(bw, frame, ["x"])
    else:
        got = bwm.get_group_woe_table(bw, frame, "month", ["x"])["detail"]
    bin_range = "BIN_RANGE" if entry == "get_overall_woe_table" else "_BIN_RANGE"
    assert got[bin_range].unique().tolist() == ["(-inf, -999999.0]"]
    assert got["N"].sum() == 50 and got["MIN"].eq(-999999).all()


# ---------------------------------------------------------------- charts


@pytest.mark.parametrize("rebinned", [False, True])
def test_charts_of_the_method_and_the_function(rebinned, fitted, tmp_path):
    fitted.graph_save_dir = str(tmp_path)
    (tmp_path / "oot").mkdir()
    (tmp_path / "func").mkdir()
    scored = fitted.transform(sample_frame(7))
    if rebinned:  # the stored tables now carry the helper column bin_value_list
        bwm.get_group_woe_table(fitted, scored, "month")
    fitted.varlist = ["age"]
    assert fitted.plot_bivar_graph(scored, group="month", dirname="oot") is None
    names = ["age.png", "age_month.png"]
    assert sorted(os.listdir(tmp_path / "oot")) == names
    assert plt.get_fignums() == []
    bwm.plot_bivar_graph_func(scored, ["age"], "bad", fitted.get_mapping_table(), "month", str(tmp_path / "func"))
    for name in names:
        check_png(tmp_path / "oot" / name)
        assert np.array_equal(mpimg.imread(tmp_path / "oot" / name), mpimg.imread(tmp_path / "func" / name))


def test_reference_charts_only_and_absolute_dirname(fitted, tmp_path):
    fitted.graph_save_dir = "ignored"
    fitted.plot_bivar_graph(None, None, str(tmp_path), varlist=["income"])
    assert os.listdir(tmp_path) == ["income.png"]


def test_charts_saved_into_missing_folders_create_them(fitted, tmp_path):
    fitted.graph_save_dir = str(tmp_path / "charts")
    scored = fitted.transform(sample_frame(7))
    fitted.plot_bivar_graph(scored, "month", "oot", varlist=["age"])
    bwm.plot_bivar_graph_func(scored, ["age"], "bad", fitted.get_mapping_table(), None, str(tmp_path / "func" / "all"))
    assert sorted(os.listdir(tmp_path / "charts" / "oot")) == ["age.png", "age_month.png"]
    assert os.listdir(tmp_path / "func" / "all") == ["age.png"]
    assert plt.get_fignums() == []


@pytest.mark.parametrize("rename, group, dirname, error", [
    ({}, "month", None, TypeError),
    ({"income": "../income"}, None, "charts", ValueError),
    ({}, "../month", "charts", ValueError),
])
def test_chart_failures_write_nothing(rename, group, dirname, error, fitted, tmp_path):
    (tmp_path / "charts").mkdir()
    table = fitted.get_mapping_table()
    table["VAR"] = table["VAR"].replace(rename)
    fitted.load_mapping_table(table)
    fitted.graph_save_dir = str(tmp_path)
    data = fitted.train_data.rename(columns=rename).assign(**{"../month": "m"})
    with pytest.raises(error):
        fitted.plot_bivar_graph(data, group, dirname)
    assert sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*")) == ["charts"]
    assert plt.get_fignums() == []


# ---------------------------------------------------------------- repeated labels, empty fits, row labels


@pytest.mark.parametrize("label, entry", [
    (label, entry) for label in ("VAR", "WOE", "BIN_RANGE") for entry in ("load_then_transform", "transform", "manager")
] + [("VAR", "overall"), ("BIN_RANGE", "overall")])          # re-binning reads no WOE
def test_a_mapping_table_with_a_repeated_column_is_refused_by_name(label, entry, fitted, train):
    table = fitted.get_mapping_table()
    doubled = pd.concat([table, table[[label]]], axis=1)
    message = f"^column '{label}' is not one column: the frame has 2 columns labelled '{label}'$"
    with pytest.raises(ValueError, match=message):
        if entry == "load_then_transform":
            varlist, woe_dict = bwm.load_mapping_table(doubled)
            bwm.transform(train, varlist, bwm.get_mapping_table(woe_dict))
        elif entry == "transform":
            bwm.transform(train, ["age", "income"], doubled)
        else:
            fitted.load_mapping_table(doubled)
            if entry == "manager":
                fitted.transform(train)
            else:
                bwm.get_overall_woe_table(fitted, train)


@pytest.mark.parametrize("varlist", [[], ["age"]])
def test_transform_after_fitting_an_empty_frame_says_what_is_missing(varlist, train):
    manager = Binwarden(train.iloc[:0], varlist, dep="bad")
    if varlist:
        # No row, no bin: the variable is refused by the frame's name and nothing is fitted.
        with pytest.raises(ValueError, match="^train_data has no rows$"):
            manager.fit()
        assert manager.woe_dict == {}
    else:
        manager.fit()
    for call in (manager.transform, manager.get_mapping_table, lambda: bwm.get_mapping_table({})):
        with pytest.raises(ValueError, match="^The WOE mapping table has no variable: fit the manager or "
                                             "load a mapping table first$"):
            call()


@pytest.mark.parametrize("source", ["frame", "csv"])
def test_loaded_tables_keep_plain_integer_row_labels(source, fitted, tmp_path):
    table = fitted.get_mapping_table().reset_index(drop=True)
    path = tmp_path / "m.csv"
    table.to_csv(path, index=False)
    _, woe_dict = bwm.load_mapping_table(table if source == "frame" else str(path))
    n_age = int((table["VAR"] == "age").sum())
    for var, positions in (("age", range(n_age)), ("income", range(n_age, len(table)))):
        index = woe_dict[var].index
        # Some rows of a numbered table keep their numbers as a plain integer index on
        # either library line.
        assert type(index) is pd.Index and index.dtype == np.int64 and index.tolist() == list(positions)
    _, whole = bwm.load_mapping_table(table[table["VAR"] == "age"].reset_index(drop=True))
    assert type(whole["age"].index) is pd.RangeIndex


@pytest.mark.parametrize("name", ["NA", "null", "nan", "None", "N/A", "#N/A", "NULL", "", "007"])
def test_names_like_missing_values_in_every_reader_in_memory(name, tmp_path):
    rng = np.random.default_rng(5)
    frame = pd.DataFrame({name: rng.normal(size=300), "bad": rng.integers(0, 2, 300), "g": ["a", "b"] * 150})
    manager = Binwarden(frame, [name], dep="bad")
    manager.fit(nbins=3)
    fitted_woe = manager.transform()[f"{name}_woe"]
    path = tmp_path / "m.csv"
    manager.save_mapping_table(str(path))
    for table in (manager.get_mapping_table(), pd.read_csv(path, keep_default_na=False, dtype={"VAR": str})):
        varlist, woe_dict = bwm.load_mapping_table(table)
        assert varlist == [name]
        pd.testing.assert_series_equal(bwm.transform(frame, varlist, table)[f"{name}_woe"], fitted_woe)
        loaded = Binwarden(frame, [], dep="bad")
        loaded.load_mapping_table(table)
        pd.testing.assert_series_equal(loaded.transform()[f"{name}_woe"], fitted_woe)
        assert bwm.get_overall_woe_table(loaded, frame)["VAR"].eq(name).all()
        assert bwm.get_group_woe_table(loaded, frame, "g")["summary"]["VAR"].eq(name).all()


def woe_cell(table, row):
    """The WOE cell of a table row in its frame's float block, writable in place."""
    mgr = table._mgr
    at = table.columns.get_loc("WOE")
    block = mgr.blocks[mgr.blknos[at]].values
    block.flags.writeable = True
    return block, (mgr.blklocs[at], row)


@pytest.mark.parametrize("gap", [1, 20])
def test_transform_with_a_table_changed_and_set_back_during_a_call_keeps_nothing_of_the_change(fitted, train, gap):
    """A WOE cell changed and set back while a cold transform stacks the tables (as another
    thread may at any moment; here collector callbacks at the k-th and a later collection
    of the call) leaves nothing kept that was read from the changed table."""
    row = train.iloc[[0]]
    expected = fitted.transform(row)
    bin_row = int(np.flatnonzero(fitted.woe_dict["age"]["WOE"].to_numpy() == expected["age_woe"].iloc[0])[0])

    def case(during):
        fitted.woe_dict = {k: v.copy(deep=True) for k, v in fitted.woe_dict.items()}  # read afresh
        block, at = woe_cell(fitted.woe_dict["age"], bin_row)
        was = block[at]
        during(lambda: fitted.transform(row), lambda: block.__setitem__(at, 9.0), lambda: block.__setitem__(at, was))
        pd.testing.assert_frame_equal(fitted.transform(row), expected, check_exact=True)

    there_and_back(case, gap, limit=700, step=3)


def test_transform_refuses_repeated_row_labels_once_a_table_allows_none(fitted, train):
    """A table that stops allowing repeated row labels is read as it stands: stacking it
    with the other tables (whose row labels repeat its own) is refused."""
    row = train.iloc[[0]]
    fitted.transform(row)
    fitted.transform(row)
    fitted.woe_dict["age"].flags.allows_duplicate_labels = False
    fresh = Binwarden(train, ["age", "income"], dep="bad")
    fresh.woe_dict = {k: v.copy(deep=True) for k, v in fitted.woe_dict.items()}
    with pytest.raises(pd.errors.DuplicateLabelError):
        fresh.transform(row)
    with pytest.raises(pd.errors.DuplicateLabelError):
        fitted.transform(row)


def test_a_dropped_manager_frees_its_tables(fitted, train):
    """What transform keeps holds no table alive once the manager is dropped."""
    import gc
    import weakref

    fitted.transform(train.iloc[[0]])
    fitted.transform(train.iloc[[1]])
    gone = [weakref.ref(t) for t in fitted.woe_dict.values()]
    fitted.woe_dict.clear()
    gc.collect()
    assert [g() for g in gone] == [None, None]


WRAPPED_BEFORE_LOADING = """
import numpy as np, pandas as pd
from Velmora.WOE import Oddsmap
real = Oddsmap.mapping_woe
def audited(data, varlist, table, **kw):
    out = real(data, varlist, table, **kw)
    table["WOE"] = table["WOE"] + 1.0  # a table handed out is the caller's to change
    return out
Oddsmap.mapping_woe = audited
from Velmora.WOE.Binwarden import Binwarden
rng = np.random.default_rng(0)
train = pd.DataFrame({"x": rng.normal(size=400), "bad": rng.integers(0, 2, 400)})
bw = Binwarden(train, ["x"], dep="bad")
bw.fit(nbins=3)
print(repr([bw.transform(train.iloc[[0]])["x_woe"].iloc[0] for _ in range(4)]))
"""


def test_a_mapping_function_replaced_before_the_module_loads_never_gets_a_kept_table():
    """A wrapper put in place of the WOE mapping before this module loads (an audit hook, a
    profiler) is no function of the package: every transform hands it a table of its own."""
    import subprocess
    import sys

    done = subprocess.run([sys.executable, "-c", WRAPPED_BEFORE_LOADING], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    woes = eval(done.stdout.strip().splitlines()[-1], {"np": np})
    assert len(set(woes)) == 1, woes


def test_transform_keeps_no_long_texts_of_dropped_tables_past_the_bound(train):
    """Managers whose tables hold long texts (here a 4 MiB variable name), each used once
    and dropped, leave no more kept than the store's bound (8 MiB), with a margin."""
    row = pd.DataFrame({"v": [3.5]})

    def run(i):
        bw = Binwarden(train, ["v"], dep="bad")
        bw.woe_dict = {
            "v": pd.DataFrame({"BIN_NUM": [1, 2], "BIN_RANGE": ["(-inf, 1.0]", "(1.0, inf]"], "N": [5, 5],
                               "WOE": [0.5, -0.5], "VAR": ["v", "v"]}),
            "w": pd.DataFrame({"BIN_NUM": [1], "BIN_RANGE": ["(-inf, inf]"], "N": [5], "WOE": [0.0],
                               "VAR": [big_text(i)]}),
        }
        assert bw.transform(row, ["v"])["v_woe"].tolist() == [-0.5]

    assert kept_after(run) < 12 * 2**20


def test_a_wrapped_frame_copy_changes_nothing_kept(fitted, train):
    """A wrapper put on pandas.DataFrame.copy (a profiler, an audit hook) that edits what it
    is given and what it returns never reaches the stacked table kept for unchanged tables."""
    row = train.iloc[[5]]
    expected = fitted.transform(row)
    tables = {k: v.copy() for k, v in fitted.woe_dict.items()}
    fitted.woe_dict = {k: v.copy() for k, v in tables.items()}
    with copies_spoiled():
        fitted.transform(row)
    for k, v in tables.items():
        pd.testing.assert_frame_equal(fitted.woe_dict[k], v)
    for _ in range(2):
        pd.testing.assert_frame_equal(fitted.transform(row), expected, check_exact=True)


def test_a_compiled_function_relabelled_as_the_mapping_never_gets_a_kept_table(fitted, train, monkeypatch):
    """Another compiled function of the package whose __module__ and __qualname__ were set to
    the WOE mapping's is no WOE mapping: it gets a table of its own, and what it does to it
    never reaches the table kept for the manager."""
    from Velmora.Eval import curvebench

    row = train.iloc[[5]]
    expected = fitted.transform(row)
    fitted.transform(row)
    call = type(curvebench.timeit_decorator(len)).__call__
    for attr, value in [("__module__", "Velmora.WOE.Oddsmap"), ("__qualname__", "mapping_woe"),
                        ("__name__", "mapping_woe")]:
        monkeypatch.setattr(call, attr, value)
    monkeypatch.setattr(bwm, "mapping_woe", call)
    seen = []

    def spoiling(varlist, table, **kw):  # reached through the wrapper's call of data.func
        seen.append(table)
        table["WOE"] = 7.0  # a table handed out is the receiver's to change
        return table

    probe = row.copy()
    object.__setattr__(probe, "func", spoiling)
    fitted.transform(probe)
    assert len(seen) == 1
    monkeypatch.undo()
    pd.testing.assert_frame_equal(fitted.transform(row), expected, check_exact=True)


def test_transform_reads_tables_whose_row_labels_were_assigned_anew(fitted, train):
    """A table whose row labels are assigned anew in place (its cells unchanged) is stacked
    as it stands: labels that now repeat another table's are refused once the table allows
    no repeated labels."""
    row = train.iloc[[0]]
    age, income = fitted.woe_dict["age"], fitted.woe_dict["income"]
    income.index = pd.RangeIndex(100, 100 + len(income))
    age.flags.allows_duplicate_labels = False
    fitted.transform(row)
    fitted.transform(row)
    age.index = pd.RangeIndex(100, 100 + len(age))
    with pytest.raises(pd.errors.DuplicateLabelError):
        fitted.transform(row)
