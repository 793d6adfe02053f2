// Velmora.Feature.Driftgauge: population stability of variables between an
// expected and an actual sample. One binder per topic, called in order by
// module.cpp, and the shared comparison engine.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/signature.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace driftgauge {

void bind_calculator(py::module_& m);  // PSICalculator
void bind_single(py::module_& m);      // _calculate_single_psi, calculate_psi
void bind_within(py::module_& m);      // calculate_within_psi, calculate_psi_within_dataset
void bind_multivar(py::module_& m);    // calculate_multivar_psi_two_sets
void bind_multigroup(py::module_& m);  // calculate_multigroup_psi_two_sets

// The five binning settings every PSI function takes, converted.
struct Settings {
    py::object buckets;     // int
    bool equal_freq = true;
    double min_bin_prop = 0.05;
    double content = 1e-6;
    py::object precision;   // int
};

// Conversions with the texts of the package's typed functions.
py::object int_arg(py::handle value, const char* name);  // int(); TypeError naming the argument
// The bucket count of every PSI: int_arg, and ValueError "buckets must be at least 1" below one.
py::object buckets_arg(py::handle value);
double float_arg(py::handle value);                      // float(); the conversion's TypeError

// The Settings keywords (buckets, equal_freq, min_bin_prop, content, precision) for a call.
py::dict settings_kwargs(const Settings& s);

// The expected side of one variable: its bins from the binning engine.
struct ExpectedBins {
    py::object categories;               // the interval categories (bins), or None without bins
    py::array_t<double> edges;           // the edges of the cut
    std::vector<std::int64_t> counts;    // values per bin
    std::int64_t nbins() const { return static_cast<std::int64_t>(counts.size()); }
};

// Bins the non-missing values of `expected` (a named series) through the module's
// quick_binning, as the PSI does for every comparison. Without `labels` (the interval
// categories, for the per-bin tables) the same bins may come without pandas' cut, while
// quick_binning is the engine's own (see engine_binning_is_own); `categories` is then None.
ExpectedBins bin_expected(py::handle expected, const Settings& s, bool labels);

// Counts of the values of `actual` (a series) in the expected bins, per group
// (`groups`: one group number per row, -1 for none; null: one group). The
// values are rounded as the binning engine rounds them. n_groups x nbins.
std::vector<std::int64_t> count_actual(py::handle actual, const std::int64_t* groups, std::int64_t n_groups,
                                       const ExpectedBins& bins, const Settings& s);

// PSI of every group, with the per-bin numbers behind it.
struct Comparison {
    std::int64_t n_groups = 0, nbins = 0;
    std::vector<std::int64_t> act_counts;  // n_groups x nbins
    py::array_t<double> exp_share;         // nbins
    py::array_t<double> act_share;         // n_groups x nbins
    py::array_t<double> components;        // n_groups x nbins
    std::vector<py::object> psi;           // numpy float64 per group; NaN when a side has no value
};
Comparison compare(const ExpectedBins& bins, std::vector<std::int64_t> act_counts, std::int64_t n_groups,
                   const Settings& s);

// The per-bin table of group g: bins as index (named `name`), the five count, share and term columns.
py::object detail_table(const ExpectedBins& bins, const Comparison& c, std::int64_t g, py::handle name);

// The PSI of one actual series against one expected series: a float, or
// (PSI, per-bin table) with details.
py::object single_psi(py::handle expected, py::handle actual, const Settings& s, bool details);

// The expected side is the distribution compared against: a column of numbers
// without a value in any row has none, refused naming the column and the side
// ("expected", "the benchmark rows"), as every PSI of it would be NaN.
void require_expected_values(py::handle values, py::handle target, const std::string& side);

// Group numbers of the rows of a group column for the compared labels, in
// the order of `labels`: rows equal to a label, or missing where the label is
// missing, get its position; others -1.
std::vector<std::int64_t> group_codes(py::handle column, const py::list& labels);
// The rows of one label: equal to it, or missing where the label is missing.
py::object label_mask(py::handle column, py::handle label);

// Progress bar over a list, through the module's tqdm.
py::object progress(py::handle items, py::handle desc = py::none());

// Exact-type checks of str and list arguments with the package's TypeError; a
// subclass of the built-in type is refused with a note saying so.
void require_str_arg(py::handle value, const char* name, bool none_ok = false);
void require_list_arg(py::handle value, const char* name);

// The module's functions call each other through the module. While a name still
// holds the function defined here, a caller may take the shared batched path,
// which gives the same answers; once an analyst replaces it, the calls go
// through the module one by one.
void remember_own(py::handle fn, const char* name);
bool is_own(const char* name);

// The binning engine's quick_binning, as this module imported it, and the engine's
// get_max_nbins, which it calls, are remembered once the module's functions exist (a
// replacement made before loading is not remembered). While the module's quick_binning
// and the engine's get_max_nbins still hold them, the expected bins can be made without
// the call, with the same answers.
void remember_engine(py::module_& m);
bool engine_binning_is_own();

}  // namespace driftgauge
