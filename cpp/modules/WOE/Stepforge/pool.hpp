// The process pool of fit and of the refinements: the features are cut into
// contiguous chunks, one task per chunk, and the training frame reaches the
// worker processes without a pickled copy per task where they are forked.
#pragma once
#include "velmora/py/pybind.hpp"

#include <functional>
#include <vector>

namespace stepforge {

// n_jobs for a pool: max_workers (None for a negative n_jobs) and the number
// of workers it stands for (the processor count, or 1 when none is reported).
struct PoolSize {
    py::object max_workers;
    py::object n_workers;
};
PoolSize pool_size(py::handle n_jobs);

// Consecutive slices of `feats` of max(1, ceil(len / n_workers)) names.
std::vector<py::list> chunk_features(const py::list& feats, py::handle n_workers);

// The binner the tasks carry: a shallow copy with empty _results and
// _is_fitted False, so that no record travels to the workers.
py::object lite_binner(py::handle self);

// Builds the task argument of one chunk; `frame` goes where the training frame
// goes in the payload.
using PayloadFn = std::function<py::object(py::handle frame, const py::list& chunk)>;

// Runs `worker` on one payload per chunk in a process pool of at most
// `max_workers` processes (None: the pool's default), never more than there
// are chunks or processors this process may run on, and returns the results in
// the order the tasks complete.
//
// Where processes are forked, the workers inherit `df`: it is registered in the
// module's `_pool_frames` under a fresh key while the pool runs, the payloads
// carry that key, and the worker finds the frame with task_frame. Elsewhere the
// payloads carry `df` itself.
//
// The pool is shut down, waiting for its workers to exit, before this returns
// or, on failure, before the exception propagates: no process of the pool
// outlives the call.
std::vector<py::object> run_chunks(py::handle worker, py::handle df, const std::vector<py::list>& chunks,
                                   py::handle max_workers, const PayloadFn& payload);

// In a worker: the frame a task was given, looked up when the payload holds
// the key of a frame inherited from the parent process.
py::object task_frame(py::handle given);

}  // namespace stepforge
