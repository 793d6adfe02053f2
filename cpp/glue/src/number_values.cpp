#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/imports.hpp"

#include <string>
#include <vector>

namespace vpy {

namespace {

// Whether numpy's dtype of real numbers or bools is read as it is: the machine's byte
// order, and a float of 4 or 8 bytes (float32 columns keep the steps that compute in
// their own type). float16, which pandas cannot index and whose sums and rounding
// overflow near 65504, and longdouble, which pandas does not hold in its own width, are
// read anew.
bool plain_numpy_numbers(const py::dtype& dtype) {
    const char kind = dtype.kind();
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') return true;  // not numbers: the checks' to read
    const bool native = dtype.itemsize() == 1 || vpy::truth(dtype.attr("isnative"));
    return native && (kind != 'f' || dtype.itemsize() == 4 || dtype.itemsize() == 8);
}

// The numpy array of numbers `values` in the form every step reads: the machine's byte
// order (the same type, which keeps every value exact), float16 as float64 (exact), and
// longdouble as float64 where each value is a float64 (a value between two doubles, such
// as a target a hair above one, is kept in its own width for the checks to see).
py::object plain_numpy_array(py::handle values, const py::dtype& dtype) {
    py::module_ np = numpy();
    const bool native = dtype.itemsize() == 1 || vpy::truth(dtype.attr("isnative"));
    py::object target = native ? py::object(dtype) : dtype.attr("newbyteorder")("=");
    py::object out = np.attr("asarray")(values, "dtype"_a = target);
    if (dtype.kind() != 'f' || dtype.itemsize() == 4 || dtype.itemsize() == 8) return out;
    py::object doubles = np.attr("asarray")(out, "dtype"_a = "float64");
    if (dtype.itemsize() < 8) return doubles;
    // The comparison treats NaN as equal to NaN and needs no warning for infinities.
    const bool exact = truth(np.attr("array_equal")(doubles.attr("astype")(out.attr("dtype")), out, "equal_nan"_a = true));
    return exact ? doubles : out;
}

// Whether a cell of an object column is a number of a type that pandas infers as such
// (the interpreter's bool, int and float, numpy's real numbers), a missing value, or
// neither. `other_number`: a real number of another type (Decimal, Fraction).
enum class Cell { number, missing, other_number, other };

Cell cell_kind(PyObject* cell, py::handle na, py::handle numpy_number, py::handle decimal, py::handle real) {
    // An int (bool among them) is told by a flag of its type, before the float test, which
    // asks the type's bases of every other cell.
    if (PyLong_Check(cell) || PyFloat_Check(cell)) return Cell::number;
    if (cell == Py_None || cell == na.ptr()) return Cell::missing;
    if (PyUnicode_Check(cell) || PyBytes_Check(cell)) return Cell::other;
    const int numpy_real = PyObject_IsInstance(cell, numpy_number.ptr());
    if (numpy_real < 0) throw py::error_already_set();
    if (numpy_real) return Cell::number;
    for (py::handle type : {decimal, real}) {
        const int found = PyObject_IsInstance(cell, type.ptr());
        if (found < 0) throw py::error_already_set();
        if (found) return Cell::other_number;
    }
    return Cell::other;
}

// A column of objects whose cells are all numbers or missing, one of them at least a
// number of a type pandas does not infer (Decimal, Fraction): as float64. Otherwise as it is.
py::object object_numbers(py::handle col) {
    py::object same = py::reinterpret_borrow<py::object>(col);
    py::module_ np = numpy();
    py::array cells = np.attr("ascontiguousarray")(col.attr("to_numpy")(), "dtype"_a = np.attr("dtype")("O"));
    if (cells.ndim() != 1) return same;
    py::object na = pandas().attr("NA");
    py::object numpy_number = py::make_tuple(np.attr("integer"), np.attr("floating"), np.attr("bool_"));
    py::object decimal = import("decimal").attr("Decimal");
    py::object real = import("numbers").attr("Real");
    const py::ssize_t n = cells.size();
    PyObject* const* items = static_cast<PyObject* const*>(cells.data());
    bool other_number = false;
    // The cells are Python objects whose types are read: the GIL stays held.
    for (py::ssize_t i = 0; i < n; ++i) {
        switch (cell_kind(items[i], na, numpy_number, decimal, real)) {
            case Cell::other: return same;
            case Cell::other_number: other_number = true; break;
            default: break;
        }
    }
    if (!other_number) return same;
    py::object values;
    try {
        values = col.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = np.attr("nan"));
    } catch (py::error_already_set& e) {
        // A value no float holds (a signalling Decimal NaN): left to the checks.
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError) && !e.matches(PyExc_ArithmeticError)) throw;
        return same;
    }
    return make_series(values, col.attr("index"), col.attr("name"));
}

}  // namespace

py::object number_values(py::handle col) {
    py::object same = py::reinterpret_borrow<py::object>(col);
    py::module_ np = numpy();
    if (py::isinstance<py::array>(col)) {
        py::array arr = py::reinterpret_borrow<py::array>(col);
        if (arr.ndim() != 1 || plain_numpy_numbers(arr.dtype())) return same;
        return plain_numpy_array(col, arr.dtype());
    }
    py::module_ pd = pandas();
    if (!py::isinstance(col, pd.attr("Series"))) return same;
    py::object dtype = col.attr("dtype");
    if (py::isinstance(dtype, np.attr("dtype"))) {
        py::dtype numbers = py::reinterpret_borrow<py::dtype>(dtype);
        if (numbers.kind() == 'O') return object_numbers(col);
        if (plain_numpy_numbers(numbers)) return same;
        return make_series(plain_numpy_array(col.attr("to_numpy")(), numbers), col.attr("index"), col.attr("name"));
    }
    py::object types = pd.attr("api").attr("types");
    const bool real = (truth(types.attr("is_numeric_dtype")(dtype)) && !truth(types.attr("is_complex_dtype")(dtype))) ||
                      truth(types.attr("is_bool_dtype")(dtype));
    if (!real) return same;
    if (py::isinstance(dtype, pd.attr("SparseDtype"))) return number_values(col.attr("sparse").attr("to_dense")());
    // pandas' Arrow-backed numbers (only where pyarrow is installed, so its type is looked up by name).
    if (std::string(py::str(py::type::of(dtype).attr("__name__"))) == "ArrowDtype")
        return make_series(col.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = np.attr("nan")),
                           col.attr("index"), col.attr("name"));
    return same;
}

namespace {

// Whether a column of `dtype` is surely read as it is: numpy's own dtypes other than
// objects and the forms of numbers number_values reads anew. Columns of objects and
// of pandas' extension dtypes are looked at one by one.
bool plain_column_dtype(py::handle dtype) {
    if (!py::isinstance(dtype, numpy().attr("dtype"))) return false;
    const py::dtype numbers = py::reinterpret_borrow<py::dtype>(dtype);
    return numbers.kind() != 'O' && plain_numpy_numbers(numbers);
}

}  // namespace

namespace {

// The blocks of objects found to hold no column to read anew during the call under way
// (see NumberReadScope): weak references to their arrays, so that none is kept alive
// past its frame and a dead one matches no new array.
struct PlainBlocks {
    int depth = 0;
    std::vector<PyObject*> refs;
};

// Each module keeps its own record (the glue is linked into each), so a call that goes
// through another module's callables looks once more there.
PlainBlocks& plain_blocks() {
    thread_local PlainBlocks blocks;
    return blocks;
}

// Few blocks are remembered: a call reads a few frames.
constexpr std::size_t kPlainBlocksKept = 64;

bool known_plain(py::handle values) {
    for (PyObject* ref : plain_blocks().refs) {
        PyObject* held = PyObject_CallNoArgs(ref);
        if (!held) throw py::error_already_set();
        const bool same = held == values.ptr();
        Py_DECREF(held);
        if (same) return true;
    }
    return false;
}

void remember_plain(py::handle values) {
    PlainBlocks& blocks = plain_blocks();
    if (blocks.depth == 0 || blocks.refs.size() >= kPlainBlocksKept) return;
    PyObject* ref = PyWeakref_NewRef(values.ptr(), nullptr);
    if (!ref) {
        PyErr_Clear();  // an array without weak references is looked at again
        return;
    }
    blocks.refs.push_back(ref);
}

}  // namespace

NumberReadScope::NumberReadScope() { ++plain_blocks().depth; }

NumberReadScope::~NumberReadScope() {
    PlainBlocks& blocks = plain_blocks();
    if (--blocks.depth > 0) return;
    std::vector<PyObject*> refs;
    refs.swap(blocks.refs);
    for (PyObject* ref : refs) Py_DECREF(ref);
}

namespace {

// Whether a frame may hold a column that number_values reads anew, told from the blocks
// pandas keeps it in (a few dtypes, not one per column): a block of numbers in another
// form, an extension block of sparse or Arrow-backed values, or a block of objects with a
// column of numbers and missing values only, a Decimal or another number pandas does not
// infer among them. True also when the blocks cannot be looked at, for the column-by-column
// look.
bool may_hold_other_numbers(py::handle frame) {
    PyObject* manager = PyObject_GetAttrString(frame.ptr(), "_mgr");
    if (!manager) {
        PyErr_Clear();
        return true;
    }
    py::object mgr = py::reinterpret_steal<py::object>(manager);
    PyObject* found = PyObject_GetAttrString(mgr.ptr(), "blocks");
    if (!found) {
        PyErr_Clear();
        return true;
    }
    py::object blocks = py::reinterpret_steal<py::object>(found);
    py::module_ np = numpy();
    py::object numpy_dtype = np.attr("dtype");
    for (py::handle block : blocks) {
        py::object dtype = block.attr("dtype");
        if (!py::isinstance(dtype, numpy_dtype)) {
            const std::string name = py::str(py::type::of(dtype).attr("__name__"));
            if (name == "SparseDtype" || name == "ArrowDtype") return true;
            continue;
        }
        const py::dtype numbers = py::reinterpret_borrow<py::dtype>(dtype);
        if (numbers.kind() != 'O') {
            if (!plain_numpy_numbers(numbers)) return true;
            continue;
        }
        py::object values = block.attr("values");
        if (plain_blocks().depth > 0 && known_plain(values)) continue;
        py::array cells = np.attr("ascontiguousarray")(values);
        if (cells.dtype().kind() != 'O') return true;
        py::object na = pandas().attr("NA");
        py::object numpy_number = py::make_tuple(np.attr("integer"), np.attr("floating"), np.attr("bool_"));
        py::object decimal = import("decimal").attr("Decimal");
        py::object real = import("numbers").attr("Real");
        PyObject* const* items = static_cast<PyObject* const*>(cells.data());
        // One row of the block's values per column. A column is read anew only when every
        // cell is a number or missing (object_numbers), so its look ends at the first cell
        // that is neither: a column of texts costs one cell.
        const py::ssize_t rows = cells.ndim() == 2 ? cells.shape(0) : 1;
        const py::ssize_t cols = rows > 0 ? cells.size() / rows : 0;
        // The cells are Python objects whose types are read: the GIL stays held.
        for (py::ssize_t r = 0; r < rows; ++r) {
            bool other_number = false;
            for (py::ssize_t i = r * cols, end = i + cols; i < end; ++i) {
                const Cell kind = cell_kind(items[i], na, numpy_number, decimal, real);
                if (kind == Cell::other) {
                    other_number = false;
                    break;
                }
                if (kind == Cell::other_number) other_number = true;
            }
            if (other_number) return true;
        }
        remember_plain(values);
    }
    return false;
}

}  // namespace

py::object number_frame(py::handle frame) {
    py::object given = py::reinterpret_borrow<py::object>(frame);
    if (!may_hold_other_numbers(frame)) return given;
    py::list dtypes(frame.attr("dtypes"));
    py::object copy;
    py::object columns_at;
    const py::ssize_t m = static_cast<py::ssize_t>(py::len(dtypes));
    for (py::ssize_t i = 0; i < m; ++i) {
        if (plain_column_dtype(dtypes[static_cast<std::size_t>(i)])) continue;
        if (!columns_at) columns_at = frame.attr("iloc");
        py::object col = columns_at[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(i))];
        py::object plain = number_values(col);
        if (plain.is(col)) continue;
        if (!copy) copy = frame.attr("copy")("deep"_a = false);
        copy.attr("isetitem")(py::int_(i), plain);
    }
    return copy ? copy : given;
}

py::object number_argument(py::handle value) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value.ptr()));
    // Builtin values (names, numbers, lists, None) are the most arguments: passed by first.
    if (PyType_HasFeature(Py_TYPE(value.ptr()), Py_TPFLAGS_LONG_SUBCLASS | Py_TPFLAGS_UNICODE_SUBCLASS |
                                                    Py_TPFLAGS_LIST_SUBCLASS | Py_TPFLAGS_DICT_SUBCLASS |
                                                    Py_TPFLAGS_TUPLE_SUBCLASS) ||
        value.is_none() || PyFloat_Check(value.ptr()))
        return py::reinterpret_borrow<py::object>(value);
    // numpy's arrays and pandas' frames and series exist only where their library is imported.
    PyObject* modules = PyImport_GetModuleDict();
    if (PyDict_GetItemString(modules, "numpy") && type == numpy().attr("ndarray").ptr()) return number_values(value);
    if (!PyDict_GetItemString(modules, "pandas")) return py::reinterpret_borrow<py::object>(value);
    py::module_ pd = pandas();
    if (type == pd.attr("DataFrame").ptr()) return number_frame(value);
    if (type == pd.attr("Series").ptr()) return number_values(value);
    return py::reinterpret_borrow<py::object>(value);
}

namespace {

// Whether `dtype` is pandas' categorical dtype whose categories are real numbers of any
// form (numpy's, nullable, Arrow-backed), bools and complex numbers left out.
bool categories_of_numbers(py::handle dtype) {
    py::module_ pd = pandas();
    if (!py::isinstance(dtype, pd.attr("CategoricalDtype"))) return false;
    py::object held = dtype.attr("categories").attr("dtype");
    py::object types = pd.attr("api").attr("types");
    return truth(types.attr("is_numeric_dtype")(held)) && !truth(types.attr("is_bool_dtype")(held)) &&
           !truth(types.attr("is_complex_dtype")(held));
}

}  // namespace

py::object category_number_values(py::handle col) {
    if (!py::isinstance(col, pandas().attr("Series")) || !categories_of_numbers(col.attr("dtype")))
        return number_values(col);
    return make_series(col.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = numpy().attr("nan")),
                       col.attr("index"), col.attr("name"));
}

py::object category_number_frame(py::handle frame) {
    py::object read = number_frame(frame);
    py::list dtypes(read.attr("dtypes"));
    py::object copy = read.is(frame) ? py::object() : read;  // number_frame's copy is this call's own
    py::object columns_at;
    py::object categorical = pandas().attr("CategoricalDtype");
    const py::ssize_t m = static_cast<py::ssize_t>(py::len(dtypes));
    for (py::ssize_t i = 0; i < m; ++i) {
        py::handle dtype = dtypes[static_cast<std::size_t>(i)];
        if (!py::isinstance(dtype, categorical) || !categories_of_numbers(dtype)) continue;
        if (!columns_at) columns_at = read.attr("iloc");
        py::object col = columns_at[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(i))];
        if (!copy) copy = read.attr("copy")("deep"_a = false);
        copy.attr("isetitem")(py::int_(i), category_number_values(col));
    }
    return copy ? copy : read;
}

py::object category_number_argument(py::handle value) {
    if (!PyDict_GetItemString(PyImport_GetModuleDict(), "pandas")) return number_argument(value);
    py::module_ pd = pandas();
    // The package's own frames (qTable, qSeries) are read as the frames and series they are.
    if (py::isinstance(value, pd.attr("DataFrame"))) return category_number_frame(value);
    if (py::isinstance(value, pd.attr("Series"))) return category_number_values(value);
    return number_argument(value);
}

py::object category_number_columns(py::handle frame, py::handle names) {
    py::object given = py::reinterpret_borrow<py::object>(frame);
    if (!PyObject_HasAttrString(frame.ptr(), "columns") || names.is_none()) return given;
    py::object labels = frame.attr("columns");
    py::object categorical = pandas().attr("CategoricalDtype");
    py::object series = pandas().attr("Series");
    py::object copy;
    for (py::handle name : names) {
        if (PyObject_Hash(name.ptr()) == -1) {
            PyErr_Clear();  // not a label: the step's own reading says so
            continue;
        }
        const int has = PySequence_Contains(labels.ptr(), name.ptr());
        if (has < 0) {
            PyErr_Clear();
            continue;
        }
        if (!has) continue;
        py::object col = (copy ? copy : given)[name];
        // A label of several columns is the step's own reading's to refuse.
        if (!py::isinstance(col, series)) continue;
        py::object dtype = col.attr("dtype");
        if (!py::isinstance(dtype, categorical) || !categories_of_numbers(dtype)) continue;
        if (!copy) copy = given.attr("copy")("deep"_a = false);
        copy.attr("__setitem__")(name, category_number_values(col));
    }
    return copy ? copy : given;
}

}  // namespace vpy
