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

// How group_values labels the one group of the rows that miss a group value.
enum class MissingGroup {
    // The first missing value as a column of objects gives it: a missing text of pandas'
    // "str" dtype as None (missing_text_as_none); pandas' nullable text keeps its own.
    as_objects,
    // None for a column that holds texts in any form (holds_text), as the plain column of
    // texts labels it; the first missing value of any other column.
    none_for_texts,
};

// Whether a group value is missing: a single value (no container) that pandas takes
// for missing (None, NaN, pandas' NA, NaT).
bool missing_group_value(py::handle value);

// The distinct values of a group column in the order they first appear, the rows that
// miss a value (None, NaN, pandas' NA, NaT, in any mix) one group among them, at the
// place of the first, labelled as `label` says.
py::list group_values(py::handle column, MissingGroup label);

// A grouping column as its groups are told apart: a column of pandas' Arrow-backed values
// (texts, plain, large or dictionary-encoded) as the column of objects of the same values,
// None where one is missing, on the same index and name, which is what the plain column of
// texts holds (pyarrow sorts no dictionary-encoded values and looks no missing value up among
// texts); a column of Arrow's bools as plain_bools gives it (numpy's bools, or the floats 0 and 1
// beside a missing key). Any other column as it is.
py::object group_column(py::handle column);

// The label of the rows of `column` that miss a group value, as the grouped tables
// give their missing group: the missing value among the column's sorted distinct
// values, a missing text as None (see above). An empty object when every row has
// a group value.
py::object missing_group_label(py::handle column);

// `values` (a column or an index of group values) with its missing entries given
// as `label`: `values` itself when they are already of label's type (or it has
// none, and the label is no None or it holds objects), else a column (or index)
// of objects of the same name and row labels.
py::object with_missing_label(py::handle values, py::handle label);

}  // namespace vpy
