// Input feature names of a fitted estimator, whichever library and version made it,
// and scikit-learn's `feature_names_in_` written back onto an estimator lacking it.
#include "velmora/py/pybind.hpp"
#include "treeforge.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/sequence.hpp"
#include "velmora/py/signature.hpp"

namespace treeforge {

// Turns a missing attribute into None so that lookups can be chained: None has no `feature_name`
// either, so an estimator without `booster_` gives None at both steps. An accessor that raises
// anything other than AttributeError still fails the caller.
py::object attr_or_none(py::handle obj, const char* name) {
    try {
        return obj.attr(name);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_AttributeError)) throw;
        return py::none();
    }
}

// Unlike attr_or_none, this tells an attribute that holds None (true) from one that is absent
// (false).
bool has_attr(py::handle obj, const char* name) {
    try {
        py::object value = obj.attr(name);  // an accessor is lazy: make the lookup happen here
        return true;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_AttributeError)) throw;
        return false;
    }
}

py::object coerce_feature_names(py::handle feature_names) {
    if (feature_names.is_none()) return py::none();
    py::list names;
    try {
        names = vpy::new_list(feature_names);
    } catch (py::error_already_set& e) {
        // A TypeError raised part-way through the iteration ends the same way; other errors from
        // the iterable reach the caller.
        if (!e.matches(PyExc_TypeError)) throw;  // not iterable
        return py::none();
    }
    // An empty list counts as no names, which lets the extraction go on to its next source.
    if (names.empty()) return py::none();
    return std::move(names);
}

// The first source with a non-empty result wins. With `feature_names_in_` empty and
// `feature_name_` holding ["a", "b"], the loop passes over the first and returns ["a", "b"].
py::object extract_estimator_feature_names(py::handle estimator) {
    // scikit-learn's attribute, LightGBM's sklearn attribute, and older spellings.
    for (const char* name : {"feature_names_in_", "feature_name_", "feature_names_"}) {
        py::object names = coerce_feature_names(attr_or_none(estimator, name));
        if (!names.is_none()) return names;
    }
    // The LightGBM booster.
    py::object booster = attr_or_none(estimator, "booster_");
    py::object feature_name = attr_or_none(booster, "feature_name");
    // None is not callable, so an estimator without this booster or method falls through to the
    // next source.
    if (PyCallable_Check(feature_name.ptr())) {
        py::object names = coerce_feature_names(feature_name());
        if (!names.is_none()) return names;
    }
    // The XGBoost booster; an unfitted classifier raises when asked for it.
    py::object get_booster = attr_or_none(estimator, "get_booster");
    if (!PyCallable_Check(get_booster.ptr())) return py::none();
    // Stays None when the call below raises, so the last lookup finds nothing and the result is
    // None.
    py::object xgb_booster = py::none();
    try {
        xgb_booster = get_booster();
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit do not derive from Exception and still propagate.
        if (!e.matches(PyExc_Exception)) throw;
    }
    return coerce_feature_names(attr_or_none(xgb_booster, "feature_names"));
}

void ensure_feature_names_in(py::handle estimator, py::handle feature_names) {
    if (feature_names.is_none()) return;
    // Names already present are never overwritten. The check stands outside the try, so an
    // accessor failing with something other than AttributeError is not swallowed.
    if (has_attr(estimator, "feature_names_in_")) return;
    try {
        // The object dtype keeps each name as the Python object it is; left to choose, numpy would
        // turn [1, "a"] into two strings.
        py::object array = vpy::numpy().attr("asarray")(feature_names, "dtype"_a = vpy::builtins().attr("object"));
        py::setattr(estimator, "feature_names_in_", array);
    } catch (py::error_already_set& e) {
        // A class that refuses the attribute (a read-only property, no __dict__) stays as it was.
        if (!e.matches(PyExc_Exception)) throw;
    }
}

void bind_feature_names(py::module_& m) {
    vpy::def(m, "_coerce_feature_names", {vpy::arg("feature_names")},
             [](const vpy::Args& a) { return coerce_feature_names(a["feature_names"]); },
             "A non-empty plain list of the items of `feature_names`, or None for None, an empty\n"
             "iterable or a value that is not iterable.");
    vpy::def(m, "_extract_estimator_feature_names", {vpy::arg("estimator")},
             [](const vpy::Args& a) { return extract_estimator_feature_names(a["estimator"]); },
             "The input feature names of a fitted estimator as a non-empty list, or None. Tried in order:\n"
             "feature_names_in_, feature_name_, feature_names_, booster_.feature_name() (LightGBM) and\n"
             "get_booster().feature_names (XGBoost).");
    vpy::def(m, "_ensure_feature_names_in", {vpy::arg("estimator"), vpy::arg("feature_names")},
             [](const vpy::Args& a) -> py::object {
                 ensure_feature_names_in(a["estimator"], a["feature_names"]);
                 // The caller gets None whether or not the attribute was set.
                 return py::none();
             },
             "Sets `feature_names_in_` (an object array of `feature_names`) on an estimator that lacks it.\n"
             "Does nothing when `feature_names` is None, when the attribute exists (even as None), or\n"
             "when the estimator refuses the attribute.");
}

}  // namespace treeforge
