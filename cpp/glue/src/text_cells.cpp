#include "velmora/py/pybind.hpp"
#include "velmora/py/text_cells.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"

namespace vpy {

namespace {

bool unicode_encode_error(const py::error_already_set& e) { return e.matches(PyExc_UnicodeEncodeError); }

// str() of every cell as an object column on the column's index and name: the texts
// that pyarrow's str cannot hold (a lone surrogate is no UTF-8) stay Python objects.
py::object cells_as_objects(py::handle column) {
    py::module_ np = numpy();
    py::array values = np.attr("ascontiguousarray")(py::reinterpret_borrow<py::object>(column).attr("to_numpy")(
        "dtype"_a = "object"));
    py::array cells = np.attr("empty")(values.size(), "dtype"_a = "object");
    const py::ssize_t n = values.size();
    auto** slots = static_cast<PyObject**>(cells.mutable_data());
    auto* const* held = static_cast<PyObject* const*>(values.data());
    for (py::ssize_t i = 0; i < n; ++i) {
        PyObject* s = PyObject_Str(held[i]);
        if (!s) throw py::error_already_set();
        PyObject* old = slots[i];
        slots[i] = s;
        Py_XDECREF(old);
    }
    return pandas().attr("Series")(cells, "index"_a = column.attr("index"), "name"_a = column.attr("name"),
                                   "dtype"_a = "object", "copy"_a = false);
}

}  // namespace

py::object text_cells(py::handle column) {
    py::object text;
    try {
        text = column.attr("astype")(builtins().attr("str"));
    } catch (py::error_already_set& e) {
        if (!unicode_encode_error(e)) throw;
        return cells_as_objects(column);
    }
    py::object missing = text.attr("isna")();
    if (!truth(missing.attr("any")())) return text;

    // A fresh object array of the texts; the missing cells get str() of the value the
    // column holds there. The masks and the column's values are only read.
    py::module_ np = numpy();
    py::array cells = np.attr("ascontiguousarray")(text.attr("to_numpy")("dtype"_a = "object", "copy"_a = true));
    py::array values = np.attr("ascontiguousarray")(py::reinterpret_borrow<py::object>(column).attr("to_numpy")(
        "dtype"_a = "object"));
    auto mask = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(
        missing.attr("to_numpy")("dtype"_a = "bool"));
    if (!mask) throw py::error_already_set();
    const py::ssize_t n = cells.size();
    auto** slots = static_cast<PyObject**>(cells.mutable_data());
    auto* const* held = static_cast<PyObject* const*>(values.data());
    const bool* is_missing = mask.data();
    for (py::ssize_t i = 0; i < n; ++i) {
        if (!is_missing[i]) continue;
        PyObject* s = PyObject_Str(held[i]);
        if (!s) throw py::error_already_set();
        PyObject* old = slots[i];
        slots[i] = s;
        Py_XDECREF(old);
    }
    return py::type::of(text)(cells, "index"_a = text.attr("index"), "name"_a = text.attr("name"));
}

py::object text_series(py::handle texts, py::handle index) {
    py::object series = pandas().attr("Series");
    // Named rather than inferred: pandas 3 then takes the texts without scanning them first.
    if (pandas_at_least(3)) {
        try {
            return series(texts, "index"_a = index, "dtype"_a = "str", "copy"_a = false);
        } catch (py::error_already_set& e) {
            if (!unicode_encode_error(e)) throw;  // pyarrow's str cannot hold a lone surrogate: objects then
        }
    }
    return series(texts, "index"_a = index, "dtype"_a = "object", "copy"_a = false);
}

}  // namespace vpy
