// SlopeCalculator: one frame and one column name, the four slope functions as
// methods, all of them at once, and a dispatcher by method name.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "grademeter.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

namespace grademeter {

namespace {

// Exposes one column's trend slope as a Python object whose slope methods compute nothing
// themselves: each reads the instance's `data` and `column` and passes them to the module function
// named here. That function is looked up at each call, so a replaced module attribute takes effect
// on the next one. `function` is captured as a bare pointer, so it must outlive the binding, as
// the string literals passed below do.
vpy::Impl forward_to(const char* function) {
    return [function](const vpy::Args& a) -> py::object {
        py::object self = a["self"];
        return vpy::this_module().attr(function)(self.attr("data"), self.attr("column"));
    };
}

}  // namespace

// The slope functions are needed by name when a method runs, not while the class is being built.
// Their names in the forward_to calls must match those registered by bind_slope_functions, since a
// mismatch shows up only when the method is called.
void bind_slope_calculator(py::module_& m) {
    vpy::ClassBuilder(m, "SlopeCalculator",
                      "Trend slope of one column of a data frame against its row positions.\n\n"
                      "Holds `data` (not copied) and `column`, and for reading the selected `series`,\n"
                      "its values `y` and the positions `x`, all taken at construction. The slope\n"
                      "methods read `data[column]` again on every call.")
        .method("__init__", {vpy::arg("self"), vpy::arg("data"), vpy::arg("column")},
                [](const vpy::Args& a) -> py::object {
                    py::object self = a["self"];
                    py::module_ np = vpy::numpy();
                    self.attr("data") = a["data"];
                    self.attr("column") = a["column"];
                    // The checks for numeric values and for at least one row run in the slope
                    // functions, through number_column, so they apply again at each slope call.
                    py::object series = vpy::frame_column(a["data"], a["column"]);
                    self.attr("series") = series;
                    // numpy.array copies by default, so `y` is a snapshot. Assigning a new `data`
                    // or `column` later changes the next slope but leaves `series`, `y` and `x` as
                    // they were.
                    self.attr("y") = np.attr("array")(series);
                    // Positions count rows and ignore index labels: three rows labelled 10, 20, 30
                    // give 0, 1, 2.
                    self.attr("x") = np.attr("arange")(py::len(series));
                    return py::none();
                })
        .method("calculate_sklearn", {vpy::arg("self")}, forward_to("calculate_slope_sklearn"),
                "The slope fitted with scikit-learn's LinearRegression, a float.")
        .method("calculate_scipy", {vpy::arg("self")}, forward_to("calculate_slope_scipy"),
                "scipy.stats.linregress of the column: (slope, r_value, p_value, std_err).")
        .method("calculate_numpy", {vpy::arg("self")}, forward_to("calculate_slope_numpy"),
                "The slope fitted with numpy.polyfit of degree 1, a float.")
        .method("calculate_manual", {vpy::arg("self")}, forward_to("calculate_slope_manual"),
                "The least-squares slope by its formula, a float (NaN for fewer than two rows).")
        .method("calculate_all", {vpy::arg("self")},
                [](const vpy::Args& a) -> py::object {
                    py::object self = a["self"];
                    // The calls go through `self`, so a subclass's override is used. An exception
                    // from one of the four leaves no partial dict: a one-row column fails here
                    // because calculate_slope_numpy refuses it, though the manual formula alone
                    // gives NaN.
                    py::object sk = self.attr("calculate_sklearn")();
                    py::object sp = self.attr("calculate_scipy")();
                    py::object npy = self.attr("calculate_numpy")();
                    py::object manual = self.attr("calculate_manual")();
                    py::dict out;
                    out["sklearn"] = sk;
                    out["scipy_slope"] = sp[py::int_(0)];
                    // Index 1 is r_value because calculate_slope_scipy has already dropped
                    // linregress's intercept from the tuple.
                    out["scipy_r_value"] = sp[py::int_(1)];
                    out["scipy_p_value"] = sp[py::int_(2)];
                    out["scipy_std_err"] = sp[py::int_(3)];
                    out["numpy"] = npy;
                    out["manual"] = manual;
                    return out;
                },
                "Every method's result in one dict: \"sklearn\", \"scipy_slope\", \"scipy_r_value\",\n"
                "\"scipy_p_value\", \"scipy_std_err\", \"numpy\", \"manual\".")
        .staticmethod("calculate", {vpy::arg("data"), vpy::arg("column"), vpy::arg("method", "sklearn")},
                      [](const vpy::Args& a) -> py::object {
                          // The instance is built before the method name is checked, so a column
                          // that cannot be read raises first, even when the name is unknown too.
                          py::object calc = vpy::this_module().attr("SlopeCalculator")(a["data"], a["column"]);
                          const py::object& method = a["method"];
                          static const char* const kMethods[][2] = {{"sklearn", "calculate_sklearn"},
                                                                    {"scipy", "calculate_scipy"},
                                                                    {"numpy", "calculate_numpy"},
                                                                    {"manual", "calculate_manual"}};
                          // A new method needs a row here and its name in the message below.
                          // "scipy" picks calculate_scipy and so returns four values, where the
                          // other rows give a single slope.
                          for (const auto& [name, attr] : kMethods)
                              if (vpy::eq(method, py::str(name))) return calc.attr(attr)();
                          throw py::value_error("不支持的方法: " + py::cast<std::string>(vpy::format(method, "")) +
                                                "。请选择: 'sklearn', 'scipy', 'numpy', 'manual'");
                      },
                      "The slope of `column` of `data` by one method: \"sklearn\" (default), \"scipy\"\n"
                      "(the tuple of calculate_scipy), \"numpy\" or \"manual\".")
        .finish();
}

}  // namespace grademeter
