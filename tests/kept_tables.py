"""Helpers for the tests of what the one-row stores keep between calls: how much memory
stays once the tables are dropped, and a wrapper put on pandas.DataFrame.copy."""
import contextlib
import gc
import tracemalloc

import pandas as pd

BIG = 4 * 2**20


def big_text(i):
    """A text of 4 MiB, another one for each i."""
    return f"{i:08d}".ljust(BIG, "x")


def kept_after(call, times=12):
    """Bytes (traced by tracemalloc) still held after call(0), ..., call(times - 1), each of
    which makes its tables and drops them; call(-1) first loads what the calls need."""
    call(-1)
    gc.collect()
    tracemalloc.start()
    try:
        start = tracemalloc.get_traced_memory()[0]
        for i in range(times):
            call(i)
        gc.collect()
        return tracemalloc.get_traced_memory()[0] - start
    finally:
        tracemalloc.stop()


def kept_after_each(call, times=12):
    """As kept_after, but the bytes still held after each call, in a list: a store that drops
    what it keeps in turns holds its most at one call of a cycle, which the last call may miss."""
    call(-1)
    gc.collect()
    tracemalloc.start()
    try:
        start = tracemalloc.get_traced_memory()[0]
        kept = []
        for i in range(times):
            call(i)
            gc.collect()
            kept.append(tracemalloc.get_traced_memory()[0] - start)
        return kept
    finally:
        tracemalloc.stop()


@contextlib.contextmanager
def copies_spoiled(columns=("WOE", "woe")):
    """pandas.DataFrame.copy wrapped (as a profiler or an audit hook may wrap it) by one
    that sets 7.0 into the WOE column of the frame it copies and of the copy it returns."""
    real = pd.DataFrame.copy

    def spoiling(self, *args, **kwargs):
        out = real(self, *args, **kwargs)
        for frame in (self, out):
            for column in columns:
                if column in frame.columns:
                    frame[column] = 7.0
        return out

    pd.DataFrame.copy = spoiling
    try:
        yield
    finally:
        pd.DataFrame.copy = real
