"""numpy's two orders of adding up a float64 array, written out with numpy's sums of runs of at
most 8192 values (which every release adds pairwise alike), and values on which they differ."""
import numpy as np

BLOCK = 8192


def blocked(a):
    """Pairwise sums of blocks of 8192 values, added in turn."""
    total = 0.0
    for i in range(0, len(a), BLOCK):
        total += float(np.sum(a[i:i + BLOCK]))
    return total


def pairwise(a):
    """One pairwise sum of the whole array: halves cut at a multiple of 8."""
    if len(a) <= BLOCK:
        return float(np.sum(a))
    half = len(a) // 2
    half -= half % 8
    return pairwise(a[:half]) + pairwise(a[half:])


def mixed_values(rng, n, missing=0.1):
    """Values of mixed magnitudes (fractions and millions), a share of them missing."""
    x = rng.random(n) * rng.choice([1.0, 1e6], n) + rng.random(n) * 1e-3
    x[rng.random(n) < missing] = np.nan
    return x


def moments(x, add):
    """Mean and standard deviation of x as pandas takes them, its sums made by `add`: missing values,
    and their squared deviations, read as 0."""
    x = np.asarray(x, dtype=float)
    seen = ~np.isnan(x)
    count = seen.sum()
    mean = add(np.where(seen, x, 0.0)) / count
    return mean, float(np.sqrt(add(np.where(seen, (mean - x) ** 2, 0.0)) / (count - 1)))


def orders_differ(x):
    """The two orders give x another mean or standard deviation."""
    return moments(x, blocked) != moments(x, pairwise)
