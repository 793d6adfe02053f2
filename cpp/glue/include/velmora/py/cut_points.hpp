// The cut points of quick binning for a bin count, shared by the binning engine and
// the population-stability module, which bins its expected sample the same way.
#pragma once
#include "velmora/py/pybind.hpp"

namespace vpy {

// The percentages of k equal-frequency bins (k an int): (100 / k) * i for i = 1 .. k - 1,
// the quotient times i, as floats; none for k below 2, however far below.
py::list equal_freq_percentages(py::handle k);

// numpy percentile of `values` at `percentages`. Where numpy's interpolation between
// two finite neighbours overflows (their difference beyond the largest double), the
// points are those of the halved values, doubled: what numpy gives without the overflow.
py::object percentile_points(py::handle values, py::handle percentages);

// The k - 1 inner points of k equal steps from `lo` to `hi` (numpy linspace with k + 1
// points, without its two ends). Ends of floats more than the largest double apart,
// whose step would overflow, are stepped at half size and the points doubled.
// An infinite end (either one) with inner points to step to (k above 1) raises
// ValueError "column 'x' runs from -inf to 2.5: equal-width bins cannot be stepped
// from an infinite end", `label` naming the column.
py::object equal_width_points(py::handle lo, py::handle hi, py::handle k, py::handle label);

// The edges of a cut from its points: minus infinity, every point that is a number (a
// percentile between infinities is NaN, no point) rounded to `precision`
// places by the interpreter's round, plus infinity, made distinct and sorted (numpy
// unique, then sort).
py::object bounded_edges(py::handle points, py::handle precision);

}  // namespace vpy
