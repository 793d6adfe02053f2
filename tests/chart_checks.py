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


def check_png(path, width_in, height_in, tight=True):
    img = mpimg.imread(path)
    h, w = img.shape[:2]
    dpi = plt.rcParams["figure.dpi"]
    if tight:  # a tight bounding box trims the margins and makes room for outer labels
        assert 0.7 * width_in * dpi < w < 1.2 * width_in * dpi and 0.7 * height_in * dpi < h < 1.2 * height_in * dpi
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
