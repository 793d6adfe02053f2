// The per-bin table of the chi-square path: cre_pvt builds it from a binned column
// and a 0/1 target, observed_laplace smooths a contingency table, merge_bins merges
// rows of it.
#include "velmora/py/pybind.hpp"
#include "velmora/py/pytext.hpp"
#include "cutwright.hpp"
#include "chi2_shared.hpp"
#include "velmora/kernels/chi2_merge.hpp"
#include "velmora/kernels/numvar_bins.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/signature.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace cutwright {

namespace kern = velmora::kernels;

double laplace_constant() { return std::pow(0.1, 6.0); }

double pair_statistic(py::handle c0, py::handle c1, py::ssize_t i, py::ssize_t j) {
    auto at = [](py::handle col, py::ssize_t k) { return vpy::as_double(col.attr("iat")[py::int_(k)]); };
    return kern::chi2_pair(at(c0, i), at(c1, i), at(c0, j), at(c1, j), laplace_constant(),
                           kern::CellOrder::ColumnMajor);
}

kern::CellOrder pair_table_order(py::handle pvt) {
    py::object index = pvt.attr("index");
    py::list labels, columns;
    labels.append(index[py::int_(0)]);
    labels.append(index[py::int_(1)]);
    columns.append(py::int_(0));
    columns.append(py::int_(1));
    py::object table = vpy::this_module().attr("observed_laplace")(pvt.attr("loc")[py::make_tuple(labels, columns)]);
    // SciPy sums the array numpy makes of the table.
    py::object flags = vpy::numpy().attr("asarray")(table).attr("flags");
    const bool row_major = flags.attr("c_contiguous").cast<bool>() && !flags.attr("f_contiguous").cast<bool>();
    return row_major ? kern::CellOrder::RowMajor : kern::CellOrder::ColumnMajor;
}

namespace {

// The count of each (bin, target) pair, target values as columns, 0 where a pair did
// not occur; then the row total n and the target rate tr.
py::object cre_pvt(py::handle df, py::handle var_name, py::handle tgt_name) {
    py::module_ pd = vpy::pandas();
    py::module_ np = vpy::numpy();
    py::object key = vpy::frame_column(df, var_name);
    // A target other than 0/1 (or of a kind that holds no 0/1 numbers) would be counted
    // in columns of its own values: refused by name, before anything is counted. Missing
    // values pass: they are counted in no column.
    py::object target = vpy::checked_target_column(df, tgt_name);
    // No row, no pivot.
    vpy::require_rows(df, "df");
    py::object pvt;

    // A categorical bin column with a numeric 0/1 target is counted in one pass;
    // the table is the one the group-by below gives for it.
    py::object tdtype = target.attr("dtype");
    // Numeric and boolean targets (False and True count as 0 and 1); pandas' nullable
    // types are read as floats with NaN for their missing values.
    py::object types = pd.attr("api").attr("types");
    const bool bool_target = types.attr("is_bool_dtype")(tdtype).cast<bool>();
    const bool numeric_target = bool_target || types.attr("is_numeric_dtype")(tdtype).cast<bool>();
    const bool numpy_target = py::isinstance(tdtype, np.attr("dtype"));
    py::object column_dtype = tdtype;
    if (bool_target || !numpy_target)
        column_dtype = py::str(types.attr("is_float_dtype")(tdtype).cast<bool>() ? "float64" : "int64");
    if (py::isinstance(key.attr("dtype"), pd.attr("CategoricalDtype")) && numeric_target &&
        py::len(key) > 0) {
        py::object cat = key.attr("cat");
        py::object categories = cat.attr("categories");
        const std::size_t n_bins = py::len(categories);
        py::array codes = np.attr("ascontiguousarray")(cat.attr("codes").attr("to_numpy")());
        py::array tvals = numpy_target ? py::array(np.attr("ascontiguousarray")(target.attr("to_numpy")()))
                                       : py::array(vpy::read_doubles(target).array);
        if (bool_target && numpy_target) tvals = tvals.attr("view")("uint8");
        py::array_t<std::int64_t> zeros(static_cast<py::ssize_t>(n_bins)), ones(static_cast<py::ssize_t>(n_bins));
        std::int64_t* zp = zeros.mutable_data();
        std::int64_t* op = ones.mutable_data();
        const std::size_t n = static_cast<std::size_t>(codes.size());
        const void* cp = codes.data();
        const void* tp = tvals.data();
        const char tkind = tvals.dtype().kind();
        const auto tsize = tvals.itemsize();
        const auto csize = codes.itemsize();
        bool ok = false;
        {
            // Raw buffers of arrays held above; no Python object is touched meanwhile.
            py::gil_scoped_release release;
            auto count = [&](auto code_ptr) {
                if (tkind == 'f' && tsize == 8) return kern::target_counts(code_ptr, static_cast<const double*>(tp), n, n_bins, zp, op);
                if (tkind == 'f' && tsize == 4) return kern::target_counts(code_ptr, static_cast<const float*>(tp), n, n_bins, zp, op);
                if (tkind == 'i' && tsize == 8) return kern::target_counts(code_ptr, static_cast<const std::int64_t*>(tp), n, n_bins, zp, op);
                if (tkind == 'i' && tsize == 4) return kern::target_counts(code_ptr, static_cast<const std::int32_t*>(tp), n, n_bins, zp, op);
                if (tkind == 'i' && tsize == 2) return kern::target_counts(code_ptr, static_cast<const std::int16_t*>(tp), n, n_bins, zp, op);
                if (tkind == 'i' && tsize == 1) return kern::target_counts(code_ptr, static_cast<const std::int8_t*>(tp), n, n_bins, zp, op);
                if (tkind == 'u' && tsize == 8) return kern::target_counts(code_ptr, static_cast<const std::uint64_t*>(tp), n, n_bins, zp, op);
                if (tkind == 'u' && tsize == 4) return kern::target_counts(code_ptr, static_cast<const std::uint32_t*>(tp), n, n_bins, zp, op);
                if (tkind == 'u' && tsize == 2) return kern::target_counts(code_ptr, static_cast<const std::uint16_t*>(tp), n, n_bins, zp, op);
                if (tkind == 'u' && tsize == 1) return kern::target_counts(code_ptr, static_cast<const std::uint8_t*>(tp), n, n_bins, zp, op);
                return false;
            };
            if (csize == 1) ok = count(static_cast<const std::int8_t*>(cp));
            else if (csize == 2) ok = count(static_cast<const std::int16_t*>(cp));
            else if (csize == 4) ok = count(static_cast<const std::int32_t*>(cp));
            else ok = count(static_cast<const std::int64_t*>(cp));
        }
        if (ok) {
            py::object index = pd.attr("CategoricalIndex")(categories, "categories"_a = categories,
                                                           "ordered"_a = cat.attr("ordered"), "name"_a = var_name);
            py::object columns = pd.attr("Index")(py::make_tuple(0, 1), "dtype"_a = column_dtype, "name"_a = tgt_name);
            // The two count columns are laid out as the group-by below leaves them for a
            // categorical bin column, since SciPy's chi2_contingency sums a 2 x 2 slice of
            // two rows in its memory order. The group-by's fillna copies unstack's counts
            // into one row-major (2, bins) block, so a slice reaches numpy column by
            // column; under copy-on-write it keeps unstack's (bins, 2) array of a numpy
            // target, whose slices are row-major. pandas 3 always copies on write.
            const bool keeps_unstacked = numpy_target && vpy::pandas_copies_on_write();
            py::tuple count_columns = py::make_tuple(zeros, ones);
            py::object counts = keeps_unstacked ? np.attr("column_stack")(count_columns)
                                                : np.attr("stack")(count_columns).attr("T");
            // The frame takes the array as it is laid out (pandas 3 would copy it into
            // row-major blocks by default); nothing else holds it.
            pvt = pd.attr("DataFrame")(counts, "index"_a = index, "columns"_a = columns, "copy"_a = false);
        }
    }
    if (!pvt) {
        // Bools and numbers held as objects, and pandas' nullable bools, are counted as
        // the plain column of their values: their False and True are no labels 0 and 1.
        py::object counted = py::reinterpret_borrow<py::object>(df);
        py::object plain = vpy::plain_target_values(target);
        if (types.attr("is_bool_dtype")(plain.attr("dtype")).cast<bool>()) plain = plain.attr("astype")("int64");
        if (!plain.is(target) && !types.attr("is_integer_dtype")(tdtype).cast<bool>()) {
            counted = df.attr("copy")("deep"_a = false);
            counted.attr("__setitem__")(tgt_name, plain);
        }
        // A target of numbers and texts fails as its values are sorted: refused by name.
        pvt = vpy::read_target(target, tgt_name, [&] {
            return counted.attr("groupby")(var_name, "observed"_a = false)[tgt_name]
                .attr("value_counts")()
                .attr("unstack")()
                .attr("fillna")(0);
        });
        // A target that never takes 0 (or 1) still gets that column, all zeros.
        py::object cols = pvt.attr("columns");
        py::list labels(cols);
        bool missing = false;
        for (int lab : {0, 1}) {
            if (!cols.attr("__contains__")(lab).cast<bool>()) {
                labels.append(lab);
                missing = true;
            }
        }
        if (missing) {
            py::object name = cols.attr("name");
            // Text targets give text columns, which do not sort with 0 and 1: refused by name.
            pvt = vpy::read_target(target, tgt_name, [&] {
                return pvt.attr("reindex")("columns"_a = vpy::builtins().attr("sorted")(labels), "fill_value"_a = 0);
            });
            pvt.attr("columns").attr("name") = name;
        }
    }
    pvt.attr("__setitem__")("n", pvt[py::int_(0)] + pvt[py::int_(1)]);
    pvt.attr("__setitem__")("tr", pvt[py::int_(1)] / pvt[py::str("n")]);
    return pvt;
}

py::object observed_laplace(py::handle observed, py::handle digit) {
    py::object add = py::reinterpret_steal<py::object>(PyNumber_Power(py::float_(0.1).ptr(), digit.ptr(), Py_None));
    if (!add) throw py::error_already_set();
    return vpy::numpy().attr("asarray")(observed) + add;
}

py::object merge_bins(py::handle df_pvt, py::handle ilocs) {
    ilocs.attr("sort")();
    py::object df = df_pvt.attr("copy")();
    py::object index = df.attr("index");
    py::object first = ilocs[py::int_(0)];
    index[first];  // the label must exist (IndexError otherwise)
    // A position is an integer (operator.index), as for any sequence index.
    PyObject* position = PyNumber_Index(first.ptr());
    if (!position) throw py::error_already_set();
    const py::ssize_t i = py::cast<py::ssize_t>(py::reinterpret_steal<py::object>(position));

    // Counts and totals of the run, summed column by column, into the first row.
    py::object columns = df.attr("columns");
    for (py::object col : {py::object(py::int_(0)), py::object(py::int_(1)), py::object(py::str("n"))}) {
        py::object values = df[col].attr("to_numpy")();
        py::object total = values.attr("__getitem__")(ilocs).attr("sum")();
        df.attr("iloc").attr("__setitem__")(py::make_tuple(i, columns.attr("get_loc")(col)), total);
    }
    const double ones = vpy::as_double(df[py::int_(1)].attr("iat")[py::int_(i)]);
    const double total = vpy::as_double(df[py::str("n")].attr("iat")[py::int_(i)]);
    df.attr("iloc").attr("__setitem__")(py::make_tuple(i, columns.attr("get_loc")("tr")), py::float_(ones / total));

    py::list drop;
    for (py::ssize_t k = 1; k < static_cast<py::ssize_t>(py::len(ilocs)); ++k) drop.append(index[ilocs[py::int_(k)]]);
    df = df.attr("drop")("index"_a = drop);  // pandas 3.1 deprecates drop's inplace

    const bool has_next = i + 1 < static_cast<py::ssize_t>(py::len(df));
    columns = df.attr("columns");
    if (columns.attr("__contains__")("tr_diff").cast<bool>()) {
        py::object tr = df[py::str("tr")];
        const double diff = has_next ? vpy::as_double(tr.attr("iat")[py::int_(i + 1)]) -
                                           vpy::as_double(tr.attr("iat")[py::int_(i)])
                                     : 0.0;
        df.attr("iloc").attr("__setitem__")(py::make_tuple(i, columns.attr("get_loc")("tr_diff")), py::float_(diff));
    }
    if (columns.attr("__contains__")("chisq").cast<bool>()) {
        const double stat = has_next ? pair_statistic(df[py::int_(0)], df[py::int_(1)], i, i + 1)
                                     : std::numeric_limits<double>::infinity();
        df.attr("iloc").attr("__setitem__")(py::make_tuple(i, columns.attr("get_loc")("chisq")), py::float_(stat));
    }
    return df;
}

}  // namespace

void bind_chi2_pivot(py::module_& m) {
    vpy::def(m, "cre_pvt", {vpy::arg("df"), vpy::arg("var_name"), vpy::arg("tgt_name")},
             [](const vpy::Args& a) { return cre_pvt(a["df"], a["var_name"], a["tgt_name"]); },
             "The chi-square pivot of `df`: one row per bin of the column `var_name` (in bin order),\n"
             "the counts of target 0 and target 1 of column `tgt_name` as columns 0 and 1, their total\n"
             "`n` and the target rate `tr` (the share of target 1). A target that never takes one of\n"
             "the two values gets a column of zeros for it. A target other than 0/1 and a frame without\n"
             "rows are refused. `df` is not changed.");

    vpy::def(m, "observed_laplace", {vpy::arg("observed"), vpy::arg("digit", 6)},
             [](const vpy::Args& a) { return observed_laplace(a["observed"], a["digit"]); },
             "A new array: the contingency table `observed` with 0.1 ** `digit` added to every cell, so\n"
             "that a chi-square test of a table with empty cells still gives a number.");

    vpy::def(m, "merge_bins", {vpy::arg("df_pvt"), vpy::arg("ilocs")},
             [](const vpy::Args& a) { return merge_bins(a["df_pvt"], a["ilocs"]); },
             "A copy of the chi-square pivot `df_pvt` in which the rows at the positions `ilocs` are\n"
             "merged into the first of them: columns 0, 1 and `n` summed, `tr` taken again from the\n"
             "sums, the other rows removed. `ilocs` is sorted in place.\n\n"
             "Only the merged row's own `tr_diff` and `chisq` (when the pivot has them) are computed\n"
             "again, against its new next row (0 and +inf when it is the last row). The row in front\n"
             "of it keeps the values it had against its former neighbour; the chi-square merge reads\n"
             "them as stored.");
}

}  // namespace cutwright
