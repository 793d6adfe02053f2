"""Where the layout rule puts a point label that has one clear side, and a legend that goes below its axes:
on a figure drawn here, so that each place is the rule's own choice."""
import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pytest  # noqa: E402

from Velmora.Core import _glueprobe as probe  # noqa: E402

pytestmark = pytest.mark.layout


@pytest.fixture
def fig():
    figure = plt.figure(figsize=(6, 4), dpi=100)
    yield figure
    plt.close(figure)


@pytest.mark.parametrize("height, side", [(9.8, "below"), (0.2, "above")])
def test_a_label_on_a_flat_line_at_the_edge_takes_the_one_clear_side(fig, height, side):
    # A flat line along the top (bottom) edge: the label of its middle point covers the neighbouring points on
    # the point and beside it, and finds no room on the edge's side: the one clear spot is straight across.
    ax = fig.add_subplot()
    ax.set_xlim(0, 10)
    ax.set_ylim(0, 10)
    xs = np.arange(3.0, 7.01, 0.5)
    ax.plot(xs, np.full(len(xs), height), marker="o")
    label = ax.annotate("-0.123 (45.67%)", (5.0, height), ha="center", va="center")
    probe.lay_out(fig, ax, [label])
    renderer = fig.canvas.get_renderer()
    box = label.get_window_extent(renderer)
    px, py = ax.transData.transform((5.0, height))
    assert abs((box.x0 + box.x1) / 2 - px) < 1.0  # straight across, not at a corner
    assert (box.y1 < py) if side == "below" else (box.y0 > py)
    frame = ax.bbox
    assert frame.x0 <= box.x0 and box.x1 <= frame.x1 and frame.y0 <= box.y0 and box.y1 <= frame.y1
    assert label.get_text() == "-0.123 (45.67%)"


def test_a_legend_that_goes_below_its_axes_keeps_its_padding(fig):
    # Data in every corner and along every side: the legend finds no empty room inside and goes below the
    # axes, under their tick labels and axis label, with the rule's padding (4 points) between them.
    ax = fig.add_subplot()
    grid = np.linspace(0, 1, 25)
    gx, gy = np.meshgrid(grid, grid)
    ax.plot(gx.ravel(), gy.ravel(), "o", markersize=3, label="a series with a rather long name")
    ax.set_xlabel("score band")
    ax.legend(loc="upper right")
    probe.lay_out(fig, ax)
    renderer = fig.canvas.get_renderer()
    legend = ax.get_legend().get_window_extent(renderer)
    axis = ax.xaxis.get_tightbbox(renderer)
    pad = 4.0 * fig.dpi / 72.0
    assert legend.y1 < ax.bbox.y0
    assert axis.y0 - legend.y1 >= pad - 0.5
    # and the figure holds it
    assert legend.y0 >= -0.5
