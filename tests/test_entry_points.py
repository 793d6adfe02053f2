"""Every public callable of the package, found at run time, in one table: what it reads as a 0/1 target, a feature,
a score and a group, and what each bad kind of such a column gives. A target of values other than 0 and 1, of text
or of categories is refused by name; a feature or a score of texts (even texts of numbers) or dates is refused as
not numeric; a label naming two columns is refused as not one column; a bool target, a nullable column with a
missing value and a narrow nullable integer give what the plain column gives; infinite values give a result or a
message naming the column. A refusal leaves the caller's frames as they were, writes no file, leaves no figure
open and quotes no cell in its message, its log lines or its printed lines."""
import logging
import os
import re
import warnings

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pytest  # noqa: E402

from entry_points_table import DELIBERATE, HOLES, HOLES_PANDAS3, TABLE  # noqa: E402
from entry_walk import (BASE, COLUMN_KINDS, REPEATED_KIND, SECRET, TARGET_KINDS, public_callables,  # noqa: E402
                        repeated, same)

# Progress bars, the libraries' notices and numpy's warnings on the paths a bad column takes are not the point
# here: what each call gives is.
pytestmark = pytest.mark.filterwarnings("ignore::UserWarning", "ignore::FutureWarning", "ignore::RuntimeWarning",
                                        "ignore::DeprecationWarning")

COLUMNS = {"target": "bad", "feature": "x", "score": "s", "group": "g"}
PANDAS3 = int(pd.__version__.split(".")[0]) >= 3


def test_the_table_names_every_public_callable_of_the_package():
    found = public_callables()
    assert sorted(found - set(TABLE)) == [], "public callables missing from the walk's table"
    assert sorted(set(TABLE) - found) == [], "names in the walk's table that the package no longer has"


def _kinds(role, values, charts=False):
    if role == "target":
        kinds = dict(TARGET_KINDS)
    elif role == "group":
        kinds = {}
    else:
        kinds = dict(COLUMN_KINDS)
    if not values:
        kinds["repeated label"] = REPEATED_KIND
    if charts:
        kinds = {k: v for k, v in kinds.items() if v.expect == "refuse"}
    return kinds


def _cases():
    for name, entry in TABLE.items():
        if entry.roles is None:
            continue
        for role, values in entry.roles.items():
            for kind in _kinds(role, values, entry.charts):
                key = (name, role, kind)
                marks = []
                if key in DELIBERATE or (name, role, "*") in DELIBERATE:
                    reason = DELIBERATE.get(key) or DELIBERATE[(name, role, "*")]
                    marks.append(pytest.mark.skip(reason=f"library rule kept: {reason}"))
                elif key in HOLES:
                    marks.append(pytest.mark.xfail(strict=True, reason=f"hole: {HOLES[key]}"))
                elif key in HOLES_PANDAS3 and PANDAS3:
                    marks.append(pytest.mark.xfail(strict=True, reason=f"hole: {HOLES_PANDAS3[key]}"))
                yield pytest.param(name, role, kind, marks=marks, id=f"{name}-{role}-{kind}")


CASES = list(_cases())


def test_every_hole_and_kept_rule_names_a_case_of_the_walk():
    walked = {tuple(c.values) for c in CASES}
    roles = {(name, role) for name, role, _ in walked}
    assert sorted(k for k in [*HOLES, *HOLES_PANDAS3] if k not in walked) == []
    assert sorted(k for k in DELIBERATE if (k[0], k[1]) not in roles or (k[2] != "*" and k not in walked)) == []


def _frame_with(role, kind, d=BASE):
    col = COLUMNS[role]
    if kind == "repeated label":
        return repeated(d, col)
    k = (TARGET_KINDS if role == "target" else COLUMN_KINDS)[kind]
    return d.assign(**{col: k.make(d[col])})


def _plain_frame(role, kind, d=BASE):
    col = COLUMNS[role]
    k = (TARGET_KINDS if role == "target" else COLUMN_KINDS)[kind]
    return d.assign(**{col: k.plain(d[col])})


_PLAIN = {}  # (entry, role, plain column) -> the outcome on the plain column, once per worker


def _outcome(call, d, tmp):
    """The call's result, or the error it raised."""
    try:
        return "result", call(d, tmp)
    except Exception as e:  # noqa: BLE001 - what the call raises is compared
        return "error", e


@pytest.fixture
def walk_dir(tmp_path, monkeypatch):
    """A fresh working directory: a file written anywhere relative lands here."""
    for sub in ("out", "plain"):
        (tmp_path / sub).mkdir()
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr("IPython.display.display", lambda *a, **k: None, raising=False)
    plt.close("all")
    yield tmp_path
    plt.close("all")


def _listing(path):
    return sorted(str(p.relative_to(path)) for p in path.rglob("*"))


@pytest.mark.parametrize("name, role, kind", CASES)
def test_a_bad_column_gives_the_shared_message_or_the_plain_result(name, role, kind, walk_dir, caplog, capsys):
    entry = TABLE[name]
    call = entry.call_for(role)
    col = COLUMNS[role]
    expect = REPEATED_KIND if kind == "repeated label" else (TARGET_KINDS if role == "target" else COLUMN_KINDS)[kind]
    caplog.set_level(logging.DEBUG)
    d = _frame_with(role, kind, entry.frame())
    before = d.copy()
    listing = _listing(walk_dir)
    status, got = _outcome(call, d, walk_dir / "out")
    if expect.expect == "same":
        plt.close("all")
        key = (name, role, expect.plain_key)
        if key not in _PLAIN:
            _PLAIN[key] = _outcome(call, _plain_frame(role, kind, entry.frame()), walk_dir / "plain")
            plt.close("all")
        want_status, want = _PLAIN[key]
        assert status == want_status, f"{got!r} where the plain column gives {want!r}"
        if status == "error":
            assert type(got) is type(want) and str(got) == str(want)
        else:
            same(got, want)
        return
    if expect.expect == "sound":
        if status == "error":
            assert isinstance(got, (TypeError, ValueError, ZeroDivisionError)), repr(got)
            assert f"'{col}'" in str(got), f"a message that does not name column '{col}': {got}"
        return
    assert status == "error", f"no refusal: the call returned {type(got).__name__}"
    message = expect.message.replace("{c}", re.escape(col))
    text = got.args[0] if isinstance(got, KeyError) and got.args else str(got)
    assert isinstance(got, (TypeError, ValueError)) and re.fullmatch(message, text), f"{type(got).__name__}: {text}"
    # The refusal leaves nothing behind.
    pd.testing.assert_frame_equal(d, before)
    assert _listing(walk_dir) == listing, "a file was written"
    assert plt.get_fignums() == [], "a figure was left open"
    printed = capsys.readouterr()
    for said in (text, caplog.text, printed.out, printed.err):
        assert SECRET not in said, "a cell was quoted"


WALKED = sorted(n for n, e in TABLE.items() if e.call is not None)


@pytest.mark.parametrize("name", WALKED)
def test_every_walked_call_runs_on_the_plain_frame(name, walk_dir):
    # A kind that must give the plain column's result is compared with the plain call's outcome, so a
    # call that fails on the plain frame (a wrong argument in the table) would make those cases prove nothing.
    entry = TABLE[name]
    for call in {entry.call, entry.call_for("group")}:
        status, got = _outcome(call, entry.frame().copy(), walk_dir / "plain")
        assert status == "result", repr(got)
