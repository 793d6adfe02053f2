#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/imports.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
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
// longdouble as float64, each value rounded to the nearest double (a value between two
// doubles reads as the float64 column of the same values reads it).
py::object plain_numpy_array(py::handle values, const py::dtype& dtype) {
    py::module_ np = numpy();
    const bool native = dtype.itemsize() == 1 || vpy::truth(dtype.attr("isnative"));
    py::object target = native ? py::object(dtype) : dtype.attr("newbyteorder")("=");
    py::object out = np.attr("asarray")(values, "dtype"_a = target);
    if (dtype.kind() != 'f' || dtype.itemsize() == 4 || dtype.itemsize() == 8) return out;
    return np.attr("asarray")(out, "dtype"_a = "float64");
}

// Whether a cell of an object column is a number of a type that pandas infers as such
// (the interpreter's bool, int and float, numpy's real numbers of 64 bits and its bools),
// a missing value pandas infers as NaN (a float NaN is a number), None, pandas' NA or
// its NaT (missing to pandas as the others are, among numbers no date), or neither.
// `other_number`: a real number that no plain column holds as it is (Decimal, Fraction,
// numpy's float16 and longdouble), or a numpy number narrower than 64 bits, whose sums
// among objects stay in its own width (an int16 sum wraps past 32767, a float32 one
// rounds to float32). `container`: container_cell, which is no value a step reads.
enum class Cell { number, missing, other_number, container, other };

// A list, a dict, a set or an array: many values in one cell, none that pandas can hash,
// compare or convert as one value.
bool container_cell(PyObject* cell) {
    return PyList_Check(cell) || PyDict_Check(cell) || PySet_Check(cell) ||
           py::isinstance<py::array>(py::handle(cell));
}

Cell cell_kind(PyObject* cell, py::handle na, py::handle nat, py::handle numpy_number, py::handle decimal,
               py::handle real, py::handle odd_numbers) {
    // An int (bool among them) is told by a flag of its type, before the float test, which
    // asks the type's bases of every other cell.
    if (PyLong_Check(cell) || PyFloat_Check(cell)) return Cell::number;
    if (cell == Py_None || cell == na.ptr() || cell == nat.ptr()) return Cell::missing;
    if (PyUnicode_Check(cell) || PyBytes_Check(cell)) return Cell::other;
    if (container_cell(cell)) return Cell::container;
    const int numpy_real = PyObject_IsInstance(cell, numpy_number.ptr());
    if (numpy_real < 0) throw py::error_already_set();
    if (numpy_real) {
        const int odd = PyObject_IsInstance(cell, odd_numbers.ptr());
        if (odd < 0) throw py::error_already_set();
        return odd ? Cell::other_number : Cell::number;
    }
    for (py::handle type : {decimal, real}) {
        const int found = PyObject_IsInstance(cell, type.ptr());
        if (found < 0) throw py::error_already_set();
        if (found) return Cell::other_number;
    }
    return Cell::other;
}

// The types cell_kind looks for, looked up once per column.
struct CellTypes {
    py::object na, nat, numpy_number, decimal, real, odd_numbers, numpy_bool;
    CellTypes() {
        py::module_ np = numpy();
        numpy_bool = np.attr("bool_");
        na = pandas().attr("NA");
        nat = pandas().attr("NaT");
        numpy_number = py::make_tuple(np.attr("integer"), np.attr("floating"), np.attr("bool_"));
        decimal = import("decimal").attr("Decimal");
        real = import("numbers").attr("Real");
        odd_numbers = py::make_tuple(np.attr("float16"), np.attr("float32"), np.attr("longdouble"), np.attr("int8"),
                                     np.attr("int16"), np.attr("int32"), np.attr("uint8"), np.attr("uint16"),
                                     np.attr("uint32"));
    }
    Cell kind(PyObject* cell) const { return cell_kind(cell, na, nat, numpy_number, decimal, real, odd_numbers); }
};

[[noreturn]] void refuse_containers(py::handle col) {
    py::object name = py::getattr(col, "name", py::none());
    throw py::type_error("column '" + vpy::str(name.is_none() ? py::str("None") : py::str(name)) +
                         "' holds lists or other containers (dtype object): a column holds one value per row");
}

// What the cells of one column of objects hold, read in one pass.
struct CellCount {
    bool container = false;     // a list or another container: refused
    bool other = false;         // a text, a date, any object that is no number
    bool other_number = false;  // a number no plain column holds as it is, or a narrow numpy one
    bool missing = false;       // None, pandas' NA or NaT
    bool number = false;        // any number (of either kind)
    bool boolean = false;       // a bool (the interpreter's or numpy's)
    bool numpy_bool = false;    // numpy's bool
    bool not_bool = false;      // a number that is no bool
    bool nan = false;           // a float NaN (a gap of a column read from text)
    // Whether the column is read anew as float64: every cell a number or missing, a number
    // among them, and a number of another type or a missing value that no plain column of
    // numbers holds (None, pandas' NA, NaT) among them. Bools beside a float NaN (a column of
    // True and False with gaps, as a CSV reader gives it) are such a column too: pandas keeps
    // them as objects, where the same bools beside None are read as the floats 0 and 1.
    bool read_as_floats() const {
        return !container && !other && number && (other_number || missing || (boolean && nan));
    }
    // Whether every cell is a bool, numpy's among them, and none missing: read as the interpreter's bools
    // held as objects, which every step reads as numpy's bools (numpy's scalars have no rounding, and
    // pandas sums and averages them otherwise).
    bool numpy_bools_only() const {
        return !container && !other && !missing && !nan && !not_bool && !other_number && numpy_bool;
    }
};

// `containers`: whether a column that holds a text or another object is still looked through for
// a container (a column a step reads), or left at its first such cell (a frame's other columns).
CellCount count_cells(PyObject* const* items, py::ssize_t begin, py::ssize_t end, const CellTypes& types,
                      bool containers = true) {
    CellCount count;
    // A column of numbers held as objects mostly repeats a few objects (bin numbers, codes,
    // small ints): the ints and floats met lately are kept by address, and a cell holding one
    // of them is a number without looking at its type again. Only cells of the interpreter's
    // own ints and floats are kept, whose type no code can change; the loop runs no Python
    // code for them, so no object kept can go and another take its address meanwhile. Any
    // other cell may run code (an instance check), and the kept addresses are forgotten then.
    constexpr std::size_t kSeen = 32;
    PyObject* seen[kSeen] = {};
    auto seen_slot = [&](PyObject* cell) -> PyObject*& {
        const auto at = reinterpret_cast<std::uintptr_t>(cell);
        return seen[((at >> 4) ^ (at >> 9)) % kSeen];
    };
    // The cells are Python objects whose types are read: the GIL stays held.
    for (py::ssize_t i = begin; i < end; ++i) {
        PyObject* cell = items[i];
        if (count.other) {
            if (!containers) break;
            // Only a container is still looked for: the column is not read anew.
            if (container_cell(cell)) {
                count.container = true;
                break;
            }
            continue;
        }
        PyObject*& slot = seen_slot(cell);
        if (slot == cell) continue;  // a number met before: count.number is set
        if (PyLong_Check(cell) || PyFloat_Check(cell)) {
            count.number = true;
            if (PyBool_Check(cell))
                count.boolean = true;
            else
                count.not_bool = true;
            if (PyFloat_Check(cell) && std::isnan(PyFloat_AS_DOUBLE(cell))) count.nan = true;
            slot = cell;
            continue;
        }
        const bool plain = cell == Py_None || cell == types.na.ptr() || cell == types.nat.ptr() ||
                           PyUnicode_Check(cell) || PyBytes_Check(cell) || container_cell(cell);
        if (!plain) std::fill(std::begin(seen), std::end(seen), nullptr);
        switch (types.kind(cell)) {
            case Cell::container: count.container = true; return count;
            case Cell::other: count.other = true; break;
            case Cell::other_number: count.other_number = count.number = true; break;
            case Cell::missing: count.missing = true; break;
            case Cell::number:
                count.number = true;
                if (Py_TYPE(cell) == reinterpret_cast<PyTypeObject*>(types.numpy_bool.ptr()))
                    count.boolean = count.numpy_bool = true;
                else
                    count.not_bool = true;
                break;
        }
    }
    return count;
}

// A column of objects whose cells are all numbers or missing, with a number of a type
// that no plain column holds (Decimal, Fraction, numpy's float16 and longdouble, and
// numpy's numbers narrower than 64 bits) or a missing value that no plain column of
// numbers holds (None, pandas' NA, NaT) among them: as float64, each missing value as NaN.
// Otherwise as it is. A column holding a list (or a
// dict, a set, an array) is refused by name where `refuse` says so (a column a step reads), and
// otherwise left as it is.
py::object object_numbers(py::handle col, bool refuse) {
    py::object same = py::reinterpret_borrow<py::object>(col);
    py::module_ np = numpy();
    py::array cells = np.attr("ascontiguousarray")(col.attr("to_numpy")(), "dtype"_a = np.attr("dtype")("O"));
    if (cells.ndim() != 1) return same;
    const CellTypes types;
    const CellCount count =
        count_cells(static_cast<PyObject* const*>(cells.data()), 0, cells.size(), types, refuse);
    if (count.container && refuse) refuse_containers(col);
    if (count.numpy_bools_only()) {
        // numpy's bools cast to objects are the interpreter's bools.
        py::object bools = np.attr("asarray")(col.attr("to_numpy")("dtype"_a = "bool")).attr("astype")("O");
        return make_series(bools, col.attr("index"), col.attr("name"));
    }
    if (!count.read_as_floats()) return same;
    py::object values;
    try {
        values = col.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = np.attr("nan"));
    } catch (py::error_already_set& e) {
        // A value no float holds (a signalling Decimal NaN, which pandas cannot even test
        // for a missing value): refused by the column's name. Other failures are left to the checks.
        if (e.matches(PyExc_ArithmeticError)) raise_column_not_numeric(col, col.attr("name"));
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
        return same;
    }
    return make_series(values, col.attr("index"), col.attr("name"));
}


// A categorical whose categories are held as objects, all of them real numbers and one at
// least of a type no plain column holds (Decimal, Fraction): the float64 column of its
// values, a missing value as NaN, as the same values in a column of objects are read.
// Any other categorical as it is.
py::object object_number_categories(py::handle col) {
    py::object same = py::reinterpret_borrow<py::object>(col);
    py::module_ np = numpy();
    py::object categories = col.attr("dtype").attr("categories");
    if (!py::isinstance(categories.attr("dtype"), np.attr("dtype")) ||
        py::reinterpret_borrow<py::dtype>(categories.attr("dtype")).kind() != 'O')
        return same;
    py::array cells = np.attr("ascontiguousarray")(categories.attr("to_numpy")(), "dtype"_a = np.attr("dtype")("O"));
    const CellTypes types;
    const CellCount count = count_cells(static_cast<PyObject* const*>(cells.data()), 0, cells.size(), types);
    if (count.container || !count.read_as_floats()) return same;
    py::object numbers;
    try {
        numbers = categories.attr("to_numpy")("dtype"_a = "float64");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError) && !e.matches(PyExc_ArithmeticError)) throw;
        return same;  // a value no float holds: left to the checks
    }
    // A missing entry's code is -1: the NaN appended after the categories.
    py::object table = np.attr("append")(numbers, np.attr("nan"));
    py::object values = table.attr("take")(col.attr("cat").attr("codes").attr("to_numpy")());
    return make_series(values, col.attr("index"), col.attr("name"));
}

}  // namespace

bool arrow_numbers(py::handle type) {
    py::object kinds = import("pyarrow").attr("types");
    if (truth(kinds.attr("is_dictionary")(type))) return arrow_numbers(type.attr("value_type"));
    for (const char* is : {"is_integer", "is_floating", "is_decimal", "is_boolean"})
        if (truth(kinds.attr(is)(type))) return true;
    return false;
}

bool arrow_bools(py::handle dtype) {
    if (std::string(py::str(py::type::of(dtype).attr("__name__"))) != "ArrowDtype") return false;
    py::object type = dtype.attr("pyarrow_dtype");
    py::object kinds = import("pyarrow").attr("types");
    if (truth(kinds.attr("is_dictionary")(type))) type = type.attr("value_type");
    return truth(kinds.attr("is_boolean")(type));
}

bool nullable_bools(py::handle dtype) {
    return std::string(py::str(py::type::of(dtype).attr("__name__"))) == "BooleanDtype";
}

namespace {

// Whether the NaN of `values` (a column read out with its missing values as NaN) stand only where
// `col` is missing: no NaN beside the missing values.
bool nan_only_where_missing(py::handle col, py::handle values) {
    py::module_ np = numpy();
    const py::ssize_t nan_count = py::int_(np.attr("count_nonzero")(np.attr("isnan")(values))).cast<py::ssize_t>();
    return nan_count == py::int_(col.attr("isna")().attr("sum")()).cast<py::ssize_t>();
}

// number_values, with `refuse_lists`: whether a column of objects holding a list (or another
// container), or of texts pandas cannot read (Arrow's view types), is refused, as where a step
// reads the column, or left as it is, as a frame's columns are read whole (a column the call does
// not read may hold anything).
py::object column_number_values(py::handle col, bool refuse_lists) {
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
        if (numbers.kind() == 'O') return object_numbers(col, refuse_lists);
        if (plain_numpy_numbers(numbers)) return same;
        return make_series(plain_numpy_array(col.attr("to_numpy")(), numbers), col.attr("index"), col.attr("name"));
    }
    if (py::isinstance(dtype, pd.attr("CategoricalDtype"))) return object_number_categories(col);
    // Arrow's view types (string_view, binary_view), which pandas holds but cannot read (even
    // asking for the dtype's scalar type fails): refused by the column's name, before any step.
    if (std::string(py::str(py::type::of(dtype).attr("__name__"))) == "ArrowDtype") {
        const std::string arrow = py::str(dtype.attr("pyarrow_dtype"));
        if (refuse_lists && (arrow == "string_view" || arrow == "binary_view"))
            throw py::type_error("column " + std::string(py::str(py::repr(col.attr("name")))) +
                                 " holds texts pandas cannot read (dtype " + std::string(py::str(dtype)) +
                                 "): give them as str or object");
    }
    py::object types = pd.attr("api").attr("types");
    // A sparse column of numbers or bools as the dense column of its values, read again; pandas counts
    // a sparse column of dates as numeric, and it is read as its dense dates, for the checks to refuse
    // where dates are refused (the caller's frame keeps its column: see the binding's write-back).
    if (py::isinstance(dtype, pd.attr("SparseDtype"))) {
        const bool real = (truth(types.attr("is_numeric_dtype")(dtype)) && !truth(types.attr("is_complex_dtype")(dtype))) ||
                          truth(types.attr("is_bool_dtype")(dtype));
        return real ? column_number_values(col.attr("sparse").attr("to_dense")(), refuse_lists) : same;
    }
    // pandas' Arrow-backed numbers (only where pyarrow is installed, so its type is looked up by name),
    // dictionary-encoded numbers among them.
    if (std::string(py::str(py::type::of(dtype).attr("__name__"))) == "ArrowDtype") {
        py::object arrow = dtype.attr("pyarrow_dtype");
        if (!arrow_numbers(arrow)) return same;
        // Arrow's bools (dictionary-encoded too) as the plain column of their values: numpy's bools, taken
        // or refused as those are, or with a missing value the floats 0 and 1 with NaN where missing.
        if (arrow_bools(dtype)) return plain_bools(col);
        // The type of the values themselves: a dictionary encoding's values are read as the same
        // values unencoded.
        if (truth(import("pyarrow").attr("types").attr("is_dictionary")(arrow))) arrow = arrow.attr("value_type");
        const std::string held = py::str(arrow);
        // Arrow's float32 numbers as pandas' Float32 of the same values (a missing value as <NA>), which
        // the steps that keep float32 columns in their own width read so; where a NaN stands beside the
        // missing values, as the float32 column, where both are missing (a frame of such a column and
        // one without NaN then meet in one width, as their float32 columns do).
        const bool narrow = held == "float";
        py::object values =
            col.attr("to_numpy")("dtype"_a = narrow ? "float32" : "float64", "na_value"_a = np.attr("nan"));
        if (narrow && nan_only_where_missing(col, values)) return col.attr("astype")("Float32");
        return make_series(values, col.attr("index"), col.attr("name"));
    }
    // pandas' nullable bools holding a missing value: the plain column of bools with a missing value, the
    // floats 0 and 1 with NaN where missing, as bools held as objects beside None are read. Without a missing
    // value they are left as they are, as numpy's bools are.
    if (std::string(py::str(py::type::of(dtype).attr("__name__"))) == "BooleanDtype")
        return truth(col.attr("hasnans")) ? plain_bools(col) : same;
    if (!truth(types.attr("is_float_dtype")(dtype)) || !numbers_extension_dtype(dtype)) return same;
    // pandas' nullable floats (pandas 2) may hold NaN beside their missing values (0/0 gives NaN, not
    // NA): such a column is read as the numpy column of its width, where both are missing.
    const bool narrow = py::int_(dtype.attr("itemsize")).cast<py::ssize_t>() == 4;
    py::object values =
        col.attr("to_numpy")("dtype"_a = narrow ? "float32" : "float64", "na_value"_a = np.attr("nan"));
    if (nan_only_where_missing(col, values)) return same;
    return make_series(values, col.attr("index"), col.attr("name"));
}

}  // namespace

py::object number_values(py::handle col) { return column_number_values(col, true); }

py::object number_values_of_any_objects(py::handle col) { return column_number_values(col, false); }

py::object plain_target_values(py::handle given) {
    py::object col = plain_values(given);
    const bool series = py::isinstance(col, pandas().attr("Series"));
    if (!series && !py::isinstance<py::array>(col)) return col;
    py::object dtype = col.attr("dtype");
    if (!py::isinstance(dtype, numpy().attr("dtype")) || py::reinterpret_borrow<py::dtype>(dtype).kind() != 'O')
        return col;
    py::module_ np = numpy();
    py::array cells =
        np.attr("ascontiguousarray")(series ? col.attr("to_numpy")() : col, "dtype"_a = np.attr("dtype")("O"));
    if (cells.ndim() != 1) return col;
    const CellCount count = count_cells(static_cast<PyObject* const*>(cells.data()), 0, cells.size(), CellTypes());
    if (count.container || count.other || count.missing || count.other_number || !count.number) return col;
    py::object values = np.attr("asarray")(cells, "dtype"_a = "float64");
    return series ? make_series(values, col.attr("index"), col.attr("name")) : values;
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

bool dtype_kind_is(py::handle dtype, char kind) {
    return py::isinstance<py::dtype>(dtype) && py::reinterpret_borrow<py::dtype>(dtype).kind() == kind;
}

// Whether a frame may hold a column that number_values reads anew, told from
// the blocks pandas keeps it in (a few dtypes, not one per column): a block of numbers in
// another form, an extension block of sparse or Arrow-backed values, of nullable floats or
// of categories held as objects, or a block of objects with a column that object_numbers
// reads anew. True also when the blocks cannot be looked at, for the
// column-by-column look.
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
            // Categories held as objects (Decimal among them); nullable floats, which may hold NaN.
            if (name == "CategoricalDtype" && dtype_kind_is(dtype.attr("categories").attr("dtype"), 'O')) return true;
            if (name == "Float64Dtype" || name == "Float32Dtype") return true;
            if (name == "BooleanDtype") return true;  // bools beside a missing value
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
        const CellTypes types;
        PyObject* const* items = static_cast<PyObject* const*>(cells.data());
        // One row of the block's values per column: a column is read anew when every cell is a
        // number or missing (object_numbers); a column of texts is left at its first text.
        const py::ssize_t rows = cells.ndim() == 2 ? cells.shape(0) : 1;
        const py::ssize_t cols = rows > 0 ? cells.size() / rows : 0;
        for (py::ssize_t r = 0; r < rows; ++r) {
            const CellCount count = count_cells(items, r * cols, (r + 1) * cols, types, false);
            if (count.read_as_floats() || count.numpy_bools_only()) return true;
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
        // A column the call may not read is left as it is where it holds lists: refused only where read.
        py::object plain = column_number_values(col, false);
        if (plain.is(col)) continue;
        if (!copy) copy = frame.attr("copy")("deep"_a = false);
        copy.attr("isetitem")(py::int_(i), plain);
    }
    return copy ? copy : given;
}

py::object number_argument(py::handle value, bool refuse_lists) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value.ptr()));
    // Builtin values (names, numbers, lists, None) are the most arguments: passed by first.
    if (PyType_HasFeature(Py_TYPE(value.ptr()), Py_TPFLAGS_LONG_SUBCLASS | Py_TPFLAGS_UNICODE_SUBCLASS |
                                                    Py_TPFLAGS_LIST_SUBCLASS | Py_TPFLAGS_DICT_SUBCLASS |
                                                    Py_TPFLAGS_TUPLE_SUBCLASS) ||
        value.is_none() || PyFloat_Check(value.ptr()))
        return py::reinterpret_borrow<py::object>(value);
    // numpy's arrays and pandas' frames and series exist only where their library is imported.
    PyObject* modules = PyImport_GetModuleDict();
    if (PyDict_GetItemString(modules, "numpy") && type == numpy().attr("ndarray").ptr())
        return column_number_values(value, refuse_lists);
    if (!PyDict_GetItemString(modules, "pandas")) return py::reinterpret_borrow<py::object>(value);
    py::module_ pd = pandas();
    if (type == pd.attr("DataFrame").ptr()) return number_frame(value);
    if (type == pd.attr("Series").ptr()) return column_number_values(value, refuse_lists);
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
        if (!holds_label(labels, name)) continue;  // not a label of the frame: the step's own reading says so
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
