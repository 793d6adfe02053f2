"""Checks shared by the tests of the two WOE bar-and-line chart modules: pyplot's show replaced by a
recorder, and a written 12 x 5 inch chart checked for its size and for being drawn."""
import matplotlib.image as mpimg
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from chart_checks import count_colours


@pytest.fixture
def shown(monkeypatch, tmp_path):
    """Replaces pyplot's show: records the figure and the files already written when it runs."""
    seen = []

    def show(*args, **kwargs):
        seen.append({"fig": plt.gcf(), "files": sorted(p.name for p in tmp_path.iterdir())})

    monkeypatch.setattr(plt, "show", show)
    return seen


def check_png(path):
    """Opens, has about the 12 x 5 inch figure at 200 dpi (trimmed to the drawing), and is not blank."""
    img = mpimg.imread(path)
    h, w = img.shape[:2]
    assert 0.6 * 2400 < w < 1.1 * 2400 and 0.7 * 1000 < h < 1.1 * 1000
    assert count_colours(img) > 50


# ---------------------------------------------------------------- what a chart shows of its data and labels


def renderer_of(fig):
    """The figure laid out again at its own resolution (as `chart_checks.drawn`, without painting): every
    artist then has its laid-out extent. A closed figure may have lost its drawing canvas (newer Matplotlib):
    it gets an Agg one."""
    from chart_checks import drawn
    return drawn(fig)


def box_of(text, renderer):
    """A text's extent on screen: its box when it has one."""
    patch = text.get_bbox_patch()
    return (patch if patch is not None else text).get_window_extent(renderer)


def covers(a, b, by=0.5):
    """True when the two extents share an area more than `by` pixels wide and tall."""
    return a.x0 < b.x1 - by and b.x0 < a.x1 - by and a.y0 < b.y1 - by and b.y0 < a.y1 - by


def covered_pairs(extents):
    return [(i, j) for i in range(len(extents)) for j in range(i + 1, len(extents)) if covers(extents[i], extents[j])]


def marker_extents(ax, renderer):
    """One square per drawn marker of the axes' lines, of the marker's size."""
    from matplotlib.transforms import Bbox
    out = []
    for line in ax.get_lines():
        if line.get_marker() in (None, "", " ", "None"):
            continue
        half = line.get_markersize() * renderer.points_to_pixels(1.0) / 2
        xy = line.get_transform().transform(np.column_stack([np.asarray(line.get_xdata(), float),
                                                             np.asarray(line.get_ydata(), float)]))
        out += [Bbox([[x - half, y - half], [x + half, y + half]]) for x, y in xy if np.isfinite(x) and np.isfinite(y)]
    return out


def data_outside(ax_bar, ax_woe):
    """What the two axes of a bar-and-line chart fail to hold: bars past the share axis, WOE points past the
    WOE axis (empty when every bar and point is inside)."""
    lo, hi = ax_bar.get_ylim()
    out = [("bar", p.get_y() + p.get_height()) for p in ax_bar.patches
           if not lo - 1e-9 <= p.get_y() + p.get_height() <= hi + 1e-9]
    wlo, whi = ax_woe.get_ylim()
    for line in ax_woe.get_lines():
        y = np.asarray(line.get_ydata(), dtype=float)
        out += [("woe", v) for v in y[np.isfinite(y)] if not wlo - 1e-9 <= v <= whi + 1e-9]
    return out


def broken_mid_word(label, shown):
    """True when a wrapped tick label breaks a line anywhere but at a space or after a "/"."""
    lines = shown.split("\n")
    rebuilt = lines[0]
    for line in lines[1:]:
        rebuilt += line if rebuilt.endswith("/") else " " + line
    return rebuilt != " ".join(str(label).split())


# Category names as a German credit sample has them, long enough to wrap.
LONG_LABELS = ["radio/television", "furniture/equipment", "domestic appliances", "repairs/maintenance",
               "car (new)", "education"]


def point_label_faults(fig, ax_bar, ax_woe, r=None):
    """What hides a label of a WOE chart whose points carry boxed labels: two labels over one another, a label
    outside the chart's frame or under the legend, tick labels running into one another. `r`: the renderer
    of a drawing of the figure just made, else it is drawn."""
    r = renderer_of(fig) if r is None else r
    labels = [box_of(t, r) for t in ax_woe.texts]
    frame = ax_woe.get_window_extent(r)
    legend = ax_bar.get_legend().get_window_extent(r)
    ticks = [t.get_window_extent(r) for t in ax_bar.get_xticklabels()]
    return ([("labels meet", p) for p in covered_pairs(labels)]
            + [("outside", i) for i, b in enumerate(labels) if b.y0 < frame.y0 - 0.5 or b.y1 > frame.y1 + 0.5]
            + [("under legend", i) for i, b in enumerate(labels) if covers(legend, b)]
            + [("ticks meet", p) for p in covered_pairs(ticks)])


def credit_like_bins(labels=("(-999.0, 6.0]", "(6.0, 12.0]", "(12.0, 18.0]", "(18.0, 24.0]", "(24.0, 36.0]",
                             "(36.0, 48.0]", "(48.0, 60.0]"),
                     woe=(-2.006, -1.262, -0.663, -0.287, 0.248, 1.568, 1.660),
                     bad_rate=(0.0707, 0.1379, 0.2256, 0.2977, 0.4198, 0.7305, 0.7481),
                     n=(184, 145, 133, 131, 131, 141, 135)):
    """Per-bin numbers of a credit sample's duration: neighbouring bins of nearly the same WOE at the top."""
    return dict(labels=list(labels), woe=list(woe), bad_rate=list(bad_rate), n=list(n))


def vertices_under_legend(fig, ax):
    """The drawn vertices of the axes' lines that its legend covers."""
    r = renderer_of(fig)
    legend = ax.get_legend().get_window_extent(r)
    out = []
    for line in ax.get_lines():
        xy = line.get_transform().transform(np.column_stack([np.asarray(line.get_xdata(), float),
                                                             np.asarray(line.get_ydata(), float)]))
        out += [(x, y) for x, y in xy if legend.x0 <= x <= legend.x1 and legend.y0 <= y <= legend.y1]
    return out


def boxes_past_the_sides(ax_bar, ax_woe, renderer):
    """The boxes of `ax_bar` that reach past the left or right side of its axes, or over a tick label of the
    share axis (left) or the WOE axis (right): (index, what it reaches)."""
    frame = ax_bar.get_window_extent(renderer)
    boxes = [box_of(a, renderer) for a in ax_bar.texts if type(a).__name__ == "Annotation"]
    ticks = [t.get_window_extent(renderer) for ax in (ax_bar, ax_woe) for t in ax.get_yticklabels()
             if t.get_visible() and t.get_text()]
    out = [(i, "side") for i, b in enumerate(boxes) if b.x0 < frame.x0 - 0.5 or b.x1 > frame.x1 + 0.5]
    return out + [(i, "tick label") for i, b in enumerate(boxes) for t in ticks if covers(b, t)]


# ---------------------------------------------------------------- crowded charts: many bins, many groups


# Purposes of a credit sample: twelve categories, one name longer than 20 characters.
PURPOSES = ["radio/television", "furniture/equipment", "domestic appliances", "repairs/maintenance", "car (new)",
            "car (used)", "education", "vacation and travelling", "retraining", "business", "others",
            "consumer electronics"]


def crowded_bins():
    """Per-bin numbers of twelve purposes: neighbours of nearly one WOE, the first and last bins' labels at the
    chart's sides."""
    return credit_like_bins(labels=PURPOSES, woe=[-0.41, -0.12, 0.35, 0.37, 0.40, -0.75, 0.62, 0.60, -1.1, 0.05,
                                                  0.10, 0.12],
                            bad_rate=[0.22, 0.28, 0.37, 0.38, 0.39, 0.17, 0.44, 0.43, 0.11, 0.31, 0.32, 0.33],
                            n=[280, 181, 12, 22, 234, 103, 50, 9, 97, 12, 30, 40])


def texts_past_the_sides(texts, frame_ax, tick_axes, renderer):
    """The boxed texts that reach past the left or right side of `frame_ax`, or over a y tick label of one of
    `tick_axes`: (index, what it reaches)."""
    frame = frame_ax.get_window_extent(renderer)
    boxes = [box_of(t, renderer) for t in texts]
    ticks = [t.get_window_extent(renderer) for ax in tick_axes for t in ax.get_yticklabels()
             if t.get_visible() and t.get_text()]
    out = [(i, "side") for i, b in enumerate(boxes) if b.x0 < frame.x0 - 0.5 or b.x1 > frame.x1 + 0.5]
    return out + [(i, "tick label") for i, b in enumerate(boxes) for t in ticks if covers(b, t)]


def lines_not_told_apart(lines):
    """The lines that share their colour and line style with another, or that are drawn fainter than half
    opacity: groups a reader cannot tell apart."""
    from matplotlib.colors import to_hex
    keys = [(to_hex(ln.get_color()), ln.get_linestyle()) for ln in lines]
    return ([i for i, k in enumerate(keys) if keys.count(k) > 1]
            + [i for i, ln in enumerate(lines) if (1.0 if ln.get_alpha() is None else ln.get_alpha()) < 0.5])


def table_text_faults(table, renderer, smallest=6):
    """The cells of a drawn table whose text is set smaller than `smallest` points or runs past its cell."""
    out = []
    for key, cell in table.get_celld().items():
        text = cell.get_text()
        if not text.get_text():
            continue
        if text.get_fontsize() < smallest - 1e-9:
            out.append((key, "size", text.get_fontsize()))
        box, room = text.get_window_extent(renderer), cell.get_window_extent(renderer)
        if box.x0 < room.x0 - 0.5 or box.x1 > room.x1 + 0.5 or box.y0 < room.y0 - 0.5 or box.y1 > room.y1 + 0.5:
            out.append((key, "outside"))
    return out


def woe_segments(ax):
    """The straight pieces, on screen, of the lines of an axes that carry markers (its WOE lines, not its
    guides); a missing value breaks a line."""
    out = []
    for line in ax.get_lines():
        if line.get_marker() in (None, "", " ", "None") or line.get_linestyle() in ("None", "", " "):
            continue
        xy = line.get_transform().transform(np.column_stack([np.asarray(line.get_xdata(), float),
                                                             np.asarray(line.get_ydata(), float)]))
        out += [(p, q) for p, q in zip(xy[:-1], xy[1:]) if np.isfinite(p).all() and np.isfinite(q).all()]
    return out


def crosses(seg, box, by=0.5):
    """True when the straight piece `seg` runs through the extent `box` more than `by` pixels inside it."""
    (x0, y0), (x1, y1) = seg
    lo, hi = max(min(x0, x1), box.x0 + by), min(max(x0, x1), box.x1 - by)
    if lo > hi:
        return False
    ys = (y0, y1) if x1 == x0 else [y0 + (x - x0) * (y1 - y0) / (x1 - x0) for x in (lo, hi)]
    return min(ys) < box.y1 - by and max(ys) > box.y0 + by


def connector_segments(box):
    """The straight pieces, on screen, of an annotation's connector as last drawn."""
    xy = box.arrow_patch.get_path().vertices
    return list(zip(xy[:-1], xy[1:]))


def box_faults(ax_bar, ax_woe, renderer, others=()):
    """What keeps a bar-and-line chart's boxes from being read: two boxes over one another, a box over a WOE
    point, a WOE line (the WOE axes are drawn over the share axes) or a connector drawn over a box (one of a
    box drawn after it) through a box, a box over one of `others` (texts or a legend) or past the axes' top
    or bottom."""
    annotations = [a for a in ax_bar.texts if type(a).__name__ == "Annotation"]
    drawn_at = {id(a): (a.get_zorder(), k) for k, a in enumerate(annotations)}  # the order of drawing
    boxes = [box_of(a, renderer) for a in annotations]
    frame = ax_bar.get_window_extent(renderer)
    faults = [("boxes meet", p) for p in covered_pairs(boxes)]
    faults += [("box over point", i) for i, b in enumerate(boxes) for p in marker_extents(ax_woe, renderer)
               if covers(b, p)]
    faults += [("line through box", i) for i, b in enumerate(boxes) for s in woe_segments(ax_woe) if crosses(s, b)]
    faults += [("connector through box", (j, i)) for j, a in enumerate(annotations) for s in connector_segments(a)
               for i, b in enumerate(boxes)
               if drawn_at[id(a)] > drawn_at[id(annotations[i])] and crosses(s, b)]
    faults += [("box over text", i) for i, b in enumerate(boxes) for t in others
               if covers(b, t.get_window_extent(renderer))]
    faults += [("outside", i) for i, b in enumerate(boxes) if b.y0 < frame.y0 - 0.5 or b.y1 > frame.y1 + 0.5]
    return faults


def woe_rows(k):
    """One variable's table of `k` bins under the WOE charts' column names, WOE zigzagging."""
    n = np.linspace(80, 300, k)
    woe = np.where(np.arange(k) % 2, 1.5, -1.5) + np.linspace(-0.3, 0.3, k)
    bad = np.clip(0.3 + 0.1 * woe, 0.001, 0.999)
    return pd.DataFrame({"VAR": "x", "BIN_NUM": np.arange(1, k + 1),
                         "BIN_RANGE": [f"[{i * 1.5:.1f}, {(i + 1) * 1.5:.1f})" for i in range(k)],
                         "N": n, "N_BAD": n * bad, "AVG_BAD": bad, "LIFT": 1.0, "WOE": woe, "IV": 0.01})


def sketch_rows(k):
    """woe_rows under the second WOE chart module's column names."""
    out = woe_rows(k).rename(columns={"VAR": "Var_Name", "BIN_NUM": "Bin_No", "BIN_RANGE": "Bin_Value", "N": "n",
                                      "N_BAD": "n1", "AVG_BAD": "tr", "LIFT": "lift", "WOE": "woe", "IV": "iv"})
    return out.assign(p=out["n"] / out["n"].sum())
