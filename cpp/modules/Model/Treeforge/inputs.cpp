// The targets and features that the boosting models are fitted, scored and measured
// on, read through the package's one door before a library sees them.
#include "velmora/py/pybind.hpp"
#include "treeforge.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/plain_frame.hpp"
#include "velmora/py/pytext.hpp"

#include <string>

namespace treeforge {

namespace {

bool is_data_frame(py::handle value) { return py::isinstance(value, vpy::pandas().attr("DataFrame")); }

}  // namespace

py::object model_target(py::handle y, const char* unnamed) {
    // A frame in place of one column is the library's to refuse (or to read), as before.
    if (is_data_frame(y)) return py::reinterpret_borrow<py::object>(y);
    py::object label = py::getattr(y, "name", py::none());
    if (label.is_none()) label = py::str(unnamed);
    // Input without a dtype (a list) is checked as numpy reads it.
    py::object col = py::hasattr(y, "dtype") ? py::reinterpret_borrow<py::object>(y) : vpy::numpy().attr("asarray")(y);
    vpy::check_binary_target(col, label);
    vpy::refuse_missing_target(col, label);
    return vpy::plain_target_values(col);
}

void refuse_levelled_features(py::handle x, const char* arg, const char* library) {
    const std::string levels =
        vpy::levelled_columns_text(x, arg, std::string(library) + " takes feature names of one level");
    if (!levels.empty()) throw py::value_error(levels);
}

py::object plain_features(py::handle x) {
    if (is_data_frame(x)) return vpy::plain_frame(x);
    return py::hasattr(x, "dtype") ? vpy::plain_object_column(x) : py::reinterpret_borrow<py::object>(x);
}

}  // namespace treeforge
