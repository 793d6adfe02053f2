// scikit-learn's calibration of an estimator that is already fitted, across releases.
#pragma once
#include "velmora/py/pybind.hpp"

namespace vpy {

// The estimator and the `cv` that CalibratedClassifierCV is built with. For cv "prefit"
// (calibrate the fitted estimator, do not refit it) on a release that offers
// sklearn.frozen.FrozenEstimator (1.6 and later, which deprecate "prefit"; 1.8 refuses
// it): the estimator wrapped in FrozenEstimator and cv None, so the calibrator fits its
// map once on the estimator's scores of the whole sample, as "prefit" does (its default
// folds only gather the frozen estimator's scores). A target `y` whose sample that
// default splitter refuses (fewer rows than folds, or fewer rows than folds in every
// class: 2 to 8 rows of two classes) gets instead a cv of one split whose training and
// test part are the whole sample: the same map, fitted on the same scores. Any other
// `cv`, or an older release: both as given.
struct CalibrationArgs {
    py::object estimator;
    py::object cv;
};
CalibrationArgs calibration_args(py::handle estimator, py::handle cv, py::handle y = py::handle());

// `estimator` with any FrozenEstimator wrapping taken off (the object itself when it
// is not wrapped, or when the release has no FrozenEstimator).
py::object unfrozen(py::handle estimator);

}  // namespace vpy
