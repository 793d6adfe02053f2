// Feature columns checked before a step reads them as numbers.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/sample_checks.hpp"

namespace vpy {

// The feature columns of `sample` (a frame's by position, a series as one column;
// other inputs are not looked at), checked before anything is scaled, fitted,
// computed or drawn, for a step whose library converts what is no number (texts of
// numbers, dates) or refuses it in its own words. Each column in order: one that
// holds texts, even texts of numbers, or dates or times (unless `dates_are_numbers`)
// raises TypeError "column 'x' is not numeric (dtype object)"; with `refuse_infinite`, a column holding a
// value larger in size than the sample's limit raises ValueError "column 'x' holds
// infinite values" (the sample's `too_large`). A categorical column of texts or
// numbers is left to the step and to read_sample, as are missing values; one whose
// categories hold no number (no_number_categories: intervals, dates, periods) raises
// TypeError "column 'x' is not numeric (dtype category)".
void check_feature_columns(const SampleParts& sample, bool refuse_infinite);

}  // namespace vpy
