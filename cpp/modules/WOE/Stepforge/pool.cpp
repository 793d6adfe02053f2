// The process pool shared by fit and the refinements.
#include "velmora/py/pybind.hpp"
#include "pool.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"

#include <algorithm>
#include <stdexcept>

namespace stepforge {

namespace {

// The module attribute holding the frames that forked workers inherit, by key.
constexpr const char* kPoolFrames = "_pool_frames";

// Forked workers share the parent's pages until they write to them, so the
// frame costs neither a pickle nor a copy. On macOS forking is not safe once
// system libraries are loaded, so the platform's own start method is used there.
bool forking() {
    if (py::str(vpy::import("sys").attr("platform")).equal(py::str("darwin"))) return false;
    return vpy::truth(vpy::import("multiprocessing").attr("get_all_start_methods")().attr("__contains__")("fork"));
}

// The frame registered under a key not in use, for as long as the pool runs.
// Concurrent pools (fits in several threads) each get their own key, so a
// worker never finds another call's frame.
class FrameEntry {
public:
    FrameEntry(py::handle frame, bool on) {
        if (!on) return;
        frames_ = vpy::this_module().attr(kPoolFrames);
        // No Python code runs between the test and the insertion: int keys.
        std::size_t k = py::len(frames_);
        while (frames_.contains(py::int_(k))) ++k;
        key_ = py::int_(k);
        frames_[key_] = frame;
    }
    ~FrameEntry() {
        if (!key_) return;
        // Removing an int key cannot run Python code; a key already gone is no error.
        if (PyDict_DelItem(frames_.ptr(), key_.ptr()) != 0) PyErr_Clear();
    }
    FrameEntry(const FrameEntry&) = delete;
    FrameEntry& operator=(const FrameEntry&) = delete;
    const py::object& key() const { return key_; }

private:
    py::dict frames_;
    py::object key_;
};

// os.cpu_count(), or 1 when it reports nothing.
py::object processor_count() {
    py::object n = vpy::this_module().attr("os").attr("cpu_count")();
    return n.is_none() || !vpy::truth(n) ? py::object(py::int_(1)) : n;
}

// The processors this process may run on: its affinity mask where the platform
// has one, else the processor count.
std::size_t usable_cpus() {
    py::object os = vpy::this_module().attr("os");
    if (py::hasattr(os, "sched_getaffinity")) return std::max<std::size_t>(1, py::len(os.attr("sched_getaffinity")(0)));
    return processor_count().cast<std::size_t>();
}

}  // namespace

PoolSize pool_size(py::handle n_jobs) {
    PoolSize out;
    py::object jobs = py::reinterpret_borrow<py::object>(n_jobs);
    out.max_workers = jobs > py::int_(0) ? jobs : py::object(py::none());
    out.n_workers = out.max_workers.is_none() ? processor_count() : out.max_workers;
    return out;
}

std::vector<py::list> chunk_features(const py::list& feats, py::handle n_workers) {
    py::module_ mod = vpy::this_module();
    py::object chunk_size = vpy::builtins().attr("max")(
        1, mod.attr("math").attr("ceil")(py::int_(py::len(feats)) / py::reinterpret_borrow<py::object>(n_workers)));
    const std::size_t step = chunk_size.cast<std::size_t>();
    std::vector<py::list> chunks;
    for (std::size_t start = 0; start < py::len(feats); start += step)
        chunks.push_back(feats[py::slice(static_cast<py::ssize_t>(start), static_cast<py::ssize_t>(start + step), 1)]);
    return chunks;
}

py::object lite_binner(py::handle self) {
    py::object lite = vpy::this_module().attr("copy").attr("copy")(self);
    lite.attr("_results") = py::dict();
    lite.attr("_is_fitted") = py::bool_(false);
    return lite;
}

std::vector<py::object> run_chunks(py::handle worker, py::handle df, const std::vector<py::list>& chunks,
                                   py::handle max_workers, const PayloadFn& payload) {
    py::module_ mod = vpy::this_module();
    const bool fork = forking();
    // A process without a task would only cost its start, and processes beyond
    // the processors this one may use only take turns while each costs a fork
    // and a cold start: never more than one per chunk nor than usable processors.
    // The chunks stay as they are; a process then takes several in turn.
    py::object workers = chunks.empty() ? py::reinterpret_borrow<py::object>(max_workers)
                                        : py::object(py::int_(std::min(chunks.size(), usable_cpus())));
    FrameEntry entry(df, fork);
    py::object frame = fork ? entry.key() : py::reinterpret_borrow<py::object>(df);
    std::vector<py::object> payloads;
    payloads.reserve(chunks.size());
    for (const py::list& chunk : chunks) payloads.push_back(payload(frame, chunk));
    // A task that cannot be sent (a binner holding a lambda, say) fails here, as
    // the pool would fail it, before any process is forked: a failing call then
    // never leaves workers behind that were forked beside the caller's threads.
    // With the frame sent by key the payloads are small; sent whole (no fork),
    // the pool's own sending is the only one.
    if (fork) {
        py::object dumps = vpy::import("multiprocessing.reduction").attr("ForkingPickler").attr("dumps");
        for (const py::object& p : payloads) dumps(p);
    }
    py::object executor =
        fork ? mod.attr("ProcessPoolExecutor")("max_workers"_a = workers,
                                               "mp_context"_a = vpy::import("multiprocessing").attr("get_context")("fork"))
             : mod.attr("ProcessPoolExecutor")("max_workers"_a = workers);
    executor.attr("__enter__")();
    std::vector<py::object> results;
    try {
        py::list futures;
        for (const py::object& p : payloads) futures.append(executor.attr("submit")(worker, p));
        for (py::handle fut : mod.attr("as_completed")(futures)) results.push_back(fut.attr("result")());
    } catch (py::error_already_set& e) {
        py::object tb = e.trace() ? py::reinterpret_borrow<py::object>(e.trace()) : py::object(py::none());
        executor.attr("__exit__")(e.type(), e.value(), tb);
        throw;
    } catch (...) {
        executor.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
    // Every result is in: the workers are told to stop and are joined before
    // the call returns. Leaving them to exit on their own is not safe: when the
    // caller is itself a multiprocessing worker, its exit closes the pool's
    // queue before the pool's thread has told the workers to stop, so they wait
    // for work forever and the caller, waiting for them, never ends.
    executor.attr("shutdown")("wait"_a = true);
    return results;
}

py::object task_frame(py::handle given) {
    if (!PyLong_CheckExact(given.ptr())) return py::reinterpret_borrow<py::object>(given);
    py::dict frames = vpy::this_module().attr(kPoolFrames);
    if (!frames.contains(given))
        throw std::runtime_error("the training frame of this pool task is not in this process: pool workers "
                                "inherit it when they are forked");
    return frames[given];
}

}  // namespace stepforge
