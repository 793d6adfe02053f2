// The normal-bin WOE table of a numeric feature and the monotonicity test.
#include "velmora/py/pybind.hpp"
#include "binner.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"

#include <cmath>
#include <limits>

namespace stepforge {

namespace {

// Counts the rows of one numeric feature per bin, derives the WOE statistics from the counts and
// hands them to Python as a DataFrame with the total IV. Data flows from the frame's columns
// through the kern counting and statistics functions into parallel vectors, which normal_table
// copies into NumPy columns; iv_sum then reads the total back from that table. The counting runs
// without the GIL, so Python objects are read before it and built after it. The monotonicity test
// stands apart and works on whatever sequence it is given.
const char* const kNormalColumns[] = {"bin", "n", "bad", "good", "bad_rate", "pct_bad", "pct_good", "woe", "iv"};

// `a op b` as the interpreter evaluates it (no identity shortcut), then its truth.
bool compare(py::handle a, py::handle b, int op) {
    // The result is a new reference, or null with a Python exception set, so null has to be
    // handled before the reference is stolen. It need not be a Python bool (NumPy scalars return
    // their own type), which is why its truth is taken separately.
    PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (!r) throw py::error_already_set();
    return vpy::truth(py::reinterpret_steal<py::object>(r));
}

}  // namespace

// Gives a result without bins the same column names in the same order as a filled table, so
// callers can select columns without a special case.
py::object empty_normal_table() {
    py::list cols;
    for (const char* c : kNormalColumns) cols.append(c);
    return vpy::pandas().attr("DataFrame")("columns"_a = cols);
}

// The vectors in `rows` are parallel: index i means the same bin in each of them, and all must
// hold at least rows.size() entries. Bins without an entry in `rows` get no table row, so `bin` is
// copied from rows.bins and not taken from i.
py::object normal_table(const kern::WoeRows& rows) {
    const std::size_t k = rows.size();
    if (k == 0) return empty_normal_table();
    auto bin = vpy::new_int64(static_cast<py::ssize_t>(k));
    auto n = vpy::new_int64(static_cast<py::ssize_t>(k));
    auto bad = vpy::new_int64(static_cast<py::ssize_t>(k));
    auto good = vpy::new_int64(static_cast<py::ssize_t>(k));
    auto bad_rate = vpy::new_doubles(static_cast<py::ssize_t>(k));
    auto pct_bad = vpy::new_doubles(static_cast<py::ssize_t>(k));
    auto pct_good = vpy::new_doubles(static_cast<py::ssize_t>(k));
    auto woe = vpy::new_doubles(static_cast<py::ssize_t>(k));
    auto iv = vpy::new_doubles(static_cast<py::ssize_t>(k));
    for (std::size_t i = 0; i < k; ++i) {
        const kern::BinStat& s = rows.stats[i];
        bin.mutable_at(i) = rows.bins[i];
        n.mutable_at(i) = rows.n[i];
        // The bad and good counts are cut toward zero, not rounded, to fit the integer columns:
        // 2.7 becomes 2.
        bad.mutable_at(i) = static_cast<std::int64_t>(std::trunc(rows.bad[i]));
        good.mutable_at(i) = static_cast<std::int64_t>(std::trunc(rows.good[i]));
        bad_rate.mutable_at(i) = s.bad_rate;
        pct_bad.mutable_at(i) = s.pct_bad;
        pct_good.mutable_at(i) = s.pct_good;
        woe.mutable_at(i) = s.woe;
        iv.mutable_at(i) = s.iv;
    }
    // The insertion order of the dict becomes the column order of the frame, so these keys must
    // stay in step with kNormalColumns.
    py::dict cols;
    cols["bin"] = bin;
    cols["n"] = n;
    cols["bad"] = bad;
    cols["good"] = good;
    cols["bad_rate"] = bad_rate;
    cols["pct_bad"] = pct_bad;
    cols["pct_good"] = pct_good;
    cols["woe"] = woe;
    cols["iv"] = iv;
    return vpy::pandas().attr("DataFrame")(cols);
}

// A table without rows gives 0.0 before its column is read. Otherwise pandas does the sum, which
// skips NaN by default, so one NaN IV does not turn the total into NaN.
double iv_sum(py::handle table) {
    if (py::len(table) == 0) return 0.0;
    return real_param(table[py::str("iv")].attr("sum")());
}

// Converts in the given order without sorting or checking; compute_woe_table tests the order
// afterwards.
std::vector<double> edges_from_list(py::handle edges) {
    std::vector<double> out;
    out.reserve(py::len(edges));
    for (py::handle e : edges) out.push_back(real_param(e));
    return out;
}

namespace {

py::object compute_woe_table(const vpy::Args& a) {
    py::object self = a["self"], df = a["df"], feat = a["feat"], edges = a["edges"];
    vpy::require_str(feat, "feat");
    vpy::require_list(edges, "edges");
    py::object col = df[feat];
    py::object target = df[binner_target(self)];
    std::vector<double> e = edges_from_list(edges);
    const double eps = binner_eps(self);
    vpy::DoubleColumn x = vpy::read_doubles(col);
    vpy::DoubleColumn y = vpy::read_doubles(target);
    // Both columns come from the same frame, so the length of x serves for y as well.
    const auto n = static_cast<std::size_t>(x.size);

    kern::BinCounts counts;
    kern::TargetTotals totals;
    // Bad edges are an error only when there are rows to cut, so a first count without edges finds
    // out whether there are any. With edges [5, 3] and at least one counted row the call raises;
    // with none, the edges are dropped and the normal path goes on with an empty list.
    if (!e.empty() && !kern::valid_inner_edges(e.data(), e.size())) {
        totals = kern::count_right_closed(x.data, y.data, nullptr, n, nullptr, 0, counts);
        if (totals.rows > 0) {
            // Edges that do not increase: the cut itself reports them.
            py::list bins;
            bins.append(-std::numeric_limits<double>::infinity());
            for (py::handle v : edges) bins.append(v);
            bins.append(std::numeric_limits<double>::infinity());
            // Called for its exception alone, so that the user sees pandas' own message; the
            // result is discarded. The throw below covers the case where cut accepts the bins.
            vpy::pandas().attr("cut")(col.attr("dropna")(), "bins"_a = bins, "labels"_a = false, "right"_a = true);
            throw py::value_error("bins must increase monotonically.");
        }
        e.clear();
    }
    {
        // Plain buffers only: x and y keep the columns alive, counts is C++ memory.
        py::gil_scoped_release release;
        // Bins are closed on the right: with edges [3, 7], the value 3 falls in bin 0, 7 in bin 1
        // and 8 in bin 2.
        totals = kern::count_right_closed(x.data, y.data, nullptr, n, e.data(), e.size(), counts);
    }
    kern::WoeRows rows;
    const kern::MathError err = kern::woe_rows(counts, totals.bad, totals.good, eps, rows);
    // The kernel reports failure as a code, which is turned into an exception only here, where the
    // GIL is held again.
    if (err != kern::MathError::none) raise_math_error(err);
    py::object table = normal_table(rows);
    return py::make_tuple(table, py::float_(iv_sum(table)));
}

py::object is_monotone(const vpy::Args& a) {
    py::object w = a["woe_values"];
    const auto n = static_cast<py::ssize_t>(py::len(w));
    if (n < 2) return py::bool_(true);
    std::vector<py::object> v;
    v.reserve(n);
    for (py::ssize_t i = 0; i < n; ++i) v.push_back(w[py::int_(i)]);
    // Each direction is tested over neighbouring pairs and stops at its first failure. For [1, 3,
    // 2], 3 <= 2 fails and clears `inc`, 1 >= 3 fails and clears `dec`, so the result is False;
    // [2, 2] keeps both and gives True.
    bool inc = true, dec = true;
    for (py::ssize_t i = 0; i + 1 < n; ++i)
        if (!compare(v[i], v[i + 1], Py_LE)) {
            inc = false;
            break;
        }
    for (py::ssize_t i = 0; i + 1 < n; ++i)
        if (!compare(v[i], v[i + 1], Py_GE)) {
            dec = false;
            break;
        }
    return py::bool_(inc || dec);
}

}  // namespace

void add_compute_woe_table(vpy::ClassBuilder& cls) {
    cls.method("_compute_woe_table", {vpy::arg("self"), vpy::arg("df"), vpy::arg("feat"), vpy::arg("edges")},
               compute_woe_table,
               "Cut the normal rows `df` of feature `feat` at the inner `edges` (a sorted list of distinct\n"
               "cut points; bins closed on the right, numbered from 0) and return (table, total IV).\n\n"
               "The table has one row per bin that holds rows: bin, n, bad, good, bad_rate, pct_bad,\n"
               "pct_good, woe, iv, with shares of the totals of the rows whose value is not missing.\n"
               "`bin` is the interval's number, not the row's position.");
}

void add_is_monotone(vpy::ClassBuilder& cls) {
    cls.staticmethod("_is_monotone", {vpy::arg("woe_values")}, is_monotone,
                     "True when the sequence has fewer than two values, or is non-decreasing, or is\n"
                     "non-increasing (exact comparisons; NaN breaks both directions).");
}

}  // namespace stepforge
