"""Speed and peak memory of the qTable/qSeries row-scaling methods against plain pandas/numpy.

Each case runs our method and a reference doing the same work in this process, checks that both
give the same answer, and prints the time ratio (ours / reference) and the peak traced memory.
"""
import sys
import time
import tracemalloc

import numpy as np
import pandas as pd

from Velmora.Core.qTable import qSeries, qTable

N = int(sys.argv[1]) if len(sys.argv) > 1 else 2_000_000


def measure(fn, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - t0)
    tracemalloc.start()
    fn()
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return out, best, peak


def report(name, ours, ref, same):
    (_, t_ours, m_ours), (_, t_ref, m_ref) = ours, ref
    print(f"{name:<24} same={same!s:<5} ours {t_ours * 1e3:8.1f} ms  ref {t_ref * 1e3:8.1f} ms  "
          f"ratio {t_ours / t_ref:5.2f}  peak MiB ours {m_ours / 2**20:7.1f} ref {m_ref / 2**20:7.1f}")


def main():
    rng = np.random.default_rng(20240517)
    p = rng.uniform(0.0, 1.0, N)
    p[rng.integers(0, N, N // 50)] = np.nan
    s = qSeries(p, name="p")
    frame = qTable({"p": p, "g": rng.choice(list("abcdefgh"), N),
                    "lst": rng.choice(["['a', 'b c']", "[1.5, 2]", "[]"], N),
                    "TRAN_TMS": pd.Series(pd.to_datetime("2020-01-01") +
                                          pd.to_timedelta(rng.integers(0, 1500, N), unit="D")).astype(str)})
    plain = pd.Series(p)

    def scale_ref():
        x = plain.to_numpy() * 1.112
        return np.where(x > 0.9999999, 0.9999999, x)

    ours, ref = measure(lambda: s.scale_score()), measure(scale_ref)
    report("scale_score", ours, ref, np.array_equal(ours[0].to_numpy(), ref[0], equal_nan=True))

    def odds_ref():
        return 500 - 20 / np.log(2) * (np.log(15) + np.log(p / (1 - p)))

    with np.errstate(all="ignore"):
        ours, ref = measure(lambda: s.odds_score()), measure(odds_ref)
    report("odds_score", ours, ref, np.allclose(ours[0].to_numpy(), ref[0], equal_nan=True, rtol=1e-14))

    def freq_ref():
        g = frame["g"].to_numpy()
        vals, counts = np.unique(g, return_counts=True)
        return dict(zip(vals, counts))

    ours, ref = measure(lambda: frame.proc_freq("g")), measure(freq_ref)
    report("proc_freq", ours, ref, ours[0]["frequency"].to_dict() == ref[0])

    def vintage_ref():
        x = frame["TRAN_TMS"]
        return (x.str.slice(0, 4) + x.str.slice(5, 7)).to_numpy()

    ours, ref = measure(lambda: frame.convert_to_vintage()), measure(vintage_ref)
    report("convert_to_vintage", ours, ref, np.array_equal(ours[0]["VINTAGE"].to_numpy(), ref[0]))

    ours = measure(lambda: frame.row_filter_regex("g", "[a-c]"))
    ref = measure(lambda: frame[frame["g"].astype(str).str.contains("[a-c]")])
    report("row_filter_regex", ours, ref, ours[0].equals(ref[0]))

    ours = measure(lambda: frame.convert_strlist_to_list("lst"))
    ref = measure(lambda: frame["lst"].str.findall(r"\w+").reset_index(drop=True).rename(None))
    report("convert_strlist_to_list", ours, ref, ours[0].tolist() == ref[0].tolist())


if __name__ == "__main__":
    main()
