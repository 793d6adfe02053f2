#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/kernels/binary_target.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace vpy {

namespace kern = velmora::kernels;

namespace {

bool is_frame(py::handle values) {
    return PyObject_HasAttrString(values.ptr(), "columns") && PyObject_HasAttrString(values.ptr(), "iloc");
}

[[noreturn]] void several_columns(py::handle label, py::ssize_t count) {
    throw py::value_error("column " + vpy::repr(label) + " is not one column: the frame has " + std::to_string(count) +
                          " columns labelled " + vpy::repr(label));
}

// A frame handed over where one column is read: refused unless it holds exactly one.
void check_frame_columns(py::handle frame) {
    py::object labels = frame.attr("columns");
    const py::ssize_t count = static_cast<py::ssize_t>(py::len(labels));
    if (count == 1) return;
    if (count > 1) {
        py::object first = labels[py::int_(0)];
        if (vpy::truth(labels.attr("__eq__")(first).attr("all")())) several_columns(first, count);
    }
    throw py::value_error("expected one column of values, got a frame with " + std::to_string(count) + " columns");
}

// `arr` as a contiguous one-dimensional array of T. A scalar, or one column laid
// out as n x 1, is read as it is; a table of several columns is never read as
// one long column.
template <class T>
py::array_t<T, py::array::c_style> one_column_array(py::handle arr) {
    auto out = py::array_t<T, py::array::c_style>::ensure(arr);
    if (!out) throw py::error_already_set();
    if (out.ndim() != 1) {
        if (out.ndim() > 1 && out.size() != out.shape(0))
            throw py::value_error("expected one column of values, got an array of shape " +
                                  vpy::repr(out.attr("shape")));
        out = py::array_t<T, py::array::c_style>::ensure(out.attr("ravel")());
    }
    return out;
}

}  // namespace

void check_one_column(py::handle values) {
    if (is_frame(values)) check_frame_columns(values);
    // A numpy table of several columns, refused as read_doubles refuses it.
    if (py::isinstance<py::array>(values)) {
        auto table = py::reinterpret_borrow<py::array>(values);
        if (table.ndim() > 1 && table.size() != table.shape(0))
            throw py::value_error("expected one column of values, got an array of shape " +
                                  vpy::repr(table.attr("shape")));
    }
}

py::object frame_column_as_is(py::handle frame, py::handle label) {
    py::object column = frame[label];
    if (is_frame(column)) {
        const auto count = static_cast<py::ssize_t>(py::len(column.attr("columns")));
        // A label of the first level of a frame whose columns have several levels
        // names the group of columns under it, however many it holds.
        py::object nlevels = py::getattr(frame.attr("columns"), "nlevels", py::int_(1));
        if (PyLong_Check(nlevels.ptr()) && py::cast<long long>(nlevels) > 1)
            throw py::value_error("column " + vpy::repr(label) + " is not one column: the frame's columns have " +
                                  vpy::str(nlevels) + " levels (a MultiIndex), and " + vpy::repr(label) + " names " +
                                  std::to_string(count) + (count == 1 ? " column" : " columns") +
                                  " by its first level");
        several_columns(label, count);
    }
    if (is_frame(frame) && py::len(column) != py::len(frame))
        throw py::value_error("column " + vpy::repr(label) + " has " + std::to_string(py::len(column)) +
                              " values, the frame " + std::to_string(py::len(frame)) + " rows");
    return column;
}

py::object frame_column(py::handle frame, py::handle label, bool refuse_lists) {
    // Numbers in a form the steps do not read (float16, the other byte order, sparse,
    // Arrow-backed, Decimal objects) as the float64 column of their values.
    py::object col = frame_column_as_is(frame, label);
    return refuse_lists ? number_values(col) : number_values_of_any_objects(col);
}

DoubleColumn read_frame_column(py::handle frame, py::handle label) { return read_doubles(frame_column(frame, label)); }

void check_unique_labels(py::handle frame) {
    if (!is_frame(frame)) return;
    py::object labels = frame.attr("columns");
    if (truth(labels.attr("is_unique"))) return;
    py::object repeated = labels[labels.attr("duplicated")()];
    frame_column(frame, repeated[py::int_(0)]);
}

bool holds_label(py::handle columns, py::handle label) {
    if (PyObject_Hash(label.ptr()) == -1) {
        PyErr_Clear();
        return false;
    }
    const int has = PySequence_Contains(columns.ptr(), label.ptr());
    if (has < 0) PyErr_Clear();
    return has == 1;
}

py::object column_label(py::handle frame, py::handle name) {
    py::object given = py::reinterpret_borrow<py::object>(name);
    if (!PyUnicode_Check(name.ptr()) || !PyObject_HasAttrString(frame.ptr(), "columns")) return given;
    py::object labels = frame.attr("columns");
    if (vpy::truth(labels.attr("__contains__")(name))) return given;
    py::object found;
    for (py::handle label : labels) {
        // A text label is compared as it is, and that comparison already failed.
        if (PyUnicode_Check(label.ptr())) continue;
        PyObject* text = PyObject_Str(label.ptr());
        if (!text) throw py::error_already_set();
        if (!vpy::eq(py::reinterpret_steal<py::object>(text), name)) continue;
        if (found) return given;  // two labels print alike: neither is taken
        found = py::reinterpret_borrow<py::object>(label);
    }
    return found ? found : given;
}

DoubleColumn read_doubles(py::handle values) {
    check_one_column(values);
    py::module_ np = numpy();
    py::object arr;
    if (py::hasattr(values, "to_numpy") && !py::isinstance<py::array>(values)) {
        // Series / Index / extension arrays: missing values (None, pd.NA, NaT) become NaN.
        // For a float64 column this is a view of the column, not a copy.
        arr = values.attr("to_numpy")("dtype"_a = np.attr("float64"), "na_value"_a = np.attr("nan"));
    } else {
        arr = np.attr("asarray")(values, "dtype"_a = np.attr("float64"));
    }
    DoubleColumn col;
    col.array = one_column_array<double>(arr);
    col.data = col.array.data();
    col.size = col.array.size();
    return col;
}

Int64Column read_int64s(py::handle values) {
    check_one_column(values);
    py::module_ np = numpy();
    py::object arr = py::hasattr(values, "to_numpy") && !py::isinstance<py::array>(values)
                         ? values.attr("to_numpy")("dtype"_a = np.attr("int64"))
                         : np.attr("asarray")(values, "dtype"_a = np.attr("int64"));
    Int64Column col;
    col.array = one_column_array<std::int64_t>(arr);
    col.data = col.array.data();
    col.size = col.array.size();
    return col;
}

py::object category_values(py::handle column) {
    if (!PyObject_HasAttrString(column.ptr(), "dtype") ||
        !py::isinstance(column.attr("dtype"), pandas().attr("CategoricalDtype")))
        return py::reinterpret_borrow<py::object>(column);
    py::object dtype = column.attr("cat").attr("categories").attr("dtype");
    // Intervals of integers widen to intervals of floats where an entry is missing, as
    // pandas builds them (an astype to the categories' own type would refuse those).
    if (py::isinstance(dtype, pandas().attr("IntervalDtype")))
        return pandas().attr("Series")(pandas().attr("arrays").attr("IntervalArray")(column.attr("array")),
                                       "index"_a = column.attr("index"), "name"_a = column.attr("name"),
                                       "copy"_a = false);
    if (!py::isinstance(dtype, numpy().attr("dtype"))) return column.attr("astype")(dtype);  // holds missing values
    // Categories of a numpy type are taken out as pandas takes them into an array:
    // integer categories widen to floats where an entry is missing (an astype to
    // the categories' own integer type would refuse the missing entries).
    return pandas().attr("Series")(numpy().attr("asarray")(column), "index"_a = column.attr("index"),
                                   "name"_a = column.attr("name"), "copy"_a = false);
}

py::object plain_bools(py::handle col) {
    const bool missing = truth(col.attr("hasnans"));
    py::object values = missing ? col.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = numpy().attr("nan"))
                                : col.attr("to_numpy")("dtype"_a = "bool");
    return make_series(values, col.attr("index"), col.attr("name"));
}

py::object bool_values(py::handle col) {
    py::object same = py::reinterpret_borrow<py::object>(col);
    if (!py::isinstance(col, pandas().attr("Series"))) return same;
    py::object dtype = col.attr("dtype");
    if (py::isinstance(dtype, numpy().attr("dtype"))) {
        if (vpy::str(dtype.attr("kind")) != "O") return same;
        py::object inferred = col.attr("infer_objects")();
        return vpy::str(inferred.attr("dtype").attr("kind")) == "b" ? inferred : same;
    }
    if (nullable_bools(dtype) || arrow_bools(dtype)) return plain_bools(col);
    return same;
}

bool holds_bools(py::handle col) {
    return PyObject_HasAttrString(col.ptr(), "dtype") &&
           vpy::str(py::getattr(col.attr("dtype"), "kind", py::str(""))) == "b";
}

bool bools_in_another_form(py::handle col) {
    py::object plain = bool_values(col);
    return !plain.is(col) && holds_bools(plain);
}

bool numbers_extension_dtype(py::handle dtype) {
    return !py::isinstance(dtype, numpy().attr("dtype")) && PyObject_HasAttrString(dtype.ptr(), "numpy_dtype");
}

py::object nullable_as_floats(py::handle column, NullableWidth width) {
    py::object col = py::reinterpret_borrow<py::object>(column);
    if (!py::isinstance(column, pandas().attr("Series"))) return col;
    py::object dtype = column.attr("dtype");
    if (py::isinstance(dtype, numpy().attr("dtype"))) return col;  // numpy's own types
    py::object types = pandas().attr("api").attr("types");
    if (!truth(types.attr("is_numeric_dtype")(dtype)) && !truth(types.attr("is_bool_dtype")(dtype))) return col;
    if (py::isinstance(dtype, pandas().attr("CategoricalDtype"))) return col;
    py::object target = py::str("float64");
    if (width == NullableWidth::own_floats) {
        if (!numbers_extension_dtype(dtype) || py::isinstance(dtype, pandas().attr("ArrowDtype"))) return col;
        if (vpy::str(dtype.attr("kind")) == "f") target = dtype.attr("numpy_dtype");
    }
    py::object values = column.attr("to_numpy")("dtype"_a = target, "na_value"_a = numpy().attr("nan"));
    return pandas().attr("Series")(values, "index"_a = column.attr("index"), "name"_a = column.attr("name"),
                                   "copy"_a = false);
}

namespace {

// "column 'x' is not numeric (dtype object)": the column named, none of its values.
std::string not_numeric_text(py::handle col, py::handle label) {
    return "column '" + vpy::str(label) + "' is not numeric (dtype " +
           vpy::str(py::getattr(col, "dtype", py::str("unknown"))) + ")";
}

// Whether the column holds real numbers (bool, int, float) by its dtype.
bool numeric_dtype(py::handle col) {
    py::object types = pandas().attr("api").attr("types");
    return truth(types.attr("is_numeric_dtype")(col)) && !truth(types.attr("is_complex_dtype")(col));
}

// Whether the column reads as numbers: by its dtype, or by converting its values
// (numbers held as objects do; texts never, not even texts of numbers).
bool reads_as_numbers(py::handle col) {
    if (numeric_dtype(col)) return true;
    if (holds_text(col) || complex_numbers(col)) return false;
    try {
        read_doubles(col);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
        return false;
    }
    return true;
}

// "... is not numeric ...": a TypeError whatever the library's reading raised (numpy and
// pandas answer a text or a date with either type, by kind and by release).
[[noreturn]] void raise_not_numeric_text(const std::string& msg) { throw py::type_error(msg); }

// Whether any cell of an object array is a str or bytes (numpy's text scalars are
// both). The cells are Python objects whose types are read: the GIL stays held.
bool any_text_cell(const py::array& items) {
    const py::ssize_t n = items.size();
    PyObject* const* cells = static_cast<PyObject* const*>(items.data());
    for (py::ssize_t i = 0; i < n; ++i)
        if (PyUnicode_Check(cells[i]) || PyBytes_Check(cells[i])) return true;
    return false;
}

bool text_kind(const std::string& kind) { return kind == "U" || kind == "S"; }

std::string dtype_kind(py::handle dtype) { return vpy::str(py::getattr(dtype, "kind", py::str(""))); }

}  // namespace

bool holds_text(py::handle col) {
    py::object dtype = py::getattr(col, "dtype", py::none());
    if (dtype.is_none()) return holds_text(numpy().attr("asarray")(col));  // a list: as numpy reads it
    py::module_ pd = pandas();
    if (py::isinstance(dtype, pd.attr("CategoricalDtype"))) return holds_text(dtype.attr("categories"));
    if (py::isinstance(dtype, pd.attr("StringDtype"))) return true;
    // Arrow-backed numbers hold no text. A dictionary encoding's kind says objects, and pandas
    // gives a dictionary of half floats holding a missing value no numpy form to look into.
    if (vpy::str(py::type::of(dtype).attr("__name__")) == "ArrowDtype" && arrow_numbers(dtype.attr("pyarrow_dtype")))
        return false;
    const std::string kind = dtype_kind(dtype);
    if (text_kind(kind)) return true;
    if (kind != "O") return false;
    // The cells as numpy holds them: a series' or an index's values, an array as it is.
    py::object values = py::isinstance<py::array>(col) || !PyObject_HasAttrString(col.ptr(), "to_numpy")
                            ? py::reinterpret_borrow<py::object>(col)
                            : col.attr("to_numpy")();
    py::array items = numpy().attr("ascontiguousarray")(values);
    const std::string item_kind = dtype_kind(items.attr("dtype"));
    if (item_kind != "O") return text_kind(item_kind);
    return any_text_cell(items);
}

py::object fillable_integers(py::handle col, py::handle fill) {
    py::object same = py::reinterpret_borrow<py::object>(col);
    if (!PyObject_HasAttrString(col.ptr(), "dtype") || PyObject_HasAttrString(col.ptr(), "columns")) return same;
    py::object dtype = col.attr("dtype");
    py::module_ np = numpy();
    // numpy's own integers hold no missing value; pandas' nullable ones name theirs.
    if (!numbers_extension_dtype(dtype)) return same;
    const std::string kind = dtype_kind(dtype);
    if (kind != "i" && kind != "u") return same;
    py::object numpy_dtype = dtype.attr("numpy_dtype");
    if (kind == "i" && py::int_(numpy_dtype.attr("itemsize")).cast<int>() >= 8) return same;
    // The fill value as an integer: an int (a bool, a numpy integer) or a float without a
    // fraction; any other fill value is left to pandas.
    py::object value;
    if (PyFloat_Check(fill.ptr())) {
        const double f = PyFloat_AS_DOUBLE(fill.ptr());
        if (!std::isfinite(f) || f != std::floor(f)) return same;
        value = py::reinterpret_steal<py::object>(PyLong_FromDouble(f));
    } else {
        PyObject* index = PyNumber_Index(fill.ptr());
        if (!index) {
            PyErr_Clear();
            return same;
        }
        value = py::reinterpret_steal<py::object>(index);
    }
    py::object info = np.attr("iinfo")(numpy_dtype);
    if (!lt(value, info.attr("min")) && !lt(info.attr("max"), value)) return same;  // the type holds the fill value
    if (!truth(col.attr("isna")().attr("any")())) return same;  // nothing to fill
    if (kind == "u" && py::int_(numpy_dtype.attr("itemsize")).cast<int>() >= 8) {
        py::object top = col.attr("max")();
        if (!truth(pandas().attr("isna")(top)) && lt(np.attr("iinfo")("int64").attr("max"), py::int_(top)))
            return col.attr("astype")("Float64");
    }
    return col.attr("astype")("Int64");
}

py::object fillable_floats(py::handle col, py::handle fill) {
    py::object same = py::reinterpret_borrow<py::object>(col);
    if (!PyObject_HasAttrString(col.ptr(), "dtype") || PyObject_HasAttrString(col.ptr(), "columns")) return same;
    py::object dtype = col.attr("dtype");
    py::module_ np = numpy();
    const bool numpy_floats = py::isinstance(dtype, np.attr("dtype"));
    if (!numpy_floats && !numbers_extension_dtype(dtype)) return same;
    if (dtype_kind(dtype) != "f") return same;
    py::object numbers = numpy_floats ? dtype : py::object(dtype.attr("numpy_dtype"));
    if (py::int_(numbers.attr("itemsize")).cast<int>() >= 8) return same;
    // The fill value as a float (an int, a float, a numpy number); any other is left to pandas.
    if (PyUnicode_Check(fill.ptr()) || PyBytes_Check(fill.ptr()) || !PyNumber_Check(fill.ptr())) return same;
    const double f = PyFloat_AsDouble(fill.ptr());
    if (f == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return same;
    }
    const double held = vpy::as_double(py::float_(numbers.attr("type")(f)));
    if (held == f || std::isnan(f)) return same;  // the type holds the fill value
    if (!truth(col.attr("isna")().attr("any")())) return same;  // nothing to fill
    return col.attr("astype")(numpy_floats ? py::object(py::str("float64")) : py::object(py::str("Float64")));
}

bool reading_refused(const py::error_already_set& e) {
    if (e.matches(PyExc_TypeError) || e.matches(PyExc_ValueError)) return true;
    if (!e.matches(PyExc_NotImplementedError)) return false;
    const std::string module = vpy::str(py::getattr(e.type(), "__module__", py::str("")));
    return module.rfind("pyarrow", 0) == 0;
}

DoubleColumn read_number_column(py::handle values, py::handle label) {
    DoubleColumn col;
    try {
        col = read_doubles(values);
    } catch (py::error_already_set& e) {
        if (reading_refused(e) && (holds_text(values) || complex_numbers(values) || interval_values(values)))
            raise_not_numeric_text(not_numeric_text(values, label));
        throw;
    }
    // Numbers by their dtype (bool, int, float) need no further look.
    const std::string kind = dtype_kind(py::getattr(values, "dtype", py::none()));
    if (kind == "b" || kind == "i" || kind == "u" || kind == "f") return col;
    if (holds_text(values) || complex_numbers(values)) throw py::type_error(not_numeric_text(values, label));
    return col;
}

void raise_not_numeric(const py::error_already_set& e, std::initializer_list<py::handle> inputs) {
    if (!reading_refused(e)) throw e;
    py::module_ pd = pandas();
    for (py::handle input : inputs) {
        if (is_frame(input)) {
            py::list dtypes = input.attr("dtypes").attr("tolist")();
            py::object labels = input.attr("columns");
            for (std::size_t j = 0; j < dtypes.size(); ++j) {
                // The dtype first: a column of numbers is not converted.
                if (numeric_dtype(dtypes[j])) continue;
                py::object col = input.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                                                   py::int_(j))];
                if (!reads_as_numbers(col)) raise_not_numeric_text(not_numeric_text(col, labels[py::int_(j)]));
            }
        } else if (py::isinstance(input, pd.attr("Series"))) {
            if (!reads_as_numbers(input)) raise_not_numeric_text(not_numeric_text(input, input.attr("name")));
        }
    }
    throw e;
}

py::object round_column(py::handle column, py::handle decimals) {
    py::object rounded = overflow_mended([&]() -> py::object {
        try {
            return column.attr("round")(decimals);
        } catch (py::error_already_set& e) {
            // pandas 2 cannot round a sparse column (its SparseArray has no round); pandas 3
            // rounds its values. The column of the same values, dense, is rounded instead.
            if (!e.matches(PyExc_AttributeError) || !PyObject_HasAttrString(column.ptr(), "sparse")) throw;
            return column.attr("sparse").attr("to_dense")().attr("round")(decimals);
        }
    });
    if (!py::hasattr(rounded, "isin") || !py::hasattr(column, "isin")) return rounded;  // not a pandas column
    py::list infinities;
    infinities.append(py::float_(INFINITY));
    infinities.append(py::float_(-INFINITY));
    py::object became = rounded.attr("isin")(infinities);
    if (!truth(became.attr("any")())) return rounded;
    py::object overflowed = became & column.attr("isin")(infinities).attr("__invert__")();
    return rounded.attr("mask")(overflowed, column);
}

namespace {
bool finite_float(py::handle x) { return PyFloat_Check(x.ptr()) && std::isfinite(PyFloat_AS_DOUBLE(x.ptr())); }
}  // namespace

bool mean_overflowed(py::handle mean, py::handle lo, py::handle hi) {
    // pandas 3 gives the NaN of an overflowed sum of a nullable float column as <NA>.
    return !finite_float(mean) && finite_float(lo) && finite_float(hi);
}

namespace {

// A real number of a floating type: a Python float, or a numpy floating scalar (a
// float32 column's extremes and mean are float32 scalars). Its value into `value`.
bool floating_value(py::handle x, double& value) {
    if (PyFloat_Check(x.ptr())) {
        value = PyFloat_AS_DOUBLE(x.ptr());
        return true;
    }
    if (!py::isinstance(x, numpy().attr("floating"))) return false;
    value = vpy::as_double(x);
    return true;
}

bool finite_floating(py::handle x) {
    double v;
    return floating_value(x, v) && std::isfinite(v);
}

}  // namespace

py::object column_mean(py::handle given) {
    // pandas' nullable numbers as the numpy column of their values (float32 for Float32), NaN
    // where missing: their own mean sums in another order than the plain column's, which can
    // differ in the last bit.
    py::object column = nullable_as_floats(given, NullableWidth::own_floats);
    py::object lo = column.attr("min")(), hi = column.attr("max")();
    double l, h;
    if (!floating_value(lo, l) || !floating_value(hi, h) || !std::isfinite(l) || !std::isfinite(h))
        return column.attr("mean")();  // values that are not floats cannot overflow a sum
    // The largest finite value of the type the sum is taken in (float32's for a float32 column).
    const double top = PyFloat_Check(lo.ptr()) ? std::numeric_limits<double>::max()
                                               : vpy::as_double(numpy().attr("finfo")(py::type::of(lo)).attr("max"));
    // Finite values whose count times the largest of them stays below the largest
    // value of their type cannot overflow a sum.
    if (std::max(std::fabs(l), std::fabs(h)) * static_cast<double>(py::len(column)) <= top / 2)
        return column.attr("mean")();
    py::object mean = overflow_mended([&] { return column.attr("mean")(); }, true);
    if (finite_floating(mean)) return mean;
    py::object scaled = column.attr("__mul__")(py::float_(kMeanScaleDown)).attr("mean")();
    return scaled.attr("__mul__")(py::float_(kMeanScaleUp));
}

void raise_target_not_numeric(const py::error_already_set& e, py::handle col, py::handle label) {
    // A frame in place of one column fails for that reason, with its own message.
    if (!reading_refused(e) || is_frame(col)) throw e;
    // A column of real numbers is a target of the right kind: a step that reads more
    // than the target (a group-by, a table) failed for another reason, told as it is.
    if (numeric_dtype(col)) throw e;
    raise_not_numeric_text("target " + not_numeric_text(col, label) + ": it must hold 1 for a bad and 0 for a good");
}

void check_target_reads_as_numbers(py::handle col, py::handle label) {
    if (is_frame(col) || !PyObject_HasAttrString(col.ptr(), "dtype") || numeric_dtype(col)) return;
    if (reads_as_numbers(category_values(col))) return;
    throw py::type_error("target " + not_numeric_text(col, label) + ": it must hold 1 for a bad and 0 for a good");
}

namespace {

std::string target_text(py::handle col, py::handle label) {
    return "target " + not_numeric_text(col, label) + ": it must hold 1 for a bad and 0 for a good";
}

[[noreturn]] void raise_not_binary(py::handle label) {
    throw py::value_error("target column '" + vpy::str(label) +
                          "' holds values other than 0 and 1: it must hold 1 for a bad and 0 for a good");
}

template <class T>
bool numpy_target_binary(py::handle arr) {
    auto values = py::array_t<T, py::array::c_style>::ensure(arr);
    if (!values) throw py::error_already_set();
    const T* data = values.data();
    const std::size_t n = static_cast<std::size_t>(values.size());
    std::size_t stray = 0;
    {
        // Reads only the buffer that `values` holds alive.
        py::gil_scoped_release release;
        stray = kern::first_not_binary(data, n);
    }
    return stray == n;
}

// Whether a numpy array of a real dtype holds only 0, 1 and NaN. False when the
// dtype is not one the kernel reads (the caller converts the column then).
bool numpy_binary(py::handle arr, bool& read) {
    read = true;
    const py::dtype dtype = py::reinterpret_borrow<py::array>(arr).dtype();
    const char kind = dtype.kind();
    const py::ssize_t size = dtype.itemsize();
    if (kind == 'b') return true;
    if (kind == 'f' && size == 8) return numpy_target_binary<double>(arr);
    if (kind == 'f' && size == 4) return numpy_target_binary<float>(arr);
    if (kind == 'i' && size == 8) return numpy_target_binary<std::int64_t>(arr);
    if (kind == 'i' && size == 4) return numpy_target_binary<std::int32_t>(arr);
    if (kind == 'i' && size == 2) return numpy_target_binary<std::int16_t>(arr);
    if (kind == 'i' && size == 1) return numpy_target_binary<std::int8_t>(arr);
    if (kind == 'u' && size == 8) return numpy_target_binary<std::uint64_t>(arr);
    if (kind == 'u' && size == 4) return numpy_target_binary<std::uint32_t>(arr);
    if (kind == 'u' && size == 2) return numpy_target_binary<std::uint16_t>(arr);
    if (kind == 'u' && size == 1) return numpy_target_binary<std::uint8_t>(arr);
    read = false;
    return false;
}

}  // namespace

void check_binary_target(py::handle col, py::handle label) {
    // A frame or a table in place of one column is refused by the reader, with its own message.
    if (is_frame(col) || (py::isinstance<py::array>(col) && py::reinterpret_borrow<py::array>(col).ndim() > 1)) return;
    py::object values = py::reinterpret_borrow<py::object>(col);
    // Categories are labels, not numbers, even where they are 0 and 1: the readers took
    // them apart (some as numbers, some not at all, some as an empty result). One rule:
    // a categorical target is not numeric. So are dates, times and durations (which
    // convert to numbers of their unit) and complex numbers (whose imaginary part a
    // conversion drops).
    refuse_target_kind(col, label);
    // A column of numpy's own dtype is read where it lies (Series.to_numpy() of
    // such a column is a view); any other (nullable, object, categorical, text)
    // is converted to doubles once, missing entries to NaN.
    py::object dtype = py::getattr(col, "dtype", py::none());
    py::object arr;
    if (py::isinstance<py::array>(col)) {
        arr = values;
    } else if (py::isinstance(dtype, numpy().attr("dtype")) && py::hasattr(col, "to_numpy")) {
        const char kind = py::reinterpret_borrow<py::dtype>(dtype).kind();
        if (kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f') arr = col.attr("to_numpy")();
    }
    if (arr && py::reinterpret_borrow<py::array>(arr).ndim() == 1) {
        bool read = false;
        const bool binary = numpy_binary(arr, read);
        if (read) {
            if (!binary) raise_not_binary(label);
            return;
        }
    }
    // Texts are no numbers, not even texts of numbers ("0" and "1", which a conversion
    // reads as numbers and a library as two classes of labels).
    if (holds_text(col)) throw py::type_error(target_text(col, label));
    DoubleColumn y;
    try {
        y = read_doubles(col);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
        // Cells that are no numbers (a date among the 0s and 1s of a column of objects).
        throw py::type_error(target_text(col, label));
    } catch (py::value_error&) {
        return;  // not one column: the reader says so
    }
    check_binary_target(y, label);
}

void check_binary_target(const DoubleColumn& y, py::handle label) {
    std::size_t stray = 0;
    const std::size_t n = static_cast<std::size_t>(y.size);
    {
        // Reads only the buffer that `y` holds alive.
        py::gil_scoped_release release;
        stray = kern::first_not_binary(y.data, n);
    }
    if (stray != n) raise_not_binary(label);
}

py::object checked_target_column(py::handle frame, py::handle label) {
    py::object col = frame_column(frame, label);
    check_binary_target(col, label);
    return col;
}

bool dates_or_times(py::handle col) {
    py::object held = category_values(col);
    py::object dtype = py::getattr(held, "dtype", py::none());
    if (dtype.is_none()) return false;
    // A sparse column of dates holds dates (pandas counts its dtype as numeric).
    if (py::isinstance(dtype, pandas().attr("SparseDtype"))) dtype = dtype.attr("subtype");
    py::object types = pandas().attr("api").attr("types");
    return truth(types.attr("is_datetime64_any_dtype")(dtype)) || truth(types.attr("is_timedelta64_dtype")(dtype)) ||
           py::isinstance(dtype, pandas().attr("PeriodDtype"));
}

bool complex_numbers(py::handle col) {
    py::object dtype = py::getattr(category_values(col), "dtype", py::none());
    return !dtype.is_none() && truth(pandas().attr("api").attr("types").attr("is_complex_dtype")(dtype));
}

bool interval_values(py::handle col) {
    py::object dtype = py::getattr(col, "dtype", py::none());
    if (dtype.is_none()) return false;
    // Categories of intervals (a cut's result) hold no number either, as categories of texts hold none.
    if (py::isinstance(dtype, pandas().attr("CategoricalDtype"))) return interval_values(dtype.attr("categories"));
    return py::isinstance(dtype, pandas().attr("IntervalDtype"));
}

bool no_number_categories(py::handle col) {
    py::object categorical = pandas().attr("CategoricalDtype");
    py::object dtype = py::isinstance(col, categorical) ? py::reinterpret_borrow<py::object>(col)
                                                        : py::getattr(col, "dtype", py::none());
    if (!py::isinstance(dtype, categorical)) return false;
    py::object categories = dtype.attr("categories");
    return interval_values(categories) || dates_or_times(categories) || complex_numbers(categories);
}

void refuse_target_kind(py::handle col, py::handle label) {
    if (is_frame(col) || !PyObject_HasAttrString(col.ptr(), "dtype")) return;
    if (py::isinstance(col.attr("dtype"), pandas().attr("CategoricalDtype")) || dates_or_times(col) ||
        interval_values(col) ||
        truth(pandas().attr("api").attr("types").attr("is_complex_dtype")(col)))
        throw py::type_error(target_text(col, label));
}

py::object plain_values(py::handle given) {
    py::object col = number_values(given);
    if (!col.is(given)) return col;
    py::object same = py::reinterpret_borrow<py::object>(col);
    if (py::isinstance<py::array>(col)) {
        // A numpy column of objects: as pandas infers its values.
        py::array arr = py::reinterpret_borrow<py::array>(col);
        if (arr.ndim() != 1 || arr.dtype().kind() != 'O') return same;
        py::object inferred = plain_values(pandas().attr("Series")(col, "copy"_a = false));
        return py::isinstance(inferred.attr("dtype"), numpy().attr("dtype")) &&
                       dtype_kind(inferred.attr("dtype")) != "O"
                   ? inferred.attr("to_numpy")()
                   : same;
    }
    if (!py::isinstance(col, pandas().attr("Series"))) return same;
    py::object dtype = col.attr("dtype");
    if (!py::isinstance(dtype, numpy().attr("dtype"))) return nullable_as_floats(col);
    if (dtype_kind(dtype) != "O") return same;
    py::object inferred = col.attr("infer_objects")();
    const std::string kind = dtype_kind(inferred.attr("dtype"));
    return kind == "b" || kind == "i" || kind == "u" || kind == "f" ? inferred : same;
}

void refuse_target_values_kind(py::handle col, py::handle label) {
    if (is_frame(col) || !PyObject_HasAttrString(col.ptr(), "dtype")) return;
    if (dates_or_times(col) || truth(pandas().attr("api").attr("types").attr("is_complex_dtype")(category_values(col))))
        throw py::type_error(target_text(col, label));
}

void check_target_column(py::handle col, py::handle label) { check_binary_target(col, label); }

py::object checked_number_target(py::handle frame, py::handle label) {
    py::object col = frame_column(frame, label);
    check_target_column(col, label);
    return col;
}

void refuse_missing_target(py::handle col, py::handle label) {
    if (!truth(pandas().attr("isna")(col).attr("any")())) return;
    throw py::value_error("target column '" + vpy::str(label) +
                          "' holds missing values: it must hold 1 for a bad and 0 for a good");
}

py::object target_mean(py::handle col, py::handle label) {
    return read_target(col, label, [&] { return col.attr("mean")(); });
}

py::array_t<double> new_doubles(py::ssize_t n) { return py::array_t<double>(n); }
py::array_t<std::int64_t> new_int64(py::ssize_t n) { return py::array_t<std::int64_t>(n); }

py::object make_series(py::handle values, py::handle index, py::handle name) {
    return pandas().attr("Series")(values, "index"_a = index, "name"_a = name, "copy"_a = false);
}

void raise_column_not_numeric(py::handle col, py::handle label) { throw py::type_error(not_numeric_text(col, label)); }

void raise_column_not_numeric(const py::error_already_set& e, py::handle col, py::handle label) {
    raise_not_numeric_text(not_numeric_text(col, label));
}

}  // namespace vpy
