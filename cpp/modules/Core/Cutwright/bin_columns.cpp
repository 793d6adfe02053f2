#include "velmora/py/pybind.hpp"
#include "velmora/py/plain_frame.hpp"
#include "velmora/py/sequence.hpp"
#include "bin_columns.hpp"
#include "velmora/kernels/binning.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/arrow_texts.hpp"
#include "velmora/py/bin_texts.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/object_codes.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/text_cells.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cutwright {

namespace kn = velmora::kernels;

bool is_host_int(py::handle x) { return PyLong_Check(x.ptr()); }

namespace {

// A float64 column (not a frame), which the kernels read as it is.
bool is_float64(py::handle col) {
    return PyObject_HasAttrString(col.ptr(), "dtype") && vpy::str(col.attr("dtype")) == "float64" &&
           !PyObject_HasAttrString(col.ptr(), "columns");
}

}  // namespace

std::pair<py::object, py::object> unpack_two(py::handle value) {
    std::vector<py::object> items = vpy::unpack(value, 2);
    return {std::move(items[0]), std::move(items[1])};
}

bool no_value_to_bin(py::handle data, py::handle column) {
    if (vpy::truth(data.attr("empty"))) return true;
    py::object values = vpy::frame_column(data, column);
    if (is_float64(values)) {
        vpy::DoubleColumn x = vpy::read_doubles(values);
        return kn::all_missing(x.data, static_cast<std::size_t>(x.size));
    }
    return vpy::truth(values.attr("isnull")().attr("all")());
}

bool counts_bins(py::handle nbins) { return !PyList_Check(nbins.ptr()) && !PyTuple_Check(nbins.ptr()); }

void refuse_no_rows_to_count(py::handle data, py::handle nbins) {
    if (counts_bins(nbins)) vpy::require_rows(data, "data");
}

// frame[key] = value. pandas takes a frame with very few references for the
// temporary of a chained assignment and warns; a frame held only by C++ locals
// looks like one, so the assignment goes through a bound method, which holds
// one reference more, as a named variable in Python code would.
static void set_column(py::handle frame, py::handle key, py::handle value) {
    py::object setitem = frame.attr("__setitem__");
    setitem(key, value);
}

void refuse_bin_columns_over_inputs(py::handle frame, py::handle bin_colnames,
                                    std::initializer_list<py::handle> reads) {
    if (!PySequence_Check(bin_colnames.ptr()) || PyUnicode_Check(bin_colnames.ptr())) return;
    const Py_ssize_t n = PySequence_Size(bin_colnames.ptr());
    if (n < 2) {
        PyErr_Clear();
        return;
    }
    std::vector<vpy::WrittenColumn> writes;
    writes.push_back({bin_colnames[py::int_(0)], "the bin-number column"});
    writes.push_back({bin_colnames[py::int_(1)], "the bin-range column"});
    py::list read;
    for (py::handle label : reads)
        if (!label.is_none()) read.append(label);
    vpy::refuse_overwritten_inputs(frame, read, writes);
}

void write_single_bin(py::handle frame, py::handle num_col, py::handle range_col, bool include_missing) {
    set_column(frame, num_col, py::int_(include_missing ? 0 : 1));
    set_column(frame, range_col, py::str(include_missing ? vpy::kMissingBinText : vpy::kAllBinText));
}

namespace {

// The interpreter's int precision when it is small enough for the rounding kernel.
std::optional<int> kernel_decimals(py::handle precision) {
    if (!PyLong_CheckExact(precision.ptr())) return std::nullopt;
    int overflow = 0;
    long p = PyLong_AsLongAndOverflow(precision.ptr(), &overflow);
    if (overflow || p < -308 || p > 308) return std::nullopt;
    return static_cast<int>(p);
}

std::optional<double> kernel_fill(py::handle fillna) {
    PyObject* f = fillna.ptr();
    if (PyBool_Check(f) || !(PyFloat_Check(f) || PyLong_Check(f))) return std::nullopt;
    double v = PyFloat_AsDouble(f);
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return v;
}

std::string column_text(py::handle column) { return vpy::repr(column); }

// A fill value that is a number (a bool or a numpy number too), but not a missing value.
bool number_fill(py::handle fill) {
    if (!py::isinstance(fill, vpy::import("numbers").attr("Number"))) return false;
    return !vpy::truth(vpy::pandas().attr("isna")(fill));
}

// Object slots shared by read-only object arrays that do not own them (their base is a
// capsule that does). The slots never change, so the references they hold are counted
// per object, added once when the slots are filled and given back together when the
// last array goes.
struct SharedSlots {
    PyObject** slots;
    std::vector<std::pair<PyObject*, Py_ssize_t>> held;  // each object and its number of slots

    SharedSlots(std::size_t count, std::size_t objects) {
        // The interpreter's raw allocator, so that memory tracing sees the slots.
        slots = static_cast<PyObject**>(PyMem_RawMalloc(count ? count * sizeof(PyObject*) : 1));
        if (!slots) throw std::bad_alloc();
        held.reserve(2 * objects);
    }
    SharedSlots(const SharedSlots&) = delete;
    SharedSlots& operator=(const SharedSlots&) = delete;

    // `uses` more references to `o`, one per slot that holds it (room is reserved: no throw).
    void hold(PyObject* o, Py_ssize_t uses) {
        if (uses <= 0) return;
        Py_SET_REFCNT(o, Py_REFCNT(o) + uses);
        held.emplace_back(o, uses);
    }
    ~SharedSlots() {
        for (auto& [o, uses] : held) {
            Py_SET_REFCNT(o, Py_REFCNT(o) - (uses - 1));
            Py_DECREF(o);
        }
        PyMem_RawFree(slots);
    }
};

// The slots of one writable object array that hold one reference per slot, as the
// buffer an object array allocates itself does (numpy's writes into the array keep
// that: a slot gains a reference to the object written into it and gives back the
// one it held). Until `counted`, the slots hold no reference: they are being written.
// When the last array over them goes, each slot gives back its reference, as numpy
// does for a buffer of its own; no None is written into them first.
struct OwnedSlots {
    PyObject** slots;
    std::size_t count;
    bool counted = false;

    explicit OwnedSlots(std::size_t n) : count(n) {
        // The interpreter's raw allocator, so that memory tracing sees the slots.
        slots = static_cast<PyObject**>(PyMem_RawMalloc(n ? n * sizeof(PyObject*) : 1));
        if (!slots) throw std::bad_alloc();
    }
    OwnedSlots(const OwnedSlots&) = delete;
    OwnedSlots& operator=(const OwnedSlots&) = delete;
    ~OwnedSlots() {
        if (counted)
            for (std::size_t i = 0; i < count; ++i) Py_XDECREF(slots[i]);
        PyMem_RawFree(slots);
    }
};

// A capsule that owns `slots` (deleting them when it goes) and a one-dimensional
// writable object array over them, which keeps the capsule as its base.
std::pair<py::capsule, py::array> owned_object_array(std::size_t n, OwnedSlots*& slots) {
    auto made = std::make_unique<OwnedSlots>(n);
    py::capsule owner(made.get(), [](void* p) { delete static_cast<OwnedSlots*>(p); });
    slots = made.release();
    py::array values(py::dtype("O"), {static_cast<py::ssize_t>(n)}, {static_cast<py::ssize_t>(sizeof(PyObject*))},
                     slots->slots, owner);
    return {owner, values};
}

// Integer codes as a raw buffer and its width, read while the GIL is held (the
// width comes from the array's dtype, a Python object).
struct CodeBuffer {
    const void* data;
    py::ssize_t width;
    explicit CodeBuffer(const py::array& codes) : data(codes.data()), width(codes.itemsize()) {}
};

// Calls fn with the codes as a pointer of their integer width; touches no Python object.
template <class Fn>
std::size_t with_code(const CodeBuffer& codes, Fn&& fn) {
    const void* p = codes.data;
    switch (codes.width) {
        case 1: return fn(static_cast<const std::int8_t*>(p));
        case 2: return fn(static_cast<const std::int16_t*>(p));
        case 4: return fn(static_cast<const std::int32_t*>(p));
        default: return fn(static_cast<const std::int64_t*>(p));
    }
}


// The bin of row i among the codes.
std::int64_t code_at(const CodeBuffer& codes, std::size_t i) {
    switch (codes.width) {
        case 1: return static_cast<const std::int8_t*>(codes.data)[i];
        case 2: return static_cast<const std::int16_t*>(codes.data)[i];
        case 4: return static_cast<const std::int32_t*>(codes.data)[i];
        default: return static_cast<const std::int64_t*>(codes.data)[i];
    }
}

// A column of numpy's object dtype.
bool object_dtype(py::handle col) {
    py::object dtype = col.attr("dtype");
    return py::isinstance<py::dtype>(dtype) && py::reinterpret_borrow<py::dtype>(dtype).kind() == 'O';
}

// Whether the cells of `col` (a column of Python objects) hold, row by row, an int or a
// str of the type and value of values[b], b the row's bin among `bins`. Rows repeat a few
// objects: a row is compared by address with the object its bin was last found to hold,
// and only an object not met before is settled by value. A column of many objects per bin
// (converted row by row) is taken as another column rather than compared cell by cell.
bool objects_follow_bins(py::handle col, const py::array& bins, const py::list& values) {
    const std::size_t k = values.size();
    std::vector<const void*> expected(k);
    for (std::size_t j = 0; j < k; ++j) {
        PyObject* v = PyList_GET_ITEM(values.ptr(), static_cast<Py_ssize_t>(j));
        if (!PyLong_CheckExact(v) && !PyUnicode_CheckExact(v)) return false;
        expected[j] = v;
    }
    py::array items = vpy::object_items(col);
    const std::size_t n = static_cast<std::size_t>(items.size());
    if (items.dtype().kind() != 'O' || n != static_cast<std::size_t>(bins.size())) return false;
    const auto cells = static_cast<const void* const*>(items.data());
    const CodeBuffer codes(bins);
    // The objects settled are held to the end, so that none can go and another take its
    // address meanwhile (nothing here runs Python code, which could change the column).
    std::vector<py::object> held;
    const std::size_t most = 4 * k + 64;
    std::size_t i = 0;
    while (true) {
        i = with_code(codes, [&](auto b) {
            return kn::first_unexpected_item(b, n, i, static_cast<std::int64_t>(k), expected.data(), cells);
        });
        if (i == n) return true;
        if (held.size() >= most) return false;
        const std::int64_t b = code_at(codes, i);
        if (b < 0 || b >= static_cast<std::int64_t>(k)) return false;
        PyObject* o = static_cast<PyObject*>(const_cast<void*>(cells[i]));
        PyObject* want = PyList_GET_ITEM(values.ptr(), static_cast<Py_ssize_t>(b));
        // Exact ints and strs compare by value without running any Python code.
        if (!o || Py_TYPE(o) != Py_TYPE(want)) return false;
        const int same = PyObject_RichCompareBool(o, want, Py_EQ);
        if (same < 0) throw py::error_already_set();
        if (!same) return false;
        held.push_back(py::reinterpret_borrow<py::object>(o));
        expected[static_cast<std::size_t>(b)] = o;
    }
}

// Whether `col`, texts held by pyarrow, holds in every row the text of its bin (labels[b]),
// none missing, in arrays of the type of `like` (the labels as this call writes them).
bool arrow_texts_follow_bins(py::handle col, const py::array& bins, const py::list& labels, py::handle like) {
    py::object held = vpy::arrow_texts(col.attr("array"));
    py::object own = vpy::arrow_texts(like);
    if (!held || !own || !py::object(held.attr("type")).equal(own.attr("type"))) return false;
    std::string bytes;
    std::vector<std::int64_t> start{0};
    for (py::handle text : labels) {
        Py_ssize_t len = 0;
        const char* utf8 = PyUnicode_Check(text.ptr()) ? PyUnicode_AsUTF8AndSize(text.ptr(), &len) : nullptr;
        if (!utf8) {
            PyErr_Clear();
            return false;
        }
        bytes.append(utf8, static_cast<std::size_t>(len));
        start.push_back(static_cast<std::int64_t>(bytes.size()));
    }
    const auto k = static_cast<std::int64_t>(labels.size());
    const std::size_t n = static_cast<std::size_t>(bins.size());
    const CodeBuffer codes(bins);
    std::size_t row = 0;
    py::object chunks = held.attr("chunks");
    for (py::handle chunk : chunks) {
        if (py::len(chunk) == 0) continue;
        vpy::ArrowTextCells cells;  // nothing read for a chunk holding a missing text
        if (!vpy::read_arrow_chunk_cells(chunk, cells) || cells.length > n - row) return false;
        const bool same = with_code(codes, [&](auto b) -> std::size_t {
            return kn::texts_match_bins(cells.offsets, cells.width, cells.data ? cells.data : "", cells.data_size,
                                        b + row, cells.length, k, bytes.data(), start.data());
        });
        if (!same) return false;
        row += cells.length;
    }
    return row == n;
}

// The column `name` of `frame` as the frame holds it, when it has one under that name.
py::object column_held(py::handle frame, py::handle name) {
    if (!frame.attr("columns").contains(name)) return py::object();
    return vpy::frame_column_as_is(frame, name);
}
}  // namespace

void refuse_not_numeric(const py::error_already_set& e, py::handle col, py::handle label, bool truth_values_too) {
    if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw e;
    py::object types = vpy::pandas().attr("api").attr("types");
    // Truth values held as objects (a CSV column of True/False with blanks) are bools too.
    auto truth_values = [&] {
        if (vpy::truth(types.attr("is_bool_dtype")(col))) return true;
        return vpy::truth(types.attr("is_object_dtype")(col)) &&
               py::str(types.attr("infer_dtype")(col, "skipna"_a = true)).equal(py::str("boolean"));
    };
    if (vpy::dates_or_times(col) || (truth_values_too && truth_values()))
        vpy::raise_column_not_numeric(e, col, label);
    vpy::raise_not_numeric(e, {col});
}

py::object labels_left(py::handle index) {
    py::module_ pd = vpy::pandas();
    if (!py::isinstance(index, pd.attr("RangeIndex"))) return py::reinterpret_borrow<py::object>(index);
    return pd.attr("Index")(index.attr("to_numpy")(), "dtype"_a = "int64", "name"_a = index.attr("name"));
}

void no_bin(py::handle column, const std::string& why) {
    throw py::value_error("No bin can be given to column " + column_text(column) + ": " + why);
}

py::object binning_series(py::handle data, py::handle column, py::handle precision, bool include_missing,
                          py::handle fillna, bool* spread_fits) {
    if (spread_fits) *spread_fits = false;
    // Numbers held as objects are binned as the plain column of their values (rounded as
    // floats are); a column of objects that are no numbers is left as it is.
    py::object col = vpy::plain_object_column(vpy::frame_column(data, column));
    // Intervals (a cut's result) hold no number to bin, whether or not any entry is
    // missing (pandas failed on an all-missing one in its own words).
    if (vpy::interval_values(col)) vpy::raise_column_not_numeric(col, column);
    std::optional<int> decimals = kernel_decimals(precision);
    // Dropping missing values needs no fill value; filling needs one the kernel can write.
    std::optional<double> fill = include_missing ? kernel_fill(fillna) : std::optional<double>(0.0);
    if (!decimals || !fill || !is_float64(col)) {
        // Other dtypes and settings: pandas' own rounding and filling. A categorical
        // column is binned on its categories' values, with or without its missing entries.
        // Dates and times have no decimals: pandas' round leaves them as they are (and
        // from pandas 3 on warns that it does), so they are not rounded. A column of
        // objects is not rounded either: pandas 2 leaves it as it is, while pandas 3
        // calls round() on every cell, which fails on None; both give pandas 2's values.
        // (Numbers held as objects no longer get here: they were read as their plain column.)
        const bool times = vpy::dates_or_times(col);
        // A number cannot fill a missing date or time: pandas would upcast the column
        // to objects (warning of it from pandas 3 on), which no later step can bin.
        // Nor can it fill a missing entry of pandas' text dtypes (a categorical's categories
        // included): from pandas 3 on they warn that they will refuse it and then give their
        // dtype up. Texts, of numbers too, cannot be binned in any case; nor can truth
        // values, which a number fill would turn into pandas' own refusal of the fill.
        if (include_missing && number_fill(fillna) &&
            (times || vpy::holds_text(col) ||
             (vpy::truth(vpy::pandas().attr("api").attr("types").attr("is_bool_dtype")(col)) &&
              !py::isinstance(col.attr("dtype"), vpy::pandas().attr("CategoricalDtype")))) &&
            vpy::truth(col.attr("isna")().attr("any")()))
            vpy::raise_column_not_numeric(col, column);
        const bool unrounded =
            times || vpy::truth(vpy::pandas().attr("api").attr("types").attr("is_object_dtype")(col));
        py::object s = vpy::category_values(unrounded ? col : vpy::round_column(col, precision));
        // pandas rounds no categorical: the float values of its categories are rounded
        // here, as the plain column of those values is.
        py::object types = vpy::pandas().attr("api").attr("types");
        if (!times && py::isinstance(col.attr("dtype"), vpy::pandas().attr("CategoricalDtype")) &&
            vpy::truth(types.attr("is_float_dtype")(s)))
            s = vpy::round_column(s, precision);
        // Nullable integers too narrow for the fill value take it as Int64 does.
        if (include_missing) return vpy::fillable_integers(s, fillna).attr("fillna")(fillna);
        py::object kept = s.attr("dropna")();
        if (py::len(kept) != py::len(s)) kept.attr("index") = labels_left(kept.attr("index"));
        return kept;
    }
    vpy::DoubleColumn x = vpy::read_doubles(col);
    const std::size_t n = static_cast<std::size_t>(x.size);
    py::array_t<double> out = vpy::new_doubles(x.size);
    double* dst = out.mutable_data();
    kn::ValueRange range;
    if (include_missing) {
        {
            // The kernel reads and writes two float buffers only; no Python object is touched.
            py::gil_scoped_release nogil;
            range = kn::round_fill_range(x.data, n, *decimals, *fill, dst);
        }
        if (spread_fits) *spread_fits = std::isfinite(range.hi - range.lo);
        return vpy::make_series(out, col.attr("index"), col.attr("name"));
    }
    py::array_t<bool> keep(x.size);
    bool* keep_data = keep.mutable_data();
    std::size_t kept;
    {
        // As above: raw buffers only.
        py::gil_scoped_release nogil;
        range = kn::round_dropna_range(x.data, n, *decimals, dst, keep_data, kept);
    }
    if (spread_fits) *spread_fits = std::isfinite(range.hi - range.lo);
    if (kept == n) return vpy::make_series(out, col.attr("index"), col.attr("name"));
    py::object values = out[py::slice(0, static_cast<py::ssize_t>(kept), 1)];
    return vpy::make_series(values, labels_left(col.attr("index")[keep]), col.attr("name"));
}

namespace {

// The interval texts of the rows as the series text_series gives for `texts` (row i
// holds labels[bins[i]]). On pandas 3 the few labels become pandas' texts and the
// rows take them by position, so that pandas converts one text per bin, not one
// per row; a label its texts cannot hold (a lone surrogate) leaves it to text_series
// (of `texts`, or when it is null of the labels taken by the bins).
py::object text_column(const py::list& labels, py::handle bins, py::handle index, py::handle texts) {
    if (vpy::pandas_at_least(3)) {
        py::module_ pd = vpy::pandas();
        try {
            py::object values = pd.attr("array")(labels, "dtype"_a = "str").attr("take")(bins);
            return pd.attr("Series")(values, "index"_a = index, "copy"_a = false);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_UnicodeEncodeError)) throw;
        }
    }
    if (!texts) return vpy::text_series(vpy::numpy().attr("array")(labels, "dtype"_a = "object").attr("take")(bins), index);
    return vpy::text_series(texts, index);
}

}  // namespace

void label_quick_cut(py::handle frame, py::handle column, py::handle binned, py::handle bin_edges,
                     py::handle precision, py::handle ascending, py::handle include_lowest, py::handle right,
                     bool include_missing, py::handle bin_colnames) {
    py::module_ m = vpy::this_module();
    py::module_ pd = vpy::pandas();
    py::module_ np = vpy::numpy();
    const bool lowest_first = vpy::truth(ascending);

    py::str left_sign(vpy::truth(include_lowest) ? "[" : "(");
    py::str right_sign(vpy::truth(right) ? "]" : ")");
    py::list labels(m.attr("get_bin_range")("edges"_a = bin_edges, "precision"_a = precision,
                                             "ascending"_a = ascending, "left_sign"_a = left_sign,
                                             "right_sign"_a = right_sign));

    // A cut that is not categorical is the result for a column holding special values only.
    if (!py::isinstance(binned.attr("dtype"), pd.attr("CategoricalDtype")))
        no_bin(column, "every value that is binned is a special value");
    const py::ssize_t k = py::len(binned.attr("cat").attr("categories"));
    const py::ssize_t base = include_missing ? 0 : 1;
    py::list numbers;
    for (py::ssize_t j = 0; j < static_cast<py::ssize_t>(labels.size()); ++j) numbers.append(py::int_(base + j));
    if (k != static_cast<py::ssize_t>(labels.size())) {
        binned.attr("cat").attr("rename_categories")(numbers);  // pandas' own error for the count
        throw py::value_error("the number of interval texts differs from the number of bins");
    }
    py::object num_col = bin_colnames[py::int_(0)];
    py::object range_col = bin_colnames[py::int_(1)];

    // Category codes, row by row in the frame's order.
    py::object codes = binned.attr("cat").attr("codes");
    const py::ssize_t n = py::len(frame);
    const bool aligned = py::len(binned) == static_cast<std::size_t>(n) &&
                         vpy::truth(binned.attr("index").attr("equals")(frame.attr("index")));
    py::array code_arr;
    if (aligned) {
        code_arr = np.attr("ascontiguousarray")(codes.attr("to_numpy")());
    } else {
        code_arr = np.attr("ascontiguousarray")(
            codes.attr("reindex")(frame.attr("index"), "fill_value"_a = -1).attr("to_numpy")("dtype"_a = "int64"));
    }
    const std::size_t rows = static_cast<std::size_t>(n);

    // The two columns: every row gets the number and the text of its bin, as pointers
    // written into the slots of two object arrays.
    std::vector<const void*> num_ptrs(static_cast<std::size_t>(k)), text_ptrs(static_cast<std::size_t>(k));
    for (py::ssize_t j = 0; j < k; ++j) {
        num_ptrs[static_cast<std::size_t>(j)] = numbers[static_cast<std::size_t>(j)].ptr();
        text_ptrs[static_cast<std::size_t>(j)] = labels[static_cast<std::size_t>(j)].ptr();
    }
    // The data-frame library copies what it is given, unless it copies on write (always
    // from pandas 3 on): then it keeps a series' values, and writes into them in place.
    const bool keeps_series = vpy::pandas_copies_on_write();
    // A plain name: a text or an integer, of a frame whose labels are unique.
    const bool plain = vpy::truth(frame.attr("columns").attr("is_unique"));
    auto is_plain = [&](py::handle key) {
        return plain && (PyUnicode_CheckExact(key.ptr()) || PyLong_CheckExact(key.ptr()));
    };
    // Without copy on write, a frame's setitem puts a copy of a column into the frame through
    // its own step that takes an array as it is (_set_item_mgr); for a plain name of a frame of
    // unique labels that step alone is what setitem does with an aligned object column. Given
    // a writable array of the column's own, it keeps that array and no copy is made.
    const bool direct = !keeps_series && rows > 0 && is_plain(num_col) && is_plain(range_col) &&
                        !py::isinstance(frame.attr("columns"), pd.attr("MultiIndex")) &&
                        PyObject_HasAttrString(frame.ptr(), "_set_item_mgr");
    const bool own_arrays = keeps_series || direct;
    // On pandas 3 a plain name takes the texts that text_column makes from the labels:
    // no column of text objects is written for it.
    const bool texts_from_labels = own_arrays && !direct && is_plain(range_col) && vpy::pandas_at_least(3);

    // A frame that holds the columns an earlier call wrote (an analyst bins the same frame
    // again): a column that already holds, row for row, the numbers or texts this call
    // writes, in the dtype it writes them, is left as it is, which is the frame a write
    // gives, without building the column anew and freeing the old one. Only the frame's
    // own columns under plain names are looked at, and only where the library copies on
    // write: without it, the column may be shared with another frame (a shallow copy, a
    // slice) or a series taken from it, which a write would have parted from this frame.
    bool keep_num = false, keep_range = false;
    if (keeps_series && rows > 0 && is_plain(num_col) && is_plain(range_col) && !num_col.equal(range_col) &&
        !py::isinstance(frame.attr("columns"), pd.attr("MultiIndex"))) {
        if (py::object held = column_held(frame, num_col))
            keep_num = object_dtype(held) && objects_follow_bins(held, code_arr, numbers);
        if (py::object held = column_held(frame, range_col)) {
            if (texts_from_labels) {
                // pandas' str dtype, as text_column writes the labels.
                py::object like;
                try {
                    like = pd.attr("array")(labels, "dtype"_a = "str");
                } catch (py::error_already_set& e) {
                    if (!e.matches(PyExc_UnicodeEncodeError)) throw;
                }
                py::object dtype = held.attr("dtype");
                if (like && py::isinstance(dtype, pd.attr("StringDtype")) && py::object(like.attr("dtype")).equal(dtype))
                    keep_range = vpy::arrow_texts(like) ? arrow_texts_follow_bins(held, code_arr, labels, like)
                                                        : objects_follow_bins(held, code_arr, labels);
            } else {
                keep_range = object_dtype(held) && objects_follow_bins(held, code_arr, labels);
            }
        }
    }
    if (keep_num && keep_range) return;
    std::unique_ptr<SharedSlots> shared;
    py::array nums, texts;
    OwnedSlots* num_slots = nullptr;
    OwnedSlots* text_slots = nullptr;
    const void** out0;
    const void** out1;
    if (own_arrays) {
        // Each column a writable object array over slots of its own, which hold their
        // references as numpy's own buffer would (see OwnedSlots); the pointers are
        // written straight into them.
        nums = owned_object_array(rows, num_slots).second;
        out0 = const_cast<const void**>(reinterpret_cast<void**>(num_slots->slots));
        out1 = nullptr;
        if (!texts_from_labels && !keep_range) {
            texts = owned_object_array(rows, text_slots).second;
            out1 = const_cast<const void**>(reinterpret_cast<void**>(text_slots->slots));
        }
    } else {
        // Slots that two read-only object arrays share (see SharedSlots), which the frame copies.
        shared = std::make_unique<SharedSlots>(2 * rows, static_cast<std::size_t>(k));
        out0 = const_cast<const void**>(reinterpret_cast<void**>(shared->slots));
        out1 = out0 + rows;
    }
    std::vector<std::int64_t> uses(static_cast<std::size_t>(k));
    // Writes every row whose bin is known; returns the number of the others.
    auto fill = [&](const py::array& bins) {
        const CodeBuffer codes(bins);
        // Plain pointer copies into buffers that only this call holds yet; no Python
        // object's state (reference count, attribute) is touched.
        py::gil_scoped_release nogil;
        return with_code(codes, [&](auto b) {
            return kn::pointers_by_bin(b, rows, k, num_ptrs.data(), text_ptrs.data(), out0, out1, uses.data());
        });
    };
    // The bin of every row as a position among the labels (the cut's codes, or the
    // positions that place the rows beyond the outer edges).
    py::array row_bins = code_arr;
    if (fill(code_arr)) {
        // Rows beyond the outer edges (an infinite value, edges that do not cover
        // the data) go to the outermost bin on their side.
        py::array_t<std::int64_t> pos = vpy::new_int64(n);
        std::int64_t* p = pos.mutable_data();
        with_code(CodeBuffer(code_arr), [&](auto c) { return kn::codes_to_positions(c, rows, p); });
        py::object values = binning_series(frame, column, precision, true, py::int_(kDefaultFill));
        vpy::DoubleColumn v = vpy::read_doubles(values);
        vpy::DoubleColumn e = vpy::read_doubles(bin_edges);
        const double lowest = e.size ? e.data[0] : std::numeric_limits<double>::quiet_NaN();
        std::size_t left = kn::place_outside_rows(v.data, rows, lowest, k, lowest_first, p);
        if (left) {
            if (k == 0) no_bin(column, "the cut has no interval");
            no_bin(column, std::to_string(left) + " row(s) fall in no interval");
        }
        fill(pos);  // every row, the counts anew
        row_bins = pos;
    }
    py::object index = frame.attr("index");
    if (own_arrays) {
        // Every slot is written: the slots hold references from here on.
        for (py::ssize_t j = 0; j < k; ++j) {
            const Py_ssize_t u = static_cast<Py_ssize_t>(uses[static_cast<std::size_t>(j)]);
            for (const void* o : {num_ptrs[static_cast<std::size_t>(j)], text_ptrs[static_cast<std::size_t>(j)]}) {
                PyObject* obj = static_cast<PyObject*>(const_cast<void*>(o));
                Py_SET_REFCNT(obj, Py_REFCNT(obj) + u);
                if (!text_slots) break;  // the numbers only
            }
        }
        num_slots->counted = true;
        if (text_slots) text_slots->counted = true;
        if (direct) {
            py::object put = frame.attr("_set_item_mgr");
            put(num_col, nums);
            put(range_col, texts);
            return;
        }
        // A plain name of a frame with unique labels takes a series on the frame's index (the
        // numbers kept as they are, the texts in the dtype pandas gives texts); other names
        // take the array, which the frame copies.
        if (!keep_num)
            set_column(frame, num_col,
                       is_plain(num_col)
                           ? pd.attr("Series")(nums, "index"_a = index, "dtype"_a = "object", "copy"_a = false)
                           : py::object(nums));
        if (!keep_range)
            set_column(frame, range_col,
                       is_plain(range_col) ? text_column(labels, row_bins, index, texts_from_labels ? py::handle() : texts)
                                           : py::object(texts));
        return;
    }

    // Every slot is written: from here the slots hold references, which the capsule gives back.
    py::capsule owner(shared.get(), [](void* p) { delete static_cast<SharedSlots*>(p); });
    SharedSlots* owned = shared.release();
    for (py::ssize_t j = 0; j < k; ++j) {
        const Py_ssize_t u = static_cast<Py_ssize_t>(uses[static_cast<std::size_t>(j)]);
        for (const void* o : {num_ptrs[static_cast<std::size_t>(j)], text_ptrs[static_cast<std::size_t>(j)]})
            owned->hold(static_cast<PyObject*>(const_cast<void*>(o)), u);
    }
    auto column_of = [&](std::size_t first) {
        py::array values(py::dtype("O"), {n}, {static_cast<py::ssize_t>(sizeof(PyObject*))}, owned->slots + first,
                         owner);
        values.attr("setflags")("write"_a = false);
        return values;
    };

    // The frame copies what it is given. A column under a plain name of a frame with unique
    // labels goes in as an object series on the frame's index (taken as it is); other names
    // as the array.
    auto put = [&](py::handle key, py::object values) {
        if (plain && (PyUnicode_CheckExact(key.ptr()) || PyLong_CheckExact(key.ptr())))
            values = pd.attr("Series")(values, "index"_a = index, "dtype"_a = "object", "copy"_a = false);
        set_column(frame, key, values);
    };
    put(num_col, column_of(0));
    put(range_col, column_of(rows));
}

}  // namespace cutwright
