#include "velmora/py/pybind.hpp"
#include "velmora/py/plain_frame.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/imports.hpp"

namespace vpy {

py::object plain_frame(py::handle frame) {
    py::object given = py::reinterpret_borrow<py::object>(frame);
    if (!py::isinstance(frame, pandas().attr("DataFrame"))) return given;
    py::object numpy_dtype = numpy().attr("dtype");
    py::object object_dtype = numpy_dtype("O");
    // The dtypes are read once; only columns of objects are looked at.
    py::list dtypes(frame.attr("dtypes"));
    py::object columns_at = frame.attr("iloc");
    const py::ssize_t m = static_cast<py::ssize_t>(py::len(dtypes));
    py::object copy;
    for (py::ssize_t i = 0; i < m; ++i) {
        py::object dtype = dtypes[static_cast<std::size_t>(i)];
        // Only numpy's object dtype holds numbers as objects (pandas' own dtypes do not).
        if (!py::isinstance(dtype, numpy_dtype) || !dtype.equal(object_dtype)) continue;
        py::object col = columns_at[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(i))];
        py::object plain = plain_values(col);
        if (plain.is(col)) continue;
        if (!copy) copy = frame.attr("copy")("deep"_a = false);
        copy.attr("isetitem")(py::int_(i), plain);
    }
    return copy ? copy : given;
}

}  // namespace vpy
