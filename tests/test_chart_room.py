"""The layout rule every chart ends with: on crowded data (names without spaces, codes joined by "_", multi-word
names of about 50 characters, 14 categories, six long group names, WOE of +-11) no text, legend or table of a
drawn chart covers another by 5% or more of the smaller one, and no table or legend covers another axes."""
import numpy as np
import pandas as pd
import pytest

from Velmora.WOE import Trendcanvas as tc
from Velmora.WOE import barsketch as bs
from chart_checks import shown  # noqa: F401
from chart_room_checks import (blank_bands, covered, cut_by_crop, measure, no_room_faults, room_faults,  # noqa: F401
                               saved_crops)

CODES = ["A01_existing_checking_account_status_code", "A02_duration_in_month_of_the_credit_line",
         "信用卡历史逾期次数最近十二个月内的最大值统计", "A05_credit_amount_requested_by_the_applicant",
         "储蓄账户或债券余额区间（含定期存款与理财产品）", "A07_present_employment_since_in_years_banded"]
WORDY = [f"purpose {i:02d} of the applicant told in a great many words" for i in range(12)]
CATEGORIES = [f"category {i:02d} with a rather long descriptive name" for i in range(14)]
GROUPS = [f"2024-0{i + 1} 渠道{i}（线上/线下合作）" for i in range(6)]
NAMES = {"codes": CODES, "wordy": WORDY, "categories": CATEGORIES}


def woe_rows(labels, scale=1.0):
    """One variable's bins, WOE from -11 to 11 (times `scale`)."""
    k = len(labels)
    n = np.linspace(80, 300, k)
    woe = np.linspace(-11, 11, k) * scale
    bad = np.clip(0.3 + 0.03 * woe, 0.001, 0.999)
    return pd.DataFrame({"VAR": "x", "BIN_NUM": np.arange(1, k + 1), "BIN_RANGE": labels, "N": n, "N_BAD": n * bad,
                         "AVG_BAD": bad, "LIFT": 1.0, "WOE": woe, "IV": 0.01})


def grouped(labels):
    return pd.concat([woe_rows(labels, 1 - 0.1 * i).assign(g=g) for i, g in enumerate(GROUPS)])


def barsketch_rows(frame):
    """The same table under barsketch's column names."""
    out = frame.rename(columns={"VAR": "Var_Name", "BIN_NUM": "Bin_No", "BIN_RANGE": "Bin_Value", "N": "n",
                                "N_BAD": "n1", "AVG_BAD": "tr", "LIFT": "lift", "WOE": "woe", "IV": "iv",
                                "g": "Group_Name"})
    total = out.groupby("Group_Name")["n"].transform("sum") if "Group_Name" in out else out["n"].sum()
    return out.assign(p=out["n"] / total)


def draw(kind, names):
    labels = NAMES[names]
    if kind == "Trendcanvas.plot_woe":
        tc.plot_woe(woe_rows(labels))
    elif kind == "Trendcanvas.plot_woe_group":
        tc.plot_woe_group(grouped(labels), "g")
    elif kind == "barsketch.plot_woe":
        bs.plot_woe(barsketch_rows(woe_rows(labels)))
    else:
        bs.plot_woe_group(barsketch_rows(grouped(labels)))


@pytest.mark.layout
@pytest.mark.parametrize("kind, names", [(f"{m}.{f}", names) for m in ("Trendcanvas", "barsketch")
                                          for f, names in (("plot_woe", "codes"), ("plot_woe", "wordy"),
                                                           ("plot_woe_group", "codes"),
                                                           ("plot_woe_group", "categories"))])
def test_crowded_woe_charts_give_everything_room(kind, names, shown):  # noqa: F811
    draw(kind, names)
    fig = shown[0]["fig"]
    assert covered(fig) == []
    # every bin is named whole in the side table, where a tick label may be cut short
    table = next(ax for ax in fig.axes if ax.tables).tables[0]
    rows = [c.get_text().get_text() for (r, col), c in sorted(table.get_celld().items()) if col == -1 and r > 0]
    assert ["".join(r.split()) for r in rows[:len(NAMES[names])]] == ["".join(n.split()) for n in NAMES[names]]


# ---------------------------------------------------------------- the binner's charts


@pytest.fixture(scope="module")
def crowded_binner():
    """14 categories (a code joined by "_", a Chinese name without spaces, twelve names of many words), six
    long group names."""
    from Velmora.WOE import Stepforge as sf
    cats = CODES[:1] + CODES[2:3] + CATEGORIES[:12]
    rng = np.random.default_rng(3)
    idx = rng.integers(0, len(cats), 6 * 300)
    bad = (rng.random(len(idx)) < 0.1 + 0.6 * idx / (len(cats) - 1)).astype(int)
    df = pd.DataFrame({"cat": np.array(cats, dtype=object)[idx], "y": bad, "grp": np.repeat(GROUPS, 300)})
    return sf.MonotoneWOEBinner(["cat"], "y", cate_feats=["cat"]).fit(df), df


@pytest.mark.layout
@pytest.mark.parametrize("mode", ["overall", "report", "clustered", "pooled", "small_multiples"])
def test_crowded_binner_charts_give_everything_room(crowded_binner, mode, tmp_path, monkeypatch):
    from stepforge_charts_data import record_closed_figures
    closed = record_closed_figures(monkeypatch)
    b, df = crowded_binner
    assert len(b.get_final_bins()["cat"]) == 14
    if mode == "overall":
        b.plot_woe_graph(str(tmp_path), dpi=50)
    elif mode == "report":
        table = b.get_final_bins()["cat"]
        special = table["is_special"].astype(bool)
        b._render_woe_chart("cat", table[~special].copy(), table[special].copy(), {"iv": 0.2}, dpi=50)
    else:
        b.plot_woe_graph(str(tmp_path), group_name="grp", _df_for_group=df, bar_mode=mode, dpi=50)
    faults = [room_faults(fig) for fig in closed]
    assert [f["covered"] for f in faults] == [[]]
    # no box hangs over a share bar's top (nor over a WOE point)
    assert faults == [no_room_faults(fig) for fig in closed]


@pytest.fixture(scope="module")
def specials_by_group():
    """A normal feature with special values -999 (bad), -998 (good) and missing beside eight or so ordinary
    bins, in two long-named groups (each panel of small multiples as narrow as a third of the figure)."""
    from Velmora.WOE import Stepforge as sf
    from stepforge_charts_data import LONG_GROUPS
    rng = np.random.default_rng(11)
    n = 2400
    x = rng.normal(size=n)
    y = (rng.random(n) < 1 / (1 + np.exp(-1.5 * x))).astype(int)
    x[:240], x[240:400], x[400:500] = -999, -998, np.nan
    y[:240], y[240:400] = rng.random(240) < 0.85, rng.random(160) < 0.1
    df = pd.DataFrame({"x": x, "y": y, "grp": np.tile(LONG_GROUPS[:2], n // 2)})
    b = sf.MonotoneWOEBinner(["x"], "y", special_values=[-999, -998, np.nan], n_init_bins=10).fit(df)
    table = b.get_final_bins()["x"]
    assert int(table["is_special"].astype(bool).sum()) == 3 and len(table) >= 9
    return b, df


@pytest.mark.layout
@pytest.mark.parametrize("mode, figsize", [("overall", (2.5, 2)), ("overall", (4, 3)), ("overall", (9, 6)),
                                           ("small_multiples", (4, 3))])
def test_every_box_stands_beside_its_own_bin(specials_by_group, mode, figsize, tmp_path, monkeypatch):
    """Three special bins after the dotted separator: each box stands wholly on its own bin's side of it,
    boxes stacked in a column keep their points' order (the box beside a point gives that point's WOE), and
    none covers a bar top or a point; where no such place exists at the size asked, the figure grows."""
    from stepforge_charts_data import record_closed_figures
    closed = record_closed_figures(monkeypatch)
    b, df = specials_by_group
    kwargs = {} if mode == "overall" else {"group_name": "grp", "_df_for_group": df, "bar_mode": mode}
    b.plot_woe_graph(str(tmp_path), dpi=40, figsize=figsize, **kwargs)
    [fig] = closed
    assert room_faults(fig) == no_room_faults(fig)


# ---------------------------------------------------------------- the evaluation charts


def scored(seed, n=400):
    rng = np.random.default_rng(seed)
    y = (rng.random(n) < 0.3).astype(int)
    return {"y_true": pd.Series(y), "y_score": pd.Series(np.clip(0.3 * y + 0.7 * rng.random(n), 0, 1))}


@pytest.mark.layout
@pytest.mark.parametrize("chart", ["evaluate_performance", "plot_kde_curve", "plot_roc_curve", "plot_pct_curve",
                                   "plot_dist_curve", "plot_pr_curve"])
def test_crowded_evaluation_charts_give_everything_room(chart, shown):  # noqa: F811
    """Three datasets or models named like long channel groups: the figure's title that lists them and the
    legends that name them cover nothing."""
    from Velmora.Eval import curvebench as cb
    data = {g + " 样本外时间窗口验证集（含拒绝推断样本）": scored(i) for i, g in enumerate(GROUPS[:3])}
    y = next(iter(data.values()))["y_true"].to_numpy()
    tables = {"plot_roc_curve": cb.calc_roc, "plot_pr_curve": cb.calc_pr,
              "plot_pct_curve": lambda y, s: cb.calc_equid_pct(y, s, bins=10),
              "plot_dist_curve": lambda y, s: cb.calc_equid_dist(y, s, bins=10)}
    if chart == "evaluate_performance":
        cb.evaluate_performance(data, dist_bins=10, gains_table=False)
    elif chart == "plot_kde_curve":
        cb.plot_kde_curve(y, {g: d["y_score"] for g, d in data.items()}, bins=10)
    else:
        getattr(cb, chart)({g: tables[chart](y, d["y_score"].to_numpy()) for g, d in data.items()})
    assert covered(shown[0]["fig"]) == []


def split_tokens(fig, tokens):
    """The `tokens` that a figure's texts write only broken across two lines."""
    from chart_room_checks import shown_texts
    texts = shown_texts(fig)
    return sorted({tok for t in texts for tok in tokens
                   if tok in t.replace("\n", "") and not any(tok in line for line in t.split("\n"))})


def draw_wrapped(chart):
    """One chart whose texts break into lines, and the words it must never break."""
    from Velmora.Eval import curvebench as cb
    if chart == "plot_ks_curve":
        cb.plot_ks_curve(next(iter(three_long(cb).values())), square_figsize=1)
        return ["Threshold"]
    if chart == "plot_dist_curve":
        d = scored(0)
        cb.plot_dist_curve({CODES[2]: cb.calc_equid_dist(d["y_true"].to_numpy(), d["y_score"].to_numpy(), bins=10)},
                           square_figsize=1)
        return ["Random", "Distribution", "Score", "Curve"]
    if chart == "Trendcanvas.plot_woe":
        tc.plot_woe(woe_rows(CODES[:5]).assign(VAR=CODES[2] + " " + WORDY[0]))
        return ["applicant", "IV=0.050"]
    tc.plot_woe_group(crowd(["Direct-to-consumer", "Retail"], 3), "g")
    return ["Direct", "consumer", "woe", "Retail"]


@pytest.mark.layout
@pytest.mark.parametrize("chart", ["plot_ks_curve", "plot_dist_curve", "Trendcanvas.plot_woe_group",
                                   "Trendcanvas.plot_woe"])
def test_texts_break_only_between_words(chart, figures):
    """Legends, titles, group names and table headers that do not fit break only between words (at spaces,
    after "/", "_" or a "-" joining words, between Chinese characters): a number, a date or a word is never
    cut in two ("KS=0." over "543" reads as another value). A title wider than its panel breaks into lines
    as wide as the panel where it would reach past the figure's side, and the figure keeps its width."""
    from chart_room_checks import broken_numbers, crowded_titles
    words = draw_wrapped(chart)
    drawn_figures = figures()
    assert drawn_figures
    assert [(broken_numbers(fig), split_tokens(fig, words), crowded_titles(fig)) for fig in drawn_figures] == [
        ([], [], [])] * len(drawn_figures)
    if chart == "Trendcanvas.plot_woe":
        [fig] = drawn_figures
        assert fig.get_size_inches()[0] == 12 and "\n" in fig.axes[1].get_title()


# ---------------------------------------------------------------- printed numbers


@pytest.mark.parametrize("kind", ["Trendcanvas.plot_woe", "Trendcanvas.plot_woe_group", "barsketch.plot_woe",
                                  "barsketch.plot_woe_group"])
def test_a_woe_that_rounds_to_zero_prints_without_a_sign(kind, shown):  # noqa: F811
    """A WOE of -0.0002 reads "0.000" in the point labels and the table, as in the binner's charts."""
    frame = woe_rows(["a", "b", "c"]).assign(WOE=[-0.0002, 0.5, -0.5], AVG_BAD=[0.2, 0.3, 0.1])
    if kind.endswith("group"):
        frame = pd.concat([frame.assign(g="G1"), frame.assign(g="G2")])
    module = tc if kind.startswith("Trendcanvas") else bs
    if module is bs:
        frame = barsketch_rows(frame)
    getattr(module, kind.split(".")[1])(*((frame, "g") if module is tc and kind.endswith("group") else (frame,)))
    fig = shown[0]["fig"]
    table = next(ax for ax in fig.axes if ax.tables).tables[0]
    cells = {k: c.get_text().get_text() for k, c in table.get_celld().items()}
    points = [t.get_text() for ax in fig.axes for t in ax.texts]
    assert [t for t in list(cells.values()) + points if t.startswith("-0.0")] == []
    assert cells[(1, 4 if kind.endswith("plot_woe") else 0)] == "0.000"
    if kind.endswith("plot_woe"):
        assert points[0] == "0.000 (20.00%)"


# ---------------------------------------------------------------- tick labels read apart


def neighbour_gaps(fig):
    """Per axes, the gaps in pixels between neighbouring shown x tick labels, and the labels' size in pixels."""
    from chart_checks import drawn
    renderer = drawn(fig)
    out = []
    for ax in fig.axes:
        labels = [t for t in ax.get_xticklabels() if t.get_visible() and t.get_text().strip()]
        boxes = sorted((t.get_window_extent(renderer) for t in labels), key=lambda b: b.x0)
        out += [(b.x0 - a.x1, labels[0].get_size() * fig.dpi / 72) for a, b in zip(boxes, boxes[1:])]
    return out


@pytest.fixture(scope="module")
def wordy_binner():
    """Twelve names of many words, six long group names."""
    from Velmora.WOE import Stepforge as sf
    rng = np.random.default_rng(5)
    idx = np.tile(np.arange(12), 6 * 40)
    df = pd.DataFrame({"words": np.array(WORDY, dtype=object)[idx], "y": (rng.random(len(idx)) < 0.5).astype(int),
                       "grp": np.repeat(GROUPS, 12 * 40)})
    return sf.MonotoneWOEBinner(["words"], "y", cate_feats=["words"]).fit(df), df


@pytest.mark.layout
@pytest.mark.parametrize("mode", ["overall", "pooled", "small_multiples"])
def test_neighbouring_tick_labels_stand_apart(wordy_binner, mode, tmp_path, monkeypatch):
    """Upright tick labels of several lines each (twelve names of many words) keep at least half a line
    between neighbours, more than between a label's own lines, so no name reads on into the next."""
    from stepforge_charts_data import record_closed_figures
    b, df = wordy_binner
    assert len(b.get_final_bins()["words"]) == 12
    closed = record_closed_figures(monkeypatch)
    if mode == "overall":
        b.plot_woe_graph(str(tmp_path))
    else:
        b.plot_woe_graph(str(tmp_path), group_name="grp", _df_for_group=df, bar_mode=mode)
    gaps = neighbour_gaps(closed[0])
    assert gaps and [(round(g, 1), round(size, 1)) for g, size in gaps if g < size / 2] == []


# ---------------------------------------------------------------- the other chart writers


@pytest.fixture
def figures(monkeypatch):
    """Every figure a chart shows, closes or leaves open, in that order, once each."""
    import matplotlib.pyplot as plt
    from matplotlib.figure import Figure
    seen, before = [], set(plt.get_fignums())
    real_close = plt.close

    def keep(fig):
        if isinstance(fig, Figure) and all(fig is not f for f in seen):
            seen.append(fig)

    def close(fig=None):
        if isinstance(fig, str) and fig == "all":
            for n in plt.get_fignums():
                keep(plt.figure(n))
        else:
            keep(plt.gcf() if fig is None else plt.figure(fig) if isinstance(fig, int) else fig)
        real_close(fig)

    monkeypatch.setattr(plt, "show", lambda *a, **k: keep(plt.gcf()))
    monkeypatch.setattr(plt, "close", close)
    yield lambda: seen + [plt.figure(n) for n in sorted(set(plt.get_fignums()) - before)
                          if all(plt.figure(n) is not f for f in seen)]
    real_close("all")


LONG_NAMES = [CODES[0], CODES[2], WORDY[0], GROUPS[0]]


def spread_frame():
    rng = np.random.default_rng(6)
    return pd.DataFrame({name: rng.normal(600, 50, 400) for name in LONG_NAMES})


def bivar_data():
    """A variable named without spaces in 14 bins, grouped by six long group names."""
    from Velmora.WOE import Oddsmap as om
    rng = np.random.default_rng(7)
    df = pd.DataFrame({CODES[2]: rng.normal(0, 1, 6 * 200).round(2), "grp": np.repeat(GROUPS, 200)})
    df["bad"] = (rng.random(len(df)) < 0.2 + 0.1 * np.tanh(df[CODES[2]])).astype(int)
    _, t = om.woe_transform(df, CODES[2], "bad", 14)
    return df, t.rename(columns={f"_bin_num_{CODES[2]}": "BIN_NUM", f"_bin_range_{CODES[2]}": "BIN_RANGE"}).assign(
        VAR=CODES[2])


def draw_other(chart, path):
    from Velmora.Eval import curvebench as cb
    from Velmora.Feature import Spreadscope as ss
    from Velmora.WOE import Oddsmap as om
    frame, name = spread_frame(), CODES[0]
    if chart.endswith("at (2, 1.5)"):        # the smallest size asked, a long Chinese name on the x axis
        getattr(ss.DistributionPlotter(frame, CODES[2]), chart.split(".")[1].split()[0])(figsize=(2, 1.5))
    elif chart.startswith("DistributionPlotter."):
        method = chart.split(".")[1]
        plotter = ss.DistributionPlotter(frame, name)
        plotter.plot_displot(nbins=14) if method == "plot_displot" else getattr(plotter, method)()
    elif chart.startswith("plot_distribution"):
        method = chart.split("(")[1][:-1]
        ss.plot_distribution(frame, CODES[2], method=method, title=CODES[4] + " " + WORDY[0])
    elif chart == "plot_monotonicity_check(a peak in the corner)":
        v = np.sin(np.arange(30) * 1.3)
        v[3] = v.max() + 3          # a point where the verdict's box stands first
        om.plot_monotonicity_check(pd.DataFrame({"WOE": v, "AVG_BAD": np.linspace(0.1, 0.5, 30)}), "WOE")
    elif chart == "plot_monotonicity_check":
        table = woe_rows(CATEGORIES).set_index("BIN_RANGE")
        om.plot_monotonicity_check(table[["WOE", "AVG_BAD"]], "WOE", title=CODES[2] + " " + WORDY[1])
    elif chart == "eval_calibrated_outcome":
        from Velmora.Model.Logitcraft import LRMaster
        rng = np.random.default_rng(8)
        df = pd.DataFrame(rng.normal(size=(1200, 2)), columns=CODES[:2])
        df["bad"] = (rng.random(1200) < 1 / (1 + np.exp(1 - 2 * np.tanh(df[CODES[0]])))).astype(int)
        master = LRMaster().fit(df.iloc[:800], CODES[:2], "bad").set_data(df.iloc[:800]).calibrate_model()
        master.eval_calibrated_outcome(df.iloc[800:], plot=True)
    elif chart == "plot_var_reduction":
        from Velmora.Model.Prunestep import BackwardEliminationAnalyzer
        names = CODES + WORDY
        records = [{"round": r + 1, "n_vars_out": 1, "selected_vars": names[:len(names) - r]} for r in range(14)]
        BackwardEliminationAnalyzer(records).plot_var_reduction(save_path=str(path / "reduction.png"))
    elif chart == "visualize_distribution_comparison":
        from Velmora.Sample.Shiftweave import Shiftweave
        rng = np.random.default_rng(9)
        names = CODES[:3] + WORDY[:2]
        x_train = pd.DataFrame(rng.normal(size=(300, 5)) * [3, 1, 8, 2, 5], columns=names)
        x_oot = pd.DataFrame(rng.normal(0.5, 1, size=(200, 5)) * [3, 1, 8, 2, 5], columns=names)
        Shiftweave().visualize_distribution_comparison(x_train, x_oot, n_features=5)
    elif chart == "evaluate_distribution":
        rng = np.random.default_rng(10)
        data = {}
        for i, g in enumerate(GROUPS[:2]):
            d = scored(i, n=600)
            data[g + " 样本外时间窗口验证集（含拒绝推断样本）"] = {**d, "y_group": pd.Series(rng.choice(GROUPS[:2], 600))}
        cb.evaluate_distribution(data, toplot=False, save_path=str(path / "dist.png"))
    elif chart == "get_bivar_graph":  # the reference chart, then the group chart
        df, ref = bivar_data()
        tc.get_bivar_graph(df, [CODES[2]], "bad", ref, str(path), group="grp")
    elif chart == "WOEPlotter.plot":
        tc.WOEPlotter(to_show=False, save_dir=str(path)).plot(woe_rows(CODES))


OTHER_CHARTS = ["DistributionPlotter.plot_rugplot", "DistributionPlotter.plot_kdeplot",
                "DistributionPlotter.plot_rugplot at (2, 1.5)", "DistributionPlotter.plot_kdeplot at (2, 1.5)",
                "DistributionPlotter.plot_displot", "plot_distribution(displot)", "plot_distribution(kdeplot)",
                "plot_distribution(rugplot)", "plot_monotonicity_check",
                "plot_monotonicity_check(a peak in the corner)", "eval_calibrated_outcome",
                "plot_var_reduction", "visualize_distribution_comparison", "evaluate_distribution",
                "get_bivar_graph", "WOEPlotter.plot"]


@pytest.mark.layout
# Calibration sets multi_class "auto" on an estimator that reports "deprecated", which scikit-learn 1.5 announces.
@pytest.mark.filterwarnings("ignore:'multi_class' was deprecated in version 1.5:FutureWarning")
@pytest.mark.parametrize("chart", OTHER_CHARTS)
def test_crowded_charts_of_every_module_give_everything_room(chart, tmp_path, figures):
    """The distribution, monotonicity, calibration, variable-reduction, comparison and bivariate charts, on
    long names without spaces, codes joined by "_", multi-word names, 14 categories and six long groups."""
    draw_other(chart, tmp_path)
    drawn_figures = figures()
    assert drawn_figures
    faults = [room_faults(fig) for fig in drawn_figures]
    assert [f["covered"] for f in faults] == [[]] * len(drawn_figures)
    assert faults == [{k: v for k, v in no_room_faults(fig).items() if k in f} for f, fig in zip(faults, drawn_figures)]


# ---------------------------------------------------------------- the wider crowd: room of their own, data left alone


EIGHT_LONG = [f"channel {i} partner programme for returning applicants, region {i:02d}" for i in range(8)]
ONE_VERY_LONG = ["A", "B", "current employment sector of the applicant as told at the branch interview, banded "
                           "by the risk team for the 2024 model"]
ASIAN = ["東京都の新規顧客（オンライン申込）", "大阪府の既存顧客（店頭申込）", "서울 신규 고객 (온라인 신청)",
         "부산 기존 고객 (지점 신청)"]
DATES = list(pd.to_datetime(["2024-01-31", "2024-02-29", "2024-03-31"]))
GROUP_SETS = {"eight long": EIGHT_LONG, "one very long": ONE_VERY_LONG, "Japanese and Korean": ASIAN,
              "dates": DATES}


def small_woe_rows(k, scale=1.0, labels=None):
    """k bins with WOE from -1.5 to 1.5 (times `scale`): lines that run through the corners where legends
    sit."""
    n = np.linspace(80, 300, k)
    woe = np.linspace(-1.5, 1.5, k) * scale
    bad = np.clip(0.3 + 0.1 * woe, 0.001, 0.999)
    return pd.DataFrame({"VAR": "x", "BIN_NUM": np.arange(1, k + 1),
                         "BIN_RANGE": labels or [f"[{i},{i + 1})" for i in range(k)], "N": n, "N_BAD": n * bad,
                         "AVG_BAD": bad, "LIFT": 1.0, "WOE": woe, "IV": 0.01})


def crowd(groups, k=5):
    """One table per group, joined with ignore_index as analysts do."""
    return pd.concat([small_woe_rows(k, 1 - 0.1 * i).assign(g=g) for i, g in enumerate(groups)],
                     ignore_index=True)


@pytest.mark.parametrize("module", ["Trendcanvas", "barsketch"])
@pytest.mark.parametrize("groups, k", [pytest.param("eight long", 5, marks=pytest.mark.layout),
                                       pytest.param("one very long", 5, marks=pytest.mark.layout),
                                       pytest.param("Japanese and Korean", 5, marks=pytest.mark.layout),
                                       ("dates", 5), pytest.param("eight long", 30, marks=pytest.mark.layout)])
def test_group_charts_keep_legends_off_the_data(module, groups, k, shown):  # noqa: F811
    """Legends that find no empty corner go below the chart (the figure grows); no axis is stretched to make
    room: the proportion axis stays 0 to 1 and the WOE axis keeps its own range."""
    frame = crowd(GROUP_SETS[groups], k)
    if module == "Trendcanvas":
        tc.plot_woe_group(frame, "g")
    else:
        bs.plot_woe_group(barsketch_rows(frame))
    fig = shown[0]["fig"]
    assert room_faults(fig) == no_room_faults(fig)
    bars, woe = [ax for ax in fig.axes if ax.axison]
    assert bars.get_ylim() == (0, 1)
    assert woe.get_ylim() == pytest.approx((-1.65, 1.65))


@pytest.mark.parametrize("module", ["Trendcanvas", "barsketch"])
def test_group_table_reads_each_group_by_position(module, shown):  # noqa: F811
    """Rows joined with ignore_index (labels 0..5): every group's column of the side table shows its WOE."""
    r = lambda g, w: pd.DataFrame({"VAR": "x", "BIN_NUM": [1, 2, 3], "BIN_RANGE": list("abc"), "N": 100,  # noqa: E731
                                   "N_BAD": [10, 20, 30], "AVG_BAD": [.1, .2, .3], "LIFT": 1., "WOE": w, "IV": .01,
                                   "g": g})
    frame = pd.concat([r("G1", [-1., 0., 1.]), r("G2", [-2., .5, 2.])], ignore_index=True)
    if module == "Trendcanvas":
        tc.plot_woe_group(frame, "g")
    else:
        bs.plot_woe_group(barsketch_rows(frame))
    table = next(ax for ax in shown[0]["fig"].axes if ax.tables).tables[0]
    cells = {k: c.get_text().get_text() for k, c in table.get_celld().items()}
    assert [[cells[(r, c)] for c in (0, 1)] for r in (1, 2, 3)] == [["-1.000", "-2.000"], ["0.000", "0.500"],
                                                                  ["1.000", "2.000"]]
    assert [cells[(0, c)].replace("\n", "") for c in (0, 1)] == ["G1_woe", "G2_woe"]


@pytest.mark.parametrize("module", ["Trendcanvas", "barsketch"])
@pytest.mark.parametrize("groups, texts", [
    (DATES, ["2024-01-31", "2024-02-29", "2024-03-31"]),
    # a time of day, or a zone, is part of what the group is: printed whole
    (list(pd.to_datetime(["2024-01-31 00:00", "2024-01-31 12:30"])), ["2024-01-31", "2024-01-31 12:30:00"]),
    (list(pd.to_datetime(["2024-01-31", "2024-02-29"]).tz_localize("UTC")),
     ["2024-01-31 00:00:00+00:00", "2024-02-29 00:00:00+00:00"]),
], ids=["midnight dates", "a time of day", "zoned"])
def test_group_charts_name_date_groups_by_their_dates(module, groups, texts, shown):  # noqa: F811
    """A group of dates read as time stamps reads as its dates in both legends and the table's headers."""
    frame = crowd(groups, 3)
    if module == "Trendcanvas":
        tc.plot_woe_group(frame, "g")
    else:
        bs.plot_woe_group(barsketch_rows(frame))
    fig = shown[0]["fig"]
    table = next(ax for ax in fig.axes if ax.tables).tables[0]
    heads = ["".join(c.get_text().get_text().split()) for (r, col), c in sorted(table.get_celld().items()) if r == 0]
    assert heads == ["".join(f"{t}_woe".split()) for t in texts]
    bars, woe = [ax for ax in fig.axes if ax.axison]
    assert [t.get_text().split(" N=")[0] for t in bars.get_legend().get_texts()] == texts
    assert [t.get_text().split(" IV=")[0] for t in woe.get_legend().get_texts()] == texts


def mixed_legend_sizes(fig):
    """The font sizes of each legend whose entries are not all written at one size: a legend broken into lines
    to fit below its panel breaks every entry to one width, no short entry ("KS", "m3 (KS=0.512  AUC=0.858)"
    beside a longer one) is written smaller than the rest, and where one entry's words fit only smaller, all
    are written at that size."""
    legends = [ax.get_legend() for ax in fig.axes if ax.get_legend()] + list(fig.legends)
    return [sizes for sizes in (sorted({t.get_fontsize() for t in lg.get_texts()}) for lg in legends)
            if len(sizes) > 1]


def three_long(cb):
    return {g: cb.calc_roc(d["y_true"].to_numpy(), d["y_score"].to_numpy())
            for g, d in ((g, scored(i)) for i, g in enumerate(EIGHT_LONG[:3]))}


@pytest.mark.layout
@pytest.mark.parametrize("chart, size", [("plot_roc_curve", 3), ("plot_ks_curve", 2), ("evaluate_performance", 2),
                                         ("evaluate_distribution", 3), ("plot_roc_curve", 8),
                                         ("evaluate_distribution", 8), ("plot_ks_curve", 1), ("plot_kde_curve", 1),
                                         ("plot_dist_curve", 1)])
def test_evaluation_charts_hold_the_rule_at_small_sizes(chart, size, shown):  # noqa: F811
    """Three long model names at the smallest sizes these charts are drawn at: the legend goes below the axes
    and the figure grows to hold it; subplot titles break to their panel's width, each name on the line of its
    value ("Threshold=0.548", "Score=43.14%")."""
    from Velmora.Eval import curvebench as cb
    if chart == "plot_roc_curve":
        cb.plot_roc_curve(three_long(cb), square_figsize=size)
    elif chart == "plot_ks_curve":
        cb.plot_ks_curve(next(iter(three_long(cb).values())), square_figsize=size)
    elif chart == "plot_kde_curve":
        d = scored(0)
        cb.plot_kde_curve(d["y_true"].to_numpy(), {"train": d["y_score"].to_numpy()}, bins=10, square_figsize=size)
    elif chart == "plot_dist_curve":
        d = scored(0)
        cb.plot_dist_curve({"train": cb.calc_equid_dist(d["y_true"].to_numpy(), d["y_score"].to_numpy(), bins=10)},
                           square_figsize=size)
    elif chart == "evaluate_performance":
        cb.evaluate_performance({"train": scored(0), "test": scored(1)}, square_figsize=size, gains_table=False)
    else:
        rng = np.random.default_rng(10)
        cb.evaluate_distribution({g: {**scored(i, 600), "y_group": pd.Series(rng.choice(EIGHT_LONG[:2], 600))}
                                  for i, g in enumerate(EIGHT_LONG[:2])}, square_figsize=size, toplot=True)
    fig = shown[0]["fig"]
    assert room_faults(fig) == no_room_faults(fig)
    assert mixed_legend_sizes(fig) == []
    assert fig.get_size_inches()[0] >= size


LONG_DATASET = "out-of-time validation sample of applicants from 2024-12 (including reject inference)"
MONTH_ENDS = list(pd.to_datetime(["2024-11-30", "2024-12-31"]))


def draw_grid(chart, n, size, save_path=None):
    """One of the drivers that draw a row of panels per dataset, for `n` datasets at `square_figsize=size`,
    saved to `save_path` when given (before it is shown)."""
    from Velmora.Eval import curvebench as cb
    if chart == "evaluate_performance":
        cb.evaluate_performance({g: scored(i) for i, g in enumerate(["train", "test", "oot"][:n])},
                                square_figsize=size, gains_table=False, save_path=save_path)
    elif chart == "comparison_performance":
        rng = np.random.default_rng(12)
        cb.comparison_performance({g: {"y_true": d["y_true"], "y_score_dict": {"m3": d["y_score"],
                                                                               "Random": pd.Series(rng.random(400))}}
                                   for g, d in ((g, scored(i)) for i, g in enumerate([LONG_DATASET, "train"][:n]))},
                                  square_figsize=size, save_path=save_path)
    else:
        # two datasets named by dates with month-end groups; three with long names and long group names
        rng = np.random.default_rng(10)
        names, groups = ([f"{d.date()} sample" for d in MONTH_ENDS], MONTH_ENDS) if n < 3 else (EIGHT_LONG, EIGHT_LONG[:2])
        cb.evaluate_distribution({g: {**scored(i, 600), "y_group": pd.Series(rng.choice(groups, 600))}
                                  for i, g in enumerate(names[:n])}, square_figsize=size, toplot=True,
                                 save_path=save_path)


@pytest.mark.parametrize("chart, n, size", [pytest.param(*case, marks=pytest.mark.layout) for case in (
    ("evaluate_performance", 2, 2), ("evaluate_performance", 3, 2), ("evaluate_performance", 2, 1),
    ("evaluate_performance", 3, 1), ("comparison_performance", 2, 2), ("comparison_performance", 2, 1),
    ("evaluate_distribution", 3, 1))] + [
    # datasets and groups named by month-end dates
    ("evaluate_distribution", 2, 2), ("evaluate_distribution", 2, 1)])
def test_evaluation_grids_give_every_panel_room(chart, n, size, shown, saved_crops, tmp_path):  # noqa: F811
    """Two or three datasets at the smallest squares: no axis label, tick label or title of a panel reaches
    into its neighbour's plot or the row above, no text is broken inside a number, date or word, legends
    keep off the data; the figure grows for them, its panels keep their size, and no empty band is left
    across it (under the title, or between a row and the legends below it). The saved file holds every
    text whole (an axis label longer than its panel at the figure's right edge included)."""
    draw_grid(chart, n, size, tmp_path / "grid.png")
    fig = shown[0]["fig"]
    measured = measure(fig)
    assert room_faults(fig, measured) == no_room_faults(fig)
    assert mixed_legend_sizes(fig) == []
    assert [cut_by_crop(fig, crop, measured=measured) for crop in saved_crops] == [[] for _ in saved_crops]
    assert blank_bands(fig, renderer=measured[0]) == []
    plots = [ax.bbox for ax in fig.axes if ax.axison]
    assert min(b.width for b in plots) >= 0.6 * size * fig.dpi


def test_date_groups_of_a_distribution_read_as_dates(shown):  # noqa: F811
    """Groups of month-end dates read as time stamps name their bars and lines by their dates."""
    draw_grid("evaluate_distribution", 1, 5)
    legends = [ax.get_legend() for ax in shown[0]["fig"].axes if ax.get_legend()]
    assert sorted({t.get_text().replace("\n", " ") for lg in legends for t in lg.get_texts()}) == [
        "2024-11-30", "2024-11-30 True", "2024-12-31", "2024-12-31 True"]


LONG_BIN = ("applicants whose current employment sector was told at the branch interview and banded by the risk "
            "team in 2024")


WOE_CHARTS = ["Trendcanvas", "barsketch", "get_bivar_graph", "WOEPlotter.plot"]


def draw_woe_chart(module, frame, tmp_path):
    """The WOE chart of `frame` by one of the four ways the package draws it."""
    if module == "Trendcanvas":
        tc.plot_woe(frame)
    elif module == "barsketch":
        bs.plot_woe(barsketch_rows(frame))
    elif module == "get_bivar_graph":
        tc.get_bivar_graph(pd.DataFrame({"x": [0.0]}), ["x"], "bad", frame, str(tmp_path))
    else:
        tc.WOEPlotter().plot(frame)


@pytest.mark.layout
@pytest.mark.parametrize("module", WOE_CHARTS)
@pytest.mark.parametrize("labels", [["[0,1)", LONG_BIN, "[2,3)", "[3,4)"], [f"[{i},{i + 1})" for i in range(30)]],
                         ids=["a 120-character bin among short ones", "30 bins"])
def test_woe_charts_hold_the_rule_on_the_wider_crowd(module, labels, figures, tmp_path):
    """A label on each point of the WOE line, each wider than a bin of 30: every one keeps off the data (line
    vertices, bar tops) and the other labels, inside the chart, its text as written."""
    frame = small_woe_rows(len(labels), labels=labels)
    texts = [f"{w:.3f} ({r:.2%})" for w, r in zip(frame["WOE"], frame["AVG_BAD"])]
    draw_woe_chart(module, frame, tmp_path)
    [fig] = figures()
    assert room_faults(fig) == no_room_faults(fig)
    woe = next(ax for ax in fig.axes if ax.texts)
    assert [t.get_text() for t in woe.texts] == texts


# WOE of 30 bins going up and down at random: neighbouring labels compete for the same few spots
ZIGZAG_30 = [-1.014, 0.217, 0.125, -0.15, -2.013, -0.431, -0.039, 0.091, -1.224, -0.382, -0.783, -0.647, 0.849,
             -0.646, -0.026, 0.708, -0.467, -0.089, 0.088, 0.051, -0.98, 0.061, 1.087, -1.238, 0.688, 0.095, -0.513,
             1.6, 0.61, -0.959]


@pytest.mark.layout
@pytest.mark.parametrize("module", WOE_CHARTS)
def test_woe_labels_that_find_no_clear_spot_stay_off_one_another(module, figures, tmp_path):
    """Where some point labels find no spot clear of the line, none of them is drawn over another label (each
    stays readable) and the figure stays within a reasonable width."""
    frame = small_woe_rows(30).assign(WOE=ZIGZAG_30)
    frame = frame.assign(AVG_BAD=np.clip(0.3 + 0.1 * frame["WOE"], 0.001, 0.999))
    frame = frame.assign(N_BAD=frame["N"] * frame["AVG_BAD"])
    draw_woe_chart(module, frame, tmp_path)
    [fig] = figures()
    assert covered(fig) == []
    assert fig.get_size_inches()[0] <= 2 * 12
