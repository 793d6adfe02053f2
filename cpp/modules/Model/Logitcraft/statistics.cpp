// Log-likelihood, information criteria and the Wald coefficient summary of a fitted
// two-class logistic regression on a sample, without refitting it.
#include "velmora/py/pybind.hpp"
#include "logitcraft.hpp"
#include "velmora/kernels/logit_stats.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/blas_threads.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"

#include <cmath>
#include <string>

namespace logitcraft {

namespace {

namespace kn = velmora::kernels;

// What the model is asked for its probabilities: the frame `x` itself when the model was
// fitted on a frame of these columns, in this order, else the plain array of `x`. scikit-learn
// warns when a model fitted on a frame is given an array and when one fitted on an array is
// given a frame; both hold the same numbers.
py::handle prediction_input(py::handle model, py::handle x, py::handle x_array) {
    if (!py::hasattr(x, "columns") || !py::hasattr(model, "feature_names_in_")) return x_array;
    if (!vpy::eq(new_list(x.attr("columns")), new_list(model.attr("feature_names_in_")))) return x_array;
    return x;
}

// Column 1 (the probability of target 1) of the model's predict_proba.
py::object bad_probability(py::handle model, py::handle x, py::handle x_array) {
    py::object proba = model.attr("predict_proba")(prediction_input(model, x, x_array));
    return proba[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)];
}

bool plain_numeric_vector(py::handle a) {
    if (!py::isinstance<py::array>(a)) return false;
    py::array arr = py::reinterpret_borrow<py::array>(a);
    if (arr.ndim() != 1) return false;
    const char kind = arr.dtype().kind();
    return kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f';
}

// The same sum written with numpy, for targets the kernel does not take (another
// shape, text, objects): numpy broadcasts or raises as it does.
double log_likelihood_by_numpy(py::handle y, py::handle p) {
    py::module_ np = vpy::numpy();
    py::object q = np.attr("clip")(p, kn::kProbFloor, kn::kProbCeil);
    py::object one = py::int_(1);
    py::object terms = y * np.attr("log")(q) + (one - y) * np.attr("log")(one - q);
    return vpy::as_double(np.attr("sum")(terms));
}

// The target as a plain array; pandas' nullable numbers (Int8 .. Float64, boolean) as
// float64 with their missing values as NaN, the array of the same column of floats;
// numbers and bools held as objects as the plain column of their values.
py::object target_array(py::handle y) {
    py::object ya = as_plain_array(vpy::plain_target_values(y));
    if (py::isinstance<py::array>(ya) || !py::hasattr(ya, "to_numpy") || !py::hasattr(ya, "dtype")) return ya;
    if (!vpy::truth(vpy::pandas().attr("api").attr("types").attr("is_numeric_dtype")(ya.attr("dtype")))) return ya;
    return ya.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = vpy::numpy().attr("nan"));
}

double log_likelihood(py::handle model, py::handle x, py::handle y) {
    py::object xa = as_plain_array(x);
    py::object ya = target_array(y);
    py::object p = bad_probability(model, x, xa);
    if (!plain_numeric_vector(ya) || !plain_numeric_vector(p) || py::len(ya) != py::len(p))
        return log_likelihood_by_numpy(ya, p);
    vpy::DoubleColumn yc = vpy::read_doubles(ya);
    vpy::DoubleColumn pc = vpy::read_doubles(p);
    double ll;
    {
        // Plain memory only: both columns are kept alive by yc and pc.
        py::gil_scoped_release release;
        ll = kn::bernoulli_log_likelihood(yc.data, pc.data, static_cast<std::size_t>(pc.size));
    }
    return ll;
}

// Feature coefficients plus one intercept term, whatever the model's intercept setting.
double parameter_count(py::handle model) {
    py::tuple shape = model.attr("coef_").attr("shape");
    return vpy::as_double(shape[1]) + 1.0;
}

double log_likelihood_of(py::handle model, py::handle x, py::handle y) {
    return vpy::as_double(module_attr("_compute_log_likelihood")(model, x, y));
}

// X' diag(w) X of the design [1, x], w = p(1-p), as a fresh (m+1) x (m+1) array.
py::object information_matrix(py::handle x_array, py::handle p) {
    py::module_ np = vpy::numpy();
    py::array_t<double, py::array::c_style> xc =
        np.attr("ascontiguousarray")(x_array, "dtype"_a = np.attr("float64"));
    if (xc.ndim() == 1) xc = xc.attr("reshape")(-1, 1);
    const std::size_t n = static_cast<std::size_t>(xc.shape(0));
    const std::size_t m = static_cast<std::size_t>(xc.shape(1));
    vpy::DoubleColumn pc = vpy::read_doubles(p);
    if (static_cast<std::size_t>(pc.size) != n)
        throw py::value_error("the model gave " + std::to_string(pc.size) + " probabilities for " +
                              std::to_string(n) + " rows");
    const py::ssize_t k = static_cast<py::ssize_t>(m + 1);
    py::array_t<double> info({k, k});
    double* out = info.mutable_data();
    const double* xd = xc.data();
    {
        // Plain memory only: xc, pc and info own the buffers for the whole block.
        py::gil_scoped_release release;
        kn::logit_information(xd, pc.data, n, m, out);
    }
    return std::move(info);
}

py::object inverse_or_pinv(py::handle info) {
    py::module_ linalg = vpy::import("numpy.linalg");
    try {
        return linalg.attr("inv")(info);
    } catch (py::error_already_set& e) {
        if (!e.matches(linalg.attr("LinAlgError"))) throw;
        return linalg.attr("pinv")(info);
    }
}

py::object summary_names(py::handle model, py::handle x, py::handle feature_names) {
    if (!feature_names.is_none()) return py::reinterpret_borrow<py::object>(feature_names);
    if (py::hasattr(x, "columns")) return new_list(x.attr("columns"));
    if (py::hasattr(model, "feature_names_in_")) return new_list(model.attr("feature_names_in_"));
    py::tuple shape = x.attr("shape");
    const py::ssize_t m = py::cast<py::ssize_t>(shape[1]);
    py::list made;
    for (py::ssize_t i = 0; i < m; ++i) made.append("x" + std::to_string(i));
    return made;
}

py::object wald_summary(py::handle model, py::handle x, py::handle y, py::handle feature_names) {
    py::module_ stats = vpy::import("scipy.stats");
    py::object names = summary_names(model, x, feature_names);
    py::object xa = as_plain_array(x);
    as_plain_array(y);  // the target takes no part in the statistics
    py::object p = bad_probability(model, x, xa);
    py::object cov = inverse_or_pinv(information_matrix(xa, p));

    py::module_ np = vpy::numpy();
    py::object intercept = model.attr("intercept_")[py::int_(0)];
    py::object b = np.attr("concatenate")(
        py::make_tuple(np.attr("array")(py::make_tuple(intercept), "dtype"_a = "float64"),
                       model.attr("coef_")[py::int_(0)]));
    py::object se = np.attr("sqrt")(np.attr("diag")(cov));
    py::object z = b / se;
    py::object p_value = py::float_(2.0) * (py::float_(1.0) - stats.attr("norm").attr("cdf")(np.attr("abs")(z)));
    py::object half_width = py::float_(1.96) * se;

    py::list labels;
    labels.append("Intercept");
    py::object index = labels + names;  // a tuple of names fails here as list + tuple does

    py::dict cols;
    cols["coef"] = b;
    cols["std_err"] = se;
    cols["z"] = z;
    cols["p_value"] = p_value;
    cols["ci_lower"] = b - half_width;
    cols["ci_upper"] = b + half_width;
    return vpy::pandas().attr("DataFrame")(cols, "index"_a = index);
}

// The 0/1 target `y` of a likelihood, checked before the model is asked for its
// probabilities: values other than 0 and 1 (2, -1, an infinity) would be taken as
// weights by the sum. Missing values pass: the likelihood is then missing.
void check_likelihood_target(py::handle y) {
    const std::string levels = vpy::levelled_columns_text(y, "y", "a target is one column");
    if (!levels.empty()) throw py::value_error(levels);
    check_zero_one_target(y, "y");
}

// The target of an information criterion, which sums over every row as the fit does:
// a missing value is refused by name as the fit refuses it, not answered with NaN.
void check_criterion_target(py::handle y) {
    check_likelihood_target(y);
    if (y.is_none()) return;
    vpy::refuse_missing_target(y, target_label(y, "y"));
}

// The sample `x` of a statistic, checked before the model is asked for anything: a
// repeated label, texts (even of numbers), dates and infinities are refused by name, and
// so is a sample without rows, of which no statistic is made.
void check_statistic_sample(py::handle x) {
    // The statistics name their terms by the model's features, labels of one level.
    const std::string levels = vpy::levelled_columns_text(x, "x", "the statistics name features by labels of one level");
    if (!levels.empty()) throw py::value_error(levels);
    vpy::check_unique_labels(x);
    check_features(x, true);
    vpy::require_rows(x, "x");
}

}  // namespace

void bind_statistics(py::module_& m) {
    vpy::def(m, "get_lr_statsmodel_summary",
             {vpy::arg("model"), vpy::numbers_only(vpy::arg("x")), vpy::arg("y"),
              vpy::names_arg("feature_names", py::none())},
             [](const vpy::Args& a) -> py::object {
                 // Every column of a frame `x` is a feature: a repeated label is refused, as are
                 // texts, dates and infinities; a target given is checked though not used, as
                 // the target of the criteria (the rows a summary describes hold one each).
                 check_statistic_sample(a["x"]);
                 check_criterion_target(a["y"]);
                 // A text column of `x` is named instead of quoted.
                 return vpy::one_blas_thread([&] {
                     return vpy::read_numbers(
                         {a["x"]}, [&] { return wald_summary(a["model"], a["x"], a["y"], a["feature_names"]); });
                 });
             },
             "Wald statistics of a fitted two-class logistic regression on the sample `x`: one row\n"
             "per term, \"Intercept\" first, with columns \"coef\", \"std_err\", \"z\", \"p_value\"\n"
             "(two-sided, normal), \"ci_lower\" and \"ci_upper\" (coef -/+ 1.96 std_err). The\n"
             "covariance is the inverse of X'WX at the fitted probabilities (pseudo-inverse when it\n"
             "is singular); no penalty term enters it. `y` is not used, though checked as the\n"
             "criteria's target: 0/1, no missing value. Row names: `feature_names`,\n"
             "else the columns of `x`, else the model's feature_names_in_, else x0, x1, ...");

    vpy::def(m, "_compute_log_likelihood", {vpy::arg("model"), vpy::numbers_only(vpy::arg("x")), vpy::arg("y")},
             [](const vpy::Args& a) -> py::object {
                 check_statistic_sample(a["x"]);
                 check_likelihood_target(a["y"]);
                 // A text column of `x` is named instead of quoted.
                 return py::float_(vpy::one_blas_thread([&] {
                     return vpy::read_numbers({a["x"]}, [&] { return log_likelihood(a["model"], a["x"], a["y"]); });
                 }));
             },
             "Bernoulli log-likelihood of the 0/1 target `y` under the model's probabilities on\n"
             "`x`, clipped into [1e-15, 1 - 1e-15]. Returns a float.");

    vpy::def(m, "compute_aic", {vpy::arg("model"), vpy::numbers_only(vpy::arg("x")), vpy::arg("y")},
             [](const vpy::Args& a) -> py::object {
                 check_statistic_sample(a["x"]);
                 check_criterion_target(a["y"]);
                 const double ll =
                     vpy::one_blas_thread([&] { return log_likelihood_of(a["model"], a["x"], a["y"]); });
                 const double k = parameter_count(a["model"]);
                 return py::float_(2.0 * k - 2.0 * ll);
             },
             "Akaike's information criterion 2k - 2LL of the model on the sample, k the number of\n"
             "feature coefficients plus one. Lower is better.");

    vpy::def(m, "compute_bic", {vpy::arg("model"), vpy::numbers_only(vpy::arg("x")), vpy::arg("y")},
             [](const vpy::Args& a) -> py::object {
                 check_statistic_sample(a["x"]);
                 check_criterion_target(a["y"]);
                 py::object xa = as_plain_array(a["x"]);
                 const double n = vpy::as_double(py::tuple(xa.attr("shape"))[0]);
                 const double ll =
                     vpy::one_blas_thread([&] { return log_likelihood_of(a["model"], a["x"], a["y"]); });
                 const double k = parameter_count(a["model"]);
                 return py::float_(k * std::log(n) - 2.0 * ll);
             },
             "Schwarz's (Bayesian) information criterion k ln(n) - 2LL of the model on the sample\n"
             "of n rows, k the number of feature coefficients plus one. Lower is better.");
}

}  // namespace logitcraft
