// run_binning: general binning of one column into a bin-number column and an
// interval-text column, on quick binning's cut.
#include "velmora/py/pybind.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/arrays.hpp"
#include "cutwright.hpp"
#include "bin_columns.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"

namespace cutwright {

namespace {

py::object run_binning(const vpy::Args& a) {
    py::module_ m = vpy::this_module();
    py::object data = a["data"];
    py::object column = a["column"];
    py::object bin_colnames = a["bin_colnames"];
    const bool include_missing = vpy::truth(a["include_missing"]);
    vpy::require_columns(data, "data", column, "column");

    // Bin columns over the binned column or the target: refused before anything is written.
    refuse_bin_columns_over_inputs(data, bin_colnames, {column, a["target"]});
    // Cut points of no rows: refused before the frame is written.
    refuse_no_rows_to_count(data, a["nbins"]);

    // No value at all: one bin for every row of a copy, and no edges.
    if (no_value_to_bin(data, column)) {
        auto [num_col, range_col] = unpack_two(bin_colnames);
        py::object out = data.attr("copy")();
        write_single_bin(out, num_col, range_col, include_missing);
        return py::make_tuple(out, py::list());
    }
    // Both names are read up front, so a short pair fails before any work.
    (void)py::object(bin_colnames[py::int_(0)]);
    (void)py::object(bin_colnames[py::int_(1)]);

    py::object nbins = a["nbins"];
    if (is_host_int(nbins))
        nbins = vpy::to_int(m.attr("get_max_nbins")("data"_a = data, "nbins"_a = nbins,
                                                     "min_bin_prop"_a = a["min_bin_prop"]));
    if (!include_missing) {
        py::list subset;
        subset.append(column);
        const std::size_t rows = py::len(data);
        // Only the binned column is looked at for missing values (dropna of the whole
        // frame would first copy and consolidate every column); the rows kept are then
        // taken from the frame in one step, which is the frame dropna gives.
        py::object kept = vpy::frame_column(data, column).attr("notna")().attr("to_numpy")("dtype"_a = "bool");
        py::object positions = vpy::numpy().attr("flatnonzero")(kept);
        data = py::len(positions) == rows ? data.attr("dropna")("subset"_a = subset) : data.attr("take")(positions);
        if (py::len(data) != rows) data.attr("index") = labels_left(data.attr("index"));
    }
    py::object cut = m.attr("quick_binning")(
        "data"_a = data, "column"_a = column, "nbins"_a = nbins, "precision"_a = a["precision"],
        "equal_freq"_a = a["equal_freq"], "labels"_a = py::none(), "right"_a = a["right"],
        "include_lowest"_a = a["include_lowest"], "tree_binning"_a = a["tree_binning"], "target"_a = a["target"],
        "ascending"_a = a["ascending"], "include_missing"_a = a["include_missing"],
        "random_state"_a = a["random_state"], "spec_values"_a = a["spec_values"]);
    auto [binned, bin_edges] = unpack_two(cut);
    // Edges of dates or times reach the interval texts, which round them: refused by the column's name.
    numeric_step(vpy::frame_column(data, column), column, false, [&] {
        label_quick_cut(data, column, binned, bin_edges, a["precision"], a["ascending"], a["include_lowest"],
                        a["right"], include_missing, bin_colnames);
    });
    return py::make_tuple(data, bin_edges);
}

}  // namespace

void bind_run_binning(py::module_& m) {
    vpy::def(m, "run_binning",
             {vpy::arg("data"), vpy::arg("column"), vpy::arg("nbins", 10), vpy::arg("precision", 5),
              vpy::arg("min_bin_prop", 0.05), vpy::arg("include_missing", true), vpy::arg("equal_freq", true),
              vpy::arg("bin_colnames", py::make_tuple("bin_num", "bin_range")), vpy::arg("ascending", false),
              vpy::arg("right", true), vpy::arg("include_lowest", false), vpy::arg("tree_binning", false),
              vpy::arg("target", py::none()), vpy::arg("random_state", 42), vpy::arg("spec_values", py::list())},
             run_binning,
             "Bins column `column` of `data` with quick_binning and returns (frame, bin_edges).\n\n"
             "The frame gains a bin-number column and an interval-text column, named by `bin_colnames`.\n"
             "Bins are numbered from 0 when `include_missing` (missing values binned as -999999; the\n"
             "columns are written into `data` itself) and from 1 otherwise (rows with a missing value are\n"
             "dropped from a new frame); the highest interval comes first unless `ascending`. A frame\n"
             "without rows, or a column without values, gives one bin \"Missing\" (0) or \"All\" (1) on a\n"
             "copy and the edges [] (a frame without rows only with edges given: a bin count of no rows is\n"
             "refused). Rows beyond the outer edges go to the outermost bin on their side.");
}

}  // namespace cutwright
