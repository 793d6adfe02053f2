// chi2_auto_binning: merges the rows of a chi-square pivot in five phases (all rows
// when the total is too small; head and tail runs up to the minimum count; rows
// under the minimum count or beyond the maximum number of rows; pairs within the
// chi-square threshold). The merging itself runs in one kernel over the counts.
#include "velmora/py/pybind.hpp"
#include "cutwright.hpp"
#include "chi2_shared.hpp"
#include "velmora/kernels/chi2_merge.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace cutwright {

namespace kern = velmora::kernels;

namespace {

std::string merge_line(const char* phase, std::size_t lo, std::size_t hi, std::size_t before, std::size_t after) {
    return std::string(phase) + ": ilocs=[" + std::to_string(lo) + ", " + std::to_string(hi) +
           "], bins=" + std::to_string(before) + " -> " + std::to_string(after);
}

std::string round_line(const char* phase, std::size_t rounds, std::size_t before, std::size_t after) {
    return std::string(phase) + ": round=" + std::to_string(rounds) + ", bins=" + std::to_string(before) + " -> " +
           std::to_string(after);
}

py::array_t<double> to_array(const std::vector<double>& v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

// `values` in the dtype of `like` (a column), numpy or pandas extension dtype.
py::object as_dtype_of(const std::vector<double>& values, py::handle like) {
    py::object dtype = like.attr("dtype");
    if (py::isinstance(dtype, vpy::numpy().attr("dtype"))) return to_array(values).attr("astype")(dtype);
    return vpy::pandas().attr("array")(to_array(values)).attr("astype")(dtype);
}

// Writes the kernel's column values into `frame` (whose rows are the result rows),
// keeping the dtype of the count columns.
void write_counts(py::handle frame, py::handle source, const kern::Chi2MergeOutcome& out) {
    py::object zero = py::int_(0), one = py::int_(1), n = py::str("n");
    frame.attr("__setitem__")(zero, as_dtype_of(out.c0, source[zero]));
    frame.attr("__setitem__")(one, as_dtype_of(out.c1, source[one]));
    frame.attr("__setitem__")(n, as_dtype_of(out.n, source[n]));
    frame.attr("__setitem__")("tr", as_dtype_of(out.tr, source[py::str("tr")]));
}

py::object chi2_auto_binning(py::handle df_pvt, py::handle max_bins, py::handle min_cnt_in_bin, py::handle p) {
    // Columns in the order the merge first reads them.
    vpy::DoubleColumn n = vpy::read_doubles(df_pvt[py::str("n")]);
    vpy::DoubleColumn c0 = vpy::read_doubles(df_pvt[py::int_(0)]);
    vpy::DoubleColumn c1 = vpy::read_doubles(df_pvt[py::int_(1)]);
    vpy::DoubleColumn tr = vpy::read_doubles(df_pvt[py::str("tr")]);
    const std::size_t rows = static_cast<std::size_t>(n.size);
    if (rows == 0) throw py::value_error("chi2_auto_binning needs a pivot with at least one row");

    const double min_cnt = vpy::as_double(vpy::to_float(min_cnt_in_bin));
    const double max_rows = vpy::as_double(vpy::to_float(max_bins));
    double total = 0.0;
    for (std::size_t i = 0; i < rows; ++i)
        if (!std::isnan(n.data[i])) total += n.data[i];
    // The threshold is needed only once the total passes the minimum.
    double threshold = std::numeric_limits<double>::quiet_NaN();
    if (!(total <= min_cnt)) {
        // The probability is one number: anything else fails in the interpreter's float()
        // (a list or an array would otherwise give an array of thresholds, whose
        // conversion error differs between numpy versions). Texts go to ppf as given.
        py::object prob = PyUnicode_Check(p.ptr()) || PyBytes_Check(p.ptr()) ? py::reinterpret_borrow<py::object>(p)
                                                                           : vpy::to_float(p);
        threshold = vpy::as_double(vpy::this_module().attr("chi2").attr("ppf")(prob, 1));
    }

    // The first statistics are taken on the caller's own rows when nothing is merged
    // before them; their tables then have the layout of the caller's frame, which a
    // frame built from a 2-D array or a fresh group-by pivot can make row-major.
    kern::CellOrder input_order = kern::CellOrder::ColumnMajor;
    if (rows >= 2 && kern::chi2_merge_keeps_input(n.data, rows, min_cnt)) input_order = pair_table_order(df_pvt);

    kern::Chi2MergeOutcome out;
    {
        // Raw buffers of arrays held above; no Python object is touched meanwhile.
        py::gil_scoped_release release;
        out = kern::chi2_merge(c0.data, c1.data, n.data, tr.data, rows, max_rows, min_cnt, threshold,
                               laplace_constant(), input_order);
    }

    py::list first_rows;
    for (std::size_t r : out.first_row) first_rows.append(py::int_(r));

    if (out.merged_all) {
        py::object res = df_pvt.attr("iloc")[first_rows].attr("copy")();
        write_counts(res, df_pvt, out);
        py::object cols = res.attr("columns");
        if (cols.attr("__contains__")("tr_diff").cast<bool>()) res.attr("__setitem__")("tr_diff", 0.0);
        if (cols.attr("__contains__")("chisq").cast<bool>())
            res.attr("__setitem__")("chisq", std::numeric_limits<double>::infinity());
        vpy::root_info("Merge ilocs: all");
        return res;
    }

    if (out.head)
        vpy::root_info(merge_line("HeadMerge", 0, out.head_stop, out.head_rows_before, out.head_rows_after));
    if (out.tail)
        vpy::root_info(merge_line("TailMerge", out.tail_start, out.tail_stop, out.tail_rows_before,
                                  out.tail_rows_after));
    // Without head or tail merge the statistics land in the caller's pivot itself.
    const bool own_frame = !out.head && !out.tail;
    if (own_frame) {
        df_pvt.attr("__setitem__")("chisq", to_array(out.first_chisq));
        df_pvt.attr("__setitem__")("tr_diff", to_array(out.first_tr_diff));
    }
    vpy::root_info(round_line("LoopMerge", out.loop_rounds, out.loop_rows_before, out.loop_rows_after));
    vpy::root_info(round_line("Chi2Merge", out.chi_rounds, out.chi_rows_before, out.chi_rows_after));

    if (own_frame && out.loop_rounds == 0 && out.chi_rounds == 0) return py::reinterpret_borrow<py::object>(df_pvt);

    py::object res = df_pvt.attr("iloc")[first_rows].attr("copy")();
    write_counts(res, df_pvt, out);
    res.attr("__setitem__")("chisq", to_array(out.chisq));
    res.attr("__setitem__")("tr_diff", to_array(out.tr_diff));
    return res;
}

}  // namespace

void bind_chi2_merge(py::module_& m) {
    vpy::def(m, "chi2_auto_binning",
             {vpy::arg("df_pvt"), vpy::arg("max_bins"), vpy::arg("min_cnt_in_bin"), vpy::arg("p", 0.95)},
             [](const vpy::Args& a) {
                 return chi2_auto_binning(a["df_pvt"], a["max_bins"], a["min_cnt_in_bin"], a["p"]);
             },
             "Merges adjacent rows of the chi-square pivot `df_pvt` (columns 0, 1, `n`, `tr`) until every\n"
             "row holds at least `min_cnt_in_bin`, at most `max_bins` rows are left and no pair of rows\n"
             "has a stored chi-square statistic at or below the `p`-quantile of the chi-square\n"
             "distribution with one degree of freedom. Adds the pair statistics `chisq` and `tr_diff`.\n"
             "Each merged row keeps the index label of its first row. Never merges below one row.");
}

}  // namespace cutwright
