"""Frames of whole-number scores and the same frames scaled to near the largest float, which must
bin alike: a value too large to have decimals is not rounded (rounding it as numpy does would
make it infinite), and the scaling by a power of two is exact."""
import numpy as np
import pandas as pd

# Whole numbers up to 2000 times this stay below the largest float (about 1.8e308).
HUGE = 2.0 ** 1013


def scaled_frames(kind="spread", dtype="float64", groups=1, n=401, seed=0):
    """A frame with whole-number scores "x" (-2000 to 2000, both ends present), a 0/1 target "y" and
    a group "g" ("a", "b", ... in blocks of n rows), and the same frame with "x" times HUGE. "two
    clusters" puts the scores at the two ends only (201 low, 200 high): neighbours more than the
    largest float apart, between which numpy's median interpolates.
    With 401 rows the 10th, 20th, 25th, ... percentiles of a block fall on values."""
    rng = np.random.default_rng(seed)
    rows = n * groups
    if kind == "spread":
        x = rng.integers(-2000, 2001, rows).astype(float)
        x[::n], x[1::n] = -2000.0, 2000.0
    else:  # the median's neighbours are the last low and the first high score
        x = np.concatenate([np.where(rng.permutation(n) <= n // 2, -2000.0, 2000.0) for _ in range(groups)])
    small = pd.DataFrame({"x": x, "y": (rng.random(rows) < 0.3).astype(int),
                          "g": np.repeat([chr(ord("a") + i) for i in range(groups)], n)})
    huge = small.assign(x=x * HUGE)
    return small.astype({"x": dtype}), huge.astype({"x": dtype})


def _edges_of_text(text):
    try:
        return [float(p) for p in str(text).strip("[]()").split(", ")]
    except ValueError:
        return [text]  # "Missing", "All": not an interval


def assert_scaled_like(small, huge, scaled=("MIN", "MAX", "AVG_SCORE")):
    """The result for the scaled frame equals that for the frame itself, with the columns `scaled`
    and the edges in interval texts (columns or index levels named "...range" or "...RANGE")
    multiplied by HUGE, bit for bit; every other value equal."""
    if isinstance(small, pd.Series):
        small, huge = small.to_frame(), huge.to_frame()
    small, huge = small.reset_index(), huge.reset_index()
    assert list(small.columns) == list(huge.columns)
    for col in small.columns:
        a, b = small[col], huge[col]
        if str(col) in scaled:
            np.testing.assert_array_equal(b.astype(float).to_numpy(), a.astype(float).to_numpy() * HUGE)
        elif str(col).lower().endswith("range"):
            for t_small, t_huge in zip(a, b):
                want = [e * HUGE if isinstance(e, float) else e for e in _edges_of_text(t_small)]
                assert _edges_of_text(t_huge) == want, (t_small, t_huge)
        else:
            pd.testing.assert_series_equal(a, b, check_exact=True)
