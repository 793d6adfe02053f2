import copy
import functools
import importlib.machinery
import inspect
import pickle
import pydoc
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest

from Velmora.Eval import curvebench as cb

WRAPPED = ["calc_pr", "summarize_pr", "calc_roc", "summarize_roc", "calc_equid_dist", "calc_equid_pct",
           "calc_fixed_pct", "summarize_pct", "calc_lift_apt"]
PLAIN = ["__agg", "__calc_digit_max", "__calc_digit_min", "resturct_gains"]
PUBLIC_ORDER = ["calc_pr", "summarize_pr", "plot_pr_curve", "calc_roc", "plot_ks_curve", "plot_roc_curve",
                "calc_equid_dist", "plot_kde_curve", "plot_dist_curve", "calc_equid_pct", "summarize_pct",
                "plot_pct_curve", "evaluate_performance", "evaluate_distribution", "comparison_performance",
                "calc_lift_apt"]


def test_loading_binds_the_libraries():
    from sklearn.metrics import auc, precision_recall_curve, roc_curve
    import matplotlib.pyplot as plt
    import seaborn as sns

    assert cb.__file__.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES))
    assert cb.np is np and cb.pd is pd and cb.sns is sns and cb.plt is plt
    assert cb.roc_curve is roc_curve and cb.precision_recall_curve is precision_recall_curve and cb.auc is auc
    assert cb.wraps is functools.wraps


def test_public_names_follow_the_published_order():
    # The names the module defines, in the published order (the charts and drivers come later).
    assert cb.__all__ == [n for n in PUBLIC_ORDER if hasattr(cb, n)]
    assert set(WRAPPED) - {"summarize_roc", "calc_fixed_pct"} <= set(cb.__all__)
    ns = {}
    exec("from Velmora.Eval.curvebench import *", ns)
    assert sorted(k for k in ns if k != "__builtins__") == sorted(cb.__all__)
    for hidden in ["summarize_roc", "calc_fixed_pct", "resturct_gains", "timeit_decorator", "palette",
                   "fontdicts"]:
        assert hidden not in ns and hasattr(cb, hidden)


def test_loading_changes_no_process_wide_state():
    # The libraries the module binds are imported first: what they do on import is theirs.
    code = textwrap.dedent("""
        import logging, warnings
        import matplotlib, matplotlib.pyplot, numpy, pandas as pd, seaborn, sklearn.metrics

        def state():
            return (list(warnings.filters), list(logging.getLogger().handlers), logging.getLogger().level,
                    {k: v for k, v in dict.items(matplotlib.rcParams) if k != "backend"},
                    matplotlib.rcParams._get_backend_or_none(), pd.get_option("mode.chained_assignment"),
                    pd.get_option("future.no_silent_downcasting"), pd.get_option("display.max_columns"))

        before = state()
        import Velmora.Eval.curvebench
        assert state() == before
        assert matplotlib.rcParams._get_backend_or_none() is None
    """)
    subprocess.run([sys.executable, "-c", code], check=True)


def test_palette_and_fontdicts():
    assert list(cb.palette) == ["ClassicBlueRedGrey", "ClassicGreyRed", "Colors", "MorandiDark"]
    assert cb.palette["ClassicBlueRedGrey"] == ["#0099CC", "#FF6666", "#CCCCCC"]
    assert cb.palette["ClassicGreyRed"] == ["#333333", "#CC0033"]
    assert cb.palette["Colors"] == ["#0099CC", "#FF6666", "#99CC99", "#FF9966"]
    assert cb.palette["MorandiDark"] == ["#965454", "#656565", "#6b5152"]
    assert list(cb.fontdicts) == ["sub", "main"]
    assert cb.fontdicts["sub"] == {"suptitle": {"size": 16, "weight": "bold"}, "subtitle": {"size": 14},
                                   "axislabel": {"size": 12}, "legend": {"size": 10}}
    assert cb.fontdicts["main"] == {"suptitle": {"size": 20, "weight": "bold"}, "subtitle": {"size": 17},
                                    "axislabel": {"size": 14}, "legend": {"size": 14}}
    assert list(cb.fontdicts["main"]) == ["suptitle", "subtitle", "axislabel", "legend"]
    assert list(cb.fontdicts["sub"]["suptitle"]) == ["size", "weight"]


def test_signatures():
    sig = {name: str(inspect.signature(getattr(cb, name))) for name in WRAPPED + PLAIN}
    assert sig == {
        "calc_pr": "(y_true, y_score)",
        "summarize_pr": "(pr_df)",
        "calc_roc": "(y_true, y_score)",
        "summarize_roc": "(roc_df)",
        "__agg": "(df)",
        "__calc_digit_max": "(value)",
        "__calc_digit_min": "(value)",
        "calc_equid_dist": "(y_true, y_score, y_group=None, bins=10)",
        "calc_equid_pct": "(y_true, y_score, y_group=None, bins=10, ascending=True)",
        "calc_fixed_pct": "(y_true, y_score, y_group=None, bin_edges=None, ascending=True)",
        "summarize_pct": "(pct_df, ascending=True)",
        "resturct_gains": "(gains_table)",
        "calc_lift_apt": "(y_true, y_score, start, stop, step, score_ascending=True)",
    }
    assert str(inspect.signature(cb.timeit_decorator)) == "(func)"
    assert cb.calc_equid_pct.__doc__.startswith("将Score严格的等分分组, 计算各组统计量.")
    assert cb.calc_fixed_pct.__doc__.startswith("使用固定Score边界分组, 计算各组统计量.")
    assert cb.summarize_pct.__doc__.startswith("统计等分分组信息.")
    assert cb.calc_lift_apt.__doc__.startswith("给定Lift取值范围, 求解Lift表.")


@pytest.mark.parametrize("name", WRAPPED)
def test_wrapped_functions(name):
    f = getattr(cb, name)
    inner = f.__wrapped__
    assert f.__name__ == inner.__name__ == f.__qualname__ == name and f.__annotations__ == {}
    assert f.__doc__ == inner.__doc__ and f.__module__ == inner.__module__ == "Velmora.Eval.curvebench"
    assert inspect.isroutine(f) and not hasattr(inner, "__wrapped__")
    # help() shows the wrapped function's signature and docstring
    shown = pydoc.render_doc(f, renderer=pydoc.plaintext)
    assert f"\n{name}{inspect.signature(inner)}\n" in shown and inner.__doc__.splitlines()[0] in shown
    assert pickle.loads(pickle.dumps(f)) is f and copy.copy(f) is f
    with pytest.raises(TypeError, match=rf"^{name}\(\) got an unexpected keyword argument 'nope'$"):
        f(nope=1)


@pytest.mark.parametrize("name", PLAIN)
def test_plain_functions_are_not_wrapped(name):
    f = getattr(cb, name)
    assert not hasattr(f, "__wrapped__") and f.__name__ == name


def test_wrapper_passes_calls_through(capsys, caplog):
    y, s = np.array([0, 1, 0, 1, 1, 0]), np.array([0.1, 0.9, 0.3, 0.6, 0.4, 0.2])
    with caplog.at_level("DEBUG"):
        wrapped = cb.calc_equid_pct(y, s, bins=3)
        direct = cb.calc_equid_pct.__wrapped__(y, s, bins=3)
    pd.testing.assert_frame_equal(wrapped, direct)
    assert capsys.readouterr() == ("", "") and caplog.records == []


def test_timeit_decorator_on_any_callable():
    def f(a, b=2):
        """adds"""
        return a + b

    f.extra = "kept"
    g = cb.timeit_decorator(f)
    assert g(1) == 3 and g(a=1, b=5) == 6
    assert g.__name__ == "f" and g.__doc__ == "adds" and g.__wrapped__ is f and g.extra == "kept"
    assert str(inspect.signature(g)) == "(a, b=2)"
    # every argument reaches the function as given, keywords named like the wrapper's own included
    assert cb.timeit_decorator(lambda *a, **kw: (a, kw))(1, self=2, func=3) == ((1,), {"self": 2, "func": 3})

    class Holder:
        method = cb.timeit_decorator(lambda self, x: (self, x))

    h = Holder()
    assert h.method(4) == (h, 4)
    with pytest.raises(ZeroDivisionError):
        cb.timeit_decorator(lambda: 1 / 0)()
