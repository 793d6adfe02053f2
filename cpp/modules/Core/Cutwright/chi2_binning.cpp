// chi2_binning: chi-square binning of one column against a 0/1 target, with bin
// numbers and interval texts written into a new frame. The preparation of the frames
// and the labelling of the rows serve every chi-square column binner.
#include "velmora/py/pybind.hpp"
#include "cutwright.hpp"
#include "chi2_shared.hpp"
#include "bin_columns.hpp"
#include "velmora/kernels/numvar_bins.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"
#include "velmora/py/text_cells.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace cutwright {

namespace kern = velmora::kernels;

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool nullable_integers_with_missing(py::handle col) {
    py::object dtype = py::getattr(col, "dtype", py::none());
    if (!vpy::numbers_extension_dtype(dtype)) return false;
    const std::string kind = vpy::str(py::getattr(dtype, "kind", py::str("")));
    return (kind == "i" || kind == "u" || kind == "b") && vpy::truth(col.attr("isna")().attr("any")());
}

}  // namespace

py::object fresh_index_frame(py::handle frame) { return frame.attr("reset_index")("drop"_a = true); }

py::object fresh_index_frame(py::handle frame, py::handle column, py::handle tgt_name, py::handle bin_colnames,
                             BinSlots& slots) {
    slots.clear();
    PyObject* names = bin_colnames.ptr();
    const bool pair = (PyTuple_CheckExact(names) || PyList_CheckExact(names)) && py::len(bin_colnames) >= 2;
    if (!pair || !PyObject_HasAttrString(frame.ptr(), "columns")) return fresh_index_frame(frame);
    py::object num_col = bin_colnames[py::int_(0)], range_col = bin_colnames[py::int_(1)];
    py::object columns = frame.attr("columns");
    if (vpy::eq(num_col, range_col) || !columns.attr("is_unique").cast<bool>()) return fresh_index_frame(frame);
    for (py::handle name : {py::handle(num_col), py::handle(range_col)}) {
        if (vpy::eq(name, column) || vpy::eq(name, tgt_name) || !columns.attr("__contains__")(name).cast<bool>())
            return fresh_index_frame(frame);
    }
    // Each names one column at one place (on two-level columns a first-level label names a
    // slice or a mask): else the frame goes on whole, to be read and refused as it is.
    py::object num_loc = columns.attr("get_loc")(num_col), range_loc = columns.attr("get_loc")(range_col);
    if (!PyLong_CheckExact(num_loc.ptr()) || !PyLong_CheckExact(range_loc.ptr())) return fresh_index_frame(frame);
    py::ssize_t num_at = num_loc.cast<py::ssize_t>();
    py::ssize_t range_at = range_loc.cast<py::ssize_t>();
    slots = {{num_at, num_col}, {range_at, range_col}};
    if (range_at < num_at) std::swap(slots[0], slots[1]);
    py::list drop;
    drop.append(num_col);
    drop.append(range_col);
    // drop makes the copy of the other columns; the index is replaced on that copy.
    py::object out = frame.attr("drop")("columns"_a = drop);
    out.attr("index") = vpy::pandas().attr("RangeIndex")(py::len(out));
    return out;
}

Chi2Frames prepare_chi2_frames(py::object data_arg, py::handle column, py::handle tgt_name, bool include_missing,
                               py::handle fillna, py::handle spec_values) {
    Chi2Frames out;
    out.data = std::move(data_arg);
    py::object& data = out.data;
    // One column each (a duplicated label is refused with its name).
    vpy::frame_column(data, column);
    // A target other than 0/1 is refused before anything is binned.
    vpy::checked_target_column(data, tgt_name);
    // The working frame: the two columns (pandas' own KeyError when one is missing).
    // It shares the columns of `data` until a column of it is replaced.
    py::object columns = data.attr("columns");
    if (!vpy::eq(column, tgt_name) && columns.attr("__contains__")(column).cast<bool>() &&
        columns.attr("__contains__")(tgt_name).cast<bool>() && columns.attr("is_unique").cast<bool>()) {
        py::dict cols;
        cols[column] = data[column];
        cols[tgt_name] = data[tgt_name];
        out.df = vpy::pandas().attr("DataFrame")(cols, "copy"_a = false);
    } else {
        py::list two;
        two.append(column);
        two.append(tgt_name);
        out.df = data[two];
    }
    if (include_missing) {
        // The working frame takes the filled column; `data` keeps its missing values.
        py::dict cols;
        // A categorical column is filled on its categories' values, which need not hold the fill value.
        // A column of text may refuse a number there: it is refused by name.
        py::object col = out.df[column];
        cols[column] = vpy::read_numbers({col}, [&] {
            py::object values = vpy::category_values(col);
            // pandas 3's text dtypes warn that they will refuse a number as fill value, and then
            // give their dtype up; texts, of numbers too, cannot be binned in any case, so such
            // a column is refused first, as the reading of its texts would refuse it.
            if (vpy::pandas_at_least(3, 0) && !PyUnicode_Check(fillna.ptr()) &&
                py::isinstance(values.attr("dtype"), vpy::pandas().attr("StringDtype"))) {
                PyErr_SetString(PyExc_ValueError, "texts cannot be binned on their values");
                throw py::error_already_set();
            }
            // pandas' nullable integers and bools holding a missing value are binned as the
            // float64 column of their values (the plain column of those values): filled, they
            // would be an integer column, whose special values take bins a tenth wide, or a
            // boolean one, which refuses the fill.
            if (nullable_integers_with_missing(values)) values = vpy::nullable_as_floats(values);
            return vpy::fillable_integers(values, fillna).attr("fillna")(fillna);
        });
        cols[tgt_name] = out.df[tgt_name];
        out.df = vpy::pandas().attr("DataFrame")(cols, "copy"_a = false);
        py::list spec;
        spec.append(fillna);
        for (py::handle v : spec_values) spec.append(v);
        out.spec_values = spec;
    } else {
        out.df = out.df.attr("dropna")();
        data = data[data[column].attr("isnull")().attr("__invert__")()];
        out.spec_values = py::reinterpret_borrow<py::object>(spec_values);
    }
    // Nothing to merge (no row, or no row with both a value and a target): the
    // column is named here rather than left to the edge correction's empty minimum.
    if (py::len(out.df) == 0)
        no_bin(column, include_missing ? "the frame is empty" : "no row has both a value and a target");
    return out;
}

py::tuple label_chi2_bins(py::object data, py::handle df, py::handle binning_series, py::handle column,
                          py::handle precision, py::handle ascending_arg, bool include_missing,
                          py::handle bin_colnames, const BinSlots& bin_slots) {
    py::module_ np = vpy::numpy();
    py::module_ m = vpy::this_module();
    const bool ascending = vpy::truth(ascending_arg);
    py::object bin_edges = m.attr("cat_2_list")(binning_series);
    py::str left_sign(ascending ? "[" : "(");
    py::str right_sign(ascending ? ")" : "]");
    py::list bin_range_list = m.attr("get_bin_range")("edges"_a = bin_edges, "precision"_a = precision,
                                                      "ascending"_a = ascending_arg, "left_sign"_a = left_sign,
                                                      "right_sign"_a = right_sign);
    py::object bin_num_col = bin_colnames[py::int_(0)];
    py::object bin_range_col = bin_colnames[py::int_(1)];
    // The returned edges: ascending, with plain float infinities at the ends.
    py::list fnl;
    for (py::handle e : py::iter(bin_edges)) {
        const std::string text = lower(vpy::str(e));
        if (text == "inf")
            fnl.append(py::float_(std::numeric_limits<double>::infinity()));
        else if (text == "-inf")
            fnl.append(py::float_(-std::numeric_limits<double>::infinity()));
        else
            fnl.append(e);
    }
    fnl = vpy::builtins().attr("sorted")(fnl);

    const std::size_t n_bins = py::len(binning_series.attr("cat").attr("categories"));
    if (n_bins != py::len(bin_range_list) || py::len(fnl) != n_bins + 1)
        throw py::value_error("new categories need to have the same number of items as the old categories!");

    // Bin of every output row: the binning's own, or, for a row the binning did not
    // reach or could not place, the bin its value falls in on the final edges.
    py::object codes = binning_series.attr("cat").attr("codes");
    if (!codes.attr("index").attr("equals")(data.attr("index")).cast<bool>())
        codes = codes.attr("reindex")(data.attr("index"), "fill_value"_a = -1);
    py::array code_arr = np.attr("ascontiguousarray")(codes.attr("to_numpy")());
    const std::size_t n_rows = static_cast<std::size_t>(code_arr.size());
    vpy::DoubleColumn values = vpy::read_doubles(include_missing ? df[column] : data[column]);
    std::vector<double> edges;
    for (py::handle e : fnl) edges.push_back(vpy::as_double(e));

    // Per bin (in label order) its number and its text; every row gets the two of its bin.
    const long base = include_missing ? 0 : 1;
    py::list numbers;
    for (std::size_t k = 0; k < n_bins; ++k) numbers.append(py::int_(base + static_cast<long>(k)));
    std::vector<const void*> num_ptrs, text_ptrs;
    for (std::size_t k = 0; k < n_bins; ++k) {
        num_ptrs.push_back(numbers[k].ptr());
        text_ptrs.push_back(bin_range_list[k].ptr());
    }
    // Fresh object arrays hold references to None; the pointer copies replace them. The
    // numbers and the texts share one block, which a new frame takes as it is, unless the
    // texts take pandas 3's str dtype, a copy: then each has an array of its own.
    const bool own_arrays = vpy::pandas_at_least(3);
    py::array block, text_block;
    PyObject** slots = nullptr;
    PyObject** text_slots = nullptr;
    if (own_arrays) {
        block = np.attr("empty")(n_rows, "dtype"_a = "object");
        text_block = np.attr("empty")(n_rows, "dtype"_a = "object");
        slots = static_cast<PyObject**>(block.mutable_data());
        text_slots = static_cast<PyObject**>(text_block.mutable_data());
    } else {
        block = np.attr("empty")(py::make_tuple(2, n_rows), "dtype"_a = "object");
        slots = static_cast<PyObject**>(block.mutable_data());
        text_slots = slots + n_rows;
    }
    std::vector<std::int64_t> uses(n_bins);
    std::int64_t bad = -1;
    {
        const void* cp = code_arr.data();
        const auto csize = code_arr.itemsize();
        auto** out0 = const_cast<const void**>(reinterpret_cast<void**>(slots));
        auto** out1 = const_cast<const void**>(reinterpret_cast<void**>(text_slots));
        // Plain pointer copies between buffers held here; no Python object is touched.
        py::gil_scoped_release release;
        auto run = [&](auto code_ptr) {
            return kern::bin_pointers(code_ptr, values.data, n_rows, edges.data(), edges.size(), !ascending,
                                      num_ptrs.data(), text_ptrs.data(), out0, out1, uses.data());
        };
        if (csize == 1) bad = run(static_cast<const std::int8_t*>(cp));
        else if (csize == 2) bad = run(static_cast<const std::int16_t*>(cp));
        else if (csize == 4) bad = run(static_cast<const std::int32_t*>(cp));
        else bad = run(static_cast<const std::int64_t*>(cp));
    }
    // Each stored pointer is one more reference to its object and one less to None.
    std::int64_t stored = 0;
    for (std::size_t k = 0; k < n_bins; ++k) {
        for (PyObject* o : {static_cast<PyObject*>(const_cast<void*>(num_ptrs[k])),
                            static_cast<PyObject*>(const_cast<void*>(text_ptrs[k]))})
            Py_SET_REFCNT(o, Py_REFCNT(o) + static_cast<Py_ssize_t>(uses[k]));
        stored += 2 * uses[k];
    }
    Py_SET_REFCNT(Py_None, Py_REFCNT(Py_None) - static_cast<Py_ssize_t>(stored));
    if (bad >= 0) {
        py::object label = data.attr("index")[py::int_(bad)];
        throw py::value_error("Column " + vpy::repr(column) + ": the value " +
                              vpy::repr(py::float_(values.data[bad])) + " in row " + vpy::repr(label) +
                              " lies outside the bin edges " + vpy::repr(fnl[0]) + " to " +
                              vpy::repr(fnl[py::len(fnl) - 1]) + " and gets no bin");
    }

    py::object as_series = vpy::pandas().attr("Series");
    py::object index = data.attr("index");
    auto numbers_col = [&] {
        py::object values = own_arrays ? block : py::object(block[py::int_(0)]);
        return as_series(values, "index"_a = index, "dtype"_a = "object", "copy"_a = false);
    };
    // The texts in the dtype pandas gives texts (pandas 3: str).
    auto texts_col = [&] { return vpy::text_series(own_arrays ? text_block : py::object(block[py::int_(1)]), index); };
    if (!bin_slots.empty()) {
        // The caller's bin columns were not copied: the new ones take their places.
        for (const auto& [at, name] : bin_slots)
            data.attr("insert")(at, name, vpy::eq(name, bin_num_col) ? numbers_col() : texts_col());
        return py::make_tuple(data, fnl);
    }
    const bool new_columns = !vpy::eq(bin_num_col, bin_range_col) &&
                             !data.attr("columns").attr("__contains__")(bin_num_col).cast<bool>() &&
                             !data.attr("columns").attr("__contains__")(bin_range_col).cast<bool>();
    // Two new columns are appended as a frame of their own, on the block itself; where the
    // texts need an array of their own, only beside columns of several levels, whose labels
    // the appending makes plain labels on every pandas (an assignment would pad the new
    // names into level tuples there, which pandas 3 deprecates).
    const bool levelled = py::isinstance(data.attr("columns"), vpy::pandas().attr("MultiIndex"));
    if (new_columns && (!own_arrays || levelled)) {
        py::list names;
        names.append(bin_num_col);
        names.append(bin_range_col);
        py::object extra;
        if (!own_arrays) {
            extra = vpy::pandas().attr("DataFrame")(block.attr("T"), "index"_a = index, "columns"_a = names,
                                                    "dtype"_a = "object", "copy"_a = false);
        } else {
            py::dict cols;
            cols[py::int_(0)] = numbers_col();
            cols[py::int_(1)] = texts_col();
            extra = vpy::pandas().attr("DataFrame")(cols, "copy"_a = false);
            extra.attr("columns") = names;
        }
        data = own_arrays ? vpy::pandas().attr("concat")(py::make_tuple(data, extra), "axis"_a = 1)
                          : vpy::pandas().attr("concat")(py::make_tuple(data, extra), "axis"_a = 1, "copy"_a = false);
    } else {
        data.attr("__setitem__")(bin_num_col, numbers_col());
        data.attr("__setitem__")(bin_range_col, texts_col());
    }
    return py::make_tuple(data, fnl);
}

namespace {

// The chi-square binner's categorical series of the working frame.
py::object chi2_series(const vpy::Args& a, const Chi2Frames& frames, py::handle column, py::handle tgt_name) {
    py::object equi_method = py::str(vpy::truth(a["equal_freq"]) ? "equif" : "equid");
    py::object nvb = vpy::this_module().attr("NumVarBinning")("var_name"_a = column,
                                                               "spec_values"_a = frames.spec_values,
                                                               "spec_digit"_a = a["precision"]);
    py::object binning_series = nvb.attr("auto_binning")(
        "df"_a = frames.df, "tgt_name"_a = tgt_name, "max_bins"_a = a["nbins"],
        "min_prop_in_bin"_a = a["min_bin_prop"], "equi_method"_a = equi_method, "equi_bins"_a = a["init_equi_bins"],
        "binning_criteria"_a = "chi2", "chi2_p"_a = a["chi2_p"], "init_points"_a = a["init_points"]);
    return binning_series;
}

py::object chi2_binning(const vpy::Args& a) {
    py::object column = a["column"];
    py::object tgt_name = a["tgt_name"];
    vpy::require_columns(a["data"], "data", a["column"], "column");
    vpy::require_columns(a["data"], "data", tgt_name, "tgt_name");
    // A bin count below 1 bins nothing (the merging would stop at one bin).
    if (is_host_int(a["nbins"]) && vpy::truth(a["nbins"].attr("__lt__")(1)))
        throw py::value_error("nbins must be at least 1");
    const bool include_missing = vpy::truth(a["include_missing"]);
    py::object bin_colnames = a["bin_colnames"];
    refuse_bin_columns_over_inputs(a["data"], bin_colnames, {column, tgt_name});
    BinSlots slots;
    Chi2Frames frames = prepare_chi2_frames(fresh_index_frame(a["data"], column, tgt_name, bin_colnames, slots),
                                            column, tgt_name, include_missing, a["fillna"], a["spec_values"]);
    // The binner reads the column as numbers; a column of text is refused by name, none of its cells quoted.
    py::object col = vpy::frame_column(frames.data, column);
    // Dates and times, which it would bin as their nanoseconds, too.
    if (vpy::dates_or_times(col)) vpy::raise_column_not_numeric(col, column);
    py::object binning_series = vpy::read_numbers({col}, [&] { return chi2_series(a, frames, column, tgt_name); });

    bin_colnames[py::int_(0)];
    bin_colnames[py::int_(1)];  // both names must be there (IndexError otherwise)
    return label_chi2_bins(frames.data, frames.df, binning_series, column, a["precision"], a["ascending"],
                           include_missing, bin_colnames, slots);
}

}  // namespace

void bind_chi2_binning(py::module_& m) {
    vpy::def(m, "chi2_binning",
             {vpy::arg("data"), vpy::arg("column"), vpy::arg("nbins", 10), vpy::arg("precision", 5),
              vpy::arg("min_bin_prop", 0.05), vpy::arg("tgt_name", py::none()), vpy::arg("include_missing", true),
              vpy::arg("equal_freq", true), vpy::arg("bin_colnames", py::make_tuple("_bin_num", "_bin_range")),
              vpy::arg("ascending", true), vpy::arg("chi2_p", 0.95), vpy::arg("init_equi_bins", 100),
              vpy::arg("fillna", -999999), vpy::arg("spec_values", py::list()), vpy::arg("init_points", py::none())},
             chi2_binning,
             "Chi-square binning of `column` of `data` against the 0/1 target `tgt_name`: fine initial bins\n"
             "(equal frequency or equal width, or `init_points`) merged by chi-square tests into at most\n"
             "`nbins` bins, special values (and, with `include_missing`, the fill value of missing\n"
             "values) in bins of their own. Returns (frame, edges): a new frame with a fresh index and the\n"
             "bin-number and interval-text columns named by `bin_colnames`, and the ascending edges.\n"
             "A row that the binning did not place (a value of +inf, or a row left out for a missing\n"
             "target) is binned by its value on the final edges, +inf in the top bin.");
}

}  // namespace cutwright
