"""A column label that names two columns of a frame, in every call of the variable statistics,
variable analysis and stability modules that reads a column by that name: the binding layer's
ValueError naming the label, on every library line, in place of a result computed from both
columns (or the library's own error). A repeated label the call does not read changes nothing."""
import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pytest  # noqa: E402

from Velmora.Feature import Driftgauge as dg  # noqa: E402
from Velmora.Feature import Spreadscope as ss  # noqa: E402
from Velmora.Feature import Varlens as vl  # noqa: E402

# seaborn and pandas announce future changes on some of the paths that run before the check.
pytestmark = pytest.mark.filterwarnings("ignore::UserWarning", "ignore::FutureWarning")


def frame(repeated=None, n=300, seed=5):
    """Scores "v" and "s", a group "g" (0/1), a 0/1 target "y" and a spare column "w"; with
    `repeated`, the spare column is labelled that way too, so that the label names two columns."""
    rng = np.random.default_rng(seed)
    v = rng.normal(size=n)
    df = pd.DataFrame({"v": v, "s": v + rng.normal(scale=0.3, size=n), "g": rng.integers(0, 2, n),
                       "y": (rng.random(n) < 0.2 + 0.3 * (v > 0)).astype(int), "w": rng.normal(size=n)})
    return df.rename(columns={"w": repeated}) if repeated else df


def insights(df, path=None):
    return vl.VarExtractionInsights(df, "y", path, tree_binning=False)


CASES = [
    # Spreadscope: statistics, shift and plots
    ("proc_means_by_grp", "v", lambda d, tmp: ss.proc_means_by_grp(d, ["v", "s"])),
    ("proc_means_by_grp", "g", lambda d, tmp: ss.proc_means_by_grp(d, ["v"], ["g"])),
    ("proc_means.group_sum", "v", lambda d, tmp: ss.proc_means(d, ["v"], []).group_sum()),
    ("proc_means.group_sum", "g", lambda d, tmp: ss.proc_means(d, ["v"], ["g"]).group_sum()),
    ("proc_means.group_means", "v", lambda d, tmp: ss.proc_means(d, ["v"], ["g"]).group_means()),
    ("get_distribution_shift", "v", lambda d, tmp: ss.get_distribution_shift(d, ["v"], "g", 0)),
    ("get_distribution_shift", "g", lambda d, tmp: ss.get_distribution_shift(d, ["v"], "g", 0)),
    ("get_distribution_shift_single_var", "v",
     lambda d, tmp: ss.get_distribution_shift_single_var(d, "v", "g", 0)),
    ("DistributionPlotter", "v", lambda d, tmp: ss.DistributionPlotter(d, "v")),
    ("plot_distribution", "v", lambda d, tmp: ss.plot_distribution(d, "v", method="kdeplot")),
    # Varlens: correlation pairs, the filter, the report and the WOE charts
    ("var_corr_filter", "v", lambda d, tmp: vl.var_corr_filter(d, ["v", "s"])),
    ("CorrelationFilter.filter_single_iteration", "v",
     lambda d, tmp: vl.CorrelationFilter(d, "y").filter_single_iteration(["v", "s"])),
    ("CorrelationFilter.remove_highly_correlated", "y",
     lambda d, tmp: vl.CorrelationFilter(d, "y").remove_highly_correlated(["v", "s"])),
    ("get_var_analysis_report", "v", lambda d, tmp: insights(d).get_var_analysis_report(d, ["v", "s"], iv_cut=0)),
    ("get_var_analysis_report", "y", lambda d, tmp: insights(d).get_var_analysis_report(d, ["v", "s"], iv_cut=0)),
    ("plot_woe", "v", lambda d, tmp: insights(d, str(tmp)).plot_woe(d, ["v", "s"])),
    ("plot_woe", "y", lambda d, tmp: insights(d, str(tmp)).plot_woe(d, ["v", "s"])),
    ("plot_woe", "g", lambda d, tmp: insights(d, str(tmp)).plot_woe(d, ["v", "s"], plot_group="g")),
    # Driftgauge: every PSI entry point that takes frames and names
    ("calculate_psi", "v", lambda d, tmp: dg.calculate_psi(d, d, "v")),
    ("calculate_psi", "g", lambda d, tmp: dg.calculate_psi(d, d, "v", group_by="g")),
    ("calculate_within_psi", "v", lambda d, tmp: dg.calculate_within_psi(d, "g", "v")),
    ("calculate_within_psi", "g", lambda d, tmp: dg.calculate_within_psi(d, "g", "v")),
    ("calculate_psi_within_dataset", "v", lambda d, tmp: dg.calculate_psi_within_dataset(d, "g", ["v"])),
    ("calculate_multivar_psi_two_sets", "v", lambda d, tmp: dg.calculate_multivar_psi_two_sets(d, d, ["v"])),
    ("calculate_multigroup_psi_two_sets", "v",
     lambda d, tmp: dg.calculate_multigroup_psi_two_sets(d, d, ["v"], group_name="g")),
    ("calculate_multigroup_psi_two_sets", "g",
     lambda d, tmp: dg.calculate_multigroup_psi_two_sets(d, d, ["v"], group_name="g")),
    ("PSICalculator.calculate", "v", lambda d, tmp: dg.PSICalculator().calculate(d, d, ["v"], return_details=True)),
]


@pytest.fixture(autouse=True)
def no_figures_left():
    yield
    plt.close("all")


@pytest.mark.parametrize("name, label, call", CASES, ids=[f"{n}-{lab}" for n, lab, _ in CASES])
def test_a_label_naming_two_columns_is_refused_by_name(name, label, call, tmp_path):
    with pytest.raises(ValueError) as err:
        call(frame(label), tmp_path)
    assert str(err.value) == f"column '{label}' is not one column: the frame has 2 columns labelled '{label}'"
    assert plt.get_fignums() == []
    assert list(tmp_path.iterdir()) == []


READ_ALONE = [
    ("proc_means_by_grp", lambda d: ss.proc_means_by_grp(d, ["v", "s"], ["g"])),
    ("get_distribution_shift", lambda d: ss.get_distribution_shift(d, ["v", "s"], "g", 0)),
    ("var_corr_filter", lambda d: vl.var_corr_filter(d, ["v", "s"], corr_cutpoint=0.5)),
    ("get_var_analysis_report", lambda d: insights(d).get_var_analysis_report(d, ["v", "s"], iv_cut=0)),
    ("calculate_multigroup_psi_two_sets",
     lambda d: dg.calculate_multigroup_psi_two_sets(d, d, ["v", "s"], group_name="g")),
]


@pytest.mark.parametrize("name, call", READ_ALONE, ids=[n for n, _ in READ_ALONE])
def test_a_repeated_label_the_call_does_not_read_changes_nothing(name, call):
    df = frame()
    want = call(df)
    got = call(pd.concat([df, df[["w", "w"]].set_axis(["u", "u"], axis=1)], axis=1))
    pd.testing.assert_frame_equal(got, want, check_exact=True)
