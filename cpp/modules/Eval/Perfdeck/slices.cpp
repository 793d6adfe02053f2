// Model_Perfdeck slice wrappers: one evaluation run per named subset, per
// target label or per group value with the slice held in the workbench's
// `data` (and the label in `dep`), each result tagged with its slice; and
// multi_dim_eval, subsets x labels per group column.
#include "velmora/py/pybind.hpp"
#include "perfdeck.hpp"
#include "velmora/py/number_kind.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/missing_text.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"

#include <utility>

namespace perfdeck {

namespace {

py::object logger() { return vpy::this_module().attr("logger"); }

// A copy of `result` with the constant `value` in column `name`.
py::object tagged(py::handle result, py::handle name, py::handle value) {
    py::object out = result.attr("copy")();
    out.attr("__setitem__")(name, value);
    return out;
}

// Runs `func(**kwargs)` (a fresh copy of kwargs) with the workbench's `data`
// (and, when given, `dep`) pointing at the slice; both are put back to the
// saved values whatever the call does, so a failed evaluation never leaves
// the workbench on a slice.
py::object run_on_slice(py::handle self, py::handle slice, py::handle func, const py::dict& kwargs,
                        py::handle saved_data, py::handle label = py::handle(), py::handle saved_dep = py::handle()) {
    auto restore = [&] {
        self.attr("data") = saved_data;
        if (label) self.attr("dep") = saved_dep;
    };
    if (label) self.attr("dep") = label;
    self.attr("data") = slice;
    try {
        py::object result = py::reinterpret_borrow<py::object>(func)(**py::dict(kwargs));
        restore();
        return result;
    } catch (...) {
        // Put the workbench back first; an error while doing so is reported in
        // place of the original one only when the original cannot be kept.
        try {
            restore();
        } catch (py::error_already_set&) {
        }
        throw;
    }
}

void require_tag(py::handle value, const char* arg) { vpy::require_str(value, arg); }

py::object multi_subset_wrapper(const vpy::Args& a) {
    vpy::require_dict(a["condition_dict"], "condition_dict", true);
    require_tag(a["subset_var_name"], "subset_var_name");
    py::object self = a["self"], name = a["subset_var_name"], min_size = a["min_subset_size"];
    py::object conditions = a["condition_dict"];
    if (conditions.is_none()) {
        conditions = self.attr("subset_condition_dict");
        vpy::expect_exact(conditions, py::type::of(py::dict()), "dict");
    }
    // No rows, no subset to evaluate.
    vpy::require_rows(self.attr("data"), "data");
    py::object saved = self.attr("data").attr("copy")();
    py::object func = a["func"].is_none() ? py::object(self.attr("model_perf_compare")) : a["func"];

    py::list results;
    py::object last_name;
    if (!conditions.is_none()) {
        for (auto item : py::reinterpret_borrow<py::dict>(conditions)) {
            last_name = py::reinterpret_borrow<py::object>(item.first);
            vpy::log_info(logger(), "INFO:: Multi_Subset_Eval: Running Subset " + vpy::str(item.first));
            py::object current = self.attr("data");
            // The caller's own condition text is run as written; "" means every row.
            py::object slice = vpy::eq(item.second, py::str(""))
                                   ? current.attr("copy")()
                                   : query_rows(current, item.second).attr("copy")();
            const int big = PyObject_RichCompareBool(py::int_(py::len(slice)).ptr(), min_size.ptr(), Py_GT);
            if (big < 0) throw py::error_already_set();
            if (!big) continue;
            py::object result = run_on_slice(self, slice, func, a.extra(), saved);
            if (result.is_none() || vpy::truth(result.attr("empty"))) continue;
            results.append(tagged(result, name, item.first));
        }
    }
    py::module_ pd = vpy::pandas();
    if (py::len(results) > 0) return pd.attr("concat")(results);
    py::list columns;
    columns.append(name);
    // An empty condition dict names no subset: no rows.
    if (!last_name) return pd.attr("DataFrame")("columns"_a = columns);
    py::dict row;
    py::list one;
    one.append(last_name);
    row[name] = one;
    return pd.attr("DataFrame")(row);
}

py::object multi_ylabel_wrapper(const vpy::Args& a) {
    vpy::require_list(a["ylabels"], "ylabels", true);
    require_tag(a["ylabel_var_name"], "ylabel_var_name");
    py::object self = a["self"], name = a["ylabel_var_name"];
    py::object saved_dep = self.attr("dep");
    // No rows, no label to evaluate.
    vpy::require_rows(self.attr("data"), "data");
    py::object saved = self.attr("data").attr("copy")();
    py::object func = a["eval_func"].is_none() ? py::object(self.attr("model_perf_compare")) : a["eval_func"];
    py::object labels = a["ylabels"];
    if (labels.is_none()) {
        labels = self.attr("eval_ylabels");
        vpy::expect_exact(labels, py::type::of(py::list()), "list");
    }

    // Every label is a 0/1 target, checked before the first evaluation runs (missing values pass).
    py::object current_data = self.attr("data");
    for (py::handle label : py::iter(labels)) check_target_label(current_data, label);

    py::list results;
    for (py::handle label : py::iter(labels)) {
        vpy::log_info(logger(), "INFO:: Multi_yLabel_Eval: Running Label " + vpy::str(label));
        py::object current = self.attr("data");
        // The rows where the label is present (one column: a duplicated label is refused by name).
        py::object slice = select(current, vpy::frame_column(current, label).attr("notna")()).attr("copy")();
        if (py::len(slice) == 0) continue;
        py::object result = run_on_slice(self, slice, func, a.extra(), saved, label, saved_dep);
        results.append(tagged(result, name, label));
    }
    py::module_ pd = vpy::pandas();
    return py::len(results) > 0 ? pd.attr("concat")(results) : pd.attr("DataFrame")();
}

py::object multi_group_wrapper(const vpy::Args& a) {
    vpy::require_str(a["group_name"], "group_name", true);
    require_tag(a["group_var_name"], "group_var_name");
    py::object min_size = vpy::as_int(a["min_subset_size"], "min_subset_size");
    py::object self = a["self"], column = a["group_name"], name = a["group_var_name"];
    py::module_ pd = vpy::pandas();
    py::object saved = self.attr("data").attr("copy")();
    if (column.is_none()) {
        if (a["group_eval_func"].is_none()) return pd.attr("DataFrame")();
        return a["group_eval_func"](**py::dict(a.extra()));
    }
    // No rows, no group to evaluate.
    vpy::require_rows(saved, "data");
    // One group column: a duplicated label is refused by name.
    py::object col = vpy::frame_column(saved, column);
    // The missing rows are one group, whichever missing values (None, NaN, pandas' NA) they hold:
    // labelled by the first of them, a missing text of pandas' "str" dtype as None, as a column
    // of objects gives it. In the order the groups first appear: an order taken from a set of
    // texts would change from one interpreter to the next (texts hash at random).
    py::list values = vpy::group_values(col, vpy::MissingGroup::as_objects);
    py::object isna = pd.attr("isna");
    py::object func = a["group_eval_func"].is_none() ? py::object(self.attr("model_perf_compare")) : a["group_eval_func"];

    py::object missing = col.attr("isna")();
    py::list results;
    for (py::handle value : values) {
        vpy::log_info(logger(), "INFO:: Multi_Group_Eval: Running Group " + vpy::str(value));
        // The rows holding this very value (a number matches the number, a
        // missing value the missing rows).
        const bool is_missing = vpy::truth(isna(value));
        py::object mask = is_missing ? missing : col.attr("__eq__")(value);
        py::object slice = select(saved, mask).attr("copy")();
        const int big = PyObject_RichCompareBool(py::int_(py::len(slice)).ptr(), min_size.ptr(), Py_GT);
        if (big < 0) throw py::error_already_set();
        if (!big) continue;
        py::object result = run_on_slice(self, slice, func, a.extra(), saved);
        results.append(tagged(result, name, value));
    }
    return py::len(results) > 0 ? pd.attr("concat")(results) : pd.attr("DataFrame")();
}

py::object multi_dim_eval(const vpy::Args& a) {
    vpy::require_dict(a["condition_dict"], "condition_dict", true);
    vpy::require_list(a["eval_ylabels"], "eval_ylabels", true);
    vpy::require_list(a["grp_namelist"], "grp_namelist", true);
    for (const char* tag : {"subset_var_name", "ylabel_var_name", "var_name", "value_name"}) require_tag(a[tag], tag);
    py::object self = a["self"];
    py::object conditions = a["condition_dict"], labels = a["eval_ylabels"], groups = a["grp_namelist"];
    if (conditions.is_none()) {
        conditions = self.attr("subset_condition_dict");
        vpy::expect_exact(conditions, py::type::of(py::dict()), "dict");
    }
    if (labels.is_none()) {
        labels = self.attr("eval_ylabels");
        vpy::expect_exact(labels, py::type::of(py::list()), "list");
    }
    if (groups.is_none()) {
        groups = self.attr("grp_namelist");
        vpy::expect_exact(groups, py::type::of(py::list()), "list");
    }
    py::object func = a["eval_func"].is_none() ? py::object(self.attr("model_perf_compare")) : a["eval_func"];
    py::module_ pd = vpy::pandas();
    py::object inspect = vpy::import("inspect");

    bool has_grp_name = false;
    py::list results;
    for (py::handle group : py::iter(groups)) {
        vpy::log_info(logger(), "INFO:: Multi_Dim_Eval: Running Group " + vpy::str(group));
        py::object params = inspect.attr("signature")(func).attr("parameters");
        has_grp_name = vpy::truth(params.attr("__contains__")("grp_name"));
        py::dict kw;
        kw["condition_dict"] = conditions;
        kw["subset_var_name"] = a["subset_var_name"];
        kw["func"] = self.attr("multi_ylabel_wrapper");
        kw["ylabels"] = labels;
        kw["ylabel_var_name"] = a["ylabel_var_name"];
        kw["eval_func"] = func;
        if (has_grp_name) kw["grp_name"] = group;
        py::object wrapper = self.attr("multi_subset_wrapper");
        for (auto item : a.extra()) {
            if (kw.contains(item.first))
                throw py::type_error(vpy::str(wrapper.attr("__qualname__")) + "() got multiple values for keyword argument '" +
                                     vpy::str(item.first) + "'");
            kw[item.first] = item.second;
        }
        results.append(tagged(wrapper(**kw), a["var_name"], group));
    }
    py::object frame = pd.attr("concat")(results);

    if (has_grp_name) {
        bool all_present = true;
        for (py::handle group : py::iter(groups)) {
            if (!vpy::truth(frame.attr("columns").attr("__contains__")(group))) {
                all_present = false;
                break;
            }
        }
        if (all_present) {
            py::list cols(groups);
            py::object merged = frame.attr("__getitem__")(cols).attr("bfill")("axis"_a = 1).attr("iloc")
                                    [py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)];
            frame.attr("__setitem__")(a["value_name"], merged);
            frame = frame.attr("drop")("columns"_a = cols);
        }
    }
    return frame;
}

}  // namespace

void add_slices(vpy::ClassBuilder& deck) {
    deck.method("multi_subset_wrapper",
                {vpy::arg("self"), vpy::arg("condition_dict", py::none()), vpy::arg("subset_var_name", "eval_subset"),
                 vpy::arg("func", py::none()), vpy::arg("min_subset_size", 10), vpy::varkw("kwargs")},
                multi_subset_wrapper,
                "Runs `func(**kwargs)` (default: model_perf_compare) once per subset of `condition_dict`\n"
                "(default: the workbench's subset_condition_dict; a query text, \"\" for every row) that has\n"
                "more than `min_subset_size` rows, with the subset in the workbench's `data`, and stacks the\n"
                "non-empty results tagged with the subset name in `subset_var_name`. The workbench's frame\n"
                "is put back after every call, also after a failed one. A frame without rows is refused (ValueError \"data has no rows\").");
    deck.method("multi_ylabel_wrapper",
                {vpy::arg("self"), vpy::names_arg("ylabels", py::none()), vpy::arg("ylabel_var_name", "eval_ylabel"),
                 vpy::arg("eval_func", py::none()), vpy::varkw("kwargs")},
                multi_ylabel_wrapper,
                "Runs `eval_func(**kwargs)` (default: model_perf_compare) once per target label of `ylabels`\n"
                "(default: the workbench's eval_ylabels) on the rows where the label is present, with the\n"
                "label in the workbench's `dep`, and stacks the results tagged in `ylabel_var_name`. `dep`\n"
                "and `data` are put back after every call, also after a failed one. A frame without rows is refused (ValueError \"data has no rows\").");
    deck.method("multi_group_wrapper",
                {vpy::arg("self"), vpy::arg("group_name", py::none()), vpy::arg("group_var_name", "group_name"),
                 vpy::arg("group_eval_func", py::none()), vpy::arg("min_subset_size", 10), vpy::varkw("kwargs")},
                multi_group_wrapper,
                "Runs `group_eval_func(**kwargs)` (default: model_perf_compare) once per distinct value of\n"
                "the column `group_name` (missing values forming one group) that has more than\n"
                "`min_subset_size` rows, with those rows in the workbench's `data`, and stacks the results\n"
                "tagged with the value in `group_var_name`. Without `group_name`, returns\n"
                "`group_eval_func(**kwargs)` untagged, or an empty frame when no function is given; with\n"
                "it, a frame without rows is refused (ValueError \"data has no rows\").");
    deck.method("multi_dim_eval",
                {vpy::arg("self"), vpy::arg("condition_dict", py::none()), vpy::names_arg("eval_ylabels", py::none()),
                 vpy::names_arg("grp_namelist", py::none()), vpy::arg("eval_func", py::none()),
                 vpy::arg("subset_var_name", "eval_subset"), vpy::arg("ylabel_var_name", "eval_ylabel"),
                 vpy::arg("var_name", "group_name"), vpy::arg("value_name", "group_value"), vpy::varkw("kwargs")},
                multi_dim_eval,
                "Every subset x every label (multi_subset_wrapper over multi_ylabel_wrapper), repeated per\n"
                "group column of `grp_namelist` and tagged with its name in `var_name`; a function taking\n"
                "`grp_name` gets the column, and its group columns are merged into `value_name`.");
}

}  // namespace perfdeck
