"""A column label that names two columns of the frame, in the WOE calls that read it by name: the
binding layer's ValueError naming the label on every library line, raised before any file is
written; a repeated label the call does not read changes nothing."""
import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pytest  # noqa: E402

from Velmora.WOE import Binwarden as bw  # noqa: E402
from Velmora.WOE import Oddsmap as om  # noqa: E402
from Velmora.WOE import Trendcanvas as tc  # noqa: E402

# The monotonicity notes of the mapping are logged warnings; pandas announces changes on some paths.
pytestmark = pytest.mark.filterwarnings("ignore::UserWarning", "ignore::FutureWarning")


def frame(n=300, seed=7):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n)
    return pd.DataFrame({"x": x, "y": (rng.random(n) < 0.2 + 0.3 * (x > 0)).astype(int),
                         "g": np.repeat(["a", "b"], [n // 2, n - n // 2]), "w": rng.normal(size=n)})


def repeated(df, label):
    """`df` with a second column labelled `label` (a copy of the first), placed first."""
    out = df.copy()
    out.insert(0, "__copy__", out[label])
    return out.rename(columns={"__copy__": label})


def message(label):
    return f"^column '{label}' is not one column: the frame has 2 columns labelled '{label}'$"


@pytest.fixture(scope="module")
def transformed():
    """The training frame after the WOE transformation with its bin columns, and the mapping table."""
    res, table = om.woe_transformation(frame(), ["x"], "y", drop_bin_info=False)
    return res["TRAIN"], table


@pytest.mark.parametrize("label", ["x_woe", "_bin_num_x", "x"])
def test_check_monotonicity_refuses_a_repeated_column_it_reads(transformed, label):
    train, _ = transformed
    want = om.check_monotonicity(train, "x")
    with pytest.raises(ValueError, match=message(label)):
        om.check_monotonicity(repeated(train, label), "x")
    # The spare column is not read.
    assert om.check_monotonicity(repeated(train, "w"), "x") == want


BIVAR = [
    pytest.param(lambda d, t, out: tc.get_bivar_graph(d, ["x_woe"], "y", t, str(out), group="g"), id="trendcanvas"),
    pytest.param(lambda d, t, out: bw.plot_bivar_graph_func(d, ["x_woe"], "y", t, "g", str(out)), id="binwarden"),
]


@pytest.mark.parametrize("label", ["g", "x", "y"])
@pytest.mark.parametrize("call", BIVAR)
def test_the_group_charts_refuse_a_repeated_label_before_any_file_is_written(transformed, tmp_path, call, label):
    _, table = transformed
    with pytest.raises(ValueError, match=message(label)):
        call(repeated(frame(), label), table, tmp_path)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("call", BIVAR)
def test_the_group_charts_pass_over_a_repeated_label_they_do_not_read(transformed, tmp_path, call):
    _, table = transformed
    call(repeated(frame(), "w"), table, tmp_path)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["x.png", "x_g.png"]
