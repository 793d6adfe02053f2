"""A target holding a value other than 0 and 1 (2, -1, 0.5, an infinity) is refused by every entry point that
reads a 0/1 target, by name and before anything is binned, fitted or written. The binner counted a 2 as two
bads (a bad rate above 1) while the gains tables counted it as neither bad nor good; the curves, the reject
inference and the models gave their own answers or the libraries' words. Missing targets keep each entry
point's own rule."""
import matplotlib

matplotlib.use("Agg")

import numpy as np
import pandas as pd
import pytest

MESSAGE = "target column 'bad' holds values other than 0 and 1: it must hold 1 for a bad and 0 for a good"


def frame(n=600, seed=7):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n).round(3)
    bad = (rng.random(n) < 0.2 + 0.2 * (x > 0)).astype(np.int64)
    return pd.DataFrame({"x": x, "z": rng.normal(size=n), "g": np.repeat(["a", "b"], n // 2), "bad": bad})


def with_stray(kind, n=600):
    d = frame(n)
    row = n - 3  # near the end: a check that stops early misses it
    if kind == "two":
        d.loc[row, "bad"] = 2
    elif kind == "minus_one":
        d.loc[row, "bad"] = -1
    elif kind == "half":
        d["bad"] = d["bad"].astype(float)
        d.loc[5, "bad"] = np.nan  # a missing target beside the stray value
        d.loc[row, "bad"] = 0.5
    elif kind == "inf":
        d["bad"] = d["bad"].astype(float)
        d.loc[row, "bad"] = np.inf
    return d


def _model(d):
    from sklearn.linear_model import LogisticRegression

    return LogisticRegression().fit(d[["x", "z"]], d["bad"].clip(0, 1).fillna(0).astype(int))


def _fitted_binner():
    from Velmora.WOE import Stepforge as sf

    return sf.MonotoneWOEBinner(["x"], "bad", min_n_bins=2).fit(frame())


def _mapping_table():
    from Velmora.WOE import Binwarden as bw

    manager = bw.Binwarden(frame(), ["x"], "bad")
    manager.fit(nbins=4)
    return manager


def entry_points(tmp_path):
    from Velmora.Core import Cutwright as cw
    from Velmora.Eval import Gainsmith as gs, Perfdeck as pk, curvebench as cb
    from Velmora.Feature import Varlens as vl
    from Velmora.Model import Logitcraft as lc, Prunestep as ps
    from Velmora.Sample import Shadowfill as sh
    from Velmora.WOE import Binwarden as bw, Oddsmap as om, Stepforge as sf, Trendcanvas as tc

    def curves(d):
        return {"sample": {"y_true": d["bad"], "y_score": d["x"], "y_group": None}}

    def evaluator(d):
        e = gs.PerformanceEvaluator("bad", "x")
        e.add_dataset("sample", d)
        return e.evaluate()

    def rebinned(d, group=False):
        if group:
            return bw.get_group_woe_table(_mapping_table(), d, "g", ["x"])
        return bw.get_overall_woe_table(_mapping_table(), d, ["x"])

    table = _mapping_table().get_mapping_table()
    return {
        # Core
        "chi2_binning": lambda d: cw.chi2_binning(d, "x", nbins=3, tgt_name="bad"),
        "tree_edges": lambda d: cw.get_decision_tree_binning_edges(d["x"], d["bad"]),
        "quick_binning_tree": lambda d: cw.quick_binning(d, "x", tree_binning=True, target="bad"),
        "run_binning_tree": lambda d: cw.run_binning(d, "x", tree_binning=True, target="bad"),
        "super_binning_tree": lambda d: cw.super_binning(d, "x", "bad", tree_binning=True),
        "super_binning_chi2": lambda d: cw.super_binning(d, "x", "bad", chi2_method=True),
        "binning_chi2": lambda d: cw.Binning(d, "x", tgt_name="bad").run_chi2_binning(),
        "auto_binning": lambda d: cw.NumVarBinning("x").auto_binning(d, "bad"),
        # WOE
        "binner_fit": lambda d: sf.MonotoneWOEBinner(["x"], "bad").fit(d),
        "binner_fit_chi2": lambda d: sf.MonotoneWOEBinner(["x"], "bad").fit(d, chi2_binning=True),
        "binner_refine_dtree": lambda d: _fitted_binner().refine_dtree(d),
        "binner_refine_chi2": lambda d: _fitted_binner().refine_chi2(d),
        "woe_table": lambda d: om.get_woe_table(d, "x", "bad"),
        "woe_table_grouped": lambda d: om.get_woe_table(d, "x", "bad", grp_name="g"),
        "woe_transform": lambda d: om.woe_transform(d, "x", "bad", 5),
        "woe_transformation": lambda d: om.woe_transformation(d, ["x"], "bad", nbins=5),
        "woe_transformation_chi2": lambda d: om.woe_transformation(d, ["x"], "bad", nbins=5, chi2_config=(20, 0.9)),
        "woe_transformer_single": lambda d: om.WOETransformer(nbins=5).transform_single(d, "x", "bad"),
        "binwarden_fit": lambda d: bw.Binwarden(d, ["x"], "bad").fit(nbins=5),
        "binwarden_overall": lambda d: rebinned(d),
        "binwarden_group": lambda d: rebinned(d, True),
        "binned_woe_table": lambda d: tc.get_woe_table(d.assign(_bin_num_x=(d["x"] > 0).astype(int),
                                                                _bin_range_x=np.where(d["x"] > 0, "(0, inf]", "(-inf, 0]")),
                                                       "x", "bad"),
        "oddsmap_binned_woe_table": lambda d: om.WOETransformer()._get_woe_table(
            d.assign(_bin_num_x=(d["x"] > 0).astype(int), _bin_range_x=np.where(d["x"] > 0, "(0, inf]", "(-inf, 0]")),
            "x", "bad"),
        "mapped_summary": lambda d: tc.get_mapped_woe_summary(d, table, "bad"),
        "mapped_summary_grouped": lambda d: tc.get_mapped_woe_summary(d, table, "bad", grp_name=["g"]),
        "bivar_graph_grouped": lambda d: tc.get_bivar_graph(d, ["x"], "bad", table, str(tmp_path), group="g"),
        # Eval
        "gains": lambda d: gs.get_gains_table(d, "bad", score="x"),
        "gains_grouped": lambda d: gs.get_gains_table(d, "bad", score="x", grp_name="g", min_data_size=10),
        "gains_model": lambda d: gs.get_gains_table(d, "bad", model=_model(frame()), varlist=["x", "z"]),
        "cust_gains": lambda d: gs.get_gains_table_by_cust_metrics(d, "bad", score="x", eval_metrics=["z"]),
        "cust_gains_grouped": lambda d: gs.get_gains_table_by_cust_metrics(d, "bad", score="x", eval_metrics=["z"],
                                                                           grp_name="g", min_data_size=10),
        "cross_risk": lambda d: gs.cross_risk(d, ["x", "z"], "bad", [3, 3]),
        "perf_summary": lambda d: gs.get_perf_summary(d, d, d, "bad", "x", display=False),
        "perf_summary_grouped": lambda d: gs.get_perf_summary(frame(), frame(), d, "bad", "x", display=False,
                                                              oot_grp_name="g", min_data_size=10),
        "evaluator": evaluator,
        "workbench_gains": lambda d: pk.Model_Perfdeck(d, "bad", ["z"], base_score="x").get_gains_summary(disp=False),
        "calc_equid_pct": lambda d: cb.calc_equid_pct(d["bad"], d["x"]),
        "calc_equid_dist": lambda d: cb.calc_equid_dist(d["bad"], d["x"]),
        "calc_fixed_pct": lambda d: cb.calc_fixed_pct(d["bad"], d["x"], bin_edges=[-1, 0, 1]),
        "calc_lift_apt": lambda d: cb.calc_lift_apt(d["bad"], d["x"], 0.1, 0.5, 0.1),
        "evaluate_performance": lambda d: cb.evaluate_performance(curves(d), to_show=False),
        "evaluate_distribution": lambda d: cb.evaluate_distribution(curves(d), toplot=False),
        "comparison_performance": lambda d: cb.comparison_performance(
            {"sample": {"y_true": d["bad"], "y_score_dict": {"m": d["x"]}}}, to_show=False),
        # Feature
        "var_analysis_report": lambda d: vl.VarExtractionInsights(d, "bad", str(tmp_path), tree_binning=False)
        .get_var_analysis_report(d, ["x", "z"]),
        "var_analysis_plot": lambda d: vl.VarExtractionInsights(d, "bad", str(tmp_path), tree_binning=False)
        .plot_woe(d, ["x"]),
        "correlation_filter": lambda d: vl.CorrelationFilter(d.assign(w=d["x"] * 2 + d["z"] / 100), "bad")
        .remove_highly_correlated(["x", "w", "z"]),
        # Sample
        "simple_inference": lambda d: sh.SimpleAugmentInferrer("bad", "x").infer(d, d.drop(columns="bad")),
        "simple_inference_rate": lambda d: sh.SimpleAugmentInferrer("bad", "x", 0.3).infer(d, d.drop(columns="bad")),
        "hard_cutoff": lambda d: sh.HardCutoffInferrer("bad", "x").infer(d, d.drop(columns="bad")),
        "parceling": lambda d: sh.ParcelingInferrer("bad", "x").infer(d, d.drop(columns="bad")),
        "fuzzy": lambda d: sh.FuzzyAugmentInferrer("bad", "x").infer(d, d.drop(columns="bad")),
        # Model
        "lr_fit": lambda d: lc.LRMaster().fit(d, ["x", "z"], "bad"),
        "lr_fit_validation": lambda d: lc.LRMaster().fit(frame(), ["x", "z"], "bad", val_data=d, val_varlist=["x", "z"],
                                                         val_tgt_name="bad"),
        "lr_aic": lambda d: lc.LRMaster().fit(frame(), ["x", "z"], "bad").get_aic(d),
        "lr_stepwise": lambda d: lc.LRMaster().stepwise_selection(d, ["x", "z"], "bad", verbose=False),
        "lr_calibrate": lambda d: lc.LRMaster().fit(frame(), ["x", "z"], "bad").calibrate_model(train_df=d),
        "chi2_selection": lambda d: lc.FeatureSelectionAnalyzer().chi2_selection(d, ["x", "z"], "bad"),
        "backward_lgbm": lambda d: ps.backward_lgbm(d, ["x", "z"], "bad", num_boost_round=5, min_vars=1),
    }


ENTRIES = [
    "chi2_binning", "tree_edges", "quick_binning_tree", "run_binning_tree", "super_binning_tree", "super_binning_chi2",
    "binning_chi2", "auto_binning", "binner_fit", "binner_fit_chi2", "binner_refine_dtree", "binner_refine_chi2",
    "woe_table", "woe_table_grouped", "woe_transform", "woe_transformation", "woe_transformation_chi2",
    "woe_transformer_single", "binwarden_fit", "binwarden_overall", "binwarden_group", "binned_woe_table",
    "oddsmap_binned_woe_table",
    "mapped_summary", "mapped_summary_grouped", "bivar_graph_grouped", "gains", "gains_grouped", "gains_model",
    "cust_gains", "cust_gains_grouped", "cross_risk", "perf_summary", "perf_summary_grouped", "evaluator",
    "workbench_gains", "calc_equid_pct", "calc_equid_dist", "calc_fixed_pct", "calc_lift_apt",
    "evaluate_performance", "evaluate_distribution", "comparison_performance", "var_analysis_report",
    "var_analysis_plot", "correlation_filter", "simple_inference",
    "simple_inference_rate", "hard_cutoff", "parceling", "fuzzy", "lr_fit", "lr_fit_validation", "lr_aic",
    "lr_stepwise", "lr_calibrate", "chi2_selection", "backward_lgbm",
]


@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("kind", ["two", "minus_one", "half", "inf"])
@pytest.mark.parametrize("entry", ENTRIES)
def test_a_target_other_than_0_and_1_is_refused_before_anything_is_written(entry, kind, tmp_path):
    import matplotlib.pyplot as plt

    calls = entry_points(tmp_path)
    d = with_stray(kind)
    before = d.copy()
    with pytest.raises(ValueError) as err:
        calls[entry](d)
    assert str(err.value) == MESSAGE
    pd.testing.assert_frame_equal(d, before)  # no band, score or bin column left in the caller's frame
    assert list(tmp_path.iterdir()) == []     # no chart written
    assert plt.get_fignums() == []            # no figure left open


@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("entry", ENTRIES)
def test_missing_targets_beside_0_and_1_are_no_stray_value(entry, tmp_path):
    # Each entry point keeps its own rule for a missing target: the check itself lets it pass.
    calls = entry_points(tmp_path)
    d = frame()
    d["bad"] = d["bad"].astype(float)
    d.loc[[3, 300], "bad"] = np.nan
    try:
        calls[entry](d)
    except ValueError as e:  # a library refusing NaN, say: its own words, not the stray-value message
        assert str(e) != MESSAGE


def _binner_counts(d):
    from Velmora.WOE import Stepforge as sf

    return sf.MonotoneWOEBinner(["x"], "bad").fit(d)


@pytest.mark.parametrize("dtype", ["int8", "int16", "int32", "uint8", "uint16", "uint32", "uint64", "float32",
                                   "Int64", "Float64", "UInt8", "object"])
@pytest.mark.parametrize("value", [2, 3])
def test_every_column_type_is_read_for_stray_values(dtype, value):
    # The check reads the column in its own type (a kernel pass, no copy for numpy's types) or
    # converts it once: a stray value is found whatever the dtype, 0/1 columns of every dtype pass.
    from Velmora.Eval import Gainsmith as gs

    d = frame()
    good = d.assign(bad=d["bad"].astype(dtype))
    gs.get_gains_table(good.copy(), "bad", score="x")
    _binner_counts(good)
    stray = d.assign(bad=d["bad"].where(d.index != 590, value).astype(dtype))
    for call in (lambda f: gs.get_gains_table(f, "bad", score="x"), _binner_counts):
        with pytest.raises(ValueError, match=f"^{MESSAGE}$"):
            call(stray.copy())


def test_a_boolean_target_holds_only_0_and_1():
    from Velmora.Eval import Gainsmith as gs

    d = frame()
    got = gs.get_gains_table(d.assign(bad=d["bad"].astype(bool)), "bad", score="x")
    pd.testing.assert_frame_equal(got, gs.get_gains_table(d.copy(), "bad", score="x"), check_dtype=False)


def test_the_binner_and_the_gains_table_no_longer_disagree():
    # y in {0, 1, 2}: the binner reported bad 30 of n 40 (bad rate 1.2) and the gains table N 20,
    # N_BAD 5, N_GOOD 10; now both refuse it.
    from Velmora.Eval import Gainsmith as gs
    from Velmora.WOE import Stepforge as sf

    d = pd.DataFrame({"x": np.arange(40.0), "y": [0, 1, 2, 2] * 10})
    for call in (lambda f: sf.MonotoneWOEBinner(["x"], "y").fit(f),
                 lambda f: gs.get_gains_table(f, "y", score="x", nbins=2)):
        with pytest.raises(ValueError, match="^target column 'y' holds values other than 0 and 1: it must hold 1 "
                                             "for a bad and 0 for a good$"):
            call(d.copy())


@pytest.mark.parametrize("entry", ["chi2_binning", "super_binning_chi2", "binning_chi2", "auto_binning"])
def test_a_text_cell_among_0_and_1_is_refused_by_chi_square_binning(entry, tmp_path):
    # pandas 3 sorted the text as a class of its own and gave one bin [-inf, inf) without a word;
    # pandas 2 failed to sort it. Both lines now name the column.
    d = frame()
    d["bad"] = d["bad"].astype(object)
    d.loc[10, "bad"] = "oops"
    with pytest.raises(TypeError, match=r"^target column 'bad' is not numeric \(dtype object\): it must hold 1 "
                                        r"for a bad and 0 for a good$"):
        entry_points(tmp_path)[entry](d)


def _bool_targets():
    kinds = {"boolean": lambda b: b.astype("boolean"), "objects": lambda b: b.astype(object),
             "numpy bool objects": lambda b: pd.Series([np.bool_(v) for v in b], index=b.index, dtype=object)}
    try:
        import pyarrow as pa
    except ImportError:
        return kinds
    kinds["arrow"] = lambda b: b.astype("bool[pyarrow]")
    kinds["arrow dictionary"] = lambda b: pd.Series(pd.arrays.ArrowExtensionArray(pa.array(b.tolist()).dictionary_encode()),
                                                    index=b.index)
    return kinds


BOOL_TARGETS = _bool_targets()


def _binner_fitted_on(d):
    from Velmora.WOE import Binwarden
    binner = Binwarden.Binwarden(d, ["x"], "bad")
    binner.fit()
    return binner


@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("entry", ["woe_transformation", "get_gains_table_by_cust_metrics", "get_overall_woe_table",
                                   "get_group_woe_table"])
@pytest.mark.parametrize("kind", BOOL_TARGETS)
def test_a_target_of_bools_of_any_kind_gives_the_tables_of_numpys_bools(entry, kind):
    # The values were right but not the columns' types: N_BAD came out Int64 for pandas' nullable bools,
    # object for bools held as objects, float64 for Arrow's where numpy's bools count in int64; the
    # binner's overall and group tables counted nullable and Arrow bools in float64.
    from Velmora.Eval import Gainsmith
    from Velmora.WOE import Binwarden, Oddsmap
    calls = {"woe_transformation": lambda d: Oddsmap.woe_transformation(d, ["x"], "bad", nbins=4)[1],
             "get_gains_table_by_cust_metrics": lambda d: Gainsmith.get_gains_table_by_cust_metrics(
                 d, "bad", nbins=4, score="x", eval_metrics=["z"]),
             "get_overall_woe_table": lambda d: Binwarden.get_overall_woe_table(_binner_fitted_on(d), d),
             "get_group_woe_table": lambda d: Binwarden.get_group_woe_table(_binner_fitted_on(d), d, "g")}
    d = frame()
    flags = d["bad"].astype(bool)
    got, want = calls[entry](d.assign(bad=BOOL_TARGETS[kind](flags))), calls[entry](d.assign(bad=flags))
    if isinstance(want, dict):
        assert list(got) == list(want)
        for key in want:
            pd.testing.assert_frame_equal(got[key], want[key], check_exact=True)
    else:
        pd.testing.assert_frame_equal(got, want, check_exact=True)


@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("kind", BOOL_TARGETS)
def test_woe_transformation_gives_one_target_type_to_its_train_and_oot_frames(kind):
    # pandas' nullable bools came back as numpy's bools in the TRAIN frame and as `boolean` in the OOT frame.
    from Velmora.WOE import Oddsmap
    d = frame()
    flags = d["bad"].astype(bool)
    given = d.assign(bad=BOOL_TARGETS[kind](flags))
    got = Oddsmap.woe_transformation(given.iloc[:300], ["x"], "bad", nbins=4, oot_df=given.iloc[300:].copy())[0]
    want = Oddsmap.woe_transformation(d.assign(bad=flags).iloc[:300], ["x"], "bad", nbins=4,
                                      oot_df=d.assign(bad=flags).iloc[300:].copy())[0]
    assert got["OOT"]["bad"].dtype == got["TRAIN"]["bad"].dtype
    if kind not in ("objects", "numpy bool objects"):  # bools held as objects are handed back as given
        for part in ("TRAIN", "OOT"):
            pd.testing.assert_series_equal(got[part]["bad"], want[part]["bad"])
