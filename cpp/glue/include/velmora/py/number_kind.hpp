// A column that a step reads as numbers, checked by its kind before anything is
// banded, compared, fitted, drawn or written.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"

namespace vpy {

// A column that holds texts (holds_text: even texts of numbers, or one text cell),
// dates, times, durations and periods (dates_or_times), complex numbers or intervals raises
// TypeError "column 'x' is not numeric (dtype object)", naming the column and quoting none of its
// values. Any other column (numbers, bools, nullable numbers) passes unread.
inline void refuse_not_numbers(py::handle col, py::handle label) {
    if (holds_text(col) || dates_or_times(col) || complex_numbers(col) || interval_values(col))
        raise_column_not_numeric(col, label);
}

// refuse_not_numbers(frame_column(frame, label), label), which also refuses a
// label of several columns; returns the column.
inline py::object checked_number_column(py::handle frame, py::handle label) {
    py::object col = frame_column(frame, label);
    refuse_not_numbers(col, label);
    return col;
}

}  // namespace vpy
