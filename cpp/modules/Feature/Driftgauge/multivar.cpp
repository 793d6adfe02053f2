// PSI of every variable of a list between two frames, stacked into one table.
#include "velmora/py/pybind.hpp"
#include "driftgauge.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"

namespace driftgauge {

namespace {

// Without groups, while the module's PSI functions are its own: the PSI of each variable
// as calculate_psi gives it, and the one-row tables of the variables stacked as one table
// made at once (columns "psi" and "var", index 0 on every row, as their concatenation).
py::object stacked_without_groups(py::handle expected_df, py::handle actual_df, py::handle varlist,
                                  const Settings& s) {
    py::module_ pd = vpy::pandas();
    py::list psi, names;
    // Every variable is checked before the first is compared.
    for (py::handle var : varlist) {
        require_str_arg(var, "target_col");
        py::object expected = vpy::frame_column(expected_df, var);
        vpy::require_rows(expected, "expected");  // as calculate_psi refuses it
    }
    for (py::handle var : progress(varlist)) {
        py::object expected = vpy::frame_column(expected_df, var);
        py::object actual = vpy::frame_column(actual_df, var);
        psi.append(single_psi(expected, actual, s, false));
        names.append(var);
    }
    if (names.empty()) return pd.attr("concat")(py::list());  // the library's error for nothing to stack
    py::dict columns;
    columns["psi"] = psi;
    columns["var"] = names;
    const py::ssize_t n = static_cast<py::ssize_t>(names.size());
    if (n == 1) return pd.attr("DataFrame")(columns);
    return pd.attr("DataFrame")(columns, "index"_a = pd.attr("Index")(vpy::numpy().attr("zeros")(n, "dtype"_a = "int64")));
}

py::object calculate_multivar(const vpy::Args& a) {
    py::module_ pd = vpy::pandas();
    Settings s;
    s.buckets = buckets_arg(a["buckets"]);
    s.equal_freq = vpy::truth(a["equal_freq"]);
    s.min_bin_prop = float_arg(a["min_bin_prop"]);
    s.content = float_arg(a["content"]);
    s.precision = int_arg(a["precision"], "precision");
    py::object varlist = a["varlist"];
    require_list_arg(varlist, "varlist");
    py::object group_by = a["group_by"];
    // A variable either frame lacks is refused by name before any is compared.
    vpy::require_columns(a["expected_df"], "expected_df", varlist, "varlist");
    vpy::require_columns(a["actual_df"], "actual_df", varlist, "varlist");
    // A frame without rows is refused as such below.
    const Py_ssize_t expected_rows = PyObject_Length(a["expected_df"].ptr());
    if (expected_rows < 0) PyErr_Clear();
    if (PyList_Check(varlist.ptr()) && expected_rows > 0)
        for (py::handle var : varlist) require_expected_values(vpy::frame_column(a["expected_df"], var), var, "expected_df");

    if (group_by.is_none() && is_own("calculate_psi") && is_own("_calculate_single_psi"))
        return stacked_without_groups(a["expected_df"], a["actual_df"], varlist, s);

    py::list frames;
    for (py::handle var : progress(varlist)) {
        py::object r = vpy::this_module().attr("calculate_psi")(
            "expected"_a = a["expected_df"], "actual"_a = a["actual_df"], "target_col"_a = var,
            "group_by"_a = group_by, "return_details"_a = false, "buckets"_a = s.buckets,
            "equal_freq"_a = py::bool_(s.equal_freq), "min_bin_prop"_a = py::float_(s.min_bin_prop),
            "content"_a = py::float_(s.content), "precision"_a = s.precision);
        py::object frame = r;
        if (group_by.is_none()) {
            py::dict col;
            py::list one;
            one.append(r);
            col["psi"] = one;
            frame = pd.attr("DataFrame")(col);
        }
        frame.attr("__setitem__")("var", var);
        frames.append(frame);
    }
    return pd.attr("concat")(frames);
}

}  // namespace

void bind_multivar(py::module_& m) {
    vpy::def(m, "calculate_multivar_psi_two_sets",
             {vpy::group_columns(vpy::arg("expected_df"), "group_by"), vpy::group_columns(vpy::arg("actual_df"), "group_by"),
              vpy::names_arg("varlist"), vpy::names_arg("group_by", py::none()),
              vpy::arg("buckets", 10), vpy::arg("equal_freq", true), vpy::arg("min_bin_prop", 0.05),
              vpy::arg("content", 1e-6), vpy::arg("precision", 5)},
             calculate_multivar,
             "PSI of every variable of `varlist` (a list) of `actual_df` against `expected_df`, through\n"
             "calculate_psi. Returns the frames of the variables stacked, with the columns \"psi\" and\n"
             "\"var\": one row per variable (index 0), or with `group_by` one row per group and variable.");
}

}  // namespace driftgauge
