"""A column label that names several columns of a frame, in the sampling module.

The calls that read columns by label (the frame splitter, SMOTE, the neighbour-based balancers and
the seed scan) refuse a label that names two columns, with the binding layer's message; a repeated
label that the call does not read is carried along as before.
"""
import re

import numpy as np
import pandas as pd
import pytest

from Velmora.Sample.Holdcut import Holdcutter, SampleBalancer, StratifiedSampler, select_sample_seed


def refusal(label):
    return "^" + re.escape(f"column '{label}' is not one column: the frame has 2 columns labelled '{label}'") + "$"


def make_frame(n=120, seed=3):
    rng = np.random.default_rng(seed)
    df = pd.DataFrame({"v": rng.normal(size=n), "s": rng.normal(size=n)})
    df["y"] = ((df.v + rng.normal(size=n)) > 0.9).astype(int)
    df["score"] = 1 / (1 + np.exp(-df.v))
    df["split"] = [1] * 90 + [2] * 30
    return df


CLEAN = make_frame()


def repeated(label, frame=CLEAN):
    """`frame` with a second column labelled `label` (other values) at the end."""
    other = pd.DataFrame({label: np.random.default_rng(5).permutation(frame[label].to_numpy())}, index=frame.index)
    return pd.concat([frame, other], axis=1)


REFUSED = [
    ("split_df", "v", lambda: Holdcutter(random_state=1).split_df(repeated("v"), "y")),
    ("split_df/excluding another", "s", lambda: Holdcutter(random_state=1).split_df(repeated("s"), "y",
                                                                                      exclude_cols=["v"])),
    ("split_df/target", "y", lambda: Holdcutter(random_state=1).split_df(repeated("y"), "y")),
    ("smote", "v", lambda: StratifiedSampler(random_state=1).balance(repeated("v"), "y", "smote")),
    ("balance/target", "y", lambda: StratifiedSampler(random_state=1).balance(repeated("y"), "y")),
    ("nearmiss", "v", lambda: SampleBalancer("nearmiss").fit_resample(repeated("v")[["v", "s"]], CLEAN.y)),
    ("tomek", "s", lambda: SampleBalancer("tomek").fit_resample(repeated("s")[["v", "s"]], CLEAN.y)),
    ("enn", "v", lambda: SampleBalancer("enn").fit_resample(repeated("v")[["v", "s"]], CLEAN.y)),
    ("select_sample_seed", "s", lambda: select_sample_seed(repeated("s"), "split", "score", "y", seed_range=(1, 2))),
    ("select_sample_seed/split column", "split", lambda: select_sample_seed(repeated("split"), "split", "score", "y",
                                                                            seed_range=(1, 2))),
]


@pytest.mark.parametrize("label, call", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_a_label_read_that_names_two_columns_is_refused(label, call):
    with pytest.raises(ValueError, match=refusal(label)):
        call()


def test_the_seed_scan_refuses_before_the_first_split(monkeypatch):
    def split_df(*args, **kwargs):
        raise AssertionError("split before the frame's labels were checked")
    monkeypatch.setattr(Holdcutter, "split_df", split_df)
    with pytest.raises(ValueError, match=refusal("v")):
        select_sample_seed(repeated("v"), "split", "score", "y", seed_range=(1, 2))


# Calls that do not read the repeated label: the rows are those drawn from the frame without
# the repetition, and every column, both "v" included where kept, holds the frame's values.
ACCEPTED = [
    ("split_df excluding it", 0, lambda f: Holdcutter(random_state=1).split_df(f, "y", exclude_cols=["v"])[1]),
    ("undersample", 2, lambda f: StratifiedSampler(0.4, random_state=2).balance(f, "y")),
    ("oversample", 2, lambda f: StratifiedSampler(random_state=2).balance(f, "y", "oversample")),
    ("sample", 2, lambda f: StratifiedSampler(random_state=2).sample(f, "y", n_samples=7)),
    ("random balancing", 2, lambda f: SampleBalancer("random", 0.5, random_state=2).fit_resample(f, CLEAN.y)[0]),
]


@pytest.mark.parametrize("kept, call", [c[1:] for c in ACCEPTED], ids=[c[0] for c in ACCEPTED])
def test_a_repeated_label_the_call_does_not_read_is_carried_along(kept, call):
    frame = repeated("v")
    got = call(frame)
    pd.testing.assert_index_equal(got.index, call(CLEAN).index)
    assert list(got.columns).count("v") == kept
    for label in got.columns.unique():
        np.testing.assert_array_equal(got.loc[:, [label]].to_numpy(), frame.loc[got.index, [label]].to_numpy())
