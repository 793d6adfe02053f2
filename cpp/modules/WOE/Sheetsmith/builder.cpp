// Sheetsmith: the report workbook builder. It converts the listed variables of
// the caller's frame to floating point, adds one report sheet per grouping
// column through the caller's writer, with a means report computed afresh each
// time, and closes the workbook.
#include "velmora/py/pybind.hpp"
#include "sheetsmith.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/column_select.hpp"

namespace sheetsmith {

namespace {

// Argument checks run before the first attribute is stored, so a wrong type or an empty frame
// leaves the object unset. The column checks come later: a refused column raises with most
// attributes already in place but full_var_list, which add_group reads, still missing.
py::object init(const vpy::Args& a) {
    vpy::require_list(a["valid_varlist"], "valid_varlist");
    vpy::require_str(a["woe_suffix"], "woe_suffix");
    vpy::require_dict(a["default_var_dict"], "default_var_dict", true);
    // The report's means are statistics of the rows: a frame without rows has none to give.
    vpy::require_rows(a["data"], "data");
    py::object self = a["self"];

    py::object func = a["proc_means_func"];
    // The default statistics function is imported only when none was passed, so a caller with
    // their own function does not need that module.
    if (func.is_none()) func = vpy::import_from("Velmora.Feature.Spreadscope", "proc_means_by_grp");
    self.attr("proc_means_func") = func;
    self.attr("gq") = a["gq"];
    // This keeps a reference to the caller's frame, not a copy. The float conversion below writes
    // into the same object, which is how add_group later gets the converted columns.
    self.attr("data") = a["data"];
    self.attr("valid_varlist") = a["valid_varlist"];
    self.attr("woe_suffix") = a["woe_suffix"];
    self.attr("missing_rate_ref") = a["missing_rate_ref"];
    // None and an empty dict both become a new dict, so add_group can fall back on this attribute
    // without a None test. Entries the caller later adds to an empty dict passed here are
    // therefore not seen, while those added to a non-empty one are.
    self.attr("default_var_dict") = vpy::truth(a["default_var_dict"]) ? a["default_var_dict"] : py::dict();

    py::object data = a["data"];
    py::object varlist = a["valid_varlist"];
    // Each variable is converted as one column: a name that labels two is refused by name.
    vpy::check_labels(data, varlist);
    // Stays a null object unless the selection below succeeds; the test after the catch relies on
    // that to skip the conversion.
    py::object selected;
    try {
        // The selection is all or nothing: with ["age", "income"] and no "income" in the frame,
        // pandas raises KeyError and "age" is left unconverted too.
        selected = data[varlist];
    } catch (py::error_already_set& e) {
        // Only a missing column is reduced to a warning; other Python errors go on to the caller.
        if (!e.matches(PyExc_KeyError)) throw;
        vpy::logging_module().attr("warning")("Some valid variables not found in data: " + vpy::str(e.value()));
    }
    if (selected) {
        // Texts (of numbers too), dates, complex numbers and intervals are no numbers to report: refused by
        // name and dtype before any column of the caller's frame is converted, none of the cells quoted.
        for (py::handle v : varlist) {
            py::object col = vpy::frame_column(selected, v);
            if (vpy::holds_text(col) || vpy::dates_or_times(col) || vpy::complex_numbers(col) ||
                vpy::interval_values(col))
                vpy::raise_column_not_numeric(col, v);
        }
        // astype builds the whole converted frame before the assignment starts, so a value that
        // cannot become a float raises while the caller's columns are still as they were.
        data.attr("__setitem__")(varlist, selected.attr("astype")(vpy::builtins().attr("float")));
    }

    // Raw names come first, then the suffixed ones in the same order: ["age", "income"] with
    // "_woe" gives ["age", "income", "age_woe", "income_woe"]. Names that were missing from the
    // frame stay in the list.
    py::list full;
    for (py::handle v : varlist) full.append(v);
    for (py::handle v : varlist) full.append(py::reinterpret_borrow<py::object>(v) + a["woe_suffix"]);
    self.attr("full_var_list") = full;
    return py::none();
}

// Needs a completed construction and an open workbook. The means cover raw and suffixed variables,
// while the report itself is driven by valid_varlist alone.
py::object add_group(const vpy::Args& a) {
    vpy::require_str(a["group_name"], "group_name");
    vpy::require_str(a["woe_plot_dir"], "woe_plot_dir");
    vpy::require_str(a["sheet_name"], "sheet_name", true);
    vpy::require_tuple(a["cell_scale"], "cell_scale");
    vpy::require_dict(a["var_dict"], "var_dict", true);
    py::object self = a["self"];

    py::list groups;
    groups.append(a["group_name"]);
    // The means are computed before the worksheet is added, so a failing statistics function
    // leaves no new sheet behind. The function is an instance attribute, so Python does not pass
    // self to it.
    py::object means_rpt = self.attr("proc_means_func")(self.attr("data"), self.attr("full_var_list"), groups,
                                                        "spec_missing_value"_a = self.attr("missing_rate_ref"));
    // Only None selects the default, e.g. "region" gives "Bivar_region"; an empty string is passed
    // on as it is. Excel allows 31 characters in a sheet name, and the prefix takes 6 of them.
    py::object sheet_name = a["sheet_name"].is_none() ? py::object(py::str("Bivar_") + a["group_name"])
                                                      : a["sheet_name"];
    py::object gq = self.attr("gq");
    py::object ws = gq.attr("add_worksheet")("name"_a = sheet_name, "cell_scale"_a = a["cell_scale"]);
    // An empty dict given here is kept and means no explanations for this sheet; only None falls
    // back to the default dict.
    py::object var_dict = a["var_dict"].is_none() ? py::object(self.attr("default_var_dict")) : a["var_dict"];
    vpy::this_module().attr("get_woe_plot_report_new")(gq, ws, "woe_plot_dir"_a = a["woe_plot_dir"],
                                                       "grp_name"_a = a["group_name"],
                                                       "varlist"_a = self.attr("valid_varlist"),
                                                       "means_rpt"_a = means_rpt, "var_dict"_a = var_dict);
    vpy::root_info("Added WOE report sheet: " + vpy::str(sheet_name));
    return py::none();
}

// No closed state is recorded on the object, so the caller must keep the order: every add_group
// call first, then close.
py::object close(const vpy::Args& a) {
    a["self"].attr("gq").attr("close_workbook")();
    return py::none();
}

}  // namespace

// The argument names declared here are the keys that init, add_group and close read from their
// Args, so a renamed argument must be changed in both places.
void bind_builder(py::module_& m) {
    vpy::ClassBuilder cls(m, "Sheetsmith",
                          "Bivariate WOE report workbook builder.\n\n"
                          "Drives a Gridquill writer that the caller opened on the target .xlsx path: construct,\n"
                          "call add_group once per grouping column (one 'Bivar_<group>' sheet each, with the\n"
                          "variables' reference and group WOE charts and their means tables by group), then close.\n\n"
                          "Construction converts the columns of `valid_varlist` in `data` to float in place (a\n"
                          "missing column is logged as a warning and nothing is converted). The statistics function\n"
                          "(default Velmora.Feature.Spreadscope.proc_means_by_grp) is called as\n"
                          "proc_means_func(data, full_var_list, [group_name], spec_missing_value=missing_rate_ref),\n"
                          "where full_var_list is valid_varlist followed by each name with `woe_suffix` appended.");
    cls.method("__init__",
               {vpy::arg("self"), vpy::arg("gq"), vpy::bools_kept(vpy::arg("data")), vpy::names_arg("valid_varlist"),
                vpy::arg("woe_suffix", "_woe"), vpy::arg("proc_means_func", py::none()),
                vpy::arg("missing_rate_ref", 0.95), vpy::arg("default_var_dict", py::none())},
               init,
               "gq: the opened Gridquill writer; data: the frame of raw, WOE and grouping columns;\n"
               "valid_varlist (list): the variables to report, in order; woe_suffix (str); proc_means_func:\n"
               "the statistics function or None; missing_rate_ref: the value counted as missing in the means;\n"
               "default_var_dict (dict or None): variable name to explanation text.");
    cls.method("add_group",
               {vpy::arg("self"), vpy::arg("group_name"), vpy::arg("woe_plot_dir"), vpy::arg("sheet_name", py::none()),
                vpy::arg("cell_scale", py::make_tuple(1, 2), "(1, 2)"), vpy::arg("var_dict", py::none())},
               add_group,
               "Add the report sheet of the grouping column `group_name` (str), with the charts of the folder\n"
               "`woe_plot_dir` (str): sheet_name (default 'Bivar_' + group_name); cell_scale (tuple): the\n"
               "(row, column) cell-size factors handed to the writer; var_dict (dict or None): explanations\n"
               "for this sheet, default_var_dict when None.");
    cls.method("close", {vpy::arg("self")}, close, "Close the writer's workbook (written to its path).");
    cls.finish();
}

}  // namespace sheetsmith
