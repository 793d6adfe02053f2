/*
 * Reads columns out of a pandas DataFrame in bulk, as arrays or as Python lists. Each reader first
 * tests that the frame's type is exactly DataFrame, since a subclass may answer the same
 * attributes differently. A frame or column that does not fit is reported by an empty optional or
 * by None, and the caller must then read it another way. The reader that returns lists falls back
 * to column_list by itself.
 */
#include "velmora/py/pybind.hpp"
#include "velmora/py/column_block.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/column_list.hpp"
#include "velmora/py/imports.hpp"

#include <string>

namespace vpy {

// Gives the columns as one float64 block in the order of labels, or nothing at all: one unsuitable
// label is enough to give up the whole block.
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
    // Position of each label in the frame, -1 when absent: labels b, a, z over columns a, b, c
    // give 1, 0, -1.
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
    // One code per column of the frame: 'f' for float64, 'i' for integers of up to 8 bytes, 0 for
    // the rest. Columns of float64, int32 and float32 give f, i, 0, which leaves all_numeric and
    // all_float both false.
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
        // The sign test must come first: -1 cast to an unsigned index would read far outside
        // kind_of.
        if (pos[j] < 0 || kind_of[static_cast<std::size_t>(pos[j])] == 0) return std::nullopt;
        block.integer[j] = kind_of[static_cast<std::size_t>(pos[j])] == 'i';
        positions.append(py::int_(pos[j]));
    }
    // Missing values are NaN already (float64) or absent (integers): the plain
    // conversion to float64 gives what read_doubles gives column by column.
    py::object table;
    // A wholly numeric frame is converted once and the columns picked from the result. Otherwise
    // they are picked first, so a text column that was not asked for never meets the float64
    // conversion.
    if (all_numeric) {
        py::object whole = frame.attr("to_numpy")("dtype"_a = "float64");
        table = np.attr("take")(whole, positions, "axis"_a = 1);
        if (all_float) block.all_float_values = whole;
    } else {
        table = frame.attr("take")(positions, "axis"_a = 1).attr("to_numpy")("dtype"_a = "float64");
    }
    // Turned so that each label owns one contiguous row: 2 labels over 3 rows give a 2 by 3 array
    // whose second column starts at element 3.
    block.values = np.attr("ascontiguousarray")(table.attr("T"), "dtype"_a = "float64");
    block.rows = static_cast<py::ssize_t>(py::len(frame.attr("index")));
    // column() reads k rows of `rows` doubles each: the block is used only when it is
    // laid out so (the functions above are looked up by name, and a replaced one may
    // give any array back).
    const py::array& made = block.values;
    if (made.ndim() != 2 || made.shape(0) != static_cast<py::ssize_t>(k) || made.shape(1) != block.rows ||
        (made.flags() & py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_) == 0)
        return std::nullopt;
    return block;
}

// Gives one entry per label, in order: the column's stored one-dimensional array if its dtype is
// the one asked for, else None. Nothing is converted, and a missing label does not raise.
py::list stored_columns(py::handle frame, py::handle labels, const char* dtype) {
    const std::size_t n = py::len(labels);
    py::list out(n);
    // A list made with a length starts with null slots; filling them first makes the early returns
    // valid lists.
    for (std::size_t i = 0; i < n; ++i) out[i] = py::none();
    if (reinterpret_cast<PyObject*>(Py_TYPE(frame.ptr())) != pandas().attr("DataFrame").ptr() ||
        !PyObject_HasAttrString(frame.ptr(), "_get_column_array"))
        return out;
    py::object columns = frame.attr("columns");
    if (!truth(columns.attr("is_unique"))) return out;
    py::object get_loc = columns.attr("get_loc");
    py::object column_array = frame.attr("_get_column_array");
    py::object wanted = numpy().attr("dtype")(dtype);
    std::size_t i = 0;
    for (py::handle label : labels) {
        const int found = PySequence_Contains(columns.ptr(), label.ptr());
        if (found < 0) throw py::error_already_set();
        if (found == 1) {
            py::object at = get_loc(label);
            // get_loc can give a slice or a mask for a partial label of a MultiIndex; such an
            // entry stays None.
            if (PyLong_CheckExact(at.ptr())) {
                py::object values = column_array(at);
                // The dtype is compared by identity: numpy keeps one object per built-in native
                // dtype, so byte-swapped values do not match.
                if (py::isinstance<py::array>(values) && py::reinterpret_borrow<py::array>(values).ndim() == 1 &&
                    values.attr("dtype").ptr() == wanted.ptr())
                    out[i] = values;
            }
        }
        ++i;
    }
    return out;
}

py::list float64_columns(py::handle frame, py::handle labels) { return stored_columns(frame, labels, "float64"); }

std::vector<py::list> column_lists(py::handle frame, std::initializer_list<const char*> labels) {
    std::vector<py::list> out;
    out.reserve(labels.size());
    if (reinterpret_cast<PyObject*>(Py_TYPE(frame.ptr())) == pandas().attr("DataFrame").ptr() &&
        PyObject_HasAttrString(frame.ptr(), "_get_column_array")) {
        py::object columns = frame.attr("columns");
        if (truth(columns.attr("is_unique"))) {
            py::object get_loc = columns.attr("get_loc");
            py::object column_array = frame.attr("_get_column_array");
            for (const char* label : labels) {
                py::object at = get_loc(label);
                // As column_list: the stored values that frame[label] wraps.
                if (!PyLong_CheckExact(at.ptr())) break;
                out.push_back(column_array(at).attr("tolist")());
            }
            // After a break there are fewer lists than labels; the partial result is then dropped
            // and every column is read again through column_list.
            if (out.size() == labels.size()) return out;
        }
    }
    out.clear();
    for (const char* label : labels) out.push_back(column_list(frame, py::str(label)));
    return out;
}

// Gives the whole frame as one array only if every block already holds float64, so to_numpy has no
// types to reconcile.
py::object all_float64_values(py::handle frame) {
    py::module_ pd = pandas();
    if (reinterpret_cast<PyObject*>(Py_TYPE(frame.ptr())) != pd.attr("DataFrame").ptr()) return py::none();
    PyObject* manager = PyObject_GetAttrString(frame.ptr(), "_mgr");
    // The failed lookup leaves a Python error pending, which must be cleared before returning
    // normally.
    if (!manager) {
        PyErr_Clear();
        return py::none();
    }
    py::object blocks = py::reinterpret_steal<py::object>(manager).attr("blocks");
    if (!PyTuple_CheckExact(blocks.ptr()) || py::len(blocks) == 0) return py::none();
    py::object float64 = numpy().attr("dtype")("float64");
    for (py::handle block : blocks) {
        py::object values = block.attr("values");
        if (!py::isinstance<py::array>(values) || values.attr("dtype").ptr() != float64.ptr()) return py::none();
    }
    return frame.attr("to_numpy")();
}

}  // namespace vpy
