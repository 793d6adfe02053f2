"""A short tour of the modules built so far, on seeded synthetic data."""
import numpy as np
import pandas as pd

from Velmora.Core import Cutwright, utils

rng = np.random.default_rng(42)
n = 10_000
score = rng.normal(600, 50, n)
bad = (rng.random(n) < 1 / (1 + np.exp((score - 560) / 25))).astype(int)

nbins = int(Cutwright.get_max_nbins(pd.DataFrame({"score": score}), 10))
edges = np.quantile(score, np.linspace(0, 1, nbins + 1))
edges[0], edges[-1] = -np.inf, np.inf
labels = Cutwright.get_bin_range(edges, precision=1, ascending=True)
frame = pd.DataFrame({"score": score, "bad": bad})
frame["_bin_range"] = pd.cut(frame.score, edges).cat.rename_categories(labels).astype(object)

table = frame.groupby("_bin_range", sort=False).bad.agg(N="size", N_BAD="sum")
table = table.loc[labels]
table["N_GOOD"] = table.N - table.N_BAD
table["BAD_PCT"] = table.N_BAD / table.N_BAD.sum()
table["GOOD_PCT"] = table.N_GOOD / table.N_GOOD.sum()
table["WOE"] = utils.calc_woe(data=table, bad_pct="BAD_PCT", good_pct="GOOD_PCT")
table["IV"] = utils.calc_iv(data=table, bad_pct="BAD_PCT", good_pct="GOOD_PCT")
print(table.round(4).to_string())
print("IV:", round(table.IV.sum(), 4))
print("edges parsed back:", Cutwright.get_bin_range_list(table.reset_index()))
