// LRMaster.calibrate_model and eval_calibrated_outcome: probability calibration with
// scikit-learn's CalibratedClassifierCV and the Brier scores before and after.
#include "velmora/py/pybind.hpp"
#include "velmora/py/chart_room.hpp"
#include "velmora/py/arrays.hpp"
#include "logitcraft.hpp"
#include "velmora/py/blas_threads.hpp"
#include "velmora/py/calibration.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/pytext.hpp"

namespace logitcraft {

namespace {

py::object column_one(py::handle proba) {
    return proba[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)];
}

py::object calibrate(const vpy::Args& a) {
    py::object calibrated_cv = vpy::import_from("sklearn.calibration", "CalibratedClassifierCV");
    py::object clone = vpy::import_from("sklearn.base", "clone");
    py::object self = a["self"];
    py::object train_df = a["train_df"].is_none() ? self.attr("_data") : a["train_df"];
    py::object estimator = a["model"].is_none() ? self.attr("model") : a["model"];
    const py::object& cv = a["cv"];

    py::object features;
    if (py::hasattr(estimator, "feature_names_in_")) {
        features = estimator.attr("feature_names_in_").attr("tolist")();
    } else if (!self.attr("varlist").is_none()) {
        features = self.attr("varlist");
    } else {
        throw py::value_error(
            "Cannot infer feature list from model. Please provide `varlist` when initializing LRMaster.");
    }

    const bool prefit = vpy::eq(cv, py::str("prefit"));
    if (prefit && !py::hasattr(estimator, "classes_"))
        throw py::value_error("cv='prefit' requires a fitted model with `classes_`. Please pass a fitted LR "
                              "model object or use cv=5 to refit during calibration.");

    // Everything is checked before the estimator is touched. The target as every 0/1
    // target (texts, even of numbers, and dates are refused by name); a text feature
    // fails in the scaler or the calibrator with a text quoting one of its values: the
    // column is named instead.
    py::object raw = vpy::select_columns(train_df, features);
    vpy::check_labels(train_df, self.attr("tgt_name"));
    vpy::checked_number_target(train_df, self.attr("tgt_name"));
    check_features(raw, false);
    py::object cal_x = vpy::read_sample(scored_sample(raw), [&] { return self.attr("_apply_standardizer")(raw); });

    // Parameters reported as "deprecated" by newer releases cannot be fitted as such by
    // older ones: "prefit" repairs the fitted estimator itself, refitting repairs a clone.
    if (py::hasattr(estimator, "get_params")) {
        py::object multi_class = estimator.attr("get_params")().attr("get")("multi_class");
        if (vpy::eq(multi_class, py::str("deprecated"))) {
            if (!prefit) estimator = clone(estimator);
            estimator.attr("set_params")("multi_class"_a = "auto");
        }
    }
    // Numbers and bools held as objects are calibrated on as the plain column of their values.
    py::object y = vpy::plain_target_values(vpy::frame_column(train_df, self.attr("tgt_name")));
    // "prefit" becomes a frozen estimator where the release offers one.
    const vpy::CalibrationArgs cal = vpy::calibration_args(estimator, cv, y);
    py::object calibrator;
    try {
        calibrator = calibrated_cv("estimator"_a = cal.estimator, "method"_a = a["method"], "cv"_a = cal.cv);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        // Releases before 1.2 know the estimator only as base_estimator.
        calibrator = calibrated_cv("base_estimator"_a = cal.estimator, "method"_a = a["method"], "cv"_a = cal.cv);
    }
    // A sample the calibrator cannot be fitted on is told by column; one fit per fold and
    // a small optimisation per calibrator: on one BLAS thread.
    vpy::one_blas_thread([&] {
        vpy::read_sample(training_sample(raw, y, self.attr("tgt_name")), [&] { calibrator.attr("fit")(cal_x, y); });
    });
    self.attr("calibrated_model") = calibrator;
    return self;
}

// The legend text of the calibrated reliability curve: the calibration method the
// calibrator was built with ("Platt" scaling for "sigmoid"), else "Calibrated".
py::str calibrated_label(py::handle calibrator) {
    py::object method = vpy::builtins().attr("getattr")(calibrator, "method", py::none());
    if (!py::isinstance<py::str>(method)) return py::str("Calibrated");
    if (vpy::eq(method, py::str("sigmoid"))) return py::str("Platt");
    if (vpy::eq(method, py::str("isotonic"))) return py::str("Isotonic");
    if (vpy::eq(method, py::str("temperature"))) return py::str("Temperature");
    return py::str("Calibrated");
}

py::object evaluate(const vpy::Args& a) {
    py::object calibration_curve = vpy::import_from("sklearn.calibration", "calibration_curve");
    py::object brier_score_loss = vpy::import_from("sklearn.metrics", "brier_score_loss");
    py::object self = a["self"];
    const py::object& evalset = a["evalset"];
    // The Brier scores and the curves read the target as 0/1 numbers: any other target is
    // refused by name before the model is asked for anything.
    // Numbers and bools held as objects are read as the plain column of their values.
    py::object target = vpy::checked_number_target(evalset, self.attr("tgt_name"));
    // The Brier scores and the curves are sums over every row: a missing target is refused
    // by name, not left to the libraries' words.
    vpy::refuse_missing_target(target, self.attr("tgt_name"));
    py::object y_val = vpy::plain_target_values(target);
    py::object prob_raw = column_one(self.attr("predict_proba")(evalset));
    py::object prob_cal = column_one(self.attr("predict_proba")(evalset, "calibrated_model"_a = true));

    py::object logger = module_attr("logger");
    vpy::log_info(logger, "Raw Brier: " + vpy::str(vpy::format(brier_score_loss(y_val, prob_raw), ".6f")));
    vpy::log_info(logger, "Cal Brier: " + vpy::str(vpy::format(brier_score_loss(y_val, prob_cal), ".6f")));

    py::tuple raw = calibration_curve(y_val, prob_raw, "n_bins"_a = 10);
    py::tuple cal = calibration_curve(y_val, prob_cal, "n_bins"_a = 10);
    if (vpy::truth(a["plot"])) {
        py::module_ plt = vpy::import("matplotlib.pyplot");
        // calibration_curve gives (fraction of positives, mean predicted value).
        plt.attr("plot")(raw[1], raw[0], "s-", "label"_a = "Raw");
        plt.attr("plot")(cal[1], cal[0], "o-", "label"_a = calibrated_label(self.attr("calibrated_model")));
        py::list unit;
        unit.append(0);
        unit.append(1);
        plt.attr("plot")(unit, new_list(unit), "k--", "label"_a = "Perfect");
        plt.attr("xlabel")("Mean Predicted Probability");
        plt.attr("ylabel")("Fraction of Positives");
        plt.attr("legend")();
        vpy::give_room(plt.attr("gcf")());
        plt.attr("show")();
    }
    return py::none();
}

}  // namespace

void add_calibration(vpy::ClassBuilder& cls) {
    cls.method("calibrate_model",
               {vpy::arg("self"), vpy::arg("model", py::none()), vpy::arg("train_df", py::none()),
                vpy::arg("method", "sigmoid"), vpy::arg("cv", 5)},
               calibrate,
               "Fits a CalibratedClassifierCV around `model` (default: the master's) on `train_df`\n"
               "(default: the frame given to set_data) and keeps it as `calibrated_model`. `method`\n"
               "and `cv` go to the calibrator unchanged; cv=\"prefit\" calibrates the fitted estimator\n"
               "without refitting it (scikit-learn 1.6 and later get FrozenEstimator(estimator) and\n"
               "cv=None for it). Returns the master.")
        .method("eval_calibrated_outcome", {vpy::arg("self"), vpy::arg("evalset"), vpy::arg("plot", py::bool_(false))},
                evaluate,
                "Logs the Brier scores of the raw and the calibrated probabilities on `evalset` and,\n"
                "with `plot` true, draws their reliability curves on the current figure and shows it.\n"
                "Returns None.");
}

}  // namespace logitcraft
