// check_monotonicity: whether the WOE of a transformed variable runs in one
// direction over its bins (one WOE per bin, bins of a single raw value left out).
#include "velmora/py/pybind.hpp"
#include "velmora/py/sequence.hpp"
#include "oddsmap.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/signature.hpp"

namespace oddsmap {

namespace {

// `assert` semantics: the guard holds unless the interpreter runs with -O.
bool assertions_on() { return py::cast<long>(vpy::import("sys").attr("flags").attr("optimize")) == 0; }

py::object check_monotonicity(const vpy::Args& a) {
    py::object data = a["data"];
    py::object var = a["var"];
    py::str num = prefixed("_bin_num_", var);
    py::str woe = suffixed(var, py::str("_woe"));

    // Each column read names one column of the frame.
    py::list read;
    read.append(num);
    read.append(var);
    read.append(woe);
    vpy::check_labels(data, read);

    // One row per bin number, ascending: count, raw range and the WOE values seen.
    py::dict spec;
    spec[num] = vpy::text_list({"count"});
    spec[var] = vpy::text_list({"min", "max"});
    spec[woe] = vpy::text_list({"min", "max", "mean"});
    py::object df_grp = data.attr("groupby")(num).attr("agg")(spec);

    py::object woe_min = df_grp[py::make_tuple(woe, "min")];
    py::object woe_max = df_grp[py::make_tuple(woe, "max")];
    // Every bin carries a single WOE (a bin of missing WOE values fails: NaN != NaN).
    if (assertions_on() && !vpy::truth(woe_min.attr("__eq__")(woe_max).attr("all")())) {
        PyErr_SetNone(PyExc_AssertionError);
        throw py::error_already_set();
    }

    // Bins holding one raw value (a constant or a special value) take no part;
    // a bin of missing raw values does (its NaN bounds compare unequal).
    py::object spread = df_grp[py::make_tuple(var, "min")].attr("__ne__")(df_grp[py::make_tuple(var, "max")]);
    py::tuple column = py::make_tuple(woe, "min");
    py::list one;
    one.append(column);
    py::object per_bin = df_grp[spread][one];
    return vpy::this_module().attr("is_monotonic")(per_bin, column);
}

}  // namespace

void bind_check_monotonicity(py::module_& m) {
    vpy::def(m, "check_monotonicity", {vpy::arg("data"), vpy::arg("var")}, check_monotonicity,
             "检验WOE转换后数据中某变量各分箱的WOE值是否单调。\n\n"
             "按 _bin_num_<var> 分组，每箱取一个WOE值（每箱的WOE必须唯一），只含单一原始取值的分箱不参与检验，\n"
             "其余分箱按分箱编号升序交给 is_monotonic（方向自动判断、非严格、删除缺失值）。\n\n"
             "参数\n----\n"
             "data : pandas.DataFrame\n"
             "    单变量WOE转换（drop_bin_info=False）后的训练数据，含 _bin_num_<var>、<var> 与 <var>_woe 列。\n"
             "var : str\n    变量名。\n\n"
             "返回\n----\n"
             "tuple\n    (是否单调, 方向)：方向 1 为递增，-1 为递减，0 为不单调；参与检验的分箱少于两个时为 (True, 0)。\n\n"
             "示例\n----\n"
             ">>> train_res, woe_table = woe_transform(train, \"age\", \"bad\", nbins=5, drop_bin_info=False)\n"
             ">>> check_monotonicity(train_res, \"age\")\n(True, -1)");
}

}  // namespace oddsmap
