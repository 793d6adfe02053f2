"""The finished layouts of every chart a set of tests draws, for comparing two builds: a pytest plugin.

Per test, in order: every figure saved (its size, every axes' position, the window extent of every text,
legend and table, as the saved file was painted, and a digest of the file's bytes) and every figure closed
or left open at the test's end (the same, with a digest of the painted pixels).

    python -m pytest -p dump_chart_tests tests/... (with bench/ on PYTHONPATH, DUMP_DIR=folder)
    python bench/dump_chart_tests.py --compare A_FOLDER B_FOLDER

Each test process writes DUMP_DIR/dump-<pid>.json; the comparison joins the files of each folder.
A figure closed inside a test is painted once more to read it, so tests that count paints fail under the plugin.
"""
import glob
import hashlib
import io
import json
import os
import sys

import matplotlib
from _measure import painted_layout

_DIGITS = 3
_RECORDS = {}
_CURRENT = [None]


def _layout(fig, renderer):
    return painted_layout(fig, renderer, _DIGITS, 6, 6)


def _record(entry):
    if _CURRENT[0] is not None:
        _RECORDS.setdefault(_CURRENT[0], []).append(entry)


def _install():
    import matplotlib.figure
    from matplotlib import _pylab_helpers

    savefig = matplotlib.figure.Figure.savefig

    def recorded_savefig(self, fname, *args, **kwargs):
        out = savefig(self, fname, *args, **kwargs)
        try:
            if isinstance(fname, (str, os.PathLike)):
                with open(fname, "rb") as f:
                    data = f.read()
            elif isinstance(fname, io.BytesIO):
                data = fname.getvalue()
            else:
                data = b""
            entry = _layout(self, self.canvas.get_renderer())
            entry["saved"] = hashlib.sha256(data).hexdigest()
            _record(entry)
        except Exception as e:  # a figure that cannot be read back is noted, not fatal
            _record({"error": repr(e)})
        return out

    matplotlib.figure.Figure.savefig = recorded_savefig

    destroy = _pylab_helpers.Gcf.destroy.__func__

    def recorded_destroy(cls, num):
        manager = num if hasattr(num, "canvas") else cls.figs.get(num)
        if manager is not None:
            _painted(manager.canvas.figure, "closed")
        return destroy(cls, num)

    _pylab_helpers.Gcf.destroy = classmethod(recorded_destroy)


_SEEN_CLOSED = set()


def _painted(fig, how):
    if id(fig) in _SEEN_CLOSED:
        return
    _SEEN_CLOSED.add(id(fig))
    try:
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        canvas = fig.canvas if isinstance(fig.canvas, FigureCanvasAgg) else FigureCanvasAgg(fig)
        canvas.draw()
        entry = _layout(fig, canvas.get_renderer())
        entry[how] = hashlib.sha256(bytes(canvas.buffer_rgba())).hexdigest()
        _record(entry)
    except Exception as e:
        _record({"error": repr(e)})


def pytest_configure(config):
    _install()


def pytest_runtest_setup(item):
    _CURRENT[0] = item.nodeid
    _SEEN_CLOSED.clear()


def pytest_runtest_teardown(item, nextitem):
    import matplotlib.pyplot as plt
    for n in plt.get_fignums():
        _painted(plt.figure(n), "open")


def pytest_unconfigure(config):
    out = os.environ.get("DUMP_DIR")
    if out and _RECORDS:
        os.makedirs(out, exist_ok=True)
        with open(os.path.join(out, f"dump-{os.getpid()}.json"), "w") as f:
            json.dump(_RECORDS, f, ensure_ascii=False)


def _load(folder):
    out = {}
    for path in glob.glob(os.path.join(folder, "dump-*.json")):
        with open(path) as f:
            out.update(json.load(f))
    return out


def compare(a_dir, b_dir):
    a, b = _load(a_dir), _load(b_dir)
    same, figures = True, 0
    alone = len(set(a) ^ set(b))
    if alone:
        print(f"{alone} tests dumped on one side only (a run of a selection): left out")
    for test in sorted(set(a) & set(b)):
        fa, fb = a[test], b[test]
        if fa != fb:
            same = False
            notes = [f"{len(fa)} figures against {len(fb)}"] if len(fa) != len(fb) else []
            for i, (x, y) in enumerate(zip(fa, fb)):
                notes += [f"figure {i}: {k} differ" for k in sorted(set(x) | set(y)) if x.get(k) != y.get(k)]
            print(f"{test}: {'; '.join(notes)}")
        figures += len(fa)
    print(f"{len(set(a) & set(b))} tests, {figures} figures: {'identical' if same else 'DIFFERENT'}")
    return same


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--compare":
        sys.exit(0 if compare(sys.argv[2], sys.argv[3]) else 1)
    print(__doc__)
