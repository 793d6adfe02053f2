// Mapped WOE summaries: data binned with the bins of a reference WOE mapping
// table and summarised per bin in the reference table's columns, over all rows,
// per group, or for a list of variables.
#include "velmora/py/pybind.hpp"
#include "trendcanvas.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/missing_text.hpp"
#include "velmora/py/own.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/sequence.hpp"
#include "velmora/py/signature.hpp"

namespace trendcanvas {

namespace {

// The column of parsed bin edges that the binning engine's get_bin_range_list adds.
const char* const kEdgeListColumn = "bin_value_list";

py::str prefixed(const char* prefix, py::handle var) { return py::str(py::str(prefix) + vpy::format(var, "")); }

bool is_lowered(py::handle column, py::handle name) {
    return PyUnicode_Check(column.ptr()) && vpy::eq(column.attr("lower")(), name);
}

// The columns of `data` that a summary reads, in their order: the variable to
// bin (`mapped`, by its exact name), the columns that read as the variable or
// the target once names are lower-cased, and the `extra` columns. The mapping
// copies the frame it is given, so the other columns are left out first.
py::object read_columns(py::handle data, py::handle var, py::handle mapped, py::handle tgt, py::handle extra) {
    py::list keep;
    bool all = true;
    for (py::handle c : data.attr("columns")) {
        bool wanted = vpy::eq(c, mapped) || vpy::eq(c, var) || vpy::eq(c, tgt) || is_lowered(c, var) ||
                      is_lowered(c, tgt);
        for (py::handle e : extra) wanted = wanted || vpy::eq(c, e);
        keep.append(py::bool_(wanted));
        all = all && wanted;
    }
    if (all) return py::reinterpret_borrow<py::object>(data);
    return data.attr("loc")[py::make_tuple(vpy::builtins().attr("slice")(py::none()), keep)];
}

const char* const kReadByName =
    "the summary reads the variable and the target by labels of one level";

// The summary of the rows of `data_in` (any number of them) on the reference bins.
py::object summarise_rows(py::handle data_in, const py::object& var, const py::object& ref, py::handle tgt_name) {
    py::str num = prefixed("_bin_num_", var);
    py::str rng = prefixed("_bin_range_", var);

    // A WOE column name maps the variable it was made from.
    py::object mapped_name = var.attr("replace")("_woe", "");
    py::list mapped_vars;
    mapped_vars.append(mapped_name);
    // The reference columns the mapping reads: two of a name are refused by name.
    vpy::check_labels(ref, vpy::text_list({"VAR", "BIN_RANGE", "WOE"}));
    // The mapping's columns are never written over the target that the summary reads.
    {
        py::list read;
        read.append(tgt_name);
        std::vector<vpy::WrittenColumn> writes;
        writes.push_back({py::str(py::str(mapped_name) + py::str("_woe")), "the WOE column of " + vpy::repr(mapped_name)});
        writes.push_back({py::str("_BIN_NUM_"), "the bin-number column"});
        writes.push_back({py::str("_BIN_RANGE_"), "the bin-range column"});
        vpy::refuse_overwritten_inputs(data_in, read, writes);
    }
    py::object data = read_columns(data_in, var, mapped_name, tgt_name, py::list());
    py::object mapped = name("mapping_woe")(data, mapped_vars, ref, "suffix"_a = "_woe", "drop_bin_info"_a = false);

    // Column names lower-cased, except the variable's own column, which keeps the
    // name it is summarised under (whatever its case: "NA", "Age"); the mapping's
    // bin columns take the variable's bin column names. A bin column of those
    // names that came in with the data gives way to the mapping's.
    const py::str mapped_num("_BIN_NUM_"), mapped_rng("_BIN_RANGE_");
    py::list names, kept;
    bool dropped = false;
    py::ssize_t pos = 0;
    for (py::handle c : mapped.attr("columns")) {
        const py::ssize_t at = pos++;
        py::object renamed;
        bool own = true;
        if (vpy::eq(c, mapped_num)) renamed = num;
        else if (vpy::eq(c, mapped_rng)) renamed = rng;
        else {
            own = false;
            renamed = vpy::eq(c, var) ? py::reinterpret_borrow<py::object>(c) : py::object(c.attr("lower")());
        }
        if (!own && (vpy::eq(renamed, num) || vpy::eq(renamed, rng))) {
            dropped = true;
            continue;
        }
        names.append(renamed);
        kept.append(py::int_(at));
    }
    if (dropped) mapped = mapped.attr("iloc")[py::make_tuple(vpy::builtins().attr("slice")(py::none()), kept)];
    mapped.attr("columns") = names;  // the mapping's frame (or its selection) is this call's own

    // A summary of no row (a variable without a value) is the table of no row, which the public
    // get_woe_table refuses for a frame given without rows.
    py::object get_table = name("get_woe_table");
    py::object table = (py::len(mapped) == 0 && vpy::is_own("get_woe_table", get_table))
                           ? woe_table_of(mapped, var, tgt_name)[py::int_(0)]
                           : get_table(mapped, var, "dep"_a = tgt_name)[py::int_(0)];
    set_column(table, py::str("VAR"), var);
    py::dict to_plain;
    to_plain[num] = "bin_num";
    to_plain[rng] = "bin_range";
    table = table.attr("rename")("columns"_a = to_plain);
    upper_columns(table);
    // The reference table's columns, but for the helper column bin_value_list that
    // the mapping-table manager's re-binning adds to its tables (the parsed edges,
    // no statistic of the bins): a summary has no such column to give.
    py::list columns;
    for (py::handle c : ref.attr("columns"))
        if (!vpy::eq(c, py::str(kEdgeListColumn))) columns.append(c);
    return table[columns];
}

py::object summary_single(const vpy::Args& a) {
    // A summary is a statistic of the rows: a frame without rows has none to give.
    refuse_levelled_columns(a["data"], "data", kReadByName);
    vpy::require_rows(a["data"], "data");
    return summarise_rows(a["data"], a["var"], a["ref_woe_table"], a["tgt_name"]);
}

py::object summary_grp(const vpy::Args& a) {
    py::object var = a["var"];
    py::object columns = group_list(a["grp_name"]);
    refuse_levelled_columns(a["data"], "data", kReadByName);
    vpy::require_rows(a["data"], "data");
    py::object data = read_columns(a["data"], var, var.attr("replace")("_woe", ""), a["tgt_name"],
                                   vpy::truth(columns) ? columns : py::list());

    // Missing values of the variable by isna() on its column, never by an
    // expression built from the column's name.
    py::object present = vpy::frame_column(data, var).attr("notna")();
    if (!vpy::truth(present.attr("all")())) {
        data = data[present];
        vpy::root_info(py::cast<std::string>(
            fmt("WARNING: Found Missing Value in {}, Missing Records Had Been Dropped!", var)));
    }

    py::object single = name("get_mapped_woe_summary_single");
    auto summarise = [&](py::handle rows) {
        return single("data"_a = rows, "var"_a = var, "ref_woe_table"_a = a["ref_woe_table"],
                      "tgt_name"_a = a["tgt_name"]);
    };
    if (!vpy::truth(a["grp_name"])) {
        // Every row dropped (the variable has no value): the summary of no row, which
        // the public single summary refuses for a frame given without rows.
        if (py::len(data) == 0 && vpy::is_own("get_mapped_woe_summary_single", single))
            return summarise_rows(data, var, a["ref_woe_table"], a["tgt_name"]);
        return summarise(data);
    }

    // One block per distinct combination of the grouping values present, in
    // ascending order; the rows missing a grouping value are a group of their own,
    // last, labelled as the gains tables label a missing group (None for texts).
    py::list names = vpy::builtins().attr("list")(columns);
    // One column per grouping column: a duplicated label is refused by name (a name
    // that is no column is left to the group-by, which also takes index levels).
    py::object labels = data.attr("columns");
    py::object isna = vpy::pandas().attr("isna");
    auto missing = [&](py::handle v) {
        py::object r = isna(v);
        return py::isinstance<py::bool_>(r) && r.cast<bool>();
    };
    std::vector<py::object> missing_label(names.size(), py::none());
    bool copied = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!vpy::truth(labels.attr("__contains__")(names[i]))) continue;
        py::object column = vpy::frame_column(data, names[i]);
        // Arrow-backed group values are grouped as the column of objects of the same values, in a
        // copy of the frame read.
        py::object grouped = vpy::group_column(column);
        if (!grouped.is(column)) {
            if (!copied) data = data.attr("copy")("deep"_a = false);
            copied = true;
            data.attr("__setitem__")(names[i], grouped);
            column = grouped;
        }
        py::list values = column.attr("sort_values")().attr("unique")().attr("tolist")();
        for (py::handle v : vpy::missing_text_as_none(column, values))
            if (missing(v)) missing_label[i] = py::reinterpret_borrow<py::object>(v);
    }
    py::list blocks;
    for (py::handle item : data.attr("groupby")(names, "observed"_a = true, "dropna"_a = false)) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        py::object key = pair[0];
        py::object block = summarise(pair[1]);
        for (std::size_t i = 0; i < names.size(); ++i) {
            py::object value = key[py::int_(i)];
            set_column(block, names[i], missing(value) ? missing_label[i] : value);
        }
        blocks.append(block);
    }
    if (blocks.empty()) {
        // Nothing to stack: say which column left no group.
        const std::string head = "No group to summarise for " + vpy::repr(var) + ": ";
        if (py::len(data) == 0) throw py::value_error(head + "the column has no value");
        throw py::value_error(head + "every row misses a value of the grouping columns " + vpy::repr(names));
    }
    return vpy::pandas().attr("concat")(blocks);
}

py::object summary_list(const vpy::Args& a) {
    py::object ref = a["ref_woe_table"];
    py::object varlist = a["varlist"];
    refuse_levelled_columns(a["data"], "data", kReadByName);
    // A table with two VAR columns is refused by name.
    if (varlist.is_none()) varlist = vpy::frame_column(ref, py::str("VAR")).attr("unique")().attr("tolist")();
    py::object grp = name("get_mapped_woe_summary_grp");
    py::list pieces;
    for (py::handle var : varlist) pieces.append(grp(a["data"], var, ref, a["tgt_name"], a["grp_name"]));
    return vpy::pandas().attr("concat")(pieces);
}

}  // namespace

void bind_summaries(py::module_& m) {
    vpy::def(m, "get_mapped_woe_summary_single",
             {vpy::arg("data"), vpy::arg("var"), vpy::arg("ref_woe_table"), vpy::arg("tgt_name")}, summary_single,
             "根据给定的参考WOE映射表，对单个变量生成WOE汇总表。\n\n"
             "参数\n----\n"
             "data : pandas.DataFrame\n"
             "    含变量原始列与目标列的数据（不会被修改）。变量列按原名查找，其余列名先转为小写再按名查找。\n"
             "var : str\n"
             "    变量名（大小写不变）。以 _woe 结尾时按去掉 _woe 的变量映射分箱，汇总表仍以 var 命名。\n"
             "ref_woe_table : pandas.DataFrame\n    参考WOE映射表（VAR, BIN_NUM, BIN_RANGE, ..., WOE, IV）。\n"
             "tgt_name : str\n    目标变量列名（小写，1 为坏样本）。\n\n"
             "返回\n----\n"
             "pandas.DataFrame\n"
             "    按参考分箱对 data 重新统计的每箱一行的表，列与 ref_woe_table 的列及顺序完全相同\n"
             "    （重新分箱附加的边界列 bin_value_list 除外）；无样本落入的参考分箱不出现。\n"
             "    data 没有行时引发 ValueError。\n\n"
             "示例\n----\n"
             ">>> get_mapped_woe_summary_single(oot, \"age\", woe_mapping_table, \"bad\")");
    vpy::remember_own("get_mapped_woe_summary_single", m.attr("get_mapped_woe_summary_single"));

    vpy::def(m, "get_mapped_woe_summary_grp",
             {vpy::arg("data"), vpy::arg("var"), vpy::arg("ref_woe_table"), vpy::arg("tgt_name"),
              vpy::names_arg("grp_name", py::none())},
             summary_grp,
             "获取分组后的单个变量WOE汇总表。\n\n"
             "先删除变量缺失的行（并以 info 级别记录一行日志），再整体或按分组汇总。\n\n"
             "参数\n----\n"
             "data : pandas.DataFrame\n    输入数据（不会被修改）。\n"
             "var : str\n    变量名。\n"
             "ref_woe_table : pandas.DataFrame\n    参考WOE映射表。\n"
             "tgt_name : str\n    目标变量列名。\n"
             "grp_name : list 或 None, 默认 None\n"
             "    分组列名列表（单个列名也可直接给出）；为空时不分组。\n\n"
             "返回\n----\n"
             "pandas.DataFrame\n"
             "    不分组时为单变量WOE汇总表；分组时按分组取值升序逐组堆叠，每组末尾追加各分组列，\n"
             "    行标签在组内从 0 开始。\n\n"
             "示例\n----\n"
             ">>> get_mapped_woe_summary_grp(data, \"age\", woe_mapping_table, \"bad\", [\"month\"])");

    vpy::def(m, "get_mapped_woe_summary",
             {vpy::group_columns(vpy::arg("data"), "grp_name"), vpy::arg("ref_woe_table"), vpy::arg("tgt_name"),
              vpy::names_arg("varlist", py::none()), vpy::names_arg("grp_name", py::none())},
             summary_list,
             "获取多个变量的WOE汇总表。\n\n"
             "参数\n----\n"
             "data : pandas.DataFrame\n    输入数据。\n"
             "ref_woe_table : pandas.DataFrame\n    参考WOE映射表。\n"
             "tgt_name : str\n    目标变量列名。\n"
             "varlist : list 或 None, 默认 None\n    变量列表；None 时取参考表 VAR 列的不同取值（按首次出现顺序）。\n"
             "grp_name : list 或 None, 默认 None\n    分组列名列表。\n\n"
             "返回\n----\n"
             "pandas.DataFrame\n    各变量的汇总表按 varlist 顺序纵向堆叠，保留各自的行标签。\n\n"
             "示例\n----\n"
             ">>> get_mapped_woe_summary(oot, woe_mapping_table, \"bad\", [\"age\", \"income\"], [\"month\"])");
}

}  // namespace trendcanvas
