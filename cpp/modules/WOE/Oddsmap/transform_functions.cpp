// woe_transform and woe_transformation: the WOE transformation without handling
// a transformer; each call builds a new WOETransformer and drops it.
#include "velmora/py/pybind.hpp"
#include "oddsmap.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/signature.hpp"

namespace oddsmap {

namespace {

// A fresh transformer from the call's binning arguments (the class is looked up
// on the module, so a replaced or subclassed transformer is the one used).
py::object new_transformer(const vpy::Args& a) {
    // The signatures declare None as the default and a new empty list is made here on each call,
    // so no list is shared between calls through the default. A list given by the caller is handed
    // on as it is.
    py::object spec_values = a["spec_values"];
    if (spec_values.is_none()) spec_values = py::list();
    // Every setting is read by its name, so both functions that call this must declare all eleven
    // of them in their signatures; a name dropped from one signature would break that function.
    // They are also passed on as keywords, which means a class put in place of WOETransformer on
    // the module has to accept the same keywords, though their order is free.
    return vpy::this_module().attr("WOETransformer")(
        "nbins"_a = a["nbins"], "precision"_a = a["precision"], "min_bin_prop"_a = a["min_bin_prop"],
        "include_missing"_a = a["include_missing"], "equal_freq"_a = a["equal_freq"], "fillna"_a = a["fillna"],
        "chi2_config"_a = a["chi2_config"], "tree_binning_seed"_a = a["tree_binning_seed"],
        "spec_values"_a = spec_values, "drop_bin_info"_a = a["drop_bin_info"],
        "ret_woe_table"_a = a["ret_woe_table"]);
}

// Settings of the binning go to the constructor, while the data, the variable and the monotonicity
// switch go to the method, where check_monotonicity travels under the name
// check_monotonicity_flag. The result is returned untouched, so its shape is whatever
// transform_single gives for this oot_df and ret_woe_table.
py::object woe_transform(const vpy::Args& a) {
    // `ascending` is accepted and not used: the transformer always bins lowest first.
    return new_transformer(a).attr("transform_single")("train_df"_a = a["train_df"], "var"_a = a["var"],
                                                       "dep"_a = a["dep"], "oot_df"_a = a["oot_df"],
                                                       "check_monotonicity_flag"_a = a["check_monotonicity"]);
}

// The four arguments go by position, so their order must match that of transform in whichever
// class the module holds at the time. Unlike woe_transform there is no monotonicity switch to hand
// on, and the signature has none.
py::object woe_transformation(const vpy::Args& a) {
    return new_transformer(a).attr("transform")(a["train_df"], a["varlist"], a["dep"], a["oot_df"]);
}

}  // namespace

// Only the signatures are registered here. WOETransformer is looked up when one of the functions
// is called, so it must be on the module by then, not yet at this point.
void bind_transform_functions(py::module_& m) {
    // nbins has no default and stands fourth, before oot_df; in woe_transformation it comes fifth,
    // after oot_df, with a default of 10. Positional calls are therefore not interchangeable: a
    // fourth argument of 5 is the number of bins here but would be taken as oot_df there. Moving a
    // parameter in either list changes the meaning of existing positional calls without any error
    // at the binding.
    vpy::def(m, "woe_transform",
             {vpy::arg("train_df"), vpy::arg("var"), vpy::arg("dep"), vpy::arg("nbins"), vpy::arg("oot_df", py::none()),
              vpy::arg("chi2_config", py::none()), vpy::arg("tree_binning_seed", py::none()), vpy::arg("precision", 5),
              vpy::arg("min_bin_prop", 0.05), vpy::arg("include_missing", false), vpy::arg("equal_freq", true),
              vpy::arg("ascending", true), vpy::arg("fillna", -999999), vpy::arg("spec_values", py::none()),
              vpy::arg("drop_bin_info", true), vpy::arg("ret_woe_table", true), vpy::arg("check_monotonicity", false)},
             woe_transform,
             "对单个变量分箱并进行WOE转换（每次调用新建一个 WOETransformer）。\n\n"
             "参数\n----\n"
             "train_df : pandas.DataFrame\n    训练数据。\n"
             "var : str\n    变量名。\n"
             "dep : str\n    目标变量列名（1 为坏样本）。\n"
             "nbins : int\n    分箱数（必填）。\n"
             "oot_df : pandas.DataFrame 或 None, 默认 None\n    跨时间样本。\n"
             "chi2_config : tuple 或 None, 默认 None\n    (初始等频箱数, 卡方p值)。\n"
             "tree_binning_seed : int 或 None, 默认 None\n    决策树分箱随机种子。\n"
             "precision : int, 默认 5\n    分箱边界小数位数。\n"
             "min_bin_prop : float, 默认 0.05\n    每箱最小样本占比。\n"
             "include_missing : bool, 默认 False\n    是否将缺失值纳入分箱。\n"
             "equal_freq : bool, 默认 True\n    等频（True）或等距（False）分箱。\n"
             "ascending : bool, 默认 True\n    不起作用，始终按升序分箱。\n"
             "fillna : 数值, 默认 -999999\n    缺失值填充值。\n"
             "spec_values : list 或 None, 默认 None\n    特殊值列表。\n"
             "drop_bin_info : bool, 默认 True\n    是否删除分箱编号与区间列。\n"
             "ret_woe_table : bool, 默认 True\n    是否返回WOE表。\n"
             "check_monotonicity : bool, 默认 False\n    是否检验训练WOE单调性。\n\n"
             "返回\n----\n"
             "与 WOETransformer.transform_single 相同：(train_res, woe_table)、(train_res, oot_res, woe_table)、\n"
             "(train_res, oot_res) 或 train_res。WOE表的最低分箱下界为 -inf、最高分箱上界为 inf，超出训练数据范围\n"
             "的取值（-inf、inf、低于填充值的取值在内）映射到两端分箱的WOE（见 transform_single）。\n\n"
             "示例\n----\n"
             ">>> train_res, woe_table = woe_transform(train, \"age\", \"bad\", nbins=5)");

    // The treatment of the target column is declared for train_df only; oot_df is a plain argument
    // and reaches transform as given. There is no ascending parameter between equal_freq and
    // fillna, so from fillna on the positions differ from those of woe_transform as well.
    vpy::def(m, "woe_transformation",
             // A target of Arrow's bools reaches the WOE table as the plain column of its values (numpy's
             // bools), as group columns do elsewhere, and is counted as numpy's bools are.
             {vpy::group_columns(vpy::arg("train_df"), "dep"), vpy::names_arg("varlist"), vpy::arg("dep"),
              vpy::arg("oot_df", py::none()),
              vpy::arg("nbins", 10), vpy::arg("chi2_config", py::none()), vpy::arg("tree_binning_seed", py::none()),
              vpy::arg("precision", 5), vpy::arg("min_bin_prop", 0.05), vpy::arg("include_missing", false),
              vpy::arg("equal_freq", true), vpy::arg("fillna", -999999), vpy::arg("spec_values", py::none()),
              vpy::arg("drop_bin_info", true), vpy::arg("ret_woe_table", true)},
             woe_transformation,
             "对多个变量分箱并进行WOE转换（每次调用新建一个 WOETransformer）。\n\n"
             "参数\n----\n"
             "train_df : pandas.DataFrame\n    训练数据。\n"
             "varlist : list\n    变量名列表。\n"
             "dep : str\n    目标变量列名。\n"
             "oot_df : pandas.DataFrame 或 None, 默认 None\n    跨时间样本。\n"
             "nbins : int, 默认 10\n    分箱数。\n"
             "chi2_config, tree_binning_seed, precision, min_bin_prop, include_missing, equal_freq, fillna,\n"
             "spec_values, drop_bin_info, ret_woe_table\n    同 woe_transform。\n\n"
             "返回\n----\n"
             "ret_woe_table 为 True 时返回 (结果字典, WOE映射表)，否则返回结果字典（\"TRAIN\"，及给定时的 \"OOT\"）。\n"
             "每个变量的最低分箱下界为 -inf、最高分箱上界为 inf：低于最低切分点的取值映射到最低分箱（缺失值纳入\n"
             "分箱且训练数据有缺失值时为填充值所在的箱），高于最高切分点的取值映射到最高分箱。\n\n"
             "示例\n----\n"
             ">>> res, table = woe_transformation(train, [\"age\", \"income\"], \"bad\")");
}

}  // namespace oddsmap
