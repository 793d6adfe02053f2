// The four slope functions. Each selects data[column] afresh, takes the values in
// row order (index labels play no part) and fits them against the positions 0..n-1.
#include "velmora/py/pybind.hpp"
#include "grademeter.hpp"
#include "velmora/kernels/slope.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/number_kind.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"

#include <limits>
#include <string>

namespace grademeter {

namespace {

// y = np.array(data[column]) and x = np.arange(len(y)), as the library forms take them.
struct Points {
    py::object y;
    py::object x;
};

// data[column], checked to hold numbers: texts (even texts of numbers, which some of
// the libraries read as numbers and others add up as texts), dates or times (which
// the libraries fit on their nanoseconds or refuse in their own words) and complex
// numbers (which some fit with their imaginary part, others refuse) are refused by
// the column's name and dtype, quoting none of its values; so is a column without rows.
// Numbers held as objects are the plain column of their values (floats as float64),
// which every library fits as it fits that column.
py::object number_column(py::handle data, py::handle column) {
    py::object col = vpy::checked_number_column(data, column);
    // No row: no slope (the libraries refuse it in their own words, the formula gives NaN).
    vpy::require_rows(col, "column " + vpy::repr(column));
    if (py::isinstance(col.attr("dtype"), vpy::numpy().attr("dtype")) && vpy::str(col.attr("dtype")) == "object")
        return vpy::plain_values(col);
    return col;
}

// Whether the values taken by points() hold +inf or -inf (values numpy cannot test
// for infinity hold none).
bool holds_infinity(py::handle y) {
    try {
        return vpy::truth(vpy::numpy().attr("isinf")(y).attr("any")());
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        return false;
    }
}

Points points(py::handle data, py::handle column) {
    py::module_ np = vpy::numpy();
    py::object y = np.attr("array")(number_column(data, column));
    py::object x = np.attr("arange")(py::len(y));
    return {y, x};
}

// Values whose float64 form the kernel sums exactly as numpy sums them: booleans,
// integers and float64 (numpy takes the mean of narrower floats in their own width).
bool numeric_kind(py::handle dtype) {
    if (!py::hasattr(dtype, "kind")) return false;
    py::object kind = dtype.attr("kind");
    if (!PyUnicode_Check(kind.ptr())) return false;
    const std::string k = py::cast<std::string>(kind);
    if (k == "f" && py::isinstance(dtype, vpy::numpy().attr("dtype")))
        return py::cast<int>(dtype.attr("itemsize")) == 8;
    return k == "b" || k == "i" || k == "u" || k == "f";
}

// The least-squares formula on numeric values. The kernel forms the terms element by
// element; numpy adds them up (numpy.mean, numpy.sum), so the slope equals the formula
// written with numpy to the last bit whatever order the running numpy sums in.
py::object slope_of_doubles(py::handle values) {
    py::module_ np = vpy::numpy();
    vpy::DoubleColumn y = vpy::read_doubles(values);
    const auto n = static_cast<std::size_t>(y.size);
    if (n == 0) return np.attr("float64")(std::numeric_limits<double>::quiet_NaN());
    // The mean of the values as numpy takes it of the column's own array (an integer
    // column is summed in float64 by numpy's casting loop, not as the converted copy).
    py::object own = y.array;
    if (py::isinstance<py::array>(values))
        own = py::reinterpret_borrow<py::object>(values);
    else if (py::isinstance(values.attr("dtype"), np.attr("dtype")))
        own = values.attr("to_numpy")();
    const double y_mean = vpy::as_double(np.attr("mean")(own));
    // The terms go into a fresh buffer, or over the converted copy of the values when
    // the column was converted (an integer column): one extra column at most.
    const bool converted = !own.is(y.array) && !vpy::truth(np.attr("may_share_memory")(y.array, own)) &&
                           y.array.writeable();
    py::array_t<double> terms = converted ? py::array_t<double>(y.array) : vpy::new_doubles(y.size);
    double* t = terms.mutable_data();
    {
        // Plain memory only: `y.array` keeps the values alive, `terms` is fresh.
        py::gil_scoped_release release;
        velmora::kernels::slope_numerator_terms(y.data, n, y_mean, t);
    }
    const double numerator = vpy::as_double(np.attr("sum")(terms));
    {
        py::gil_scoped_release release;  // as above
        velmora::kernels::slope_denominator_terms(n, t);
    }
    const double denominator = vpy::as_double(np.attr("sum")(terms));
    return np.attr("float64")(numerator / denominator);
}

// The least-squares formula with numpy's own arithmetic, for values the kernel does
// not take (text, dates, objects, tables); numpy raises what it raises on them.
py::object slope_by_numpy_formula(py::handle values) {
    py::module_ np = vpy::numpy();
    py::object y = np.attr("array")(values);
    py::object x = np.attr("arange")(py::len(y));
    py::object x_dev = x - np.attr("mean")(x);
    py::object y_dev = y - np.attr("mean")(y);
    py::object numerator = np.attr("sum")(x_dev * y_dev);
    py::object denominator = np.attr("sum")(x_dev * x_dev);
    return numerator / denominator;
}

py::object slope_manual(py::handle data, py::handle column) {
    py::object selected = number_column(data, column);
    // Numeric columns (numpy or pandas nullable dtypes; missing values read as NaN)
    // go to the kernel without a detour through an object array.
    if (py::hasattr(selected, "dtype") && py::hasattr(selected, "ndim") &&
        py::cast<int>(selected.attr("ndim")) == 1 && numeric_kind(selected.attr("dtype")))
        return slope_of_doubles(selected);
    py::array y = vpy::numpy().attr("array")(selected);
    if (y.ndim() == 1 && numeric_kind(y.attr("dtype"))) return slope_of_doubles(y);
    return slope_by_numpy_formula(y);
}

}  // namespace

void bind_slope_functions(py::module_& m) {
    vpy::def(m, "calculate_slope_sklearn", {vpy::arg("data"), vpy::arg("column")},
             [](const vpy::Args& a) -> py::object {
                 Points p = points(a["data"], a["column"]);
                 py::object LinearRegression = vpy::import("sklearn.linear_model").attr("LinearRegression");
                 py::object model = LinearRegression();
                 try {
                     model.attr("fit")(p.x.attr("reshape")(-1, 1), p.y.attr("reshape")(-1, 1));
                 } catch (py::error_already_set& e) {
                     if (!e.matches(PyExc_ValueError) || !holds_infinity(p.y)) throw;
                     throw py::value_error("column " + vpy::repr(a["column"]) +
                                           " holds infinite values: scikit-learn's LinearRegression fits only "
                                           "finite numbers");
                 }
                 return model.attr("coef_")[py::make_tuple(0, 0)];
             },
             "Slope of column `column` of `data` against the row positions 0..n-1, fitted with\n"
             "scikit-learn's LinearRegression (with intercept). Returns a float. A column holding an\n"
             "infinity is refused with ValueError naming it.");

    vpy::def(m, "calculate_slope_scipy", {vpy::arg("data"), vpy::arg("column")},
             [](const vpy::Args& a) -> py::object {
                 Points p = points(a["data"], a["column"]);
                 py::object stats = vpy::import("scipy.stats");
                 py::tuple fit = py::tuple(stats.attr("linregress")(p.x, p.y));
                 // slope, intercept, r_value, p_value, std_err: the intercept is left out.
                 return py::make_tuple(fit[0], fit[2], fit[3], fit[4]);
             },
             "Slope of column `column` of `data` against the row positions 0..n-1, fitted with\n"
             "scipy.stats.linregress. Returns the tuple (slope, r_value, p_value, std_err).");

    vpy::def(m, "calculate_slope_numpy", {vpy::arg("data"), vpy::arg("column")},
             [](const vpy::Args& a) -> py::object {
                 Points p = points(a["data"], a["column"]);
                 // One point fits no line: numpy's least squares would print LAPACK's
                 // complaint to the terminal before raising LinAlgError.
                 if (py::len(p.y) == 1)
                     throw py::value_error("column " + vpy::repr(a["column"]) +
                                           " has 1 row: numpy.polyfit fits a line through at least two points");
                 py::object coefs = vpy::numpy().attr("polyfit")(p.x, p.y, 1);  // slope, intercept
                 return coefs[py::int_(0)];
             },
             "Slope of column `column` of `data` against the row positions 0..n-1: the first\n"
             "coefficient of numpy.polyfit of degree 1. Returns a float. A column of one row is refused\n"
             "with ValueError naming it.");

    vpy::def(m, "calculate_slope_manual", {vpy::arg("data"), vpy::arg("column")},
             [](const vpy::Args& a) -> py::object { return slope_manual(a["data"], a["column"]); },
             "Least-squares slope of column `column` of `data` against the row positions 0..n-1:\n"
             "sum((x - mean x) * (y - mean y)) / sum((x - mean x) ** 2). Returns a float; a missing\n"
             "value anywhere, or one row, gives NaN; no row is refused (ValueError \"column 'x' has no rows\"). A positive slope is a rising trend.");
}

}  // namespace grademeter
