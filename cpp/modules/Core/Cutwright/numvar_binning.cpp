// NumVarBinning: the stateful binner of one numeric column. Equal-frequency and
// equal-width cut points with special values in bins of their own, cut-point
// correction, left-closed binning, re-application of saved cut points, and the
// chi-square grouping (initial bins, pivot against the target, merging).
#include "velmora/py/pybind.hpp"
#include "cutwright.hpp"
#include "chi2_shared.hpp"
#include "velmora/kernels/numvar_bins.hpp"
#include "velmora/py/arrays.hpp"
#include "bin_columns.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/pytext.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace cutwright {

namespace kern = velmora::kernels;

namespace {

// The column as numbers for the binner: texts (also of numbers) are refused by the
// reader, and dates and times, which it would read as their nanoseconds, by name too.
vpy::DoubleColumn binning_numbers(py::handle col, py::handle label) {
    if (vpy::dates_or_times(col)) vpy::raise_column_not_numeric(col, label);
    return vpy::read_number_column(col, label);
}

// Closes the edge lists of modify_cutpoints at both ends, so that bins reach past the values seen
// in the column.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Code must be able to hold the highest bin number; cut_left_closed picks it from the number of
// bins. The result has one code per row, in row order, ready for pandas' from_codes.
template <class Code>
py::array cut_codes(const vpy::DoubleColumn& x, const std::vector<double>& edges) {
    py::array_t<Code> codes(x.size);
    Code* out = codes.mutable_data();
    {
        // Raw buffers of arrays held by the caller; no Python object is touched meanwhile.
        // The GIL is back before `codes` is converted to the returned array.
        py::gil_scoped_release release;
        kern::cut_left_closed(x.data, static_cast<std::size_t>(x.size), edges.data(), edges.size(), out);
    }
    return codes;
}

// Copies the numbers out, so the vector stays valid after the column reader `c` is gone.
std::vector<double> to_vector(py::handle values) {
    vpy::DoubleColumn c = vpy::read_doubles(values);
    return std::vector<double>(c.data, c.data + c.size);
}

// The precision digit of a special value's upper edge: 1 on an integer column.
py::object precision_digit(py::handle self, py::handle column) {
    // The same digit also sets how modify_cutpoints rounds its points. For example, the special
    // value -1 gets the bin [-1, -0.9) on an integer column, which can hold no other integer, and
    // [-1, -0.999) on a float column with spec_digit 3.
    py::object is_int = vpy::pandas().attr("api").attr("types").attr("is_integer_dtype");
    if (is_int(column).cast<bool>()) return py::int_(1);
    return self.attr("spec_digit");
}

// 0.1 ** digit, with the interpreter's power.
py::object tenth_power(py::handle digit) {
    // Py_None stands for "no modulus". The call returns a new reference, hence the steal below, or
    // null with a Python error set, which is passed on.
    PyObject* p = PyNumber_Power(py::float_(0.1).ptr(), digit.ptr(), Py_None);
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}

// Python's own a + b, so the operands' types decide the type of the sum and a special value that
// cannot be added raises Python's error.
py::object add(py::handle a, py::handle b) {
    PyObject* p = PyNumber_Add(a.ptr(), b.ptr());
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}

// ---------------------------------------------------------------- methods

py::object numvar_binning_init(const vpy::Args& a) {
    py::object self = a["self"];
    self.attr("var_name") = a["var_name"];
    self.attr("spec_values") = a["spec_values"];
    self.attr("spec_digit") = a["spec_digit"];
    // These three stay None until apt_binning fills them; apply_binning relies on that to tell
    // that no cut points have been saved yet.
    self.attr("bins") = py::none();
    self.attr("cut_points") = py::none();
    self.attr("bin_names") = py::none();
    return py::none();
}

// The data decide first: equi_method is looked at when the column has more than `bins` distinct
// values. The points returned are raw: they may repeat and lack the infinite ends, which
// modify_cutpoints puts right.
py::object calc_equi_cutpoints(const vpy::Args& a) {
    py::object self = a["self"];
    py::handle df = a["df"];
    py::object bins = a["bins"];
    py::object equi_method = a["equi_method"];
    py::module_ np = vpy::numpy();

    py::object var_name = self.attr("var_name");
    py::object column = vpy::frame_column(df, var_name);
    vpy::DoubleColumn x = binning_numbers(column, var_name);
    // No row, no cut points (as modify_cutpoints refuses it).
    vpy::require_rows(column, "column " + vpy::repr(var_name));
    const std::size_t n = static_cast<std::size_t>(x.size);
    // Ranks, smallest and largest values need numbers that can be ordered, so missing values must
    // be filled or dropped before this call.
    if (kern::any_nan(x.data, n)) throw py::value_error(vpy::str(var_name) + "变量取值中出现NaN值");
    py::object digit = precision_digit(self, column);
    py::object dtype = column.attr("dtype");
    // True for numpy's signed and unsigned integers. pandas' nullable integers have a dtype that
    // is not a numpy dtype, so their points stay float64, although precision_digit counts them as
    // integers.
    const bool int_column = py::isinstance(dtype, np.attr("dtype")) &&
                            std::string("iu").find(py::cast<std::string>(dtype.attr("kind"))) != std::string::npos;

    // Few distinct values (no more than `bins`): they are the cut points.
    const double want = vpy::as_double(vpy::to_float(bins));
    std::vector<double> distinct;
    bool few = false;
    if (want >= 0) {
        // Capping at n keeps a huge or infinite `bins` from being converted to size_t, which C++
        // leaves undefined. A fractional value is floored: 4.7 allows four distinct values.
        const std::size_t limit = want >= static_cast<double>(n) ? n : static_cast<std::size_t>(std::floor(want));
        few = kern::distinct_upto(x.data, n, limit, distinct) <= limit;
    }

    py::object points;
    if (few) {
        // The points are put in ascending order here, so nothing depends on the order in which the
        // distinct values were found.
        std::sort(distinct.begin(), distinct.end());
        points = py::array_t<double>(static_cast<py::ssize_t>(distinct.size()), distinct.data());
        if (int_column) points = points.attr("astype")(dtype);
    } else if (vpy::eq(equi_method, py::str("equif"))) {
        // Written as a negation so that a NaN `bins` is refused along with values below 1.
        if (!(want >= 1)) throw py::value_error("bins must be at least 1");
        // Ranks of the "higher" quantiles at k / bins, computed as numpy computes them
        // for a column's quantiles.
        py::object qs = np.attr("arange")(1, bins) / bins;
        // Going to percent and back can change the last bit of a quantile, and the ceil below can
        // turn that into a different rank, so this step must not be simplified away.
        py::object q = np.attr("true_divide")(qs * py::float_(100.0), py::float_(100.0));
        // Zero-based ranks: 11 rows and 4 bins give 10 * (0.25, 0.5, 0.75) = 2.5, 5, 7.5, rounded
        // up to 3, 5, 8. With one bin there are no ranks, hence no inner points.
        py::object ranks_arr = np.attr("ceil")(py::int_(static_cast<long long>(n) - 1) * q).attr("astype")(np.attr("intp"));
        std::vector<std::size_t> ranks;
        for (py::handle r : ranks_arr) ranks.push_back(py::cast<std::size_t>(r));
        std::vector<double> values(ranks.size());
        {
            py::gil_scoped_release release;  // raw buffers only
            kern::order_statistics(x.data, n, ranks, values.data());
        }
        points = py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data());
        // These quantiles are values of the column, not interpolated between two, so the cast back
        // to integers cuts off no fraction.
        if (int_column) points = points.attr("astype")(dtype);
    } else if (vpy::eq(equi_method, py::str("equid"))) {
        if (!(want >= 1)) throw py::value_error("bins must be at least 1");
        double lo = 0.0, hi = 0.0;
        kern::min_max(x.data, n, lo, hi);
        // The smallest and largest value as scalars of the column's own type (a float32
        // column steps in float32), as the column's min() and max() give them.
        const bool float_column =
            py::isinstance(dtype, np.attr("dtype")) && py::cast<std::string>(dtype.attr("kind")) == "f";
        py::object scalar = int_column     ? py::object(np.attr("int64"))
                            : float_column ? py::object(dtype.attr("type"))
                                           : py::object(np.attr("float64"));
        py::object start = int_column ? scalar(static_cast<long long>(lo)) : scalar(lo);
        py::object stop = int_column ? scalar(static_cast<long long>(hi)) : scalar(hi);
        // This branch is reached with at least two distinct values, so the step is not zero. The
        // division is a true one, so an integer column can get fractional points.
        py::object step = (stop - start) / bins;
        // The first point is the column's minimum and is dropped, as it separates nothing. From 0
        // to 10 in 5 bins the step is 2, arange gives 0, 2, 4, 6, 8, and 2, 4, 6, 8 remain.
        points = np.attr("arange")("start"_a = start, "stop"_a = stop, "step"_a = step)[py::slice(1, {}, {})];
    } else {
        throw py::value_error("equi_method取值错误.");
    }

    py::object spec = self.attr("spec_values");
    if (vpy::truth(spec)) {
        // Reorders the very list held in self.spec_values, so it must be an object with an
        // in-place sort, such as a list.
        spec.attr("sort")();
        py::object step = tenth_power(digit);
        py::list extra;
        for (py::handle v : spec) extra.append(v);
        for (py::handle v : spec) extra.append(add(v, step));
        // Each special value brings two points: with -1 on an integer column, -1 and -0.9 are
        // mixed in among the others. Doubles are left in.
        points = np.attr("sort")(np.attr("append")(points, extra));
    }
    // Reached when the points were made without an error. __init__ does not set this attribute, so
    // it does not exist before the first successful call.
    self.attr("equi_method") = equi_method;
    return points;
}

// Reads the settings on self but changes none; apt_binning stores the result. `points` may come in
// any order and with repeats, since the unique step sorts them and removes doubles.
py::object modify_cutpoints(const vpy::Args& a) {
    py::object self = a["self"];
    py::handle df = a["df"];
    py::module_ np = vpy::numpy();

    py::object column = vpy::frame_column(df, self.attr("var_name"));
    py::object digit = precision_digit(self, column);
    vpy::DoubleColumn x = binning_numbers(column, self.attr("var_name"));
    const std::size_t n = static_cast<std::size_t>(x.size);
    vpy::require_rows(column, "column " + vpy::repr(self.attr("var_name")));
    double lo = 0.0, hi = 0.0;
    // With NaN limits every range test below is false, so no given point is kept and the edges
    // come from the special values' upper ends alone.
    if (!kern::min_max(x.data, n, lo, hi)) lo = hi = std::numeric_limits<double>::quiet_NaN();

    // A point that is not a number (text, None) fails as its comparison with the
    // column's smallest value does; it is never read as a number.
    const bool int_values = vpy::truth(vpy::pandas().attr("api").attr("types").attr("is_integer_dtype")(column));
    // Used for the given points and the special values alike.
    auto number = [&](py::handle p) -> double {
        if (!PyNumber_Check(p.ptr())) {
            py::object low = int_values && std::isfinite(lo) ? py::object(py::int_(static_cast<long long>(lo)))
                                                             : py::object(py::float_(lo));
            // The comparison is made for the error it raises. If it raises none, its answer is
            // ignored and to_float decides.
            if (PyObject_RichCompareBool(low.ptr(), p.ptr(), Py_LE) < 0) throw py::error_already_set();
        }
        return vpy::as_double(vpy::to_float(p));
    };

    // Points within the column's range; special values get [v, v + 0.1 ** digit).
    py::list kept;
    for (py::handle p : py::iter(a["points"])) {
        const double v = number(p);
        // Both ends count as inside. A NaN point fails the test and is dropped, as are infinite
        // points on a finite column, such as the -inf label that auto_binning passes back.
        if (lo <= v && v <= hi) kept.append(py::float_(v));
    }
    py::object spec = self.attr("spec_values");
    const bool has_spec = !spec.is_none() && vpy::truth(spec);
    std::vector<double> spec_vals;
    if (has_spec) {
        for (py::handle v : spec) {
            const double d = number(v);
            spec_vals.push_back(d);
            // A special value outside the column's range gives no lower edge here, but it stays in
            // spec_vals for the test on the first edge further down.
            if (lo <= d && d <= hi) kept.append(py::float_(d));
        }
        py::object step = tenth_power(digit);
        // Upper ends are added without a range test. One that lies outside the data merely bounds
        // an empty bin, which the occupancy pass removes.
        for (py::handle v : spec) kept.append(vpy::to_float(add(v, step)));
    }
    // numpy rounds as x * 10^digit, rounded, / 10^digit, which makes a finite point beyond
    // about 1.8e303 (for five digits) infinite: such a point has no decimals and is kept as it is.
    py::object values = np.attr("asarray")(kept, "dtype"_a = "float64");
    py::object rounded_values = vpy::overflow_mended([&] { return np.attr("round")(values, digit); });
    py::object overflowed = np.attr("isinf")(rounded_values) & np.attr("isfinite")(values);
    // Points that round alike become one: with 3 digits 0.1231 and 0.1234 both give 0.123.
    // Rounding also clears the noise of the power, as 0.1 ** 3 is 0.0010000000000000002. The
    // ascending order made here is what the edges below need.
    py::object rounded = np.attr("unique")(np.attr("where")(overflowed, values, rounded_values));

    // Trial edges: the finite rounded points between -inf and +inf.
    std::vector<double> edges{-kInf};
    // An infinite point would repeat one of the closing edges, and the edges would no longer
    // increase strictly.
    for (double v : to_vector(rounded))
        if (std::isfinite(v)) edges.push_back(v);
    edges.push_back(kInf);

    // Lower edges of the bins that hold rows; an empty bin joins the one below it.
    std::vector<unsigned char> occupied(edges.size() - 1);
    {
        py::gil_scoped_release release;  // raw buffers only
        kern::occupied_left_closed(x.data, n, edges.data(), edges.size(), lo, hi, occupied.data());
    }
    // Dropping the lower edge of an empty bin widens the bin below. Rows 1, 1, 7 on the edges
    // -inf, 1, 2, 5, inf fill [1, 2) and [5, inf), so 1 and 5 remain; after closing, the edges are
    // -inf, 5, inf.
    std::vector<double> result;
    for (std::size_t i = 0; i + 1 < edges.size(); ++i)
        if (occupied[i]) result.push_back(edges[i]);
    // When no bin holds a row, one bin from -inf to +inf is left, so the result has at least two
    // edges.
    if (result.empty()) result.push_back(-kInf);
    bool first_is_special = false;
    for (double v : spec_vals) first_is_special |= (v == result[0]);
    // Opening the lowest bin downwards lets smaller values of later frames fall into it. A special
    // value's bin must stay exactly [v, v + step), so there the first edge is kept and smaller
    // values get no bin.
    if (!first_is_special) result[0] = -kInf;
    // The last bin is open on the right, so a value of +inf itself falls in no bin.
    result.push_back(kInf);
    return py::array_t<double>(static_cast<py::ssize_t>(result.size()), result.data());
}

// The one place that stores cut points, bin count and bin names; equi_binning, apply_binning and
// auto_binning all end here. The correction is called through self, so a subclass's
// modify_cutpoints takes effect.
py::object apt_binning(const vpy::Args& a) {
    py::object self = a["self"];
    py::handle df = a["df"];
    py::object cut_points;
    if (vpy::truth(a["modify"])) {
        cut_points = self.attr("modify_cutpoints")(df, a["points"]);
    } else {
        cut_points = a["points"];
        // Sorts the passed object itself, so it must have an in-place sort, as a list or numpy
        // array has. No closing edges are added on this path: values outside the given points get
        // no bin.
        cut_points.attr("sort")();
    }
    self.attr("cut_points") = cut_points;
    self.attr("bins") = py::int_(py::len(cut_points) - 1);
    py::object binned = cut_left_closed(vpy::frame_column(df, self.attr("var_name")), cut_points);
    // The names are the interval objects of the categories, not texts.
    self.attr("bin_names") = binned.attr("values").attr("categories");
    return binned;
}

// Since the points go through the correction, the result can have fewer bins than asked for: equal
// quantiles fall together and empty bins are joined.
py::object equi_binning(const vpy::Args& a) {
    py::object self = a["self"];
    vpy::root_info("-------- [" + vpy::str(self.attr("var_name")) + " : EquiX Binning] --------");
    vpy::root_info("PARAMS: bins=" + vpy::str(a["bins"]) + ", equi_method=" + vpy::str(a["equi_method"]));
    py::object points = self.attr("calc_equi_cutpoints")("df"_a = a["df"], "bins"_a = a["bins"],
                                                         "equi_method"_a = a["equi_method"]);
    return self.attr("apt_binning")("df"_a = a["df"], "points"_a = points, "modify"_a = true);
}

py::object apply_binning(const vpy::Args& a) {
    py::object self = a["self"];
    py::object cut_points = self.attr("cut_points");
    if (cut_points.is_none()) throw py::value_error("类self.cut_points变量为None。");
    // Correction must stay off: it would drop the bins that happen to be empty in this frame, and
    // the bins would no longer match those of the frame they were made on.
    return self.attr("apt_binning")(a["df"], cut_points, "modify"_a = false);
}

// Runs apt_binning twice, first for the fine bins and then for the merged ones. In between, the
// cut points on self are those of the fine bins, and the second run replaces them.
py::object auto_binning(const vpy::Args& a) {
    py::object self = a["self"];
    py::handle df = a["df"];
    py::object tgt_name = a["tgt_name"];
    py::object max_bins = a["max_bins"];
    py::module_ np = vpy::numpy();
    py::module_ m = vpy::this_module();
    py::object var_name = self.attr("var_name");
    // A target other than 0/1 is refused before the initial bins are cut and kept.
    vpy::checked_target_column(df, tgt_name);

    vpy::root_info("\n---------------- [" + vpy::str(var_name) + " : Auto binning] ----------------");
    // Rounded down to whole rows: 1010 rows at 0.05 give 50.5, hence 50.
    py::object min_cnt = np.attr("floor")(py::int_(py::len(df)) * a["min_prop_in_bin"]);
    vpy::root_info("PARAMS: max_bins=" + vpy::str(max_bins) + ", min_cnt_in_bin=" + vpy::str(min_cnt) +
                   ", criteria=" + vpy::str(a["binning_criteria"]));

    // Fine initial bins.
    py::object binning_series;
    if (a["init_points"].is_none())
        binning_series = self.attr("equi_binning")(df, "bins"_a = a["equi_bins"], "equi_method"_a = a["equi_method"]);
    else
        binning_series = self.attr("apt_binning")("df"_a = df, "points"_a = a["init_points"], "modify"_a = true);
    // Read back from self because the correction may have changed the points; there is one more
    // edge than there are bins.
    py::object cut_points = self.attr("cut_points");

    // The pivot of the bins against the target, one row per bin, labelled by lower edges.
    py::object df_tmp = vpy::frame_column(df, tgt_name).attr("to_frame")();
    // The binned series carries the index of `df`, so its rows line up with the target's. insert
    // refuses a name that is already there, so the value and target columns need different names.
    df_tmp.attr("insert")(0, var_name, binning_series);
    py::object df_pvt = m.attr("cre_pvt")("df"_a = df_tmp, "var_name"_a = var_name, "tgt_name"_a = tgt_name);
    // The last edge starts no bin and is left off: edges -inf, 2, 5, inf give the labels -inf, 2,
    // 5. The pivot must have exactly that many rows, or pandas raises an error.
    df_pvt.attr("index") = cut_points[py::slice({}, -1, {})];

    // Special values keep their own bins and use up the allowance; at least one
    // regular bin is always kept.
    py::object spec = self.attr("spec_values");
    const bool has_spec = vpy::truth(spec);
    if (has_spec) {
        py::list labels(df_pvt.attr("index"));
        py::array_t<bool> is_spec(static_cast<py::ssize_t>(py::len(labels)));
        bool* flag = is_spec.mutable_data();
        std::size_t n_spec = 0;
        for (std::size_t i = 0; i < py::len(labels); ++i) {
            // A bin is special when its lower edge equals a special value. Python's equality is
            // used, so the label -1.0 matches the integer -1.
            flag[i] = spec.attr("__contains__")(labels[i]).cast<bool>();
            n_spec += flag[i] ? 1 : 0;
        }
        df_pvt = df_pvt[np.attr("logical_not")(is_spec)].attr("copy")();
        // With max_bins 5 and two special bins found, three regular bins are allowed; with
        // max_bins 2 and three special bins the result -1 is raised to 1. Special values that have
        // no bin in this frame use up nothing.
        max_bins = max_bins - py::int_(n_spec);
        if (vpy::lt(max_bins, py::int_(1))) max_bins = py::int_(1);
    }

    // When every bin is a special value's there is nothing to merge, and the fine cut points go on
    // to the last step as they are.
    if (py::len(df_pvt) > 0) {
        vpy::root_info("-------- [" + vpy::str(var_name) + " : Auto binning] --------");
        df_pvt = m.attr("chi2_auto_binning")("df_pvt"_a = df_pvt, "max_bins"_a = max_bins, "min_cnt_in_bin"_a = min_cnt,
                                             "p"_a = a["chi2_p"]);
        // The index labels of the merged pivot are lower edges, so they serve directly as the new
        // cut points.
        cut_points = df_pvt.attr("index").attr("values");
        if (has_spec && py::len(spec) > 0) cut_points = np.attr("append")(cut_points, spec);
    }
    // The correction is needed here: the labels lack the closing +inf and the special values'
    // upper ends, which modify_cutpoints adds, removing any doubles.
    return self.attr("apt_binning")("df"_a = df, "points"_a = cut_points, "modify"_a = true);
}

}  // namespace

// Builds the series from its parts instead of taking it from pandas.cut, whose interval labels are
// rounded to a precision; here the categories keep the exact edges. apt_binning hands its series
// on unchanged.
py::object cut_left_closed(py::handle values, py::handle edges) {
    py::module_ pd = vpy::pandas();
    py::module_ np = vpy::numpy();
    py::object breaks = np.attr("asarray")(edges);
    std::vector<double> e = to_vector(breaks);
    bool increasing = true;
    // Equal neighbours fail this test, and so does a NaN edge, as comparisons with NaN are false.
    for (std::size_t i = 0; i + 1 < e.size(); ++i) increasing &= e[i] < e[i + 1];
    if (!increasing || e.size() < 2) {
        // pandas' own error for such edges.
        pd.attr("cut")(np.attr("empty")(0), edges, "right"_a = false);
        if (!increasing) throw py::value_error("bins must increase monotonically.");
    }
    // closed="left" must agree with the left-closed rule of the kernel that computes the codes, or
    // the labels would misstate where a value on an edge belongs.
    py::object categories = pd.attr("IntervalIndex").attr("from_breaks")(breaks, "closed"_a = "left");
    py::object dtype = pd.attr("CategoricalDtype")(categories, "ordered"_a = true);

    vpy::DoubleColumn x = binning_numbers(values, values.attr("name"));
    // The sizes are unsigned, so without the test an empty edge list would wrap round to a huge
    // number of bins.
    const std::size_t n_bins = e.size() > 0 ? e.size() - 1 : 0;
    // Codes run from 0 to n_bins - 1: 126 bins need codes up to 125 and fit int8, while 200 bins
    // need int16.
    py::array codes = n_bins < 127      ? cut_codes<std::int8_t>(x, e)
                      : n_bins < 32767 ? cut_codes<std::int16_t>(x, e)
                                       : cut_codes<std::int32_t>(x, e);
    py::object cat = pd.attr("Categorical").attr("from_codes")(codes, "dtype"_a = dtype);
    // Keeping the index lets callers put the series back beside its source, as auto_binning does
    // when it builds the frame for the pivot.
    return pd.attr("Series")(cat, "index"_a = values.attr("index"), "name"_a = values.attr("name"));
}

// The names in the argument lists are the keys the functions above look up in their Args, and the
// methods also call one another by these keywords, so a renamed argument must be changed in all
// those places.
void bind_numvar_binning(py::module_& m) {
    vpy::ClassBuilder(m, "NumVarBinning",
                      "Bins one numeric column, `var_name`, and keeps the cut points it used so that the same\n"
                      "bins can be laid over other frames (`apply_binning`). Bins are left-closed, [a, b).\n"
                      "Special values (`spec_values`) get bins of their own, [v, v + 0.1 ** digit), where the\n"
                      "digit is 1 on an integer column and `spec_digit` otherwise.")
        .method("__init__",
                {vpy::arg("self"), vpy::arg("var_name"), vpy::arg("spec_values", py::none()),
                 vpy::arg("spec_digit", 3)},
                numvar_binning_init)
        .method("calc_equi_cutpoints",
                {vpy::arg("self"), vpy::arg("df"), vpy::arg("bins", 10), vpy::arg("equi_method", "equif")},
                calc_equi_cutpoints,
                "Raw cut points of the column: its distinct values when there are no more than `bins`,\n"
                "otherwise the quantiles at k / `bins` (\"equif\") or equally spaced points (\"equid\"),\n"
                "plus each special value and its upper edge. Sorts `spec_values` in place. A column without\n"
                "rows is refused.")
        .method("modify_cutpoints", {vpy::arg("self"), vpy::arg("df"), vpy::arg("points")}, modify_cutpoints,
                "The edges that `points` give on the column of `df`: points outside the column's range\n"
                "dropped, special-value bins added, everything rounded and made distinct, the lower edge\n"
                "of every bin that would hold no row removed, closed with -inf (unless the lowest bin is a\n"
                "special value's) and +inf.")
        .method("apt_binning", {vpy::arg("self"), vpy::arg("df"), vpy::arg("points"), vpy::arg("modify", true)},
                apt_binning,
                "Bins the column on `points` (corrected first when `modify`) into left-closed intervals\n"
                "and stores `cut_points`, `bins` and `bin_names`. Returns the categorical series.")
        .method("equi_binning",
                {vpy::arg("self"), vpy::arg("df"), vpy::arg("bins", 10), vpy::arg("equi_method", "equif")},
                equi_binning, "Equal-frequency (\"equif\") or equal-width (\"equid\") binning of the column.")
        .method("apply_binning", {vpy::arg("self"), vpy::arg("df")}, apply_binning,
                "Bins the column of `df` on the saved cut points, without correction.")
        .method("auto_binning",
                {vpy::arg("self"), vpy::arg("df"), vpy::arg("tgt_name"), vpy::arg("max_bins", 10),
                 vpy::arg("min_prop_in_bin", 0.05), vpy::arg("equi_bins", 200), vpy::arg("equi_method", "equif"),
                 vpy::arg("init_points", py::none()), vpy::arg("binning_criteria", "chi2"), vpy::arg("chi2_p", 0.95)},
                auto_binning,
                "Chi-square grouping: fine initial bins (equal bins, or `init_points`), their pivot against\n"
                "the 0/1 target `tgt_name`, special-value bins set aside, the rest merged by chi-square\n"
                "tests into at most `max_bins` bins in all, each holding at least `min_prop_in_bin` of the\n"
                "rows. At least one regular bin is kept even when special values use up `max_bins`.\n"
                "Returns the final binned column and keeps its cut points.")
        .finish();
}

}  // namespace cutwright
