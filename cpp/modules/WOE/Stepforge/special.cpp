// Special values: splitting a feature's rows into normal rows and special-value
// groups, the statistics of one row subset, the special-bin table and its labels.
#include "velmora/py/pybind.hpp"
#include "binner.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace stepforge {

// None and a float NaN share one label, and Python's float check also accepts subclasses such as
// numpy's float64. Other values are formatted as they are, so the declared type shows in the
// label: -999 gives "[sv=-999]", while -999.0 gives "[sv=-999.0]".
std::string sv_label(py::handle sv) {
    if (sv.is_none()) return "[Missing]";
    if (PyFloat_Check(sv.ptr()) && std::isnan(PyFloat_AS_DOUBLE(sv.ptr()))) return "[Missing]";
    return "[sv=" + vpy::str(vpy::format(sv, "")) + "]";
}

// Turns a pandas boolean result into one contiguous byte-per-row mask that the kernels can walk.
// With a nullable column a comparison can yield NA instead of a bool; na_value turns that into
// false, so such a row counts as not matched.
py::array_t<bool> bool_mask(py::handle series) {
    py::object arr = series.attr("to_numpy")("dtype"_a = py::type::of(py::bool_()), "na_value"_a = false);
    auto mask = py::array_t<bool, py::array::c_style>::ensure(arr);
    if (!mask) throw py::error_already_set();
    return mask;
}

namespace {

// A declared value that a float64 column compares with exactly as a double:
// a float, or an int that a double holds exactly.
bool compares_as_double(py::handle sv, double& v) {
    if (PyFloat_Check(sv.ptr())) {
        v = PyFloat_AS_DOUBLE(sv.ptr());
        return true;
    }
    // A Python bool is a subclass of int and passes here, so True is compared as 1.0. A numpy
    // integer is not, and is left to pandas.
    if (!PyLong_Check(sv.ptr())) return false;
    int overflow = 0;
    const long long i = PyLong_AsLongLongAndOverflow(sv.ptr(), &overflow);
    // -1 is both a valid value and the error return, so only a pending exception tells them apart.
    // The exception is cleared because false merely sends the value to the pandas comparison, and
    // a leftover error would surface in some later call.
    if (overflow != 0 || (i == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    // Beyond 2^53 neighbouring integers share a double: 9007199254740993 would become
    // 9007199254740992 and match the wrong rows.
    constexpr long long kExact = 1LL << 53;
    if (i > kExact || i < -kExact) return false;
    v = static_cast<double>(i);
    return true;
}

}  // namespace

// The normal mask starts all true and loses the missing rows, then the rows of each declared
// value. For the column [1, NaN, -999, 2] with -999 declared it goes 1,1,1,1, then 1,0,1,1, then
// 1,0,0,1.
SpecialMasks special_masks(py::handle self, py::handle df, py::handle feat) {
    const bool has_nan = vpy::truth(self.attr("_sv_has_nan"));
    py::object sv_numeric = self.attr("_sv_numeric");
    SpecialMasks out;
    // The column is read even when nothing is declared special, so a missing
    // column fails the same way in every case.
    py::object col = vpy::frame_column(df, feat);
    // A plain float64 column is tested in a kernel: isna is isnan there, and
    // `column == number` compares doubles. Anything else goes through pandas.
    py::object dtype = col.attr("dtype");
    py::object float64 = vpy::numpy().attr("dtype")("float64");
    // The isinstance test keeps out pandas extension types such as Float64, which mark missing
    // values with NA rather than NaN and so need the pandas path.
    const bool plain = py::isinstance(dtype, vpy::numpy().attr("dtype")) && dtype.equal(float64);
    // Filled only for a plain column; every later use of x is guarded by the same flag.
    vpy::DoubleColumn x;
    py::array_t<bool> nan_mask;
    if (plain) {
        x = vpy::read_doubles(col);
        nan_mask = py::array_t<bool>(x.size);
        // The array is created and its pointer taken while the GIL is still held; only the kernel
        // call runs without it.
        std::uint8_t* m = bytes_of(nan_mask);
        // Plain buffers: x holds the column, nan_mask is a fresh array.
        py::gil_scoped_release release;
        kern::mark_nan(x.data, static_cast<std::size_t>(x.size), m);
    } else {
        nan_mask = bool_mask(col.attr("isna")());
    }
    const auto n = static_cast<std::size_t>(nan_mask.size());
    out.normal = py::array_t<bool>(static_cast<py::ssize_t>(n));
    std::uint8_t* normal = bytes_of(out.normal);
    std::memset(normal, 1, n);
    // The masks are only read: pandas may lend them read-only.
    kern::clear_rows(normal, bytes_of(std::as_const(nan_mask)), n);
    // Missing rows have already left the normal mask, so this flag decides only whether they form
    // a group. The group must be added first to keep the documented order. NaN is unequal to
    // itself, so a dict keyed by this object finds it by identity, not by looking up another NaN.
    if (has_nan) out.groups.emplace_back(py::float_(std::nan("")), nan_mask);
    for (py::handle sv : sv_numeric) {
        py::array_t<bool> sv_mask;
        double v = 0.0;
        if (plain && compares_as_double(sv, v)) {
            sv_mask = py::array_t<bool>(static_cast<py::ssize_t>(n));
            std::uint8_t* m = bytes_of(sv_mask);
            // Plain buffers, as above.
            py::gil_scoped_release release;
            kern::mark_equal(x.data, n, v, m);
        } else {
            // The frame library's elementwise `column == sv`.
            PyObject* eq = PyObject_RichCompare(col.ptr(), sv.ptr(), Py_EQ);
            if (!eq) throw py::error_already_set();
            sv_mask = bool_mask(py::reinterpret_steal<py::object>(eq));
        }
        kern::clear_rows(normal, bytes_of(std::as_const(sv_mask)), n);
        // The declared object is stored, not the double used for comparing, so that the label
        // keeps its original form. A group is added even when its mask matches no row.
        out.groups.emplace_back(py::reinterpret_borrow<py::object>(sv), sv_mask);
    }
    return out;
}

py::object rows_of(py::handle df, const py::array_t<bool>& mask, py::handle columns) {
    // The rows are taken column by column from the columns read, never from the
    // whole frame: df.loc[mask, columns] would first copy the columns in full.
    py::object pos = vpy::numpy().attr("flatnonzero")(mask);
    // Insertion order of the dict sets the column order of the resulting frame.
    py::dict data;
    // Taking from the underlying array drops the index. A Series here would be realigned by label
    // when the frame is built, instead of being placed by position.
    for (py::handle c : columns) data[c] = df[c].attr("array").attr("take")(pos);
    return vpy::pandas().attr("DataFrame")(data, "index"_a = df.attr("index").attr("take")(pos));
}

// Keys that compare equal collapse in the dict: with 1 and 1.0 both declared, one entry remains
// under the first key with the rows of the last. Empty groups stay in. A None for columns selects
// whole rows through loc.
py::dict special_groups(py::handle df, const SpecialMasks& masks, py::handle columns) {
    py::dict groups;
    py::object loc = df.attr("loc");
    for (const auto& [key, mask] : masks.groups)
        groups[key] = columns.is_none() ? loc[mask] : rows_of(df, mask, columns);
    return groups;
}

// True only if both methods on this object are still the functions defined in MonotoneWOEBinner
// itself. sv_table_from_masks calls neither of them, so an override in a subclass or on the
// instance would go unnoticed there.
bool uses_own_sv_table(py::handle self) {
    py::object cls = vpy::this_module().attr("MonotoneWOEBinner");
    for (const char* name : {"_compute_sv_table", "_compute_woe_single_bin"}) {
        py::object bound = self.attr(name);
        py::object own = cls.attr("__dict__").attr("get")(name);
        // A plain function assigned to the instance is not bound and has no __func__, so it counts
        // as an override.
        if (!py::hasattr(bound, "__func__")) return false;
        py::object func = bound.attr("__func__");
        if (!func.is(own)) return false;
    }
    return true;
}

// Builds the same kind of table as compute_sv_table, but straight from the masks, without cutting
// out a frame per group. y must hold a target for each mask position, in the same row order, and
// the GIL must be held on entry.
py::object sv_table_from_masks(py::handle self, const double* y, const SpecialMasks& masks, double total_bad,
                               double total_good) {
    // The groups as sv_groups keys them: equal keys share the first key and the last rows.
    py::dict order;
    // Assigning to an equal key replaces the value but keeps the key and its place. Groups keyed 1
    // (index 0) and 1.0 (index 1) leave {1: 1}: label "[sv=1]", counted with the second mask.
    for (std::size_t g = 0; g < masks.groups.size(); ++g) order[masks.groups[g].first] = py::int_(g);
    const double eps = binner_eps(self);
    py::list records;
    for (auto item : order) {
        const py::array_t<bool>& mask = masks.groups[item.second.cast<std::size_t>()].second;
        const auto n = static_cast<std::size_t>(mask.size());
        kern::TargetTotals t;
        {
            // Plain buffers: y and the mask are held by the caller.
            py::gil_scoped_release release;
            t = kern::target_totals(y, bytes_of(mask), n);
        }
        if (t.rows == 0) continue;
        py::dict stats = bin_stats_dict(t.rows, t.bad, t.good, total_bad, total_good, eps);
        stats[py::str("bin_label")] = py::str(sv_label(item.first));
        stats[py::str("sv")] = item.first;
        records.append(stats);
    }
    if (py::len(records) == 0) return vpy::pandas().attr("DataFrame")();
    return vpy::pandas().attr("DataFrame")(records);
}

// The kernel reports failure by code, and it is turned into a Python exception here. By the
// documented formulas, bad 2 of 10 and good 8 of 20 with a negligible eps give pct_bad 0.2,
// pct_good 0.4, woe ln(0.5) = -0.693 and iv 0.139.
py::dict bin_stats_dict(std::int64_t n, double bad, double good, double total_bad, double total_good, double eps) {
    kern::BinStat s;
    const kern::MathError err = kern::bin_stat(bad, good, total_bad, total_good, eps, s);
    if (err != kern::MathError::none) raise_math_error(err);
    py::dict d;
    d["n"] = py::int_(n);
    // Only the reported count is cut to an integer; the rates above were computed from the
    // unrounded sums.
    d["bad"] = py::reinterpret_steal<py::object>(PyLong_FromDouble(std::trunc(bad)));
    d["good"] = py::reinterpret_steal<py::object>(PyLong_FromDouble(std::trunc(good)));
    d["bad_rate"] = py::float_(s.bad_rate);
    d["pct_bad"] = py::float_(s.pct_bad);
    d["pct_good"] = py::float_(s.pct_good);
    d["woe"] = py::float_(s.woe);
    d["iv"] = py::float_(s.iv);
    return d;
}

namespace {

py::object split_special(const vpy::Args& a) {
    py::object self = a["self"], df = a["df"], feat = a["feat"];
    vpy::require_str(feat, "feat");
    SpecialMasks masks = special_masks(self, df, feat);
    py::dict groups = special_groups(df, masks);
    return py::make_tuple(df.attr("loc")[masks.normal], groups);
}

py::object compute_woe_single_bin(const vpy::Args& a) {
    py::object self = a["self"], sub = a["sub"];
    const double total_bad = real_param(a["total_bad"]);
    const double total_good = real_param(a["total_good"]);
    const double eps = binner_eps(self);
    // The row count is the length of the frame, not the count the kernel returns.
    const auto n = static_cast<std::int64_t>(py::len(sub));
    vpy::DoubleColumn y = vpy::read_doubles(sub[binner_target(self)]);
    kern::TargetTotals t;
    {
        // Reads only the target buffer held by `y`.
        py::gil_scoped_release release;
        // No mask is passed because sub already holds just the rows of the bin.
        t = kern::target_totals(y.data, nullptr, static_cast<std::size_t>(y.size));
    }
    return bin_stats_dict(n, t.bad, t.good, total_bad, total_good, eps);
}

py::object compute_sv_table(const vpy::Args& a) {
    py::object self = a["self"], sv_groups = a["sv_groups"];
    vpy::require_dict(sv_groups, "sv_groups");
    py::float_ total_bad(real_param(a["total_bad"]));
    py::float_ total_good(real_param(a["total_good"]));
    py::list records;
    // Looked up on self, so an overriding _compute_woe_single_bin is used for each group.
    py::object single_bin = self.attr("_compute_woe_single_bin");
    for (auto item : py::reinterpret_borrow<py::dict>(sv_groups)) {
        if (py::len(item.second) == 0) continue;
        py::object stats = single_bin(item.second, total_bad, total_good);
        // The label and value are written into the returned dict itself, so an override must
        // return a new mutable dict per call; a shared one would make all records show the last
        // group.
        stats[py::str("bin_label")] = py::str(sv_label(item.first));
        stats[py::str("sv")] = item.first;
        records.append(stats);
    }
    if (py::len(records) == 0) return vpy::pandas().attr("DataFrame")();
    return vpy::pandas().attr("DataFrame")(records);
}

}  // namespace

void add_split_special(vpy::ClassBuilder& cls) {
    // The argument names are the keys the handler reads from its Args, so both must change
    // together.
    cls.method("_split_special", {vpy::arg("self"), vpy::arg("df"), vpy::arg("feat")}, split_special,
               "Split `df` on feature `feat` into (df_normal, sv_groups).\n\n"
               "df_normal holds the rows whose value is neither missing nor a declared special value.\n"
               "sv_groups maps each special group to its rows, in order: the missing group first (under a\n"
               "float NaN key, only when missing is declared special), then each declared value (empty\n"
               "frames included). Undeclared missing values belong to neither.");
}

void add_compute_woe_single_bin(vpy::ClassBuilder& cls) {
    // compute_sv_table and uses_own_sv_table look this method up by its name string, so a rename
    // has to reach them too.
    cls.method("_compute_woe_single_bin",
               {vpy::arg("self"), vpy::arg("sub"), vpy::arg("total_bad"), vpy::arg("total_good")},
               compute_woe_single_bin,
               "Statistics of the rows `sub` against the given totals: a dict with n, bad, good, bad_rate,\n"
               "pct_bad, pct_good, woe and iv, where pct = count / (total + eps),\n"
               "woe = ln((pct_bad + eps) / (pct_good + eps)) and iv = (pct_bad - pct_good) * woe.");
}

void add_compute_sv_table(vpy::ClassBuilder& cls) {
    cls.method("_compute_sv_table",
               {vpy::arg("self"), vpy::arg("sv_groups"), vpy::arg("total_bad"), vpy::arg("total_good")},
               compute_sv_table,
               "The special-bin table of `sv_groups`: one row per group that holds rows, with the columns\n"
               "of _compute_woe_single_bin plus bin_label and sv; a frame without rows or columns when no\n"
               "group holds a row.");
}

void def_sv_label(py::module_& m) {
    // Exposes the same function that labels both table builders' rows, so labels made from Python
    // match the bin_label column.
    vpy::def(m, "_sv_label", {vpy::arg("sv")},
             [](const vpy::Args& a) -> py::object { return py::str(sv_label(a["sv"])); },
             "Label of a special bin: \"[Missing]\" for None or a float NaN, else \"[sv=<value>]\".");
}

}  // namespace stepforge
