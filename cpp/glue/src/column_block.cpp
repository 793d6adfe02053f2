#include "velmora/py/pybind.hpp"
#include "velmora/py/column_block.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"

#include <string>

namespace vpy {

std::optional<ColumnBlock> read_numeric_block(py::handle frame, const py::list& labels) {
    py::module_ pd = pandas();
    py::module_ np = numpy();
    if (reinterpret_cast<PyObject*>(Py_TYPE(frame.ptr())) != pd.attr("DataFrame").ptr()) return std::nullopt;
    for (py::handle label : labels)
        if (!PyUnicode_CheckExact(label.ptr())) return std::nullopt;
    py::object columns = frame.attr("columns");
    if (py::cast<long>(columns.attr("nlevels")) != 1 || !truth(columns.attr("is_unique"))) return std::nullopt;
    // Positions by label through a dict of the (unique) labels: what get_indexer
    // finds for text labels, without building an index of the labels asked for.
    py::list all_labels = columns.attr("tolist")();
    py::dict position;
    for (std::size_t c = 0; c < all_labels.size(); ++c) position[all_labels[c]] = py::int_(c);
    const std::size_t k = labels.size();
    std::vector<std::int64_t> at(k);
    for (std::size_t j = 0; j < k; ++j) {
        PyObject* found = PyDict_GetItemWithError(position.ptr(), labels[j].ptr());
        if (!found && PyErr_Occurred()) throw py::error_already_set();
        at[j] = found ? PyLong_AsLongLong(found) : -1;
    }
    py::list dtypes = frame.attr("dtypes").attr("tolist")();
    ColumnBlock block;
    block.integer.resize(k);
    bool all_numeric = true;
    bool all_float = true;
    py::object np_dtype = np.attr("dtype");
    std::vector<char> kind_of(dtypes.size(), 0);
    for (std::size_t c = 0; c < dtypes.size(); ++c) {
        py::handle dtype = dtypes[c];
        if (reinterpret_cast<PyObject*>(Py_TYPE(dtype.ptr())) == np_dtype.ptr() ||
            py::isinstance(dtype, np_dtype)) {
            const std::string kind = py::cast<std::string>(dtype.attr("kind"));
            const long size = py::cast<long>(dtype.attr("itemsize"));
            if (kind == "f" && size == 8) kind_of[c] = 'f';
            else if ((kind == "i" || kind == "u") && size <= 8) kind_of[c] = 'i';
        }
        all_numeric = all_numeric && kind_of[c] != 0;
        all_float = all_float && kind_of[c] == 'f';
    }
    const std::int64_t* pos = at.data();
    py::list positions;
    for (std::size_t j = 0; j < k; ++j) {
        if (pos[j] < 0 || kind_of[static_cast<std::size_t>(pos[j])] == 0) return std::nullopt;
        block.integer[j] = kind_of[static_cast<std::size_t>(pos[j])] == 'i';
        positions.append(py::int_(pos[j]));
    }
    // Missing values are NaN already (float64) or absent (integers): the plain
    // conversion to float64 gives what read_doubles gives column by column.
    py::object table;
    if (all_numeric) {
        py::object whole = frame.attr("to_numpy")("dtype"_a = "float64");
        table = np.attr("take")(whole, positions, "axis"_a = 1);
        if (all_float) block.all_float_values = whole;
    } else {
        table = frame.attr("take")(positions, "axis"_a = 1).attr("to_numpy")("dtype"_a = "float64");
    }
    block.values = np.attr("ascontiguousarray")(table.attr("T"), "dtype"_a = "float64");
    block.rows = static_cast<py::ssize_t>(py::len(frame.attr("index")));
    return block;
}

}  // namespace vpy
