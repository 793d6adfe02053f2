#include "velmora/py/pybind.hpp"
#include "velmora/py/plain_frame.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"

namespace vpy {

namespace {

// Only numpy's object dtype holds numbers as objects (pandas' own dtypes do not).
bool object_dtype(py::handle dtype) {
    return py::isinstance(dtype, numpy().attr("dtype")) && dtype.equal(numpy().attr("dtype")("O"));
}

// numpy's float64, int64 and the other types a step reads as they are (the cheap test
// first): only columns of other dtypes are looked at by number_values.
bool plain_dtype(py::handle dtype) {
    if (!py::isinstance(dtype, numpy().attr("dtype"))) return false;
    const py::dtype numbers = py::reinterpret_borrow<py::dtype>(dtype);
    const char kind = numbers.kind();
    if (kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b') return true;
    return (numbers.itemsize() == 1 || truth(numbers.attr("isnative"))) &&
           (kind != 'f' || numbers.itemsize() == 4 || numbers.itemsize() == 8);
}

}  // namespace

py::object plain_object_column(py::handle col) {
    if (!object_dtype(py::getattr(col, "dtype", py::none()))) return py::reinterpret_borrow<py::object>(col);
    return plain_values(col);
}

py::object plain_frame(py::handle frame) {
    py::object given = py::reinterpret_borrow<py::object>(frame);
    if (!py::isinstance(frame, pandas().attr("DataFrame"))) return given;
    // The dtypes are read once; only columns of objects are looked at.
    py::list dtypes(frame.attr("dtypes"));
    py::object columns_at = frame.attr("iloc");
    const py::ssize_t m = static_cast<py::ssize_t>(py::len(dtypes));
    py::object copy;
    for (py::ssize_t i = 0; i < m; ++i) {
        py::object dtype = dtypes[static_cast<std::size_t>(i)];
        if (!object_dtype(dtype) && plain_dtype(dtype)) continue;
        py::object col = columns_at[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(i))];
        py::object plain = object_dtype(dtype) ? plain_values(col) : number_values(col);
        if (plain.is(col)) continue;
        if (!copy) copy = frame.attr("copy")("deep"_a = false);
        copy.attr("isetitem")(py::int_(i), plain);
    }
    return copy ? copy : given;
}

}  // namespace vpy
