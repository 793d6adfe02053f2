import inspect
import logging
import pickle

import numpy as np
import pandas as pd
import pytest
from PIL import Image
from statsmodels.stats.outliers_influence import variance_inflation_factor

from Velmora.Eval.Gainsmith import get_gains_table
from Velmora.Feature import Varlens as vl
from Velmora.Feature.Spreadscope import proc_means_by_grp
from Velmora.Feature.Varlens import CorrelationFilter, VarExtractionInsights, var_corr_filter

REPORT_COLS = ["var", "n_all", "n", "ks_in_gains", "lift_in_gains", "iv", "n_bump", "missing_rate", "min", "mean",
               "max", "n_bins"]


@pytest.fixture(scope="module")
def credit():
    """A 0/1 target driven by a latent score; strong, medium and noise variables, constants, a second target."""
    rng = np.random.default_rng(5)
    n = 3000
    latent = rng.normal(size=n)
    y = (rng.random(n) < 1 / (1 + np.exp(-(1.2 * latent - 1.5)))).astype(int)
    df = pd.DataFrame({
        "strong": latent + rng.normal(scale=0.2, size=n),
        "medium": latent + rng.normal(scale=0.8, size=n),
        "noise": rng.normal(size=n),
        "const": 7.0,
        "const_nan": np.where(rng.random(n) < 0.3, np.nan, 2.0),
        "y": y,
        "y2": (rng.random(n) < 0.3).astype(int),
    })
    df.loc[rng.random(n) < 0.1, "medium"] = np.nan
    df.loc[rng.random(n) < 0.05, "medium"] = -999999
    return df


SETTINGS = dict(nbins=10, precision=5, min_bin_prop=0.05, include_missing=True, equal_freq=True, chi2_method=False,
                chi2_p=0.9, init_equi_bins=5000, tree_binning=True, fillna=-999999, spec_values=[], random_state=3407)


# ---- the variable analysis report ----------------------------------------------------------------

@pytest.mark.parametrize("dep", [None, "y2"])
def test_report_equals_gains_tables_and_statistics(credit, dep):
    varlist = ["noise", "medium", "const", "strong", "const_nan"]
    report = VarExtractionInsights(credit, "y", None).get_var_analysis_report(credit, varlist, dep=dep, iv_cut=0)
    target = dep or "y"
    assert list(report.columns) == REPORT_COLS
    assert report.index.equals(pd.RangeIndex(len(report)))
    assert set(report["var"]) == {"noise", "medium", "strong"}          # constants, even with NaN, left out
    assert report["iv"].is_monotonic_decreasing
    stats = proc_means_by_grp(credit, list(report["var"]), spec_missing_value=-999999).set_index("attribute")
    for _, row in report.iterrows():
        summary = get_gains_table(data=credit, dep=target, score=row["var"], retSummary=True, ascending=True,
                                  **SETTINGS).iloc[0]
        table = get_gains_table(data=credit, dep=target, score=row["var"], ascending=True, **SETTINGS)
        assert row["iv"] == round(summary["IV"], 4)
        assert row["iv"] == round(table["IV"].replace([np.inf, -np.inf], 0).sum(), 4)
        assert row["ks_in_gains"] == round(table["KS_PER_BIN"].max(), 4)
        assert (row["lift_in_gains"], row["n_bump"], row["n_bins"]) == (
            round(summary["LIFT_IN_GAINS"], 4), summary["N_BUMP"], summary["N_BINS"])
        st = stats.loc[row["var"]]
        assert (row["n_all"], row["n"], row["missing_rate"], row["min"], row["mean"], row["max"]) == (
            st["N_ALL"], st["N"], st["MISSING_RATE"], st["MIN"], st["MEAN"], st["MAX"])
    assert report.set_index("var").loc["medium", "n"] < len(credit) * 0.9    # -999999 counts as missing


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize("report", ["Varlens", "Perfdeck"])
@pytest.mark.parametrize("encoded", [False, True], ids=["bool[pyarrow]", "dictionary-encoded"])
def test_a_variable_of_arrow_bools_is_reported_as_its_numpy_bools(credit, report, encoded):
    # Arrow's bools were described as the floats 0 and 1 where the plain column of numpy's bools is
    # described as bools.
    pa = pytest.importorskip("pyarrow")
    from Velmora.Eval.Perfdeck import Model_Perfdeck
    flags = credit["strong"] > credit["strong"].median()
    arrow = pa.array(flags.tolist())
    held = pd.Series(pd.arrays.ArrowExtensionArray(arrow.dictionary_encode() if encoded else arrow),
                     index=credit.index)
    calls = {"Varlens": lambda d: VarExtractionInsights(d, "y", None).get_var_analysis_report(d, ["b", "noise"],
                                                                                              iv_cut=0),
             "Perfdeck": lambda d: Model_Perfdeck(d, "y", [], base_score="noise").run_variable_analysis_summary(
                 ["b", "noise"], nbins=4)}
    got, want = calls[report](credit.assign(b=held)), calls[report](credit.assign(b=flags))
    pd.testing.assert_frame_equal(got, want, check_exact=True)


def test_iv_cut_keeps_rows_in_order(credit):
    insights = VarExtractionInsights(credit, "y", None)
    all_rows = insights.get_var_analysis_report(credit, ["noise", "medium", "strong"], iv_cut=0)
    cut = all_rows["iv"].iloc[1]
    kept = insights.get_var_analysis_report(credit, ["noise", "medium", "strong"], iv_cut=cut)
    assert kept["var"].tolist() == all_rows["var"].tolist()[:2]


@pytest.mark.parametrize("varlist", [[], ["const", "const_nan"]])
def test_nothing_to_report_gives_empty_report(credit, varlist, caplog):
    insights = VarExtractionInsights(credit, "y", None)
    with caplog.at_level(logging.INFO, logger="Velmora.Feature.Varlens"):
        report = insights.get_var_analysis_report(credit, varlist)
    assert list(report.columns) == REPORT_COLS and report.empty
    assert ("Velmora.Feature.Varlens", logging.INFO, "WARNING: No variable with IV >= 0.01") in caplog.record_tuples


EMPTY_REPORT_DTYPES = {"var": "object", "n_all": "int64", "n": "float64", "ks_in_gains": "float64",
                       "lift_in_gains": "float64", "iv": "float64", "n_bump": "int64", "missing_rate": "float64",
                       "min": "float64", "mean": "float64", "max": "float64", "n_bins": "int64"}


@pytest.mark.parametrize("change, iv_cut", [
    ({}, 10.0),                                             # every variable summarised, none reaches the cut
    ({"y": 0}, 0.01),                                       # no bads
    ({"y": np.nan}, 0.01),                                  # no target value at all
    ({"noise": "a", "strong": "b"}, 0.01),                  # nothing the gains table can band
], ids=["iv_cut", "all_0_target", "all_missing_target", "no_bandable_variable"])
def test_the_empty_report_is_the_same_on_every_path_and_line(credit, change, iv_cut):
    df = credit.assign(**change)
    report = VarExtractionInsights(df, "y", None).get_var_analysis_report(df, ["noise", "strong"], iv_cut=iv_cut)
    assert report.shape == (0, 12) and report.index.equals(pd.RangeIndex(0))
    assert report.dtypes.astype(str).to_dict() == EMPTY_REPORT_DTYPES


def test_unbandable_variable_is_skipped(credit):
    df = credit.assign(flag=credit["strong"] > 0, text=np.where(credit["noise"] > 0, "p", "q"))
    report = VarExtractionInsights(df, "y", None).get_var_analysis_report(df, ["flag", "strong", "text"])
    assert report["var"].tolist() == ["strong"]


@pytest.mark.parametrize("missing", [False, True], ids=["a cut", "a cut with every entry missing"])
def test_a_variable_of_interval_categories_is_skipped(credit, missing):
    # Intervals of integers with a missing entry failed in pandas' words (cannot convert non-finite values).
    cut = pd.cut(credit["noise"], [-10, -1, 0, 1, 10])
    df = credit.assign(cut=cut.where(credit["noise"] > 100) if missing else cut)
    report = VarExtractionInsights(df, "y", None).get_var_analysis_report(df, ["cut", "strong"])
    assert report["var"].tolist() == ["strong"]


def test_missing_column_raises(credit):
    with pytest.raises(KeyError):
        VarExtractionInsights(credit, "y", None).get_var_analysis_report(credit, ["nope"])


def test_remove_folder(tmp_path):
    folder = tmp_path / "charts" / "inner"
    folder.mkdir(parents=True)
    (folder / "a.png").write_bytes(b"x")
    assert VarExtractionInsights.remove_folder(str(tmp_path / "charts")) is None
    assert not (tmp_path / "charts").exists()
    assert VarExtractionInsights.remove_folder(str(tmp_path / "never")) is None


def test_plot_woe_makes_its_folder(credit, tmp_path):
    pytest.importorskip("Velmora.WOE.Binwarden")
    df = credit.assign(grp=np.where(credit["noise"] > 0, "g1", "g2"))
    before = df.copy()
    root = tmp_path / "not" / "yet"
    insights = VarExtractionInsights(df, "y", str(root))
    assert insights.plot_woe(df, ["strong", "medium"], plot_group="grp", plot_dirname="woe") is None
    files = sorted(p.name for p in (root / "woe").iterdir())
    assert files == ["medium.png", "medium_grp.png", "strong.png", "strong_grp.png"]
    for name in files:
        with Image.open(root / "woe" / name) as img:
            assert np.asarray(img.convert("L")).std() > 5
    pd.testing.assert_frame_equal(df, before)                   # missing values stay in the caller's frame


@pytest.mark.parametrize("kind", ["texts", "bools", "numbers"])
def test_plot_woe_of_a_categorical_with_missing_values(credit, tmp_path, kind):
    # Every categorical with a missing value failed in pandas' words (a new category -999999); a categorical
    # of numbers is charted as the numbers it holds and one of bools is charted too (its missing values unfilled);
    # one of texts is refused by name before a chart is made.
    pytest.importorskip("Velmora.WOE.Binwarden")
    values = {"texts": np.where(credit["strong"] > 0, "p", "q"), "bools": credit["strong"] > 0,
              "numbers": credit["strong"].round(1)}[kind]
    cat = pd.Series(pd.Categorical(values), index=credit.index).where(credit.index % 9 != 0)
    df = credit.assign(c=cat)
    insights = VarExtractionInsights(df, "y", str(tmp_path))
    if kind in ("bools", "numbers"):
        assert insights.plot_woe(df, ["c"], plot_dirname="woe") is None
        assert [p.name for p in (tmp_path / "woe").iterdir()] == ["c.png"]
    else:
        with pytest.raises(TypeError) as err:
            insights.plot_woe(df, ["c"], plot_dirname="woe")
        assert str(err.value) == "column 'c' is not numeric (dtype category)"
        assert not list((tmp_path / "woe").glob("*.png")) if (tmp_path / "woe").exists() else True


# ---- correlated pairs ---------------------------------------------------------------------------

@pytest.fixture(scope="module")
def chain():
    """a ~ b and b ~ c above 0.8, a and c below; b carries the target best."""
    rng = np.random.default_rng(2)
    n = 4000
    b = rng.normal(size=n)
    y = (rng.random(n) < 1 / (1 + np.exp(-(1.5 * b - 1.0)))).astype(int)
    return pd.DataFrame({"a": b + rng.normal(scale=0.55, size=n), "b": b, "c": b + rng.normal(scale=0.55, size=n),
                         "d": rng.normal(size=n), "k": 1.0, "y": y})


def test_correlated_pairs(chain):
    corr = chain[["a", "b", "c", "d", "k"]].corr()
    assert 0.8 < corr.loc["a", "b"] and corr.loc["a", "c"] < 0.8
    pairs = var_corr_filter(chain, ["a", "b", "c", "d", "k"])
    assert pairs.values.tolist() == [["a", "b", corr.loc["a", "b"]], ["b", "c", corr.loc["b", "c"]]]
    assert pairs.index.equals(pd.RangeIndex(2))
    # a correlation equal to the cut does not pass; a negative one passes with its sign
    assert var_corr_filter(chain, ["a", "b"], corr_cutpoint=corr.loc["a", "b"]).shape == (0, 0)
    neg = var_corr_filter(chain.assign(m=-chain["b"]), ["m", "b"], method="spearman")
    assert neg.values.tolist() == [["m", "b", -1.0]]


def test_filter_passes_follow_the_chain(chain):
    cf = CorrelationFilter(chain, "y")
    kept = cf.remove_highly_correlated(["a", "b", "c", "d"])
    assert kept == ["b", "d"] and cf.filtered_varlist == ["a", "c"]
    assert list(cf.correlated_dict) == ["a", "b"]
    assert cf.correlated_dict["a"]["corr"][["VAR1", "VAR2"]].values.tolist() == [["a", "b"]]
    assert cf.correlated_dict["b"]["gains"]["var"].tolist() == ["b", "c"]
    # one pass: group a, b keeps b; base b is already decided; c is untouched
    one = CorrelationFilter(chain, "y")
    assert one.remove_highly_correlated(["a", "b", "c", "d"], max_iterations=1) == ["b", "c", "d"]
    assert one.filtered_varlist == ["a"]
    # a second call appends to the same dict without duplicate rows and replaces filtered_varlist
    sizes = {k: (len(v["corr"]), len(v["gains"])) for k, v in cf.correlated_dict.items()}
    assert cf.remove_highly_correlated(["b", "d"]) == ["b", "d"] and cf.filtered_varlist == []
    assert {k: (len(v["corr"]), len(v["gains"])) for k, v in cf.correlated_dict.items()} == sizes


def test_no_pair_returns_the_same_list(chain):
    cf = CorrelationFilter(chain, "y", base_metric="nonsense")     # never looked at without pairs
    varlist = ["a", "d"]
    assert cf.filter_single_iteration(varlist) is varlist
    assert cf.remove_highly_correlated(varlist) is varlist and cf.filtered_varlist == []
    with pytest.raises(KeyError):
        cf.filter_single_iteration(["a", "b"])


def test_names_are_matched_not_spliced_into_queries(chain):
    odd = chain.rename(columns={"a": "it's a", "b": "b' or VAR1 != '", "c": "c c"})
    cf = CorrelationFilter(odd, "y")
    assert cf.remove_highly_correlated(["it's a", "b' or VAR1 != '", "c c"]) == ["b' or VAR1 != '"]
    assert cf.correlated_dict["it's a"]["corr"]["VAR2"].tolist() == ["b' or VAR1 != '"]


def test_group_without_report_is_passed_over(chain):
    # two correlated flags: the gains table cannot band booleans, so their report is empty
    flags = chain.assign(p=chain["b"] > 0, q=chain["c"] > 0.1)
    cf = CorrelationFilter(flags, "y", corr_cutpoint=0.6)
    assert cf.filter_single_iteration(["p", "q", "d"]) == ["p", "q", "d"]
    assert cf.correlated_dict == {}


@pytest.fixture(scope="module")
def ks_versus_iv():
    """x2 has the higher IV (a few bads pushed to an extreme value), x1 the higher KS."""
    rng = np.random.default_rng(11)
    n = 3000
    latent = rng.normal(size=n)
    y = (rng.random(n) < 1 / (1 + np.exp(-(latent - 1.5)))).astype(int)
    x1 = latent + rng.normal(scale=0.35, size=n)
    x2 = latent + rng.normal(scale=0.35, size=n)
    x2[(rng.random(n) < 0.04) & (y == 1)] = 6.0
    return pd.DataFrame({"x1": x1, "x2": x2, "y": y})


@pytest.mark.parametrize("metric, kept", [("iv", "x2"), ("ks", "x1"), ("KS", "x1"), ("Iv", "x2")])
def test_base_metric_decides(ks_versus_iv, metric, kept):
    cf = CorrelationFilter(ks_versus_iv, "y", base_metric=metric)
    assert cf.filter_single_iteration(["x1", "x2"]) == [kept]
    report = cf.correlated_dict["x1"]["gains"]
    assert report["var"].tolist() == ["x2", "x1"]                            # descending IV
    assert report.set_index("var")["ks_in_gains"].idxmax() == "x1"


# ---- VIF ----------------------------------------------------------------------------------------

def test_vif_equals_statsmodels(chain):
    df = chain[["a", "b", "d"]].rename(columns={"a": "x1", "b": "x2", "d": "x3"})
    vif = CorrelationFilter.calculate_vif(df)
    assert list(vif.columns) == ["index", "VIF"] and vif["index"].tolist() == ["x1", "x2", "x3"]
    # statsmodels 0.15 standardizes by default; the factors are those of the columns as they are
    kw = {"standardize": False} if "standardize" in inspect.signature(variance_inflation_factor).parameters else {}
    assert vif["VIF"].tolist() == [variance_inflation_factor(df.values, k, **kw) for k in range(3)]


def test_vif_of_columns_without_a_constant_by_hand():
    # 1 / (1 - R^2) of each column regressed on the others through the origin: on statsmodels
    # 0.15 the columns were centred first, as if a constant had been added.
    rng = np.random.default_rng(3)
    df = pd.DataFrame({"p": rng.random(300) + 5, "q": rng.random(300) + 5, "u": rng.normal(size=300)})
    values = df.to_numpy()
    expected = []
    for k in range(3):
        others = np.delete(values, k, axis=1)
        fitted = others @ np.linalg.lstsq(others, values[:, k], rcond=None)[0]
        expected.append(values[:, k] @ values[:, k] / ((values[:, k] - fitted) @ (values[:, k] - fitted)))
    assert CorrelationFilter.calculate_vif(df)["VIF"].tolist() == pytest.approx(expected, rel=1e-9)
    assert expected[0] > 10


@pytest.mark.parametrize("value, held, what", [
    (np.nan, "float64", "missing"), (np.inf, "float64", "infinite"), (-np.inf, "float64", "infinite"),
    (None, "Float64", "missing"),
])
def test_vif_refuses_missing_and_infinite_values_in_its_own_words(chain, value, held, what):
    # statsmodels answers "exog contains inf or nans" when the factors' own check does not run.
    df = chain[["a", "b", "d"]].astype(held)
    df.iloc[7, 1] = value
    with pytest.raises(ValueError) as caught:
        CorrelationFilter.calculate_vif(df)
    assert str(caught.value) == f"column 'b' holds {what} values"


def test_a_failing_report_leaves_no_band_columns_in_the_callers_frame(credit, monkeypatch):
    # The gains tables write _bin_num and _bin_range into the frame; a step failing after them left both behind.
    def refuse(*args, **kwargs):
        raise RuntimeError("statistics failed")
    monkeypatch.setattr(vl, "proc_means_by_grp", refuse)
    df = credit.copy()
    with pytest.raises(RuntimeError, match="statistics failed"):
        VarExtractionInsights(df, "y", None).get_var_analysis_report(df, ["medium", "strong"], iv_cut=0)
    assert list(df.columns) == list(credit.columns)


# ---- a target that is not numbers ----------------------------------------------------------------

@pytest.mark.parametrize("kind", ["words", "category"])
@pytest.mark.parametrize("entry", [
    pytest.param(lambda d: VarExtractionInsights(d, "y", None, tree_binning=False).get_var_analysis_report(
        d, ["a", "b", "d"]), id="report"),
    pytest.param(lambda d: CorrelationFilter(d, "y").remove_highly_correlated(["a", "b", "c"]), id="filter"),
])
def test_a_target_that_is_not_numbers_is_refused(chain, entry, kind):
    # A categorical target of 0 and 1 gave an empty report and a filter that removed nothing
    # (['a', 'b', 'c'] where the integer target keeps ['b']); a text target left the band
    # columns _bin_num and _bin_range in the caller's frame.
    df = chain.copy()
    df["y"] = df["y"].astype(object).where(df.index != 3, "oops") if kind == "words" else df["y"].astype("category")
    before = df.copy()
    with pytest.raises(TypeError) as caught:
        entry(df)
    assert type(caught.value) is TypeError
    assert str(caught.value) == (f"target column 'y' is not numeric (dtype {df['y'].dtype}): it must hold 1 for a "
                                 "bad and 0 for a good")
    pd.testing.assert_frame_equal(df, before)
    assert CorrelationFilter(chain, "y").remove_highly_correlated(["a", "b", "c"]) == ["b"]


# ---- the module as analysts see it -------------------------------------------------------------

def test_namespace_defaults_and_pickling(chain):
    for name in ["pd", "tqdm", "proc_means_by_grp", "logging", "logger", "VarExtractionInsights", "var_corr_filter",
                 "CorrelationFilter"]:
        assert hasattr(vl, name)
    assert vl.logger.name == "Velmora.Feature.Varlens"
    insights = VarExtractionInsights(chain, "y", "p")
    assert insights.spec_values == [] and insights.seed == 3407 and insights.missing_rate_ref == -999999
    one, two = CorrelationFilter(chain, "y"), CorrelationFilter(chain, "y")
    assert one.spec_values is two.spec_values and one.missing_rate_ref == -9999999
    assert str(inspect.signature(CorrelationFilter.remove_highly_correlated)) == "(self, varlist, max_iterations=10)"
    restored = pickle.loads(pickle.dumps(one))
    assert restored.correlated_dict == {} and restored.chi2_p == 0.999


@pytest.mark.parametrize("dtype", ["Int8", "UInt16"])
def test_plot_woe_of_narrow_nullable_integers_draws_the_int64_charts(tmp_path, dtype):
    # The copy's missing values are filled with missing_rate_ref (-999999), which an Int8 or
    # UInt16 column cannot hold: numpy refused with "Python integer -999999 out of bounds for int8".
    pytest.importorskip("Velmora.WOE.Binwarden")
    rng = np.random.default_rng(5)
    x = pd.array(rng.integers(0, 9, 400), dtype="Int64")
    x[[3, 50]] = pd.NA
    y = (rng.random(400) < 0.3).astype(int)
    pictures = {}
    for kind in ("Int64", dtype):
        df = pd.DataFrame({"x": x.astype(kind), "y": y})
        before = df.copy()
        root = tmp_path / kind
        assert VarExtractionInsights(df, "y", str(root)).plot_woe(df, ["x"], plot_dirname="woe") is None
        pd.testing.assert_frame_equal(df, before)
        with Image.open(root / "woe" / "x.png") as img:
            pictures[kind] = np.asarray(img.convert("L"))
    np.testing.assert_array_equal(pictures[dtype], pictures["Int64"])
