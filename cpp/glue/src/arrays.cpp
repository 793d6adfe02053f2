#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/imports.hpp"

namespace vpy {

DoubleColumn read_doubles(py::handle values) {
    py::module_ np = numpy();
    py::object arr;
    if (py::hasattr(values, "to_numpy") && !py::isinstance<py::array>(values)) {
        // Series / Index / extension arrays: missing values (None, pd.NA, NaT) become NaN.
        // For a float64 column this is a view of the column, not a copy.
        arr = values.attr("to_numpy")("dtype"_a = np.attr("float64"), "na_value"_a = np.attr("nan"));
    } else {
        arr = np.attr("asarray")(values, "dtype"_a = np.attr("float64"));
    }
    DoubleColumn col;
    col.array = py::array_t<double, py::array::c_style>::ensure(arr);
    if (!col.array) throw py::error_already_set();
    if (col.array.ndim() != 1) col.array = py::array_t<double, py::array::c_style>::ensure(col.array.attr("ravel")());
    col.data = col.array.data();
    col.size = col.array.size();
    return col;
}

py::array_t<double> new_doubles(py::ssize_t n) { return py::array_t<double>(n); }
py::array_t<std::int64_t> new_int64(py::ssize_t n) { return py::array_t<std::int64_t>(n); }

py::object make_series(py::handle values, py::handle index, py::handle name) {
    return pandas().attr("Series")(values, "index"_a = index, "name"_a = name, "copy"_a = false);
}

}  // namespace vpy
