"""Checks shared by the chart tests: pyplot's show replaced by a recorder, and a written PNG checked for its
size and for being drawn."""
import matplotlib.image as mpimg
import matplotlib.pyplot as plt
import numpy as np
import pytest


@pytest.fixture
def shown(monkeypatch, tmp_path):
    """Replaces pyplot's show: records the figure and the files already written when it runs."""
    seen = []

    def show(*args, **kwargs):
        fig = plt.gcf()
        seen.append({"fig": fig, "size": tuple(fig.get_size_inches()), "files": sorted(p.name for p in tmp_path.iterdir())})

    monkeypatch.setattr(plt, "show", show)
    return seen


def check_png(path, width_in, height_in, tight=True, label_height_in=0.0):
    """`label_height_in`: the height of tick labels turned upright, which a tight box adds below the axes."""
    img = mpimg.imread(path)
    h, w = img.shape[:2]
    dpi = plt.rcParams["figure.dpi"]
    if tight:  # a tight bounding box trims the margins and makes room for outer labels
        assert 0.7 * width_in * dpi < w < 1.2 * width_in * dpi
        assert 0.7 * height_in * dpi < h < (1.2 * height_in + label_height_in) * dpi
    else:
        assert (w, h) == (round(width_in * dpi), round(height_in * dpi))
    assert count_colours(img) > 20  # drawn, not a blank canvas


def count_colours(img):
    """Number of distinct RGB colours of an image as imread gives it (alpha left out).

    imread gives an 8-bit PNG as k / 255 in float32, so the three bytes of a pixel are one 24-bit code and a
    table of 2**24 flags counts the codes in one pass; numpy's unique of rows sorts them as records instead,
    which takes seconds on a chart of a few million pixels. Anything else is counted by unique itself."""
    pixels = img[..., :3].reshape(-1, 3)
    if not len(pixels):
        return 0
    codes = np.rint(pixels * 255).astype(np.uint32)
    if codes.max() > 255 or not np.array_equal(np.divide(codes, 255, dtype=np.float32), pixels):
        return len(np.unique(pixels, axis=0))
    seen = np.zeros(1 << 24, dtype=bool)
    seen[(codes[:, 0] << 16) | (codes[:, 1] << 8) | codes[:, 2]] = True
    return int(np.count_nonzero(seen))


def drawn(fig):
    """Lays a figure out on an Agg canvas (a closed figure has lost its own on newer Matplotlib) as a drawing
    lays it out, with the renderer's painting turned off, and gives the canvas's renderer. Every artist then
    has the extent a drawing gives it (tick labels, legends, tables and boxes in their places): the checks
    read extents, and no pixel, so the figure is not painted for them."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    if not isinstance(fig.canvas, FigureCanvasAgg):
        FigureCanvasAgg(fig)
    renderer = fig.canvas.get_renderer()
    with renderer._draw_disabled():
        fig.draw(renderer)
    return renderer


def upright_label_height(fig):
    """Inches taken by the tallest x tick label turned upright in a figure (0 when none is turned)."""
    renderer = drawn(fig)
    heights = [t.get_window_extent(renderer).height for ax in fig.axes for t in ax.get_xticklabels()
               if t.get_visible() and t.get_rotation() == 90]
    return max(heights, default=0.0) / fig.dpi


def drawn_points(ax, renderer=None, bar_tops=False):
    """Display coordinates of what an axes draws in data units: the vertices of its lines (vertical guides
    across the whole height left out), and the corners of its bars and patches; with `bar_tops`, only the
    left end, middle and right end of the upper edge of each bar that has an area (what a box laid over a bar
    hides of its height). Measured with `renderer` (default: the figure's canvas's)."""
    pts = []
    for line in ax.lines:
        xy = np.asarray(line.get_xydata(), dtype=float)
        if not line.get_visible() or not len(xy):
            continue
        shown = line.get_transform().transform(xy)
        if not np.allclose(shown[:, 1], ax.transData.transform(xy)[:, 1], equal_nan=True):
            continue  # y in axes units (axvline): no limit moves it
        pts.append(shown)
    renderer = ax.figure.canvas.get_renderer() if renderer is None else renderer
    for patch in ax.patches:
        if patch.get_visible():
            b = patch.get_window_extent(renderer)
            if bar_tops and b.width > 0 and b.height > 0:
                pts.append(np.array([[b.x0, b.y1], [(b.x0 + b.x1) / 2, b.y1], [b.x1, b.y1]]))
            elif not bar_tops and b.width > 0:
                pts.append(np.array([[b.x0, b.y0], [b.x1, b.y0], [b.x0, b.y1], [b.x1, b.y1]]))
    pts = np.concatenate(pts) if pts else np.empty((0, 2))
    return pts[np.isfinite(pts).all(axis=1)]


def assert_data_inside(fig, tol=1e-6):
    """Every line vertex, bar and patch of every axes lies within the axes' limits."""
    for ax in fig.axes:
        shown = drawn_points(ax)
        pts = ax.transAxes.inverted().transform(shown) if len(shown) else np.empty((0, 2))
        assert ((pts >= -tol) & (pts <= 1 + tol)).all(), (ax.get_title(), ax.get_ylabel(), ax.get_xlim(), ax.get_ylim())


def assert_legends_clear(fig, pad=0.0, draw=True):
    """No line vertex or bar of an axes drawn in a legend's place lies behind the legend."""
    renderer = drawn(fig) if draw else fig.canvas.get_renderer()
    for owner in fig.axes:
        legend = owner.get_legend()
        if legend is None:
            continue
        box = legend.get_window_extent(renderer)
        for ax in fig.axes:
            if not ax.bbox.contains(*box.corners().mean(axis=0)):
                continue
            pts = drawn_points(ax)
            lines = [line for line in ax.lines if len(line.get_xydata())]
            # lines also where they cross the legend's left and right edges
            for line in lines:
                shown = line.get_transform().transform(np.asarray(line.get_xydata(), dtype=float))
                if not np.allclose(shown[:, 1], ax.transData.transform(line.get_xydata())[:, 1], equal_nan=True):
                    continue
                x, y = shown[:, 0], shown[:, 1]
                order = np.argsort(x, kind="stable")
                if len(x) > 1:
                    edges = np.array([box.x0, box.x1])
                    inside = (edges >= x.min()) & (edges <= x.max())
                    ys = np.interp(edges[inside], x[order], y[order])
                    pts = np.concatenate([pts, np.column_stack([edges[inside], ys])])
            within = pts[(pts[:, 0] >= box.x0 + pad) & (pts[:, 0] <= box.x1 - pad)]
            behind = within[(within[:, 1] > box.y0 + pad) & (within[:, 1] < box.y1 - pad)]
            assert not len(behind), (legend.get_texts()[0].get_text(), ax.get_ylim(), behind[:3])


def assert_tick_labels_apart(ax, draw=True):
    """The visible x tick labels of an axes do not overlap each other."""
    renderer = drawn(ax.figure) if draw else ax.figure.canvas.get_renderer()
    boxes = [t.get_window_extent(renderer) for t in ax.get_xticklabels() if t.get_visible() and t.get_text()]
    for i, a in enumerate(boxes):
        for b in boxes[i + 1:]:
            assert not a.overlaps(b), (a, b)


def assert_in_sight(fig):
    """All a figure draws is in sight: data inside the axes, legends clear of data, tick labels apart."""
    drawn(fig)
    assert_data_inside(fig)
    assert_legends_clear(fig, draw=False)
    for ax in fig.axes:
        assert_tick_labels_apart(ax, draw=False)


def assert_markers_below_top(fig):
    """No marker of a line reaches past the top of its axes: a point at the top limit keeps its whole marker."""
    drawn(fig)
    for ax in fig.axes:
        top = ax.bbox.y1
        for line in ax.lines:
            if line.get_marker() in (None, "None", "", " ") or not line.get_visible() or not len(line.get_xydata()):
                continue
            radius = line.get_markersize() * fig.dpi / 72 / 2
            shown = line.get_transform().transform(np.asarray(line.get_xydata(), dtype=float))
            shown = shown[np.isfinite(shown).all(axis=1)]
            assert (shown[:, 1] + radius <= top + 1e-6).all(), (line.get_label(), ax.get_ylim())
