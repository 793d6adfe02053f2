#include "velmora/py/pybind.hpp"
#include "velmora/py/sequence.hpp"
#include "bin_columns.hpp"
#include "velmora/kernels/binning.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace cutwright {

namespace kn = velmora::kernels;

bool is_host_int(py::handle x) { return PyLong_Check(x.ptr()); }

std::pair<py::object, py::object> unpack_two(py::handle value) {
    std::vector<py::object> items = vpy::unpack(value, 2);
    return {std::move(items[0]), std::move(items[1])};
}

bool no_value_to_bin(py::handle data, py::handle column) {
    if (vpy::truth(data.attr("empty"))) return true;
    py::object values = vpy::frame_column(data, column);
    return vpy::truth(values.attr("isnull")().attr("all")());
}

// frame[key] = value. pandas takes a frame with very few references for the
// temporary of a chained assignment and warns; a frame held only by C++ locals
// looks like one, so the assignment goes through a bound method, which holds
// one reference more, as a named variable in Python code would.
static void set_column(py::handle frame, py::handle key, py::handle value) {
    py::object setitem = frame.attr("__setitem__");
    setitem(key, value);
}

void write_single_bin(py::handle frame, py::handle num_col, py::handle range_col, bool include_missing) {
    set_column(frame, num_col, py::int_(include_missing ? 0 : 1));
    set_column(frame, range_col, py::str(include_missing ? "Missing" : "All"));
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

[[noreturn]] void no_bin(py::handle column, const std::string& why) {
    throw py::value_error("No bin can be given to column " + column_text(column) + ": " + why);
}

// The object array items.take(pos), for positions in [0, len(items)): a kernel
// copies the addresses, then each item gains one reference per row that holds it.
py::array take_items(py::list items, const py::array_t<std::int64_t>& pos) {
    const std::size_t k = items.size();
    const std::size_t n = static_cast<std::size_t>(pos.size());
    std::vector<const void*> addresses(k);
    for (std::size_t j = 0; j < k; ++j) addresses[j] = items[j].ptr();
    std::vector<std::int64_t> uses(k);
    // numpy fills a new object array with null pointers, which it reads as None.
    py::array out(py::dtype("O"), static_cast<py::ssize_t>(n));
    // Under the GIL: until the references are counted below, the array holds
    // addresses it does not own yet (`items` keeps every item alive).
    kn::fill_from_items(addresses.data(), k, pos.data(), n, static_cast<const void**>(out.mutable_data()),
                        uses.data());
    for (std::size_t j = 0; j < k; ++j) {
        PyObject* item = items[j].ptr();
        for (std::int64_t u = 0; u < uses[j]; ++u) Py_INCREF(item);
    }
    return out;
}

}  // namespace

py::object binning_series(py::handle data, py::handle column, py::handle precision, bool include_missing,
                          py::handle fillna) {
    py::object col = vpy::frame_column(data, column);
    std::optional<int> decimals = kernel_decimals(precision);
    // Dropping missing values needs no fill value; filling needs one the kernel can write.
    std::optional<double> fill = include_missing ? kernel_fill(fillna) : std::optional<double>(0.0);
    const bool float_column = PyObject_HasAttrString(col.ptr(), "dtype") &&
                              vpy::str(col.attr("dtype")) == "float64" && !PyObject_HasAttrString(col.ptr(), "columns");
    if (!decimals || !fill || !float_column) {
        // Other dtypes and settings: pandas' own rounding and filling.
        py::object s = col.attr("round")(precision);
        return include_missing ? s.attr("fillna")(fillna) : s.attr("dropna")();
    }
    vpy::DoubleColumn x = vpy::read_doubles(col);
    const std::size_t n = static_cast<std::size_t>(x.size);
    py::array_t<double> out = vpy::new_doubles(x.size);
    double* dst = out.mutable_data();
    if (include_missing) {
        {
            // The kernel reads and writes two float buffers only; no Python object is touched.
            py::gil_scoped_release nogil;
            kn::round_fill(x.data, n, *decimals, *fill, dst);
        }
        return vpy::make_series(out, col.attr("index"), col.attr("name"));
    }
    py::array_t<bool> keep(x.size);
    bool* keep_data = keep.mutable_data();
    std::size_t kept;
    {
        // As above: raw buffers only.
        py::gil_scoped_release nogil;
        kept = kn::round_dropna(x.data, n, *decimals, dst, keep_data);
    }
    if (kept == n) return vpy::make_series(out, col.attr("index"), col.attr("name"));
    py::object values = out[py::slice(0, static_cast<py::ssize_t>(kept), 1)];
    return vpy::make_series(values, col.attr("index")[keep], col.attr("name"));
}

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
    py::array_t<std::int64_t> pos = vpy::new_int64(n);
    std::int64_t* p = pos.mutable_data();
    const std::size_t rows = static_cast<std::size_t>(n);
    std::size_t outside;
    switch (code_arr.itemsize()) {
        case 1: outside = kn::codes_to_positions(static_cast<const std::int8_t*>(code_arr.data()), rows, p); break;
        case 2: outside = kn::codes_to_positions(static_cast<const std::int16_t*>(code_arr.data()), rows, p); break;
        case 4: outside = kn::codes_to_positions(static_cast<const std::int32_t*>(code_arr.data()), rows, p); break;
        default: outside = kn::codes_to_positions(static_cast<const std::int64_t*>(code_arr.data()), rows, p); break;
    }
    if (outside) {
        // Rows beyond the outer edges (an infinite value, edges that do not cover
        // the data) go to the outermost bin on their side.
        py::object values = binning_series(frame, column, precision, true, py::int_(kDefaultFill));
        vpy::DoubleColumn v = vpy::read_doubles(values);
        vpy::DoubleColumn e = vpy::read_doubles(bin_edges);
        const double lowest = e.size ? e.data[0] : std::numeric_limits<double>::quiet_NaN();
        std::size_t left = kn::place_outside_rows(v.data, rows, lowest, k, lowest_first, p);
        if (left) {
            if (k == 0) no_bin(column, "the cut has no interval");
            no_bin(column, std::to_string(left) + " row(s) fall in no interval");
        }
    }
    set_column(frame, num_col, take_items(numbers, pos));
    set_column(frame, range_col, take_items(labels, pos));
}

}  // namespace cutwright
