// extract_group_value: one metric of a group table pivoted with bins down and
// groups across. cre_psi_table: per bin and group the PSI contribution against
// expected values, a "psi" total row per group and an "avg_psi" column.
#include "velmora/py/pybind.hpp"
#include "barsketch.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/sequence.hpp"
#include "velmora/py/signature.hpp"

namespace barsketch {

namespace {

py::object extract_group_value(const vpy::Args& a) {
    py::list index;
    for (const char* c : {"Var_Name", "Bin_No", "Bin_Value"}) index.append(c);
    // A table with two columns of a name read here is refused by name.
    py::list read = vpy::text_list({"Var_Name", "Bin_No", "Bin_Value", "Group_Name"});
    read.append(a["value_name"]);
    vpy::check_labels(a["woe_grp_df"], read);
    return name("pd").attr("pivot_table")(a["woe_grp_df"], "index"_a = index, "columns"_a = "Group_Name",
                                          "values"_a = a["value_name"]);
}

py::object cre_psi_table(const vpy::Args& a) {
    py::object pd = name("pd");
    py::module_ builtins = vpy::builtins();
    py::object value_df = name("extract_group_value")(a["woe_grp_df"], a["value_name"]);
    py::object calc_iv = name("calc_iv");

    py::list groups = value_df.attr("columns").attr("tolist")();
    py::dict columns;
    for (py::handle g : groups) {
        py::list components;
        // Pairs by position, up to the shorter of the pivot column and exp_values.
        for (py::handle pair_items : builtins.attr("zip")(value_df[g], a["exp_values"])) {
            py::tuple av = py::reinterpret_borrow<py::tuple>(pair_items);
            py::dict cols;
            cols["actual"] = py::make_tuple(av[0]);
            cols["expected"] = py::make_tuple(av[1]);
            py::object pair = pd.attr("DataFrame")(cols);
            components.append(calc_iv(pair, "actual", "expected").attr("iloc")[py::int_(0)]);
        }
        columns[g] = components;
    }
    py::object labels = value_df.attr("reset_index")()["Bin_Value"];
    py::object psi_df = pd.attr("DataFrame")(columns, "index"_a = labels, "columns"_a = groups);

    // The total row: a plain sum per group, so a missing contribution makes it missing.
    py::list totals;
    for (py::handle g : groups) totals.append(builtins.attr("sum")(columns[g], 0));
    py::list total_rows;
    total_rows.append(totals);
    py::list psi_label;
    psi_label.append("psi");
    py::object total = pd.attr("DataFrame")(total_rows, "index"_a = psi_label, "columns"_a = psi_df.attr("columns"));
    py::list parts;
    parts.append(psi_df);
    parts.append(total);
    py::object index_name = psi_df.attr("index").attr("name");
    psi_df = pd.attr("concat")(parts);
    psi_df.attr("index").attr("name") = index_name;

    py::object avg = psi_df.attr("apply")(name("np").attr("mean"), "axis"_a = 1);
    psi_df.attr("__setitem__")("avg_psi", avg);
    return psi_df;
}

}  // namespace

void bind_psi(py::module_& m) {
    vpy::def(m, "extract_group_value", {vpy::arg("woe_grp_df"), vpy::arg("value_name", "lift")}, extract_group_value,
             "获取指标值矩阵.\n\n"
             "Parameters\n----------\n"
             "woe_grp_df : pandas.DataFrame\n"
             "    分组WOE表（Var_Name, Bin_No, Bin_Value, Group_Name 及指标列）.\n"
             "value_name : str, default 'lift'\n"
             "    指标列名, 可选 'lift', 'p', 'p1' 等数值列.\n\n"
             "Returns\n-------\n"
             "value_df : pandas.DataFrame\n"
             "    行为 (Var_Name, Bin_No, Bin_Value), 列为 Group_Name 的指标均值矩阵.");
    vpy::def(m, "cre_psi_table",
             {vpy::arg("woe_grp_df"), vpy::arg("exp_values"), vpy::arg("value_name", "p")}, cre_psi_table,
             "计算psi值\n"
             "psi = sum((a - e) * ln(a / e))\n\n"
             "Parameters\n----------\n"
             "woe_grp_df : pandas.DataFrame\n"
             "    分组WOE表.\n"
             "exp_values : list-like\n"
             "    期望值序列, 与 extract_group_value 结果的行一一对应.\n"
             "value_name : str, default 'p'\n"
             "    psi计算字段, 可选 'p', 'p1'.\n\n"
             "Returns\n-------\n"
             "psi_df : pandas.DataFrame\n"
             "    行为各分箱的 Bin_Value 及合计行 'psi', 列为各分组及平均列 'avg_psi'.");
}

}  // namespace barsketch
