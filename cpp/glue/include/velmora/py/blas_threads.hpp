// Loops of small fits on one BLAS thread.
#pragma once
#include "velmora/py/pybind.hpp"

#include <optional>
#include <type_traits>

namespace vpy {

// Limits the BLAS libraries of the process to one thread each (threadpoolctl's
// threadpool_limits(limits=1, user_api="blas"), entered) and returns the limiter, or a null
// object when a limit taken by an outer step of this thread is in force.
py::object enter_one_blas_thread();
// Restores the thread counts the limiter found (its __exit__); for a null object, only leaves
// the outer step's limit in force.
void leave_one_blas_thread(py::handle limiter);

// step() on one BLAS thread, the caller's thread counts restored afterwards, also when step()
// raises. A loop of small fits (a few hundred rows, a few dozen columns) gains nothing from
// BLAS threads, and an OpenBLAS pool whose threads wait by spinning makes every small product
// slow as soon as the other cores are busy.
// The limit is taken by the outermost such step of a thread only: a step inside another (a
// criterion inside a search) runs as it is, without asking every loaded library for its
// settings again.
template <class Step>
auto one_blas_thread(Step&& step) -> decltype(step()) {
    py::object limiter = enter_one_blas_thread();
    if constexpr (std::is_void_v<decltype(step())>) {
        try {
            step();
        } catch (...) {
            // A failure of the restoring itself replaces the step's error, as in a `with` block.
            leave_one_blas_thread(limiter);
            throw;
        }
        leave_one_blas_thread(limiter);
    } else {
        std::optional<decltype(step())> result;
        try {
            result.emplace(step());
        } catch (...) {
            leave_one_blas_thread(limiter);
            throw;
        }
        leave_one_blas_thread(limiter);
        return std::move(*result);
    }
}

}  // namespace vpy
