// Binning: one-column binning as an object. It keeps two copies of the frame and
// every setting in instance attributes; the quick path bins with quick_binning and
// writes the two bin columns into the object's own frame; the chi-square path bins
// afresh from the kept original with a NumVarBinning; run chains the two.
#include "velmora/py/pybind.hpp"
#include "velmora/py/imports.hpp"
#include "cutwright.hpp"
#include "bin_columns.hpp"
#include "chi2_shared.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/pytext.hpp"

namespace cutwright {

namespace {

// Settings kept as passed, in this order, after `data` and `original_data`.
const char* const kSettings[] = {"column",       "tgt_name",      "nbins",        "precision",      "min_bin_prop",
                                 "include_missing", "equal_freq", "bin_colnames", "ascending",      "right",
                                 "include_lowest", "tree_binning", "chi2_method",  "chi2_p",         "init_equi_bins",
                                 "fillna",        "spec_values",   "random_state"};

// Nothing is checked here; a bad setting shows up only when a run reads it. Each name in kSettings
// is looked up among the call's arguments, so a setting added there also needs an argument of the
// same name in bind_binning_class.
py::object binning_init(const vpy::Args& a) {
    py::object self = a["self"];
    self.attr("data") = a["data"].attr("copy")();
    // A separate copy, because the quick path may drop rows from `data` and adds its columns
    // there, while run_chi2_binning must start again from all the rows.
    self.attr("original_data") = a["data"].attr("copy")();
    for (const char* name : kSettings) self.attr(name) = a[name];
    // None marks that no run has finished: get_result called at this point returns (None, None).
    self.attr("result") = py::none();
    self.attr("bin_edges") = py::none();
    return py::none();
}

// Works on the instance's attributes, so a setting changed between construction and this call
// takes effect. The call also changes them: `nbins` may be replaced by the capped count and `data`
// by the frame without its missing rows, and a second call starts from those, not from the values
// first passed.
py::object run_quick_binning(const vpy::Args& a) {
    py::module_ m = vpy::this_module();
    py::object self = a["self"];
    py::object column = self.attr("column");
    const bool include_missing = vpy::truth(self.attr("include_missing"));
    // Comes before the first assignment, so a refusal leaves `nbins`, `data` and any earlier
    // result as they were.
    refuse_bin_columns_over_inputs(self.attr("data"), self.attr("bin_colnames"), {column, self.attr("tgt_name")});

    py::object nbins = self.attr("nbins");
    // As run_binning: no cut points of no rows.
    refuse_no_rows_to_count(self.attr("data"), nbins);
    // The capped count replaces the setting itself, so when run goes on to run_chi2_binning the
    // same cap serves there as `max_bins`. A list or tuple of edges skips this and reaches
    // quick_binning unchanged.
    if (is_host_int(nbins))
        self.attr("nbins") = vpy::to_int(m.attr("get_max_nbins")("data"_a = self.attr("data"), "nbins"_a = nbins,
                                                                  "min_bin_prop"_a = self.attr("min_bin_prop")));

    // A column without values (or a frame without rows, with edges given): one bin for
    // every row, as run_binning gives it.
    if (no_value_to_bin(self.attr("data"), column)) {
        // This return comes before the dropna below, so the rows stay even without
        // include_missing; otherwise a column of only missing values would leave an empty frame.
        // The edges become an empty list rather than None, which run can still copy.
        py::object names = self.attr("bin_colnames");
        py::object data = self.attr("data");
        write_single_bin(data, names[py::int_(0)], names[py::int_(1)], include_missing);
        self.attr("bin_edges") = py::list();
        self.attr("result") = data;
        return self;
    }

    // Must precede the cut, so that the bins and the frame they are written into have the same
    // rows. The label is wrapped in a list so that a tuple label counts as one column, and missing
    // values in other columns drop nothing.
    if (!include_missing) {
        py::list subset;
        subset.append(column);
        self.attr("data") = self.attr("data").attr("dropna")("subset"_a = subset);
    }
    // Read again because the dropna may have put a new frame in the attribute. The cut, the
    // labelling and `result` must all use this one object.
    py::object data = self.attr("data");
    py::object cut = m.attr("quick_binning")(
        "data"_a = data, "column"_a = column, "nbins"_a = self.attr("nbins"), "precision"_a = self.attr("precision"),
        "equal_freq"_a = self.attr("equal_freq"), "labels"_a = py::none(), "right"_a = self.attr("right"),
        "include_lowest"_a = self.attr("include_lowest"), "tree_binning"_a = self.attr("tree_binning"),
        "target"_a = self.attr("tgt_name"), "ascending"_a = self.attr("ascending"),
        "include_missing"_a = self.attr("include_missing"), "random_state"_a = self.attr("random_state"),
        "spec_values"_a = self.attr("spec_values"));
    auto [binned, bin_edges] = unpack_two(cut);
    self.attr("bin_edges") = bin_edges;
    // Writes into `data` in place, so `result` and the `data` attribute end up as the same frame.
    label_quick_cut(data, column, binned, self.attr("bin_edges"), self.attr("precision"), self.attr("ascending"),
                    self.attr("include_lowest"), self.attr("right"), include_missing, self.attr("bin_colnames"));
    self.attr("result") = data;
    return self;
}

// Starts from `original_data`, so rows the quick path dropped and columns it wrote do not carry
// over. `result` and `bin_edges` are assigned only after the labelling, so they keep their earlier
// values if a step before that fails, although `data` has already been replaced.
py::object run_chi2_binning(const vpy::Args& a) {
    py::object self = a["self"];
    py::object column = self.attr("column");
    py::object tgt_name = self.attr("tgt_name");
    const bool include_missing = vpy::truth(self.attr("include_missing"));
    refuse_bin_columns_over_inputs(self.attr("original_data"), self.attr("bin_colnames"), {column, tgt_name});

    // The original rows under a fresh index become the object's frame before anything
    // can fail (reset_index makes the new frame; original_data is never written).
    self.attr("data") = fresh_index_frame(self.attr("original_data"));
    // Gives back two frames: `data`, which receives the bin columns, and `df`, the column and
    // target the binner reads. Without include_missing, `df` also lacks rows with a missing target
    // that `data` keeps; label_chi2_bins matches the two by index, which is why the index must be
    // fresh and unique.
    Chi2Frames frames = prepare_chi2_frames(self.attr("data"), column, tgt_name, include_missing,
                                            self.attr("fillna"), self.attr("spec_values"));
    self.attr("data") = frames.data;
    py::object equi_method = py::str(vpy::truth(self.attr("equal_freq")) ? "equif" : "equid");

    // Takes the prepared special values, not the setting: with include_missing, fillna -999999 and
    // spec_values [-1] they are [-999999, -1], which gives the filled rows their own bin.
    py::object nvb = vpy::this_module().attr("NumVarBinning")("var_name"_a = column,
                                                            "spec_values"_a = frames.spec_values,
                                                            "spec_digit"_a = self.attr("precision"));
    py::object binning_series = nvb.attr("auto_binning")(
        "df"_a = frames.df, "tgt_name"_a = tgt_name, "max_bins"_a = self.attr("nbins"),
        "min_prop_in_bin"_a = self.attr("min_bin_prop"), "equi_method"_a = equi_method,
        "equi_bins"_a = self.attr("init_equi_bins"), "binning_criteria"_a = "chi2", "chi2_p"_a = self.attr("chi2_p"),
        "init_points"_a = a["init_points"]);

    py::object bin_colnames = self.attr("bin_colnames");
    bin_colnames[py::int_(0)];
    bin_colnames[py::int_(1)];  // both names must be there (IndexError otherwise), before any column is written
    // Final edges -inf, 3.0, 7.0, inf make three bins. With include_missing and ascending false,
    // number 0 goes with "(inf, 7.0]", 1 with "(7.0, 3.0]" and 2 with "(3.0, -inf]", while the
    // returned edges still run upwards.
    py::tuple labelled = label_chi2_bins(frames.data, frames.df, binning_series, column, self.attr("precision"),
                                         self.attr("ascending"), include_missing, bin_colnames);
    // The labelling may append the columns by building a new frame, so the attribute must take the
    // returned one.
    self.attr("data") = labelled[0];
    self.attr("bin_edges") = labelled[1];
    self.attr("result") = labelled[0];
    return self;
}

// Both steps are called through the instance, so a subclass that overrides one is respected.
py::object run(const vpy::Args& a) {
    py::object self = a["self"];
    if (vpy::truth(self.attr("chi2_method"))) {
        self.attr("run_quick_binning")();
        // The whole quick edge list, outer edges included, copied by its own copy method.
        py::object init_points = self.attr("bin_edges").attr("copy")();
        // The chi-square step replaces the frame, result and edges of the quick step; what remains
        // of that step is its capped `nbins` and these starting points.
        self.attr("run_chi2_binning")("init_points"_a = init_points);
    } else {
        self.attr("run_quick_binning")();
    }
    return self;
}

// Hands out the stored objects, not copies: a change the caller makes to the frame also shows in
// the instance.
py::object get_result(const vpy::Args& a) {
    py::object self = a["self"];
    if (vpy::truth(a["return_edges"])) return py::make_tuple(self.attr("result"), self.attr("bin_edges"));
    return self.attr("result");
}

}  // namespace

// The defaults are the class's own: `init_equi_bins` is 200 here but 100 in chi2_binning, so the
// two can bin the same column differently when it is left out.
void bind_binning_class(py::module_& m) {
    vpy::ClassBuilder(m, "Binning",
                      "One-column binning as an object: the frame and every setting are kept on the instance;\n"
                      "run_quick_binning cuts the column with quick_binning and writes the bin-number and\n"
                      "interval-text columns (named by `bin_colnames`) into the object's own copy of the frame;\n"
                      "run_chi2_binning bins by chi-square merging instead; run chains the two when\n"
                      "`chi2_method`; get_result hands back the binned frame and the edges.")
        .method("__init__",
                {vpy::arg("self"), vpy::arg("data"), vpy::arg("column"), vpy::arg("tgt_name", py::none()),
                 vpy::arg("nbins", 10), vpy::arg("precision", 5), vpy::arg("min_bin_prop", 0.05),
                 vpy::arg("include_missing", true), vpy::arg("equal_freq", true),
                 vpy::arg("bin_colnames", py::make_tuple("_bin_num", "_bin_range")), vpy::arg("ascending", true),
                 vpy::arg("right", true), vpy::arg("include_lowest", false), vpy::arg("tree_binning", false),
                 vpy::arg("chi2_method", false), vpy::arg("chi2_p", 0.95), vpy::arg("init_equi_bins", 200),
                 vpy::arg("fillna", -999999), vpy::arg("spec_values", py::list()), vpy::arg("random_state", 42)},
                binning_init, "Keeps two deep copies of `data` (`data`, `original_data`) and every setting as passed.")
        .method("run_quick_binning", {vpy::arg("self")}, run_quick_binning,
                "Caps an integer `nbins`, drops rows with a missing value unless `include_missing`, cuts the\n"
                "column with quick_binning and writes the two bin columns into `data`. Returns the object.\n"
                "A bin count on a frame without rows is refused (ValueError \"data has no rows\").")
        .method("run_chi2_binning", {vpy::arg("self"), vpy::arg("init_points", py::none())}, run_chi2_binning,
                "Bins the column afresh from `original_data` (fresh index 0..n-1) by chi-square merging:\n"
                "initial equal bins (`init_equi_bins`, by frequency or width) or `init_points`, merged into\n"
                "at most `nbins` bins; with `include_missing` missing values are binned as `fillna`, in a bin\n"
                "of their own. Writes the two bin columns (\"[a, b)\" texts ascending, \"(b, a]\" descending)\n"
                "into the new `data`, sets `result` to it and `bin_edges` to the ascending final edges.\n"
                "Returns the object.")
        .method("run", {vpy::arg("self")}, run,
                "run_quick_binning, then, with `chi2_method`, run_chi2_binning started from a copy of the\n"
                "quick edges. Returns the object.")
        .method("get_result", {vpy::arg("self"), vpy::arg("return_edges", true)}, get_result,
                "(result, bin_edges), or result alone when not `return_edges`.")
        .finish();
}

}  // namespace cutwright
