// LRMaster: construction, the standardizer, training, prediction, summaries,
// information criteria and clone.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "logitcraft.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/sample_checks.hpp"

namespace logitcraft {

// The features `raw` read for scoring, as read_sample looks at them.
vpy::SampleParts scored_sample(py::handle raw) {
    // Fields not set here, such as the target and the fitting flag, keep their defaults;
    // training_sample builds on that and fills them in for a fit.
    vpy::SampleParts sample;
    sample.features = raw;
    sample.name = "data";
    return sample;
}

// The features `raw` and the target `y` (labelled `tgt_name`) of a fit.
vpy::SampleParts training_sample(py::handle raw, py::handle y, py::handle tgt_name) {
    // Starting from the scoring sample gives a fit the same features and the same name "data", so
    // both kinds of step describe the frame alike. Only the target, its label and the fitting flag
    // are added.
    vpy::SampleParts sample = scored_sample(raw);
    sample.target = y;
    sample.target_label = tgt_name;
    sample.fitting = true;
    return sample;
}

void check_features(py::handle raw, bool refuse_infinite) {
    // With `refuse_infinite` false an infinity passes this check and is met later, when the scaler
    // or the model reads the features inside read_sample. The steps of the master all pass false.
    vpy::check_feature_columns(scored_sample(raw), refuse_infinite);
}

py::object target_label(py::handle y, const char* unnamed) {
    // A list has no `name` and an unnamed Series has the name None; both end up as `unnamed`. The
    // test is for None and not for truth, so a column labelled 0 keeps its label.
    py::object label = py::getattr(y, "name", py::none());
    if (label.is_none()) label = py::str(unnamed);
    return label;
}

void check_zero_one_target(py::handle y, const char* unnamed, bool refuse_texts) {
    if (y.is_none()) return;  // no target: an overridden statistic may need none
    py::object label = target_label(y, unnamed);
    // A Series or an array is checked as it stands, since it has a dtype. Anything else goes
    // through numpy first: the list [0, 1, 1] becomes an integer array, so the checks below always
    // get an object with a dtype.
    py::object col = py::hasattr(y, "dtype") ? py::reinterpret_borrow<py::object>(y) : vpy::numpy().attr("asarray")(y);
    // The kind of the column is checked before its values, so a column of the wrong kind is told
    // as such before the 0/1 comparison. `refuse_texts` switches off only the middle check; the
    // other two run in either case.
    vpy::refuse_target_kind(col, label);
    if (refuse_texts) vpy::check_target_reads_as_numbers(col, label);
    vpy::check_binary_target(col, label);
}

void raise_training_problem(const py::error_already_set& e, py::handle data, py::handle varlist, py::handle tgt_name) {
    // Both start as None so that a part that cannot be found is simply absent from the sample. If
    // `data` lacks the target column, `y` stays None and only the features are looked at.
    py::object raw = py::none(), y = py::none();
    try {
        py::object columns = data.attr("columns");
        if (vpy::truth(columns.attr("__contains__")(tgt_name))) y = vpy::frame_column(data, tgt_name);
        // Only labels that exist are selected, because selecting a missing one could raise a
        // second error in place of the reason looked for. With varlist ["a", "b"] and a frame that
        // holds only "a", the sample is the column "a".
        py::list present;
        for (py::handle label : varlist)
            if (vpy::truth(columns.attr("__contains__")(label))) present.append(label);
        raw = vpy::select_columns(data, present);
    } catch (py::error_already_set&) {
        // A sample that cannot be looked at is told by the library's own error.
        throw e;
    }
    // The function is declared [[noreturn]], so this call has to end in an exception on every
    // path. It gets the original error `e` together with the unscaled sample rebuilt above.
    vpy::raise_sample_problem(e, training_sample(raw, y, tgt_name));
}

namespace {

// `value`, or the instance attribute `name` when value is None.
py::object or_attr(py::handle value, py::handle self, const char* name) {
    // None alone means "use the stored value"; an empty list is a value and is returned as given.
    // The handle does not own its object, so a new reference is taken for the result.
    if (!value.is_none()) return py::reinterpret_borrow<py::object>(value);
    return self.attr(name);
}

// The features `raw` in the model's space (scaled when a standardizer is fitted).
py::object model_features(py::handle self, py::handle raw) { return self.attr("_apply_standardizer")(raw); }

vpy::Impl predict_with(const char* method) {
    // The closure keeps the pointer `method`, not a copy of the text, so callers must pass a
    // string that outlives the class; the callers below pass literals. The same name is called on
    // the model or on the calibrator.
    return [method](const vpy::Args& a) -> py::object {
        py::object self = a["self"];
        py::object varlist = or_attr(a["varlist"], self, "varlist");
        py::object raw = vpy::select_columns(a["data"], varlist);
        check_features(raw, false);
        // A feature the scaler or the model cannot read (text, dates, a missing or an
        // infinite value) fails in the library's words: the column is named instead.
        return vpy::read_sample(scored_sample(raw), [&]() -> py::object {
            // Scaling happens inside the callback, so a failure of the scaler is told by column
            // just like a failure of the model. read_sample holds `raw`, the values before
            // scaling.
            py::object x = model_features(self, raw);
            // The argument is a flag, while the attribute of the same name holds the classifier
            // itself. That attribute is None until calibrate_model has run, so calibration must
            // come first. The classifier gets the scaled `x` because calibrate_model fitted it on
            // features passed through the same _apply_standardizer.
            if (vpy::truth(a["calibrated_model"])) {
                py::object calibrated = self.attr("calibrated_model");
                module_attr("_patch_calibrated_model")(calibrated);
                return calibrated.attr(method)(x);
            }
            return self.attr("model").attr(method)(x);
        });
    };
}

// get_statsmodel_summary / get_aic / get_bic: the master's model on a sample.
vpy::Impl statistic_with(const char* function, bool named_rows) {
    // As in predict_with, `function` is kept as a pointer and must be a literal or live as long.
    // The name is resolved through module_attr at each call and not at binding, so a replaced
    // compute_aic takes effect at once.
    return [function, named_rows](const vpy::Args& a) -> py::object {
        py::object self = a["self"];
        // Each of the three falls back on its own: a call may pass a new frame and still use the
        // stored varlist and target name. The stored frame is the one last given to set_data or
        // fit.
        py::object data = or_attr(a["data"], self, "_data");
        py::object varlist = or_attr(a["varlist"], self, "varlist");
        py::object tgt_name = or_attr(a["tgt_name"], self, "tgt_name");
        py::object raw = vpy::select_columns(data, varlist);
        check_features(raw, false);
        // As for the predictions: a feature the libraries cannot read is named.
        py::object x = vpy::read_sample(scored_sample(raw), [&] { return model_features(self, raw); });
        // The target is read only after the features have been checked and scaled, so when both
        // are bad the error is about the features.
        py::object y = vpy::checked_target_column(data, tgt_name);
        py::object fn = module_attr(function);
        // And so is a target that is not 0/1 numbers.
        vpy::SampleParts sample = scored_sample(raw);
        // The target is added by hand instead of through training_sample because that would also
        // set `fitting`, and here an existing model is evaluated, not fitted.
        sample.target = y;
        sample.target_label = tgt_name;
        return vpy::read_sample(sample, [&]() -> py::object {
            // Only the summary receives `feature_names`; the AIC and BIC functions are called with
            // three positional arguments, so a replacement for them need not accept that keyword.
            if (named_rows) return fn(self.attr("model"), x, y, "feature_names"_a = varlist);
            return fn(self.attr("model"), x, y);
        });
    };
}

std::vector<vpy::Param> sample_params() {
    // The three optional parameters default to None, which or_attr turns into the stored attribute
    // at call time. A default taken here would be fixed when the class is built.
    return {vpy::arg("self"), vpy::arg("data", py::none()), vpy::names_arg("varlist", py::none()),
            vpy::arg("tgt_name", py::none())};
}

}  // namespace

void add_master_setup(vpy::ClassBuilder& cls) {
    cls.method("__init__",
               {vpy::arg("self"), vpy::arg("params", py::none()), vpy::arg("model", py::none()),
                vpy::names_arg("varlist", py::none()), vpy::arg("tgt_name", py::none()),
                vpy::arg("standardize", py::bool_(false)), vpy::arg("scaler", py::none())},
               [](const vpy::Args& a) -> py::object {
                   py::object self = a["self"];
                   // The parameters are sanitized once here, and fit hands the stored result to
                   // lr_model without another pass.
                   self.attr("params") = module_attr("_sanitize_lr_params")(a["params"]);
                   // A model given here can predict without a call to fit, provided a varlist is
                   // stored or passed with the call.
                   self.attr("model") = a["model"];
                   self.attr("calibrated_model") = py::none();
                   self.attr("varlist") = a["varlist"];
                   self.attr("tgt_name") = a["tgt_name"];
                   self.attr("_data") = py::none();
                   self.attr("standardize") = a["standardize"];
                   // The prototype is kept by reference, and _make_scaler clones it for each fit,
                   // so the caller's object never takes on fitted state.
                   self.attr("_scaler_proto") = a["scaler"];
                   // `standardize` is the wish and `standardizer` the fitted scaler. While the
                   // latter is None, _apply_standardizer returns features unchanged, whatever
                   // `standardize` says.
                   self.attr("standardizer") = py::none();
                   return py::none();
               },
               "`params`: LogisticRegression keyword arguments (copied and sanitized); `model`: a\n"
               "fitted logistic regression to wrap; `varlist`, `tgt_name`: its feature columns and\n"
               "target column; `standardize`: fit a scaler on the training features; `scaler`: the\n"
               "scaler prototype (cloned, never fitted), None for StandardScaler.")
        .method("_make_scaler", {vpy::arg("self")},
                [](const vpy::Args& a) -> py::object {
                    py::object standard = vpy::import_from("sklearn.preprocessing", "StandardScaler");
                    py::object proto = a["self"].attr("_scaler_proto");
                    // scikit-learn's clone copies the settings but not what was learned, so even a
                    // prototype that was already fitted yields an unfitted scaler.
                    if (!proto.is_none()) return vpy::import_from("sklearn.base", "clone")(proto);
                    return standard();
                },
                "A new, unfitted scaler: a clone of the prototype, or a StandardScaler.")
        .method("_fit_standardizer", {vpy::arg("self"), vpy::arg("x")},
                [](const vpy::Args& a) -> py::object {
                    py::object self = a["self"];
                    if (!vpy::truth(self.attr("standardize"))) {
                        self.attr("standardizer") = py::none();
                        return a["x"];
                    }
                    // The scaler is made through the instance, so a subclass that overrides
                    // _make_scaler decides which one is fitted.
                    py::object scaler = self.attr("_make_scaler")();
                    scaler.attr("fit")(a["x"]);
                    // The scaler must be stored before the next line, since _apply_standardizer
                    // reads it from the master. Storing it only after its fit means that a failed
                    // fit leaves the earlier standardizer in place.
                    self.attr("standardizer") = scaler;
                    return self.attr("_apply_standardizer")(a["x"]);
                },
                "Fits a new scaler on `x` and returns `x` scaled by it; without standardization the\n"
                "standardizer is cleared and `x` comes back unchanged.")
        .method("_apply_standardizer", {vpy::arg("self"), vpy::arg("x")},
                [](const vpy::Args& a) -> py::object {
                    py::object scaler = a["self"].attr("standardizer");
                    const py::object& x = a["x"];
                    // The very object comes back here, not a copy, so callers must not change the
                    // result in place.
                    if (scaler.is_none()) return x;
                    py::object scaled = scaler.attr("transform")(x);
                    // A scaler usually returns a bare array, so labels are put back. Without the
                    // index, rows labelled 7 and 9 would become 0 and 1 and no longer line up with
                    // a target that still carries 7 and 9.
                    if (py::hasattr(x, "columns"))
                        return vpy::pandas().attr("DataFrame")(scaled, "columns"_a = x.attr("columns"),
                                                               "index"_a = x.attr("index"));
                    return scaled;
                },
                "`x` in the scaled space (a new frame with the same columns and index for a frame),\n"
                "or `x` itself when no standardizer is fitted.")
        .method("set_data", {vpy::arg("self"), vpy::arg("data")},
                [](const vpy::Args& a) -> py::object {
                    a["self"].attr("_data") = a["data"];
                    // Returning the master allows chained calls, such as set_data followed by
                    // calibrate_model, which takes this frame when `train_df` is None.
                    return a["self"];
                },
                "Keeps `data` (not copied) as the default frame of summaries and calibration.")
        .method("fit",
                {vpy::arg("self"), vpy::arg("data"), vpy::names_arg("varlist"), vpy::arg("tgt_name"),
                 vpy::arg("val_data", py::none()), vpy::names_arg("val_varlist", py::none()),
                 vpy::arg("val_tgt_name", py::none())},
                [](const vpy::Args& a) -> py::object {
                    // The steps run in a fixed order: check the input, keep the names and the
                    // frame, fit the scaler, scale the validation features with it, then train.
                    // Each later step relies on what the earlier ones stored.
                    py::object self = a["self"];
                    const py::object& data = a["data"];
                    // No feature, no model: refused by name before anything is kept or fitted.
                    vpy::require_name_list(a["varlist"], "varlist");
                    if (PyList_Check(a["varlist"].ptr()) && py::len(a["varlist"]) == 0)
                        throw py::value_error("varlist is empty: a model needs at least one feature");
                    vpy::require_columns(data, "data", a["varlist"], "varlist");
                    vpy::require_columns(data, "data", a["tgt_name"], "tgt_name");
                    // A target other than 0/1 is refused before anything is kept or fitted.
                    vpy::checked_target_column(data, a["tgt_name"]);
                    // The validation target is checked only when both the frame and its label are
                    // given. Either one alone leaves `val_y` as None further down, so there is
                    // nothing to check.
                    if (!a["val_data"].is_none() && !a["val_tgt_name"].is_none())
                        vpy::checked_target_column(a["val_data"], a["val_tgt_name"]);
                    py::object raw = vpy::select_columns(data, a["varlist"]);
                    // Texts (even of numbers) and dates are refused before anything is kept or fitted.
                    check_features(raw, false);
                    if (!a["val_data"].is_none() && !a["val_varlist"].is_none())
                        check_features(a["val_data"][a["val_varlist"]], false);
                    // These three become the defaults for later predictions, summaries and
                    // calibration. The frame is kept by reference and replaces one given earlier
                    // to set_data.
                    self.attr("varlist") = a["varlist"];
                    self.attr("tgt_name") = a["tgt_name"];
                    self.attr("_data") = data;
                    // A label of the target or of the validation frame that names several
                    // columns is refused before the scaler is fitted.
                    const py::object& val_data = a["val_data"];
                    vpy::check_labels(data, a["tgt_name"]);
                    if (!val_data.is_none()) {
                        if (!a["val_varlist"].is_none()) vpy::check_labels(val_data, a["val_varlist"]);
                        if (!a["val_tgt_name"].is_none()) vpy::check_labels(val_data, a["val_tgt_name"]);
                    }
                    // A feature the scaler or the model cannot read (text, dates, a missing or
                    // an infinite value) fails in the library's words: the column is named
                    // instead, as is a target the model cannot be fitted on.
                    py::object x = raw;
                    // The other branch clears the standardizer because the master may have been
                    // fitted before with scaling on. An old scaler left in place would be applied
                    // to the validation features below and to every later prediction, though the
                    // new model was trained on unscaled ones.
                    if (vpy::truth(self.attr("standardize")))
                        x = vpy::read_sample(scored_sample(raw), [&] { return self.attr("_fit_standardizer")(raw); });
                    else
                        self.attr("standardizer") = py::none();
                    py::object val_raw = py::none();
                    py::object val_x = py::none();
                    py::object val_y = py::none();
                    // `val_raw` stays unscaled so that read_numbers can look at the original
                    // columns, while `val_x` is replaced by the scaled features.
                    if (!val_data.is_none() && !a["val_varlist"].is_none()) val_raw = val_x = val_data[a["val_varlist"]];
                    if (!val_data.is_none() && !a["val_tgt_name"].is_none()) val_y = vpy::frame_column(val_data, a["val_tgt_name"]);
                    // This must follow the scaler step above, because it only transforms. With a
                    // StandardScaler that learned mean 10 and deviation 2, a validation value of
                    // 14 becomes 2, whatever the mean of the validation frame is.
                    if (!val_x.is_none())
                        val_x = vpy::read_numbers({val_raw}, [&] { return self.attr("_apply_standardizer")(val_raw); });
                    py::object y = vpy::frame_column(data, a["tgt_name"]);
                    // The model is trained on the scaled `x`, while the sample used to explain a
                    // failure holds `raw`. The attribute is assigned only after lr_model has
                    // returned, so a failed training does not replace the earlier model.
                    self.attr("model") = vpy::read_sample(training_sample(raw, y, a["tgt_name"]), [&] {
                        return module_attr("lr_model")(x, y, val_x, val_y, self.attr("params"));
                    });
                    return self;
                },
                "Trains a new LogisticRegression on the columns `varlist` of `data` against\n"
                "`tgt_name` (standardized first when the master standardizes). The validation frame\n"
                "is scaled with the training scaler and takes no part in training. Returns the master.");
}

void add_master_scoring(vpy::ClassBuilder& cls) {
    // Both prediction methods share one signature. `varlist` set to None means the stored columns,
    // and `calibrated_model` is a true/false switch, off by default.
    const std::vector<vpy::Param> predict_params = {vpy::arg("self"), vpy::arg("data"),
                                                    vpy::names_arg("varlist", py::none()),
                                                    vpy::arg("calibrated_model", py::bool_(false))};
    cls.method("predict", predict_params, predict_with("predict"),
               "Class labels of the rows of `data` from the model (or the calibrated classifier),\n"
               "on the columns `varlist` (default: the master's), scaled as in training.")
        .method("predict_proba", predict_params, predict_with("predict_proba"),
                "The n-by-2 probability array of the model (or the calibrated classifier) on the\n"
                "columns `varlist` of `data` (default: the master's), scaled as in training.")
        .method("get_variable_importance", {vpy::arg("self")},
                [](const vpy::Args& a) -> py::object {
                    // This reads the plain model, not the calibrated one. When the master
                    // standardizes, the coefficients belong to the scaled features, so their sizes
                    // are per scaled unit and not per original unit.
                    return module_attr("lr_varimp")(a["self"].attr("model"));
                },
                "The model's coefficients by absolute size (see lr_varimp).")
        .method("get_statsmodel_summary", sample_params(), statistic_with("get_lr_statsmodel_summary", true),
                "Wald coefficient table of the model on `data` (default: the stored frame), rows\n"
                "named after `varlist`.")
        .method("get_aic", sample_params(), statistic_with("compute_aic", false),
                "AIC of the model on `data` (default: the stored frame).")
        .method("get_bic", sample_params(), statistic_with("compute_bic", false),
                "BIC of the model on `data` (default: the stored frame).");
}

void add_master_clone(vpy::ClassBuilder& cls) {
    cls.method("clone", {vpy::arg("self")},
               [](const vpy::Args& a) -> py::object {
                   py::object self = a["self"];
                   // The dict is copied so that changing the parameters of one master does not
                   // reach the other. The prototype can be shared because it is cloned before each
                   // fit. Model, varlist, target name and data are not passed and start as None.
                   return module_attr("LRMaster")("params"_a = new_dict(self.attr("params")),
                                                  "standardize"_a = self.attr("standardize"),
                                                  "scaler"_a = self.attr("_scaler_proto"));
               },
               "A new, untrained LRMaster with a copy of the parameters, the same `standardize` and\n"
               "the same scaler prototype.");
}

}  // namespace logitcraft
