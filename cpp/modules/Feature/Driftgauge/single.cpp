// The PSI of one variable between two series, and of one column of two frames,
// overall or per group of one or more grouping columns.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "driftgauge.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/sequence.hpp"

#include <utility>

namespace driftgauge {

void require_expected_values(py::handle values, py::handle target, const std::string& side) {
    py::object types = vpy::pandas().attr("api").attr("types");
    if (vpy::truth(types.attr("is_numeric_dtype")(values)) && !vpy::truth(values.attr("notna")().attr("any")()))
        throw py::value_error("column " + vpy::repr(target) + " of " + side +
                              " holds no value: the PSI compares with the distribution of its values");
}

namespace {

// Parameter order of both functions: buckets, equal_freq, return_details, min_bin_prop, content, precision.
Settings convert(const vpy::Args& a, bool& details) {
    Settings s;
    s.buckets = buckets_arg(a["buckets"]);
    s.equal_freq = vpy::truth(a["equal_freq"]);
    details = vpy::truth(a["return_details"]);
    s.min_bin_prop = float_arg(a["min_bin_prop"]);
    s.content = float_arg(a["content"]);
    s.precision = int_arg(a["precision"], "precision");
    return s;
}

py::object core(py::handle expected, py::handle actual, const Settings& s, bool details) {
    return vpy::this_module().attr("_calculate_single_psi")(expected, actual, s.buckets, py::bool_(s.equal_freq),
                                                            py::bool_(details), py::float_(s.min_bin_prop),
                                                            py::float_(s.content), s.precision);
}

py::object calculate_single_psi(const vpy::Args& a) {
    bool details = false;
    Settings s = convert(a, details);
    return single_psi(a["expected_series"], a["actual_series"], s, details);
}

py::object calculate_psi(const vpy::Args& a) {
    py::module_ pd = vpy::pandas();
    bool details = false;
    Settings s = convert(a, details);
    py::object target = a["target_col"];
    require_str_arg(target, "target_col");
    py::object expected = a["expected"], actual = a["actual"], group_by = a["group_by"];
    vpy::require_frame(expected, "expected");
    vpy::require_frame(actual, "actual");
    for (auto [frame, arg] : {std::pair<py::handle, const char*>{expected, "expected"}, {actual, "actual"}}) {
        vpy::require_columns(frame, arg, target, "target_col");
        if (!group_by.is_none()) vpy::require_columns(frame, arg, group_by, "group_by");
    }
    if (group_by.is_none()) {
        py::object expected_col = vpy::frame_column(expected, target), actual_col = vpy::frame_column(actual, target);
        // The expected side is the distribution compared against: without rows, or
        // without a value in any row, there is none. An actual side without rows gives
        // NaN, the row of a group that has none in the per-group tables, which compare
        // every group through this function.
        vpy::require_rows(expected_col, "expected");
        require_expected_values(expected_col, target, "expected");
        return core(expected_col, actual_col, s, details);
    }
    // Per group as well: a group whose expected rows hold no value gives NaN, but a
    // column without any value leaves no group anything to compare with.
    require_expected_values(vpy::frame_column(expected, target), target, "expected");

    // One column name becomes a one-element list; [target_col] + group_by selects the columns.
    py::object groups = group_by;
    if (py::isinstance<py::str>(group_by)) {
        py::list one;
        one.append(group_by);
        groups = one;
    }
    py::list first;
    first.append(target);
    py::object columns = py::reinterpret_steal<py::object>(PyNumber_Add(first.ptr(), groups.ptr()));
    if (!columns) throw py::error_already_set();
    // Each selected label names one column of each frame: a duplicated one is refused
    // by name (a missing one is left to the selection, which names what is missing).
    for (py::handle frame : {py::handle(expected), py::handle(actual)}) {
        py::object labels = frame.attr("columns");
        for (py::handle label : columns)
            if (vpy::truth(labels.attr("__contains__")(label))) vpy::frame_column(frame, label);
    }
    py::object exp_part = expected[columns].attr("copy")();
    py::object act_part = actual[columns].attr("copy")();
    exp_part.attr("__setitem__")("_dataset", "expected");
    act_part.attr("__setitem__")("_dataset", "actual");
    py::object stacked = pd.attr("concat")(py::make_tuple(exp_part, act_part), "ignore_index"_a = true);

    py::dict results, tables;
    // Every category of a categorical group column is a group, used or not (pandas 3
    // changed the group-by default to the used ones only).
    for (py::handle item : stacked.attr("groupby")(groups, "observed"_a = false)) {
        std::vector<py::object> kv = vpy::unpack(item, 2);
        py::object key = kv[0], rows = kv[1];
        py::object tag = rows["_dataset"];
        py::object exp_rows = rows[tag.attr("__eq__")("expected")].attr("drop")("_dataset", "axis"_a = 1);
        py::object act_rows = rows[tag.attr("__eq__")("actual")].attr("drop")("_dataset", "axis"_a = 1);
        if (py::len(exp_rows) == 0 || py::len(act_rows) == 0) {
            results[key] = py::int_(999999);  // a group with no rows on one side
            continue;
        }
        py::object r = core(exp_rows[target], act_rows[target], s, details);
        if (details) {
            std::vector<py::object> pair = vpy::unpack(r, 2);
            results[key] = pair[0];
            tables[key] = pair[1];
        } else {
            results[key] = r;
        }
    }
    if (details) return py::make_tuple(results, tables);
    py::list psi_row;
    psi_row.append("psi");
    return pd.attr("DataFrame")(results, "index"_a = psi_row).attr("T");
}

}  // namespace

void bind_single(py::module_& m) {
    py::object single = vpy::def(m, "_calculate_single_psi",
             {vpy::arg("expected_series"), vpy::arg("actual_series"), vpy::arg("buckets", 10),
              vpy::arg("equal_freq", true), vpy::arg("return_details", false), vpy::arg("min_bin_prop", 0.05),
              vpy::arg("content", 1e-6), vpy::arg("precision", 5)},
             calculate_single_psi,
             "Population stability index of `actual_series` against `expected_series`.\n\n"
             "The expected values are binned by quick_binning (at most `buckets` bins, equal-frequency or\n"
             "equal-width cut points, values rounded to `precision` places) and the actual values are cut\n"
             "on the same edges; missing values are left out on both sides. With e_i and a_i the shares of\n"
             "the expected and actual values in bin i, each floored at `content`:\n\n"
             "    PSI = sum_i (a_i - e_i) * ln(a_i / e_i)\n\n"
             "A PSI below 0.1 is usually read as stable, 0.1 to 0.25 as some change and above 0.25 as a\n"
             "significant shift. A side without any value in a bin gives NaN. Returns the PSI, or\n"
             "(PSI, per-bin table) with `return_details`: expected_count, actual_count,\n"
             "expected_percent, actual_percent and psi_component per bin.");
    remember_own(single, "_calculate_single_psi");
    py::object psi = vpy::def(m, "calculate_psi",
             {vpy::group_columns(vpy::arg("expected"), "group_by"), vpy::group_columns(vpy::arg("actual"), "group_by"),
              vpy::arg("target_col"), vpy::arg("buckets", 10),
              vpy::arg("equal_freq", true), vpy::names_arg("group_by", py::none()), vpy::arg("return_details", false),
              vpy::arg("min_bin_prop", 0.05), vpy::arg("content", 1e-6), vpy::arg("precision", 5)},
             calculate_psi,
             "PSI of column `target_col` of the frame `actual` against the frame `expected`.\n\n"
             "Without `group_by`: the PSI (and the per-bin table with `return_details`); an `expected`\n"
             "without rows is refused (ValueError \"expected has no rows\"). With `group_by`\n"
             "(a column name or a list of them): the PSI within each group, keyed by the tuple of its\n"
             "grouping values; a group without rows on one side gets 999999. Returns a frame with the\n"
             "column \"psi\" per group, or with `return_details` the pair of dicts (PSI per group,\n"
             "per-bin table per group).");
    remember_own(psi, "calculate_psi");
}

}  // namespace driftgauge
