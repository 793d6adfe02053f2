// DistributionShiftAnalyzer: the share of each group's rows above a benchmark
// group's upper percentile of a variable, and its one-call function forms.
#include "velmora/py/pybind.hpp"
#include "spreadscope.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/sequence.hpp"

#include <string>

namespace spreadscope {

namespace {

py::object shift_init(const vpy::Args& a) {
    py::object self = a["self"];
    for (const char* name : {"data", "grp_name", "benchmark_value"}) self.attr(name) = a[name];
    return py::none();
}

py::object analyze_single_var(const vpy::Args& a) {
    py::object self = a["self"];
    py::object data = self.attr("data"), grp_name = self.attr("grp_name");
    py::object var = a["var"], p = a["outlier_value"];
    // The groups' values of the variable are read by one label of one level.
    if (vpy::levelled_label(var))
        throw py::value_error(
            vpy::levelled_label_text(var, "the distribution shift reads a variable by a label of one level"));
    py::list varlist, groups, q;
    varlist.append(var);
    groups.append(grp_name);
    q.append(p);
    // Without rows there is no benchmark group and no share to give.
    vpy::require_rows(data, "data");
    // Complex numbers are refused by name; numbers in another form (held as objects,
    // nullable, categorical) are read as the numbers they are, and Arrow's bools as the
    // plain column of their values, for the threshold and for the shares alike.
    py::object given = data;
    data = described_frame(data, varlist, groups);
    py::object means_rpt = vpy::this_module().attr("proc_means_by_grp")(data, varlist, groups,
                                                                       "spec_missing_value"_a = py::none(), "q"_a = q);
    // The benchmark's percentile column: "Q" and the truncated p * 100.
    const std::string outlier_name = "Q" + vpy::str(vpy::to_int(p * py::int_(100)));
    // A variable the report does not describe as numbers (text, bool) has no percentile:
    // it is named, as the other distribution comparisons name it.
    py::object report_columns = means_rpt.attr("columns");
    if (!vpy::truth(report_columns.attr("__contains__")(py::str(outlier_name))) &&
        !vpy::truth(report_columns.attr("__contains__")(py::str("MEAN"))))
        vpy::raise_column_not_numeric(vpy::frame_column_as_is(given, var), var);
    py::object benchmark_rows = means_rpt[vpy::rows_holding(means_rpt[grp_name], self.attr("benchmark_value"))];
    // No group of the frame is the benchmark (the value is not in the column, or no
    // row has a key): there is no threshold to read. The value itself is not quoted,
    // as it is a cell of the group column.
    if (py::len(benchmark_rows) == 0)
        throw py::index_error("benchmark_value is not a group of column " + vpy::repr(grp_name) +
                              ": no row of the frame holds it there, so the benchmark group has no percentile");
    py::object threshold = benchmark_rows[py::str(outlier_name)].attr("iloc")[py::int_(0)];

    // Per group (keys ascending, no group for a missing key): rows strictly above
    // the threshold over all rows of the group, missing values included. Every
    // category of a categorical key is a group, used or not (pandas 3 changed the
    // group-by default to the used ones only).
    py::dict res_dict;
    py::object grouped = data.attr("groupby")(grp_name, "observed"_a = false)[var];
    for (py::handle item : grouped) {
        std::vector<py::object> kv = vpy::unpack(item, 2);
        py::object group_data = kv[1];
        const auto n = static_cast<double>(py::len(group_data));
        const auto cnt = py::cast<double>(group_data.attr("__gt__")(threshold).attr("sum")());
        res_dict[kv[0]] = vpy::round(py::float_(cnt / n), 4);
    }
    return res_dict;
}

py::object analyze(const vpy::Args& a) {
    py::object self = a["self"];
    py::dict res_dict;
    for (py::handle var : a["varlist"])
        res_dict[var] = self.attr("analyze_single_var")(var, "outlier_value"_a = a["outlier_value"]);
    return vpy::pandas().attr("DataFrame")(res_dict).attr("T");
}

py::object shift_single(const vpy::Args& a) {
    py::object analyzer =
        vpy::this_module().attr("DistributionShiftAnalyzer")(a["data"], a["grp_name"], a["benchmark_value"]);
    return analyzer.attr("analyze_single_var")(a["var"], a["outlier_value"]);
}

py::object shift(const vpy::Args& a) {
    py::object analyzer =
        vpy::this_module().attr("DistributionShiftAnalyzer")(a["data"], a["grp_name"], a["benchmark_value"]);
    return analyzer.attr("analyze")(a["varlist"], a["outlier_value"]);
}

}  // namespace

void bind_shift(py::module_& m) {
    vpy::ClassBuilder(m, "DistributionShiftAnalyzer",
                      "Shift of a variable's upper tail in every group against one benchmark group.\n\n"
                      "The benchmark group's percentile `outlier_value` of the variable (linear interpolation,\n"
                      "from proc_means_by_grp) is the threshold; every group, the benchmark included, gets the\n"
                      "share of its rows strictly above it, missing values counted in the group size, rounded to\n"
                      "4 decimals. A group like the benchmark shows about 1 - outlier_value.\n\n"
                      "Attributes:\n"
                      "    data: The frame (never changed).\n"
                      "    grp_name: The group column.\n"
                      "    benchmark_value: The group value whose distribution sets the threshold.")
        .method("__init__",
                {vpy::arg("self"), vpy::bools_kept(vpy::arg("data")), vpy::arg("grp_name"),
                 vpy::arg("benchmark_value")},
                shift_init, "Keeps the three arguments, unchanged and uncopied, as attributes.")
        .method("analyze_single_var", {vpy::arg("self"), vpy::arg("var"), vpy::arg("outlier_value", 0.99)},
                analyze_single_var,
                "Share of each group's rows above the benchmark threshold of `var`: a dict from group value\n"
                "(ascending) to the share rounded to 4 decimals.\n\n"
                "Raises:\n"
                "    IndexError: If the benchmark value is not a group of the frame.\n"
                "    TypeError: If `var` is not described as numbers (text, bool), naming it and its dtype.\n"
                "    KeyError: If the percentile column is not named \"Q\" and the truncated\n"
                "        outlier_value * 100 (for example 0.995), or a column is missing.")
        .method("analyze", {vpy::arg("self"), vpy::names_arg("varlist"), vpy::arg("outlier_value", 0.99)}, analyze,
                "analyze_single_var for every variable of `varlist`: a frame with one row per variable and\n"
                "one column per group value.")
        .finish();

    vpy::def(m, "get_distribution_shift_single_var",
             {vpy::bools_kept(vpy::arg("data")), vpy::arg("var"), vpy::arg("grp_name"), vpy::arg("benchmark_value"),
              vpy::arg("outlier_value", 0.99)},
             shift_single,
             "DistributionShiftAnalyzer(data, grp_name, benchmark_value).analyze_single_var(var, outlier_value):\n"
             "a dict from group value to the share of its rows above the benchmark threshold.");
    vpy::def(m, "get_distribution_shift",
             {vpy::bools_kept(vpy::arg("data")), vpy::names_arg("varlist"), vpy::arg("grp_name"),
              vpy::arg("benchmark_value"), vpy::arg("outlier_value", 0.99)},
             shift,
             "DistributionShiftAnalyzer(data, grp_name, benchmark_value).analyze(varlist, outlier_value): a\n"
             "frame with one row per variable and one column per group value.");
}

}  // namespace spreadscope
