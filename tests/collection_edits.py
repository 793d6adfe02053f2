"""Writing to a table in the middle of a call, as another thread may at any moment:
a garbage-collector callback makes the write at the k-th collection of the call
(collections forced after every allocation), for every k the call reaches.

The threshold is the process's: other threads (a test worker's own messaging thread) collect
too while it is low, and a write made from one of them would race the call and the test's own
reads. Only the collections of the thread that makes the call count and write."""
import gc
import threading


def at_each_collection(case):
    """Runs case(during) for k = 1, 2, ... until a call reaches no k-th collection.

    `during(call, write)` makes call() with write() done at its k-th collection."""
    pending = {"k": 0, "write": None}
    caller = threading.get_ident()

    def write_at_kth_collection(phase, info):
        if phase == "start" and pending["k"] > 0 and threading.get_ident() == caller:
            pending["k"] -= 1
            if pending["k"] == 0:
                pending["write"]()

    thresholds = gc.get_threshold()
    gc.callbacks.append(write_at_kth_collection)
    try:
        for k in range(1, 1000):
            reached = []

            def during(call, write):
                pending.update(k=k, write=write)
                gc.set_threshold(1)
                try:
                    call()
                finally:
                    gc.set_threshold(*thresholds)
                reached.append(pending["k"] == 0)
                pending["k"] = 0

            case(during)
            if not reached[0]:
                break
        assert k > 1
    finally:
        gc.set_threshold(*thresholds)
        gc.callbacks.remove(write_at_kth_collection)


def float_cells(frame):
    """The cells of a frame's one float64 block, writable in place."""
    (block,) = [b.values for b in frame._mgr.blocks if b.values.dtype == "float64"]
    block.flags.writeable = True
    return block.reshape(-1)


def there_and_back(case, gap=1, limit=400, step=1):
    """Runs case(during) for k = 1, 1 + step, ... until a call reaches no k-th collection.

    `during(call, *writes)` makes call() with writes[0]() done at its k-th collection,
    writes[1]() `gap` collections later, and so on: a table changed and set back
    (A -> B -> A) within one call, as another thread may do at any moment. The writes
    a call does not reach are done after it, so the table ends as the last write
    leaves it."""
    pending = {"k": 0, "writes": []}
    caller = threading.get_ident()

    def write_from_kth_collection(phase, info):
        if phase == "start" and pending["writes"] and threading.get_ident() == caller:
            pending["k"] -= 1
            if pending["k"] <= 0:
                pending["writes"].pop(0)()
                pending["k"] = gap

    thresholds = gc.get_threshold()
    gc.callbacks.append(write_from_kth_collection)
    try:
        for k in range(1, limit, step):
            reached = []

            def during(call, *writes):
                pending.update(k=k, writes=list(writes))
                gc.set_threshold(1)
                try:
                    call()
                finally:
                    gc.set_threshold(*thresholds)
                    left = pending["writes"]
                    reached.append(len(left) < len(writes))
                    pending["writes"] = []
                    for write in left:
                        write()

            case(during)
            if not reached[0]:
                break
        assert k > 1
    finally:
        gc.set_threshold(*thresholds)
        gc.callbacks.remove(write_from_kth_collection)
