"""A chart is laid out by measuring its texts on the renderer and painted when it is saved: the layout (tick labels
turned, boxes and point labels placed, legends and tables given room, the figure grown) paints nothing."""
import matplotlib.figure
import matplotlib.text
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from Velmora.WOE import Trendcanvas as tc
from Velmora.WOE import barsketch as bs
from Velmora.WOE import Stepforge as sf
from stepforge_charts_data import demo_frame
from woe_chart_checks import sketch_rows, woe_rows

pytestmark = pytest.mark.layout


def watch_passes(monkeypatch, seen, record, after_save=None):
    """Appends record(figure, renderer) to `seen` for each pass through a figure before the figure is saved,
    and after_save(figure, renderer) for each pass once it is being saved, when given (None is not
    appended)."""
    real_draw, real_save = matplotlib.figure.Figure.draw, matplotlib.figure.Figure.savefig

    def draw(self, renderer):
        how = after_save if getattr(self, "_saved_here", False) else record
        item = how(self, renderer) if how is not None else None
        if item is not None:
            seen.append(item)
        return real_draw(self, renderer)

    def savefig(self, *args, **kwargs):
        self._saved_here = True
        return real_save(self, *args, **kwargs)

    monkeypatch.setattr(matplotlib.figure.Figure, "draw", draw)
    monkeypatch.setattr(matplotlib.figure.Figure, "savefig", savefig)


@pytest.fixture(scope="module")
def fitted():
    """One feature with special values, and groups."""
    df = demo_frame(n=1500)
    return sf.MonotoneWOEBinner(["x"], "y", n_init_bins=8, special_values=[-999, np.nan]).fit(df), df


def draw(chart, fitted, tmp_path):
    if chart == "Trendcanvas.plot_woe":
        tc.plot_woe(woe_rows(6), to_show=False, save_dir=str(tmp_path))
    elif chart == "barsketch.plot_woe":
        bs.plot_woe(sketch_rows(6), to_show=False, save_dir=str(tmp_path))
    else:
        b, df = fitted
        if chart.endswith("grown"):  # grows step by step, laid out at each size
            b.plot_woe_graph(str(tmp_path), dpi=40, figsize=(2.5, 2))
        else:
            b.plot_woe_graph(str(tmp_path), group_name="g", _df_for_group=df, bar_mode="small_multiples", dpi=40)


CHARTS = ["Trendcanvas.plot_woe", "barsketch.plot_woe", "binner overall, grown", "binner small multiples"]


@pytest.fixture(scope="module")
def painted(fitted, tmp_path_factory):
    """painted(chart): each chart drawn once for the tests below, and (the files it saved, for each pass through
    a figure that paints (the renderer's painting not turned off) whether the figure was being saved).
    drawing(chart): what the same drawing showed besides: the figure's size at each pass before the save, each
    box painted (whether it had its connector's properties and its connector), and the figures closed."""
    done = {}

    def draw_once(chart):
        if chart not in done:
            seen, sizes, boxes, closed = [], [], [], []
            folder = tmp_path_factory.mktemp("painted")
            real_paint, real_close = matplotlib.text.Annotation.draw, plt.close

            def paint(self, renderer):
                if "draw_path" not in vars(renderer):  # painting not turned off
                    boxes.append((self.arrowprops is not None, self.arrow_patch is not None))
                return real_paint(self, renderer)

            def before_save(fig, renderer):
                sizes.append(tuple(fig.get_size_inches()))
                # painting turned off puts a no-op in the renderer's instance
                return "draw_path" not in vars(renderer) or None

            with pytest.MonkeyPatch.context() as mp:
                watch_passes(mp, seen, before_save,
                             after_save=lambda fig, renderer: "draw_path" not in vars(renderer) and "saved" or None)
                mp.setattr(matplotlib.text.Annotation, "draw", paint)
                mp.setattr(plt, "close", lambda fig=None: (closed.append(fig), real_close(fig)))
                draw(chart, fitted, folder)
            done[chart] = {"files": list(folder.rglob("*.png")), "passes": seen, "sizes": sizes, "boxes": boxes,
                           "closed": closed}
        return done[chart]

    def passes(chart):
        one = draw_once(chart)
        return list(one["files"]), list(one["passes"])

    passes.drawing = lambda chart: {k: list(v) for k, v in draw_once(chart).items()}
    return passes


@pytest.mark.parametrize("chart", CHARTS)
def test_a_chart_is_laid_out_without_painting(chart, painted):
    """The passes through the figure before it is saved (the layout's own) paint nothing."""
    files, passes = painted(chart)
    assert files and [p for p in passes if p != "saved"] == []


@pytest.mark.parametrize("chart", CHARTS)
def test_a_saved_chart_is_painted_once(chart, painted):
    """Saving paints the figure once, and nothing paints it again after."""
    files, passes = painted(chart)
    assert len(files) == len(passes) == 1


@pytest.mark.parametrize("chart", ["Trendcanvas.plot_woe", "barsketch.plot_woe"])
def test_a_bar_and_line_chart_is_laid_out_once_however_it_grows(chart, tmp_path, monkeypatch):
    """Twelve zigzagging bins: the tick labels turn, the table widens the figure and the point labels grow it
    three times; every text is measured where it stands, so the figure is laid out once (its tick labels)
    before the save, at no size again."""
    layouts = []
    watch_passes(monkeypatch, layouts, lambda fig, renderer: tuple(fig.get_size_inches()))
    if chart == "Trendcanvas.plot_woe":
        tc.plot_woe(woe_rows(12), to_show=False, save_dir=str(tmp_path))
    else:
        bs.plot_woe(sketch_rows(12), to_show=False, save_dir=str(tmp_path))
    saved = [f for f in plt.get_fignums()]  # closed after the save
    assert list(tmp_path.rglob("*.png")) and not saved
    assert layouts == [(12.0, 5.0)]


@pytest.mark.parametrize("chart", ["Trendcanvas.plot_woe", "barsketch.plot_woe"])
def test_the_side_table_is_placed_for_the_painting_alone(chart, tmp_path, monkeypatch):
    """Saving tight lays the figure out for its tight box, painting nothing: the side table (30 rows) places its
    cells when that box measures it, so it is drawn only by the painting, and the saved file holds it whole. The
    table and the figure keep their own methods after."""
    import matplotlib.table
    real_draw, real_save = matplotlib.table.Table.draw, matplotlib.figure.Figure.savefig
    drawn, saved, figures = [], [], []

    def draw(self, renderer):
        drawn.append("draw_path" not in vars(renderer))  # painting not turned off
        return real_draw(self, renderer)

    def savefig(self, *args, **kwargs):
        figures.append(self)
        out = real_save(self, *args, **kwargs)
        renderer = self.canvas.get_renderer()
        tables = [t for ax in self.axes for t in ax.tables]
        tight = matplotlib.figure.Figure.get_tightbbox(self, renderer).transformed(self.dpi_scale_trans)
        saved.append((tight, [matplotlib.table.Table.get_window_extent(t, renderer) for t in tables], tables))
        return out

    monkeypatch.setattr(matplotlib.table.Table, "draw", draw)
    monkeypatch.setattr(matplotlib.figure.Figure, "savefig", savefig)
    if chart == "Trendcanvas.plot_woe":
        tc.plot_woe(woe_rows(30), to_show=False, save_dir=str(tmp_path))
    else:
        bs.plot_woe(sketch_rows(30), to_show=False, save_dir=str(tmp_path))
    assert list(tmp_path.rglob("*.png")) and drawn == [True]
    (tight, boxes, tables), = saved
    assert tables and all(tight.x0 - 1 <= b.x0 and b.x1 <= tight.x1 + 1 and tight.y0 - 1 <= b.y0 and
                          b.y1 <= tight.y1 + 1 for b in boxes)
    assert all("get_window_extent" not in vars(t) and "draw" not in vars(t) for t in tables)
    assert all("get_tightbbox" not in vars(f) for f in figures)


@pytest.mark.parametrize("chart", ["binner overall, grown", "binner small multiples"])
def test_the_painted_boxes_keep_their_connectors(chart, painted):
    """The layout measures the boxes without their connectors; each box is painted with its connector, and the
    figure measures itself as Matplotlib's own figure does again once saved."""
    drawing = painted.drawing(chart)
    painted_boxes, closed = drawing["boxes"], drawing["closed"]
    assert painted_boxes and all(a and b for a, b in painted_boxes)
    assert closed and all("get_tightbbox" not in vars(f) for f in closed if f is not None)


@pytest.mark.parametrize("mode", ["pooled", "clustered"])
def test_a_grouped_chart_is_saved_with_its_legend(mode, fitted, tmp_path, monkeypatch):
    """The legend beside a grouped chart is left out of the layout while the plot takes the room left of it;
    the file saved with a tight box still holds the legend whole."""
    saved = []
    real_save = matplotlib.figure.Figure.savefig

    def savefig(self, *args, **kwargs):
        renderer = self.canvas.get_renderer()
        tight = self.get_tightbbox(renderer).transformed(self.dpi_scale_trans)  # inches to pixels
        legends = [ax.get_legend().get_window_extent(renderer) for ax in self.axes if ax.get_legend() is not None]
        saved.append((tight, legends))
        return real_save(self, *args, **kwargs)

    monkeypatch.setattr(matplotlib.figure.Figure, "savefig", savefig)
    b, df = fitted
    b.plot_woe_graph(str(tmp_path), group_name="g", _df_for_group=df, bar_mode=mode, dpi=40)
    assert saved and all(legends for _, legends in saved)
    for tight, legends in saved:
        for box in legends:
            assert tight.x0 - 1 <= box.x0 and box.x1 <= tight.x1 + 1 and tight.y0 - 1 <= box.y0 and box.y1 <= tight.y1 + 1


@pytest.mark.parametrize("figsize", [(2.5, 2), (9, 6)])
def test_the_binner_chart_is_laid_out_twice_at_the_size_it_keeps(figsize, fitted, painted, tmp_path, monkeypatch):
    """At the size it keeps, the overall chart is laid out for its boxes and for the last look at what is crowded:
    its tick labels (they turn upright) are measured where their axis puts them, without a layout, and giving the
    rest room measures on the boxes' layout, where only the boxes moved, and lays nothing out again."""
    if figsize == (2.5, 2):  # the chart the tests above read: drawn once for all of them
        drawing = painted.drawing("binner overall, grown")
        files, layouts = drawing["files"], drawing["sizes"]
    else:
        layouts = []
        watch_passes(monkeypatch, layouts, lambda fig, renderer: tuple(fig.get_size_inches()))
        fitted[0].plot_woe_graph(str(tmp_path), dpi=40, figsize=figsize)
        files = list(tmp_path.rglob("*.png"))
    assert files and layouts
    assert layouts.count(layouts[-1]) == 2
