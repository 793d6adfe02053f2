// The feature columns of a boosting model, looked at before it is trained, predicts
// or is measured.
#pragma once
#include "velmora/py/pybind.hpp"

#include <cmath>

namespace vpy {

// `x`, a data frame or a series (any other input is left to the library): a column
// of texts (even texts of numbers) or of dates and times raises TypeError "column
// 'x' is not numeric (dtype object)", where the boosting libraries would answer
// in their own words (quoting the column's cells in some releases). A categorical
// column of texts or numbers is left to the library, which takes it as a categorical
// feature; one whose categories hold no number and no such label (intervals, as a
// cut gives, dates, times, durations, periods, complex numbers) raises TypeError
// "column 'x' is not numeric (dtype category)". With
// `refuse_infinite` (a library that cannot take an infinity, as XGBoost's training
// and data matrices cannot), a column that holds +inf or -inf raises ValueError
// "column 'x' holds infinite values"; an infinity equal to `missing` (the value the
// library is told to read as missing) is taken. Columns are looked at by position,
// so a label that names two of them is no trouble here.
// With `categories_by_code` (XGBoost told to take categorical features, or a model of
// it fitted on them: it reads every category by its code), no categorical column is
// looked at.
void check_model_features(py::handle x, bool refuse_infinite, double missing = std::nan(""),
                          bool categories_by_code = false);

}  // namespace vpy
