// The missing value of a text column as a column of objects gives it.
#pragma once
#include "velmora/py/pybind.hpp"

namespace vpy {

// `values`, read out of `column` (its distinct values, say), with the missing value
// of a column that pandas stores in its "str" dtype (StringDtype whose missing value
// is NaN, pandas 3's dtype for texts) given as None, as the same cells give it in a
// column of objects (pandas 2's column of texts). Such a column gives NaN for its
// missing cells only. Any other value, a float NaN of any other column included,
// stays as it is. `values` is changed in place and returned.
py::list missing_text_as_none(py::handle column, py::list values);

// A grouping column as its groups are told apart: a column of pandas' Arrow-backed values
// (texts, plain, large or dictionary-encoded) as the column of objects of the same values,
// None where one is missing, on the same index and name, which is what the plain column of
// texts holds (pyarrow sorts no dictionary-encoded values and looks no missing value up among
// texts). Any other column as it is.
py::object group_column(py::handle column);

}  // namespace vpy
