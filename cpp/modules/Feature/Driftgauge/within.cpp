// PSI of every group of one frame against a benchmark: one group's rows, rows
// selected by the analyst's function, or the whole frame.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "driftgauge.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/missing_text.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/sequence.hpp"

namespace driftgauge {

namespace {

// The compared groups of a frame: their labels in order of first occurrence and
// each row's group number, taken once for every variable.
struct Groups {
    py::list labels;
    std::vector<std::int64_t> codes;
    py::object bench_mask;  // rows of a benchmark value; None for other benchmarks
};

// Whether a benchmark names a group value (its group is then not compared): not a
// function of the frame, not None (the whole frame).
bool benchmark_value(py::handle benchmark) { return !PyCallable_Check(benchmark.ptr()) && !benchmark.is_none(); }

// The group column as its groups are told apart: Arrow-backed texts as the column of
// objects of the same values.
py::object group_of(py::handle data, py::handle grp_name) {
    return vpy::group_column(vpy::frame_column(data, grp_name));
}

// The group labels in order of first occurrence, without the benchmark value's own
// group. The rows missing a group value, whatever marks them (None, NaN, pd.NA, NaT),
// are one group, compared like any other: a column of texts in any form labels it
// None, as the plain column of texts does; any other column with its first missing
// value. No missing value is a benchmark value's group (a missing benchmark selects
// no row and is refused).
py::list compared_labels(py::handle column, py::handle benchmark) {
    py::list groups = vpy::group_values(column, vpy::MissingGroup::none_for_texts);
    if (!benchmark_value(benchmark)) return groups;
    py::list labels;
    for (py::handle label : groups) {
        if (!vpy::missing_group_value(label)) {
            py::object ne = py::reinterpret_steal<py::object>(PyObject_RichCompare(label.ptr(), benchmark.ptr(), Py_NE));
            if (!ne) throw py::error_already_set();
            if (!vpy::truth(ne)) continue;
        }
        labels.append(label);
    }
    return labels;
}

// The rows whose group equals `value`; a missing group is no row of it (a nullable
// column's comparison gives pd.NA there).
py::object equal_to(py::handle column, py::handle value) {
    py::object mask = py::reinterpret_steal<py::object>(PyObject_RichCompare(column.ptr(), value.ptr(), Py_EQ));
    if (!mask) throw py::error_already_set();
    return mask.attr("fillna")(false);
}

Groups find_groups(py::handle data, py::handle grp_name, py::handle benchmark) {
    Groups g;
    py::object column = group_of(data, grp_name);
    g.labels = compared_labels(column, benchmark);
    g.bench_mask = py::none();
    if (benchmark_value(benchmark)) g.bench_mask = equal_to(column, benchmark);
    g.codes = group_codes(column, g.labels);
    return g;
}

// A benchmark group value that no row holds leaves nothing to compare with: refused
// by name (every group's PSI would be NaN). The group column and the columns read
// are checked first, and a bucket count below 1 is refused as calculate_psi refuses it.
void refuse_absent_benchmark(py::handle data, py::handle grp_name, py::handle benchmark, py::handle targets,
                             py::handle buckets) {
    if (vpy::truth(buckets.attr("__lt__")(1))) throw py::value_error("buckets must be at least 1");
    vpy::require_columns(data, "data", grp_name, "grp_name");
    vpy::require_columns(data, "data", targets, PyList_Check(targets.ptr()) ? "varlist" : "target_col");
    if (!benchmark_value(benchmark)) return;
    if (vpy::truth(equal_to(group_of(data, grp_name), benchmark).attr("any")())) return;
    throw py::value_error("benchmark " + vpy::repr(benchmark) + " is no group of column " + vpy::repr(grp_name) +
                          ": no row to compare the groups with");
}

// The benchmark's values of the target column.
py::object benchmark_values(py::handle data, py::handle target, py::handle benchmark, const Groups& g) {
    if (PyCallable_Check(benchmark.ptr())) {
        py::object selection = benchmark(data);
        // A row mask selects from the one column read; any other selection goes through the frame.
        const bool row_mask = py::hasattr(selection, "dtype") && py::str(selection.attr("dtype")).cast<std::string>() == "bool" &&
                              (py::isinstance(selection, vpy::pandas().attr("Series")) ||
                               py::isinstance<py::array>(selection));
        if (row_mask) return vpy::frame_column(data, target)[selection];
        return vpy::frame_column(data[selection], target);
    }
    if (benchmark.is_none()) return vpy::frame_column(data, target);
    return vpy::frame_column(data, target)[g.bench_mask];
}

// The table of the groups' PSIs, led by the benchmark's display row when given;
// with details, {"psi": table, "details": per-bin table per group}.
py::object within_result(const py::dict& result, const py::dict& tables, py::handle grp_name, bool details) {
    py::module_ pd = vpy::pandas();
    py::list psi_row;
    psi_row.append("psi");
    py::object table = pd.attr("DataFrame")(result, "index"_a = psi_row).attr("T").attr("reset_index")("drop"_a = false);
    // pandas 3 makes labels that are texts and None a column of its str dtype, where
    // None becomes NaN: such labels are kept as objects, as pandas 2 keeps them.
    bool none_label = false;
    for (auto item : result) none_label = none_label || item.first.is_none();
    if (none_label && !vpy::eq(table["index"].attr("dtype"), py::str("object")))
        table.attr("__setitem__")("index", pd.attr("Series")(py::list(result.attr("keys")()), "dtype"_a = "object"));
    py::dict rename;
    rename["index"] = grp_name;
    table = table.attr("rename")("columns"_a = rename);
    if (!details) return table;
    py::dict out;
    out["psi"] = table;
    out["details"] = tables;
    return out;
}

// Every group in one kernel pass over the rows, on the benchmark's bins.
py::object within_table(py::handle data, py::handle grp_name, py::handle target, py::handle benchmark,
                        const Settings& s, bool details, py::handle display_name, const Groups& g) {
    py::object expected = benchmark_values(data, target, benchmark, g);
    require_expected_values(expected, target, "the benchmark rows");
    py::object actual = vpy::frame_column(data, target);
    ExpectedBins bins = bin_expected(expected, s, details);
    const std::int64_t n_groups = static_cast<std::int64_t>(g.labels.size());
    Comparison c = compare(bins, count_actual(actual, g.codes.data(), n_groups, bins, s), n_groups, s);

    py::dict result, tables;
    if (!display_name.is_none()) result[display_name] = py::int_(0);
    for (std::int64_t i = 0; i < n_groups; ++i) {
        py::object label = g.labels[static_cast<std::size_t>(i)];
        result[label] = c.psi[static_cast<std::size_t>(i)];
        if (details) tables[label] = detail_table(bins, c, i, target);
    }
    return within_result(result, tables, grp_name, details);
}

// The same table from one calculate_psi call per group through the module, for
// when an analyst has replaced one of the module's PSI functions.
py::object within_by_calls(py::handle data, py::handle grp_name, py::handle target, py::handle benchmark,
                           const Settings& s, bool details, py::handle display_name) {
    py::object column = group_of(data, grp_name);
    py::object bench_rows;
    if (PyCallable_Check(benchmark.ptr())) bench_rows = data[benchmark(data)];
    else if (benchmark.is_none()) bench_rows = py::reinterpret_borrow<py::object>(data);
    else bench_rows = data[equal_to(column, benchmark)];
    py::list labels = compared_labels(column, benchmark);

    py::dict result, tables;
    if (!display_name.is_none()) result[display_name] = py::int_(0);
    for (py::handle label : labels) {
        py::object rows = data[label_mask(column, label)];
        py::object r = vpy::this_module().attr("calculate_psi")(
            bench_rows, rows, "target_col"_a = target, "buckets"_a = s.buckets, "equal_freq"_a = py::bool_(s.equal_freq),
            "return_details"_a = py::bool_(details), "min_bin_prop"_a = py::float_(s.min_bin_prop),
            "content"_a = py::float_(s.content), "precision"_a = s.precision);
        if (details) {
            std::vector<py::object> pair = vpy::unpack(r, 2);
            result[label] = pair[0];
            tables[label] = pair[1];
        } else {
            result[label] = r;
        }
    }
    return within_result(result, tables, grp_name, details);
}

// The batched path gives what calculate_psi per group gives, as long as the
// module's PSI functions are its own.
bool batched_psi() { return is_own("calculate_psi") && is_own("_calculate_single_psi"); }

py::object calculate_within_psi(const vpy::Args& a) {
    Settings s;
    s.equal_freq = vpy::truth(a["equal_freq"]);
    const bool details = vpy::truth(a["return_details"]);
    s.min_bin_prop = float_arg(a["min_bin_prop"]);
    s.content = float_arg(a["content"]);
    require_str_arg(a["grp_name"], "grp_name");
    require_str_arg(a["target_col"], "target_col");
    s.buckets = int_arg(a["buckets"], "buckets");
    s.precision = int_arg(a["precision"], "precision");
    require_str_arg(a["benchmark_display_name"], "benchmark_display_name", true);
    // Without rows there is neither a benchmark nor a group to compare with it.
    vpy::require_rows(a["data"], "data");
    refuse_absent_benchmark(a["data"], a["grp_name"], a["benchmark"], a["target_col"], s.buckets);
    if (!batched_psi())
        return within_by_calls(a["data"], a["grp_name"], a["target_col"], a["benchmark"], s, details,
                               a["benchmark_display_name"]);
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
    require_str_arg(grp_name, "grp_name");
    require_list_arg(varlist, "varlist");
    s.buckets = int_arg(a["buckets"], "buckets");
    s.precision = int_arg(a["precision"], "precision");

    py::object data = a["data"], benchmark = a["benchmark"];
    vpy::require_rows(data, "data");  // no rows, no groups to compare
    refuse_absent_benchmark(data, grp_name, benchmark, varlist, s.buckets);
    // With the module's own functions the groups are found once for every variable;
    // otherwise each variable goes through the module's calculate_within_psi.
    const bool batched = is_own("calculate_within_psi") && batched_psi();
    Groups g;
    if (batched) g = find_groups(data, grp_name, benchmark);
    py::list by;
    by.append(grp_name);
    py::list tables;
    for (py::handle var : progress(varlist)) {
        py::object table;
        if (batched) {
            table = within_table(data, grp_name, var, benchmark, s, false, py::none(), g);
        } else {
            table = vpy::this_module().attr("calculate_within_psi")(
                "data"_a = data, "grp_name"_a = grp_name, "benchmark"_a = benchmark, "target_col"_a = var,
                "buckets"_a = s.buckets, "equal_freq"_a = py::bool_(s.equal_freq), "return_details"_a = false,
                "min_bin_prop"_a = py::float_(s.min_bin_prop), "content"_a = py::float_(s.content),
                "precision"_a = s.precision);
        }
        table = table.attr("sort_values")(by).attr("reset_index")("drop"_a = true);
        table.attr("__setitem__")("var", var);
        tables.append(table);
    }
    return pd.attr("concat")(tables);
}

}  // namespace

void bind_within(py::module_& m) {
    py::object within = vpy::def(m, "calculate_within_psi",
             {vpy::group_columns(vpy::arg("data"), "grp_name"), vpy::arg("grp_name"), vpy::arg("target_col"), vpy::arg("benchmark", py::none()),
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
    remember_own(within, "calculate_within_psi");
    vpy::def(m, "calculate_psi_within_dataset",
             {vpy::group_columns(vpy::arg("data"), "grp_name"), vpy::arg("grp_name"), vpy::names_arg("varlist"), vpy::arg("benchmark", py::none()),
              vpy::arg("equal_freq", true), vpy::arg("buckets", 10), vpy::arg("min_bin_prop", 0.05),
              vpy::arg("content", 1e-6), vpy::arg("precision", 5)},
             calculate_psi_within_dataset,
             "calculate_within_psi for every variable of `varlist` (a list): each variable's table sorted\n"
             "by group with the column \"var\" added, the tables stacked.");
}

}  // namespace driftgauge
