"""Arguments that take a list of names take any sequence of names (a tuple, a pandas Index or Series or a numpy
array of texts), as pandas does, and give the same result as the list; text stays one name and is refused where a list is
asked for."""
import numpy as np
import pandas as pd
import pytest


@pytest.fixture(autouse=True)
def _no_figure_left_open():
    yield
    import matplotlib.pyplot as plt

    plt.close("all")


def _frame(n=800, seed=4):
    rng = np.random.default_rng(seed)
    x, z = rng.normal(size=n), rng.normal(size=n)
    y = (rng.random(n) < 1 / (1 + np.exp(-(x + 0.5 * z)))).astype(int)
    return pd.DataFrame({"x": x, "z": z, "c": rng.choice(list("abc"), n), "g": np.repeat(["A", "B"], n // 2), "y": y})


D = _frame()
D2 = _frame(seed=5)

SEQUENCES = {
    "tuple": tuple,
    "Index": pd.Index,
    "numpy": lambda names: np.array(names, dtype=str),
    "Series": pd.Series,
}


def _perfdeck():
    from Velmora.Eval import Perfdeck as pk

    return pk.Model_Perfdeck(D, "y", ["x"], base_score="z")


def _mapping_table():
    import tempfile

    from Velmora.WOE import Binwarden as bw

    manager = bw.Binwarden(D, ["x"], "y", tempfile.mkdtemp())
    manager.fit(nbins=5)
    return manager.get_mapping_table()


def _entry_points():
    """name -> call(seq), where seq turns a list of names into the sequence under test."""
    from Velmora.Eval import Perfdeck as pk
    from Velmora.Feature import Driftgauge as dg, Spreadscope as ss
    from Velmora.Model import Logitcraft as lc, Prunestep as ps
    from Velmora.Sample import Holdcut as hc
    from Velmora.WOE import Stepforge as sf, Trendcanvas as tc

    def refined(seq):
        binner = sf.MonotoneWOEBinner(["x", "z"], "y")
        binner.fit(D)
        binner.refine_chi2(D, features=seq(["x"]))
        return binner.get_bin_edges()

    return {
        "MonotoneWOEBinner feature_cols": lambda s: sf.MonotoneWOEBinner(s(["x", "z"]), "y").feature_cols,
        "MonotoneWOEBinner cate_feats": lambda s: sf.MonotoneWOEBinner(["x", "c"], "y", cate_feats=s(["c"])).cate_feats,
        "MonotoneWOEBinner.refine_chi2 features": refined,
        "Model_Perfdeck comp_scrlist": lambda s: pk.Model_Perfdeck(D, "y", s(["x"]), base_score="z").model_perf_compare(),
        "Model_Perfdeck.cross_perf_eval": lambda s: _perfdeck().cross_perf_eval(s(["y"]), s(["x", "z"])),
        "Model_Perfdeck.multi_ylabel_wrapper": lambda s: _perfdeck().multi_ylabel_wrapper(s(["y"])),
        "Model_Perfdeck.run_variable_analysis_summary": lambda s: _perfdeck().run_variable_analysis_summary(s(["x"])),
        "Holdcutter.split_df exclude_cols": lambda s: hc.Holdcutter(random_state=0).split_df(D, "y", exclude_cols=s(["c", "g"])),
        "BackwardVariableEliminator varlist": lambda s: ps.BackwardVariableEliminator(D, s(["x", "z"]), "y").varlist,
        "calculate_multivar_psi_two_sets": lambda s: dg.calculate_multivar_psi_two_sets(D, D2, s(["x", "z"])),
        "calculate_multigroup_psi_two_sets": lambda s: dg.calculate_multigroup_psi_two_sets(D, D2, s(["x"]), group_name="g"),
        "calculate_psi group_by": lambda s: dg.calculate_psi(D, D2, "x", group_by=s(["g"])),
        "calculate_psi_within_dataset": lambda s: dg.calculate_psi_within_dataset(D, "g", s(["x", "z"])),
        "proc_means_by_grp": lambda s: ss.proc_means_by_grp(D, s(["x", "z"]), s(["g"])),
        "get_distribution_shift": lambda s: ss.get_distribution_shift(D, s(["x"]), "g", "A"),
        "get_mapped_woe_summary grp_name": lambda s: tc.get_mapped_woe_summary(D, _mapping_table(), "y", grp_name=s(["g"])),
        "LRMaster.fit": lambda s: (lambda m: (m.varlist, m.model.coef_.tolist()))(lc.LRMaster().fit(D, s(["x", "z"]), "y")),
    }


def _same(a, b):
    if isinstance(a, pd.DataFrame):
        pd.testing.assert_frame_equal(a, b)
    elif isinstance(a, (tuple, list)) and any(isinstance(v, (pd.DataFrame, pd.Series)) for v in a):
        assert len(a) == len(b)
        for u, v in zip(a, b):
            _same(u, v)
    elif isinstance(a, pd.Series):
        pd.testing.assert_series_equal(a, b)
    else:
        assert a == b and type(a) is type(b)


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize("kind", list(SEQUENCES))
@pytest.mark.parametrize("entry", list(_entry_points()))
def test_a_sequence_of_names_is_taken_as_its_list(entry, kind):
    call = _entry_points()[entry]
    _same(call(SEQUENCES[kind]), call(list))


@pytest.mark.parametrize("value, got", [
    ("x", "str"),                        # text is one name, not a sequence of names
    ({"x"}, "set"),
    ({"x": 1}, "dict"),
    (np.array([["x", "z"]]), "numpy.ndarray"),   # a table of names is no sequence of names
    (5, "int"),
])
def test_what_is_no_sequence_of_names_keeps_its_message(value, got):
    from Velmora.WOE import Stepforge as sf

    with pytest.raises(TypeError) as info:
        sf.MonotoneWOEBinner(value, "y")
    assert str(info.value) == f"Argument 'feature_cols' has incorrect type (expected list, got {got})"
