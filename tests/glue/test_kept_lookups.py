"""What the one-row entry points keep between calls (the glue's keeper): a second call with
the very same tables makes no lookup again, whatever shape the tables have; the keepers'
byte bounds count every byte a kept copy holds; the package's function type takes no new
attribute."""
import copy
import inspect

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import _glueprobe as g
from Velmora.WOE import Binwarden as bw
from Velmora.WOE import Oddsmap as om
from Velmora.WOE import Stepforge as sf
from collection_edits import float_cells, there_and_back
from kept_tables import kept_after
from pandas_line import PANDAS_3

B = sf.MonotoneWOEBinner


def counts(module, name):
    """(made, reused) of the keeper `name` (of `module`, which names where it lives)."""
    return g.kept_counts().get(name, (0, 0))


def train_frame(specials_in=(), missing_in=(), rows=400, seed=3):
    rng = np.random.default_rng(seed)
    df = pd.DataFrame({f: rng.normal(size=rows).round(2) for f in ("x0", "x1", "x2")})
    for f in specials_in:
        df.loc[rng.random(rows) < 0.08, f] = -999.0
    for f in missing_in:
        df.loc[rng.random(rows) < 0.08, f] = np.nan
    df["c"] = rng.choice(list("abcd"), rows)
    df["y"] = (rng.random(rows) < 0.2 + 0.4 * (df["x1"] > 0) + 0.1 * (df["c"] == "a")).astype(int)
    return df


def binner_of(shape):
    if shape == "no special values":
        return B(["x0", "x1", "x2"], "y").fit(train_frame())
    if shape == "special values in one feature":
        return B(["x0", "x1", "x2"], "y", special_values=[-999.0]).fit(train_frame(specials_in=["x1"]))
    if shape == "missing values in one feature":
        return B(["x0", "x1", "x2"], "y").fit(train_frame(missing_in=["x2"]))
    if shape == "categorical":
        return B(["x0", "c"], "y", cate_feats=["c"]).fit(train_frame())
    if shape == "categorical, format A":
        fitted = B(["x0", "c"], "y", cate_feats=["c"]).fit(train_frame())
        return B([], "y").load_woe_bins(fitted.get_final_bins())
    fitted = B(["x0", "x1", "x2"], "y", special_values=[-999.0]).fit(train_frame(specials_in=["x1"]))
    if shape == "format A":
        return B([], "y").load_woe_bins(fitted.get_final_bins())
    assert shape == "format B"
    return B([], "y").load_woe_bins({
        "x0": {"edges": [-np.inf, -0.5, 0.5, np.inf], "woe_map": {0: -0.4, 1: 0.1, 2: 0.7}},
        "x1": {"edges": [-np.inf, 0.0, np.inf], "woe_map": {0: 0.2, 1: -0.3}, "missing_woe": 0.9}})


SHAPES = ["no special values", "special values in one feature", "missing values in one feature",
          "categorical", "categorical, format A", "format A", "format B"]


@pytest.mark.parametrize("shape", SHAPES)
def test_apply_woe_makes_each_lookup_once(shape):
    binner = binner_of(shape)
    row = train_frame(specials_in=["x1"], missing_in=["x2"]).iloc[3:4].copy()
    row.loc[row.index[0], "x2"] = np.nan
    # Two calls before counting: a store that earlier tests of this process left near its bound
    # drops all it holds to take a record, maybe after the first records of the first call.
    first = binner.apply_woe(row)
    binner.apply_woe(row)
    made, reused = counts(sf, "apply_woe.numeric")
    made_cat, reused_cat = counts(sf, "apply_woe.categorical")
    second = binner.apply_woe(row.copy())
    pd.testing.assert_frame_equal(first, second, check_exact=True)
    numeric = sum(not rec.get("is_categorical") for rec in binner._results.values())
    assert counts(sf, "apply_woe.numeric") == (made, reused + numeric)
    assert counts(sf, "apply_woe.categorical") == (made_cat, reused_cat + len(binner._results) - numeric)
    # A table edited in place is read anew.
    for rec in binner._results.values():
        rec["woe_table"].loc[rec["woe_table"].index[0], "woe"] += 1.0
    edited = binner.apply_woe(row)
    assert counts(sf, "apply_woe.numeric")[0] == made + numeric
    assert counts(sf, "apply_woe.categorical")[0] == made_cat + len(binner._results) - numeric
    pd.testing.assert_frame_equal(edited, copy.deepcopy(binner).apply_woe(row), check_exact=True)


@pytest.fixture(scope="module")
def categorical_bins():
    """A saved categorical table of two bins of two members each (no member is a bin's label)."""
    return {"c": pd.DataFrame({"bin_label": ["a | b", "c | d"], "n": 1, "bad": 0, "woe": [0.1, 0.2], "iv": 0.0})}


def _swap(first, second, at):
    first[at], second[at] = second[at], first[at]


@pytest.mark.parametrize("edit, woes", [
    (lambda first, second: _swap(first, second, 0), [0.2, 0.1, 0.1, 0.2, None]),  # "a" and "c" change bins
    (lambda first, second: _swap(first, second, -1), [0.1, 0.2, 0.2, 0.1, None]),  # "b" and "d" change bins
    (lambda first, second: first.append("e"), [0.1, 0.1, 0.2, 0.2, 0.1]),
    (lambda first, second: first.clear(), [None, None, 0.2, 0.2, None]),
], ids=["first members swapped", "last members swapped", "a member appended", "a list emptied"])
def test_loaded_members_edited_in_place_are_read_anew(categorical_bins, edit, woes):
    """A loaded categorical table lists each bin's members: a list edited in place after a
    call (a member moved to another bin, added or removed) is what the next call maps with
    (None: as a value no bin holds)."""
    b = B([], "y").load_woe_bins(categorical_bins)
    data = pd.DataFrame({"c": list("abcde")})
    before = b.apply_woe(data)
    unseen = before["c_woe"].iloc[-1]
    assert before["c_woe"].tolist()[:4] == [0.1, 0.1, 0.2, 0.2]
    first, second = b._results["c"]["woe_table"]["cat_members"]
    edit(first, second)
    got = b.apply_woe(data)
    np.testing.assert_array_equal(got["c_woe"], [unseen if w is None else w for w in woes])
    pd.testing.assert_frame_equal(got, copy.deepcopy(b).apply_woe(data), check_exact=True)


@pytest.mark.parametrize("gap", [1, 5])
def test_loaded_members_changed_and_set_back_during_a_call(categorical_bins, gap):
    """A member list changed and set back while a cold call reads it (collector callbacks at the
    k-th and a later collection of the call) leaves nothing kept that was read meanwhile."""
    data = pd.DataFrame({"c": list("abcd")})

    def case(during):
        b = B([], "y").load_woe_bins(categorical_bins)
        expected = copy.deepcopy(b).apply_woe(data)
        members = b._results["c"]["woe_table"]["cat_members"].iloc[0]
        was = list(members)
        during(lambda: b.apply_woe(data), lambda: members.__setitem__(0, "c"),
               lambda: members.__setitem__(slice(None), was))
        pd.testing.assert_frame_equal(b.apply_woe(data), expected, check_exact=True)

    there_and_back(case, gap)


@pytest.mark.parametrize("shape", SHAPES)
def test_a_thread_changing_tables_and_setting_them_back_leaves_nothing_stale(shape):
    """Another thread that changes the binner's tables in place and sets them back (a WOE cell,
    a member list) while the records are read and kept leaves every later call as a fresh
    binner scores."""
    import sys
    import threading

    row = train_frame(specials_in=["x1"], missing_in=["x2"]).iloc[:8]
    binners = [binner_of(shape) for _ in range(6)]
    expected = copy.deepcopy(binners[0]).apply_woe(row)
    edits = []
    for b in binners:
        for rec in b._results.values():
            table = rec["woe_table"]
            (block,) = [b for b in table._mgr.blocks if b.values.dtype == "float64"]
            woe_row = list(table.columns[block.mgr_locs.as_array]).index("woe")
            edits.append((float_cells(table), woe_row * len(table), 9.0))  # the first bin's WOE
            if "cat_members" in rec["woe_table"]:
                members = rec["woe_table"]["cat_members"].iloc[0]
                edits.append((members, 0, "zz"))
    stop = threading.Event()

    def flip():
        while not stop.is_set():
            for target, at, value in edits:
                was = target[at]
                target[at] = value
                target[at] = was

    switch = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    editor = threading.Thread(target=flip)
    editor.start()
    try:
        for _ in range(5):
            for b in binners:
                b.apply_woe(row)
    finally:
        stop.set()
        editor.join()
        sys.setswitchinterval(switch)
    assert all(target[at] != value for target, at, value in edits)
    for b in binners:
        pd.testing.assert_frame_equal(b.apply_woe(row), expected, check_exact=True)


@pytest.fixture(scope="module")
def manager():
    df = train_frame(missing_in=["x2"])
    m = bw.Binwarden(train_data=df, varlist=["x0", "x1", "x2"], dep="y")
    m.fit()
    return m


def bin_value_table():
    return pd.DataFrame({"var_name": ["x0_woe"] * 2 + ["x1_woe"] * 2, "bin_no": [0, 1, 0, 1],
                         "bin_value": ["[-inf, 0.0)", "[0.0, inf)"] * 2, "woe": [0.1, -0.2, 0.3, -0.4], "n": 1})


@pytest.mark.parametrize("entry", ["mapping_woe", "Binwarden.transform", "WOEMappingTransformer",
                                   "woe_transform_mirla"])
def test_the_mappings_make_each_lookup_once(entry, manager):
    row = train_frame().iloc[:1][["x0", "x1", "x2"]].copy()
    table, bv = manager.get_mapping_table(), bin_value_table()
    module, name, call = {
        "mapping_woe": (om, "mapping_woe", lambda: om.mapping_woe(row, ["x0", "x1", "x2"], table)),
        "Binwarden.transform": (bw, "Binwarden.transform", lambda: manager.transform(row)),
        "WOEMappingTransformer": (om, "bin_value_mapping",
                                  lambda: om.WOEMappingTransformer(bv).transform(row, ["x0", "x1"])),
        "woe_transform_mirla": (om, "bin_value_mapping", lambda: om.woe_transform_mirla(row, ["x0", "x1"], bv)),
    }[entry]
    first = call()
    made, reused = counts(module, name)
    for _ in range(2):
        got = call()
        if isinstance(first, pd.Series):
            pd.testing.assert_series_equal(got, first, check_exact=True)
        else:
            pd.testing.assert_frame_equal(got, first, check_exact=True)
    assert counts(module, name)[0] == made and counts(module, name)[1] >= reused + 2


def test_the_function_type_takes_no_attribute():
    """A __call__ set on the type would run for every function of the package and receive
    what they pass on (Binwarden's kept table included)."""
    kind = type(om.mapping_woe)
    assert kind is type(bw.Binwarden.transform) is type(sf.MonotoneWOEBinner.apply_woe)
    for attr, value in [("__call__", lambda *a, **k: None), ("spy", 1)]:
        with pytest.raises(TypeError):
            setattr(kind, attr, value)
    with pytest.raises(TypeError):
        del kind.__repr__
    assert not hasattr(kind, "spy")


# ---- the byte bounds (8 MiB per store) ---------------------------------------------------------------------------

def table_of(var, texts, woes):
    n = len(texts)
    return pd.DataFrame({"BIN_NUM": list(range(1, n + 1)), "BIN_RANGE": texts, "N": [10] * n, "WOE": woes,
                         "VAR": [var] * n})


def emptied_mapping_store():
    """Leaves mapping_woe's store holding one entry of about 6 MiB counted (two tables named
    with 3 MiB texts, the second of which makes the store drop all it held), so that what a
    test keeps after it does not depend on what earlier tests left there."""
    row = pd.DataFrame({"v": [3.5]})
    for i in range(2):
        t = pd.concat([table_of("v", ["(-inf, 1.0]", "(1.0, inf]"], [0.5, -0.5]),
                       table_of(str(i) * (3 * 2**20), ["(-inf, inf]"], [0.0])], ignore_index=True)
        assert om.mapping_woe(row, ["v"], t)["v_woe"].tolist() == [-0.5]


@pytest.mark.parametrize("frame, at_least", [
    # A text of 1 Mi Chinese characters: 2 MiB, and 3 MiB more for the UTF-8 form a reader may make.
    (pd.DataFrame({"VAR": ["\u4e2d" * 2**20], "WOE": [0.5]}), 5 * 2**20),
    # 10 x 6,000 float cells (480,000 bytes): the stamp's copy of them, and its own frame's with
    # its 6,000 columns (about 1 KiB each).
    (pd.DataFrame(np.zeros((10, 6000))), 2 * 480_000 + 6000 * 1024),
], ids=["a text of 1 Mi Chinese characters", "10 x 6,000 floats"])
def test_a_stamp_counts_what_its_copy_holds(frame, at_least):
    assert at_least <= g.stamp_bytes(frame) <= 3 * at_least


def test_a_non_ascii_name_is_counted_with_its_utf8_form():
    """Mapping tables naming a variable with 600,000 Chinese characters (1.1 MiB of text, 1.7 MiB
    more once its UTF-8 form is made), each mapped once and dropped: the store (8 MiB) keeps one
    at a time, not three."""
    def call(i):
        if i < 0:
            return emptied_mapping_store()
        name = chr(0x4E00 + i) * 600_000
        t = pd.concat([table_of("v", ["(-inf, 1.0]", "(1.0, inf]"], [0.5, -0.5]),
                       table_of(name, ["(-inf, inf]"], [0.25])], ignore_index=True)
        out = om.mapping_woe(pd.DataFrame({"v": [3.5], name: [1.0]}), ["v", name], t)
        assert out["v_woe"].tolist() == [-0.5] and out[name + "_woe"].tolist() == [0.25]

    assert kept_after(call) < 6 * 2**20


NUMERIC_CELLS = """
import sys
sys.path.insert(0, sys.argv[1])
import numpy as np, pandas as pd
from Velmora.WOE import Oddsmap as om
from collection_edits import float_cells, there_and_back
from kept_tables import kept_after_each

def table_of(var, texts, woes):
    n = len(texts)
    return pd.DataFrame({"BIN_NUM": list(range(1, n + 1)), "BIN_RANGE": texts, "N": [10] * n, "WOE": woes,
                         "VAR": [var] * n})

cells = np.random.default_rng(0).random((10, 6000))
labels = [f"e{j}" for j in range(6000)]
row = pd.DataFrame({"v": [3.5]})
base = table_of("v", ["(-inf, 1.0]"] + ["(1.0, inf]"] * 9, [0.5] + [-0.5] * 9)

def call(i):
    t = pd.concat([base, pd.DataFrame(cells + i, columns=labels)], axis=1)
    assert om.mapping_woe(row, ["v"], t)["v_woe"].tolist() == [-0.5]

print(max(kept_after_each(call, times=12)))
"""


def test_wide_tables_leave_no_more_than_the_bound_kept():
    """Mapping tables of 10 rows x 6,000 float columns (about 0.5 MiB of cells, which the kept
    copy holds again, and 6,000 columns of its own), each mapped once and dropped, leave no more
    than the bound kept after any of the calls (in a fresh interpreter, whose store holds nothing
    else). Were the copy's columns not counted, the store would keep one to three such tables in
    turns, 5.6 to 17 MiB, at its most within the first five calls whatever the hash seed."""
    import os
    import subprocess
    import sys

    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    done = subprocess.run([sys.executable, "-c", NUMERIC_CELLS, here], capture_output=True, text=True, check=True)
    assert int(done.stdout.split()[-1]) < 12 * 2**20


@pytest.mark.parametrize("edit", [
    lambda t: [t.loc.__setitem__((i, "bin_value"), v) for i, v in ((0, "[-inf, 1.0)"), (1, "[1.0, inf)"))],
    lambda t: t.iloc.__setitem__((slice(0, 2), 2), ["[-inf, 1.0)", "[1.0, inf)"]),
    lambda t: t.loc.__setitem__((slice(None), "bin_value"), ["[-inf, 1.0)", "[1.0, inf)", "[-inf, 0.0)", "[0.0, inf)"]),
], ids=["cell by cell", "a slice", "the whole column"])
def test_a_kept_text_column_edited_in_place_is_read_anew(edit):
    """A text column (pandas 3's str dtype held by pyarrow when it is installed) edited in
    place after its lookup was kept: the next call reads the edited texts."""
    row = pd.DataFrame({"x0": [0.5], "x1": [0.5]})
    table = bin_value_table()
    for _ in range(2):
        assert om.woe_transform_mirla(row, ["x0", "x1"], table)["x0"].tolist() == [-0.2]
    edit(table)
    fresh = om.woe_transform_mirla(row, ["x0", "x1"], table.copy(deep=True))
    assert fresh["x0"].tolist() == [0.1]
    pd.testing.assert_frame_equal(om.woe_transform_mirla(row, ["x0", "x1"], table), fresh, check_exact=True)


# ---- texts held by pyarrow, over buffers that change under the pyarrow array ----------------------------------

def arrow_text_dtypes():
    """pandas' text dtypes held by pyarrow on this line: "string[pyarrow]", and the str dtype."""
    pytest.importorskip("pyarrow")
    str_dtype = pd.StringDtype("pyarrow", na_value=np.nan) if PANDAS_3 else pd.StringDtype("pyarrow_numpy")
    return [pd.StringDtype("pyarrow"), str_dtype]


def texts_over_buffers(source, texts, dtype, tmp_path):
    """pandas' array of `texts` (of `dtype`) over buffers that the returned rewrite(old, new)
    changes in place (each `old` text byte for byte into a `new` one of the same length): a
    bytearray, or an Arrow file read zero-copy through a memory map and rewritten through
    another handle, as another process may."""
    pa = pytest.importorskip("pyarrow")
    if source == "bytearray":
        raw = bytearray("".join(texts).encode())
        starts = np.cumsum([0] + [len(t.encode()) for t in texts]).astype(np.int64)
        held = pa.chunked_array([pa.Array.from_buffers(pa.large_string(), len(texts),
                                                       [None, pa.py_buffer(starts), pa.py_buffer(raw)])])

        def rewrite(old, new):
            raw[:] = raw.replace(old, new)
    else:
        path = tmp_path / f"texts{len(list(tmp_path.iterdir()))}.arrow"
        table = pa.table({"t": pa.array(texts, pa.large_string())})
        with pa.OSFile(str(path), "wb") as sink, pa.ipc.new_file(sink, table.schema) as writer:
            writer.write_table(table)
        held = pa.ipc.open_file(pa.memory_map(str(path))).read_all().column("t")

        def rewrite(old, new):
            with open(path, "r+b") as f:
                data = f.read()
                f.seek(0)
                f.write(data.replace(old, new))
    kind = type(pd.array([], dtype=dtype))  # pandas 3 tells its two text dtypes by a keyword
    values = kind(held, dtype=dtype) if "dtype" in inspect.signature(kind).parameters else kind(held)
    assert values.dtype == dtype
    return values, rewrite


def arrow_case(entry, values_of):
    """(keeper, the table with a text column in pandas' array made by values_of(texts),
    call(table) -> the mapped column, expected() -> what a call maps with that column's
    texts held as objects, without touching what is kept, (old, new) bytes to rewrite)."""
    if entry == "woe_transform_mirla":
        table = bin_value_table()
        table["bin_value"] = values_of(table["bin_value"].tolist())
        row = pd.DataFrame({"x0": [0.5], "x1": [0.5]})
        call = lambda t: om.woe_transform_mirla(row, ["x0", "x1"], t)["x0"]  # noqa: E731
        return "bin_value_mapping", table, call, lambda: call(table.astype(object)), (b"0.0", b"1.0")
    if entry == "mapping_woe":
        table = table_of("v", ["(-inf, 1.0]", "(1.0, inf]"], [0.5, -0.5])
        table["BIN_RANGE"] = values_of(table["BIN_RANGE"].tolist())
        row = pd.DataFrame({"v": [3.5]})
        call = lambda t: om.mapping_woe(row, ["v"], t)["v_woe"]  # noqa: E731
        return "mapping_woe", table, call, lambda: call(table.astype(object)), (b"1.0", b"5.0")
    assert entry == "apply_woe"
    binner = binner_of("special values in one feature")
    table = binner._results["x1"]["sv_table"]
    table["bin_label"] = values_of(table["bin_label"].tolist())
    row = pd.DataFrame({"x0": [0.1], "x1": [-999.0], "x2": [0.1]})

    def expected():
        other = copy.deepcopy(binner)
        other._results["x1"]["sv_table"] = table.astype(object)
        return other.apply_woe(row)["x1_woe"]

    return "apply_woe.numeric", table, lambda t: binner.apply_woe(row)["x1_woe"], expected, (b"-999", b"-998")


@pytest.mark.parametrize("source", ["bytearray", "memory-mapped file"])
@pytest.mark.parametrize("entry", ["woe_transform_mirla", "mapping_woe", "apply_woe"])
def test_kept_texts_held_by_pyarrow_are_compared_by_what_they_hold(entry, source, tmp_path):
    """A text column held by pyarrow is kept (the second call makes nothing), and read anew
    once the bytes under its pyarrow array change: the call maps as the same texts held as
    objects do."""
    for dtype in arrow_text_dtypes():
        rewrites = []
        keeper, table, call, expected_of, (old, new) = arrow_case(
            entry, lambda texts: rewrites.append(texts_over_buffers(source, texts, dtype, tmp_path)) or rewrites[-1][0])
        # Counted after two calls, and before any other table is mapped: a store that earlier
        # tests of this process left near its bound drops all it holds to take a table.
        first = call(table)
        pd.testing.assert_series_equal(call(table), first, check_exact=True)
        made, reused = g.kept_counts()[keeper]
        pd.testing.assert_series_equal(call(table), first, check_exact=True)
        assert g.kept_counts()[keeper][0] == made and g.kept_counts()[keeper][1] > reused, dtype
        pd.testing.assert_series_equal(first, expected_of(), check_exact=True)
        (_, rewrite), = rewrites
        rewrite(old, new)
        expected = expected_of()
        assert not expected.equals(first)
        pd.testing.assert_series_equal(call(table), expected, check_exact=True)


def sliced_texts(texts, dtype, chunks):
    """pandas' array of `texts` held by pyarrow in `chunks` pieces, each a slice that starts
    past a null cell and a text (so its offsets and validity bits start mid-buffer) of one
    array over bytearrays, and rewrite(old, new) changing those text bytes in place."""
    pa = pytest.importorskip("pyarrow")
    cells = [None, "zz"] + list(texts)
    raw = bytearray("".join(c or "" for c in cells).encode())
    starts = np.cumsum([0] + [len((c or "").encode()) for c in cells]).astype(np.int64)
    valid = np.packbits([c is not None for c in cells], bitorder="little")
    whole = pa.Array.from_buffers(pa.large_string(), len(texts), [pa.py_buffer(valid), pa.py_buffer(starts),
                                                                  pa.py_buffer(raw)], offset=2)
    cut = [len(texts) * k // chunks for k in range(chunks + 1)]
    held = pa.chunked_array([whole.slice(a, b - a) for a, b in zip(cut, cut[1:])], pa.large_string())
    kind = type(pd.array([], dtype=dtype))
    values = kind(held, dtype=dtype) if "dtype" in inspect.signature(kind).parameters else kind(held)
    assert [c.offset for c in values._pa_array.chunks][0] == 2 and values._pa_array.num_chunks == chunks

    def rewrite(old, new):
        raw[:] = raw.replace(old, new)
    return values, rewrite


@pytest.mark.parametrize("chunks", [1, 2])
def test_kept_texts_held_by_pyarrow_in_slices_are_read_where_they_start(chunks):
    """Texts held by pyarrow in slices of a larger array (one or several chunks): the kept
    table maps as the same texts held as objects, is used again, and is read anew once the
    bytes of the last text change (bytes outside the slices mean nothing to it)."""
    for dtype in arrow_text_dtypes():
        values, rewrite = sliced_texts(["(-inf, 1.0]", "(1.0, 2.0]", "(2.0, inf]"], dtype, chunks)
        table = table_of("v", values, [0.5, 0.0, -0.5])
        row = pd.DataFrame({"v": [0.5, 1.5, 2.5]})
        call = lambda: om.mapping_woe(row, ["v"], table)["v_woe"].tolist()  # noqa: E731
        assert call() == call() == [0.5, 0.0, -0.5]
        made, reused = g.kept_counts()["mapping_woe"]
        rewrite(b"zz", b"yy")
        assert call() == [0.5, 0.0, -0.5]
        assert g.kept_counts()["mapping_woe"] == (made, reused + 1), dtype
        rewrite(b"2.0, inf", b"3.0, inf")  # 2.5 now in no bin
        assert table["BIN_RANGE"].tolist()[-1] == "(3.0, inf]"
        expected = om.mapping_woe(row, ["v"], table.astype({"BIN_RANGE": object}))["v_woe"].tolist()
        np.testing.assert_array_equal(call(), expected)
        assert expected[:2] == [0.5, 0.0] and expected[2] != -0.5


def test_texts_held_by_pyarrow_are_counted_in_each_copy():
    """A stamped text held by pyarrow is kept three times: as a text object, as the bytes
    copied from its buffers, and in its own frame's pyarrow array."""
    pytest.importorskip("pyarrow")
    text = "a" * 2**22
    frame = pd.DataFrame({"VAR": pd.array([text], dtype="string[pyarrow]"), "WOE": [0.5]})
    assert 3 * len(text) <= g.stamp_bytes(frame) <= 4 * len(text)
