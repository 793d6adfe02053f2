// Forced-monotone thinning of a feature's cut points: bins are merged where
// their WOE turns against the main direction until the WOE is monotone.
#include "velmora/py/pybind.hpp"
#include "refine.hpp"
#include "binner.hpp"
#include "velmora/kernels/stepforge_refine.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"

#include <limits>

namespace stepforge {

namespace {

constexpr int kMaxMergePasses = 200;

// Counts good and bad rows per bin once, lets the kernel merge on those counts, then maps the
// surviving positions back to the caller's cut points. The rows are not read again while merging.
py::object monotone_merge_edges(const vpy::Args& a) {
    py::object df_normal = a["df_normal"], feat = a["feat"], target_col = a["target_col"], edges = a["edges"];
    vpy::require_str(feat, "feat");
    vpy::require_str(target_col, "target_col");
    vpy::require_list(edges, "edges");
    const double eps = real_param(vpy::as_float(a["eps"], "eps"));

    py::list current = vpy::new_list(edges);
    py::object col = df_normal[feat];
    // Both columns are read before the test for empty edges, so a column that cannot be read as
    // numbers is refused even when there is nothing to merge.
    vpy::DoubleColumn x = vpy::read_doubles(col);
    vpy::DoubleColumn y = vpy::read_doubles(df_normal[target_col]);
    const auto n = static_cast<std::size_t>(x.size);
    if (py::len(current) == 0) return current;
    std::vector<double> e = edges_from_list(current);

    kern::BinCounts seed;
    kern::TargetTotals totals;
    if (!kern::valid_inner_edges(e.data(), e.size())) {
        // Counted without cut points, just to learn whether there are rows at all.
        totals = kern::count_right_closed(x.data, y.data, nullptr, n, nullptr, 0, seed);
        if (totals.rows == 0) return current;  // nothing is cut without rows
        // Cut points that do not increase: the cut itself reports them.
        py::list bins;
        // Infinite ends make the cut cover every value: [5, 3] is tried as [-inf, 5, 3, inf],
        // which pandas rejects.
        bins.append(-std::numeric_limits<double>::infinity());
        for (py::handle v : current) bins.append(v);
        bins.append(std::numeric_limits<double>::infinity());
        vpy::pandas().attr("cut")(col.attr("dropna")(), "bins"_a = bins, "labels"_a = false, "right"_a = true);
        // Reached if pandas accepts a sequence that valid_inner_edges refused; such edges must not
        // go on to the merge.
        throw py::value_error("bins must increase monotonically.");
    }
    // Holds positions in e, starting with all of them. If the merge drops the middle one of [10,
    // 20, 30], kept goes from [0, 1, 2] to [0, 2] and the result is [10, 30].
    std::vector<std::size_t> kept(e.size());
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = i;
    // The error is carried out of the block as a value, because a Python exception must not be
    // raised while the GIL is released.
    kern::MathError err;
    {
        // Plain buffers held by x and y; the merge works on C++ counts.
        py::gil_scoped_release release;
        totals = kern::count_right_closed(x.data, y.data, nullptr, n, e.data(), e.size(), seed);
        err = kern::monotone_merge(seed, totals.bad, totals.good, eps, kMaxMergePasses, kept);
    }
    if (err != kern::MathError::none) raise_math_error(err);
    py::list out;
    // Takes the caller's own objects rather than the converted doubles, so surviving cut points
    // come back unchanged.
    for (std::size_t i : kept) out.append(current[i]);
    return out;
}

}  // namespace

void add_monotone_merge_edges(vpy::ClassBuilder& cls) {
    cls.staticmethod("_monotone_merge_edges",
                     {vpy::arg("df_normal"), vpy::arg("feat"), vpy::arg("target_col"), vpy::arg("edges"),
                      vpy::arg("eps")},
                     monotone_merge_edges,
                     "在给定 edges 分箱后，若 WOE 不单调，贪心合并 WOE 方向反转的相邻箱，\n"
                     "直到单调为止。不改变箱的单调方向（自动判断升/降）。\n\n"
                     "Cuts the rows of `df_normal` with a value of `feat` at `edges` (bins closed on the right)\n"
                     "and, pass after pass (at most 200), finds the first step of the WOE of the bins that hold\n"
                     "rows going against the direction of the first step that is not flat, and merges those two\n"
                     "bins by removing the cut point between them (all of them when empty bins lie between).\n"
                     "Returns a new list, `edges` without the removed cut points.");
}

}  // namespace stepforge
