// get_gains_table and get_gains_table_by_cust_metrics: one table for the whole
// frame, or one per group value with enough rows, stacked, the later groups cut
// on band edges shared from a reference table.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/bin_texts.hpp"
#include "gainsmith.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/missing_text.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"
#include "velmora/kernels/gains.hpp"
#include "velmora/kernels/group_stats.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace gainsmith {

namespace {

namespace kn = velmora::kernels;

// The settings every table call gets, by keyword.
py::dict table_settings(const vpy::Args& a, std::initializer_list<const char*> names) {
    py::dict kw;
    for (const char* name : names) kw[name] = a[name];
    return kw;
}

// The group values of a grouping column in ascending order (a missing value last),
// and, for a column of a plain numpy number type, the group of every row, found in
// one pass with isin's equality (-0 equals 0; a missing group value matches every
// missing value), so that a group's rows need no isin over the whole column.
struct GroupSplit {
    py::object column;  // the grouping column as its groups are told apart (vpy::group_column)
    py::list values;
    bool coded = false;
    py::array_t<std::int32_t> codes;
    std::vector<std::int64_t> counts;
    // With codes: the rows of every group in row order (order[offsets[g]] ..
    // order[offsets[g + 1] - 1]), sorted once for all groups.
    py::array_t<std::int64_t> order;
    std::vector<std::int64_t> offsets;
};

enum class NumberKind { other, floating, integral };

NumberKind number_kind(py::handle column) {
    if (!PyObject_HasAttrString(column.ptr(), "dtype")) return NumberKind::other;
    py::object dtype = column.attr("dtype");
    if (!py::isinstance(dtype, vpy::numpy().attr("dtype"))) return NumberKind::other;  // extension dtypes
    const std::string kind = vpy::str(dtype.attr("kind"));
    const long size = dtype.attr("itemsize").cast<long>();
    if (kind == "f" && (size == 4 || size == 8)) return NumberKind::floating;
    if (kind == "i" || kind == "b" || (kind == "u" && size < 8)) return NumberKind::integral;
    return NumberKind::other;
}

// The distinct values in ascending order, a missing value last, as a list.
py::list sorted_values(py::handle column) {
    return column.attr("sort_values")("ascending"_a = true).attr("unique")().attr("tolist")();
}

// Group values of an integer column whose lowest and highest lie closer than this
// are found through a table of the span (a byte per value).
constexpr std::uint64_t kDistinctSpan = std::uint64_t{1} << 20;

GroupSplit split_groups(py::handle data, py::handle grp_name) {
    GroupSplit split;
    split.column = vpy::group_column(vpy::frame_column(data, grp_name));
    py::handle column = split.column;
    const NumberKind kind = number_kind(column);
    if (kind == NumberKind::other) {
        split.values = sorted_group_values(column);
        return split;
    }
    const std::size_t n = py::len(column);
    py::array_t<std::int32_t> codes(static_cast<py::ssize_t>(n));
    std::int32_t* out = codes.mutable_data();  // taken under the GIL
    bool coded = false;
    if (kind == NumberKind::floating) {
        vpy::DoubleColumn x = vpy::read_doubles(column);
        int zeros;
        {
            // Reads the column buffer, which `x` keeps alive; no Python object is touched.
            py::gil_scoped_release nogil;
            zeros = kn::zero_signs(x.data, n);
        }
        if (zeros == 3) {
            // Both signs of zero: which one names the group is the sort's choice.
            split.values = sorted_values(column);
            return split;
        }
        // With at most one sign of zero, equal numbers are one value, so the sorted
        // distinct values are the list that sorting the whole column gives.
        split.values = sorted_values(vpy::pandas().attr("Series")(column.attr("unique")()));
        std::vector<double> groups;
        for (py::handle v : split.values) groups.push_back(vpy::as_double(v));
        split.counts.resize(groups.size());
        {
            // Plain buffers only: the column (kept alive by `x`), the group values and
            // the fresh code array.
            py::gil_scoped_release nogil;
            coded = kn::code_by_sorted_values(x.data, n, groups.data(), groups.size(), out,
                                              split.counts.data());
        }
    } else {
        vpy::Int64Column x = vpy::read_int64s(column);
        // The distinct values, found in one pass where they lie close together (as
        // months, years or codes do), else by pandas' unique; either way sorted as
        // a column of the grouping column's own dtype.
        std::vector<std::int64_t> distinct;
        bool close;
        {
            // Reads the column buffer, which `x` keeps alive; no Python object is touched.
            py::gil_scoped_release nogil;
            close = kn::sorted_distinct_in_span(x.data, n, kDistinctSpan, distinct);
        }
        py::object unique;
        if (close) {
            py::array_t<std::int64_t> found(static_cast<py::ssize_t>(distinct.size()), distinct.data());
            unique = found.attr("astype")(column.attr("dtype"));
        } else {
            unique = column.attr("unique")();
        }
        split.values = sorted_values(vpy::pandas().attr("Series")(unique));
        std::vector<std::int64_t> groups;
        for (py::handle v : split.values) {
            const long long g = PyLong_AsLongLong(v.ptr());  // ints (and bools) of an integer column
            if (g == -1 && PyErr_Occurred()) throw py::error_already_set();
            groups.push_back(static_cast<std::int64_t>(g));
        }
        split.counts.resize(groups.size());
        {
            // As above.
            py::gil_scoped_release nogil;
            coded = kn::code_by_sorted_values(x.data, n, groups.data(), groups.size(), out,
                                              split.counts.data());
        }
    }
    if (coded) {
        split.coded = true;
        split.codes = std::move(codes);
        const auto k = static_cast<std::int64_t>(split.counts.size());
        split.offsets.assign(static_cast<std::size_t>(k) + 1, 0);
        split.order = py::array_t<std::int64_t>(static_cast<py::ssize_t>(n));
        const std::int32_t* in = split.codes.data();
        std::int64_t* offsets = split.offsets.data();
        std::int64_t* order = split.order.mutable_data();
        {
            // The code array (kept alive by `split`) and two fresh integer buffers only.
            py::gil_scoped_release nogil;
            kn::group_row_order(in, static_cast<std::int64_t>(n), k, offsets, order);
        }
    }
    return split;
}

// A qualifying group: its value and its position among the group values.
struct Group {
    py::object value;
    std::int32_t code;
};

// Group values in ascending order (a missing value last) that have at least
// `min_data_size` rows.
std::vector<Group> qualifying_groups(const GroupSplit& split, py::handle min_data_size) {
    std::vector<Group> kept;
    std::int32_t code = 0;
    for (py::handle value : split.values) {
        // The count as the sum of isin's mask gives it: a numpy integer.
        py::object rows = split.coded ? vpy::numpy().attr("int64")(split.counts[static_cast<std::size_t>(code)])
                                      : group_mask(split.column, value).attr("sum")();
        if (PyObject_RichCompareBool(rows.ptr(), min_data_size.ptr(), Py_GE) == 1)
            kept.push_back({py::reinterpret_borrow<py::object>(value), code});
        else if (PyErr_Occurred()) throw py::error_already_set();
        ++code;
    }
    return kept;
}

py::object group_rows(const GroupSplit& split, py::handle data, const Group& group) {
    if (!split.coded) return data[group_mask(split.column, group.value)];
    // The group's rows in row order: the rows a mask of the group selects, taken
    // without a pass over every row per group.
    const auto g = static_cast<std::size_t>(group.code);
    py::object rows = split.order[py::slice(static_cast<py::ssize_t>(split.offsets[g]),
                                            static_cast<py::ssize_t>(split.offsets[g + 1]), 1)];
    return data.attr("take")(rows);
}

// The shared band edges of a table: every number of the band rows' interval
// texts (a "Grand Summary" row is skipped), with -inf and +inf, distinct, ascending.
// A table of a score without any value has only the single band "Missing" or
// "All", which names no edge: the later groups then share the one band from
// -inf to +inf.
py::object shared_edges(py::handle table) {
    py::object bands = table.attr("reset_index")();
    py::object summary_row = bands[py::str(kBinNum)].attr("__eq__")("Grand Summary");
    if (vpy::truth(summary_row.attr("any")())) bands = bands[summary_row.attr("__invert__")()];
    py::list edges;
    if (!vpy::only_single_bin_texts(bands[py::str(kBinRange)]))
        edges = vpy::this_module().attr("get_bin_range_list")(bands);
    edges.append(py::float_(-INFINITY));
    edges.append(py::float_(INFINITY));
    py::object distinct = vpy::builtins().attr("set")(edges);
    return vpy::builtins().attr("sorted")(distinct);
}

// The empty grouped result: the columns of the whole frame's table (or summary)
// with the group column, no rows, an empty index with the two band levels.
py::object empty_grouped(py::handle whole, py::handle grp_colname) {
    py::module_ pd = vpy::pandas();
    set_column(whole, grp_colname, vpy::numpy().attr("nan"));
    py::object index = pd.attr("MultiIndex").attr("from_tuples")(py::list(), "names"_a = band_keys());
    return pd.attr("DataFrame")(py::list(), "columns"_a = whole.attr("columns"), "index"_a = index);
}

py::object append_part(py::object result, py::handle part) {
    py::list frames;
    frames.append(result);
    frames.append(part);
    return vpy::pandas().attr("concat")(frames);
}

// The columns a gains table reads that the frame lacks are refused by name, before
// any band is made: the target, the score, the grouping column.
void require_gains_columns(const vpy::Args& a) {
    vpy::require_columns(a["data"], "data", a["dep"], "dep");
    if (!a["score"].is_none()) vpy::require_columns(a["data"], "data", a["score"], "score");
    if (!a["grp_name"].is_none()) vpy::require_columns(a["data"], "data", a["grp_name"], "grp_name");
}

py::object get_gains_table(const vpy::Args& a) {
    py::module_ m = vpy::this_module();
    py::object grp_name = a["grp_name"];
    py::object grp_colname = a["grp_colname"].is_none() ? grp_name : a["grp_colname"];
    py::dict kw = table_settings(a, {"dep", "nbins", "precision", "min_bin_prop", "include_missing", "score",
                                     "model", "varlist", "equal_freq", "chi2_method", "chi2_p", "init_equi_bins",
                                     "fillna", "spec_values", "retSummary", "tree_binning", "random_state",
                                     "ascending", "withSummary", "add_func"});
    auto table = [&](py::handle frame) { return m.attr("_get_gains_table_single")("data"_a = frame, **kw); };
    py::object data = a["data"];
    require_gains_columns(a);
    vpy::require_rows(data, "data");  // no rows, no bands
    if (grp_name.is_none()) return table(data);
    // The group column is no band column: the whole frame may be banded.
    refuse_written_over_reads(data, vpy::read_labels(py::make_tuple(grp_name, a["score"], a["dep"])), {kBinNum, kBinRange});
    // Every row's target, including those of groups too small for a table.
    vpy::checked_target_column(data, a["dep"]);

    // Grouped: no group table carries a "Grand Summary" row.
    kw["withSummary"] = false;
    const GroupSplit split = split_groups(data, grp_name);
    std::vector<Group> groups = qualifying_groups(split, a["min_data_size"]);
    if (groups.empty()) return empty_grouped(table(data), grp_colname);

    py::object first_value = groups[0].value;
    py::object first = group_rows(split, data, groups[0]);
    py::object result;
    const bool sync = vpy::truth(a["sync_range"]);
    const bool ret_summary = vpy::truth(a["retSummary"]);
    auto share = [&](py::object edges) {
        kw["nbins"] = std::move(edges);
        kw["equal_freq"] = false;
        kw["chi2_method"] = false;
    };
    if (sync && ret_summary) {
        py::object source = vpy::truth(a["wholeGroup"]) ? data : first;
        py::dict ref_kw = kw.attr("copy")();
        ref_kw["retSummary"] = false;
        py::object reference = m.attr("_get_gains_table_single")("data"_a = source, **ref_kw);
        py::object edges = shared_edges(reference);
        result = table(first);
        set_column(result, grp_colname, first_value);
        share(std::move(edges));
    } else {
        result = table(first);
        set_column(result, grp_colname, first_value);
        if (sync) share(shared_edges(result));
    }
    // The groups' tables stacked in one concat, which stacks them as one after another would.
    py::list parts;
    parts.append(result);
    for (std::size_t i = 1; i < groups.size(); ++i) {
        py::object part = table(group_rows(split, data, groups[i]));
        set_column(part, grp_colname, groups[i].value);
        parts.append(part);
    }
    return parts.size() == 1 ? result : vpy::pandas().attr("concat")(parts);
}

py::object get_gains_table_by_cust_metrics(const vpy::Args& a) {
    py::module_ m = vpy::this_module();
    py::object grp_name = a["grp_name"];
    py::object grp_colname = a["grp_colname"].is_none() ? grp_name : a["grp_colname"];
    py::dict kw = table_settings(a, {"dep", "nbins", "precision", "min_bin_prop", "include_missing", "score",
                                     "model", "varlist", "equal_freq", "chi2_method", "chi2_p", "init_equi_bins",
                                     "fillna", "spec_values", "eval_metrics", "tree_binning", "random_state",
                                     "metric_agg_func", "ascending", "withSummary"});
    auto table = [&](py::handle frame) { return m.attr("_get_cust_gains_table_single")("data"_a = frame, **kw); };
    py::object data = a["data"];
    require_gains_columns(a);
    vpy::require_rows(data, "data");  // no rows, no bands
    if (grp_name.is_none()) return table(data);
    refuse_written_over_reads(data, vpy::read_labels(py::make_tuple(grp_name, a["score"], a["dep"])), {kBinNum, kBinRange});
    // Every row's target, including those of groups too small for a table.
    vpy::checked_target_column(data, a["dep"]);

    const GroupSplit split = split_groups(data, grp_name);
    std::vector<Group> groups = qualifying_groups(split, a["min_data_size"]);
    if (groups.empty()) {
        // No group has enough rows: an empty frame shaped like the grouped table. The
        // whole frame is banded through a shallow copy, so the caller's frame is only read.
        py::dict whole_kw = kw.attr("copy")();
        whole_kw["withSummary"] = false;
        py::object whole = data.attr("copy")("deep"_a = false);
        return empty_grouped(m.attr("_get_cust_gains_table_single")("data"_a = whole, **whole_kw), grp_colname);
    }
    py::object result = table(group_rows(split, data, groups[0]));
    set_column(result, grp_colname, groups[0].value);
    if (vpy::truth(a["sync_range"])) {
        // Edges from the first group's band rows, widened to the whole line, so
        // that every row of a later group falls in a band.
        kw["nbins"] = shared_edges(result);
        kw["equal_freq"] = false;
        kw["chi2_method"] = false;
    }
    for (std::size_t i = 1; i < groups.size(); ++i) {
        py::object part = table(group_rows(split, data, groups[i]));
        set_column(part, grp_colname, groups[i].value);
        result = append_part(result, part);
    }
    return result;
}

std::vector<vpy::Param> grouped_head() {
    return {vpy::group_columns(vpy::arg("data"), "grp_name"), vpy::arg("dep"), vpy::arg("nbins", 10),
            vpy::arg("precision", 5),   vpy::arg("min_bin_prop", 0.05), vpy::arg("include_missing", true),
            vpy::arg("score", py::none()), vpy::arg("model", py::none()), vpy::names_arg("varlist", py::none()),
            vpy::arg("equal_freq", true), vpy::arg("chi2_method", false), vpy::arg("grp_name", py::none()),
            vpy::arg("min_data_size", 100), vpy::arg("grp_colname", py::none()), vpy::arg("sync_range", true),
            vpy::arg("chi2_p", 0.95),   vpy::arg("init_equi_bins", 100), vpy::arg("fillna", -999999),
            vpy::arg("spec_values", py::list())};
}

}  // namespace

py::list sorted_group_values(py::handle column) { return vpy::missing_text_as_none(column, sorted_values(column)); }

py::object group_mask(py::handle column, py::handle value) {
    py::list one;
    one.append(value);
    return column.attr("isin")(one);
}

py::list groups_of_min_size(py::handle column, py::handle min_rows) {
    py::list kept;
    for (py::handle value : sorted_group_values(column)) {
        py::object rows = group_mask(column, value).attr("sum")();
        const int keep = PyObject_RichCompareBool(rows.ptr(), min_rows.ptr(), Py_GE);
        if (keep < 0) throw py::error_already_set();
        if (keep) kept.append(value);
    }
    return kept;
}

void bind_gains_grouped(py::module_& m) {
    std::vector<vpy::Param> params = grouped_head();
    for (auto& p : std::vector<vpy::Param>{vpy::arg("retSummary", false), vpy::arg("tree_binning", false),
                                           vpy::arg("random_state", 42), vpy::arg("ascending", false),
                                           vpy::arg("withSummary", false), vpy::arg("wholeGroup", false),
                                           vpy::arg("add_func", py::none())})
        params.push_back(std::move(p));
    vpy::def(m, "get_gains_table", std::move(params), get_gains_table,
             "Gains table of a score column or of a model, for the whole frame, or with `grp_name` one\n"
             "table (or summary row) per group value with at least `min_data_size` rows, stacked with the\n"
             "group in column `grp_colname`. With `sync_range` the later groups are cut on the band edges\n"
             "of the first group's table (of the whole frame's with `retSummary` and `wholeGroup`). A frame\n"
             "without rows is refused (ValueError \"data has no rows\").");
}

void bind_cust_grouped(py::module_& m) {
    std::vector<vpy::Param> params = grouped_head();
    py::list metrics;
    for (const char* c : {"age", "monthly_income", "education"}) metrics.append(c);
    for (auto& p : std::vector<vpy::Param>{vpy::arg("tree_binning", false), vpy::arg("random_state", 42),
                                           vpy::arg("ascending", true), vpy::names_arg("eval_metrics", metrics),
                                           vpy::arg("metric_agg_func", "mean"), vpy::arg("withSummary", false)})
        params.push_back(std::move(p));
    vpy::def(m, "get_gains_table_by_cust_metrics", std::move(params), get_gains_table_by_cust_metrics,
             "Custom-metric gains table of a score column or of a model, for the whole frame, or with\n"
             "`grp_name` one table per group value with at least `min_data_size` rows, stacked with the\n"
             "group in column `grp_colname`. With `sync_range` the later groups are cut on the band edges\n"
             "of the first group's table, widened with -inf and +inf. No qualifying group gives an empty\n"
             "frame with the table's columns and the group column. A frame without rows is refused\n"
             "(ValueError \"data has no rows\").");
}

}  // namespace gainsmith
