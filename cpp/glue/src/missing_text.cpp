#include "velmora/py/pybind.hpp"
#include "velmora/py/missing_text.hpp"
#include "velmora/py/imports.hpp"

#include <cmath>
#include <string>

namespace vpy {

namespace {

// Whether the column is held in pandas' text dtype whose missing value is NaN.
bool text_with_nan_missing(py::handle column) {
    py::object dtype = py::getattr(column, "dtype", py::none());
    if (!py::isinstance(dtype, pandas().attr("StringDtype"))) return false;
    py::object missing = py::getattr(dtype, "na_value", py::none());
    return PyFloat_Check(missing.ptr()) && std::isnan(PyFloat_AS_DOUBLE(missing.ptr()));
}

}  // namespace

py::list missing_text_as_none(py::handle column, py::list values) {
    if (!text_with_nan_missing(column)) return values;
    // Only the missing value comes out of such a column as a float.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (PyFloat_Check(values[i].ptr()) && std::isnan(PyFloat_AS_DOUBLE(values[i].ptr()))) values[i] = py::none();
    return values;
}

py::object group_column(py::handle column) {
    py::object dtype = py::getattr(column, "dtype", py::none());
    if (py::str(py::type::of(dtype).attr("__name__")).cast<std::string>() != "ArrowDtype")
        return py::reinterpret_borrow<py::object>(column);
    py::object cells = column.attr("to_numpy")("dtype"_a = "object", "na_value"_a = py::none());
    return pandas().attr("Series")(cells, "index"_a = column.attr("index"), "name"_a = column.attr("name"),
                                   "dtype"_a = "object");
}

}  // namespace vpy
