// Why a library refused a modelling sample, told by column.
//
// A fit, a prediction or a statistic that a library (scikit-learn, numpy) runs on
// a sample refuses what it cannot take in its own words: "Input X contains NaN",
// "This solver needs samples of at least 2 classes", "unsupported operand
// type(s) for -: 'int' and 'str'", a DTypePromotionError. read_sample runs such a
// step; when it fails with TypeError or ValueError (or a subclass), the sample is
// looked at for the reason, and the first one found is raised again with the
// same type (TypeError for a subclass of it, ValueError otherwise; a column that
// is not numeric always as TypeError) and a text that names the column and quotes
// none of its values:
//   target (when given), in this order:
//     "target column 'bad' is not numeric (dtype object): it must hold 1 for a bad and 0 for a good"
//     "target column 'bad' holds missing values: it must hold 1 for a bad and 0 for a good"
//     "target column 'bad' holds infinite values: it must hold 1 for a bad and 0 for a good"
//     for a step that takes class labels (whole numbers): "target column 'bad' holds
//       values that are not whole numbers: it must hold 1 for a bad and 0 for a good"
//     and for a fit: "target column 'bad' has no rows; fitting needs both bads (1) and goods (0)"
//                    "target column 'bad' has only one class: 0; fitting needs both bads (1) and goods (0)"
//   then each feature column, in order:
//     "column 'x' is not numeric (dtype object)" (also for dates and times, which
//       pandas converts to numbers where a library does not, unless `dates_are_numbers`)
//     "column 'x' holds missing values"
//     "column 'x' holds infinite values"
//   then, when the sample is named, "data has no rows", and last a categorical
//   column of categories that are not numbers ("column 'x' is not numeric (dtype
//   category)"), which a library may read as numbers in one step and fail on in
//   another.
// When none of these is found, or the sample cannot be looked at, the library's
// error reaches the caller unchanged. A step that succeeds costs nothing more.
#pragma once
#include "velmora/py/pybind.hpp"

#include <cfloat>
#include <string>

namespace vpy {

struct SampleParts {
    py::handle features;          // a frame, a series or a one-dimensional array; None: not looked at
    py::handle target;            // the target column; None: no target
    py::handle target_label;      // its label in the frame
    bool fitting = false;         // the step fits a classifier: both classes are needed
    bool class_labels = false;    // the step reads the target's values as class labels
    bool dates_are_numbers = false;  // the step reads dates and times as numbers
    const char* name = nullptr;   // the sample's argument ("data"), named when it has no rows
    // Column subjects of a series without a name or of an array: "feature", "target".
    const char* unnamed_feature = "feature";
    const char* unnamed_target = "target";
    // Values larger in size than this are refused with the infinities (a library that
    // reads float32 takes no larger value); `too_large` is what the message calls them.
    double limit = DBL_MAX;
    const char* too_large = "infinite values";
};

// The sample of a decision tree (scikit-learn's, which reads its feature as float32
// and its target as class labels): one feature column, read with dates as numbers,
// and its target labelled `target_label` (None: "target").
SampleParts tree_sample(py::handle feature, py::handle target, py::handle target_label);

[[noreturn]] void raise_sample_problem(const py::error_already_set& e, const SampleParts& sample);

template <class Step>
auto read_sample(const SampleParts& sample, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (py::error_already_set& e) {
        raise_sample_problem(e, sample);
    }
}

}  // namespace vpy
