// Training from a parameter dict, the coefficient importance table and the
// attribute repair of calibrated classifiers stored by older scikit-learn releases.
#include "velmora/py/pybind.hpp"
#include "logitcraft.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"

namespace logitcraft {

py::object as_plain_array(py::handle x) {
    if (py::hasattr(x, "values")) return x.attr("values");
    return vpy::numpy().attr("array")(x);
}

py::object call_with_kwargs(py::handle callable, py::handle kwargs) {
    PyObject* r = PyObject_Call(callable.ptr(), py::tuple().ptr(), kwargs.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::dict new_dict(py::handle mapping) {
    PyObject* r = PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), mapping.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::dict>(r);
}

py::object module_attr(const char* name) { return vpy::this_module().attr(name); }

namespace {

// getattr(obj, name), or a null object when the lookup fails with AttributeError;
// any other error propagates.
py::object attr_or_null(py::handle obj, const char* name) {
    PyObject* r = PyObject_GetAttrString(obj.ptr(), name);
    if (r) return py::reinterpret_steal<py::object>(r);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::object();
}

// An object stored before `estimator` replaced `base_estimator` gets the new name as an alias.
void alias_estimator(py::handle obj) {
    if (attr_or_null(obj, "estimator")) return;
    py::object base = attr_or_null(obj, "base_estimator");
    if (base) py::setattr(obj, "estimator", base);
}

// The keyword arguments for scikit-learn's LogisticRegression as this release takes them.
// Releases that no longer have `multi_class` (deprecated since 1.5) always do what "auto" chose
// (one binary model for two classes, the multinomial one for more, which is all they
// fit), so an "auto" read from an older release is left out there; any other value
// reaches the library as given. `params` itself is not changed.
py::object for_this_release(py::object params) {
    if (!PyDict_Check(params.ptr())) return params;
    py::dict given = py::reinterpret_borrow<py::dict>(params);
    if (!given.contains("multi_class") || !vpy::eq(given["multi_class"], py::str("auto"))) return params;
    py::object library = vpy::import_from("sklearn.linear_model", "LogisticRegression");
    py::object parameters = vpy::import("inspect").attr("signature")(library).attr("parameters");
    if (parameters.contains("multi_class")) return params;
    py::dict out = new_dict(given);
    if (PyDict_DelItemString(out.ptr(), "multi_class") < 0) throw py::error_already_set();
    return std::move(out);
}

}  // namespace

void bind_training(py::module_& m) {
    vpy::def(m, "_sanitize_lr_params", {vpy::arg("params")},
             [](const vpy::Args& a) -> py::object {
                 const py::object& params = a["params"];
                 py::dict out = params.is_none() ? py::dict() : new_dict(params);
                 // Newer releases report "deprecated"; older ones fit and clone only with "auto".
                 if (out.contains("multi_class") && vpy::eq(out["multi_class"], py::str("deprecated")))
                     out["multi_class"] = "auto";
                 return out;
             },
             "A new dict of LogisticRegression keyword arguments made from `params` (None gives an\n"
             "empty dict); a \"multi_class\" of \"deprecated\" becomes \"auto\" so that parameters read\n"
             "from one scikit-learn release fit under another. The argument is not changed.");

    vpy::def(m, "_patch_calibrated_model", {vpy::arg("cal_model")},
             [](const vpy::Args& a) -> py::object {
                 const py::object& cal = a["cal_model"];
                 if (cal.is_none()) return py::none();
                 alias_estimator(cal);
                 py::object folds = attr_or_null(cal, "calibrated_classifiers_");
                 if (!folds) return py::none();
                 for (py::handle fold : folds) alias_estimator(fold);
                 return py::none();
             },
             "Makes a calibrated classifier stored under scikit-learn 1.1 or earlier usable for\n"
             "prediction: where `estimator` is missing but `base_estimator` is present (on the\n"
             "object and on each of its `calibrated_classifiers_`), `estimator` is set to that same\n"
             "object. None and current objects are left alone. Returns None.");

    vpy::def(m, "lr_model",
             {vpy::arg("mdlx"), vpy::arg("mdly"), vpy::arg("valx"), vpy::arg("valy"), vpy::arg("params_dict")},
             [](const vpy::Args& a) -> py::object {
                 py::object params = for_this_release(module_attr("_sanitize_lr_params")(a["params_dict"]));
                 py::object model = call_with_kwargs(module_attr("LogisticRegression"), params);
                 // The validation pair is accepted for a common training signature and not used.
                 // Every column of a frame `mdlx` is a feature: a label that names several
                 // columns is refused before the fit.
                 vpy::check_unique_labels(a["mdlx"]);
                 // Texts (even of numbers), dates and infinities are refused by column, and so
                 // is a target other than 0/1 numbers, before the fit.
                 check_features(a["mdlx"], true);
                 check_zero_one_target(a["mdly"], "mdly", false);
                 // A text column of `mdlx` is named instead of quoted, and so is a target of
                 // texts the fit cannot take.
                 // (Features other than a frame or a series are left to the library's words.)
                 py::object pandas = vpy::pandas();
                 const bool labelled = py::isinstance(a["mdlx"], pandas.attr("DataFrame")) ||
                                       py::isinstance(a["mdlx"], pandas.attr("Series"));
                 vpy::SampleParts sample =
                     training_sample(labelled ? a["mdlx"] : py::none(), a["mdly"], target_label(a["mdly"], "mdly"));
                 // A target of numbers or bools held as objects is fitted as the plain column of
                 // its values: the model, its classes among it, is the one that column gives.
                 py::object y = vpy::plain_target_values(a["mdly"]);
                 vpy::read_sample(sample, [&] {
                     vpy::read_numbers({a["mdlx"]}, [&] { model.attr("fit")(a["mdlx"], y); });
                 });
                 return model;
             },
             "A LogisticRegression built from `params_dict` (sanitized; None for scikit-learn's\n"
             "defaults) and fitted on `mdlx`, `mdly`. `valx` and `valy` are accepted and not used.\n"
             "Where scikit-learn no longer has `multi_class`, a \"multi_class\" of \"auto\" is left out:\n"
             "such releases always fit what \"auto\" chose.");

    vpy::def(m, "lr_varimp", {vpy::arg("model")},
             [](const vpy::Args& a) -> py::object {
                 const py::object& model = a["model"];
                 py::module_ np = vpy::numpy();
                 py::object coef = model.attr("coef_")[py::int_(0)];
                 py::object names;
                 if (py::hasattr(model, "feature_names_in_")) {
                     names = new_list(model.attr("feature_names_in_"));
                 } else {
                     py::list made;
                     const py::ssize_t m_coef = py::len(coef);
                     for (py::ssize_t i = 0; i < m_coef; ++i) made.append("x" + std::to_string(i));
                     names = made;
                 }
                 py::dict cols;
                 cols["varlist"] = names;
                 cols["coef"] = coef;
                 cols["importance"] = np.attr("abs")(coef);
                 py::object table = vpy::pandas().attr("DataFrame")(cols);
                 table = table.attr("sort_values")("importance", "ascending"_a = false);
                 return table.attr("reset_index")("drop"_a = true);
             },
             "Coefficients of a fitted logistic regression by size: columns \"varlist\" (the model's\n"
             "feature_names_in_, else x0, x1, ...), \"coef\" (first row of coef_) and \"importance\"\n"
             "(its absolute value), largest first, index 0..m-1. The intercept is not a row.");
}

}  // namespace logitcraft
