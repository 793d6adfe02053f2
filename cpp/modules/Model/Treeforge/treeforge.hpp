// Velmora.Model.Treeforge: one binder per topic, called in order by module.cpp.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/signature.hpp"

namespace treeforge {

void bind_getters(py::module_& m);        // _get_lgb, _get_xgb
void bind_feature_names(py::module_& m);  // _coerce_feature_names, _extract_estimator_feature_names,
                                          // _ensure_feature_names_in
void bind_training(py::module_& m);       // set_num_leaves, lgb_model, lgb_varimp, lgbm_quick_train,
                                          // xgb_model, xgb_varimp, xgbm_quick_train
void bind_wrappers(py::module_& m);       // LightGBMModel, XGBoostModel
void bind_unified(py::module_& m);        // GradientBoostingModel

// getattr(obj, name, None) with the interpreter's rule: only AttributeError means
// "missing"; any other error of the lookup propagates.
py::object attr_or_none(py::handle obj, const char* name);
// hasattr(obj, name): AttributeError means absent, any other error propagates.
bool has_attr(py::handle obj, const char* name);

// Feature-name helpers shared by the unified model.
py::object coerce_feature_names(py::handle feature_names);
py::object extract_estimator_feature_names(py::handle estimator);
void ensure_feature_names_in(py::handle estimator, py::handle feature_names);

// A 0/1 target that a model is fitted, calibrated or measured on, checked before any
// step: values other than 0 and 1, texts (even "0" and "1"), categories, dates,
// durations and complex numbers are refused by the shared checks, and so is a missing
// value, since every row's target is needed. Labelled by its series' name, else
// `unnamed`; input without a dtype (a list) is read as numpy reads it. Returns the
// plain column of its values (bools and numbers held as objects, pandas' nullable
// columns as numpy's). A data frame is returned as it is, for the library's own rule.
py::object model_target(py::handle y, const char* unnamed);

// A data frame `x` whose columns have several levels is refused before the library
// sees it: ValueError "the columns of <arg> have 2 levels (a MultiIndex): <library>
// takes feature names of one level". Anything else passes.
void refuse_levelled_features(py::handle x, const char* arg, const char* library);

// The features as the library is to read them: a data frame's columns of numbers
// held as objects become the plain numpy columns (in a private shallow copy; the
// caller's frame is not changed), as does such a series. Everything else as it is.
py::object plain_features(py::handle x);

// A parameter that takes features: read only as numbers, so that a categorical of
// numbers reaches the library as the numbers it holds (vpy::numbers_only). Training
// reads its features so.
inline vpy::Param features_arg(const char* name) { return vpy::numbers_only(vpy::arg(name)); }

// The features `x` that the fitted classifier `model` (calibrated or not) scores: a
// categorical of numbers as the numbers it holds, as training reads it, unless the
// classifier was fitted on categorical features (by its library, or adopted), which
// it reads as categories, by their codes; then `x` as it is.
py::object scored_numbers(py::handle model, py::handle x);

// vpy::check_model_features of the features `read` that `model` scores (no infinity
// refused): an XGBoost classifier fitted on categorical features reads every category by
// its code, so its categoricals are left to it as at training.
void check_scored_features(py::handle model, py::handle read);

// Refuses as not numeric a categorical feature of `x` whose categories hold no number
// (intervals, dates, periods) where the XGBoost at hand will not take it as categories
// (its newest releases take texts and integers only); its older releases read such a
// column by its codes and it passes.
void refuse_categories_xgboost_refuses(py::handle x);

}  // namespace treeforge
