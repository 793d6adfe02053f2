// Greedy monotone binning of one feature: special values split off, percentile
// seeding of the normal values, greedy removal of cut points until the WOE is
// monotone, optional chi-square post-merge, then the fitted record.
#include "velmora/py/pybind.hpp"
#include "binner.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace stepforge {

namespace {

constexpr int kMaxGreedyPasses = 100;

py::dict greedy_record(py::list edges, py::object woe_table, py::object sv_table, double iv, double sv_iv,
                     bool monotone, std::size_t n_bins, py::list room) {
    py::dict rec;
    rec["edges"] = edges;
    rec["woe_table"] = woe_table;
    rec["sv_table"] = sv_table;
    rec["iv"] = round6(iv + sv_iv);
    rec["is_monotonic"] = py::bool_(monotone);
    rec["n_bins"] = py::int_(n_bins);
    rec["edge_room"] = room;
    return rec;
}

// The percentiles of the normal values at the inner levels of
// linspace(0, 100, n_init_bins + 1), sorted and without duplicates; percentiles
// that are not finite (among infinite values) are no cut points: -inf and +inf
// already lie in the lowest and the highest bin. `values` holds the n normal
// values.
std::vector<double> seed_edges(py::handle self, py::handle column, const double* values, std::size_t n) {
    py::module_ np = vpy::numpy();
    py::object levels = np.attr("linspace")(0, 100, py::object(self.attr("n_init_bins")) + py::int_(1));
    const std::vector<double> inner = py::cast<std::vector<double>>(levels[py::slice(1, -1, 1)].attr("tolist")());
    std::vector<double> pct(inner.size());
    py::object dtype = column.attr("dtype");
    if (py::isinstance(dtype, np.attr("dtype")) && py::str(dtype.attr("kind")).equal(py::str("f")) &&
        py::int_(dtype.attr("itemsize")).cast<int>() < 8) {
        // Percentiles of a narrower float column are taken in its own precision.
        auto arr = vpy::new_doubles(static_cast<py::ssize_t>(n));
        std::copy(values, values + n, arr.mutable_data());
        py::object narrow = arr.attr("astype")(dtype);
        py::object levels_arr = levels[py::slice(1, -1, 1)];
        pct = py::cast<std::vector<double>>(
            np.attr("nanpercentile")(narrow, levels_arr, "overwrite_input"_a = true).attr("astype")("float64").attr(
                "tolist")());
    } else {
        // Plain C++ memory only: the values and the levels were copied out above.
        py::gil_scoped_release release;
        kern::linear_percentiles(values, n, inner.data(), inner.size(), pct.data());
    }
    std::vector<double> edges;
    for (double p : pct)
        if (std::isfinite(p)) edges.push_back(p);
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    return edges;
}

// y's values in an array of this call's own: y itself when it is a fresh array that
// nothing else holds (a conversion made by reading), else a copy. What a fit keeps for
// its later features must not follow writes into the caller's frame.
vpy::DoubleColumn private_column(vpy::DoubleColumn y) {
    if (y.array.owndata() && y.array.ref_count() == 1) return y;
    vpy::DoubleColumn own;
    own.array = py::array_t<double, py::array::c_style>(y.size);
    own.size = y.size;
    own.data = own.array.data();
    if (y.size > 0) std::memcpy(own.array.mutable_data(), y.data, static_cast<std::size_t>(y.size) * sizeof(double));
    return own;
}

}  // namespace

py::object greedy_fit_one(py::handle self, py::handle df, py::handle feat, py::handle chi2_binning_arg,
                          py::handle chi2_p_arg, py::handle chi2_init_size_arg, FitTarget* known) {
    vpy::require_str(feat, "feat");
    const bool chi2_binning = vpy::truth(chi2_binning_arg);
    const double chi2_p = real_param(chi2_p_arg);
    py::object chi2_init_size = int_param(chi2_init_size_arg, "chi2_init_size");

    if (vpy::truth(self.attr("_cate_feats_set").attr("__contains__")(feat)))
        return self.attr("_categorical_fit_one")(df, feat);

    SpecialMasks masks = special_masks(self, df, feat);
    py::object target = binner_target(self);
    // The special groups carry only the columns their statistics read.
    py::list read_cols;
    read_cols.append(feat);
    if (!target.equal(feat)) read_cols.append(target);
    // With the class's own special-bin table the groups are counted from their
    // masks; an override is handed the groups' rows.
    const bool own_sv_table = uses_own_sv_table(self);
    py::dict sv_groups = own_sv_table ? py::dict() : special_groups(df, masks, read_cols);
    // The target as the fit's earlier features read it (same frame, same target label, as
    // many rows), or anew; read anew for a fit, it is copied once into the call's own array.
    const bool reuse = known != nullptr && known->filled && known->label.is(target) &&
                       known->rows == static_cast<std::size_t>(py::len(df));
    vpy::DoubleColumn y = reuse ? known->y : vpy::read_doubles(df[target]);
    if (known != nullptr && !reuse) y = private_column(std::move(y));
    // A feature of texts (of numbers too) or dates is refused by name and dtype, none of its cells quoted.
    vpy::DoubleColumn x = read_feature_numbers(df, feat);
    const double eps = binner_eps(self);
    const auto rows = static_cast<std::size_t>(x.size);
    const std::uint8_t* normal = bytes_of(masks.normal);
    const bool reuse_totals = reuse && known->rows == rows;

    kern::TargetTotals all;
    if (reuse_totals) all = known->all;
    std::unique_ptr<double[]> values(new double[rows]);  // filled by the compaction, not zeroed
    std::size_t n = 0;
    {
        // Plain buffers: x, y and the mask are held above, `values` is C++ memory.
        py::gil_scoped_release release;
        if (!reuse_totals) all = kern::target_totals(y.data, nullptr, rows);
        n = kern::compact_values(x.data, normal, rows, values.get());
    }
    if (known != nullptr && !reuse_totals) {
        known->label = target;
        known->y = y;
        known->rows = rows;
        known->all = all;
        known->filled = true;
    }
    auto sv_table_and_iv = [&](py::object& sv_table) {
        sv_table = own_sv_table
                       ? sv_table_from_masks(self, y.data, masks, all.bad, all.good)
                       : self.attr("_compute_sv_table")(sv_groups, py::float_(all.bad), py::float_(all.good));
        return iv_sum(sv_table);
    };
    // The one-bin record of a feature that is not cut.
    auto uncut = [&](bool few_rows) -> py::object {
        kern::BinCounts counts;
        kern::TargetTotals t = kern::count_right_closed(x.data, y.data, normal, rows, nullptr, 0, counts);
        kern::WoeRows wr;
        const kern::MathError err = kern::woe_rows(counts, t.bad, t.good, eps, wr);
        if (err != kern::MathError::none) raise_math_error(err);
        py::object table = normal_table(wr);
        const double iv = iv_sum(table);
        py::object sv_table;
        const double sv_iv = sv_table_and_iv(sv_table);
        const std::size_t n_bins = few_rows ? std::max<std::size_t>(wr.size(), 1) : wr.size();
        return greedy_record(py::list(), table, sv_table, iv, sv_iv, true, n_bins, py::list());
    };

    if (n < 10) return uncut(true);
    std::vector<double> edges = seed_edges(self, df[feat], values.get(), n);
    values.reset();  // the percentiles were the only use of the copy
    if (edges.empty()) return uncut(false);

    kern::BinCounts seed;
    kern::BinSpan seed_span;  // the smallest and largest value of each seed bin, for the cut points' room
    kern::TargetTotals normal_totals;
    std::vector<std::size_t> kept(edges.size());
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = i;
    const std::int64_t min_n_bins = clamped_int64(self.attr("min_n_bins"));
    kern::MathError err;
    {
        // Plain buffers only, as above; the loop works on per-bin counts.
        py::gil_scoped_release release;
        normal_totals = kern::count_right_closed(x.data, y.data, normal, rows, edges.data(), edges.size(), seed,
                                                 &seed_span, all.binary);
        err = kern::greedy_monotone(seed, normal_totals.bad, normal_totals.good, eps, min_n_bins, kMaxGreedyPasses,
                                    kept);
    }
    if (err != kern::MathError::none) raise_math_error(err);

    if (chi2_binning) {
        std::vector<double> current;
        for (std::size_t i : kept) current.push_back(edges[i]);
        py::object usable = rows_of(df, masks.normal, read_cols);
        std::vector<std::size_t> merged = chi2_kept_positions(self, usable, feat, current, chi2_p, chi2_init_size);
        std::vector<std::size_t> reduced;
        for (std::size_t i : merged) reduced.push_back(kept[i]);
        kept.swap(reduced);
    }
    std::vector<double> final_edges;
    for (std::size_t i : kept) final_edges.push_back(edges[i]);
    std::vector<std::size_t> final_at(kept);  // the seed position of each final cut point

    // The final edges are seed edges, so their bins gather seed bins; without
    // any edge every normal value (-inf included) is in the one bin.
    kern::BinCounts counts;
    kern::TargetTotals t = normal_totals;
    if (kept.empty()) t = kern::count_right_closed(x.data, y.data, normal, rows, nullptr, 0, counts);
    else kern::merge_counts(seed, kept, counts);
    // A seed cut point at the column's maximum (kept when enough values tie there)
    // leaves the top bin without a row: the highest bin that holds rows reaches
    // +inf instead, so that a value above the training range takes its WOE. Its
    // counts, and so the table, stay as they are.
    while (!final_edges.empty() && counts.n.back() == 0) {
        final_edges.pop_back();
        final_at.pop_back();
        counts.n.pop_back();
        counts.bad.pop_back();
        counts.good.pop_back();
    }
    // Two cut points with no row between them (a value with many ties, then a
    // percentile interpolated just above it) leave an inner bin without a row,
    // which would score its values as missing: such a bin joins the bin above
    // it, whose lower cut point goes. The labels and a binner reloaded from them
    // read the bins that way; the counts, and so the table, stay as they are.
    for (std::size_t b = counts.size(); b-- > 1;) {
        if (counts.n[b - 1] != 0) continue;
        const auto at = static_cast<std::ptrdiff_t>(b - 1);
        final_edges.erase(final_edges.begin() + at);
        final_at.erase(final_at.begin() + at);
        counts.n.erase(counts.n.begin() + at);
        counts.bad.erase(counts.bad.begin() + at);
        counts.good.erase(counts.good.begin() + at);
    }
    kern::WoeRows wr;
    err = kern::woe_rows(counts, t.bad, t.good, eps, wr);
    if (err != kern::MathError::none) raise_math_error(err);
    py::object table = normal_table(wr);
    const double iv = iv_sum(table);
    py::object sv_table;
    const double sv_iv = sv_table_and_iv(sv_table);
    const std::vector<double> w = woes_of(wr);
    py::list edge_list;
    for (double e : final_edges) edge_list.append(e);
    // Where each cut point may move in its label without moving a training value:
    // the seed bins' smallest and largest values give it without another pass.
    std::vector<double> lo(final_at.size()), hi(final_at.size());
    kern::cut_room_of_seed(seed, seed_span, edges.data(), final_at.data(), final_at.size(), lo.data(), hi.data());
    py::list room = room_list(lo, hi);
    return greedy_record(edge_list, table, sv_table, iv, sv_iv, kern::is_monotone(w.data(), w.size()), wr.size(),
                         room);
}

namespace {

py::object greedy_fit_one_entry(const vpy::Args& a) {
    return greedy_fit_one(a["self"], a["df"], a["feat"], a["chi2_binning"], a["chi2_p"], a["chi2_init_size"]);
}

}  // namespace

void add_greedy_fit_one(vpy::ClassBuilder& cls) {
    cls.method("_greedy_fit_one",
               {vpy::arg("self"), vpy::arg("df"), vpy::arg("feat"), vpy::arg("chi2_binning", false),
                vpy::arg("chi2_p", 0.99), vpy::arg("chi2_init_size", 1000)},
               greedy_fit_one_entry,
               "Fit one feature of `df` and return its fitted record (edges, woe_table, sv_table, iv,\n"
               "is_monotonic, n_bins, and for a numeric feature edge_room: per cut point the largest training\n"
               "value at or below it and the smallest above it, which bound its labels' numbers).\n"
               "A categorical feature goes to _categorical_fit_one.\n\n"
               "Special values (and missing values) are split off; the other values are cut at the\n"
               "percentiles of linspace(0, 100, n_init_bins + 1) (duplicates merged), then, while the WOE of\n"
               "the bins is not monotone and more than `min_n_bins` bins remain, the cut point between the\n"
               "two neighbouring bins with the smallest WOE difference among the pairs that go against the\n"
               "prevailing direction is removed (at most 100 passes). With `chi2_binning` the chi-square\n"
               "post-merge follows. No bin is left without rows: an empty top bin joins the bin below it,\n"
               "any other empty bin the bin above it (its upper cut point goes). Fewer than 10 normal values\n"
               "give a single bin. `min_bin_size` plays no part: no bin is merged or refused for holding few\n"
               "rows.");
}

}  // namespace stepforge
