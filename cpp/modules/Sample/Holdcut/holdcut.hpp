// Helpers shared by the sampling module: library lookups through the module and
// the import of an optional resampler with its install hint.
#pragma once
#include "velmora/py/pybind.hpp"

namespace holdcut {

py::object pd();
py::object np();


// `from <module> import <name>` at call time. When that fails with ImportError,
// an ImportError with `hint` is raised instead, the import's own error attached
// as its context (as a raise inside the except block does).
py::object import_or_hint(const char* module, const char* name, const char* hint);

// Rows taken from a frame or series (by position, mask, draw or concatenation)
// carry their labels as a plain Index, as pandas 2 gives them; pandas 3 makes
// labels that happen to be evenly spaced (any one or two rows, for one) a
// RangeIndex. `taken`, an object of the call's own, gets an Index of the same
// values and name in place of such a RangeIndex, and is returned; anything without
// an index is returned as it is.
py::object as_taken_rows(py::object taken);

// `a == b` with the interpreter's comparison (element-wise for series and arrays).
inline py::object equals(py::handle a, py::handle b) {
    PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

void bind_seed_scan(py::module_& m);   // select_sample_seed
void bind_splitter(py::module_& m);    // Holdcutter
void bind_sampler(py::module_& m);     // StratifiedSampler
void bind_balancer(py::module_& m);    // SampleBalancer

}  // namespace holdcut
