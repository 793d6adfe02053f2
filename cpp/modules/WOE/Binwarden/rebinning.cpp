// WOE tables of another sample on the manager's fitted bins: each variable is
// cut again on the edges written in its stored BIN_RANGE texts (with both
// infinities and the missing-value fill as cut points) and summarised per bin,
// over the whole sample or per group.
#include "velmora/py/pybind.hpp"
#include "binwarden.hpp"
#include "velmora/kernels/group_ks.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/missing_text.hpp"
#include "velmora/py/bin_texts.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/sequence.hpp"
#include "velmora/py/signature.hpp"

#include <cmath>
#include <optional>

namespace binwarden {

namespace {

namespace kn = velmora::kernels;

// The fill value is a cut point of the re-binning, not always one of the stored
// bins: it splits the stored lowest bin (-inf, e] in two. When the part up to the
// fill value holds no row of the sample (of any group), the lowest bin with rows is
// the stored bin as a whole, "(-999999.0, e]" here: it is named as stored, from
// -inf, so that the table read as a mapping table gives values below the fill
// value that bin's WOE, as the stored table does. A text of another kind, or one
// whose opened form the stored table does not hold, stays as it is.
void name_the_stored_lowest_bin(py::handle stats, py::handle stored_texts, py::handle fill_val) {
    py::object numbers = stats["_BIN_NUM"];
    if (py::len(numbers) == 0) return;
    py::object texts = stats["_BIN_RANGE"];
    py::object lowest = texts[numbers.attr("__eq__")(numbers.attr("min")())].attr("unique")();
    if (py::len(lowest) != 1) return;
    py::object text = lowest[py::int_(0)];
    std::optional<double> lower = vpy::bin_text_edge(text, false);
    PyObject* fill = PyNumber_Float(fill_val.ptr());
    if (!fill) {
        PyErr_Clear();
        return;
    }
    const double fill_value = PyFloat_AS_DOUBLE(fill);
    Py_DECREF(fill);
    if (!lower || *lower != fill_value) return;
    std::optional<py::object> opened = vpy::opened_bin_text(text, false);
    if (!opened || !vpy::truth(stored_texts.attr("__eq__")(*opened).attr("any")())) return;
    set_column(stats, py::str("_BIN_RANGE"), texts.attr("mask")(texts.attr("__eq__")(text), *opened));
}

// One variable of `data` cut on the manager's bins of that variable, and its
// per-bin statistics: bin counts, bad rate, bad and good shares of the whole
// sample, WOE, IV and lift. With a group label the bins are counted per group
// (the group column first); the columns are then
//   [group,] _BIN_NUM, _BIN_RANGE, MIN, MAX, N, AVG_BAD, N_BAD, N_GOOD,
//   BAD_PCT_PER_BIN, GOOD_PCT_PER_BIN, WOE, IV, LIFT.
// The stored table gains the binning engine's helper column bin_value_list.
py::object rebinned_stats(py::handle binwarden, py::handle data, py::handle var, py::handle group) {
    py::object builtins = vpy::builtins();
    const bool grouped = static_cast<bool>(group);
    py::object var_map = binwarden.attr("woe_dict")[var];

    // The columns read are checked before anything is binned or the stored table
    // gains its helper column: a refused call changes nothing.
    py::object fill_val = binwarden.attr("missing_ref_value");
    py::object dep = binwarden.attr("dep");
    py::dict cols;
    // A target of 0/1 numbers: other values, texts and categories are refused by the
    // target's name (a mean is what the bins take of it).
    py::object target_col = vpy::checked_target_column(data, dep);
    vpy::target_mean(target_col, dep);
    // Bools or numbers held as objects as the plain column of their values: numpy's bools
    // averaged as objects sum as a logical or (every bin's bad rate 1 / N).
    // A target of bools of any kind is counted as numpy's bools are (int64 counts).
    cols[dep] = vpy::plain_target_values(vpy::bool_values(target_col));
    // Arrow-backed texts as the plain column of texts: pandas 2 leaves the missing group out of a
    // grouping of dictionary-encoded texts.
    if (grouped) {
        py::object group_col = vpy::frame_column(data, group);
        cols[group] = vpy::holds_text(group_col) ? vpy::group_column(group_col) : group_col;
    }
    // A name loaded from a file is text: it reads the frame's column that prints as it.
    // A categorical column is binned on its categories' values, as the mapping does:
    // the fill value need not be one of its categories.
    // Texts (of numbers too) cannot be binned: refused by the caller's column, before the
    // fill gives it another dtype. Nullable integers too narrow for the fill value take it
    // as Int64 does.
    py::object label = vpy::column_label(data, var);
    py::object column = vpy::frame_column(data, label);
    py::object values = vpy::category_values(column);
    // Complex numbers would lose their imaginary part in the cut: refused alike.
    if (vpy::holds_text(values) || vpy::complex_numbers(values)) vpy::raise_column_not_numeric(column, label);

    // Edges named in the stored texts, both infinities added, ascending.
    py::object stored_texts = vpy::frame_column(var_map, py::str("BIN_RANGE"));
    // A table fitted on a column without any value holds only the engine's
    // single-bin text: no edge, and the engine's own brackets "(" and "]".
    const bool single_bin = vpy::only_single_bin_texts(stored_texts);
    py::list edges;
    if (!single_bin) edges = builtins.attr("list")(name("get_bin_range_list")(var_map, "col"_a = "BIN_RANGE"));
    edges.append(py::float_(-INFINITY));
    edges.append(py::float_(INFINITY));
    py::object custom_edges = builtins.attr("sorted")(builtins.attr("set")(edges));

    // A table fitted on a frame without rows holds no bin: no row of the sample
    // falls in one, so the variable gives no rows (the sample is binned with none
    // of its rows, which keeps the columns and their types).
    const bool no_bins = py::len(stored_texts) == 0;

    // The first stored text decides the brackets of every bin.
    bool include_lowest = false, right = true;
    if (!no_bins) {
        py::object first_bin = stored_texts.attr("dropna")().attr("iloc")[py::int_(0)];
        include_lowest = !single_bin && vpy::eq(first_bin[py::int_(0)], py::str("["));
        right = single_bin || vpy::eq(first_bin[py::int_(-1)], py::str("]"));
    }

    // The binning works on its own frame of the columns read, missing values of
    // the variable filled; the caller's frame is not changed.
    cols[var] = vpy::fillable_integers(values, fill_val).attr("fillna")(fill_val);
    py::object data_proc = name("pd").attr("DataFrame")(cols);
    if (no_bins) data_proc = data_proc.attr("iloc")[py::slice(0, 0, 1)];

    py::list spec_values;
    spec_values.append(fill_val);
    py::object binned = vpy::unpack(
        name("run_binning")("data"_a = data_proc, "column"_a = var, "nbins"_a = custom_edges, "include_missing"_a = true,
                            "equal_freq"_a = false, "bin_colnames"_a = py::make_tuple("_BIN_NUM", "_BIN_RANGE"),
                            "ascending"_a = true, "include_lowest"_a = include_lowest, "right"_a = right,
                            "spec_values"_a = spec_values),
        2)[0];

    // Per-bin counts, only for the (group,) bin pairs that hold rows: a categorical
    // group column adds no rows for unused categories or for bins a group lacks.
    // The aggregation reads a slim frame: keys and values under
    // integer labels, so that no variable or group name can clash with them.
    py::object target = binned[dep];
    py::dict slim_cols;
    py::list keys, key_names;
    if (grouped) {
        slim_cols[py::int_(0)] = binned[group];
        keys.append(py::int_(0));
        key_names.append(group);
    }
    slim_cols[py::int_(1)] = binned["_BIN_NUM"];
    slim_cols[py::int_(2)] = binned["_BIN_RANGE"];
    slim_cols[py::int_(3)] = binned[var];
    slim_cols[py::int_(4)] = target;
    slim_cols[py::int_(5)] = target.attr("__eq__")(0);
    for (int k : {1, 2}) keys.append(py::int_(k));
    key_names.append("_BIN_NUM");
    key_names.append("_BIN_RANGE");
    py::object stats =
        name("pd")
            .attr("DataFrame")(slim_cols)
            .attr("groupby")(keys, "dropna"_a = false, "observed"_a = true)
            .attr("agg")("MIN"_a = py::make_tuple(3, "min"), "MAX"_a = py::make_tuple(3, "max"),
                         "N"_a = py::make_tuple(3, "count"), "AVG_BAD"_a = py::make_tuple(4, "mean"),
                         "N_BAD"_a = py::make_tuple(4, "sum"), "N_GOOD"_a = py::make_tuple(5, "sum"))
            .attr("rename_axis")(key_names)
            .attr("reset_index")();

    // Shares of all bads and goods of the sample (every group together).
    py::object n_bad = stats["N_BAD"], n_good = stats["N_GOOD"];
    set_column(stats, py::str("BAD_PCT_PER_BIN"), n_bad.attr("__truediv__")(n_bad.attr("sum")()));
    set_column(stats, py::str("GOOD_PCT_PER_BIN"), n_good.attr("__truediv__")(n_good.attr("sum")()));
    set_column(stats, py::str("WOE"),
               name("calc_woe")(stats, "bad_pct"_a = "BAD_PCT_PER_BIN", "good_pct"_a = "GOOD_PCT_PER_BIN"));
    set_column(stats, py::str("IV"),
               name("calc_iv")(stats, "bad_pct"_a = "BAD_PCT_PER_BIN", "good_pct"_a = "GOOD_PCT_PER_BIN"));
    // Every bin weighs the same in the mean, whatever its size.
    py::object avg_bad = stats["AVG_BAD"];
    set_column(stats, py::str("LIFT"), avg_bad.attr("__truediv__")(avg_bad.attr("mean")()));
    if (!single_bin && !no_bins) name_the_stored_lowest_bin(stats, stored_texts, fill_val);
    return stats;
}

// The variables to process: the argument, or the manager's list when it is None.
py::object variables(const vpy::Args& a) {
    return a["varlist"].is_none() ? py::object(a["binwarden"].attr("varlist")) : a["varlist"];
}

py::object get_overall_woe_table(const vpy::Args& a) {
    vpy::require_rows(a["data"], "data");  // no rows, no bins to weigh
    py::list all_tables;
    py::dict bin_names;
    bin_names["_BIN_NUM"] = "BIN_NUM";
    bin_names["_BIN_RANGE"] = "BIN_RANGE";
    py::list cols = vpy::text_list({"VAR", "BIN_NUM", "BIN_RANGE", "MIN", "MAX", "N", "AVG_BAD", "WOE", "IV", "N_BAD",
                              "N_GOOD", "BAD_PCT_PER_BIN", "GOOD_PCT_PER_BIN", "LIFT"});
    for (py::handle var : py::iter(variables(a))) {
        py::object stats = rebinned_stats(a["binwarden"], a["data"], var, py::handle());
        set_column(stats, py::str("VAR"), var);
        stats = stats.attr("rename")("columns"_a = bin_names);
        all_tables.append(stats[cols]);
    }
    return name("pd").attr("concat")(all_tables, "ignore_index"_a = true);
}

// The KS of each group, given the group number of each row of `detail`: the
// largest gap of the group's cumulative bad and good shares over its bins.
py::array_t<double> group_ks(py::handle detail, py::handle group_codes, py::ssize_t n_groups) {
    vpy::DoubleColumn codes = vpy::read_doubles(group_codes);
    vpy::DoubleColumn n_bad = vpy::read_frame_column(detail, py::str("N_BAD"));
    vpy::DoubleColumn n_good = vpy::read_frame_column(detail, py::str("N_GOOD"));
    py::array_t<double> out = vpy::new_doubles(n_groups);
    const double *code_data = codes.data, *bad_data = n_bad.data, *good_data = n_good.data;
    const std::size_t n = static_cast<std::size_t>(codes.size);
    double* out_data = out.mutable_data();
    {
        // Raw buffers only, held by the columns above and by `out`.
        py::gil_scoped_release nogil;
        kn::group_ks(code_data, bad_data, good_data, n, static_cast<std::size_t>(n_groups), out_data);
    }
    return out;
}

// WOE per bin (rows) and group (columns), the groups as the summary lists them:
// the pivot is made on the groups' numbers, so that a missing group is a column
// like any other, and then labelled with the summary's group values.
py::object woe_pivot(py::handle detail, py::handle group, py::handle group_codes, py::handle group_values) {
    py::dict slim_cols;
    slim_cols[py::int_(0)] = detail["_BIN_NUM"];
    slim_cols[py::int_(1)] = detail["_BIN_RANGE"];
    slim_cols[py::int_(2)] = group_codes;
    slim_cols[py::int_(3)] = detail["WOE"];
    py::list index;
    index.append(py::int_(0));
    index.append(py::int_(1));
    py::object pivot = name("pd")
                           .attr("DataFrame")(slim_cols)
                           .attr("pivot_table")("index"_a = index, "columns"_a = 2, "values"_a = 3, "observed"_a = true)
                           .attr("rename_axis")(vpy::text_list({"_BIN_NUM", "_BIN_RANGE"}));
    py::object labels = group_values.attr("take")(pivot.attr("columns"));
    pivot.attr("columns") = name("pd").attr("Index")(labels, "name"_a = group);
    return pivot;
}

py::object get_group_woe_table(const vpy::Args& a) {
    py::object pd = name("pd");
    py::object group = a["group"];
    py::list names, summaries, pivots, details;
    vpy::require_rows(a["data"], "data");  // no rows, no bins to weigh
    // The rows missing a group value are a group of their own, last, labelled as
    // the gains tables label it; a missing text as None in every form of texts, as
    // the plain column of texts gives it.
    // Texts are looked at as the plain column of texts (pyarrow sorts no dictionary-encoded
    // texts holding a missing value).
    py::object group_col = vpy::frame_column(a["data"], group);
    const bool texts = vpy::holds_text(group_col);
    py::object missing_label = vpy::missing_group_label(texts ? vpy::group_column(group_col) : group_col);
    if (missing_label && texts) missing_label = py::none();

    for (py::handle var : py::iter(variables(a))) {
        py::object detail = rebinned_stats(a["binwarden"], a["data"], var, group);
        if (missing_label) set_column(detail, group, vpy::with_missing_label(detail[group], missing_label));
        set_column(detail, py::str("VAR"), var);

        // One row per group that holds rows, in ascending order, the missing group last.
        py::object by_group = detail.attr("groupby")(group, "observed"_a = true, "dropna"_a = false);
        py::object codes = by_group.attr("ngroup")();
        py::object summary = by_group
                                 .attr("agg")("N"_a = py::make_tuple("N", "sum"), "IV"_a = py::make_tuple("IV", "sum"),
                                              "TOP_LIFT"_a = py::make_tuple("LIFT", "max"),
                                              "BTM_LIFT"_a = py::make_tuple("LIFT", "min"))
                                 .attr("reset_index")();
        if (missing_label) set_column(summary, group, vpy::with_missing_label(summary[group], missing_label));
        const py::ssize_t n_groups = static_cast<py::ssize_t>(py::len(summary));
        summary.attr("insert")(3, "KS_PER_BIN", group_ks(detail, codes, n_groups));

        // Trend of each group's bad rate over its bins, in detail order.
        py::object slope_of = vpy::import_from("Velmora.Core.Grademeter", "calculate_slope_manual");
        py::list slopes;
        for (py::handle item : by_group) slopes.append(slope_of(py::reinterpret_borrow<py::tuple>(item)[1], "AVG_BAD"));
        py::object slope = pd.attr("Series")(slopes, "dtype"_a = "float64");
        set_column(summary, py::str("SLOPE"), slope);
        // 1 rising, -1 falling, 0 flat or unknown.
        py::object up = slope.attr("__gt__")(0).attr("astype")("int64");
        py::object down = slope.attr("__lt__")(0).attr("astype")("int64");
        set_column(summary, py::str("direction"), up.attr("__sub__")(down));
        set_column(summary, py::str("VAR"), var);

        names.append(var);
        summaries.append(summary);
        pivots.append(woe_pivot(detail, group, codes, summary[group]));
        details.append(detail);
    }

    py::dict result;
    py::object pivot = pd.attr("concat")(pivots, "keys"_a = names, "names"_a = vpy::text_list({"VAR", "BIN_NUM", "BIN_RANGE"}));
    // The union of the groups of every variable, some without any: pandas 3 may read
    // a missing text back as NaN there.
    if (missing_label) pivot.attr("columns") = vpy::with_missing_label(pivot.attr("columns"), missing_label);
    result["summary"] = pd.attr("concat")(summaries, "ignore_index"_a = true);
    result["pivot"] = pivot;
    result["detail"] = pd.attr("concat")(details, "ignore_index"_a = true);
    return result;
}

}  // namespace

void bind_rebinning(py::module_& m) {
    vpy::def(m, "get_overall_woe_table", {vpy::arg("binwarden"), vpy::arg("data"), vpy::names_arg("varlist", py::none())},
             get_overall_woe_table, "生成整体样本的WOE统计表，结构对齐训练集映射表。");

    vpy::def(m, "get_group_woe_table",
             {vpy::arg("binwarden"), vpy::group_columns(vpy::arg("data"), "group"), vpy::arg("group"),
              vpy::names_arg("varlist", py::none())},
             get_group_woe_table,
             "按训练集映射表的分箱对样本重新分箱，生成分组WOE统计表。\n\n"
             "参数\n----\n"
             "binwarden : Binwarden\n    已拟合或已读取映射表的管理器（读取其 woe_dict、missing_ref_value 与 dep）。\n"
             "data : pandas.DataFrame\n    样本数据（不会被修改），含各变量、目标列与分组列。\n"
             "group : str\n    分组列名。\n"
             "varlist : list 或 None, 默认 None\n    变量名列表；None 时用管理器的 varlist。\n\n"
             "返回\n----\n"
             "dict\n"
             "    分组值缺失的行自成一组，排在最后，标签与增益表相同（文本缺失为 None）。\n"
             "    \"summary\"：每个变量、每个分组一行（N, IV, KS_PER_BIN, TOP_LIFT, BTM_LIFT, SLOPE, direction, VAR）；\n"
             "    KS_PER_BIN 为该组各箱累计坏样本占比与累计好样本占比之差的绝对值的最大值（组内占比）。\n"
             "    \"pivot\"：各箱（VAR, BIN_NUM, BIN_RANGE）在各分组下的WOE。\n"
             "    \"detail\"：每个变量、分组与箱一行的明细；坏、好样本占比按整个样本计算。\n"
             "    各变量存储的WOE表会增加 bin_value_list 列。\n\n"
             "示例\n----\n"
             ">>> res = get_group_woe_table(bw, oot, \"month\")\n"
             ">>> res[\"summary\"]");
}

}  // namespace binwarden
