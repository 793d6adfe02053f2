"""The binner's charts in every mode at the sizes they are asked for, on crowded groups (24 month ends, eight
long Latin and CJK names) with special values: nothing covers another text or the data, every text stays
inside its figure and its axes (the "Special" caption right of the separator among them)."""
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from Velmora.WOE import Stepforge as sf
from chart_room_checks import no_room_faults, room_faults
from stepforge_charts_data import record_closed_figures

B = sf.MonotoneWOEBinner
MONTHS = list(pd.date_range("2023-01-31", periods=24, freq="ME"))
LONG = ([f"G{i} partner loans originated via the regional branch network #{i}" for i in range(4)]
        + [f"東京都の新規顧客（オンライン申込）渠道{i}合作伙伴区域" for i in range(4)])


def frame(groups, seed=0, per_group=300):
    rng = np.random.default_rng(seed)
    n = per_group * len(groups)
    x = rng.normal(size=n)
    y = (rng.random(n) < 1 / (1 + np.exp(-x))).astype(int)
    u = rng.random(n)
    x[u < 0.1], x[(u >= 0.1) & (u < 0.14)], x[(u >= 0.14) & (u < 0.17)] = -999, np.nan, -998
    g = pd.Series(np.repeat(np.array(groups, dtype=object), per_group))
    return pd.DataFrame({"x": x, "y": y, "grp": pd.to_datetime(g) if groups is MONTHS else g})


@pytest.fixture(scope="module")
def charts():
    """(binner, frame) by name, fitted once: three special values, or the missing value alone (one special
    bin: the least room right of the separator)."""
    out = {}
    for name, groups in (("months", MONTHS), ("long", LONG)):
        df = frame(groups)
        out[name] = (B(["x"], "y", special_values=[-999, -998, np.nan], n_init_bins=10).fit(df), df)
    out["months, missing alone"] = (B(["x"], "y", special_values=[np.nan], n_init_bins=10).fit(out["months"][1]),
                                    out["months"][1])
    return out


@pytest.fixture
def closed_figures(monkeypatch):
    return record_closed_figures(monkeypatch)


def texts_past_their_axes(fig, tol=1.0):
    """(text, how far) for each text written in an axes (not an annotation box, which the layout places) that
    reaches past the sides of its axes."""
    renderer = fig.canvas.get_renderer()
    out = []
    for ax in fig.axes:
        frame = ax.bbox
        for t in ax.texts:
            if type(t).__name__ == "Annotation" or not t.get_visible() or not t.get_text().strip():
                continue
            e = t.get_window_extent(renderer)
            if e.x1 > frame.x1 + tol or e.x0 < frame.x0 - tol:
                out.append((t.get_text(), round(max(e.x1 - frame.x1, frame.x0 - e.x0))))
    return out


def width_left_empty(fig):
    """Pixels of the figure's width that neither the chart (its axes with their labels) nor the legend beside
    it takes: room a layout keeps for the legend twice leaves the plot narrow beside a blank."""
    renderer = fig.canvas.get_renderer()
    spans = sorted([(b.x0, b.x1) for b in [ax.get_tightbbox(renderer) for ax in fig.axes if ax.axison]
                    + [ax.get_legend().get_window_extent(renderer) for ax in fig.axes if ax.get_legend()]])
    taken, reach = 0.0, 0.0
    for lo, hi in spans:
        lo, hi = max(lo, reach, 0.0), min(hi, fig.bbox.width)
        taken, reach = taken + max(hi - lo, 0.0), max(reach, hi)
    return fig.bbox.width - taken


@pytest.mark.parametrize("mode, data, figsize", [
    # the overall chart draws no group; the grouped charts of month ends name their groups by dates
    pytest.param("overall", "months", (9, 6), marks=pytest.mark.layout),
    pytest.param("overall", "months", (4, 3), marks=pytest.mark.layout),
    ("pooled", "months", (9, 6)),
    ("clustered", "months, missing alone", (9, 6)), ("clustered", "months, missing alone", (4, 3)),
    pytest.param("clustered", "long", (9, 6), marks=pytest.mark.layout),
    pytest.param("clustered", "long", (4, 3), marks=pytest.mark.layout),
])
def test_every_mode_and_size_gives_everything_room(charts, mode, data, figsize, tmp_path, closed_figures):
    b, df = charts[data]
    kwargs = {} if mode == "overall" else {"group_name": "grp", "_df_for_group": df, "bar_mode": mode}
    b.plot_woe_graph(str(tmp_path), dpi=20, figsize=figsize, **kwargs)
    fig = next(f for f in closed_figures if f is not None)
    assert room_faults(fig) == no_room_faults(fig)
    assert texts_past_their_axes(fig) == []
    # beside a legend of long group names the plot takes the rest of the width
    assert width_left_empty(fig) <= 0.6 * fig.dpi
