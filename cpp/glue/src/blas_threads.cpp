#include "velmora/py/pybind.hpp"
#include "velmora/py/blas_threads.hpp"
#include "velmora/py/imports.hpp"

namespace vpy {

namespace {

// Steps of this thread inside a limit taken by this module's glue.
thread_local int blas_limit_depth = 0;

}  // namespace

py::object enter_one_blas_thread() {
    if (blas_limit_depth > 0) {
        ++blas_limit_depth;
        return py::object();
    }
    py::object limiter =
        import_from("threadpoolctl", "threadpool_limits")("limits"_a = 1, "user_api"_a = "blas");
    limiter.attr("__enter__")();
    ++blas_limit_depth;
    return limiter;
}

void leave_one_blas_thread(py::handle limiter) {
    if (blas_limit_depth > 0) --blas_limit_depth;
    if (limiter) limiter.attr("__exit__")(py::none(), py::none(), py::none());
}

}  // namespace vpy
