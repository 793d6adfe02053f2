"""Arguments that name a file or folder, in every module: a path (str, bytes or os.PathLike), or
what the parameter also takes (None, a false value for "no file", a file object); anything else is
refused with TypeError naming the argument before any file is opened or written. An int above all:
open() would take it for a file descriptor and read, write and close a file the process still uses."""
import io
import os
import pathlib
import subprocess
import sys
import textwrap

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from Gridquill.Gridquill import Gridquill
from Velmora.Core import utils
from Velmora.Eval import Gainsmith as gs
from Velmora.Eval import curvebench as cb
from Velmora.Feature.Varlens import VarExtractionInsights
from Velmora.Model.Prunestep import BackwardEliminationAnalyzer
from Velmora.Model.Treeforge import GradientBoostingModel, LightGBMModel, XGBoostModel
from Velmora.WOE import Binwarden as bwm
from Velmora.WOE import Sheetsmith as sm
from Velmora.WOE import Trendcanvas as tc
from Velmora.WOE import barsketch as bs
from Velmora.WOE.Binwarden import Binwarden
from Velmora.WOE.Stepforge import MonotoneWOEBinner
from xlsx_reader import Workbook

# seaborn's distplot and pandas' concat of the gains summaries announce future changes.
pytestmark = pytest.mark.filterwarnings("ignore::UserWarning", "ignore::FutureWarning")

PATH_MESSAGE = "Argument '{}' has incorrect type (expected str, bytes or os.PathLike, got {})"


def frame(n=400, seed=3):
    rng = np.random.default_rng(seed)
    df = pd.DataFrame({"age": rng.normal(40, 12, n).round(1), "s": rng.random(n),
                       "month": rng.choice(["m1", "m2"], n)})
    df["bad"] = (rng.random(n) < 0.1 + 0.3 * (df["age"] < 32)).astype(int)
    return df


def png(path):
    fig, ax = plt.subplots(figsize=(3, 2), dpi=40)
    ax.plot([0, 1], [1, 0])
    fig.savefig(path)
    plt.close(fig)
    return path


def woe_rows():
    return pd.DataFrame({"BIN_NUM": [1, 2], "BIN_RANGE": ["(-inf, 30.0]", "(30.0, inf]"], "N": [300, 700],
                         "N_BAD": [60, 40], "AVG_BAD": [0.2, 0.057], "LIFT": [2.0, 0.57], "WOE": [0.8, -0.5],
                         "IV": [0.2, 0.1], "VAR": ["age"] * 2})


def woe_group_rows():
    return pd.concat([woe_rows().assign(g=g) for g in ("A", "B")])


def stat_rows(group=None):
    t = pd.DataFrame({"Var_Name": ["age"] * 2, "Bin_No": [1, 2], "Bin_Value": ["(-inf, 30]", "(30, inf]"],
                      "n": [300, 700], "n1": [60, 40], "p": [0.3, 0.7], "tr": [0.2, 0.057], "lift": [2.0, 0.57],
                      "woe": [0.8, -0.5], "iv": [0.2, 0.1]})
    return t if group is None else pd.concat([t.assign(Group_Name=g) for g in ("A", "B")])


@pytest.fixture(scope="module")
def fitted():
    bw = Binwarden(frame(), ["age"], dep="bad")
    bw.fit(nbins=3)
    return bw


@pytest.fixture(scope="module")
def picture(tmp_path_factory):
    """The bytes of a small chart picture, drawn once: each world writes its own copies of it."""
    return png(tmp_path_factory.mktemp("picture") / "p.png").read_bytes()


@pytest.fixture
def world(tmp_path, fitted, picture):
    """What the calls need: a fitted manager, a chart folder and a picture, a workbook writer."""
    class World:
        pass

    w = World()
    w.tmp = tmp_path
    w.fitted = fitted
    w.df = frame()
    w.charts = tmp_path / "charts"
    w.charts.mkdir()
    (w.charts / "age.png").write_bytes(picture)
    (w.charts / "age_month.png").write_bytes(picture)
    w.picture = str(w.charts / "age.png")
    w.gq = Gridquill(str(tmp_path / "book.xlsx"), verbose=False)
    w.ws = w.gq.add_worksheet("S")
    return w


def perf_args(w):
    return dict(train=w.df, validation=None, oot=None, tgt_name="bad", scr_name="s", display=False)


def evaluator(w):
    return gs.PerformanceEvaluator("bad", scr_name="s").add_dataset("ins", w.df)


def sheetsmith(w):
    return sm.Sheetsmith(w.gq, w.df.assign(age_woe=0.1), ["age"])


def manager_charts(w, dirname):
    manager = Binwarden(w.df, ["age"], dep="bad", graph_save_dir=str(w.tmp))
    manager.woe_dict = w.fitted.woe_dict
    return manager.plot_bivar_graph(w.df, None, dirname=dirname)


# (callable, argument, call with `value` in that argument). Each call is complete but for the path
# argument, so that a value let through would reach the file system.
CASES = [
    # Core.utils: pickled model files and folders
    ("utils.save_model", "path", lambda w, v: utils.save_model({"m": 1}, v)),
    ("utils.load_model", "path", lambda w, v: utils.load_model(v)),
    ("utils.mkdir_if_not_exist", "path", lambda w, v: utils.mkdir_if_not_exist(v)),
    # Treeforge: model files
    ("LightGBMModel.save", "path", lambda w, v: LightGBMModel({}).save(v)),
    ("LightGBMModel.load", "path", lambda w, v: LightGBMModel({}).load(v)),
    ("XGBoostModel.save", "path", lambda w, v: XGBoostModel({}).save(v)),
    ("XGBoostModel.load", "path", lambda w, v: XGBoostModel({}).load(v)),
    ("GradientBoostingModel.save", "path", lambda w, v: GradientBoostingModel("lgb", {}).save(v)),
    ("GradientBoostingModel.load", "path", lambda w, v: GradientBoostingModel("xgb", {}).load(v)),
    # curvebench: chart images of every chart function and driver
    ("plot_roc_curve", "save_path", lambda w, v: cb.plot_roc_curve({}, to_show=False, save_path=v)),
    ("plot_kde_curve", "save_path", lambda w, v: cb.plot_kde_curve([0, 1], {}, to_show=False, save_path=v)),
    ("plot_pct_curve", "save_path", lambda w, v: cb.plot_pct_curve({}, to_show=False, save_path=v)),
    ("plot_cumpct_curve", "save_path", lambda w, v: cb.plot_cumpct_curve({}, to_show=False, save_path=v)),
    ("plot_gain_curve", "save_path", lambda w, v: cb.plot_gain_curve({}, to_show=False, save_path=v)),
    ("plot_dist_curve", "save_path", lambda w, v: cb.plot_dist_curve({}, to_show=False, save_path=v)),
    ("plot_cumdist_curve", "save_path", lambda w, v: cb.plot_cumdist_curve({}, to_show=False, save_path=v)),
    ("plot_pr_curve", "save_path", lambda w, v: cb.plot_pr_curve({}, to_show=False, save_path=v)),
    ("plot_ks_curve", "save_path",
     lambda w, v: cb.plot_ks_curve(cb.calc_roc(w.df["bad"], w.df["s"]), to_show=False, save_path=v)),
    ("evaluate_performance", "save_path", lambda w, v: cb.evaluate_performance({}, to_show=False, save_path=v)),
    ("evaluate_distribution", "save_path", lambda w, v: cb.evaluate_distribution({}, toplot=False, save_path=v)),
    ("comparison_performance", "save_path",
     lambda w, v: cb.comparison_performance({}, to_show=False, save_path=v)),
    # Gainsmith: the chart and the CSV report of the performance summaries
    ("get_perf_summary", "fig_save_path", lambda w, v: gs.get_perf_summary(**perf_args(w), fig_save_path=v)),
    ("get_perf_summary", "rpt_save_path", lambda w, v: gs.get_perf_summary(**perf_args(w), rpt_save_path=v)),
    ("_get_perf_summary_single", "fig_save_path",
     lambda w, v: gs._get_perf_summary_single(**perf_args(w), fig_save_path=v)),
    ("_get_perf_summary_single", "rpt_save_path",
     lambda w, v: gs._get_perf_summary_single(**perf_args(w), rpt_save_path=v)),
    ("PerformanceEvaluator.evaluate", "fig_save_path",
     lambda w, v: evaluator(w).evaluate(fig_save_path=v, display=False)),
    ("PerformanceEvaluator.evaluate", "rpt_save_path",
     lambda w, v: evaluator(w).evaluate(rpt_save_path=v, display=False)),
    # Binwarden: chart folder, folder removal, mapping-table CSV file
    ("Binwarden", "graph_save_dir", lambda w, v: Binwarden(w.df, [], graph_save_dir=v, remove_exist_dir=True)),
    ("Binwarden.remove_folder", "file_path", lambda w, v: Binwarden.remove_folder(v)),
    ("Binwarden.save_mapping_table", "save_dir", lambda w, v: w.fitted.save_mapping_table(v)),
    ("Binwarden.plot_bivar_graph", "dirname", manager_charts),
    ("save_mapping_table", "save_dir", lambda w, v: bwm.save_mapping_table(w.fitted.woe_dict, v)),
    ("plot_bivar_graph_func", "save_dir",
     lambda w, v: bwm.plot_bivar_graph_func(w.df, ["age"], "bad", w.fitted.get_mapping_table(), None, v)),
    # Trendcanvas: chart folder and chart file name
    ("Trendcanvas.plot_woe", "save_dir", lambda w, v: tc.plot_woe(woe_rows(), to_show=False, save_dir=v)),
    ("Trendcanvas.plot_woe", "fig_name",
     lambda w, v: tc.plot_woe(woe_rows(), to_show=False, save_dir=str(w.tmp), fig_name=v)),
    ("Trendcanvas.plot_woe_group", "save_dir",
     lambda w, v: tc.plot_woe_group(woe_group_rows(), "g", to_show=False, save_dir=v)),
    ("Trendcanvas.plot_woe_group", "fig_name",
     lambda w, v: tc.plot_woe_group(woe_group_rows(), "g", to_show=False, save_dir=str(w.tmp), fig_name=v)),
    ("get_bivar_graph", "save_dir",
     lambda w, v: tc.get_bivar_graph(w.df, ["age"], "bad", w.fitted.get_mapping_table(), v)),
    ("WOEPlotter", "save_dir", lambda w, v: tc.WOEPlotter(to_show=False, save_dir=v).plot(woe_rows())),
    ("WOEPlotter", "fig_name",
     lambda w, v: tc.WOEPlotter(to_show=False, save_dir=str(w.tmp), fig_name=v).plot(woe_rows())),
    # barsketch: chart folder
    ("barsketch.plot_woe", "save_dir", lambda w, v: bs.plot_woe(stat_rows(), to_show=False, save_dir=v)),
    ("barsketch.plot_woe_group", "save_dir",
     lambda w, v: bs.plot_woe_group(stat_rows("g"), to_show=False, save_dir=v)),
    # Sheetsmith: the folder of the chart files placed on the sheet
    ("get_woe_plot_report_new", "woe_plot_dir",
     lambda w, v: sm.get_woe_plot_report_new(w.gq, w.ws, v, "month", ["age"])),
    ("Sheetsmith.add_group", "woe_plot_dir", lambda w, v: sheetsmith(w).add_group("month", v)),
    # Stepforge: chart folders and the report workbook
    ("MonotoneWOEBinner.plot_woe_graph", "graph_path",
     lambda w, v: MonotoneWOEBinner(["age"], "bad").plot_woe_graph(v)),
    ("MonotoneWOEBinner._plot_feat_small_multiples", "graph_path",
     lambda w, v: MonotoneWOEBinner(["age"], "bad")._plot_feat_small_multiples(*[None] * 11, v, *[None] * 7)),
    ("MonotoneWOEBinner.export_woe_report", "report_path",
     lambda w, v: MonotoneWOEBinner(["age"], "bad").export_woe_report(v)),
    # Varlens: chart root and folder, folder removal
    ("VarExtractionInsights", "plot_path", lambda w, v: VarExtractionInsights(w.df, "bad", v)),
    ("VarExtractionInsights.plot_woe", "plot_path",
     lambda w, v: VarExtractionInsights(w.df, "bad", None).plot_woe(w.df, ["age"], plot_path=v)),
    ("VarExtractionInsights.plot_woe", "plot_dirname",
     lambda w, v: VarExtractionInsights(w.df, "bad", str(w.tmp)).plot_woe(w.df, ["age"], plot_dirname=v)),
    ("VarExtractionInsights.remove_folder", "file_path", lambda w, v: VarExtractionInsights.remove_folder(v)),
    # Prunestep: the chart image
    ("BackwardEliminationAnalyzer.plot_var_reduction", "save_path",
     lambda w, v: BackwardEliminationAnalyzer([]).plot_var_reduction(save_path=v)),
    # Gridquill: the workbook and the picture files
    ("Gridquill", "filepath", lambda w, v: Gridquill(v, verbose=False)),
    ("Gridquill._resize_image", "imgPath", lambda w, v: w.gq._resize_image(imgPath=v, outPath=str(w.tmp / "o.png"))),
    ("Gridquill._resize_image", "outPath", lambda w, v: w.gq._resize_image(imgPath=w.picture, outPath=v)),
    ("Gridquill.insert_image", "figPath", lambda w, v: w.gq.insert_image(w.ws, figPath=v)),
]

# Typed exactly str by their interfaces (a path object is refused there too): their own message.
EXACT_STR = {("MonotoneWOEBinner.plot_woe_graph", "graph_path"), ("MonotoneWOEBinner.export_woe_report", "report_path"),
             ("Sheetsmith.add_group", "woe_plot_dir"), ("BackwardEliminationAnalyzer.plot_var_reduction", "save_path"),
             ("Gridquill", "filepath")}


def expected_message(name, arg, value):
    kind = "str" if (name, arg) in EXACT_STR else "str, bytes or os.PathLike"
    return f"Argument '{arg}' has incorrect type (expected {kind}, got {type(value).__name__})"


def tree(root):
    return {p.relative_to(root): p.stat().st_size for p in root.rglob("*")}


@pytest.fixture
def held(tmp_path):
    """A file the process holds open, its descriptor the int that is passed."""
    path = tmp_path / "held.bin"
    path.write_bytes(b"held open")
    fd = os.open(path, os.O_RDWR)
    yield path, fd
    try:
        os.close(fd)
    except OSError:
        pass


@pytest.mark.parametrize("bad", ["fd", 1.5, ["a"]], ids=["int", "float", "list"])
@pytest.mark.parametrize("name, arg, call", CASES, ids=[f"{n}-{a}" for n, a, _ in CASES])
def test_a_non_path_is_refused_by_name_and_touches_nothing(name, arg, call, bad, world, held, monkeypatch):
    path, fd = held
    value = fd if bad == "fd" else bad
    work = world.tmp / "cwd"
    work.mkdir()
    monkeypatch.chdir(work)
    before = tree(world.tmp)
    with pytest.raises(TypeError) as err:
        call(world, value)
    assert str(err.value) == expected_message(name, arg, value)
    # Nothing read, written or closed through the descriptor; no file made anywhere.
    assert os.lseek(fd, 0, os.SEEK_CUR) == 0 and os.fstat(fd).st_size == len(b"held open")
    assert path.read_bytes() == b"held open"
    assert tree(world.tmp) == before
    assert plt.get_fignums() == []


# --- what still works ----------------------------------------------------------------------------

def kinds(path):
    return {"str": str(path), "bytes": os.fsencode(path), "Path": pathlib.Path(path)}


@pytest.mark.parametrize("kind", ["str", "bytes", "Path"])
def test_model_files_and_folders_take_every_kind_of_path(kind, tmp_path):
    target = kinds(tmp_path / "m.pkl")[kind]
    utils.save_model({"w": [1, 2]}, target)
    assert utils.load_model(target) == {"w": [1, 2]}
    LightGBMModel({"n_estimators": 3}, model={"stored": True}).save(target)
    assert LightGBMModel({}).load(target).model == {"stored": True}
    assert GradientBoostingModel("xgb", {}).load(target)._model.model == {"stored": True}
    folder = kinds(tmp_path / "a" / "b")[kind]
    utils.mkdir_if_not_exist(folder)
    assert (tmp_path / "a" / "b").is_dir()
    assert Binwarden.remove_folder(folder) is None and not (tmp_path / "a" / "b").exists()


@pytest.mark.parametrize("kind", ["str", "bytes", "Path"])
def test_chart_and_picture_files_take_every_kind_of_path(kind, world):
    tmp = world.tmp
    cb.plot_roc_curve({}, to_show=False, save_path=kinds(tmp / "roc.png")[kind])
    world.gq._resize_image(imgPath=kinds(world.picture)[kind], outPath=kinds(tmp / "small.png")[kind])
    world.gq.insert_image(world.ws, figPath=kinds(tmp / "small.png")[kind])
    world.gq.close_workbook()
    assert (tmp / "roc.png").read_bytes().startswith(b"\x89PNG")
    assert len(Workbook(tmp / "book.xlsx")["S"].images) == 1


# Not bytes: os.path.join does not mix a bytes folder with a text file name (CSV files named by
# bytes: test_csv_files_named_by_bytes_are_written_at_the_decoded_name).
@pytest.mark.parametrize("kind", ["str", "Path"])
def test_report_files_and_chart_folders_still_take_text_and_path_objects(kind, world):
    tmp = world.tmp
    world.fitted.save_mapping_table(kinds(tmp / "map.csv")[kind])
    gs.get_perf_summary(**perf_args(world), rpt_save_path=kinds(tmp / "perf.csv")[kind])
    pd.testing.assert_frame_equal(pd.read_csv(tmp / "map.csv"),
                                  world.fitted.get_mapping_table().reset_index(drop=True), check_dtype=False)
    assert list(pd.read_csv(tmp / "perf.csv")["index"]) == ["ins"]
    for sub, draw in (("tc", lambda out: tc.plot_woe(woe_rows(), to_show=False, save_dir=out, fig_name="age.png")),
                      ("bs", lambda out: bs.plot_woe(stat_rows(), to_show=False, save_dir=out))):
        (tmp / sub).mkdir()
        draw(kinds(tmp / sub)[kind])
        assert [p.name for p in (tmp / sub).iterdir()] == ["age.png"]


def test_file_objects_and_false_values_keep_working(world, monkeypatch):
    monkeypatch.chdir(world.tmp)
    before = tree(world.tmp)
    buf, table, report = io.BytesIO(), io.StringIO(), io.StringIO()
    cb.plot_roc_curve({}, to_show=False, save_path=buf)
    assert buf.getvalue().startswith(b"\x89PNG")
    world.fitted.save_mapping_table(table)
    assert table.getvalue().startswith("BIN_NUM,")
    gs.get_perf_summary(**perf_args(world), rpt_save_path=report)
    assert report.getvalue().startswith("index,")
    for nothing in (None, ""):
        cb.plot_roc_curve({}, to_show=False, save_path=nothing)
        tc.plot_woe(woe_rows(), to_show=False, save_dir=nothing)
        assert Binwarden.remove_folder(nothing) is None
    assert tree(world.tmp) == before


@pytest.mark.parametrize("false", [0, False, 0.0], ids=["zero", "False", "float zero"])
@pytest.mark.parametrize("remove", [Binwarden.remove_folder, VarExtractionInsights.remove_folder],
                         ids=["Binwarden", "VarExtractionInsights"])
def test_folder_removal_takes_no_false_value_for_none(remove, false, tmp_path, monkeypatch):
    """Only None (or an empty path) means "no folder": another false value is no path and is
    refused, not left quietly as None is."""
    monkeypatch.chdir(tmp_path)
    (tmp_path / "0").mkdir()
    with pytest.raises(TypeError) as err:
        remove(false)
    assert str(err.value) == PATH_MESSAGE.format("file_path", type(false).__name__)
    assert (tmp_path / "0").is_dir()


def test_a_resized_picture_can_go_to_an_open_file(world):
    """The resized picture is written by the imaging library, which takes an open file as well."""
    with open(world.tmp / "small.png", "wb") as out:
        world.gq._resize_image(imgPath=world.picture, resize=(4, 2), outPath=out)
    assert (world.tmp / "small.png").read_bytes().startswith(b"\x89PNG")


def test_a_bytes_chart_folder_is_read_as_its_decoded_name(world):
    """The report sheet reads chart files by the folder's text: bytes name the same folder."""
    sm.get_woe_plot_report_new(world.gq, world.ws, os.fsencode(world.charts), "month", ["age"])
    world.gq.close_workbook()
    assert len(Workbook(world.tmp / "book.xlsx")["S"].images) == 2


def test_group_chart_files_are_named_after_the_chart_path(world, monkeypatch):
    """One chart file per group, named from the path's text: bytes are decoded, and a file object,
    which cannot be named after a group, is refused before any chart is drawn."""
    monkeypatch.chdir(world.tmp)
    df = frame(600)
    summary = dict(train=df, validation=None, oot=df, tgt_name="bad", scr_name="s", display=False,
                   oot_grp_name="month", min_data_size=10)
    gs.get_perf_summary(**summary, fig_save_path=os.fsencode(world.tmp / "perf.png"))
    assert sorted(p.name for p in world.tmp.glob("perf*")) == ["perf_m1.png", "perf_m2.png"]
    before = tree(world.tmp)
    with pytest.raises(TypeError) as err:
        gs.get_perf_summary(**summary, fig_save_path=io.BytesIO())
    assert str(err.value) == PATH_MESSAGE.format("fig_save_path", "_io.BytesIO")
    assert tree(world.tmp) == before and plt.get_fignums() == []


class FsPath:
    """A path object whose str() is not its path (as with os.DirEntry): only __fspath__ names the file."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("kind", ["DirEntry", "text", "bytes"])
def test_path_objects_are_read_by_their_file_system_path_not_their_text(kind, world, monkeypatch):
    monkeypatch.chdir(world.tmp)
    if kind == "DirEntry":
        charts = next(e for e in os.scandir(world.tmp) if e.name == "charts")
    else:
        charts = FsPath(str(world.charts) if kind == "text" else os.fsencode(world.charts))
    sm.get_woe_plot_report_new(world.gq, world.ws, charts, "month", ["age"])
    world.gq.close_workbook()
    assert len(Workbook(world.tmp / "book.xlsx")["S"].images) == 2

    if kind == "DirEntry":
        return
    df = frame(600)
    target = world.tmp / "perf.png"
    gs.get_perf_summary(train=df, validation=None, oot=df, tgt_name="bad", scr_name="s", display=False,
                        oot_grp_name="month", min_data_size=10,
                        fig_save_path=FsPath(str(target) if kind == "text" else os.fsencode(target)))
    assert sorted(p.name for p in world.tmp.glob("perf*")) == ["perf_m1.png", "perf_m2.png"]


CSV_WRITERS = [
    ("Binwarden.save_mapping_table", lambda w, v: w.fitted.save_mapping_table(v)),
    ("save_mapping_table", lambda w, v: bwm.save_mapping_table(w.fitted.woe_dict, v)),
    ("get_perf_summary", lambda w, v: gs.get_perf_summary(**perf_args(w), rpt_save_path=v)),
    ("PerformanceEvaluator.evaluate", lambda w, v: evaluator(w).evaluate(rpt_save_path=v, display=False)),
]


@pytest.mark.parametrize("kind", ["bytes", "fspath-bytes"])
@pytest.mark.parametrize("name, write", CSV_WRITERS, ids=[n for n, _ in CSV_WRITERS])
def test_csv_files_named_by_bytes_are_written_at_the_decoded_name(name, write, kind, world):
    """pandas takes no bytes file name (it looks for a write method); the name is decoded as the file
    system does, so the CSV file lands where the bytes say."""
    target = world.tmp / "out.csv"
    write(world, os.fsencode(target) if kind == "bytes" else FsPath(os.fsencode(target)))
    assert target.read_text().split(",")[0] in ("BIN_NUM", "index")


# --- the crash -----------------------------------------------------------------------------------

@pytest.mark.parametrize("cls", ["LightGBMModel", "XGBoostModel"])
def test_loading_from_an_int_after_a_chart_leaves_the_process_sound(cls, tmp_path):
    """After a chart, descriptor 3 is the plotting library's open font file. Reading the "model"
    from it and closing it made the process abort at exit."""
    script = textwrap.dedent(f"""
        import os
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        from Velmora.Model.Treeforge import {cls}
        fig, ax = plt.subplots()
        ax.set_title("chart")
        fig.savefig("chart.png")
        plt.close(fig)
        os.fstat(3)
        try:
            {cls}({{}}).load(3)
        except TypeError as e:
            print(e)
        os.fstat(3)
    """)
    run = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout == PATH_MESSAGE.format("path", "int") + "\n"
