// A gains table recast into the band-table layout of this module.
#include "velmora/py/pybind.hpp"
#include "curvebench.hpp"
#include "velmora/py/imports.hpp"

namespace curvebench {

namespace {

py::object resturct_gains(const vpy::Args& a) {
    // Gains-table name -> band-table name; the order is the order of the result's columns.
    py::dict names;
    names["_bin_num"] = "thresholds";
    names["MIN"] = "min_score";
    names["MAX"] = "max_score";
    names["N"] = "n";
    names["PROP"] = "proportion";
    names["N_BAD"] = "sum_true";
    names["AVG_BAD"] = "avg_true";
    names["AVG_SCORE"] = "avg_score";
    names["BAD_PCT_IN_EACH_BIN"] = "capture_rate";
    names["N_CUM_BAD"] = "cumsum_true";
    names["LIFT"] = "lift";
    names["CUM_BAD_PCT"] = "gain";

    py::object table = a["gains_table"].attr("reset_index")();
    table = table.attr("rename")("columns"_a = names);
    table = table[py::list(names.attr("values")())];
    // A new frame: the caller's table is not touched.
    py::object running_n = table["n"].attr("cumsum")();
    return table.attr("assign")("cumavg_true"_a = py::object(table["cumsum_true"]) / running_n);
}

}  // namespace

void bind_gains(py::module_& m) {
    vpy::def(m, "resturct_gains", {vpy::arg("gains_table")}, resturct_gains,
             "A gains table of one score (without summary row) with the band-table column names:\n"
             "thresholds (the band number), min_score, max_score, n, proportion, sum_true, avg_true,\n"
             "avg_score, capture_rate, cumsum_true, lift and gain, then cumavg_true (the running\n"
             "targets over the running row count). Rows keep their order and are numbered from 0.");
}

}  // namespace curvebench
