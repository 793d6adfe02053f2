// woe_transform_mirla: the bin-value mapping of several variables in one call,
// from a mapping table given as a CSV path or as a frame, in any letter case.
#include "velmora/py/pybind.hpp"
#include "oddsmap.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/signature.hpp"

namespace oddsmap {

namespace {

py::object woe_transform_mirla(const vpy::Args& a) {
    py::object table = a["woe_mapping_path"];
    // A text is a file path, read as CSV data and nothing else. Numbers are parsed
    // to the nearest double, so a WOE written at full precision reads back as the
    // very value saved (from pandas 3.1 on every float is read so, and the argument
    // is deprecated).
    if (py::isinstance<py::str>(table)) {
        py::dict options;
        if (!vpy::pandas_at_least(3, 1)) options["float_precision"] = py::str("round_trip");
        table = vpy::pandas().attr("read_csv")(table, **options);
    }

    // The labels are lower-cased on the table itself (a frame passed in keeps them).
    py::list lower;
    for (py::handle label : table.attr("columns")) lower.append(label.attr("lower")());
    table.attr("columns") = lower;

    py::object transformer = vpy::this_module().attr("WOEMappingTransformer")(
        "woe_mapping_table"_a = table, "missing_ref"_a = a["missing_ref"], "ret_bin_no"_a = a["ret_bin_no"],
        "ret_category"_a = a["ret_category"], "rename_orig_var"_a = a["rename_orig_var"], "suffix"_a = a["suffix"]);
    return transformer.attr("transform")(a["data"], a["varlist"]);
}

}  // namespace

void bind_mapping_table_transform(py::module_& m) {
    vpy::def(m, "woe_transform_mirla",
             {vpy::arg("data"), vpy::arg("varlist"), vpy::arg("woe_mapping_path"), vpy::arg("missing_ref", py::none()),
              vpy::arg("ret_bin_no", false), vpy::arg("ret_category", false), vpy::arg("rename_orig_var", false),
              vpy::arg("suffix", "")},
             woe_transform_mirla,
             "按CSV文件或数据框形式的小写WOE映射表，对多个变量进行WOE映射。\n\n"
             "参数\n----\n"
             "data : pandas.DataFrame\n    待映射数据（不会被修改）。\n"
             "varlist : list\n    变量名列表。\n"
             "woe_mapping_path : str 或 pandas.DataFrame\n"
             "    映射表CSV文件路径（按CSV数据读取），或映射表本身；列名转为小写（传入的数据框本身的列名随之改变）。\n"
             "missing_ref : 任意值 或 None, 默认 None\n    同 WOEMappingTransformer。\n"
             "ret_bin_no : bool, 默认 False\n    同 WOEMappingTransformer。\n"
             "ret_category : bool, 默认 False\n    同 WOEMappingTransformer。\n"
             "rename_orig_var : bool, 默认 False\n    同 WOEMappingTransformer。\n"
             "suffix : str, 默认 \"\"\n    同 WOEMappingTransformer。\n\n"
             "返回\n----\n"
             "pandas.DataFrame\n    映射后的新数据框。\n\n"
             "示例\n----\n"
             ">>> woe_transform_mirla(data, [\"age\", \"income\"], \"woe_mapping.csv\", suffix=\"_woe\")");
}

}  // namespace oddsmap
