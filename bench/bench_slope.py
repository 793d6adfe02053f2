"""Trend slope: calculate_slope_manual against the least-squares formula written with
numpy over the same column, and numpy.polyfit.

Prints the time ratio (reference / ours) and the peak traced memory of each side.
"""
import sys

import numpy as np
import pandas as pd

from _measure import best_of, peak
from Velmora.Core.Grademeter import calculate_slope_manual


def numpy_formula(df, col):
    y = np.array(df[col])
    x = np.arange(len(y))
    xd = x - np.mean(x)
    return np.sum(xd * (y - np.mean(y))) / np.sum(xd**2)


def polyfit(df, col):
    y = np.array(df[col])
    return np.polyfit(np.arange(len(y)), y, 1)[0]
def main(n=5_000_000):
    rng = np.random.default_rng(7)
    df = pd.DataFrame({"f": rng.normal(size=n) + 1e-6 * np.arange(n), "i": rng.integers(0, 1000, n)})
    print(f"{n} rows; column memory {df['f'].nbytes / 2**20:.1f} MiB")
    print(f"{'column / reference':<24}{'ours s':>9}{'ref s':>9}{'ratio':>8}{'peak MiB ours/ref':>22}")
    for col in ("f", "i"):
        for name, ref in (("numpy formula", numpy_formula), ("polyfit", polyfit)):
            ours, t_ours = best_of(calculate_slope_manual, df, col)
            expected, t_ref = best_of(ref, df, col)
            assert np.isclose(ours, expected, rtol=1e-8, atol=1e-15), (ours, expected)
            m_ours, m_ref = peak(calculate_slope_manual, df, col), peak(ref, df, col)
            print(f"{col + ' / ' + name:<24}{t_ours:9.4f}{t_ref:9.4f}{t_ref / t_ours:8.1f}x{m_ours:12.1f} / {m_ref:.1f}")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 5_000_000)
