"""Checks shared by the tests of the two WOE bar-and-line chart modules: pyplot's show replaced by a
recorder, and a written 12 x 5 inch chart checked for its size and for being drawn."""
import matplotlib.image as mpimg
import matplotlib.pyplot as plt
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
