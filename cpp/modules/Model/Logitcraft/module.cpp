// Velmora.Model.Logitcraft: logistic regression scorecard models.
//
// Loading, in order: numpy, pandas, scikit-learn's LogisticRegression, logging and
// the module logger (no handler, level or format), the module-level functions, then
// the two classes. SciPy, statsmodels, Matplotlib and the other scikit-learn names
// are imported by the functions that use them, when they run. Loading changes no
// process-wide state.
#include "velmora/py/pybind.hpp"
#include "logitcraft.hpp"
#include "velmora/py/imports.hpp"

namespace {

const char* const kMasterDoc =
    "One logistic regression scorecard model on pandas frames with a 0/1 target (1 = bad).\n\n"
    "Keeps the LogisticRegression parameters, the fitted estimator, the feature list, the target\n"
    "name and the training frame together. With `standardize` true a scaler (a clone of `scaler`,\n"
    "StandardScaler by default) is fitted on the training features and applied at every later\n"
    "entry point: prediction, summaries, information criteria and calibration. Stepwise selection\n"
    "on AIC or BIC, Wald coefficient statistics and probability calibration are methods.";

}  // namespace

PYBIND11_MODULE(Logitcraft, m) {
    m.doc() = "Logistic regression modelling: training from a parameter dict, coefficient importance, "
              "log-likelihood, AIC/BIC and Wald statistics, LRMaster (standardization, stepwise selection, "
              "calibration, prediction) and FeatureSelectionAnalyzer (chi-square, VIF, correlation filters).";

    m.attr("np") = vpy::numpy();
    m.attr("pd") = vpy::pandas();
    m.attr("LogisticRegression") = vpy::import_from("sklearn.linear_model", "LogisticRegression");
    m.attr("logging") = vpy::logging_module();
    m.attr("logger") = vpy::logging_module().attr("getLogger")(m.attr("__name__"));

    logitcraft::bind_training(m);
    logitcraft::bind_statistics(m);
    logitcraft::bind_feature_selection(m);

    vpy::ClassBuilder master(m, "LRMaster", kMasterDoc);
    logitcraft::add_master_setup(master);
    logitcraft::add_calibration(master);
    logitcraft::add_master_scoring(master);
    logitcraft::add_stepwise(master);
    logitcraft::add_master_clone(master);
    master.finish();
}
