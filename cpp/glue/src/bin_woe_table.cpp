#include "velmora/py/pybind.hpp"
#include "velmora/py/bin_woe_table.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

namespace vpy {

namespace {

// "<prefix><name>" with the name in its default text form.
py::str key_name(const char* prefix, py::handle name) { return py::str(py::str(prefix) + format(name, "")); }

// frame[key] = value through the bound method: a frame held only by C++ locals
// would otherwise look like a temporary to pandas' chained-assignment check.
void set_column(py::handle frame, const char* key, py::handle value) { frame.attr("__setitem__")(key, value); }

}  // namespace

py::tuple bin_woe_table(py::handle binning_res, py::handle var, py::handle dep, py::handle calc_woe,
                        py::handle calc_iv) {
    py::module_ pd = pandas();
    py::object frame = py::reinterpret_borrow<py::object>(binning_res);
    py::str num = key_name("_bin_num_", var);
    py::str rng = key_name("_bin_range_", var);

    // A slim frame of what the aggregation reads: the two keys under their own
    // names, the helper columns under integer labels (no text name can clash).
    py::object target = checked_target_column(frame, dep);
    py::dict cols;
    cols[num] = frame[num];
    cols[rng] = frame[rng];
    // A categorical variable is summarised on its categories' values (its MIN and
    // MAX as for the column of those values).
    cols[py::int_(0)] = category_values(frame[var]);
    cols[py::int_(1)] = target;
    cols[py::int_(2)] = target.attr("__eq__")(1);
    cols[py::int_(3)] = target.attr("__eq__")(0);
    py::object slim = pd.attr("DataFrame")(cols);

    py::list keys;
    keys.append(num);
    keys.append(rng);
    // A categorical or mixed target already fails in its sums here, told by name.
    py::object agg = read_target(target, dep, [&] {
        return slim.attr("groupby")(keys, "dropna"_a = false)
            .attr("agg")("MIN"_a = py::make_tuple(0, "min"), "MAX"_a = py::make_tuple(0, "max"),
                         "N"_a = py::make_tuple(num, "count"), "AVG_SCORE"_a = py::make_tuple(0, "mean"),
                         "_ONES"_a = py::make_tuple(2, "sum"), "_COUNT"_a = py::make_tuple(1, "count"),
                         "N_BAD"_a = py::make_tuple(1, "sum"), "N_GOOD"_a = py::make_tuple(3, "sum"));
    });

    // A bin of finite values whose sum overflows: its mean is that of the values
    // scaled by an exact power of two, scaled back (see column_mean).
    py::object avg_score = agg["AVG_SCORE"];
    py::array_t<bool> overflowed(static_cast<py::ssize_t>(py::len(agg)));
    bool any_overflowed = false;
    {
        py::list avg = avg_score.attr("tolist")(), lo = agg["MIN"].attr("tolist")(), hi = agg["MAX"].attr("tolist")();
        for (std::size_t i = 0; i < avg.size(); ++i) {
            overflowed.mutable_data()[i] = mean_overflowed(avg[i], lo[i], hi[i]);
            any_overflowed |= overflowed.data()[i];
        }
    }
    if (any_overflowed) {
        py::object scaled = slim.attr("copy")();
        scaled.attr("__setitem__")(py::int_(0), frame[var].attr("__mul__")(py::float_(kMeanScaleDown)));
        py::object means = scaled.attr("groupby")(keys, "dropna"_a = false)[py::int_(0)].attr("mean")();
        avg_score = avg_score.attr("mask")(overflowed, means.attr("__mul__")(py::float_(kMeanScaleUp)));
    }

    // AVG_BAD and AVG_GOOD count exact 1s and 0s against the non-missing targets.
    py::object count = agg["_COUNT"];
    py::dict table_cols;
    table_cols["MIN"] = agg["MIN"];
    table_cols["MAX"] = agg["MAX"];
    table_cols["N"] = agg["N"];
    table_cols["AVG_SCORE"] = avg_score;
    table_cols["AVG_BAD"] = agg["_ONES"].attr("__truediv__")(count);
    table_cols["AVG_GOOD"] = agg["N_GOOD"].attr("__truediv__")(count);
    table_cols["N_BAD"] = agg["N_BAD"];
    table_cols["N_GOOD"] = agg["N_GOOD"];
    py::object table = pd.attr("DataFrame")(table_cols);

    // The bads' shares: a target that is not numeric fails here (its sums are texts), told by name.
    set_column(table, "BAD_PCT_PER_BIN", read_target(target, dep, [&] {
                   return table["N_BAD"].attr("__truediv__")(table["N_BAD"].attr("sum")());
               }));
    set_column(table, "GOOD_PCT_PER_BIN", table["N_GOOD"].attr("__truediv__")(table["N_GOOD"].attr("sum")()));
    // Each bin weighs the same in the mean, whatever its size.
    set_column(table, "LIFT", table["AVG_BAD"].attr("__truediv__")(table["AVG_BAD"].attr("mean")()));
    py::object callee = py::reinterpret_borrow<py::object>(calc_woe);
    set_column(table, "WOE", callee("data"_a = table, "bad_pct"_a = "BAD_PCT_PER_BIN", "good_pct"_a = "GOOD_PCT_PER_BIN"));
    callee = py::reinterpret_borrow<py::object>(calc_iv);
    set_column(table, "IV", callee("data"_a = table, "bad_pct"_a = "BAD_PCT_PER_BIN", "good_pct"_a = "GOOD_PCT_PER_BIN"));
    table = table.attr("reset_index")();

    // Table order; a text on two rows keeps the later row's WOE.
    py::object lookup = builtins().attr("dict")(builtins().attr("zip")(table[rng].attr("tolist")(), table["WOE"].attr("tolist")()));
    return py::make_tuple(table, lookup);
}

}  // namespace vpy
