"""The walk's table: each public callable of the package, how the walk calls it on the small frame of
entry_walk (target "bad", feature "x", second feature "z", score "s", group "g"), and which of those columns the
call reads as a target, a feature, a score or a group. A role given as values (a series or an array rather than a
label of a frame) takes no repeated label. Callables that read none of them are listed with the reason, and so
are the modules of the install that the walk leaves out."""
import copy
import re

import numpy as np
import pandas as pd

from entry_walk import BASE, LARGE, OTHER

# Row weights of the frames that a weighted call reads ("wt"), one per row of the largest frame.
WEIGHTS = pd.Series(np.random.default_rng(11).integers(1, 5, size=len(LARGE)).astype(float))


class Entry:
    def __init__(self, call=None, roles=None, frame=None, reason=None, charts=False, group=None, weight=None):
        self.call, self.roles, self.reason, self.charts = call, roles, reason, charts
        self.frame = frame or (lambda: BASE)
        self.group, self.weight = group, weight

    def call_for(self, role):
        if role == "weight":
            return self.weight
        return self.group if role == "group" and self.group else self.call


def E(call, roles, charts=False, group=None):
    """`roles`: letters T (target), F (feature), S (score), G (group) for columns read by label; lower case for a
    column handed over as values. `charts`: the call draws chart files from tables that another entry of the
    table computes; it is walked with the kinds it must refuse (before anything is drawn or written), the kinds
    that give the plain result are walked on the entry that computes the tables. `group`: the call with a group
    column, where the group's own work is too slow to repeat for every kind of the other roles."""
    names = {"t": "target", "f": "feature", "s": "score", "g": "group"}
    roles = {names[r.lower()]: r.islower() for r in roles.split()}
    if group is not None:
        roles["group"] = False
    return Entry(call, roles, charts=charts, group=group)


def _weighted(entry, call, values=False):
    """The entry with its call that weights the rows by the column "wt" (read by label, or handed over as values),
    walked with the drawn kinds of weights on a frame that has that column."""
    entry.weight = call
    entry.roles["weight"] = values
    frame = entry.frame
    entry.frame = lambda: frame().assign(wt=WEIGHTS.reindex(frame().index).to_numpy())
    return entry


def _with_frame(entry, frame):
    """The entry walked on frames made from `frame()` (a table call that needs another column)."""
    entry.frame = frame
    return entry


def NONE(reason):
    return Entry(reason=reason)


# ---- shared pieces ------------------------------------------------------------------------------------------------

def _mods():
    from Velmora.Core import Cutwright, Grademeter, Veilcode, qTable
    from Velmora.Eval import Gainsmith, Perfdeck, curvebench
    from Velmora.Feature import Driftgauge, Spreadscope, Varlens
    from Velmora.Model import Logitcraft, Prunestep, Treeforge
    from Velmora.Sample import Holdcut, Shadowfill, Shiftweave
    from Velmora.WOE import Binwarden, Oddsmap, Sheetsmith, Stepforge, Trendcanvas, barsketch
    return locals()


class _M:
    def __getattr__(self, name):
        return _mods()[name]


M = _M()


def _once(make):
    """`make()` (a fit on the walk's fixed frames, which no case changes) made once per test process; each use gets
    a deep copy of its own, so that a call that alters the object it is given (refits, calibrates, updates) alters
    only its copy."""
    kept = []

    def copy_of():
        if not kept:
            kept.append(make())
        return copy.deepcopy(kept[0])
    return copy_of


def _fit_lr(d):
    from sklearn.linear_model import LogisticRegression
    return LogisticRegression().fit(_xz(d), d["bad"])


_base_lr = _once(lambda: _fit_lr(BASE))


def _lr(d=None):
    return _base_lr() if d is None else _fit_lr(d)


_base_lrm = _once(lambda: M.Logitcraft.LRMaster().fit(BASE, ["x", "z"], "bad"))


def _lrm(d=None):
    return _base_lrm() if d is None else M.Logitcraft.LRMaster().fit(d, ["x", "z"], "bad")


_calibrated_lrm = _once(lambda: _base_lrm().calibrate_model(cv=3))


def _fit_binner(d):
    b = M.Stepforge.MonotoneWOEBinner(["x"], "bad", n_init_bins=5, min_n_bins=2)
    b.fit(d)
    return b


_base_binner = _once(lambda: _fit_binner(BASE))


def _binner(d=None):
    return _base_binner() if d is None else _fit_binner(d)


def _fit_binwarden(d, out):
    b = M.Binwarden.Binwarden(d, ["x"], "bad", str(out) if out else "")
    b.fit(nbins=4)
    return b


_base_binwarden = _once(lambda: _fit_binwarden(BASE, None))


def _binwarden(d=None, out=None):
    return _base_binwarden() if d is None and not out else _fit_binwarden(BASE if d is None else d, out)


_mapping_table = _once(lambda: M.Oddsmap.woe_transformation(BASE, ["x"], "bad", nbins=4)[1])


def _bin_values():
    return pd.DataFrame({"var_name": ["x_woe"] * 3, "bin_no": [0, 1, 2],
                         "bin_value": ["[-inf, -0.5)", "[-0.5, 0.5)", "[0.5, inf)"], "woe": [0.9, 0.1, -0.4],
                         "n": [10] * 3})


def _deck(d, **kw):
    return M.Perfdeck.Model_Perfdeck(d, "bad", ["s"], base_score="x", min_data_size=10, **kw)


def _one_row(*a, **k):
    return pd.DataFrame({"n": [1]})


def _curves(d):
    return {"sample": {"y_true": d["bad"], "y_score": d["s"], "y_group": None}}


def _roc(d):
    return M.curvebench.calc_roc(d["bad"], d["s"])[0]


def _pct(d):
    return M.curvebench.calc_equid_pct(d["bad"], d["s"], bins=4)


def _evaluator(d, **kw):
    e = M.Gainsmith.PerformanceEvaluator("bad", "s", dist_bins=4, pct_bins=4)
    e.add_dataset("sample", d)
    return e


LGB = {"n_estimators": 5, "num_leaves": 4, "n_jobs": 1, "verbose": -1, "random_state": 3, "min_child_samples": 5,
       "early_stopping_rounds": 3}
XGB = {"n_estimators": 5, "max_depth": 2, "n_jobs": 1, "random_state": 3, "eval_metric": "auc",
       "early_stopping_rounds": 3}
ROUND = {"num_boost_round": 5, "min_vars": 1, "seed": 1, "nbins": 4}


def _new_model(kind, fitted=False):
    m = getattr(M.Treeforge, f"{kind}Model")(dict(LGB) if kind == "LightGBM" else dict(XGB))
    if fitted:
        m.fit(BASE[["x", "z"]], BASE["bad"], OTHER[["x", "z"]], OTHER["bad"])
    return m


_fitted_models = {k: _once(lambda k=k: _new_model(k, True)) for k in ("LightGBM", "XGBoost")}


def _model(kind, fitted=False):
    return _fitted_models[kind]() if fitted else _new_model(kind)


def _xz(d):
    """The caller's features "x" and "z" as a frame. pandas cannot take columns out of blocks of several dtypes
    when one holds numbers in the other byte order ("Big-endian buffer not supported"): a caller builds such a
    frame column by column."""
    try:
        return d[["x", "z"]]
    except ValueError:
        return pd.DataFrame({"x": d["x"], "z": d["z"]})


def _without_target(d):
    """The caller's frame without its target, as _xz builds it where pandas cannot take the columns."""
    try:
        return d.drop(columns="bad")
    except ValueError:
        return pd.DataFrame({c: d[c] for c in d.columns if c != "bad"})


def _xy(d):
    return _xz(d), d["bad"]


def _lgb_wrapper():
    return M.Treeforge.LightGBMWrapper({**LGB})


def _gbm(kind="lgb"):
    return M.Treeforge.GradientBoostingModel(kind, dict(LGB) if kind == "lgb" else dict(XGB))


def _fit_gbm(kind):
    m = _gbm(kind)
    m.fit(BASE[["x", "z"]], BASE["bad"], OTHER[["x", "z"]], OTHER["bad"])
    return m


_fitted_gbms = {k: _once(lambda k=k: _fit_gbm(k)) for k in ("lgb", "xgb")}


def _fitted_gbm(kind="lgb"):
    return _fitted_gbms[kind]()


def _with_bins(d):
    """The frame with the bin columns of "x" that a WOE table reads, cut from the plain feature row by row."""
    x = BASE["x"].reindex(d.index)
    return d.assign(_bin_num_x=(x > 0).astype(int), _bin_range_x=np.where(x > 0, "(0, inf]", "(-inf, 0]"))


def _woe_df():
    return M.Trendcanvas.get_mapped_woe_summary_single(BASE, "x", _mapping_table(), "bad")


def _with_follower(d):
    """The frame with the column "w" that follows the plain feature "x", on the frame's own rows."""
    return d.assign(w=(BASE["x"] * 2 + BASE["z"] / 100).reindex(d.index))


def _insights(d, out):
    return M.Varlens.VarExtractionInsights(d, "bad", str(out), nbins=4, tree_binning=False)


def _inferrer(kind, **kw):
    return getattr(M.Shadowfill, kind)("bad", "s", **kw)


# ---- the table ----------------------------------------------------------------------------------------------------

TABLE = {}

# Core: the binning engine
cw = "Cutwright."
TABLE.update({
    cw + "get_bin_range": NONE("bin edges to interval texts"),
    cw + "get_bin_range_list": NONE("interval texts to edges"),
    cw + "cat_2_list": NONE("interval categories to edges"),
    cw + "Binning": NONE("stores its arguments; its run methods read them"),
    cw + "Binning.run_quick_binning": E(lambda d, o: M.Cutwright.Binning(d, "x", nbins=4).run_quick_binning(), "F"),
    cw + "Binning.run_chi2_binning": E(lambda d, o: M.Cutwright.Binning(d, "x", tgt_name="bad", nbins=4)
                                       .run_chi2_binning(), "T F"),
    cw + "Binning.run": E(lambda d, o: M.Cutwright.Binning(d, "x", tgt_name="bad", nbins=4, tree_binning=True).run(),
                          "T F"),
    cw + "Binning.get_result": NONE("the result of run"),
    cw + "chi2_binning": E(lambda d, o: M.Cutwright.chi2_binning(d, "x", nbins=4, tgt_name="bad"), "T F"),
    cw + "chi2_auto_binning": NONE("a pivot of counts"),
    cw + "cre_pvt": E(lambda d, o: M.Cutwright.cre_pvt(d, "x", "bad"), "T"),
    cw + "observed_laplace": NONE("a table of counts"),
    cw + "merge_bins": NONE("a pivot of counts"),
    cw + "get_max_nbins": NONE("counts the rows and distinct values of a column of any kind"),
    cw + "NumVarBinning": NONE("stores a variable name"),
    cw + "NumVarBinning.calc_equi_cutpoints": E(lambda d, o: M.Cutwright.NumVarBinning("x").calc_equi_cutpoints(d, 4),
                                                "F"),
    cw + "NumVarBinning.modify_cutpoints": E(lambda d, o: M.Cutwright.NumVarBinning("x").modify_cutpoints(
        d, [-0.5, 0.0, 0.5]), "F"),
    cw + "NumVarBinning.apt_binning": E(lambda d, o: M.Cutwright.NumVarBinning("x").apt_binning(d, [-0.5, 0.0, 0.5]),
                                        "F"),
    cw + "NumVarBinning.equi_binning": E(lambda d, o: M.Cutwright.NumVarBinning("x").equi_binning(d, 4), "F"),
    cw + "NumVarBinning.apply_binning": E(lambda d, o: (lambda b: (b.equi_binning(BASE, 4), b.apply_binning(d))[1])(
        M.Cutwright.NumVarBinning("x")), "F"),
    cw + "NumVarBinning.auto_binning": E(lambda d, o: M.Cutwright.NumVarBinning("x").auto_binning(d, "bad", max_bins=4),
                                         "T F"),
    cw + "quick_binning": E(lambda d, o: M.Cutwright.quick_binning(d, "x", nbins=4, tree_binning=True, target="bad"),
                            "T F"),
    cw + "run_binning": E(lambda d, o: M.Cutwright.run_binning(d, "x", nbins=4, tree_binning=True, target="bad"),
                          "T F"),
    cw + "super_binning": E(lambda d, o: M.Cutwright.super_binning(d, "x", "bad", nbins=4, chi2_method=True), "T F"),
    cw + "get_decision_tree_binning_edges": E(lambda d, o: M.Cutwright.get_decision_tree_binning_edges(d["x"], d["bad"]),
                                              "t f"),
})

# Core: slopes, the frame types, the cipher
gm = "Grademeter."
TABLE.update({
    gm + "SlopeCalculator": NONE("stores the frame and the column"),
    **{gm + f"SlopeCalculator.calculate_{w}": E(lambda d, o, w=w: getattr(M.Grademeter.SlopeCalculator(d, "x"),
                                                                            f"calculate_{w}")(), "F")
       for w in ("sklearn", "scipy", "numpy", "manual", "all")},
    gm + "SlopeCalculator.calculate": E(lambda d, o: M.Grademeter.SlopeCalculator.calculate(d, "x"), "F"),
    **{gm + f"calculate_slope_{w}": E(lambda d, o, w=w: getattr(M.Grademeter, f"calculate_slope_{w}")(d, "x"), "F")
       for w in ("sklearn", "scipy", "numpy", "manual")},
})
vc = "Veilcode."
TABLE.update({
    vc + "TextEncryptor": NONE("a key"),
    vc + "TextEncryptor.encrypt": NONE("texts by design"),
    vc + "TextEncryptor.decrypt": NONE("texts by design"),
    vc + "TextEncryptor.encrypt_dataframe": NONE("texts of every column by design"),
    vc + "TextEncryptor.decrypt_dataframe": NONE("texts of every column by design"),
})
qt = "qTable."
TABLE.update({
    qt + "qTable": NONE("a frame of any columns"),
    qt + "qSeries": NONE("a series of any values"),
    qt + "qTable.move_column": NONE("moves a column of any kind"),
    qt + "qTable.convert_to_vintage": NONE("a date column by design"),
    qt + "qTable.col_filter_regex": NONE("column names"),
    qt + "qTable.row_filter_regex": NONE("texts by design"),
    qt + "qTable.unify_table_col_names": NONE("column names"),
    qt + "qTable.convert_strlist_to_list": NONE("texts by design"),
    qt + "qTable.proc_freq": NONE("counts values of any kind"),
    qt + "qTable.scale_score": E(lambda d, o: M.qTable.qTable(d).scale_score("s"), "S"),
    qt + "qTable.to_pdDataFrame": NONE("a frame of any columns"),
    qt + "qSeries.proc_freq": NONE("counts values of any kind"),
    qt + "qSeries.odds_score": E(lambda d, o: M.qTable.qTable(d)["s"].odds_score(), "S"),
    qt + "qSeries.scale_score": E(lambda d, o: M.qTable.qTable(d)["s"].scale_score(), "S"),
    qt + "qSeries.to_pdSeries": NONE("a series of any values"),
})

# Eval: curves and bands
cb = "curvebench."
TABLE.update({
    cb + "calc_roc": E(lambda d, o: M.curvebench.calc_roc(d["bad"], d["s"]), "t s"),
    cb + "summarize_roc": NONE("a ROC table"),
    cb + "calc_pr": E(lambda d, o: M.curvebench.calc_pr(d["bad"], d["s"]), "t s"),
    cb + "summarize_pr": NONE("a precision-recall table"),
    cb + "calc_equid_dist": E(lambda d, o: M.curvebench.calc_equid_dist(d["bad"], d["s"], bins=4), "t s"),
    cb + "calc_equid_pct": E(lambda d, o: M.curvebench.calc_equid_pct(d["bad"], d["s"], bins=4), "t s"),
    cb + "calc_fixed_pct": E(lambda d, o: M.curvebench.calc_fixed_pct(d["bad"], d["s"], bin_edges=[0, 0.3, 0.6, 1]),
                             "t s"),
    cb + "summarize_pct": NONE("a band table"),
    cb + "calc_lift_apt": E(lambda d, o: M.curvebench.calc_lift_apt(d["bad"], d["s"], 0.1, 0.5, 0.1), "t s"),
    cb + "plot_pr_curve": NONE("precision-recall tables"),
    cb + "plot_ks_curve": NONE("a ROC table"),
    cb + "plot_roc_curve": NONE("ROC tables"),
    cb + "plot_kde_curve": E(lambda d, o: M.curvebench.plot_kde_curve(d["bad"], {"m": d["s"]}, to_show=False), "t s"),
    cb + "plot_pct_curve": NONE("band tables"),
    cb + "plot_cumpct_curve": NONE("band tables"),
    cb + "plot_gain_curve": NONE("band tables"),
    cb + "plot_dist_curve": NONE("band tables"),
    cb + "plot_cumdist_curve": NONE("band tables"),
    cb + "evaluate_performance": E(lambda d, o: M.curvebench.evaluate_performance(_curves(d), to_show=False), "t s"),
    cb + "evaluate_distribution": E(lambda d, o: M.curvebench.evaluate_distribution(_curves(d), toplot=False), "t s"),
    cb + "comparison_performance": E(lambda d, o: M.curvebench.comparison_performance(
        {"sample": {"y_true": d["bad"], "y_score_dict": {"m": d["s"]}}}, to_show=False), "t s"),
    cb + "resturct_gains": NONE("a gains table"),
    cb + "timeit_decorator": NONE("a function"),
})

# Eval: gains tables, performance summaries, cross-risk
gs = "Gainsmith."
TABLE.update({
    gs + "get_gains_table": E(lambda d, o: M.Gainsmith.get_gains_table(d, "bad", nbins=4, score="s"), "T S"),
    gs + "get_gains_table_by_cust_metrics": E(lambda d, o: M.Gainsmith.get_gains_table_by_cust_metrics(
        d, "bad", nbins=4, score="s", eval_metrics=["x"]), "T S F"),
    gs + "GainsTableCalculator": NONE("stores its arguments; calculate reads them"),
    gs + "GainsTableCalculator.calculate": E(lambda d, o: M.Gainsmith.GainsTableCalculator(
        d, "bad", nbins=4, score="s").calculate(grp_name="g", min_data_size=10), "T S G"),
    gs + "cross_risk": E(lambda d, o: M.Gainsmith.cross_risk(d, ["s", "x"], "bad", 3), "T S F"),
    gs + "get_perf_summary": E(lambda d, o: M.Gainsmith.get_perf_summary(
        d, None, None, "bad", "s", display=False, dist_bins=4, pct_bins=4), "T S",
        group=lambda d, o: M.Gainsmith.get_perf_summary(d, None, d, "bad", "s", display=False, dist_bins=4, pct_bins=4,
                                                        oot_grp_name="g", min_data_size=10)),
    gs + "PerformanceEvaluator": NONE("stores names; evaluate reads the frames"),
    gs + "PerformanceEvaluator.add_dataset": NONE("stores a frame"),
    gs + "PerformanceEvaluator.evaluate": E(lambda d, o: _evaluator(d).evaluate(display=False), "T S",
                                            group=lambda d, o: _evaluator(d).evaluate(
                                                display=False, oot_grp_name="g", min_data_size=10)),
    gs + "tie_score_rate": E(lambda d, o: M.Gainsmith.tie_score_rate(d, "s"), "S"),
    gs + "score_unique_rate": E(lambda d, o: M.Gainsmith.score_unique_rate(d, d["s"]), "s"),
})

# Eval: the workbench
pk = "Perfdeck."
TABLE.update({
    pk + "Model_Perfdeck": NONE("stores the frame; its methods read it"),
    pk + "Model_Perfdeck.get_base_score": E(lambda d, o: M.Perfdeck.Model_Perfdeck(d, "bad", ["s"], model=_lr())
                                            .get_base_score(), "F"),
    pk + "Model_Perfdeck.get_score_correlation": E(lambda d, o: _deck(d).get_score_correlation(), "S F"),
    pk + "Model_Perfdeck.model_perf_compare": E(lambda d, o: _deck(d).model_perf_compare(
        grp_name="g", dist_bins=4, pct_bins=4, min_data_size=10), "T S F G", charts=True),
    pk + "Model_Perfdeck.get_gains_summary": E(lambda d, o: _deck(d).get_gains_summary(disp=False, grp_name="g"),
                                               "T S F G"),
    pk + "Model_Perfdeck.get_cust_metric_summary": E(lambda d, o: _deck(d).get_cust_metric_summary(eval_metrics=["z"]),
                                                     "T S F"),
    pk + "Model_Perfdeck.get_cross_risk_summary": _with_frame(E(lambda d, o: _deck(d).get_cross_risk_summary(
        cross_agg_dict={"z": ["mean"]}, disp=False), "T S F"), lambda: BASE.assign(flow_id=np.arange(len(BASE)))),
    pk + "Model_Perfdeck.cross_perf_eval": E(lambda d, o: _deck(d).cross_perf_eval(["bad"], ["s"]), "T S"),
    pk + "Model_Perfdeck.run_variable_analysis_summary": E(lambda d, o: _deck(d).run_variable_analysis_summary(
        ["x"], nbins=4, tree_binning=False), "T F"),
    pk + "Model_Perfdeck.multi_subset_wrapper": E(lambda d, o: _deck(d).multi_subset_wrapper(
        {"A": "g == 'a'"}, func=_one_row), "G"),
    pk + "Model_Perfdeck.multi_ylabel_wrapper": E(lambda d, o: _deck(d).multi_ylabel_wrapper(["bad"],
                                                                                              eval_func=_one_row), "T"),
    pk + "Model_Perfdeck.multi_group_wrapper": E(lambda d, o: _deck(d).multi_group_wrapper(
        "g", group_eval_func=_one_row), "G"),
    pk + "Model_Perfdeck.multi_dim_eval": NONE("runs the caller's function over subsets"),
    pk + "Model_Perfdeck.pipe": NONE("a pipeline over the deck"),
    pk + "EvaluationPipeline": NONE("stores the deck"),
    pk + "EvaluationPipeline.group_by": E(lambda d, o: _deck(d).pipe().group_by("g", min_size=10).apply(_one_row),
                                          "G"),
    pk + "EvaluationPipeline.subset_by": NONE("conditions the caller writes"),
    pk + "EvaluationPipeline.apply": NONE("runs the caller's function"),
    pk + "Utility_Functions": NONE("helpers over numbers"),
    pk + "Utility_Functions.valid_average": NONE("a list of numbers"),
})

# Feature: stability, statistics, variable analysis
dg = "Driftgauge."
TABLE.update({
    dg + "calculate_psi": E(lambda d, o: M.Driftgauge.calculate_psi(d, d.iloc[::-1], "x", buckets=4,
                                                                    return_details=True), "F"),
    dg + "calculate_within_psi": E(lambda d, o: M.Driftgauge.calculate_within_psi(d, "g", "x", buckets=4), "F G"),
    dg + "calculate_psi_within_dataset": E(lambda d, o: M.Driftgauge.calculate_psi_within_dataset(d, "g", ["x"],
                                                                                                  buckets=4), "F G"),
    dg + "calculate_multivar_psi_two_sets": E(lambda d, o: M.Driftgauge.calculate_multivar_psi_two_sets(
        d, OTHER, ["x"], buckets=4), "F"),
    dg + "calculate_multigroup_psi_two_sets": E(lambda d, o: M.Driftgauge.calculate_multigroup_psi_two_sets(
        OTHER, d, ["x"], buckets=4, group_name="g"), "F G"),
    dg + "PSICalculator": NONE("settings"),
    dg + "PSICalculator.calculate": E(lambda d, o: M.Driftgauge.PSICalculator(buckets=4).calculate(
        d, OTHER, ["x"], return_details=True), "F"),
})
ss = "Spreadscope."
TABLE.update({
    ss + "DistributionPlotter": E(lambda d, o: M.Spreadscope.DistributionPlotter(d, "x"), "F"),
    ss + "DistributionPlotter.plot_rugplot": E(lambda d, o: M.Spreadscope.DistributionPlotter(d, "x").plot_rugplot(),
                                               "F"),
    ss + "DistributionPlotter.plot_kdeplot": E(lambda d, o: M.Spreadscope.DistributionPlotter(d, "x").plot_kdeplot(),
                                               "F"),
    ss + "DistributionPlotter.plot_displot": E(lambda d, o: M.Spreadscope.DistributionPlotter(d, "x").plot_displot(
        nbins=4), "F"),
    ss + "DistributionPlotter.plot": E(lambda d, o: M.Spreadscope.DistributionPlotter(d, "x").plot(method="kdeplot"),
                                       "F"),
    ss + "plot_distribution": E(lambda d, o: M.Spreadscope.plot_distribution(d, "x", method="kdeplot"), "F"),
    ss + "proc_means": NONE("stores the frame"),
    ss + "proc_means.treat_spec_missing": NONE("replaces a value in every cell of the frame"),
    ss + "proc_means.group_sum": E(lambda d, o: M.Spreadscope.proc_means(d, ["x"], ["g"]).group_sum(), "F G"),
    ss + "proc_means.group_means": E(lambda d, o: M.Spreadscope.proc_means(d, ["x"], ["g"]).group_means(), "F G"),
    ss + "proc_means_by_grp": E(lambda d, o: M.Spreadscope.proc_means_by_grp(d, ["x"], ["g"]), "F G"),
    ss + "DistributionShiftAnalyzer": NONE("stores the frame"),
    ss + "DistributionShiftAnalyzer.analyze_single_var": E(lambda d, o: M.Spreadscope.DistributionShiftAnalyzer(
        d, "g", "a").analyze_single_var("x"), "F G"),
    ss + "DistributionShiftAnalyzer.analyze": E(lambda d, o: M.Spreadscope.DistributionShiftAnalyzer(
        d, "g", "a").analyze(["x"]), "F G"),
    ss + "get_distribution_shift_single_var": E(lambda d, o: M.Spreadscope.get_distribution_shift_single_var(
        d, "x", "g", "a"), "F G"),
    ss + "get_distribution_shift": E(lambda d, o: M.Spreadscope.get_distribution_shift(d, ["x"], "g", "a"), "F G"),
})
vl = "Varlens."
TABLE.update({
    # "w" follows "x": the plain call finds the pair. It is taken on the frame's own rows, so that a frame
    # without rows stays one (assigning a longer column to it would give it that column's rows).
    vl + "var_corr_filter": E(lambda d, o: M.Varlens.var_corr_filter(_with_follower(d), ["x", "w", "z"]), "F"),
    vl + "CorrelationFilter": NONE("stores the frame"),
    vl + "CorrelationFilter.filter_single_iteration": E(lambda d, o: M.Varlens.CorrelationFilter(
        _with_follower(d), "bad").filter_single_iteration(["x", "w", "z"]), "T F"),
    vl + "CorrelationFilter.remove_highly_correlated": E(lambda d, o: M.Varlens.CorrelationFilter(
        _with_follower(d), "bad").remove_highly_correlated(["x", "w", "z"]), "T F"),
    vl + "CorrelationFilter.calculate_vif": E(lambda d, o: M.Varlens.CorrelationFilter.calculate_vif(_xz(d)),
                                              "f"),
    vl + "VarExtractionInsights": NONE("stores the frame"),
    vl + "VarExtractionInsights.remove_folder": NONE("a path"),
    vl + "VarExtractionInsights.get_var_analysis_report": E(lambda d, o: _insights(d, o).get_var_analysis_report(
        d, ["x", "z"]), "T F"),
    vl + "VarExtractionInsights.plot_woe": E(lambda d, o: _insights(d, o).plot_woe(d, ["x"], plot_group="g"), "T F G",
                                             charts=True),
})

# Model
lc = "Logitcraft."
TABLE.update({
    lc + "LRMaster": NONE("settings"),
    lc + "LRMaster.set_data": NONE("stores a frame"),
    lc + "LRMaster.fit": E(lambda d, o: M.Logitcraft.LRMaster().fit(d, ["x", "z"], "bad"), "T F"),
    lc + "LRMaster.predict": E(lambda d, o: _lrm().predict(d), "F"),
    lc + "LRMaster.predict_proba": E(lambda d, o: _lrm().predict_proba(d), "F"),
    lc + "LRMaster.get_variable_importance": NONE("the fitted model"),
    lc + "LRMaster.get_statsmodel_summary": E(lambda d, o: _lrm().get_statsmodel_summary(d), "T F"),
    lc + "LRMaster.get_aic": E(lambda d, o: _lrm().get_aic(d), "T F"),
    lc + "LRMaster.get_bic": E(lambda d, o: _lrm().get_bic(d), "T F"),
    lc + "LRMaster.clone": NONE("the master itself"),
    lc + "LRMaster.calibrate_model": E(lambda d, o: _lrm().calibrate_model(train_df=d, cv=3), "T F"),
    lc + "LRMaster.eval_calibrated_outcome": E(lambda d, o: _calibrated_lrm().eval_calibrated_outcome(d),
                                               "T F"),
    lc + "LRMaster.stepwise_selection": E(lambda d, o: M.Logitcraft.LRMaster().stepwise_selection(
        d, ["x", "z"], "bad", verbose=False), "T F"),
    lc + "get_lr_statsmodel_summary": E(lambda d, o: M.Logitcraft.get_lr_statsmodel_summary(_lr(), _xz(d),
                                                                                            d["bad"]), "t f"),
    lc + "compute_aic": E(lambda d, o: M.Logitcraft.compute_aic(_lr(), _xz(d), d["bad"]), "t f"),
    lc + "compute_bic": E(lambda d, o: M.Logitcraft.compute_bic(_lr(), _xz(d), d["bad"]), "t f"),
    lc + "lr_model": E(lambda d, o: M.Logitcraft.lr_model(_xz(d), d["bad"], None, None, None), "t f"),
    lc + "lr_varimp": NONE("a fitted model"),
    lc + "FeatureSelectionAnalyzer": NONE("settings"),
    lc + "FeatureSelectionAnalyzer.chi2_selection": E(lambda d, o: M.Logitcraft.FeatureSelectionAnalyzer()
                                                      .chi2_selection(d, ["x", "z"], "bad"), "T F"),
    lc + "FeatureSelectionAnalyzer.compute_vif": E(lambda d, o: M.Logitcraft.FeatureSelectionAnalyzer().compute_vif(
        _xz(d)), "f"),
    lc + "FeatureSelectionAnalyzer.correlation_filter": E(lambda d, o: M.Logitcraft.FeatureSelectionAnalyzer()
                                                          .correlation_filter(_xz(d)), "f"),
})
ps = "Prunestep."
TABLE.update({
    ps + "backward_lgbm": E(lambda d, o: M.Prunestep.backward_lgbm(d, ["x", "z"], "bad", **ROUND), "T F"),
    ps + "backward_xgbm": E(lambda d, o: M.Prunestep.backward_xgbm(d, ["x", "z"], "bad", **ROUND), "T F"),
    ps + "BackwardVariableEliminator": NONE("stores the frames"),
    ps + "BackwardVariableEliminator.run": E(lambda d, o: M.Prunestep.BackwardVariableEliminator(
        d, ["x", "z"], "bad").run(n_rounds=1, num_boost_round=5, min_vars=1, nbins=4), "T F"),
    ps + "BackwardVariableEliminator.get_final_vars": NONE("the results of run"),
    ps + "BackwardVariableEliminator.get_summary": NONE("the results of run"),
    ps + "BackwardEliminationAnalyzer": NONE("results of the rounds"),
    ps + "BackwardEliminationAnalyzer.get_stable_vars": NONE("results of the rounds"),
    ps + "BackwardEliminationAnalyzer.plot_var_reduction": NONE("results of the rounds"),
    ps + "BackwardEliminationAnalyzer.get_perf_trend": NONE("results of the rounds"),
})
tf = "Treeforge."
TABLE.update({
    tf + "set_num_leaves": NONE("numbers"),
    tf + "lgb_model": _weighted(E(lambda d, o: M.Treeforge.lgb_model(_xz(d), d["bad"], OTHER[["x", "z"]],
                                                                     OTHER["bad"], dict(LGB)), "t f"),
                                lambda d, o: M.Treeforge.lgb_model(_xz(d), d["bad"], OTHER[["x", "z"]], OTHER["bad"],
                                                                   dict(LGB), wgt=d["wt"]), values=True),
    tf + "lgb_varimp": NONE("a fitted model"),
    tf + "lgbm_quick_train": _weighted(E(lambda d, o: M.Treeforge.lgbm_quick_train(d, OTHER, ["x", "z"], "bad",
                                                                                   dict(LGB)), "T F"),
                                       lambda d, o: M.Treeforge.lgbm_quick_train(d, OTHER, ["x", "z"], "bad",
                                                                                 dict(LGB), wgt_col="wt")),
    tf + "xgb_model": _weighted(E(lambda d, o: M.Treeforge.xgb_model(_xz(d), d["bad"], OTHER[["x", "z"]],
                                                                     OTHER["bad"], dict(XGB)), "t f"),
                                lambda d, o: M.Treeforge.xgb_model(_xz(d), d["bad"], OTHER[["x", "z"]], OTHER["bad"],
                                                                   dict(XGB), sample_weight=d["wt"]), values=True),
    tf + "xgb_varimp": NONE("a fitted model"),
    tf + "xgbm_quick_train": _weighted(E(lambda d, o: M.Treeforge.xgbm_quick_train(d, OTHER, ["x", "z"], "bad", None,
                                                                                   dict(XGB)), "T F"),
                                       lambda d, o: M.Treeforge.xgbm_quick_train(d, OTHER, ["x", "z"], "bad", "wt",
                                                                                 dict(XGB))),
    tf + "GradientBoostingModel": NONE("settings"),
    tf + "GradientBoostingModel.from_fitted": NONE("a fitted model"),
    tf + "GradientBoostingModel.fit": E(lambda d, o: _gbm().fit(_xz(d), d["bad"], OTHER[["x", "z"]],
                                                                OTHER["bad"]), "t f"),
    tf + "GradientBoostingModel.get_base_margin": E(lambda d, o: _fitted_gbm().get_base_margin(_xz(d)), "f"),
    tf + "GradientBoostingModel.predict_with_base_margin": E(lambda d, o: _fitted_gbm().predict_with_base_margin(
        _xz(d), np.zeros(len(d))), "f"),
    tf + "GradientBoostingModel.predict": E(lambda d, o: _fitted_gbm().predict(_xz(d)), "f"),
    tf + "GradientBoostingModel.get_feature_importance": NONE("the fitted model"),
    tf + "GradientBoostingModel.save": NONE("a path"),
    tf + "GradientBoostingModel.load": NONE("a path"),
    tf + "GradientBoostingModel.calibrate": E(lambda d, o: _fitted_gbm().calibrate(_xz(d), d["bad"]), "t f"),
    tf + "GradientBoostingModel.brier_score": E(lambda d, o: _fitted_gbm().brier_score(_xz(d), d["bad"]), "t f"),
    **{tf + f"{k}Model": NONE("settings") for k in ("LightGBM", "XGBoost")},
    **{tf + f"{k}Model.fit": _weighted(E(lambda d, o, k=k: _model(k).fit(_xz(d), d["bad"], OTHER[["x", "z"]],
                                                                        OTHER["bad"]), "t f"),
                                       lambda d, o, k=k, w=w: _model(k).fit(_xz(d), d["bad"], OTHER[["x", "z"]],
                                                                            OTHER["bad"], **{w: d["wt"]}), values=True)
       for k, w in (("LightGBM", "wgt"), ("XGBoost", "sample_weight"))},
    **{tf + f"{k}Model.predict": E(lambda d, o, k=k: _model(k, True).predict(_xz(d)), "f")
       for k in ("LightGBM", "XGBoost")},
    **{tf + f"{k}Model.{m}": E(lambda d, o, k=k, m=m: getattr(_model(k, True), m)(_xz(d), d["bad"]), "t f")
       for k in ("LightGBM", "XGBoost") for m in ("calibrate", "calibration_curve", "brier_score", "roc_auc")},
    **{tf + f"{k}Model.{m}": NONE("the fitted model or a path") for k in ("LightGBM", "XGBoost")
       for m in ("get_feature_importance", "save", "load")},
    tf + "GradientBoostingModel.roc_auc": E(lambda d, o: _fitted_gbm().roc_auc(_xz(d), d["bad"]), "t f"),
})

# Sample
hc = "Holdcut."
TABLE.update({
    hc + "SampleBalancer": NONE("settings"),
    hc + "SampleBalancer.fit_resample": E(lambda d, o: M.Holdcut.SampleBalancer("random", random_state=0)
                                          .fit_resample(_xz(d), d["bad"]), "t f"),
    hc + "StratifiedSampler": NONE("settings"),
    hc + "StratifiedSampler.sample": E(lambda d, o: M.Holdcut.StratifiedSampler(0.3, random_state=0).sample(
        d, "bad", n_samples=20), "T"),
    hc + "StratifiedSampler.balance": E(lambda d, o: M.Holdcut.StratifiedSampler(random_state=0).balance(d, "bad"),
                                        "T"),
    hc + "select_sample_seed": E(lambda d, o: M.Holdcut.select_sample_seed(
        d.assign(split=np.where(np.arange(len(d)) % 4 == 0, 2, 1)), "split", "s", "bad",
        seed_range=(3000, 3001)), "T S"),
    hc + "Holdcutter": NONE("settings"),
    hc + "Holdcutter.split": E(lambda d, o: M.Holdcut.Holdcutter(random_state=0).split(_xz(d), d["bad"]), "t"),
    hc + "Holdcutter.split_df": E(lambda d, o: M.Holdcut.Holdcutter(random_state=0).split_df(d, "bad"), "T"),
})
sh = "Shadowfill."
TABLE.update({
    sh + "Shadowfillrer": NONE("an abstract base"),
    sh + "Shadowfillrer.infer": NONE("abstract: each method's infer reads the frames"),
    sh + "ShadowfillenceFactory": NONE("names of methods"),
    sh + "ShadowfillenceFactory.create": NONE("names of methods"),
    sh + "ShadowfillenceFactory.available_methods": NONE("names of methods"),
    **{sh + f"{k}.infer": E(lambda d, o, k=k: _inferrer(k).infer(d, _without_target(d)), "T S")
       for k in ("HardCutoffInferrer", "ParcelingInferrer", "FuzzyAugmentInferrer")},
    # Simple augmentation draws targets at the approved bad rate: it reads no score.
    sh + "SimpleAugmentInferrer.infer": E(lambda d, o: _inferrer("SimpleAugmentInferrer").infer(
        d, _without_target(d)), "T"),
    **{sh + k: NONE("settings") for k in ("SimpleAugmentInferrer", "HardCutoffInferrer", "ParcelingInferrer",
                                          "FuzzyAugmentInferrer")},
})
sw = "Shiftweave."
TABLE.update({
    sw + "Shiftweave": NONE("settings"),
    sw + "Shiftweave.fit": E(lambda d, o: M.Shiftweave.Shiftweave().fit(_xz(d), OTHER[["x", "z"]]), "f"),
    sw + "Shiftweave.estimate_density_ratio": E(lambda d, o: M.Shiftweave.Shiftweave().estimate_density_ratio(
        _xz(d), OTHER[["x", "z"]]), "f"),
    sw + "Shiftweave.covariate_shift_weighting": E(lambda d, o: M.Shiftweave.Shiftweave().covariate_shift_weighting(
        _xz(d), OTHER[["x", "z"]]), "f"),
    sw + "Shiftweave.get_weights": NONE("the fitted weights"),
    sw + "Shiftweave.visualize_distribution_comparison": E(
        lambda d, o: M.Shiftweave.Shiftweave().visualize_distribution_comparison(_xz(d), OTHER[["x", "z"]]),
        "f"),
})

# WOE: the monotone binner
sf = "Stepforge."
TABLE.update({
    sf + "MonotoneWOEBinner": NONE("stores names and settings"),
    sf + "MonotoneWOEBinner.fit": E(lambda d, o: _binner(d), "T F"),
    sf + "MonotoneWOEBinner.refine_chi2": E(lambda d, o: _binner().refine_chi2(d), "T F"),
    sf + "MonotoneWOEBinner.refine_dtree": E(lambda d, o: _binner().refine_dtree(d, max_bins=3), "T F"),
    sf + "MonotoneWOEBinner.refine_cate": NONE("the fitted bins"),
    sf + "MonotoneWOEBinner.apply_woe": E(lambda d, o: _binner().apply_woe(d), "F"),
    sf + "MonotoneWOEBinner.get_final_bins": NONE("the fitted bins"),
    sf + "MonotoneWOEBinner.get_bin_edges": NONE("the fitted bins"),
    sf + "MonotoneWOEBinner.load_woe_bins": NONE("saved bins"),
    sf + "MonotoneWOEBinner.export_woe_report": NONE("the fitted bins"),
    sf + "MonotoneWOEBinner.plot_woe_graph": E(lambda d, o: _binner().plot_woe_graph(
        str(o), group_name="g", _df_for_group=d), "T F G", charts=True),
})

# WOE: tables, mapping, charts
om = "Oddsmap."
TABLE.update({
    # Groups of fewer than 100 rows are left out of the grouped tables: the large frame keeps both.
    om + "get_woe_table": _with_frame(E(lambda d, o: M.Oddsmap.get_woe_table(d, "x", "bad", nbins=4), "T F",
                                        group=lambda d, o: M.Oddsmap.get_woe_table(d, "x", "bad", grp_name="g",
                                                                                   nbins=4)), lambda: LARGE),
    om + "woe_transform": E(lambda d, o: M.Oddsmap.woe_transform(d, "x", "bad", 4), "T F"),
    om + "woe_transformation": E(lambda d, o: M.Oddsmap.woe_transformation(d, ["x"], "bad", nbins=4), "T F"),
    om + "WOETransformer": NONE("settings"),
    om + "WOETransformer.transform_single": E(lambda d, o: M.Oddsmap.WOETransformer(nbins=4).transform_single(
        d, "x", "bad"), "T F"),
    om + "WOETransformer.transform": E(lambda d, o: M.Oddsmap.WOETransformer(nbins=4).transform(d, ["x"], "bad"),
                                       "T F"),
    om + "mapping_woe": E(lambda d, o: M.Oddsmap.mapping_woe(d, ["x"], _mapping_table()), "F"),
    om + "convert_single_var_woe": E(lambda d, o: M.Oddsmap.convert_single_var_woe(d, "x", _bin_values()), "F"),
    om + "WOEMappingTransformer": NONE("a mapping table"),
    om + "WOEMappingTransformer.transform_single": E(lambda d, o: M.Oddsmap.WOEMappingTransformer(_bin_values())
                                                     .transform_single(d, "x"), "F"),
    om + "WOEMappingTransformer.transform": E(lambda d, o: M.Oddsmap.WOEMappingTransformer(_bin_values())
                                              .transform(d, ["x"]), "F"),
    om + "woe_transform_mirla": E(lambda d, o: M.Oddsmap.woe_transform_mirla(d, ["x"], _bin_values()), "F"),
    om + "is_monotonic": NONE("a table's column of rates"),
    om + "plot_monotonicity_check": NONE("a WOE table"),
    om + "check_monotonicity": NONE("a WOE table"),
})
tc = "Trendcanvas."
TABLE.update({
    tc + "get_woe_table": E(lambda d, o: M.Trendcanvas.get_woe_table(
        _with_bins(d), "x", "bad"), "T"),
    tc + "get_mapped_woe_summary_single": E(lambda d, o: M.Trendcanvas.get_mapped_woe_summary_single(
        d, "x", _mapping_table(), "bad"), "T F"),
    tc + "get_mapped_woe_summary_grp": E(lambda d, o: M.Trendcanvas.get_mapped_woe_summary_grp(
        d, "x", _mapping_table(), "bad"), "T F"),
    tc + "get_mapped_woe_summary": E(lambda d, o: M.Trendcanvas.get_mapped_woe_summary(d, _mapping_table(), "bad",
                                                                                       grp_name=["g"]), "T F G"),
    tc + "align_bin_num": NONE("WOE tables"),
    tc + "get_bivar_graph": E(lambda d, o: M.Trendcanvas.get_bivar_graph(d, ["x"], "bad", _mapping_table(), str(o),
                                                                          group="g"), "T F G", charts=True),
    tc + "plot_woe": NONE("a WOE table"),
    tc + "plot_woe_group": NONE("a WOE table"),
    tc + "WOEAnalyzer": NONE("settings"),
    tc + "WOEAnalyzer.get_woe_table": E(lambda d, o: M.Trendcanvas.WOEAnalyzer().get_woe_table(
        _with_bins(d), "x", "bad"), "T"),
    tc + "WOEAnalyzer.get_mapped_woe_summary_single": E(lambda d, o: M.Trendcanvas.WOEAnalyzer(
        _mapping_table(), "bad").get_mapped_woe_summary_single(d, "x"), "T F"),
    tc + "WOEAnalyzer.get_mapped_woe_summary_grp": E(lambda d, o: M.Trendcanvas.WOEAnalyzer(
        _mapping_table(), "bad").get_mapped_woe_summary_grp(d, "x"), "T F"),
    tc + "WOEAnalyzer.get_mapped_woe_summary": E(lambda d, o: M.Trendcanvas.WOEAnalyzer(
        _mapping_table(), "bad").get_mapped_woe_summary(d), "T F"),
    tc + "WOEAnalyzer.align_bin_num": NONE("WOE tables"),
    tc + "WOEAnalyzer.get_bivar_graph": E(lambda d, o: M.Trendcanvas.WOEAnalyzer(_mapping_table(), "bad")
                                          .get_bivar_graph(d, ["x"], save_dir=str(o), group="g"), "T F G",
                                          charts=True),
    tc + "WOEPlotter": NONE("settings"),
    tc + "WOEPlotter.plot": NONE("a WOE table"),
    tc + "WOEPlotter.plot_group": NONE("a WOE table"),
})
bw = "Binwarden."
TABLE.update({
    bw + "Binwarden": NONE("stores the frame"),
    bw + "Binwarden.fit": E(lambda d, o: _binwarden(d), "T F"),
    bw + "Binwarden.remove_folder": NONE("a path"),
    bw + "Binwarden.load_mapping_table": NONE("a CSV file"),
    bw + "Binwarden.get_mapping_table": NONE("the fitted tables"),
    bw + "Binwarden.save_mapping_table": NONE("the fitted tables"),
    bw + "Binwarden.transform": E(lambda d, o: _binwarden().transform(d), "F"),
    bw + "Binwarden.update_woe": E(lambda d, o: (lambda b: (b.update_woe(["x"], nbins=3), b.woe_dict)[1])(
        M.Binwarden.Binwarden(d, ["x"], "bad", "")), "T F"),
    bw + "Binwarden.plot_bivar_graph": E(lambda d, o: _binwarden(out=o).plot_bivar_graph(d, "g", str(o)), "T F G",
                                         charts=True),
    bw + "transform": E(lambda d, o: M.Binwarden.transform(d, ["x"], _binwarden().get_mapping_table()), "F"),
    bw + "plot_bivar_graph_func": E(lambda d, o: M.Binwarden.plot_bivar_graph_func(
        d, ["x"], "bad", _binwarden().get_mapping_table(), "g", str(o)), "T F G", charts=True),
    bw + "load_mapping_table": NONE("a CSV file"),
    bw + "get_mapping_table": NONE("WOE tables"),
    bw + "save_mapping_table": NONE("WOE tables"),
    bw + "get_overall_woe_table": E(lambda d, o: M.Binwarden.get_overall_woe_table(_binwarden(), d), "T F"),
    bw + "get_group_woe_table": E(lambda d, o: M.Binwarden.get_group_woe_table(_binwarden(), d, "g"), "T F G"),
})
TABLE.update({
    "barsketch.plot_woe": NONE("a WOE table"),
    "barsketch.plot_woe_group": NONE("a WOE table"),
    "barsketch.extract_group_value": NONE("a WOE table"),
    "barsketch.cre_psi_table": NONE("a WOE table"),
    "Sheetsmith.Sheetsmith": E(lambda d, o: M.Sheetsmith.Sheetsmith(None, d, ["x"]), "F"),
    "Sheetsmith.Sheetsmith.add_group": NONE("chart files and the means of the constructor"),
    "Sheetsmith.Sheetsmith.close": NONE("the workbook"),
    "Sheetsmith.get_woe_plot_report_new": NONE("chart files"),
})

# Modules of the install the walk leaves out, with the reason.
LEFT_OUT = {
    "Velmora.Core.utils": "the utilities layer: WOE and IV columns, model files, feature names and folders that "
                          "the modules call with columns they have already read",
    "Velmora.Core._glueprobe": "a private probe of the shared binding layer, for the binding tests only",
    "Velmora.WOE.stepforge_demo": "a demonstration script run with python -m; it defines no callable",
    "Gridquill.Gridquill": "the Excel writer: frames and pictures into cells, whatever the frames hold",
}

# Entry points that fit or score a model on the target: each row's target is needed, so a missing one is refused
# by name (elsewhere it is left out of counts and means, and spoils no number).
WHOLE_TARGET = {name for name, entry in TABLE.items() if entry.roles and "target" in entry.roles
                and name.split(".")[0] in ("Logitcraft", "Treeforge", "Prunestep")}

# Entry points walked with every kind of numbers (the others take one kind of each family in turn): the readers of
# the binning, the stability index, the curves and the WOE tables, which the other entry points share.
EVERY_KIND = {cw + "quick_binning", dg + "calculate_psi", cb + "calc_roc", om + "woe_transformation"}

# Entry points whose "target" is a split's label of any kind, not a 0/1 target.
LABEL_TARGETS = {"Holdcut.Holdcutter.split", "Holdcut.Holdcutter.split_df"}


class Kept:
    """A library rule kept for one case: `gives` "refusal" (in the library's words, nothing left behind) or
    "result" (the library's result)."""

    def __init__(self, reason, gives="refusal"):
        self.reason, self.gives = reason, gives


STRAY = ("target 2", "target -1", "target 0.5", "target inf")
TEXTS = ("number texts", "text cell", "registered StringDtype")
TIMES = ("dates", "tz dates", "durations", "registered DatetimeTZDtype", "registered PeriodDtype")

# The modules' own library rules, kept: (entry, role, kind) -> Kept. Each names one case of the walk.
DELIBERATE = {
    (cw + "get_decision_tree_binning_edges", "feature", "dates"):
        Kept("the tree reads dates as numbers (their UTC values)", "result"),
    **{(hc + e, "target", k): Kept("a stratified split takes any labels and names a label of one row")
       for e in ("Holdcutter.split", "Holdcutter.split_df") for k in STRAY},
    **{(hc + e, "target", "target text cell"): Kept("a stratified split names labels of mixed types")
       for e in ("Holdcutter.split", "Holdcutter.split_df")},
    **{(hc + e, "target", k): Kept("a stratified split takes labels of any kind", "result")
       for e in ("Holdcutter.split", "Holdcutter.split_df")
       for k in ("target categorical", "target dates", "target tz dates", "target durations", "target texts 0 1")},
    **{(gs + "cross_risk", role, k): Kept("a score column that is not numeric is not banded: each of its values is "
                                          "a band", "result") for role in ("score", "feature") for k in TEXTS + TIMES},
    **{(gs + e, "score", k): Kept("counts the distinct values of any kind", "result")
       for e in ("tie_score_rate", "score_unique_rate") for k in TEXTS + TIMES},
    **{(e, "feature", k): Kept("the report leaves out a variable whose gains table refuses it with TypeError",
                               "result")
       for e in (vl + "VarExtractionInsights.get_var_analysis_report",
                 pk + "Model_Perfdeck.run_variable_analysis_summary")
       for k in TEXTS + TIMES},
    (cb + "calc_pr", "score", "+-inf"): Kept("refused naming the score by its label, in the module's own unquoted "
                                             "form"),
    **{(gs + "get_gains_table_by_cust_metrics", "feature", k): Kept(
        "a metric is aggregated by the caller's function; the mean of dates is a date", "result") for k in TIMES},
    **{(ss + e, "feature", k): Kept("the grouped statistics describe texts and dates as the library's describe does",
                                    "result")
       for e in ("proc_means.group_means", "proc_means.group_sum", "proc_means_by_grp") for k in TEXTS + TIMES},
    **{(ss + e, "feature", k): Kept("the density of dates is drawn on a date axis", "result")
       for e in ("DistributionPlotter", "DistributionPlotter.plot", "DistributionPlotter.plot_displot",
                 "DistributionPlotter.plot_kdeplot", "DistributionPlotter.plot_rugplot", "plot_distribution")
       for k in ("dates", "tz dates", "registered DatetimeTZDtype")},
    (ss + "DistributionPlotter", "feature", "durations"): Kept("the plotter stores the column; its methods draw it",
                                                               "result"),
    **{(ss + e, "feature", k): Kept("the benchmark threshold is the report's percentile, which is a date for dates",
                                    "result")
       for e in ("DistributionShiftAnalyzer.analyze", "DistributionShiftAnalyzer.analyze_single_var",
                 "get_distribution_shift", "get_distribution_shift_single_var")
       for k in TIMES if k != "registered PeriodDtype"},
    **{(hc + "SampleBalancer.fit_resample", "feature", k): Kept(
        "random under-sampling takes rows of X whatever they hold (the neighbour methods name a text column)",
        "result") for k in TEXTS + TIMES},
    **{(sf + e, "feature", k): Kept("a feature the binner cannot bin gets its failure line naming the column, and "
                                    "the other features go on", "result")
       for e in ("MonotoneWOEBinner.fit", "MonotoneWOEBinner.refine_chi2", "MonotoneWOEBinner.refine_dtree")
       for k in TEXTS + TIMES + ("complex", "repeated label")},
    **{(qt + e, role, k): Kept("a label of two columns selects a qTable, which has no series methods")
       for e in ("qSeries.odds_score", "qSeries.scale_score")
       for role, k in (("score", "repeated label"), ("frame", "two-level columns"))},
}


def _h(entry, role, what, *kinds):
    """Holes of one entry point and argument that fail the same way, one case per kind."""
    return {(entry, role, kind): what for kind in kinds}


# Holes: (entry, role, kind) -> what happens now. Each runs as a strict xfail: once it is mended, the case passes
# and fails the walk until its line here is removed. "taken" is a result where a refusal is due; "without a word"
# an empty input answered by a statistic, a model or a chart instead of a refusal; a library's error type and
# words where the package's own refusal, or the plain column's result, is due.
HOLES = {}

# Holes on pandas 3 only (the pinned line gives what is due).
HOLES_PANDAS3 = {}

# Holes on the pinned line only.
HOLES_PINNED = {}

# Intervals hold no numbers: where an entry keeps a library rule for the other kinds that hold none (labels of any
# kind, rows taken whatever they hold, values as bands, a failure line per feature naming the column), intervals
# get the same rule.
_INTERVAL_KIND = "registered IntervalDtype"
DELIBERATE.update({
    **{(gs + "cross_risk", "feature", _INTERVAL_KIND): DELIBERATE[(gs + "cross_risk", "feature", "text cell")]},
    **{(hc + e, "target", "target " + _INTERVAL_KIND): DELIBERATE[(hc + e, "target", "target categorical")]
       for e in ("Holdcutter.split", "Holdcutter.split_df")},
    (hc + "SampleBalancer.fit_resample", "feature", _INTERVAL_KIND):
        DELIBERATE[(hc + "SampleBalancer.fit_resample", "feature", "text cell")],
    **{(sf + e, "feature", _INTERVAL_KIND): DELIBERATE[(sf + e, "feature", "text cell")]
       for e in ("MonotoneWOEBinner.fit", "MonotoneWOEBinner.refine_chi2")},
})


# Calls that write over the very column they read, on the plain column too: the mapped WOE takes the place of the
# raw values (the mapping transformer's default empty suffix), and the report builder converts its variables to
# float64 in the caller's frame. The drawn walk compares that column with what the plain call leaves in its own.
WRITES_ITS_COLUMN = {
    om + "WOEMappingTransformer.transform_single": "the WOE is written over the variable (the default suffix is empty)",
    "Sheetsmith.Sheetsmith": "the report's variables are converted to float64 in the caller's frame",
}


# ---- accepted kinds whose answer is not yet the plain column's -----------------------------------------------------
# The drawn walk (test_an_accepted_kind_gives_the_plain_columns_answer) skips a drawn kind of a column that matches
# a line here: (entry, role, a regular expression searched in the drawn kind's words, as entry_walk's Drawn labels
# it) -> what the kind gives today. One line per entry point, argument and kind; delete the lines of a cause once it
# is mended, and the walk draws those kinds there again.
DRAWN_SKIPS = {}

# Entry points whose one call takes a second or more (model rounds, seed searches, grouped summaries, charts): the
# drawn walk takes one example per column there in CI, two elsewhere.
DRAWN_SLOW = {"Shiftweave.Shiftweave.visualize_distribution_comparison", "Prunestep.BackwardVariableEliminator.run",
              "Prunestep.backward_lgbm", "Prunestep.backward_xgbm", "Holdcut.select_sample_seed",
              "Gainsmith.get_perf_summary", "Perfdeck.Model_Perfdeck.get_gains_summary",
              "Gainsmith.PerformanceEvaluator.evaluate", "curvebench.calc_lift_apt",
              "Spreadscope.DistributionPlotter.plot_displot", "Grademeter.SlopeCalculator.calculate_sklearn",
              "Spreadscope.plot_distribution"}


def _skips(entries, role, kind, reason):
    """One cause: the same kind of one argument at several entry points."""
    DRAWN_SKIPS.update({(entry, role, kind): reason for entry in entries})


def drawn_skip(name, role, label):
    """The reason a drawn kind is skipped at (entry, role), or None."""
    for (entry, r, kind), reason in DRAWN_SKIPS.items():
        if entry == name and r == role and re.search(kind, label):
            return reason
    return None


# Found by the drawn walk at its CI budget on the pinned line, the newest line, and the newest without pyarrow; the
# line in parentheses is the only one where the case was drawn failing (a skip holds on every line). Grouped by cause.
