// Chi-square post-merge of neighbouring numeric bins, tested on a stratified
// sample and accepted only while the WOE of all usable rows stays monotone.
#include "velmora/py/pybind.hpp"
#include "binner.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"

#include <cstring>
#include <limits>

namespace stepforge {

namespace {

// Decides which inner cut edges of a numeric feature survive a chi-square merge. Python enters
// through chi2_merge_one, which checks its arguments, drops rows without the feature and hands
// plain edges to chi2_kept_positions. That function counts the usable rows once in full, for the
// WOE check, and once as a sample, for the tests, then lets the kernel thin a list of edge
// positions. Positions rather than values travel back, so the caller can pick from its own edge
// list.
constexpr int kMaxChi2Iterations = 200;

// About `size` rows drawn per target value in proportion to its share (at least
// one per value, seeded with 42), topped up from the other usable rows.
py::object stratified_sample(py::handle usable, py::handle target, py::handle size, std::size_t n_full) {
    // Called only when size is below n_full. Rounding can leave the shares short: size 5 over two
    // groups of 50 gives 2.5 each, rounded to 2 and 2, and the top-up adds the fifth row. The
    // minimum of one per group can instead push the total above size, and nothing is then removed.
    py::module_ builtins = vpy::builtins();
    py::list labels;
    py::object groups = usable.attr("groupby")(target, "sort"_a = false);
    py::int_ n_full_obj(n_full);
    for (py::handle item : groups) {
        py::object grp = py::reinterpret_borrow<py::tuple>(item)[1];
        py::int_ g(py::len(grp));
        // round(size * g / n_full): the exact product, true division, halves to even.
        py::object k = builtins.attr("round")((py::reinterpret_borrow<py::object>(size) * g) / n_full_obj);
        // A rare target value must not vanish from the tests: 20 of 10000 rows at size 100 give
        // 0.2, which rounds to 0 and is lifted to 1.
        k = builtins.attr("max")(k, py::int_(1));
        // Sampling without replacement raises when asked for more rows than the group holds.
        k = builtins.attr("min")(k, g);
        py::object drawn = grp.attr("sample")("n"_a = k, "random_state"_a = 42);
        labels.attr("extend")(drawn.attr("index"));
    }
    py::object sample = usable.attr("loc")[labels];
    py::object missing = py::reinterpret_borrow<py::object>(size) - py::int_(py::len(sample));
    if (missing > py::int_(0)) {
        // Rows already drawn are left out, so the top-up cannot pick them a second time.
        py::object rest = usable[usable.attr("index").attr("isin")(labels).attr("__invert__")()];
        py::object m = builtins.attr("min")(missing, py::int_(py::len(rest)));
        if (m > py::int_(0)) {
            py::object extra = rest.attr("sample")(m, "random_state"_a = 42);
            sample = vpy::pandas().attr("concat")(py::make_tuple(sample, extra));
        }
    }
    return sample;
}

}  // namespace

// Returns ascending positions into edges, starting from all of them. With n edges there are n + 1
// bins, so 4 edges and min_n_bins 5 return 0, 1, 2, 3 at once, before any row is read or sampled.
std::vector<std::size_t> chi2_kept_positions(py::handle self, py::handle usable, py::handle feat,
                                             const std::vector<double>& edges, double chi2_p,
                                             py::handle chi2_init_size) {
    py::object chi2 = vpy::import_from("scipy.stats", "chi2");
    py::object target = binner_target(self);
    const double eps = binner_eps(self);
    const std::int64_t min_n_bins = clamped_int64(self.attr("min_n_bins"));
    std::vector<std::size_t> kept(edges.size());
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = i;
    if (static_cast<std::int64_t>(kept.size()) + 1 <= min_n_bins) return kept;

    const std::size_t n_full = py::len(usable);
    py::object sample = py::reinterpret_borrow<py::object>(usable);
    // Compared as Python ints because chi2_init_size may exceed 64 bits. When the counts are equal
    // no sample is drawn and both tallies use the same rows.
    if (py::int_(n_full) > py::reinterpret_borrow<py::object>(chi2_init_size))
        sample = stratified_sample(usable, target, chi2_init_size, n_full);

    // All columns are read while the GIL is held; these objects must outlive the block below,
    // which uses only their raw pointers.
    vpy::DoubleColumn x = vpy::read_doubles(usable[feat]);
    vpy::DoubleColumn y = vpy::read_doubles(usable[target]);
    vpy::DoubleColumn xs = vpy::read_doubles(sample[feat]);
    vpy::DoubleColumn ys = vpy::read_doubles(sample[target]);
    kern::BinCounts full;
    kern::BinaryCounts tested;
    kern::TargetTotals totals;
    {
        // Plain buffers held by the DoubleColumns above; results are C++ vectors.
        py::gil_scoped_release release;
        totals = kern::count_right_closed(x.data, y.data, nullptr, static_cast<std::size_t>(x.size), edges.data(),
                                          edges.size(), full);
        kern::count_binary_right_closed(xs.data, ys.data, static_cast<std::size_t>(xs.size), edges.data(),
                                        edges.size(), tested);
    }
    py::object cdf_fn = chi2.attr("cdf");
    // Runs Python code, so the merge that calls it has to stay outside the GIL-free block. It
    // takes n statistics in one batch, with one degree of freedom for a two-by-two table: (2 - 1)
    // * (2 - 1). The result is copied out before the array behind it is released.
    kern::Chi2Cdf cdf = [&cdf_fn](const double* x2, std::size_t n, double* out) {
        auto arr = vpy::new_doubles(static_cast<py::ssize_t>(n));
        std::memcpy(arr.mutable_data(), x2, n * sizeof(double));
        vpy::DoubleColumn values = vpy::read_doubles(cdf_fn(arr, "df"_a = 1));
        std::memcpy(out, values.data, n * sizeof(double));
    };
    // chi2_p is a confidence level, so 0.95 becomes a p-value threshold of about 0.05. kept is
    // both input and output.
    const kern::MathError err = kern::chi2_merge(full, totals.bad, totals.good, eps, tested, 1.0 - chi2_p, min_n_bins,
                                                 kMaxChi2Iterations, cdf, kept);
    // An error becomes a Python exception here, so a partly thinned kept never reaches the caller.
    if (err != kern::MathError::none) raise_math_error(err);
    return kept;
}

namespace {

py::object chi2_merge_one(const vpy::Args& a) {
    py::object self = a["self"], df_normal = a["df_normal"], feat = a["feat"], edges = a["edges"];
    vpy::require_str(feat, "feat");
    vpy::require_list(edges, "edges");
    const double chi2_p = real_param(a["chi2_p"]);
    py::object chi2_init_size = int_param(a["chi2_init_size"], "chi2_init_size");
    vpy::import_from("scipy.stats", "chi2");
    py::list current = vpy::new_list(edges);
    py::list cols;
    cols.append(feat);
    cols.append(binner_target(self));
    py::list subset;
    subset.append(feat);
    py::object usable = df_normal[cols].attr("dropna")("subset"_a = subset);
    std::vector<double> e = edges_from_list(current);
    // Unordered edges matter only when a merge could run. Edges [5, 2] make 3 bins: with
    // min_n_bins 3 they come back unchanged, with 2 they raise.
    if (!kern::valid_inner_edges(e.data(), e.size()) &&
        static_cast<std::int64_t>(e.size()) + 1 > clamped_int64(self.attr("min_n_bins"))) {
        // Edges that do not increase: the cut itself reports them.
        py::list bins;
        // Infinite outer bounds turn n inner edges into the same n + 1 bins that are counted
        // elsewhere.
        bins.append(-std::numeric_limits<double>::infinity());
        for (py::handle v : current) bins.append(v);
        bins.append(std::numeric_limits<double>::infinity());
        vpy::pandas().attr("cut")(usable[feat], "bins"_a = bins, "labels"_a = false, "right"_a = true);
        // Reached only if pandas accepts the edges, so that bad edges never get to the kernel.
        throw py::value_error("bins must increase monotonically.");
    }
    std::vector<std::size_t> kept = chi2_kept_positions(self, usable, feat, e, chi2_p, chi2_init_size);
    py::list out;
    // Picks the original Python objects, not the doubles read from them, so an int edge stays an
    // int.
    for (std::size_t i : kept) out.append(current[i]);
    return out;
}

}  // namespace

// The argument names here must match the keys chi2_merge_one looks up; none has a default.
void add_chi2_merge_one(vpy::ClassBuilder& cls) {
    cls.method("_chi2_merge_one",
               {vpy::arg("self"), vpy::arg("df_normal"), vpy::arg("feat"), vpy::arg("edges"), vpy::arg("chi2_p"),
                vpy::arg("chi2_init_size")},
               chi2_merge_one,
               "Merge neighbouring bins of the normal rows `df_normal` of feature `feat`, cut at `edges`,\n"
               "whose bad/good split does not differ under a Pearson chi-square test (p >= 1 - chi2_p),\n"
               "largest p first, keeping a merge only while the WOE of all usable rows stays monotone;\n"
               "a rejected pair is not tried again. Returns a new list, a subset of `edges`.\n\n"
               "The tests count a stratified sample of about `chi2_init_size` rows (seeded with 42) when\n"
               "there are more usable rows. A pair whose two bins both lack bads (or both lack goods) has\n"
               "p = 0 and is never merged: two adjacent pure bins stay apart. Stops at `min_n_bins` bins\n"
               "or after 200 iterations.");
}

}  // namespace stepforge
