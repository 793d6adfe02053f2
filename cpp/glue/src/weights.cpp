/*
 * Turns a caller's weights into a fresh float64 numpy array, or None when none were given. A
 * one-column DataFrame, a one-dimensional array or a sequence is first brought to a pandas Series,
 * so the later checks deal with one type. The dtype is then screened, the values read as doubles,
 * and their count and content checked. A wrong shape or kind raises TypeError, a wrong length or
 * value ValueError.
 */
#include "velmora/py/pybind.hpp"
#include "velmora/py/weights.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

#include <cmath>
#include <string>

namespace vpy {

namespace {

const char* const kOnePerRow = ": it must hold one weight per row";

[[noreturn]] void refuse_kind(const std::string& arg, py::handle col) {
    throw py::type_error(arg + " is not numeric (dtype " + vpy::str(py::getattr(col, "dtype", py::str("unknown"))) +
                         ")" + kOnePerRow);
}

}  // namespace

py::object read_weights(py::handle w, const std::string& arg, py::ssize_t rows, bool refuse_negative) {
    if (w.is_none()) return py::none();
    py::module_ np = numpy();
    py::module_ pd = pandas();
    py::object col = py::reinterpret_borrow<py::object>(w);
    if (py::isinstance(col, pd.attr("DataFrame"))) {
        if (py::len(col.attr("columns")) != 1) throw py::type_error(arg + " is not one column" + kOnePerRow);
        // iloc[:, 0] picks the column by position, so its label does not matter.
        col = col.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(0))];
    }
    // A list or another sequence: as numpy reads it.
    if (!PyObject_HasAttrString(col.ptr(), "dtype")) col = np.attr("asarray")(col);
    if (py::isinstance<py::array>(col)) {
        if (py::reinterpret_borrow<py::array>(col).ndim() != 1) throw py::type_error(arg + " is not one column" + kOnePerRow);
        col = make_series(col);
    }
    if (!py::isinstance(col, pd.attr("Series"))) refuse_kind(arg, col);
    // Must come before the dtype is taken: a column still categorical after this step is refused
    // below.
    col = category_number_values(col);
    py::object dtype = col.attr("dtype");
    if (py::isinstance(dtype, pd.attr("CategoricalDtype")) || holds_text(col) || dates_or_times(col) ||
        complex_numbers(col) || interval_values(col))
        refuse_kind(arg, col);
    py::object types = pd.attr("api").attr("types");
    const bool numbers = truth(types.attr("is_numeric_dtype")(dtype)) || truth(types.attr("is_bool_dtype")(dtype));
    DoubleColumn values;
    try {
        values = read_doubles(col);
    } catch (py::error_already_set& e) {
        // Only a refused reading becomes the "not numeric" TypeError; other Python errors pass
        // through unchanged.
        if (!reading_refused(e)) throw;
        refuse_kind(arg, col);  // objects that are no numbers
    }
    if (!numbers && holds_text(col)) refuse_kind(arg, col);
    if (values.size != rows)
        throw py::value_error(arg + " has " + std::to_string(values.size) + " rows where the sample has " +
                              std::to_string(rows) + kOnePerRow);
    // The first bad row decides the message: [1, inf, nan] reports infinite values. The infinity
    // test precedes the sign test, so -inf is reported as infinite; zero weights pass.
    for (py::ssize_t i = 0; i < values.size; ++i) {
        if (std::isnan(values.data[i])) throw py::value_error(arg + " holds missing values" + kOnePerRow);
        if (std::isinf(values.data[i])) throw py::value_error(arg + " holds infinite values" + kOnePerRow);
        if (refuse_negative && values.data[i] < 0) throw py::value_error(arg + " holds negative values" + kOnePerRow);
    }
    // A fresh array: the library keeps no view of the caller's column.
    return np.attr("array")(values.array, "dtype"_a = "float64", "copy"_a = true);
}

}  // namespace vpy
