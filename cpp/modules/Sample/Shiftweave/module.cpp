// Velmora.Sample.Shiftweave: covariate-shift sample weights and the comparison
// chart of the training and out-of-time samples.
//
// Loading, in order: numpy, pandas, train_test_split,
// HistGradientBoostingClassifier, pyplot, seaborn and CalibratedClassifierCV;
// then the class.
#include "velmora/py/pybind.hpp"
#include "shiftweave.hpp"
#include "velmora/py/imports.hpp"

PYBIND11_MODULE(Shiftweave, m) {
    m.doc() = "Covariate-shift weighting: sample weights that make a training sample resemble an\n"
              "out-of-time (OOT) sample, from a density ratio of kernel density estimates or from a\n"
              "domain classifier, and density charts that compare the two samples feature by feature.";

    m.attr("np") = vpy::numpy();
    m.attr("pd") = vpy::pandas();
    m.attr("train_test_split") = vpy::import_from("sklearn.model_selection", "train_test_split");
    m.attr("HistGradientBoostingClassifier") = vpy::import_from("sklearn.ensemble", "HistGradientBoostingClassifier");
    m.attr("plt") = vpy::import("matplotlib.pyplot");
    m.attr("sns") = vpy::import("seaborn");
    m.attr("CalibratedClassifierCV") = vpy::import_from("sklearn.calibration", "CalibratedClassifierCV");

    shiftweave::bind_weights(m);
}
