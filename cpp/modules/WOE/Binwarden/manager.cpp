// Binwarden: the training frame, the variables, the target and the settings of
// one WOE binning, and one WOE table per variable in `woe_dict`.
#include "velmora/py/pybind.hpp"
#include "velmora/py/paths.hpp"
#include "binwarden.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/own.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/stamp.hpp"

#include <memory>
#include <vector>

namespace binwarden {

namespace {

// The nine binning options of fit and update_woe, after `params`.
std::vector<vpy::Param> with_options(std::vector<vpy::Param> params) {
    params.push_back(vpy::arg("nbins", 10));
    params.push_back(vpy::arg("equal_freq", true));
    params.push_back(vpy::arg("tree_binning_seed", py::none()));
    params.push_back(vpy::arg("chi2_config", py::none()));
    params.push_back(vpy::arg("precision", 5));
    params.push_back(vpy::arg("min_bin_prop", 0.05));
    params.push_back(vpy::arg("include_missing", true));
    params.push_back(vpy::arg("fillna", py::none()));
    params.push_back(vpy::arg("spec_values", py::list()));
    return params;
}

// The fill value of missing values: the argument, or the manager's own when it is None.
py::object fill_value(const vpy::Args& a) {
    py::object fill = a["fillna"];
    return fill.is_none() ? py::object(a["self"].attr("missing_ref_value")) : fill;
}

// One variable's WOE table from the WOE transformation on the training frame:
// its bin columns renamed BIN_NUM and BIN_RANGE, and VAR added last.
py::object variable_table(const vpy::Args& a, py::handle var, py::handle fill) {
    // The table names the variable in the cells of its VAR column, where a tuple
    // label would be taken for as many cells as it holds.
    if (vpy::levelled_label(var))
        throw py::value_error(vpy::levelled_label_text(var, "a WOE table holds labels of one level in its VAR column"));
    py::object self = a["self"];
    py::object dep = self.attr("dep");
    // The transformation bins the frame it is given in place (bin and WOE columns);
    // it gets a frame of its own holding the two columns it reads, so that fitting
    // leaves the analyst's training frame as it was.
    py::object train = self.attr("train_data");
    py::dict cols;
    // A target other than 0/1 is refused before the variable is binned.
    cols[dep] = vpy::checked_target_column(train, dep);
    // No rows, no bins to fit.
    vpy::require_rows(train, "train_data");
    vpy::require_columns(train, "train_data", var, "varlist");
    cols[var] = vpy::frame_column(train, var);
    // Where pandas copies on write, the frame shares the two columns' data (a write
    // into either would copy it first); otherwise it holds copies of its own.
    py::object train_df = vpy::pandas_copies_on_write() ? name("pd").attr("DataFrame")(cols, "copy"_a = false)
                                                        : name("pd").attr("DataFrame")(cols);
    py::object res = name("woe_transform")(
        "train_df"_a = train_df, "oot_df"_a = py::none(), "var"_a = var, "dep"_a = dep,
        "nbins"_a = a["nbins"], "chi2_config"_a = a["chi2_config"], "tree_binning_seed"_a = a["tree_binning_seed"],
        "precision"_a = a["precision"], "min_bin_prop"_a = a["min_bin_prop"],
        "include_missing"_a = a["include_missing"], "equal_freq"_a = a["equal_freq"], "ascending"_a = true,
        "fillna"_a = fill, "spec_values"_a = a["spec_values"], "drop_bin_info"_a = true, "ret_woe_table"_a = true);
    py::object table = res[py::int_(-1)];
    set_column(table, py::str("VAR"), var);
    py::dict names;
    names[py::str(py::str("_bin_num_") + vpy::format(var, ""))] = py::str("BIN_NUM");
    names[py::str(py::str("_bin_range_") + vpy::format(var, ""))] = py::str("BIN_RANGE");
    return table.attr("rename")("columns"_a = names);
}

py::object init(const vpy::Args& a) {
    // Checked here, where the folder may be removed; None is stored as before.
    vpy::require_path(a["graph_save_dir"], "graph_save_dir", vpy::kOrNone);
    py::object self = a["self"];
    for (const char* attr : {"train_data", "varlist", "dep", "graph_save_dir", "woe_suffix", "missing_ref_value"})
        self.attr(attr) = a[attr];
    self.attr("woe_dict") = py::dict();
    if (vpy::truth(a["remove_exist_dir"])) self.attr("remove_folder")(self.attr("graph_save_dir"));
    return py::none();
}

py::object remove_folder(const vpy::Args& a) {
    vpy::remove_folder_if_possible(a["file_path"], "file_path");
    return py::none();
}

py::object manager_load_mapping_table(const vpy::Args& a) {
    py::tuple loaded = read_mapping_table(a["mapping_table_csv"]);
    // Assigned only once every table is built: a failed load changes nothing.
    a["self"].attr("woe_dict") = loaded[1];
    a["self"].attr("varlist") = loaded[0];
    return py::none();
}

// A target column the training frame lacks is refused by name before any variable
// is fitted; so are variables it lacks, where `varlist` is given (update_woe is all
// or nothing; fit refuses a variable when it comes to it, keeping the ones before).
void require_fit_columns(py::handle self, py::handle varlist) {
    py::object train = self.attr("train_data");
    vpy::require_columns(train, "train_data", self.attr("dep"), "dep");
    if (PyList_Check(varlist.ptr())) vpy::require_columns(train, "train_data", varlist, "varlist");
}

py::object fit(const vpy::Args& a) {
    require_fit_columns(a["self"], py::none());
    py::object fill = fill_value(a);
    for (py::handle var : py::iter(a["self"].attr("varlist"))) {
        py::object table = variable_table(a, var, fill);
        // Stored at once: a later variable that fails leaves the earlier ones fitted.
        a["self"].attr("woe_dict")[var] = table;
    }
    return py::none();
}

py::object update_woe(const vpy::Args& a) {
    require_fit_columns(a["self"], a["varlist"]);
    py::object fill = fill_value(a);
    py::dict fresh;
    for (py::handle var : py::iter(a["varlist"])) fresh[var] = variable_table(a, var, fill);
    // All or nothing: merged only when every variable has its table.
    a["self"].attr("woe_dict").attr("update")(fresh);
    return py::none();
}

py::object manager_get_mapping_table(const vpy::Args& a) { return stack_tables(a["self"].attr("woe_dict")); }

py::object manager_save_mapping_table(const vpy::Args& a) {
    vpy::require_path(a["save_dir"], "save_dir", vpy::kOrWritableFile);
    py::object table = a["self"].attr("get_mapping_table")();
    check_file_names(table);
    table.attr("to_csv")(vpy::text_path_or_file(a["save_dir"]), "index"_a = false);
    return py::none();
}

// The stacked mapping table of a woe_dict, kept for the transforms that follow (a
// scoring service transforms one row at a time): used again while woe_dict is the
// same dict holding the same tables in the same order, each table unchanged
// (stamped), and the module's pd is pandas (with, on pandas 2, the same text
// option). The kept table is stacked from the stamps' own copies of the tables and
// handed only to the WOE module's own mapping_woe, which reads it and returns a new
// frame: no caller ever holds it.
vpy::Keeper<py::object>& stacked_keeper() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<vpy::Keeper<py::object>> storage;
    return storage
        .call_once_and_store_result(
            [] { return vpy::Keeper<py::object>("Binwarden.transform", 64, std::size_t{8} << 20); })
        .get_stored();
}

// The module's pd is pandas itself with its own concat; on pandas 2 the option
// that decides how texts are stacked is given too (null on pandas 3).
bool plain_pandas(py::object& infer_string) {
    py::module_ pd = vpy::pandas();
    if (!name("pd").is(pd)) return false;
    if (!pd.attr("concat").is(vpy::import("pandas.core.reshape.concat").attr("concat"))) return false;
    if (!vpy::pandas_at_least(3, 0)) infer_string = pd.attr("get_option")("future.infer_string");
    return true;
}

// What the stacked table of a woe_dict is made from: its tables in order, and
// its keys and (pandas 2) the text option as tokens.
vpy::Sources dict_sources(py::handle woe_dict, const py::object& infer_string) {
    vpy::Sources src;
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(woe_dict.ptr(), &pos, &key, &value)) {
        src.tokens.push_back(py::reinterpret_borrow<py::object>(key));
        src.tables.push_back(py::reinterpret_borrow<py::object>(value));
    }
    src.tokens.push_back(infer_string);
    return src;
}

// The mapping table of the manager's woe_dict: the kept one while the dict holds
// the same tables in the same order under the same names, each holding what it
// held (stamped), and the module's pd is pandas (with, on pandas 2, the same text
// option); stacked afresh otherwise. The kept table is stacked from the stamps'
// own copies and handed only to the WOE module's own mapping_woe, which reads it
// and returns a new frame: no caller ever holds it.
py::object kept_mapping_table(py::handle self) {
    py::object woe_dict = self.attr("woe_dict");
    py::object infer_string;
    if (!PyDict_CheckExact(woe_dict.ptr()) || PyDict_GET_SIZE(woe_dict.ptr()) == 0 || !plain_pandas(infer_string))
        return stack_tables(woe_dict);
    return *stacked_keeper()
                .get(
                    woe_dict, [&](py::handle d) { return dict_sources(d, infer_string); },
                    [&](const py::list& copies, const vpy::Sources& src, bool& keepable) {
                        py::dict stacked_from;
                        for (std::size_t j = 0; j < copies.size(); ++j) stacked_from[src.tokens[j]] = copies[j];
                        // Names that are not all told apart (equal keys) are not kept.
                        if (py::len(stacked_from) != copies.size()) keepable = false;
                        return stack_tables(stacked_from);
                    },
                    [&] { return stack_tables(woe_dict); })
                .value;
}

py::object manager_transform(const vpy::Args& a) {
    py::object self = a["self"];
    py::object data = a["data"].is_none() ? py::object(self.attr("train_data")) : a["data"];
    py::object varlist = a["varlist"].is_none() ? py::object(self.attr("varlist")) : a["varlist"];
    // While both names hold the package's own functions, the mapping table is the
    // one kept for woe_dict; otherwise each is called as it is now.
    py::object mapping = name("mapping_woe");
    const bool own = vpy::is_own_method("Binwarden.get_mapping_table", self, "get_mapping_table") &&
                     vpy::is_package_own("mapping_woe", mapping, "Velmora.WOE.Oddsmap", "mapping_woe");
    py::object table = own ? kept_mapping_table(self) : py::object(self.attr("get_mapping_table")());
    if (!own) mapping = name("mapping_woe");
    return mapping(data, varlist, table, "suffix"_a = self.attr("woe_suffix"), "drop_bin_info"_a = true);
}

py::object plot_bivar_graph(const vpy::Args& a) {
    py::object self = a["self"];
    py::object varlist = a["varlist"].is_none() ? py::object(self.attr("varlist")) : a["varlist"];
    // None keeps the join's own TypeError (after the table is built).
    vpy::require_path(a["dirname"], "dirname", vpy::kOrNone);
    py::object dep = self.attr("dep");
    py::object table = chart_table(self.attr("get_mapping_table")());
    py::object save_dir = name("os").attr("path").attr("join")(self.attr("graph_save_dir"), a["dirname"]);
    // The chart driver checks the file names made from variable and group names.
    name("get_bivar_graph")("data"_a = a["data"], "varlist"_a = varlist, "sep"_a = dep, "ref_woe_table"_a = table,
                            "group"_a = a["group"], "save_dir"_a = save_dir);
    return py::none();
}

const char* const kClassDoc =
    "WOE映射表管理器：按训练数据为每个变量拟合WOE表，保存与读取WOE映射表CSV，对新数据做WOE转换，\n"
    "导出双变量WOE图。\n\n"
    "参数\n----\n"
    "train_data : pandas.DataFrame\n    训练数据，含 varlist 中各变量与目标列（按原对象保存，不复制）。\n"
    "varlist : list\n    待分箱与WOE编码的变量名列表。\n"
    "dep : str 或 None, 默认 None\n    目标变量列名（1 为坏样本）。\n"
    "graph_save_dir : str, 默认 \"\"\n    图表导出的根目录。\n"
    "woe_suffix : str, 默认 \"_woe\"\n    WOE列名后缀。\n"
    "missing_ref_value : 数值, 默认 -999999\n    缺失值在分箱中的代表值。\n"
    "remove_exist_dir : bool, 默认 False\n    为 True 时删除 graph_save_dir 及其全部内容（不重新创建）。\n\n"
    "属性\n----\n"
    "woe_dict : dict\n    变量名到该变量WOE表的字典（BIN_NUM, BIN_RANGE, ..., VAR）。\n\n"
    "示例\n----\n"
    ">>> bw = Binwarden(train, [\"age\", \"income\"], dep=\"bad\", graph_save_dir=\"charts\")\n"
    ">>> bw.fit(nbins=5)\n"
    ">>> bw.save_mapping_table(\"woe_mapping.csv\")\n"
    ">>> scored = bw.transform(oot)";

const char* const kOptionsDoc =
    "nbins : int, 默认 10\n    分箱数。\n"
    "equal_freq : bool, 默认 True\n    True 为等频分箱，False 为等距分箱。\n"
    "tree_binning_seed : int 或 None, 默认 None\n    非空时用以该值为种子的决策树分箱。\n"
    "chi2_config : tuple 或 None, 默认 None\n    (初始等频箱数, 卡方p值)；非空时启用卡方合并。\n"
    "precision : int, 默认 5\n    BIN_RANGE 中边界的小数位数。\n"
    "min_bin_prop : float, 默认 0.05\n    每箱最小样本占比。\n"
    "include_missing : bool, 默认 True\n    缺失值以填充值参与分箱。\n"
    "    各WOE表有样本的最低分箱下界为 -inf、最高分箱上界为 inf：transform 时低于最低切分点的取值（-inf、\n"
    "    低于填充值的取值在内）映射到最低分箱，训练数据有缺失值时（填充值小于全部取值）即填充值所在的箱，\n"
    "    否则为取值最小的一箱（缺失值亦映射到该箱）；高于最高切分点的取值映射到最高分箱。\n"
    "fillna : 数值 或 None, 默认 None\n    缺失值填充值；None 时用 missing_ref_value。\n"
    "spec_values : list, 默认 []\n    特殊值列表，各自成为分箱边界。\n";

}  // namespace

void bind_manager(py::module_& m) {
    vpy::ClassBuilder cls(m, "Binwarden", kClassDoc);
    cls.method("__init__",
               {vpy::arg("self"), vpy::arg("train_data"), vpy::names_arg("varlist"), vpy::arg("dep", py::none()),
                vpy::arg("graph_save_dir", ""), vpy::arg("woe_suffix", "_woe"), vpy::arg("missing_ref_value", -999999),
                vpy::arg("remove_exist_dir", false)},
               init,
               "保存各参数为同名属性（不复制、不检查），woe_dict 为新的空字典；remove_exist_dir 为真时\n"
               "调用 remove_folder 删除 graph_save_dir。\n\n"
               "参数\n----\n见类说明。\n\n"
               "返回\n----\nNone");
    cls.staticmethod("remove_folder", {vpy::arg("file_path")}, remove_folder,
                     "删除目录 file_path 及其全部内容；删除失败（目录不存在、路径是文件、无权限、None）时静默忽略；\n"
                     "file_path 不是路径（str、bytes 或 os.PathLike）也不是 None 时引发 TypeError。\n\n"
                     "参数\n----\n"
                     "file_path : str\n    目录路径。\n\n"
                     "返回\n----\nNone\n\n"
                     "示例\n----\n"
                     ">>> Binwarden.remove_folder(\"charts\")");
    cls.method("load_mapping_table", {vpy::arg("self"), vpy::arg("mapping_table_csv")}, manager_load_mapping_table,
               "读取WOE映射表，替换 woe_dict 与 varlist（读取失败时两者不变）。\n\n"
               "参数\n----\n"
               "mapping_table_csv : str 或 pandas.DataFrame\n    映射表CSV文件路径，或映射表本身。\n\n"
               "返回\n----\n"
               "None\n\n"
               "示例\n----\n"
               ">>> bw.load_mapping_table(\"woe_mapping.csv\")");
    cls.method("fit", with_options({vpy::arg("self")}), fit,
               std::string("按 varlist 顺序对每个变量分箱并计算WOE表，逐个存入 woe_dict（已有的表被替换，\n"
                           "原有顺序不变；其他变量的表保留）。train_data 没有行或目标列含缺失值时引发 ValueError。\n\n"
                           "参数\n----\n") +
                   kOptionsDoc +
                   "\n返回\n----\nNone\n\n"
                   "示例\n----\n"
                   ">>> bw.fit(nbins=5, spec_values=[-1])");
    cls.method("get_mapping_table", {vpy::arg("self")}, manager_get_mapping_table,
               "按 woe_dict 的顺序拼接各变量的WOE表，返回新的WOE映射表。\n\n"
               "返回\n----\n"
               "pandas.DataFrame\n    WOE映射表；woe_dict 为空时引发 ValueError（没有可拼接的WOE表）。\n\n"
               "示例\n----\n"
               ">>> table = bw.get_mapping_table()");
    cls.method("save_mapping_table", {vpy::arg("self"), vpy::arg("save_dir")}, manager_save_mapping_table,
               "将 get_mapping_table 的结果写为CSV文件（不含索引，数值为全精度）。\n\n"
               "参数\n----\n"
               "save_dir : str\n    CSV文件路径（含文件名）；已存在的文件被覆盖，不创建目录。\n\n"
               "返回\n----\nNone\n\n"
               "示例\n----\n"
               ">>> bw.save_mapping_table(\"woe_mapping.csv\")");
    cls.method("transform", {vpy::arg("self"), vpy::arg("data", py::none()), vpy::names_arg("varlist", py::none())},
               manager_transform,
               "按当前WOE映射表将WOE值映射到数据上。\n\n"
               "参数\n----\n"
               "data : pandas.DataFrame 或 None, 默认 None\n    待映射数据（不会被修改）；None 时用 train_data。\n"
               "varlist : list 或 None, 默认 None\n    变量名列表；None 时用 varlist 属性。\n\n"
               "返回\n----\n"
               "pandas.DataFrame\n    data 的副本，每个变量增加一列 <变量名><woe_suffix>。\n\n"
               "示例\n----\n"
               ">>> scored = bw.transform(oot)");
    cls.method("update_woe", with_options({vpy::arg("self"), vpy::names_arg("varlist")}), update_woe,
               std::string("以新的分箱参数重新拟合指定变量，全部成功后并入 woe_dict（varlist 属性不变）。\n\n"
                           "参数\n----\n"
                           "varlist : list\n    需重新拟合的变量名列表。\n") +
                   kOptionsDoc +
                   "\n返回\n----\nNone\n\n"
                   "示例\n----\n"
                   ">>> bw.update_woe([\"age\"], nbins=3)");
    cls.method("plot_bivar_graph",
               {vpy::arg("self"), vpy::arg("data"), vpy::arg("group"), vpy::arg("dirname"), vpy::names_arg("varlist", py::none())},
               plot_bivar_graph,
               "绘制并保存各变量的双变量WOE图到 os.path.join(graph_save_dir, dirname)（目录不存在时创建）。\n\n"
               "参数\n----\n"
               "data : pandas.DataFrame\n    含各变量原始列、目标列与分组列的数据（transform 的结果亦可）。\n"
               "group : str 或 None\n    分组列名；为 None 时只绘参考图。\n"
               "dirname : str\n    graph_save_dir 下的子目录名。\n"
               "varlist : list 或 None, 默认 None\n    变量名列表；None 时用 varlist 属性。\n\n"
               "返回\n----\n"
               "None\n"
               "    文件：<目录>/<变量名>.png，给出 group 时另有 <目录>/<变量名>_<group>.png。由变量名或分组名\n"
               "    组成的文件名若会离开该目录，引发 ValueError。\n\n"
               "示例\n----\n"
               ">>> bw.plot_bivar_graph(scored, group=\"month\", dirname=\"oot\")");
    py::object cls_obj = cls.finish();
    // transform reuses the stacked table while this method is the manager's own.
    vpy::remember_own("Binwarden.get_mapping_table", cls_obj.attr("__dict__")["get_mapping_table"]);
}

}  // namespace binwarden
