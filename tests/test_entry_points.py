"""Every public callable of the package, found at run time by walking the installed packages, in one table: what it
reads as a 0/1 target, a feature, a score and a group, and what each bad kind of such a column, and of the whole
frame, gives.

A target of values other than 0 and 1, of texts (even "0" and "1"), of categories, of dates, times, durations or
complex numbers is refused by name; a feature or a score of texts (even texts of numbers), dates, times, durations
or complex numbers is refused as not numeric; a label naming two columns is refused as not one column. A bool
target, numbers held as objects, a nullable column with a missing value (nullable bools too, whose plain column is
the floats 0 and 1 with NaN) and a narrow nullable integer give what the plain column gives; infinite values give a result or a message naming the column, and a categorical whose
categories hold no numbers (a cut's intervals, dates, periods) a result or the refusal as not numeric. A missing
target is refused by name where a model is fitted or scored on it, and elsewhere spoils no number. An empty frame
gives a table of its rows or a refusal naming what is missing; one row and columns of two levels give a result or
such a refusal.
A refusal leaves the caller's frames as they were, writes no file, leaves no figure open and quotes no cell in its
message, its log lines or its printed lines. A module's own library rule is kept for one named case at a time and
still leaves nothing behind when it refuses; a hole of today's modules runs as a strict expected failure.
Beside these listed kinds, the drawn walk has Hypothesis draw each column's values and kind (weights included): an
accepted kind gives exactly the plain column's answer, any other is refused by name and kind before any effect."""
import logging
import os
import pathlib
import re
import sys
import tempfile
import zlib

import matplotlib

matplotlib.use("Agg")

import IPython.display  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pytest  # noqa: E402

from hypothesis import HealthCheck, Phase, given, note, seed, settings  # noqa: E402

from entry_points_table import (DELIBERATE, DRAWN_SKIPS, DRAWN_SLOW, EVERY_KIND, HOLES, HOLES_PANDAS3,  # noqa: E402
                                 HOLES_PINNED, LABEL_TARGETS, LEFT_OUT, TABLE, WHOLE_TARGET, WRITES_ITS_COLUMN,
                                 drawn_skip)
from entry_walk import (BASE, COLUMN_KINDS, COLUMN_NUMBER_KINDS, FRAME_KINDS, REPEATED_KIND, SECRET,  # noqa: E402
                        TARGET_KINDS, TARGET_NUMBER_KINDS, drawn_column, input_digest, missing_numbers,
                        package_modules, public_callables, registered_kinds_not_walked, repeated, same, same_values,
                        sampled_kinds)

# Progress bars, the libraries' notices and numpy's warnings on the paths a bad column takes are not the point
# here: what each call gives is.
pytestmark = pytest.mark.filterwarnings("ignore::UserWarning", "ignore::FutureWarning", "ignore::RuntimeWarning",
                                        "ignore::DeprecationWarning")

COLUMNS = {"target": "bad", "feature": "x", "score": "s", "group": "g"}
PANDAS3 = int(pd.__version__.split(".")[0]) >= 3
# VELMORA_WALK_LOG=<file>: each case writes there a line of what it feeds the call (a digest of the frame by its labels,
# kinds and values; for a drawn case, each example's kind and plain column), so that two versions of the walk can be
# shown to feed the same inputs.
WALK_LOG = os.environ.get("VELMORA_WALK_LOG")


def _log_input(case, *inputs):
    if WALK_LOG:
        with open(WALK_LOG, "a") as f:
            f.write(f"{case}\t{' '.join(input_digest(i) for i in inputs)}\n")


def missing_from_table(modules=None):
    """What the install holds and the table does not name: (modules, public callables), and what the table
    names that the install no longer holds: (modules left out, callables)."""
    modules = package_modules() if modules is None else modules
    walked = [m for m in modules if m not in LEFT_OUT]
    callables = public_callables(walked)
    tabled_modules = {name.split(".", 1)[0] for name in TABLE}
    short = [m.rsplit(".", 1)[-1] for m in walked]
    assert len(set(short)) == len(short), "two modules of the walk share a name"
    unnamed_modules = sorted(m for m in walked if not modules[m] and m.rsplit(".", 1)[-1] not in tabled_modules)
    unnamed_callables = sorted(callables - set(TABLE))
    stale = sorted(set(LEFT_OUT) - set(modules)), sorted(set(TABLE) - callables)
    return (unnamed_modules, unnamed_callables), stale


def test_the_table_names_every_module_and_public_callable_of_the_install():
    (modules, callables), (left_out, names) = missing_from_table()
    assert modules == [], "modules of the package missing from the walk's table"
    assert callables == [], "public callables missing from the walk's table"
    assert left_out == [], "modules left out that the package no longer has"
    assert names == [], "names in the walk's table that the package no longer has"


def test_the_walk_finds_a_module_added_to_the_package(tmp_path, monkeypatch):
    # A module dropped into a sub-package (as a new extension module would be) is found by the walk, and its
    # public function is missing from the table.
    import Velmora.Eval

    (tmp_path / "Fakegauge.py").write_text("def fake_score(df):\n    return df\n\n\ndef _helper():\n    pass\n")
    monkeypatch.setattr(Velmora.Eval, "__path__", [*Velmora.Eval.__path__, str(tmp_path)])
    try:
        (modules, callables), _ = missing_from_table()
    finally:
        sys.modules.pop("Velmora.Eval.Fakegauge", None)
        vars(Velmora.Eval).pop("Fakegauge", None)
    assert modules == ["Velmora.Eval.Fakegauge"]
    assert callables == ["Fakegauge.fake_score"]


def _number_kinds(role):
    return {"target": TARGET_NUMBER_KINDS, "group": {}, "frame": {}}.get(role, COLUMN_NUMBER_KINDS)


def _role_kinds(role):
    return {"target": TARGET_KINDS, "group": {}, "frame": FRAME_KINDS}.get(role, COLUMN_KINDS)


def _kinds(name, role, values, charts=False):
    kinds = {**_role_kinds(role), **sampled_kinds(_number_kinds(role), f"{name}-{role}", every=name in EVERY_KIND)}
    if role != "frame" and not values:
        kinds["repeated label"] = REPEATED_KIND
    if charts and role != "frame":
        kinds = {k: v for k, v in kinds.items() if v.expect == "refuse"}
    return kinds


def _kind(role, kind):
    return REPEATED_KIND if kind == "repeated label" else {**_role_kinds(role), **_number_kinds(role)}[kind]


def _cases():
    for name, entry in TABLE.items():
        if entry.roles is None:
            continue
        for role in [*(r for r in entry.roles if r != "weight"), "frame"]:
            for kind in _kinds(name, role, entry.roles.get(role), entry.charts):
                key = (name, role, kind)
                marks = []
                if key in HOLES:
                    marks.append(pytest.mark.xfail(strict=True, reason=f"hole: {name}, {role}, {kind}: {HOLES[key]}"))
                elif key in HOLES_PANDAS3 and PANDAS3:
                    marks.append(pytest.mark.xfail(strict=True, reason=f"hole on pandas 3: {name}, {role}, {kind}: "
                                                                       f"{HOLES_PANDAS3[key]}"))
                elif key in HOLES_PINNED and not PANDAS3:
                    marks.append(pytest.mark.xfail(strict=True, reason=f"hole on pandas 2: {name}, {role}, {kind}: "
                                                                       f"{HOLES_PINNED[key]}"))
                yield pytest.param(name, role, kind, marks=marks, id=f"{name}-{role}-{kind}")


CASES = list(_cases())


def test_every_hole_and_kept_rule_names_one_case_of_the_walk():
    walked = {tuple(c.values) for c in CASES}
    # A rule kept for a kind of a sampled family holds wherever that kind is walked.
    sampled = {*TARGET_NUMBER_KINDS, *COLUMN_NUMBER_KINDS}
    assert sorted(k for k in [*HOLES, *HOLES_PANDAS3, *HOLES_PINNED] if k not in walked) == []
    assert sorted(k for k in DELIBERATE if k not in walked and k[2] not in sampled) == []
    assert sorted(set(DELIBERATE) & {*HOLES, *HOLES_PANDAS3, *HOLES_PINNED}) == []
    assert sorted(set(HOLES) & {*HOLES_PANDAS3, *HOLES_PINNED}) == []


def test_every_registered_kind_is_walked():
    # The kinds of numbers come from numpy's and pandas' registries; a registered kind the walk cannot make
    # (one whose dtype takes parameters the walk does not know) is named here.
    assert registered_kinds_not_walked() == []


def test_every_kind_of_numbers_is_walked_somewhere():
    walked = {(c.values[1] == "target", c.values[2]) for c in CASES}
    kinds = [(True, k) for k in TARGET_NUMBER_KINDS] + [(False, k) for k in COLUMN_NUMBER_KINDS]
    assert [k for k in kinds if k not in walked] == []


def test_a_missing_target_handed_back_is_no_missing_number():
    given = pd.Series([0.0, np.nan, 1.0], name="bad", index=[5, 6, 7])
    echoed = pd.DataFrame({"x": [1.0, 2.0, 3.0], "bad": given}, index=given.index)
    assert missing_numbers(echoed, echo=given) == 0
    assert missing_numbers({"data": echoed, "rate": np.nan}, echo=given) == 1  # a number the call made
    spoiled = echoed.assign(bad=[0.0, np.nan, np.nan])  # not the caller's column
    assert missing_numbers(spoiled, echo=given) == 2
    assert missing_numbers(echoed.assign(woe=[0.1, np.nan, 0.2]), echo=given) == 1


def test_no_kept_rule_lets_a_target_of_other_values_through():
    # A kept rule may take the library's words for a refusal; a library's result in place of a refused
    # target kind is kept only where the "target" is a split's label of any kind.
    taken = sorted(k for k, rule in DELIBERATE.items() if rule.gives == "result" and k[1] == "target"
                   and TARGET_KINDS.get(k[2], REPEATED_KIND).expect == "refuse" and k[0] not in LABEL_TARGETS)
    assert taken == []


def _frame_with(role, kind, d=BASE):
    if role == "frame":
        return FRAME_KINDS[kind].make(d)
    col = COLUMNS[role]
    if kind == "repeated label":
        return repeated(d, col)
    return d.assign(**{col: _kind(role, kind).make(d[col])})


def _plain_frame(role, kind, d=BASE):
    col = COLUMNS[role]
    return d.assign(**{col: _kind(role, kind).plain(d[col])})


def _outcome(call, d, tmp):
    """The call's result, or the error it raised."""
    try:
        return "result", call(d, tmp)
    except Exception as e:  # noqa: BLE001 - what the call raises is compared
        return "error", e


_PLAIN = {}  # (call, the plain frame's digest) -> the call's outcome on that frame, once per worker


def _plain_call(call, d, walk_dir):
    """The outcome of `call` on the plain frame `d`: kept by the call and the frame's labels, kinds and values, so
    that the kinds of every role whose plain column is one frame (the entry's own frame, most often) share it."""
    key = (call, input_digest(d))
    if key not in _PLAIN:
        plt.close("all")
        _PLAIN[key] = _outcome(call, d, walk_dir / "plain")
        plt.close("all")
    return _PLAIN[key]


def _plain_outcome(name, role, plain_key, make, walk_dir):
    d = make()
    _log_input(f"{name}-{role} plain {plain_key}", d)
    return _plain_call(TABLE[name].call_for(role), d, walk_dir)


@pytest.fixture(scope="module")
def _walk_root(tmp_path_factory):
    return tmp_path_factory.mktemp("walk")


@pytest.fixture
def walk_dir(_walk_root, monkeypatch):
    """A fresh working directory: a file written anywhere relative lands here. Each case's is made beside the
    others' under one directory of the module (pytest's own tmp_path numbers each directory by scanning every
    one made before it, which thousands of cases pay for over and over)."""
    path = pathlib.Path(tempfile.mkdtemp(dir=_walk_root))
    for sub in ("out", "plain"):
        (path / sub).mkdir()
    monkeypatch.chdir(path)
    monkeypatch.setattr(IPython.display, "display", lambda *a, **k: None, raising=False)
    plt.close("all")
    yield path
    plt.close("all")


def _listing(path):
    """Every file and directory under `path`, by its path relative to `path`, sorted."""
    found = []
    for top, dirs, files in os.walk(path):
        rel = os.path.relpath(top, path)
        found.extend(name if rel == "." else os.path.join(rel, name) for name in [*dirs, *files])
    return sorted(found)


def _text(error):
    return error.args[0] if isinstance(error, KeyError) and error.args else str(error)


# The package's own refusals of a whole frame: what it lacks (rows, a class, a label of one level), by the
# argument's or the column's name. A library's words that happen to quote a label, or to say "empty", are none.
_NAME = r"[\w.\[\]']+"
FRAME_MESSAGES = tuple(re.compile(m) for m in (
    rf"(target column |column )?'?{_NAME}'? has no rows(; fitting needs both bads \(1\) and goods \(0\))?",
    rf"(column )?'?{_NAME}'? has \d+ rows?: .+",
    rf"{_NAME} has \d+ rows? in time \(oot_split_col '\w+' equal to .+\): ins_prop .+ leaves no row for the "
    r"training part",
    rf"'?{_NAME}'? holds no rows: .+",
    r"column '\w+' is not one column: the frame's columns have \d+ levels \(a MultiIndex\), and '\w+' names "
    r"\d+ columns? by its first level",
    rf"the columns of {_NAME} have \d+ levels \(a MultiIndex\): .+",
    r"target column '\w+' has only one class: .+ needs both bads \(1\) and goods \(0\)",
    r"No bin can be given to column '\w+': the frame is empty",
    rf"Cannot draw \d+ rows without replacement: {_NAME} has only \d+ rows?",
    rf"No row of {_NAME} is labelled 0 \(good\) or 1 \(bad\): there is nothing to balance",
))


def _names_the_input(error):
    """A refusal in the package's words for a whole frame: a built-in type and one of the package's messages
    for what the frame lacks, in full."""
    text = str(_text(error))
    return isinstance(error, (TypeError, ValueError, KeyError)) and any(m.fullmatch(text) for m in FRAME_MESSAGES)


def _rows_of(result, d):
    """Whether a result is a table of the input's rows."""
    return isinstance(result, (pd.DataFrame, pd.Series)) and result.index.equals(d.index)


@pytest.mark.parametrize("name, role, kind", CASES)
def test_a_bad_column_gives_the_shared_message_or_the_plain_result(name, role, kind, walk_dir, caplog, capfd):
    entry = TABLE[name]
    call = entry.call_for(role)
    col = COLUMNS.get(role)
    expect = _kind(role, kind)
    caplog.set_level(logging.DEBUG)
    d = _frame_with(role, kind, entry.frame())
    _log_input(f"{name}-{role}-{kind}", d)
    before = d.copy()
    listing = _listing(walk_dir)
    status, got = _outcome(call, d, walk_dir / "out")

    def left_nothing():
        pd.testing.assert_frame_equal(d, before)
        assert _listing(walk_dir) == listing, "a file was written"
        assert plt.get_fignums() == [], "a figure was left open"

    rule = DELIBERATE.get((name, role, kind))
    if rule is not None:
        # The library's own rule, kept: its result, or its refusal with nothing left behind.
        assert status == ("result" if rule.gives == "result" else "error"), repr(got)
        if status == "error":
            left_nothing()
        return
    if expect.expect == "same":
        want_status, want = _plain_outcome(name, role, expect.plain_key,
                                           lambda: _plain_frame(role, kind, entry.frame()), walk_dir)
        assert status == want_status, f"{got!r} where the plain column gives {want!r}"
        if status == "error":
            assert type(got) is type(want) and str(got) == str(want)
        else:
            same(got, want)
        return
    if expect.expect == "missing":
        if status == "result" and name not in WHOLE_TARGET:
            _, plain = _plain_outcome(name, role, "plain", lambda: entry.frame().copy(), walk_dir)
            # The caller's target column handed back as it was given is no spoiled number.
            assert missing_numbers(got, echo=d[col]) <= missing_numbers(plain), \
                "a missing target spoils the result without a word"
            return
        assert status == "error", f"no refusal: the call returned {type(got).__name__}"
        text = _text(got)
        assert isinstance(got, ValueError) and re.fullmatch(expect.message.replace("{c}", re.escape(col)), text), \
            f"{type(got).__name__}: {text}"
        left_nothing()
        return
    if expect.expect in ("empty", "sound") and role == "frame":
        if status == "result":
            if expect.expect == "empty":
                _, plain = _plain_outcome(name, role, "plain", lambda: entry.frame().copy(), walk_dir)
                assert _rows_of(plain, entry.frame()), f"an empty input gives {type(got).__name__} without a word"
            return
        assert _names_the_input(got), f"{type(got).__name__}: {_text(got)}"
        left_nothing()
        printed = capfd.readouterr()
        assert "On entry to" not in printed.out + printed.err, "a library's report was printed"
        return
    if expect.expect == "sound":
        if status == "error" and expect.plain is not None:
            want_status, want = _plain_outcome(name, role, expect.plain_key,
                                               lambda: _plain_frame(role, kind, entry.frame()), walk_dir)
            if want_status == "error" and type(got) is type(want) and str(got) == str(want):
                return  # read as the float column of its values, which is refused alike
        if status == "error" and expect.message is not None:
            text = _text(got)
            assert isinstance(got, (TypeError, ValueError)) and \
                re.fullmatch(expect.message.replace("{c}", re.escape(col)), text), f"{type(got).__name__}: {text}"
            left_nothing()
        elif status == "error":
            assert isinstance(got, (TypeError, ValueError, ZeroDivisionError)), repr(got)
            assert f"'{col}'" in str(got), f"a message that does not name column '{col}': {got}"
        return
    assert status == "error", f"no refusal: the call returned {type(got).__name__}"
    message = expect.message.replace("{c}", re.escape(col))
    text = _text(got)
    assert isinstance(got, (TypeError, ValueError)) and re.fullmatch(message, text), f"{type(got).__name__}: {text}"
    # The refusal leaves nothing behind.
    left_nothing()
    printed = capfd.readouterr()
    for said in (text, caplog.text, printed.out, printed.err):
        assert SECRET not in said, "a cell was quoted"


def _empty_parts(result, path="result"):
    """The frames, series and containers of a result that hold nothing."""
    if isinstance(result, (pd.DataFrame, pd.Series, pd.Index, np.ndarray, dict, list, tuple)) and len(result) == 0:
        return [path]
    if isinstance(result, pd.DataFrame) and result.shape[1] == 0:
        return [path]
    if isinstance(result, dict):
        return [p for k, v in result.items() for p in _empty_parts(v, f"{path}[{k!r}]")]
    if isinstance(result, (list, tuple)):
        return [p for i, v in enumerate(result) for p in _empty_parts(v, f"{path}[{i}]")]
    return []


WALKED = sorted(n for n, e in TABLE.items() if e.call is not None)


@pytest.mark.parametrize("name", WALKED)
def test_every_walked_call_runs_on_the_plain_frame(name, walk_dir):
    # A kind that must give the plain column's result is compared with the plain call's outcome, so a
    # call that fails on the plain frame (a wrong argument in the table), or gives an empty result, would
    # make those cases prove nothing.
    entry = TABLE[name]
    _log_input(f"{name} plain frame", entry.frame())
    for call in {entry.call, entry.call_for("group"), entry.weight} - {None}:
        status, got = _plain_call(call, entry.frame().copy(), walk_dir)
        assert status == "result", repr(got)
        assert _empty_parts(got) == [], "the plain call gives an empty result"


# ---- the drawn walk: every accepted kind gives the plain column's answer --------------------------------------------
# For each entry point and each column it reads (target, feature, score, group, weight), Hypothesis draws the
# column's values and the kind that holds them (entry_walk.drawn_column). The call on that column either gives what
# it gives on the plain column of the same values (float64, NaN where missing; Python texts, None where missing),
# exactly: its result, the columns it writes into the caller's frame, the caller's column left as it was; or it
# refuses the column, naming it and its kind (its dtype), before any effect: the caller's frame as it was, no file
# written, no figure left open. The plain column's own refusal, word for word, is its answer too.
# In CI each (entry, column) runs a fixed budget of examples (two; one at the slow entries of DRAWN_SLOW) from a
# seed of its own, so that across the table many kinds are drawn and every run draws the same ones. On request:
# VELMORA_WALK_EXAMPLES=<n> draws n examples per case, VELMORA_WALK_SEED=<n> draws from another seed ("random": a
# new one each run), VELMORA_WALK_COLLECT=<file> writes each failure there as a line and goes on, to list what fails
# across the whole table (e.g. VELMORA_WALK_EXAMPLES=50 VELMORA_WALK_SEED=random for a longer walk).
WALK_EXAMPLES = os.environ.get("VELMORA_WALK_EXAMPLES")
WALK_SEED = os.environ.get("VELMORA_WALK_SEED")
WALK_COLLECT = os.environ.get("VELMORA_WALK_COLLECT")
ROLE_COLUMNS = {**COLUMNS, "weight": "wt"}


def _drawn_cases():
    for name, entry in TABLE.items():
        if entry.roles is None or entry.charts:
            continue  # a chart entry's tables are walked where they are computed
        for role in entry.roles:
            yield pytest.param(name, role, id=f"{name}-{role}")


DRAWN_CASES = list(_drawn_cases())


def test_every_drawn_skip_names_a_case_of_the_drawn_walk():
    walked = {tuple(c.values) for c in DRAWN_CASES}
    assert sorted(k for k in DRAWN_SKIPS if k[:2] not in walked) == []
    assert sorted(n for n in WRITES_ITS_COLUMN if n not in {name for name, _ in walked}) == []
    for _, _, kind in DRAWN_SKIPS:
        re.compile(kind)


def _said(error):
    """An error's words without the clock time that XGBoost's own messages carry."""
    return re.sub(r"^\[\d\d:\d\d:\d\d\] ", "", str(_text(error)))


def _names_column_and_kind(error, col, dtype):
    text = str(_text(error))
    return isinstance(error, (TypeError, ValueError)) and f"'{col}'" in text and str(dtype) in text


def _copy_keeping_dtypes(d):
    """A copy of `d` whose every column has the dtype it has in `d`: a frame's copy joins the blocks of one kind, and
    numbers of the other byte order joined with the machine's come back in the machine's order."""
    copy = d.copy()
    for i, dtype in enumerate(d.dtypes):
        if copy.dtypes.iloc[i] != dtype:
            copy.isetitem(i, d.iloc[:, i].copy())
    return copy


def _check_drawn(name, role, drawn, root, out):
    entry = TABLE[name]
    call = entry.call_for(role)
    col = ROLE_COLUMNS[role]
    base = entry.frame()
    d = base.assign(**{col: drawn.column.set_axis(base.index)})
    p = base.assign(**{col: drawn.plain.set_axis(base.index)})
    _log_input(f"{name}-{role}#{out.name}\t{drawn.label}", d, p, *drawn.others)
    before = _copy_keeping_dtypes(d)
    (out / "kind").mkdir(parents=True)
    (out / "plain").mkdir()
    plt.close("all")
    files = _listing(root)
    status, got = _outcome(call, d, out / "kind")
    figures = plt.get_fignums()
    plt.close("all")
    written = sorted(set(_listing(root)) - set(files))
    want_status, want = _outcome(call, p, out / "plain")
    plt.close("all")
    overwrites = name in WRITES_ITS_COLUMN
    for i, other in enumerate(drawn.others):
        # Another plain column whose answer is the kind's too (Drawn.others): the first that matches.
        try:
            _compare_drawn(d, before, p, col, status, got, want_status, want, figures, written, overwrites)
            return
        except AssertionError:
            (out / f"other{i}").mkdir()
            p = base.assign(**{col: other.set_axis(base.index)})
            want_status, want = _outcome(call, p, out / f"other{i}")
            plt.close("all")
    _compare_drawn(d, before, p, col, status, got, want_status, want, figures, written, overwrites)


def _compare_drawn(d, before, p, col, status, got, want_status, want, figures, written, overwrites=False):
    if status == "error":
        if want_status == "error" and type(got) is type(want) and _said(got) == _said(want):
            pass  # the plain column's own refusal
        else:
            assert _names_column_and_kind(got, col, d[col].dtype), \
                f"{type(got).__name__}: {_text(got)} (the plain column gives {want!r})"
        pd.testing.assert_frame_equal(d, before, obj="the caller's frame after a refusal")
        assert written == [], "a refusal wrote a file"
        assert figures == [], "a refusal left a figure open"
        return
    assert want_status == "result", f"{type(got).__name__} where the plain column is refused: {want!r}"
    same_values(got, want)
    # The caller's column is left as it was (where the call writes over it by design, it holds what the plain call
    # leaves in the plain column); what the call writes into the frame is what it writes beside the plain column.
    if overwrites:
        same_values(d[col], p[col], "the caller's column")
    else:
        pd.testing.assert_series_equal(d[col], before[col], obj="the caller's column")
    same_values(d.drop(columns=col), p.drop(columns=col), "the caller's frame")


@pytest.mark.parametrize("name, role", DRAWN_CASES)
def test_an_accepted_kind_gives_the_plain_columns_answer(name, role, walk_dir, monkeypatch):
    col = ROLE_COLUMNS[role]
    base = TABLE[name].frame()[col]
    runs = iter(range(10 ** 6))
    derandomized = WALK_SEED != "random"

    examples = int(WALK_EXAMPLES) if WALK_EXAMPLES else 1 if name in DRAWN_SLOW else 2

    @settings(max_examples=examples, deadline=None, database=None, derandomize=False,
              suppress_health_check=list(HealthCheck), print_blob=False,
              phases=(Phase.explicit, Phase.generate) if WALK_COLLECT else tuple(Phase))
    @given(drawn=drawn_column(role, base, f"{name}-{role}"))
    def check(drawn):
        note(f"{name}, {role}: {drawn.label}")
        if drawn_skip(name, role, drawn.label):
            _log_input(f"{name}-{role} skipped\t{drawn.label}", drawn.column, drawn.plain)
            return
        try:
            _check_drawn(name, role, drawn, walk_dir, walk_dir / "drawn" / str(next(runs)))
        except Exception as e:
            if not WALK_COLLECT:
                raise
            with open(WALK_COLLECT, "a") as f:
                first = str(e).strip().splitlines()[0] if str(e).strip() else type(e).__name__
                f.write(f"{name}\t{role}\t{drawn.label}\t{first[:300]}\n")

    if derandomized:
        check = seed(zlib.crc32(f"{name}-{role}-{WALK_SEED or ''}".encode()))(check)
    check()
