"""A short tour of the modules built so far, on seeded synthetic data."""
import numpy as np
import pandas as pd

from Velmora.Core import Cutwright
from Velmora.Eval import curvebench
from Velmora.WOE import Stepforge

rng = np.random.default_rng(42)
n = 20_000
frame = pd.DataFrame({
    "score": rng.normal(600, 50, n).round(1),
    "utilisation": rng.beta(2, 5, n),
    "region": rng.choice(list("ABCDE"), n),
})
logit = -(frame.score - 560) / 25 + 2 * frame.utilisation + frame.region.map(dict(A=0, B=0.3, C=-0.2, D=0.5, E=0))
frame["bad"] = (rng.random(n) < 1 / (1 + np.exp(-logit))).astype(int)
frame.loc[rng.random(n) < 0.02, "utilisation"] = np.nan

print("== Equal-frequency bands of the score (Cutwright.run_binning)")
binned, edges = Cutwright.run_binning(frame, "score", nbins=8, precision=1, ascending=True)
print(binned.groupby(["bin_num", "bin_range"]).bad.agg(N="size", BAD_RATE="mean").round(4).to_string())

print("\n== Monotone WOE bins (Stepforge.MonotoneWOEBinner)")
binner = Stepforge.MonotoneWOEBinner(["score", "utilisation", "region"], "bad", cate_feats=["region"])
binner.fit(frame)
for feature, record in binner._results.items():
    print(f"{feature:12s} IV={record['iv']:.4f} bins={record['n_bins']} monotonic={record['is_monotonic']}")

print("\n== ROC summary and score bands (curvebench)")
roc = curvebench.calc_roc(frame.bad, -frame.score)
print(pd.Series(curvebench.summarize_roc(roc)).to_string())
print(curvebench.calc_equid_pct(frame.bad, -frame.score, bins=5).round(4).to_string())
