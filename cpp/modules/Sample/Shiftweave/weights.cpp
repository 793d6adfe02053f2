// The Shiftweave class: density-ratio and domain-classifier weights, clipped to
// [0.1, 10] and divided by their mean, and the density comparison chart.
#include "velmora/py/pybind.hpp"
#include "velmora/py/chart_room.hpp"
#include "shiftweave.hpp"
#include "velmora/kernels/reject.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/blas_threads.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/feature_checks.hpp"
#include "velmora/py/fonts.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

#include <limits>
#include <string>
#include <utility>

namespace shiftweave {

namespace K = velmora::kernels;

namespace {

constexpr double kLow = 0.1;
constexpr double kHigh = 10.0;

py::object np() { return vpy::this_module().attr("np"); }
py::object plt() { return vpy::this_module().attr("plt"); }
py::object sns() { return vpy::this_module().attr("sns"); }

// The samples are read as numbers by a library fit, which refuses text with a
// message quoting one cell in full. A frame or series gets the binding layer's
// message naming its column; an array (or a list of rows) has no column names, so
// the argument is named with the dtype numpy reads it as. Either is raised with
// the fit's own exception type, and quotes no value. Other errors, and errors
// when both samples read as numbers, pass through unchanged.
template <class Step>
void read_samples(py::handle x_train, py::handle x_oot, Step&& step) {
    try {
        vpy::read_numbers({x_train, x_oot}, step);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
        py::object pandas = vpy::pandas();
        const std::pair<const char*, py::handle> samples[] = {{"X_train", x_train}, {"X_oot", x_oot}};
        for (const auto& [name, x] : samples) {
            if (py::isinstance(x, pandas.attr("DataFrame")) || py::isinstance(x, pandas.attr("Series"))) continue;
            py::object dtype;
            try {
                dtype = np().attr("asarray")(x).attr("dtype");
                np().attr("asarray")(x, "dtype"_a = np().attr("float64"));
                continue;
            } catch (py::error_already_set& inner) {
                if (!inner.matches(PyExc_TypeError) && !inner.matches(PyExc_ValueError)) throw;
            }
            if (!dtype) continue;  // not even an array: the fit's own error stands
            const std::string msg =
                std::string("argument '") + name + "' is not numeric (dtype " + vpy::str(dtype) + ")";
            throw py::type_error(msg);
        }
        throw;
    }
}

// A frame whose label names two columns would be fitted as if they were two features
// (or refused by the library in its own words): refused by name before any fit. So are
// the columns of a frame or series that hold texts (even texts of numbers, which the
// libraries convert), dates or infinities. A sample without rows has no density to
// estimate, no class to tell apart and no curve to draw: refused by its argument's name.
void check_samples(py::handle x_train, py::handle x_oot) {
    vpy::check_unique_labels(x_train);
    vpy::check_unique_labels(x_oot);
    vpy::require_rows(x_train, "X_train");
    vpy::require_rows(x_oot, "X_oot");
    for (py::handle x : {x_train, x_oot}) {
        vpy::SampleParts sample;
        sample.features = x;
        vpy::check_feature_columns(sample, true);
    }
}

// A frame's columns as a float array, taken by position as an array's are (missing
// values, nullable ones too, as NaN); anything else as it is. A column that reads as
// no numbers (categories of texts: the others are refused before) is named.
py::object by_position(py::object x) {
    if (!py::isinstance(x, vpy::pandas().attr("DataFrame"))) return x;
    try {
        return x.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = np().attr("nan"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
        py::object labels = x.attr("columns");
        for (py::ssize_t j = 0; j < py::len(labels); ++j) {
            py::object column = x.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
            try {
                column.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = np().attr("nan"));
            } catch (py::error_already_set& inner) {
                if (!inner.matches(PyExc_TypeError) && !inner.matches(PyExc_ValueError)) throw;
                vpy::raise_column_not_numeric(e, column, labels[py::int_(j)]);
            }
        }
        throw;
    }
}

py::object density_ratio(const vpy::Args& a) {
    py::object kde_cls = vpy::import_from("sklearn.neighbors", "KernelDensity");
    py::object x_train = a["X_train"], x_oot = a["X_oot"];
    check_samples(x_train, x_oot);
    py::object kde_train = kde_cls("kernel"_a = "gaussian", "bandwidth"_a = 0.5);
    py::object kde_oot = kde_cls("kernel"_a = "gaussian", "bandwidth"_a = 0.5);
    // A text column fails in the estimates with a text quoting one of its values:
    // the column, or the argument, is named instead.
    read_samples(x_train, x_oot, [&] {
        kde_train.attr("fit")(x_train);
        kde_oot.attr("fit")(x_oot);
    });
    // Both densities are evaluated at the training rows.
    vpy::DoubleColumn log_train = vpy::read_doubles(kde_train.attr("score_samples")(x_train));
    vpy::DoubleColumn log_oot = vpy::read_doubles(kde_oot.attr("score_samples")(x_train));
    py::array_t<double> w = vpy::new_doubles(log_train.size);
    K::density_ratio_weights(log_oot.data, log_train.data, static_cast<std::size_t>(log_train.size), kLow, kHigh,
                             vpy::mutable_data(w));
    return w;
}

py::object domain_classifier(const vpy::Args& a) {
    py::object lr_cls = vpy::import_from("sklearn.linear_model", "LogisticRegression");
    py::object x_train = a["X_train"], x_oot = a["X_oot"];
    check_samples(x_train, x_oot);
    const py::ssize_t n_train = py::len(x_train), n_oot = py::len(x_oot);
    // Both samples' rows in one array of floats: numpy would stack a column of pandas' nullable
    // numbers as objects holding pd.NA, which the fit refuses in Python's words where a float
    // column's missing value gets the library's refusal of NaN.
    py::object x_combined = np().attr("vstack")(py::make_tuple(by_position(x_train), by_position(x_oot)));
    py::object y_domain =
        np().attr("concatenate")(py::make_tuple(np().attr("zeros")(n_train), np().attr("ones")(n_oot)));
    py::object clf = lr_cls("C"_a = 1.0, "max_iter"_a = 1000, "random_state"_a = 42);
    // A text column fails in the fit with a text quoting one of its values: the column, or
    // the argument, is named instead.
    // Probability of the OOT class (label 1.0) at every training row, read from the stacked
    // array the classifier was fitted on (a frame would make scikit-learn warn of its names).
    // A small fit: on one BLAS thread.
    py::object proba = vpy::one_blas_thread([&] {
        read_samples(x_train, x_oot, [&] { clf.attr("fit")(x_combined, y_domain); });
        return clf.attr("predict_proba")(x_combined[py::slice(py::int_(0), py::int_(n_train), py::none())]);
    });
    vpy::DoubleColumn p_oot = vpy::read_doubles(proba[py::make_tuple(vpy::builtins().attr("slice")(py::none()), 1)]);
    py::array_t<double> w = vpy::new_doubles(p_oot.size);
    K::odds_weights(p_oot.data, static_cast<std::size_t>(p_oot.size), 1e-10, kLow, kHigh, vpy::mutable_data(w));
    return w;
}

py::object fit(const vpy::Args& a) {
    py::object self = a["self"], x_train = a["X_train"], x_oot = a["X_oot"];
    check_samples(x_train, x_oot);
    py::object method = self.attr("method");
    py::object weights;
    if (vpy::eq(method, py::str("density_ratio"))) {
        weights = self.attr("estimate_density_ratio")(x_train, x_oot);
    } else if (vpy::eq(method, py::str("covariate_shift"))) {
        weights = self.attr("covariate_shift_weighting")(x_train, x_oot);
    } else {
        // Any other method: the average of both estimators.
        py::object w1 = self.attr("estimate_density_ratio")(x_train, x_oot);
        py::object w2 = self.attr("covariate_shift_weighting")(x_train, x_oot);
        vpy::DoubleColumn c1 = vpy::read_doubles(w1), c2 = vpy::read_doubles(w2);
        if (c1.size == c2.size) {
            py::array_t<double> avg = vpy::new_doubles(c1.size);
            K::mean_of_two(c1.data, c2.data, static_cast<std::size_t>(c1.size), vpy::mutable_data(avg));
            weights = avg;
        } else {
            // Vectors of other lengths (an overridden estimator): numpy's own broadcasting and errors.
            weights = (w1 + w2) / py::float_(2.0);
        }
    }
    self.attr("sample_weights") = weights;
    return self;
}

py::object compare_chart(const vpy::Args& a) {
    py::object x_train = a["X_train"], x_oot = a["X_oot"];
    py::object features = a["features"], n_features = a["n_features"];
    // Refused before anything is drawn.
    check_samples(x_train, x_oot);
    // The panels pick columns by position, which a frame's labels do not take. Two
    // frames are paired by label first when every training label is an OOT label
    // (in another order, or beside other OOT columns); otherwise by position.
    py::object frame_type = vpy::pandas().attr("DataFrame");
    if (py::isinstance(x_train, frame_type) && py::isinstance(x_oot, frame_type)) {
        py::object train_labels = x_train.attr("columns"), oot_labels = x_oot.attr("columns");
        py::object at = oot_labels.attr("get_indexer")(train_labels);
        if (!vpy::truth(train_labels.attr("equals")(oot_labels)) && vpy::truth(at.attr("__ge__")(0).attr("all")()))
            x_oot = x_oot.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), at)];
    }
    x_train = by_position(x_train);
    x_oot = by_position(x_oot);
    py::object builtins = vpy::builtins();
    if (features.is_none()) {
        // The n_features columns of largest training variance, largest last.
        // A missing value leaves a column's variance to its other values (numpy's var
        // would make it NaN, which sorts above every variance); a column without a
        // value has none and ranks last (nanvar warns of it, and gives NaN).
        py::object warnings = vpy::import("warnings");
        py::object variances = vpy::within(warnings.attr("catch_warnings")(), [&] {
            warnings.attr("simplefilter")("ignore", vpy::builtins().attr("RuntimeWarning"));
            return np().attr("nanvar")(x_train, "axis"_a = 0);
        });
        variances = np().attr("where")(np().attr("isnan")(variances), -std::numeric_limits<double>::infinity(),
                                       variances);
        py::object order = np().attr("argsort")(variances);
        features = order[builtins.attr("slice")(-n_features, py::none())];
    }
    py::object p = plt();
    py::object figsize = py::make_tuple(py::int_(5) * n_features, 4);
    py::tuple fig_axes = p.attr("subplots")(1, n_features, "figsize"_a = figsize);
    py::object axes = fig_axes[1];
    const bool many = vpy::lt(py::int_(1), n_features);
    py::object every_row = builtins.attr("slice")(py::none());
    py::ssize_t idx = 0;
    for (py::handle feature_idx : features[builtins.attr("slice")(n_features)]) {
        py::object ax = many ? py::object(axes[py::int_(idx)]) : axes;
        py::object column = py::make_tuple(every_row, feature_idx);
        sns().attr("kdeplot")(x_train[column], "ax"_a = ax, "label"_a = "Train", "fill"_a = true, "alpha"_a = 0.5);
        sns().attr("kdeplot")(x_oot[column], "ax"_a = ax, "label"_a = "OOT", "fill"_a = true, "alpha"_a = 0.5);
        ax.attr("set_title")(py::str("Feature ") + py::str(vpy::format(feature_idx, "")));
        ax.attr("legend")();
        ax.attr("set_xlabel")("Value");
        ax.attr("set_ylabel")("Density");
        ++idx;
    }
    p.attr("tight_layout")();
    // Texts the rule turns or breaks after the layout: the figure grows to hold them.
    vpy::give_room(p.attr("gcf")());
    // Shown and left open: under a non-interactive backend the open figure is
    // the only way to keep the picture (plt.savefig after the call).
    p.attr("show")();
    return py::none();
}

}  // namespace

void bind_weights(py::module_& m) {
    vpy::ClassBuilder(m, "Shiftweave",
                      "Covariate-shift sample weights.\n\n"
                      "Weights the rows of a training sample so that it resembles an out-of-time (OOT)\n"
                      "sample: by the ratio of two Gaussian kernel density estimates, by the odds of a\n"
                      "logistic domain classifier, or by the average of both. Weights are clipped to\n"
                      "[0.1, 10] and divided by their mean, so they average 1.\n\n"
                      "Attributes:\n"
                      "    method: The weighting method.\n"
                      "    sample_weights: Weights of the last fit (None before).\n"
                      "    feature_importances: Not set by any operation (None).")
        .method("__init__", {vpy::arg("self"), vpy::arg("method", "density_ratio")},
                [](const vpy::Args& a) -> py::object {
                    py::object self = a["self"];
                    self.attr("method") = a["method"];
                    self.attr("sample_weights") = py::none();
                    self.attr("feature_importances") = py::none();
                    return py::none();
                },
                "Initialize Shiftweave.\n\n"
                "Args:\n"
                "    method: Weighting method: 'density_ratio', 'covariate_shift' or 'kl_divergence'.\n"
                "        'density_ratio' uses the density ratio, 'covariate_shift' the domain\n"
                "        classifier, any other value the average of both.")
        .method("fit", {vpy::arg("self"), vpy::arg("X_train"), vpy::arg("X_oot"), vpy::arg("y_train", py::none())}, fit,
                "Compute the sample weights of the training rows.\n\n"
                "Args:\n"
                "    X_train: Training features (2-D, numeric).\n"
                "    X_oot: Out-of-time features, same columns.\n"
                "    y_train: Not used.\n\n"
                "Returns:\n"
                "    self")
        .method("estimate_density_ratio", {vpy::arg("self"), vpy::arg("X_train"), vpy::arg("X_oot")}, density_ratio,
                "Weights from the density ratio p_oot(x) / p_train(x) at the training rows.\n\n"
                "Both densities are Gaussian kernel density estimates with bandwidth 0.5 over all\n"
                "columns; the ratio is clipped to [0.1, 10] and divided by its mean.\n\n"
                "Returns:\n"
                "    Array of one weight per training row.")
        .method("covariate_shift_weighting", {vpy::arg("self"), vpy::arg("X_train"), vpy::arg("X_oot")},
                domain_classifier,
                "Weights from a domain classifier.\n\n"
                "A logistic regression (C=1.0, max_iter=1000, random_state=42) learns to tell OOT rows\n"
                "(1) from training rows (0); a training row's weight is the odds p / (1 - p + 1e-10) of\n"
                "OOT membership, clipped to [0.1, 10] and divided by its mean.\n\n"
                "Returns:\n"
                "    Array of one weight per training row.")
        .method("get_weights", {vpy::arg("self")},
                [](const vpy::Args& a) -> py::object { return a["self"].attr("sample_weights"); },
                "The weights of the last fit (the stored array itself), or None before any fit.")
        .method("visualize_distribution_comparison",
                {vpy::arg("self"), vpy::arg("X_train"), vpy::arg("X_oot"), vpy::arg("features", py::none()),
                 vpy::arg("n_features", 5)},
                [](const vpy::Args& a) { return vpy::closing_new_figures([&] { return compare_chart(a); }); },
                "Show density curves of the training and OOT samples, one panel per feature.\n\n"
                "Args:\n"
                "    X_train: Training features (2-D numpy array, or a frame: its columns as floats).\n"
                "    X_oot: Out-of-time features (2-D numpy array or frame). Two frames are paired by\n"
                "        column label when every training label is an OOT label, else by position.\n"
                "    features: Column positions to draw; None takes the n_features columns of\n"
                "        largest training variance, in ascending order of variance.\n"
                "    n_features: Number of panels (and most columns drawn).\n\n"
                "The figure is shown and left open, so it can still be saved with plt.savefig.")
        .finish();
}

}  // namespace shiftweave
