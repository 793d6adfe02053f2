#include "velmora/py/pybind.hpp"
#include "velmora/py/missing_text.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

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

bool missing_group_value(py::handle value) {
    py::module_ pd = pandas();
    return truth(pd.attr("api").attr("types").attr("is_scalar")(value)) && truth(pd.attr("isna")(value));
}

py::list group_values(py::handle column, MissingGroup label) {
    py::list values;
    bool missing_seen = false;
    for (py::handle value : py::list(column.attr("unique")().attr("tolist")())) {
        if (missing_group_value(value)) {
            if (missing_seen) continue;
            missing_seen = true;
            if (label == MissingGroup::none_for_texts && holds_text(column)) {
                values.append(py::none());
                continue;
            }
        }
        values.append(value);
    }
    return label == MissingGroup::as_objects ? missing_text_as_none(column, values) : values;
}

py::object group_column(py::handle column) {
    py::object dtype = py::getattr(column, "dtype", py::none());
    // Arrow's bools as the plain column of their values (numpy's bools, or the floats 0 and 1 beside a
    // missing key), which keys the groups as numpy's bools do.
    if (arrow_bools(dtype)) return plain_bools(column);
    if (py::str(py::type::of(dtype).attr("__name__")).cast<std::string>() != "ArrowDtype")
        return py::reinterpret_borrow<py::object>(column);
    py::object cells = column.attr("to_numpy")("dtype"_a = "object", "na_value"_a = py::none());
    return pandas().attr("Series")(cells, "index"_a = column.attr("index"), "name"_a = column.attr("name"),
                                   "dtype"_a = "object");
}

py::object missing_group_label(py::handle column) {
    if (!truth(column.attr("isna")().attr("any")())) return py::object();
    py::list values = column.attr("sort_values")().attr("unique")().attr("tolist")();
    py::object isna = pandas().attr("isna");
    for (py::handle v : missing_text_as_none(column, values)) {
        py::object r = isna(v);
        if (py::isinstance<py::bool_>(r) && r.cast<bool>()) return py::reinterpret_borrow<py::object>(v);
    }
    return py::object();
}

py::object with_missing_label(py::handle values, py::handle label) {
    py::object missing = values.attr("isna")();
    if (truth(missing.attr("any")())) {
        py::list present = values[missing].attr("tolist")();
        if (Py_TYPE(present[0].ptr()) == Py_TYPE(label.ptr())) return py::reinterpret_borrow<py::object>(values);
    } else if (!label.is_none() || eq(values.attr("dtype"), py::str("object"))) {
        return py::reinterpret_borrow<py::object>(values);
    }
    // None is held by a column of objects only: one that could hold it (a table
    // without the missing group's rows) is one too, as its other tables are.
    py::object objects = numpy().attr("where")(missing, label, values.attr("astype")("object"));
    py::module_ pd = pandas();
    if (py::isinstance(values, pd.attr("Index")))
        return pd.attr("Index")(objects, "dtype"_a = "object", "name"_a = values.attr("name"));
    return pd.attr("Series")(objects, "index"_a = values.attr("index"), "dtype"_a = "object", "name"_a = values.attr("name"));
}

}  // namespace vpy
