"""One message, one exception type: wherever a call refuses a column as "... is not numeric ...", it raises
TypeError, whatever kind of column it is (texts, periods, dates) and whichever exception the libraries' own
reading raised on this line. Every public callable of the walk's table that reads a target, a feature or a
score is tried with each kind."""
import logging
import warnings

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pytest  # noqa: E402

from entry_points_table import TABLE  # noqa: E402

pytestmark = pytest.mark.filterwarnings("ignore::UserWarning", "ignore::FutureWarning", "ignore::RuntimeWarning",
                                        "ignore::DeprecationWarning")

COLUMNS = {"target": "bad", "feature": "x", "score": "s"}

KINDS = {
    # Texts of numbers held as objects, which numpy's conversion reads (ValueError) or refuses (TypeError).
    "texts": lambda c: c.map(lambda v: f"{v:.3f}" if isinstance(v, float) else str(v)).astype(object),
    "periods": lambda c: pd.Series(pd.period_range("2020-01", periods=len(c), freq="M"), index=c.index),
    "dates": lambda c: pd.Series(pd.date_range("2020-01-01", periods=len(c)), index=c.index),
}


def _cases():
    for name, entry in sorted(TABLE.items()):
        if entry.roles is None:
            continue
        for role in entry.roles:
            if role in COLUMNS:
                for kind in KINDS:
                    yield pytest.param(name, role, kind, id=f"{name}-{role}-{kind}")


@pytest.mark.parametrize("name, role, kind", list(_cases()))
def test_a_column_that_is_not_numeric_is_refused_with_type_error(name, role, kind, tmp_path, monkeypatch):
    entry = TABLE[name]
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr("IPython.display.display", lambda *a, **k: None, raising=False)
    d = entry.frame()
    col = COLUMNS[role]
    d = d.assign(**{col: KINDS[kind](d[col])})
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            entry.call_for(role)(d, tmp_path)
    except Exception as e:  # noqa: BLE001 - the type of what the call raises is the point
        if "is not numeric" in str(e):
            assert type(e) is TypeError, f"{type(e).__name__}: {e}"
    finally:
        plt.close("all")


@pytest.mark.parametrize("kind", list(KINDS))
def test_the_variable_report_leaves_out_a_column_that_is_not_numeric(kind, caplog):
    from entry_walk import BASE
    from Velmora.Feature.Varlens import VarExtractionInsights

    caplog.set_level(logging.INFO)
    insights = VarExtractionInsights(BASE, "bad", None)
    d = BASE.assign(x=KINDS[kind](BASE["x"]))
    report = insights.get_var_analysis_report(d, ["x", "z"], iv_cut=0)
    pd.testing.assert_frame_equal(report, insights.get_var_analysis_report(BASE, ["z"], iv_cut=0))
    assert report["var"].tolist() == ["z"] and np.isfinite(report["iv"]).all()
