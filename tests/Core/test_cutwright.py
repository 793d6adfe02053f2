import importlib.machinery
import inspect
import logging
import math
import pickle

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import Cutwright as cw

from pandas_line import OPTIONS_AFTER_LOADING, PANDAS_3


def test_loading():
    assert cw.__file__.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES))
    assert cw.logger.name == "Velmora.Core.Cutwright"
    assert cw.logging is logging and cw.pd is pd and cw.np is np
    from scipy.stats import chi2, chi2_contingency

    assert cw.chi2 is chi2 and cw.chi2_contingency is chi2_contingency
    if not PANDAS_3:
        assert pd.get_option("future.no_silent_downcasting") is True
        assert pd.options.mode.chained_assignment is None
    assert pickle.loads(pickle.dumps(cw.get_bin_range)) is cw.get_bin_range


def test_signatures():
    assert str(inspect.signature(cw.get_max_nbins)) == "(data, nbins, min_bin_prop=0.05)"
    assert str(inspect.signature(cw.get_bin_range)) == (
        "(edges, precision=5, ascending=False, left_sign='(', right_sign=']')"
    )
    assert str(inspect.signature(cw.get_bin_range_list)) == "(data, col='_bin_range')"
    assert str(inspect.signature(cw.cat_2_list)) == "(bin_series)"


@pytest.mark.parametrize(
    "rows, nbins, prop, expected",
    [
        (0, 3, 0.05, 3),
        (3, 10, 0, 3),
        (3, 2, 0, 2),
        (100, 3, 0.05, 3),
        (1000, 100, 0.05, 20.0),
        (999, 100, 0.05, 19.0),
        (1001, 100, 0.05, 19.0),
        (1, 100, 0.05, 19.0),
        (3, 100, 0.05, 19.0),
        (100, 100, 0.01, 100),
        (100, 100, 0.25, 5),
        (20, 100, 0.1, 10.0),
        (100, 100, 5, 5),
        (100, 100, -0.5, 5),
    ],
)
def test_get_max_nbins(rows, nbins, prop, expected):
    got = cw.get_max_nbins(np.zeros(rows), nbins, min_bin_prop=prop)
    assert got == expected and type(got) is type(expected)


def test_get_max_nbins_accepts_frames_and_keywords():
    assert cw.get_max_nbins(data=pd.DataFrame({"a": range(1000)}), nbins=30, min_bin_prop=0.05) == 20.0
    with pytest.raises(AttributeError):
        cw.get_max_nbins([1, 2, 3], 5)


@pytest.mark.parametrize(
    "edges, kwargs, expected",
    [
        ([0, 10, 20], {}, ["(20, 10]", "(10, 0]"]),
        ([0, 10, 20], {"ascending": True}, ["(0, 10]", "(10, 20]"]),
        ([-math.inf, 1.234567, math.inf], dict(precision=2, ascending=True, left_sign="[", right_sign=")"),
         ["[-inf, 1.23)", "[1.23, inf)"]),
        ([20.0, 0.30000000000000004, 10.0], {"ascending": True}, ["(0.3, 10.0]", "(10.0, 20.0]"]),
        ([1.000001, 1.000002, 2], {"ascending": True}, ["(1.0, 1.0]", "(1.0, 2]"]),
        ([-0.000001, 1.0], {"ascending": True}, ["(-0.0, 1.0]"]),
        ([1.5e-05, 1.0, 1e16], {"ascending": True}, ["(2e-05, 1.0]", "(1.0, 1e+16]"]),
        ([0.125, 2.675], {"precision": 2, "ascending": True}, ["(0.12, 2.67]"]),
        ([1234, 1250], {"precision": -2, "ascending": True}, ["(1200, 1200]"]),
        ([0.00001, 0.0001], {"ascending": True}, ["(1e-05, 0.0001]"]),
        (np.array([1.0, 2.0]), {"ascending": True}, ["(1.0, 2.0]"]),
        (pd.Series([np.int64(3), np.int64(7)]), {}, ["(7, 3]"]),
        ([9223372036854775807, -9223372036854775808], {}, ["(9223372036854775807, -9223372036854775808]"]),
        ([5.0], {}, []),
        ([], {}, []),
    ],
)
def test_get_bin_range(edges, kwargs, expected):
    assert cw.get_bin_range(edges, **kwargs) == expected


def test_get_bin_range_errors_and_untouched_input():
    edges = [3.0, 1.0, 2.0]
    cw.get_bin_range(edges)
    assert edges == [3.0, 1.0, 2.0]
    with pytest.raises(TypeError):
        cw.get_bin_range(["a", 1.0])


def test_get_bin_range_list_parses_and_adds_pieces():
    df = pd.DataFrame({"_bin_range": ["(-inf, 10.0]", "(10.0, 20.0]", "(20.0, inf]", "(10.0, 20.0]"]})
    assert cw.get_bin_range_list(df) == [-math.inf, 10.0, 20.0, math.inf]
    assert df["bin_value_list"][0] == ["-inf", " 10.0"]
    assert df["bin_value_list"][1] is not df["bin_value_list"][3]


@pytest.mark.parametrize(
    "labels, expected",
    [
        (["(inf, 20.0]", "(20.0, 10.0]", "(10.0, -inf]"], [-math.inf, 10.0, 20.0, math.inf]),
        (["[0, 10)"], [0.0, 10.0]),
        (["(0, 10]", "[0, 10)"], [0.0, 10.0]),
        (["(1e-05, +1_000.5]", "(-Infinity, 1e-05]"], [-math.inf, 1e-05, 1000.5]),
        ([], []),
    ],
)
def test_get_bin_range_list_cases(labels, expected):
    df = pd.DataFrame({"r": pd.Series(labels, dtype=object)})
    assert cw.get_bin_range_list(df, col="r") == expected
    assert "bin_value_list" in df


def test_get_bin_range_list_keeps_the_first_zero():
    df = pd.DataFrame({"r": ["(-0.0, 1.0]", "(0.0, 1.0]"]})
    out = cw.get_bin_range_list(df, "r")
    assert out == [0.0, 1.0] and math.copysign(1, out[0]) == -1


def test_get_bin_range_list_errors():
    df = pd.DataFrame({"r": ["(0, 1]", "Missing"]})
    # the cell is named by its column and row, never quoted
    with pytest.raises(ValueError, match=r"^column 'r' holds an edge that is not a number \(row 1\)$"):
        cw.get_bin_range_list(df, "r")
    assert "bin_value_list" in df
    with pytest.raises(KeyError):
        cw.get_bin_range_list(df, "nope")
    numbers = pd.DataFrame({"r": [1.0, 2.0]})
    with pytest.raises(AttributeError):
        cw.get_bin_range_list(numbers, "r")
    assert "bin_value_list" not in numbers


def test_cat_2_list_counts_empty_categories():
    binned = pd.cut(pd.Series([1, 5, 15]), [0, 10, 20, 30])
    assert sorted(cw.cat_2_list(binned)) == [0, 10, 20, 30]
    with pytest.raises(AttributeError):
        cw.cat_2_list(pd.Series([1.0]))


def _run_fresh(code):
    import subprocess
    import sys

    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)


def test_loading_sets_the_pandas_options_without_a_warning():
    code = (
        "import warnings\n"
        "warnings.simplefilter('error')\n"
        "import pandas as pd\n"
        "from Velmora.Core import Cutwright\n"
        "warnings.simplefilter('ignore')\n"
        "print(pd.get_option('future.no_silent_downcasting'), pd.get_option('mode.chained_assignment'))\n"
    )
    out = _run_fresh(code)
    assert out.stdout.split() == OPTIONS_AFTER_LOADING and out.stderr == ""


def test_loading_configures_console_logging_with_bare_messages():
    out = _run_fresh("import logging\nfrom Velmora.Core import Cutwright\nlogging.info('plain line')\n")
    assert out.stderr == "plain line\n"


def test_loading_survives_a_pandas_without_the_downcasting_option():
    code = (
        "import pandas as pd\n"
        "real = pd.set_option\n"
        "def fake(key, *a, **k):\n"
        "    if key == 'future.no_silent_downcasting':\n"
        "        raise KeyError(key)\n"
        "    return real(key, *a, **k)\n"
        "pd.set_option = fake\n"
        "from Velmora.Core import Cutwright\n"
        "import warnings\n"
        "warnings.simplefilter('ignore')\n"
        "print(pd.options.mode.chained_assignment)\n"
    )
    assert _run_fresh(code).stdout == OPTIONS_AFTER_LOADING[1] + "\n"
