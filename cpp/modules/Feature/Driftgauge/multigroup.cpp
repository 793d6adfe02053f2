// PSI of a variable list between an expected frame and an actual frame, per
// group of the actual frame, with a long table of per-bin details; and
// PSICalculator, which holds the binning settings for it.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "driftgauge.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/missing_text.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/sequence.hpp"

#include <map>
#include <memory>

namespace driftgauge {

namespace {

const char* const kDetailColumns[] = {"bin", "expected_count", "actual_count", "expected_percent", "actual_percent",
                                      "psi_component"};

py::list detail_columns(py::handle group_name) {
    py::list cols;
    for (const char* c : kDetailColumns) cols.append(c);
    if (!group_name.is_none()) cols.append(group_name);
    cols.append("var");
    return cols;
}

// One per-bin table in the long layout: bins as the column "bin", the group
// label and the variable added. None for a comparison without bins.
py::object long_rows(py::object table, py::handle group_name, py::handle label, py::handle var) {
    py::module_ pd = vpy::pandas();
    if (table.is_none() || vpy::truth(table.attr("empty"))) return py::none();
    if (!py::isinstance(table, pd.attr("DataFrame"))) table = pd.attr("DataFrame")(table);
    py::list columns(table.attr("columns"));
    bool has_bin = false;
    for (py::handle c : columns)
        if (vpy::eq(c, py::str("bin"))) has_bin = true;
    if (!has_bin) {
        table = table.attr("reset_index")();
        py::dict rename;
        rename[table.attr("columns")[py::int_(0)]] = "bin";
        table = table.attr("rename")("columns"_a = rename);
    }
    if (!group_name.is_none()) table.attr("__setitem__")(group_name, label);
    table.attr("__setitem__")("var", var);
    py::list required = detail_columns(group_name);
    py::list have(table.attr("columns"));
    for (py::handle c : required) {
        if (!vpy::truth(have.attr("__contains__")(c)))
            table.attr("__setitem__")(c, vpy::numpy().attr("nan"));
    }
    return table[required];
}

// The PSI records as a frame; with details, {"psi": that frame, "details": the stacked per-bin rows}.
py::object multigroup_result(const py::list& records, const py::list& tables, py::handle group_name, bool details) {
    py::module_ pd = vpy::pandas();
    py::object psi_table = pd.attr("DataFrame")(records);
    if (!details) return psi_table;
    py::object detail;
    if (tables.size() > 0) detail = pd.attr("concat")(tables, "ignore_index"_a = true);
    else detail = pd.attr("DataFrame")("columns"_a = detail_columns(group_name));
    py::dict out;
    out["psi"] = psi_table;
    out["details"] = detail;
    return out;
}

// The same tables from one calculate_psi call per group and variable through the
// module, for when an analyst has replaced one of the module's PSI functions.
// `actual_df` already has its missing group labels filled.
py::object multigroup_by_calls(py::handle expected_df, py::handle actual_df, py::handle varlist, py::handle group_by,
                               const Settings& s, py::handle group_name, bool details) {
    py::list records, tables;
    auto run_group = [&](py::handle label, py::handle rows, py::object bar) {
        for (py::handle var : bar) {
            py::object r = vpy::this_module().attr("calculate_psi")(
                "expected"_a = expected_df, "actual"_a = rows, "target_col"_a = var, "group_by"_a = group_by,
                "buckets"_a = s.buckets, "equal_freq"_a = py::bool_(s.equal_freq), "return_details"_a = details,
                "min_bin_prop"_a = py::float_(s.min_bin_prop), "content"_a = py::float_(s.content),
                "precision"_a = s.precision);
            py::object psi = r, table = py::none();
            if (details) {
                std::vector<py::object> pair = vpy::unpack(r, 2);
                psi = pair[0];
                table = pair[1];
            }
            py::dict rec;
            if (!group_name.is_none()) rec[group_name] = label;
            rec["var"] = var;
            rec["psi"] = psi;
            records.append(rec);
            if (!details) continue;
            py::object long_table = long_rows(table, group_name, label, var);
            if (!long_table.is_none()) tables.append(long_table);
        }
    };
    if (group_name.is_none()) {
        run_group(py::none(), actual_df, progress(varlist, py::str("Calculating PSI with details")));
    } else {
        for (py::handle item : actual_df.attr("groupby")(group_name, "observed"_a = false)) {
            std::vector<py::object> kv = vpy::unpack(item, 2);
            run_group(kv[0], kv[1], progress(varlist, py::str("Processing group " + vpy::str(kv[0]))));
        }
    }
    return multigroup_result(records, tables, group_name, details);
}

// The group column with its missing labels as the group "__NULL__". A categorical takes
// "__NULL__" as a category of its own: where its categories are in ascending order, at
// its place among them, so that its groups come in the order of the plain column's
// sorted labels; else (or where it cannot be ordered among them) last.
py::object with_null_group(py::object column) {
    py::module_ pd = vpy::pandas();
    py::str null_label("__NULL__");
    if (py::isinstance(column.attr("dtype"), pd.attr("CategoricalDtype"))) {
        py::object categories = column.attr("cat").attr("categories");
        if (!vpy::truth(categories.attr("__contains__")(null_label))) {
            py::list extended(categories.attr("tolist")());
            extended.append(null_label);
            if (vpy::truth(categories.attr("is_monotonic_increasing"))) {
                try {
                    extended = py::module_::import("builtins").attr("sorted")(extended);
                } catch (py::error_already_set& e) {
                    if (!e.matches(PyExc_TypeError)) throw;
                }
            }
            column = column.attr("cat").attr("set_categories")(extended);
        }
    } else if (!vpy::truth(column.attr("dtype").attr("__eq__")(vpy::numpy().attr("dtype")("O")))) {
        // A column of another dtype (nullable numbers or bools, floats) holds no text: its
        // values as objects, as a float column filled with a text becomes.
        column = column.attr("astype")("object");
    }
    return column.attr("fillna")(null_label);
}

// The comparisons of one variable for every group, computed once.
struct VarResult {
    ExpectedBins bins;
    Comparison cmp;
};

py::object calculate_multigroup(const vpy::Args& a) {
    py::module_ pd = vpy::pandas();
    Settings s;
    s.equal_freq = vpy::truth(a["equal_freq"]);
    s.min_bin_prop = float_arg(a["min_bin_prop"]);
    s.content = float_arg(a["content"]);
    const bool details = vpy::truth(a["return_details"]);
    py::object varlist = a["varlist"], group_name = a["group_name"], group_by = a["group_by"];
    require_list_arg(varlist, "varlist");
    s.buckets = buckets_arg(a["buckets"]);
    s.precision = int_arg(a["precision"], "precision");
    require_str_arg(group_name, "group_name", true);
    py::object expected_df = a["expected_df"], actual_df = a["actual_df"];

    if (details && !group_by.is_none())
        throw py::value_error("group_by cannot be used with return_details=True: the details compare the whole "
                              "expected frame; give the group column of actual_df as group_name");

    if (group_name.is_none() && !details) {
        py::dict kw = settings_kwargs(s);
        kw["expected_df"] = expected_df;
        kw["actual_df"] = actual_df;
        kw["varlist"] = varlist;
        kw["group_by"] = py::none();
        py::dict ordered;
        for (const char* k : {"expected_df", "actual_df", "varlist", "group_by", "buckets", "equal_freq",
                              "min_bin_prop", "content", "precision"})
            ordered[k] = kw[k];
        return vpy::this_module().attr("calculate_multivar_psi_two_sets")(**ordered);
    }

    // The expected frame is the distribution compared against: without rows there is
    // none. The actual frame's groups are the table's rows: without rows there are none.
    vpy::require_rows(expected_df, "expected_df");
    if (!group_name.is_none()) vpy::require_rows(actual_df, "actual_df");
    vpy::require_columns(expected_df, "expected_df", varlist, "varlist");
    vpy::require_columns(actual_df, "actual_df", varlist, "varlist");
    for (py::handle var : varlist) require_expected_values(vpy::frame_column(expected_df, var), var, "expected_df");

    // Groups of the actual frame; missing labels form the group "__NULL__" (the caller's frame is not changed).
    py::list labels;
    std::vector<std::int64_t> codes;
    std::int64_t n_groups = 1;
    py::object column = py::none();
    bool filled = false;
    if (!group_name.is_none()) {
        column = vpy::group_column(vpy::frame_column(actual_df, group_name));
        filled = vpy::truth(column.attr("isna")().attr("any")());
        if (filled) column = with_null_group(column);
    }
    if (!is_own("calculate_psi") || !is_own("_calculate_single_psi")) {
        py::object actual = actual_df;
        if (filled) {
            actual = actual_df.attr("copy")();
            actual.attr("__setitem__")(group_name, column);
        }
        return multigroup_by_calls(expected_df, actual, varlist, group_by, s, group_name, details);
    }
    if (!group_name.is_none()) {
        // Every category of a categorical column is a group, used or not (pandas 3
        // changed the group-by default to the used ones only).
        py::object grouped = column.attr("groupby")(column, "observed"_a = false);
        labels = py::list(grouped.attr("size")().attr("index").attr("tolist")());
        // Each row's position among the labels (ngroup numbers only the groups that have rows,
        // which differs from the labels when a categorical column has unused categories).
        py::array_t<std::int64_t> pos = vpy::numpy().attr("ascontiguousarray")(
            vpy::pandas().attr("Index")(labels).attr("get_indexer")(column),
            "dtype"_a = "int64");
        codes.assign(pos.data(), pos.data() + pos.size());
        n_groups = static_cast<std::int64_t>(labels.size());
    } else {
        labels.append(py::none());
    }

    std::map<std::size_t, std::shared_ptr<VarResult>> done;
    auto result_of = [&](std::size_t v, py::handle var) -> VarResult& {
        auto it = done.find(v);
        if (it != done.end()) return *it->second;
        auto r = std::make_shared<VarResult>();
        r->bins = bin_expected(vpy::frame_column(expected_df, var), s, details);
        py::object actual = vpy::frame_column(actual_df, var);
        r->cmp = compare(r->bins, count_actual(actual, codes.empty() ? nullptr : codes.data(), n_groups, r->bins, s),
                         n_groups, s);
        return *done.emplace(v, r).first->second;
    };

    py::list records, tables;
    py::list vars(varlist);
    for (std::int64_t g = 0; g < n_groups; ++g) {
        py::object label = labels[static_cast<std::size_t>(g)];
        py::object bar = group_name.is_none() ? progress(vars, py::str("Calculating PSI with details"))
                                              : progress(vars, py::str("Processing group " + vpy::str(label)));
        std::size_t v = 0;
        for (py::handle var : bar) {
            VarResult& r = result_of(v++, var);
            py::dict rec;
            if (!group_name.is_none()) rec[group_name] = label;
            rec["var"] = var;
            rec["psi"] = r.cmp.psi[static_cast<std::size_t>(g)];
            records.append(rec);
            if (!details) continue;
            py::object rows = long_rows(detail_table(r.bins, r.cmp, g, var), group_name, label, var);
            if (!rows.is_none()) tables.append(rows);
        }
        // Variables already compared for every group are dropped as soon as the last group is done.
        if (g + 1 == n_groups) done.clear();
    }
    return multigroup_result(records, tables, group_name, details);
}

py::object calculator_init(const vpy::Args& a) {
    py::object self = a["self"];
    self.attr("buckets") = int_arg(a["buckets"], "buckets");
    self.attr("equal_freq") = py::bool_(vpy::truth(a["equal_freq"]));
    self.attr("min_bin_prop") = py::float_(float_arg(a["min_bin_prop"]));
    self.attr("content") = py::float_(float_arg(a["content"]));
    self.attr("precision") = int_arg(a["precision"], "precision");
    return py::none();
}

py::object calculator_calculate(const vpy::Args& a) {
    py::object self = a["self"];
    require_list_arg(a["varlist"], "varlist");
    require_str_arg(a["group_by"], "group_by", true);
    require_str_arg(a["group_name"], "group_name", true);
    py::object buckets = self.attr("buckets");
    py::object equal_freq = self.attr("equal_freq");
    py::object min_bin_prop = self.attr("min_bin_prop");
    py::object content = self.attr("content");
    py::object precision = self.attr("precision");
    return vpy::this_module().attr("calculate_multigroup_psi_two_sets")(
        "expected_df"_a = a["expected_df"], "actual_df"_a = a["current_data"], "varlist"_a = a["varlist"],
        "group_by"_a = a["group_by"], "buckets"_a = buckets, "equal_freq"_a = equal_freq,
        "min_bin_prop"_a = min_bin_prop, "content"_a = content, "precision"_a = precision,
        "group_name"_a = a["group_name"], "return_details"_a = a["return_details"]);
}

}  // namespace

void bind_multigroup(py::module_& m) {
    vpy::def(m, "calculate_multigroup_psi_two_sets",
             {vpy::arg("expected_df"), vpy::group_columns(vpy::arg("actual_df"), "group_name"), vpy::names_arg("varlist"),
              vpy::names_arg("group_by", py::none()), vpy::arg("buckets", 10), vpy::arg("equal_freq", true), vpy::arg("min_bin_prop", 0.05),
              vpy::arg("content", 1e-6), vpy::arg("precision", 5), vpy::arg("group_name", py::none()),
              vpy::arg("return_details", false)},
             calculate_multigroup,
             "PSI of every variable of `varlist` (a list) of `actual_df` against the whole `expected_df`.\n\n"
             "With `group_name` (a column of `actual_df`; missing labels form the group \"__NULL__\") each\n"
             "group is compared, groups in sorted order: a frame with the columns `group_name`, \"var\" and\n"
             "\"psi\". Without it and without `return_details`: calculate_multivar_psi_two_sets' table.\n"
             "With `return_details`: {\"psi\": the PSI frame, \"details\": the per-bin rows of every\n"
             "comparison with the columns bin, expected_count, actual_count, expected_percent,\n"
             "actual_percent, psi_component, [group_name], var}. `group_by` is not used on the summary\n"
             "paths; with `return_details` it raises ValueError.");
}

void bind_calculator(py::module_& m) {
    vpy::ClassBuilder(m, "PSICalculator",
                      "Holds the PSI binning settings (buckets, equal_freq, min_bin_prop, content, precision)\n"
                      "and runs calculate_multigroup_psi_two_sets with them.")
        .method("__init__",
                {vpy::arg("self"), vpy::arg("buckets", 10), vpy::arg("equal_freq", true),
                 vpy::arg("min_bin_prop", 0.05), vpy::arg("content", 1e-6), vpy::arg("precision", 5)},
                calculator_init)
        .method("calculate",
                {vpy::arg("self"), vpy::arg("expected_df"), vpy::group_columns(vpy::arg("current_data"), "group_name"),
                 vpy::names_arg("varlist"),
                 vpy::names_arg("group_by", py::none()), vpy::arg("group_name", py::none()),
                 vpy::arg("return_details", false)},
                calculator_calculate,
                "calculate_multigroup_psi_two_sets(expected_df, current_data, varlist, ...) with the\n"
                "settings held in the instance attributes.")
        .finish();
}

}  // namespace driftgauge
