"""Means taken as numpy adds up: under a numpy whose sum takes neither order the kernels know, the
band means and the grouped means and deviations are numpy's own sums."""
import subprocess
import sys
import textwrap
from pathlib import Path

TESTS = str(Path(__file__).parent.parent)


def test_means_follow_a_numpy_summing_in_another_order():
    code = f"""
        import functools, operator, sys, warnings
        import numpy as np, pandas as pd
        sys.path.insert(0, {TESTS!r})
        from numpy_sums import mixed_values, moments
        from Velmora.Core import Cutwright as cw
        from Velmora.Eval import Gainsmith as gs
        from Velmora.Feature.Spreadscope import proc_means_by_grp

        plain_sum = np.sum
        def backwards(a):  # one value after the other, from the last
            return functools.reduce(operator.add, np.asarray(a)[::-1].tolist(), 0.0)
        def other_sum(a, *args, **kwargs):
            if type(a) is np.ndarray and a.dtype == np.float64 and a.ndim == 1 and not args and not kwargs:
                return backwards(a)
            return plain_sum(a, *args, **kwargs)
        np.sum = other_sum  # before either module's first sum

        rng = np.random.default_rng(3)
        g = rng.permutation(np.repeat([0, 1], [10, 9000]))
        df = pd.DataFrame({{"g": g, "x": mixed_values(rng, len(g)), "y": (rng.random(len(g)) < 0.3) * 1.0}})
        got = proc_means_by_grp(df, ["x"], ["g"])[["MEAN", "STD"]].to_numpy().tolist()
        want = [list(moments(v, backwards)) for _, v in df.groupby("g")["x"]]
        assert got == want, (got, want)
        # the case shows: numpy's sums in its pairwise order give the large group other figures
        assert want[1] != list(moments(df.x[df.g == 1], plain_sum))

        table = gs._get_gains_table_scr(df.copy(), "x", "y", nbins=2, min_bin_prop=0.01)
        b, _ = cw.super_binning(df.copy(), "x", "y", return_edges=True, ascending=False, include_missing=True,
                                nbins=2, min_bin_prop=0.01)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # the band of missing scores has no mean
            want = [backwards(v.fillna(0.0).to_numpy()) / v.count()
                    for _, v in b.groupby(["_bin_num", "_bin_range"], dropna=False)["x"]]
        np.testing.assert_array_equal(table["AVG_SCORE"].to_numpy(), want)
        print("ok")
    """
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True)
    assert out.stdout.strip() == "ok", out.stderr
