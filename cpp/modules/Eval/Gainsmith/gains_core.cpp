// _get_gains_table_scr: the gains table of one score column. The score is
// banded by super_binning; the per-band statistics come from one kernel pass
// over the banded rows; WOE and IV from the utility module.
#include "velmora/py/pybind.hpp"
#include "gainsmith.hpp"
#include "velmora/kernels/gains.hpp"
#include "velmora/kernels/sums.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/numpy_sums.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"

#include <cmath>
#include <vector>

namespace gainsmith {

namespace {

namespace kn = velmora::kernels;

// A column of numpy's int64 dtype (not a frame, nor an extension dtype).
bool int64_column(py::handle col) {
    // An object with `columns` is a frame, which is what a repeated label selects.
    if (!PyObject_HasAttrString(col.ptr(), "dtype") || PyObject_HasAttrString(col.ptr(), "columns")) return false;
    py::object dtype = col.attr("dtype");
    // Both tests are needed: the first rules out extension dtypes, the second other numpy types.
    // An int64 in foreign byte order prints as ">i8" and so goes the way of the doubles.
    return py::isinstance(dtype, vpy::numpy().attr("dtype")) && vpy::str(dtype) == "int64";
}

// The band table: the statistics columns of every band, in band order.
py::object band_table(py::handle banded, py::handle score, py::handle dep, bool ascending) {
    py::module_ pd = vpy::pandas();
    // Gives each row its band's position; the band's label is at the same position in
    // `bands.index`, which becomes the index of the table.
    BandIndex bands = band_index(banded);
    vpy::DoubleColumn s = vpy::read_doubles(banded[score]);
    // A target that is not numeric is refused by name, before its values are quoted.
    py::object target = vpy::frame_column(banded, dep);
    // A target of numpy's int64 is read as it is (a view); any other as doubles (a copy).
    const bool int64_target = int64_column(target);
    // Only one of the two holders is filled, and `int64_target` later picks the matching kernel
    // call. Both live to the end of the function because the kernel reads through their pointers.
    vpy::Int64Column y_int;
    vpy::DoubleColumn y;
    if (int64_target)
        y_int = vpy::read_target(target, dep, [&] { return vpy::read_int64s(target); });
    else
        y = vpy::read_target(target, dep, [&] { return vpy::read_doubles(target); });
    // Figures of the whole banded frame, as pandas computes them.
    const double total_rows = static_cast<double>(py::len(banded));
    // Handed to the table kernel with the row count, so the whole-frame figures are not rebuilt
    // from rounded or partial band results.
    const double mean_target = vpy::as_double(vpy::target_mean(target, dep));

    const std::size_t n = static_cast<std::size_t>(s.size);
    const std::size_t k = static_cast<std::size_t>(bands.bands);
    std::vector<std::int32_t> order(k);
    // The identity order, 0, 1, 2 for three bands: the group-by has already sorted them.
    for (std::size_t r = 0; r < k; ++r) order[r] = static_cast<std::int32_t>(r);

    // The position of a name is its column number in `cols`, and `out` below is filled by the same
    // numbers. A name moved or inserted here without the same change there would put figures under
    // the wrong heading.
    const char* const names[] = {"MIN", "MAX", "N", "PROP", "PERF_CNT", "AVG_SCORE", "UNIQUE_SCORE", "AVG_BAD",
                                 "AVG_GOOD", "N_BAD", "N_GOOD", "LIFT", "BAD_PCT_IN_EACH_BIN",
                                 "GOOD_PCT_IN_EACH_BIN", "N_CUM_BAD", "N_CUM_GOOD", "CUM_BAD_PCT", "CUM_GOOD_PCT",
                                 "KS_PER_BIN", "TRUE_BAD_SHIFT"};
    constexpr std::size_t kFloatColumns = sizeof(names) / sizeof(names[0]);
    std::vector<py::array_t<double>> cols;
    for (std::size_t c = 0; c < kFloatColumns; ++c) cols.push_back(vpy::new_doubles(static_cast<py::ssize_t>(k)));
    py::array_t<std::int64_t> bump = vpy::new_int64(static_cast<py::ssize_t>(k));
    // Fetches the raw pointers while the GIL is still held; the kernels then write through them
    // without touching Python.
    auto col = [&](std::size_t c) { return cols[c].mutable_data(); };
    kn::GainsColumns out{col(0),  col(1),  col(2),  col(3),  col(4),  col(5),  col(6),
                         col(7),  col(8),  col(9),  col(10), col(11), col(12), col(13),
                         col(14), col(15), col(16), col(17), col(18), col(19), bump.mutable_data()};
    const std::int32_t* band = bands.codes.data();
    // The band means add the scores up as the installed numpy does.
    const std::int64_t sum_order = vpy::numpy_sum_order();
    // `sum_order` is either a block size or the marker kNumpyOwnSum. A marker is no size, so the
    // kernel then gets its standard block, and the averages are replaced further down.
    const std::int64_t sum_block = sum_order == vpy::kNumpyOwnSum ? kn::kNumpyBlock : sum_order;
    // Carries the per-band figures from the first kernel to the second, which allows the averages
    // to be corrected in between.
    kn::GainsBandRaw raw;
    {
        // The kernel reads the score, target and band-code buffers (kept alive by
        // `s`, `y` and `bands`) and writes the fresh arrays; no Python object is touched.
        py::gil_scoped_release nogil;
        // The two calls differ only in the target's element type, so an int64 target needs no
        // converted copy.
        if (int64_target)
            kn::gains_band_stats(s.data, y_int.data, band, n, bands.bands, sum_block, raw);
        else
            kn::gains_band_stats(s.data, y.data, band, n, bands.bands, sum_block, raw);
    }
    if (sum_order == vpy::kNumpyOwnSum) {
        // numpy's own sum of each band's scores (missing ones as 0), where it is finite.
        std::vector<std::vector<double>> filled(k);
        std::vector<std::int64_t> counted(k, 0);
        for (std::size_t i = 0; i < n; ++i) {
            // The code indexes vectors of length k, so it must lie in 0 to k - 1; rows with
            // missing keys have a band of their own and satisfy this too.
            const auto b = static_cast<std::size_t>(band[i]);
            const double x = s.data[i];
            // `x == x` is false only for NaN. A missing score holds its place in the sum as 0 but
            // is not counted: 0.2, NaN and 0.4 add up to 0.6 over a count of 2, an average of 0.3.
            filled[b].push_back(x == x ? x : 0.0);
            counted[b] += x == x;
        }
        for (std::size_t b = 0; b < k; ++b) {
            const double total = vpy::numpy_own_sum(filled[b].data(), static_cast<std::int64_t>(filled[b].size()));
            // A band with no score present would divide by zero, and an infinite or NaN total is
            // not used; in both cases the kernel's average stays.
            if (counted[b] && std::isfinite(total)) raw.avg_score[b] = total / static_cast<double>(counted[b]);
        }
    }
    {
        py::gil_scoped_release nogil;
        // Must follow the correction above, since it builds the output columns from `raw`.
        kn::gains_table(raw, order.data(), k, total_rows, mean_target, ascending, out);
    }
    py::dict columns;
    // Insertion order becomes column order, with the integer bump column last.
    for (std::size_t c = 0; c < kFloatColumns; ++c) columns[py::str(names[c])] = cols[c];
    columns["RANK_ORDER_BUMP"] = bump;
    return pd.attr("DataFrame")(columns, "index"_a = bands.index);
}

py::object summary(py::handle table) {
    py::module_ pd = vpy::pandas();
    py::module_ np = vpy::numpy();
    py::dict v;
    v["N_BUMP"] = table["RANK_ORDER_BUMP"].attr("sum")();
    // Rounded before the extremes are taken, so the summary shows values as they appear in a table
    // rounded to four places.
    py::object shift = table["TRUE_BAD_SHIFT"].attr("round")(4);
    v["MIN_RISK_DEP"] = shift.attr("min")();
    v["MAX_RISK_DEP"] = shift.attr("max")();
    v["KS_IN_GAINS"] = table["KS_PER_BIN"].attr("round")(4).attr("max")();
    v["LIFT_IN_GAINS"] = table["LIFT"].attr("round")(4).attr("max")();
    py::list infinities;
    infinities.append(np.attr("inf"));
    infinities.append(-np.attr("inf"));
    // An infinite band value counts as 0, or it would swallow the total: 0.1, infinity and 0.05
    // give 0.15.
    v["IV"] = table["IV"].attr("replace")(infinities, 0).attr("sum")();
    v["N_BINS"] = table.attr("shape")[py::int_(0)];
    // All values are scalars, and pandas needs an explicit index to make a row of them.
    py::list index;
    index.append(0);
    py::list order;
    for (const char* c : {"N_BUMP", "MIN_RISK_DEP", "MAX_RISK_DEP", "KS_IN_GAINS", "LIFT_IN_GAINS", "IV", "N_BINS"})
        order.append(c);
    // Selecting by the list fixes the column order of the result.
    return pd.attr("DataFrame")(v, "index"_a = index)[order];
}

py::object grand_summary(py::handle table, py::handle banded, py::handle score, py::handle dep) {
    // Score and target figures come from the banded rows themselves, because averaging the band
    // averages would ignore band sizes.
    py::object s = banded[score];
    py::object y = banded[dep];
    py::object rows = banded.attr("shape")[py::int_(0)];
    py::object n_bad = y.attr("sum")();
    // Counts zeros instead of subtracting the bads from the rows, so a missing target is not taken
    // for a good.
    py::object n_good = y.attr("__eq__")(0).attr("sum")();
    py::object avg_bad = y.attr("mean")();
    py::dict v;
    v["MIN"] = s.attr("min")();
    v["MAX"] = s.attr("max")();
    v["N"] = rows;
    // A share of the whole in itself: 1.0 for any frame with rows.
    v["PROP"] = py::float_(vpy::as_double(rows) / vpy::as_double(rows));
    v["PERF_CNT"] = table["PERF_CNT"].attr("sum")();
    v["AVG_SCORE"] = vpy::column_mean(s);
    v["UNIQUE_SCORE"] = s.attr("nunique")();
    v["AVG_BAD"] = avg_bad;
    // With 50 bads among 1000 known targets, the bad rate is 0.05 and this is 0.95.
    v["AVG_GOOD"] = py::int_(1) - avg_bad;
    v["N_BAD"] = n_bad;
    v["N_GOOD"] = n_good;
    // The whole population is its own baseline, hence the constants here and in the cumulative
    // shares and the shift.
    v["LIFT"] = 1;
    v["BAD_PCT_IN_EACH_BIN"] = table["BAD_PCT_IN_EACH_BIN"].attr("sum")();
    v["GOOD_PCT_IN_EACH_BIN"] = table["GOOD_PCT_IN_EACH_BIN"].attr("sum")();
    v["N_CUM_BAD"] = n_bad;
    v["N_CUM_GOOD"] = n_good;
    v["CUM_BAD_PCT"] = 1;
    v["CUM_GOOD_PCT"] = 1;
    v["KS_PER_BIN"] = table["KS_PER_BIN"].attr("max")();
    v["TRUE_BAD_SHIFT"] = 1;
    v["RANK_ORDER_BUMP"] = table["RANK_ORDER_BUMP"].attr("sum")();
    // A plain mean over the bands, not weighted by their rows.
    v["WOE"] = table["WOE"].attr("mean")();
    // Infinite values are kept here, whereas `summary` replaces them by 0, so the two totals can
    // differ.
    v["IV"] = table["IV"].attr("sum")();
    return append_grand_summary(table, v);
}

py::object get_gains_table_scr(const vpy::Args& a) {
    py::module_ m = vpy::this_module();
    py::object score = a["score"], dep = a["dep"];
    // The statistics, the custom columns and the grand summary all read this one banded frame, so
    // they agree on the bands.
    py::object banded = band_frame(a["data"], score, dep, a["nbins"], a["precision"], a["min_bin_prop"],
                                   a["include_missing"], a["equal_freq"], a["chi2_method"], a["chi2_p"],
                                   a["init_equi_bins"], a["fillna"], a["spec_values"], a["tree_binning"],
                                   a["random_state"], a["ascending"]);
    py::object table = band_table(banded, score, dep, vpy::truth(a["ascending"]));

    // WOE and IV need the share columns that band_table has just made, and both summaries read IV,
    // so these steps stay between the two.
    set_column(table, py::str("WOE"),
               m.attr("calc_woe")("data"_a = table, "bad_pct"_a = "BAD_PCT_IN_EACH_BIN",
                                  "good_pct"_a = "GOOD_PCT_IN_EACH_BIN"));
    set_column(table, py::str("IV"),
               m.attr("calc_iv")("data"_a = table, "bad_pct"_a = "BAD_PCT_IN_EACH_BIN",
                                 "good_pct"_a = "GOOD_PCT_IN_EACH_BIN"));

    if (!a["add_func"].is_none()) {
        // Custom columns: the caller's function over the same bands (only the
        // pairs that occur, as for the statistics), left-joined.
        py::object extra = banded.attr("groupby")(band_keys(), "dropna"_a = false, "observed"_a = true)
                               .attr("apply")(a["add_func"]);
        // Joined on the band index: a band for which the function gives no row keeps its
        // statistics and gets missing values in the custom columns.
        table = table.attr("merge")(extra, "how"_a = "left", "left_index"_a = true, "right_index"_a = true);
    }
    // Tested first, so `retSummary` wins when both flags are set. `add_func` has already run by
    // then.
    if (vpy::truth(a["retSummary"])) return summary(table);
    if (vpy::truth(a["withSummary"])) return grand_summary(table, banded, score, dep);
    return table;
}

}  // namespace

void bind_gains_core(py::module_& m) {
    // get_gains_table_scr looks its arguments up by these names, so the two lists must change
    // together.
    vpy::def(m, "_get_gains_table_scr",
             {vpy::arg("data"), vpy::arg("score"), vpy::arg("dep"), vpy::arg("nbins", 10), vpy::arg("precision", 5),
              vpy::arg("min_bin_prop", 0.05), vpy::arg("include_missing", true), vpy::arg("equal_freq", true),
              vpy::arg("chi2_method", false), vpy::arg("chi2_p", 0.95), vpy::arg("init_equi_bins", 2000),
              vpy::arg("fillna", -999999), vpy::arg("spec_values", py::list()), vpy::arg("retSummary", false),
              vpy::arg("tree_binning", false), vpy::arg("random_state", 42), vpy::arg("ascending", false),
              vpy::arg("withSummary", false), vpy::arg("add_func", py::none())},
             get_gains_table_scr,
             "Gains table of the score column `score` against the 0/1 target `dep`: the score is banded\n"
             "with super_binning and every band (index _bin_num, _bin_range) gets its counts, score\n"
             "statistics, bad and good rates, shares and cumulative shares, KS, lift, rank-order shift and\n"
             "bump, WOE and IV, then the columns of `add_func`. `withSummary` appends a \"Grand Summary\"\n"
             "row; `retSummary` returns the one-row summary instead. With `include_missing` the band\n"
             "columns are written into `data`.");
}

}  // namespace gainsmith
