// PSI of every group of one frame against a benchmark: one group's rows, rows
// selected by the analyst's function, or the whole frame.
#include "velmora/py/pybind.hpp"
#include "driftgauge.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"

namespace driftgauge {

namespace {

// The compared groups of a frame: their labels in order of first occurrence and
// each row's group number, taken once for every variable.
struct Groups {
    py::list labels;
    std::vector<std::int64_t> codes;
    py::object bench_mask;  // rows of a benchmark value; None for other benchmarks
};

Groups find_groups(py::handle data, py::handle grp_name, py::handle benchmark) {
    Groups g;
    py::object column = data[grp_name];
    py::list all(column.attr("unique")().attr("tolist")());
    for (py::handle label : all) {
        int ne = PyObject_RichCompareBool(label.ptr(), benchmark.ptr(), Py_NE);
        if (ne < 0) throw py::error_already_set();
        if (ne) g.labels.append(label);
    }
    g.bench_mask = py::none();
    if (!PyCallable_Check(benchmark.ptr()) && !benchmark.is_none()) {
        g.bench_mask = py::reinterpret_steal<py::object>(PyObject_RichCompare(column.ptr(), benchmark.ptr(), Py_EQ));
        if (!g.bench_mask) throw py::error_already_set();
    }
    g.codes = group_codes(column, g.labels);
    return g;
}

// The benchmark's values of the target column.
py::object benchmark_values(py::handle data, py::handle target, py::handle benchmark, const Groups& g) {
    if (PyCallable_Check(benchmark.ptr())) {
        py::object selection = benchmark(data);
        // A row mask selects from the one column read; any other selection goes through the frame.
        const bool row_mask = py::hasattr(selection, "dtype") && py::str(selection.attr("dtype")).cast<std::string>() == "bool" &&
                              (py::isinstance(selection, vpy::pandas().attr("Series")) ||
                               py::isinstance<py::array>(selection));
        if (row_mask) return data[target][selection];
        return data[selection][target];
    }
    if (benchmark.is_none()) return data[target];
    return data[target][g.bench_mask];
}

py::object within_table(py::handle data, py::handle grp_name, py::handle target, py::handle benchmark,
                        const Settings& s, bool details, py::handle display_name, const Groups& g) {
    py::module_ pd = vpy::pandas();
    py::object expected = benchmark_values(data, target, benchmark, g);
    py::object actual = data[target];
    ExpectedBins bins = bin_expected(expected, s);
    const std::int64_t n_groups = static_cast<std::int64_t>(g.labels.size());
    Comparison c = compare(bins, count_actual(actual, g.codes.data(), n_groups, bins, s), n_groups, s);

    py::dict result, tables;
    if (!display_name.is_none()) result[display_name] = py::int_(0);
    for (std::int64_t i = 0; i < n_groups; ++i) {
        py::object label = g.labels[static_cast<std::size_t>(i)];
        result[label] = c.psi[static_cast<std::size_t>(i)];
        if (details) tables[label] = detail_table(bins, c, i, target);
    }
    py::list psi_row;
    psi_row.append("psi");
    py::object table = pd.attr("DataFrame")(result, "index"_a = psi_row).attr("T").attr("reset_index")("drop"_a = false);
    py::dict rename;
    rename["index"] = grp_name;
    table = table.attr("rename")("columns"_a = rename);
    if (!details) return table;
    py::dict out;
    out["psi"] = table;
    out["details"] = tables;
    return out;
}

py::object calculate_within_psi(const vpy::Args& a) {
    Settings s;
    s.equal_freq = vpy::truth(a["equal_freq"]);
    const bool details = vpy::truth(a["return_details"]);
    s.min_bin_prop = float_arg(a["min_bin_prop"]);
    s.content = float_arg(a["content"]);
    vpy::require_str(a["grp_name"], "grp_name");
    vpy::require_str(a["target_col"], "target_col");
    s.buckets = int_arg(a["buckets"], "buckets");
    s.precision = int_arg(a["precision"], "precision");
    vpy::require_str(a["benchmark_display_name"], "benchmark_display_name", true);
    Groups g = find_groups(a["data"], a["grp_name"], a["benchmark"]);
    return within_table(a["data"], a["grp_name"], a["target_col"], a["benchmark"], s, details,
                        a["benchmark_display_name"], g);
}

py::object calculate_psi_within_dataset(const vpy::Args& a) {
    py::module_ pd = vpy::pandas();
    Settings s;
    s.equal_freq = vpy::truth(a["equal_freq"]);
    s.min_bin_prop = float_arg(a["min_bin_prop"]);
    s.content = float_arg(a["content"]);
    py::object grp_name = a["grp_name"], varlist = a["varlist"];
    vpy::require_str(grp_name, "grp_name");
    vpy::require_list(varlist, "varlist");
    s.buckets = int_arg(a["buckets"], "buckets");
    s.precision = int_arg(a["precision"], "precision");

    // The groups do not depend on the variable: they are found once.
    Groups g = find_groups(a["data"], grp_name, a["benchmark"]);
    py::list by;
    by.append(grp_name);
    py::list tables;
    for (py::handle var : progress(varlist)) {
        py::object table = within_table(a["data"], grp_name, var, a["benchmark"], s, false, py::none(), g);
        table = table.attr("sort_values")(by).attr("reset_index")("drop"_a = true);
        table.attr("__setitem__")("var", var);
        tables.append(table);
    }
    return pd.attr("concat")(tables);
}

}  // namespace

void bind_within(py::module_& m) {
    vpy::def(m, "calculate_within_psi",
             {vpy::arg("data"), vpy::arg("grp_name"), vpy::arg("target_col"), vpy::arg("benchmark", py::none()),
              vpy::arg("equal_freq", true), vpy::arg("buckets", 10), vpy::arg("return_details", false),
              vpy::arg("min_bin_prop", 0.05), vpy::arg("content", 1e-6), vpy::arg("precision", 5),
              vpy::arg("benchmark_display_name", py::none())},
             calculate_within_psi,
             "PSI of `target_col` in every group of column `grp_name` of `data` against a benchmark.\n\n"
             "`benchmark` is a group value (its rows are the benchmark and its group is not compared), a\n"
             "function of `data` returning a row selection, or None (the whole frame). Groups come in\n"
             "order of first occurrence; rows with a missing group label form a group of their own.\n"
             "Returns a frame with the columns `grp_name` and \"psi\", led by a row (display name, 0)\n"
             "when `benchmark_display_name` is given; with `return_details` the dict {\"psi\": that\n"
             "frame, \"details\": per-bin table per group}.");
    vpy::def(m, "calculate_psi_within_dataset",
             {vpy::arg("data"), vpy::arg("grp_name"), vpy::arg("varlist"), vpy::arg("benchmark", py::none()),
              vpy::arg("equal_freq", true), vpy::arg("buckets", 10), vpy::arg("min_bin_prop", 0.05),
              vpy::arg("content", 1e-6), vpy::arg("precision", 5)},
             calculate_psi_within_dataset,
             "calculate_within_psi for every variable of `varlist` (a list): each variable's table sorted\n"
             "by group with the column \"var\" added, the tables stacked.");
}

}  // namespace driftgauge
