// WOEPlotter and WOEAnalyzer: the module's charts and summaries with settings
// kept on the instance. An argument left None takes the instance attribute of
// the same purpose, read at each call; everything else is passed on as given.
#include "velmora/py/pybind.hpp"
#include "trendcanvas.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/signature.hpp"

#include <utility>
#include <vector>

namespace trendcanvas {

namespace {

// Parameter -> instance attribute it falls back to (nullptr: no fallback).
using Fallbacks = std::vector<std::pair<const char*, const char*>>;

// The module function `fn` called by position with the method's arguments after
// self, in order, each None replaced by its fallback attribute.
py::object forward(const vpy::Args& a, const char* fn, const Fallbacks& params) {
    py::object self = a["self"];
    // Each slot is filled by its position in `params`, so that table has to follow the parameter
    // order of the module function. The names in it only look up the method's own arguments; a
    // swapped pair would pass values to the wrong parameters without any error here.
    py::tuple args(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        py::object value = a[params[i].first];
        // Only None triggers the fallback, so to_show=False or an empty string given to a call
        // overrides the stored setting. When the attribute is None too, None is what the module
        // function receives.
        if (params[i].second && value.is_none()) value = self.attr(params[i].second);
        args[i] = value;
    }
    // The function is looked up by name on each call, not when the class is built.
    return name(fn)(*args);
}

// Builds the body of a method that does nothing but call forward. The closure owns its `params`,
// because it is used long after the binding function has returned. `fn` is kept as a bare pointer,
// so it must be a string literal or something else that lives as long as the class; the same holds
// for the names inside `params`. With `returns` false the function's result is dropped and the
// method gives None.
vpy::Impl forwarding(const char* fn, Fallbacks params, bool returns) {
    return [fn, params = std::move(params), returns](const vpy::Args& a) -> py::object {
        py::object result = forward(a, fn, params);
        return returns ? result : py::none();
    };
}

// Builds a constructor body that copies arguments to instance attributes. Each string serves as
// both argument name and attribute name, so it must match a declared parameter as well as the
// attribute that the fallback tables read. The object itself is stored, not a copy: a DataFrame
// changed in place afterwards is seen by later calls.
vpy::Impl setting(std::vector<const char*> attrs) {
    return [attrs = std::move(attrs)](const vpy::Args& a) -> py::object {
        py::object self = a["self"];
        for (const char* attr : attrs) self.attr(attr) = a[attr];
        return py::none();
    };
}

// Registers the plotting class. Its constructor stores five settings, and its two methods forward
// to plot_woe and plot_woe_group, reading those settings for arguments left None. Renaming a
// setting means changing the constructor's parameter, the list given to `setting` and the fallback
// entries together.
void bind_plotter(py::module_& m) {
    vpy::ClassBuilder cls(m, "WOEPlotter",
                          "WOE绘图类，封装单个变量和分组变量的WOE图表绘制功能。\n\n"
                          "参数\n----\n"
                          "var_rename : str 或 None, 默认 None\n    图标题中显示的变量名。\n"
                          "to_show : bool, 默认 True\n    是否显示图形。\n"
                          "save_dir : str 或 None, 默认 None\n    保存目录。\n"
                          "fig_name : str, 默认 \"var.png\"\n    保存的文件名（plot 与 plot_group 共用）。\n"
                          "grp_name : str 或 None, 默认 None\n    分组图的分组列名。\n\n"
                          "返回\n----\n"
                          "WOEPlotter\n    保存上述设置的绘图实例。\n\n"
                          "示例\n----\n"
                          ">>> WOEPlotter(to_show=False, save_dir=\"out\").plot(woe_rows, fig_name=\"age.png\")");
    cls.method("__init__",
               {vpy::arg("self"), vpy::arg("var_rename", py::none()), vpy::arg("to_show", true),
                vpy::arg("save_dir", py::none()), vpy::arg("fig_name", "var.png"), vpy::arg("grp_name", py::none())},
               [store = setting({"var_rename", "to_show", "save_dir", "fig_name", "grp_name"})](const vpy::Args& a) {
                   // The check runs before anything is stored, so if it throws, none of the
                   // attributes has been set.
                   check_chart_file(a["save_dir"], a["fig_name"]);
                   return store(a);
               },
               "初始化WOEPlotter实例。\n\n"
               "参数\n----\n见类说明；各参数按原值保存为同名属性。\n\n"
               "返回\n----\nNone\n\n"
               "示例\n----\n"
               ">>> plotter = WOEPlotter(to_show=False, save_dir=\"out\")");
    // The four optional arguments default to None, not to real values, because None is what makes
    // forward read the instance. Two calls that leave fig_name out therefore both ask for the
    // instance's one file name, "var.png" unless it was changed. The stored grp_name plays no part
    // here.
    cls.method("plot",
               {vpy::arg("self"), vpy::arg("woe_df"), vpy::arg("var_rename", py::none()), vpy::arg("to_show", py::none()),
                vpy::arg("save_dir", py::none()), vpy::arg("fig_name", py::none())},
               forwarding("plot_woe",
                          {{"woe_df", nullptr}, {"var_rename", "var_rename"}, {"to_show", "to_show"},
                           {"save_dir", "save_dir"}, {"fig_name", "fig_name"}},
                          false),
               "绘制单个变量的WOE图。\n\n"
               "参数\n----\n"
               "woe_df : pandas.DataFrame\n    变量的WOE映射表行。\n"
               "var_rename, to_show, save_dir, fig_name\n    为 None 时取实例的同名属性，其余值（含 False、空字符串）原样传给 plot_woe。\n\n"
               "返回\n----\nNone\n\n"
               "示例\n----\n"
               ">>> plotter.plot(woe_rows, to_show=False)");
    // The grouping column sits second in the table, ahead of var_rename, as in the method's own
    // signature. For example, WOEPlotter(save_dir="out").plot_group(rows, "month") calls
    // plot_woe_group(rows, "month", None, True, "out", "var.png"): the last three values come from
    // the instance, and None stays because var_rename was never set.
    cls.method("plot_group",
               {vpy::arg("self"), vpy::arg("woe_grp_df"), vpy::arg("grp_name", py::none()),
                vpy::arg("var_rename", py::none()), vpy::arg("to_show", py::none()), vpy::arg("save_dir", py::none()),
                vpy::arg("fig_name", py::none())},
               forwarding("plot_woe_group",
                          {{"woe_grp_df", nullptr}, {"grp_name", "grp_name"}, {"var_rename", "var_rename"},
                           {"to_show", "to_show"}, {"save_dir", "save_dir"}, {"fig_name", "fig_name"}},
                          false),
               "绘制分组变量的WOE图。\n\n"
               "参数\n----\n"
               "woe_grp_df : pandas.DataFrame\n    一个变量的分组WOE表（align_bin_num 的结果）。\n"
               "grp_name, var_rename, to_show, save_dir, fig_name\n"
               "    为 None 时取实例的同名属性（fig_name 亦取实例的 fig_name），原样传给 plot_woe_group。\n\n"
               "返回\n----\nNone\n\n"
               "示例\n----\n"
               ">>> plotter.plot_group(aligned_rows, \"month\")");
    cls.finish();
}

// Registers the analysis class, which keeps just a reference table and a target name. Its methods
// hand back what the module functions return, unlike the plotter's. A value passed to one call
// applies to that call alone, since forward reads the attributes and never writes them.
void bind_analyzer(py::module_& m) {
    vpy::ClassBuilder cls(m, "WOEAnalyzer",
                          "WOE分析器类，封装WOE表计算和映射汇总功能。\n\n"
                          "参数\n----\n"
                          "ref_woe_table : pandas.DataFrame 或 None, 默认 None\n    参考WOE映射表。\n"
                          "tgt_name : str 或 None, 默认 None\n    目标变量列名（1 为坏样本）。\n\n"
                          "返回\n----\n"
                          "WOEAnalyzer\n    保存参考表与目标列名的分析器实例。\n\n"
                          "示例\n----\n"
                          ">>> WOEAnalyzer(woe_mapping_table, \"bad\").get_mapped_woe_summary(oot)");
    // Nothing is checked here and both settings may stay None, so an analyzer can be created first
    // and have its attributes assigned later; the methods read them at call time.
    cls.method("__init__", {vpy::arg("self"), vpy::arg("ref_woe_table", py::none()), vpy::arg("tgt_name", py::none())},
               setting({"ref_woe_table", "tgt_name"}),
               "初始化WOEAnalyzer实例。\n\n"
               "参数\n----\n见类说明；各参数按原值保存为同名属性。\n\n"
               "返回\n----\nNone\n\n"
               "示例\n----\n"
               ">>> analyzer = WOEAnalyzer(woe_mapping_table, \"bad\")");
    // The parameter and its fallback have different names here: `dep` reads tgt_name.
    // WOEAnalyzer(ref, "bad").get_woe_table(binned, "age") thus calls get_woe_table(binned, "age",
    // "bad"), and the stored reference table is not used.
    cls.method("get_woe_table", {vpy::arg("self"), vpy::arg("binning_res"), vpy::arg("var"), vpy::arg("dep", py::none())},
               forwarding("get_woe_table", {{"binning_res", nullptr}, {"var", nullptr}, {"dep", "tgt_name"}}, true),
               "根据分箱结果计算并返回WOE表和WOE映射字典。\n\n"
               "参数\n----\n"
               "binning_res : pandas.DataFrame\n    已分箱的数据。\n"
               "var : str\n    变量名。\n"
               "dep : str 或 None, 默认 None\n    目标变量列名；None 时取 tgt_name。\n\n"
               "返回\n----\ntuple\n    (woe_table, woe_mapping_dict)。\n\n"
               "示例\n----\n"
               ">>> analyzer.get_woe_table(binned, \"age\")");
    // `data` and `var` have no fallback, while the reference table and the target are replaced
    // separately: passing another table still takes the target from the instance.
    cls.method("get_mapped_woe_summary_single",
               {vpy::arg("self"), vpy::arg("data"), vpy::arg("var"), vpy::arg("ref_woe_table", py::none()),
                vpy::arg("tgt_name", py::none())},
               forwarding("get_mapped_woe_summary_single",
                          {{"data", nullptr}, {"var", nullptr}, {"ref_woe_table", "ref_woe_table"},
                           {"tgt_name", "tgt_name"}},
                          true),
               "根据参考WOE映射表对单个变量生成WOE汇总表。\n\n"
               "参数\n----\n"
               "data : pandas.DataFrame\n    输入数据。\n"
               "var : str\n    变量名。\n"
               "ref_woe_table, tgt_name\n    为 None 时取实例的同名属性。\n\n"
               "返回\n----\npandas.DataFrame\n    单变量WOE汇总表。\n\n"
               "示例\n----\n"
               ">>> analyzer.get_mapped_woe_summary_single(oot, \"age\")");
    // The analyzer stores no grouping, so a grp_name of None is passed on as None, whereas the
    // plotter would replace it with its own attribute.
    cls.method("get_mapped_woe_summary_grp",
               {vpy::arg("self"), vpy::arg("data"), vpy::arg("var"), vpy::arg("ref_woe_table", py::none()),
                vpy::arg("tgt_name", py::none()), vpy::names_arg("grp_name", py::none())},
               forwarding("get_mapped_woe_summary_grp",
                          {{"data", nullptr}, {"var", nullptr}, {"ref_woe_table", "ref_woe_table"},
                           {"tgt_name", "tgt_name"}, {"grp_name", nullptr}},
                          true),
               "获取分组后的单个变量WOE汇总表。\n\n"
               "参数\n----\n"
               "data : pandas.DataFrame\n    输入数据。\n"
               "var : str\n    变量名。\n"
               "ref_woe_table, tgt_name\n    为 None 时取实例的同名属性。\n"
               "grp_name : list 或 None, 默认 None\n    分组列名列表。\n\n"
               "返回\n----\npandas.DataFrame\n    分组WOE汇总表。\n\n"
               "示例\n----\n"
               ">>> analyzer.get_mapped_woe_summary_grp(data, \"age\", grp_name=[\"month\"])");
    // Here varlist and grp_name come after the reference table and the target, and both reach the
    // function as None when left out. get_bivar_graph calls the same function by keyword, so
    // renaming its parameters affects that call, while reordering them affects this one.
    cls.method("get_mapped_woe_summary",
               {vpy::arg("self"), vpy::arg("data"), vpy::arg("ref_woe_table", py::none()), vpy::arg("tgt_name", py::none()),
                vpy::names_arg("varlist", py::none()), vpy::names_arg("grp_name", py::none())},
               forwarding("get_mapped_woe_summary",
                          {{"data", nullptr}, {"ref_woe_table", "ref_woe_table"}, {"tgt_name", "tgt_name"},
                           {"varlist", nullptr}, {"grp_name", nullptr}},
                          true),
               "获取多个变量的WOE汇总表。\n\n"
               "参数\n----\n"
               "data : pandas.DataFrame\n    输入数据。\n"
               "ref_woe_table, tgt_name\n    为 None 时取实例的同名属性。\n"
               "varlist : list 或 None, 默认 None\n    变量列表。\n"
               "grp_name : list 或 None, 默认 None\n    分组列名列表。\n\n"
               "返回\n----\npandas.DataFrame\n    各变量汇总表的纵向堆叠。\n\n"
               "示例\n----\n"
               ">>> analyzer.get_mapped_woe_summary(oot, varlist=[\"age\"])");
    // No argument falls back to the instance: woe_table has to be given even when the analyzer
    // already holds a ref_woe_table.
    cls.method("align_bin_num", {vpy::arg("self"), vpy::arg("woe_table"), vpy::arg("grp_woe_df"), vpy::arg("grp_name")},
               forwarding("align_bin_num", {{"woe_table", nullptr}, {"grp_woe_df", nullptr}, {"grp_name", nullptr}}, true),
               "对齐分组WOE表与参考WOE表的分箱编号。\n\n"
               "参数\n----\n"
               "woe_table : pandas.DataFrame\n    参考WOE映射表。\n"
               "grp_woe_df : pandas.DataFrame\n    分组WOE汇总表。\n"
               "grp_name : list\n    分组列名列表。\n\n"
               "返回\n----\npandas.DataFrame\n    对齐后的分组WOE表。\n\n"
               "示例\n----\n"
               ">>> analyzer.align_bin_num(woe_mapping_table, grp_summary, [\"month\"])");
    // `sep` reads tgt_name, the same target under another name. With WOEAnalyzer(ref, "bad"), the
    // call get_bivar_graph(oot, ["age"], group="month") becomes get_bivar_graph(oot, ["age"],
    // "bad", ref, None, "month", "_woe"). save_dir is optional in this method but required by the
    // module function, which works because forward always fills every position. The result passed
    // back is None in any case, as that is what the function returns.
    cls.method("get_bivar_graph",
               {vpy::arg("self"), vpy::arg("data"), vpy::names_arg("varlist"), vpy::arg("sep", py::none()),
                vpy::arg("ref_woe_table", py::none()), vpy::arg("save_dir", py::none()), vpy::arg("group", py::none()),
                vpy::arg("woe_suffix", "_woe")},
               forwarding("get_bivar_graph",
                          {{"data", nullptr}, {"varlist", nullptr}, {"sep", "tgt_name"},
                           {"ref_woe_table", "ref_woe_table"}, {"save_dir", nullptr}, {"group", nullptr},
                           {"woe_suffix", nullptr}},
                          true),
               "生成双变量分析图表。\n\n"
               "参数\n----\n"
               "data : pandas.DataFrame\n    输入数据。\n"
               "varlist : list\n    变量名列表。\n"
               "sep : str 或 None, 默认 None\n    目标变量列名；None 时取 tgt_name。\n"
               "ref_woe_table : pandas.DataFrame 或 None, 默认 None\n    None 时取实例的 ref_woe_table。\n"
               "save_dir : str 或 None, 默认 None\n    保存目录。\n"
               "group : str 或 None, 默认 None\n    分组列名。\n"
               "woe_suffix : str, 默认 \"_woe\"\n    从变量名中去掉的后缀。\n\n"
               "返回\n----\nNone\n\n"
               "示例\n----\n"
               ">>> analyzer.get_bivar_graph(oot, [\"age\"], save_dir=\"out\", group=\"month\")");
    cls.finish();
}

}  // namespace

// The two classes do not refer to each other, so their order is free. The functions they forward
// to are needed only once a method is called.
void bind_classes(py::module_& m) {
    bind_plotter(m);
    bind_analyzer(m);
}

}  // namespace trendcanvas
