"""BackwardEliminationAnalyzer on hand-made round records."""
import os

import matplotlib.pyplot as plt
import numpy as np
import pytest
from matplotlib import font_manager
from PIL import Image

import Velmora
from Velmora.Model.Prunestep import BackwardEliminationAnalyzer

KAITI = os.path.join(os.path.dirname(Velmora.__file__), "ref_font", "KaiTi.ttf")


def record(rnd, selected, perf=None, **extra):
    rec = {"round": rnd, "n_vars_in": 9, "n_vars_out": len(selected), "selected_vars": selected, "model": None}
    if perf is not None:
        rec["perf"] = perf
    rec.update(extra)
    return rec


class Entry(dict):
    pass


@pytest.mark.parametrize("selected, top_n, expected", [
    ([], None, []),
    ([["b", "a", "b", "c"]], None, ["a", "b", "c"]),
    ([["d", "b", "a", "c"], ["c", "a", "d"], ["a", "x", "c", "d"]], None, ["a", "c", "d"]),
    ([["a", "b"], [], ["a"]], None, []),
    ([["c", "a", "b"], ["b", "c", "a"]], 0, []),
    ([["c", "a", "b"], ["b", "c", "a"]], 10, ["a", "b", "c"]),
    ([["c", "a", "b"], ["b", "c", "a"]], -1, ["a", "b"]),
    ([["c", "a", "b"], ["b", "c", "a"]], 2.9, ["a", "b"]),
    ([["c", "a", "b"], ["b", "c", "a"]], True, ["a"]),
])
def test_stable_vars(selected, top_n, expected):
    records = [record(i + 1, s) for i, s in enumerate(selected)]
    got = BackwardEliminationAnalyzer(records).get_stable_vars(top_n=top_n)
    assert got == expected and type(got) is list


def test_perf_trend_rows():
    records = [
        record(1, ["a"], {"mdl": {"IV": 0.4, "AUC": 0.7}, "hd": {"IV": 0.3}}),
        record(2, ["a"], {"mdl": None, "hd": Entry(IV=0.2)}),
        record(3, ["a"]),                              # no perf at all
        record(4, ["a"], {"hd": "not a mapping"}),
        record(5, ["a"], {"hd": {"AUC": 0.6}}),       # lacks the metric
    ]
    analyzer = BackwardEliminationAnalyzer(records)
    assert analyzer.get_perf_trend().to_dict("list") == {"round": [1], "IV": [0.4]}
    hd = analyzer.get_perf_trend("hd")
    assert hd["round"].tolist() == [1, 2, 4, 5] and hd["IV"].tolist()[:2] == [0.3, 0.2]
    assert hd["IV"].iloc[2:].isna().all()  # None, which pandas holds as NaN in a float column
    auc = analyzer.get_perf_trend("hd", metric="AUC")["AUC"]
    assert auc.iloc[:3].isna().all() and auc.iloc[3] == 0.6
    # Records of runs without performance, or none at all: a frame with no rows and no columns.
    for records in ([record(1, ["a"], {})], []):
        assert BackwardEliminationAnalyzer(records).get_perf_trend().shape == (0, 0)


def test_records_appended_later_are_seen():
    records = [record(1, ["a", "b"])]
    analyzer = BackwardEliminationAnalyzer(records)
    records.append(record(2, ["b"]))
    assert analyzer.get_stable_vars() == ["b"]


@pytest.mark.parametrize("call, message", [
    (lambda: BackwardEliminationAnalyzer((1,)), "Argument 'results' has incorrect type (expected list, got tuple)"),
    (lambda: BackwardEliminationAnalyzer(None), "Argument 'results' has incorrect type (expected list, got NoneType)"),
    (lambda: BackwardEliminationAnalyzer([]).get_stable_vars("2"),
     "Argument 'top_n' has incorrect type (expected int, got str)"),
    (lambda: BackwardEliminationAnalyzer([]).get_perf_trend(None),
     "Argument 'dataset' has incorrect type (expected str, got NoneType)"),
    (lambda: BackwardEliminationAnalyzer([]).get_perf_trend("mdl", 1),
     "Argument 'metric' has incorrect type (expected str, got int)"),
    (lambda: BackwardEliminationAnalyzer([]).plot_var_reduction([8, 4], 1),
     "Argument 'figsize' has incorrect type (expected tuple, got list)"),
    (lambda: BackwardEliminationAnalyzer([]).plot_var_reduction(save_path=b"x.png"),
     "Argument 'save_path' has incorrect type (expected str, got bytes)"),
])
def test_argument_types(call, message):
    with pytest.raises(TypeError) as err:
        call()
    assert str(err.value) == message


def test_missing_record_keys_raise_key_error():
    broken = [record(1, ["a"]), {"round": 2, "selected_vars": ["a"]}]
    analyzer = BackwardEliminationAnalyzer(broken)
    before = plt.get_fignums()
    with pytest.raises(KeyError, match="n_vars_out"):
        analyzer.plot_var_reduction(save_path="never.png")
    assert plt.get_fignums() == before
    with pytest.raises(KeyError, match="selected_vars"):
        BackwardEliminationAnalyzer([record(1, ["a"]), {"round": 2}]).get_stable_vars()
    with pytest.raises(KeyError, match="round"):
        BackwardEliminationAnalyzer([{"perf": {"mdl": {}}}]).get_perf_trend()


@pytest.mark.parametrize("records, figsize", [
    ([record(1, list("abcdef")), record(2, list("abcd")), record(3, list("ab"))], (6, 3)),
    ([], (8, 4)),
])
def test_chart_saved_at_the_path(tmp_path, records, figsize):
    path = tmp_path / "reduction.png"
    before = plt.get_fignums()
    BackwardEliminationAnalyzer(records).plot_var_reduction(figsize, str(path))
    assert plt.get_fignums() == before
    with Image.open(path) as im:
        w, h = im.size
        pixels = np.asarray(im.convert("L"), dtype=float)
    # figsize at 150 dpi, trimmed to the drawn area.
    assert 0.8 * figsize[0] * 150 < w <= 1.05 * figsize[0] * 150 and 0.8 * figsize[1] * 150 < h <= 1.05 * figsize[1] * 150
    assert pixels.std() > 5


def test_chart_makes_its_missing_folder(tmp_path):
    path = tmp_path / "new" / "charts" / "reduction.png"
    BackwardEliminationAnalyzer([record(1, ["a", "b"]), record(2, ["a"])]).plot_var_reduction(save_path=str(path))
    assert path.is_file()


@pytest.mark.parametrize("save_path", [None, ""])
def test_chart_shown_without_a_path(tmp_path, monkeypatch, save_path):
    shown = []
    monkeypatch.setattr(plt, "show", lambda: shown.append([ax.get_title() for ax in plt.gcf().axes]))
    before = plt.get_fignums()
    families = list(plt.rcParams["font.family"])
    monkeypatch.chdir(tmp_path)
    BackwardEliminationAnalyzer([record(1, ["a", "b"]), record(2, ["a"])]).plot_var_reduction(save_path=save_path)
    assert shown == [["向后变量消除：变量数量变化"]] and list(tmp_path.iterdir()) == []
    # The shown figure stays open for the caller to save; its Chinese title and labels
    # fall back to the package's CJK font, and the process's font settings are restored.
    opened = [n for n in plt.get_fignums() if n not in before]
    assert len(opened) == 1
    fig = plt.figure(opened[0])
    try:
        cjk = font_manager.FontProperties(fname=KAITI).get_name()
        ax = fig.axes[0]
        for text in (ax.title, ax.xaxis.label, ax.yaxis.label):
            assert text.get_fontfamily() == families + [cjk]
        assert list(plt.rcParams["font.family"]) == families
        fig.savefig(tmp_path / "later.png")
        assert (tmp_path / "later.png").stat().st_size > 0
    finally:
        plt.close(fig)
