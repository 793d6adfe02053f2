// is_monotonic: whether a column runs in one direction over its row order.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "oddsmap.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/own.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"

namespace oddsmap {

namespace {

// Sets the Python error and throws it through pybind11, so the caller sees a ValueError. Being
// noreturn, it can end a branch of is_monotonic that has no value to return.
[[noreturn]] void value_error(const char* text) {
    PyErr_SetString(PyExc_ValueError, text);
    throw py::error_already_set();
}

// (diffs <op> 0).all(), as the frame library returns it.
py::object all_compare(py::handle diffs, const char* op) {
    return diffs.attr(op)(0).attr("all")();
}

py::object is_monotonic(const vpy::Args& a) {
    py::object series = vpy::frame_column(a["data"], a["column"]);
    py::object handle_nan = a["handle_nan"];

    // handle_nan is read only when a value is missing, so an unknown option passes unnoticed on a
    // complete column. Filling can leave a gap at one end: forward on NaN, 1, 2 keeps the leading
    // NaN, its difference compares false, and the verdict is false.
    if (vpy::truth(series.attr("isna")().attr("any")())) {
        if (vpy::eq(handle_nan, py::str("drop"))) series = series.attr("dropna")();
        else if (vpy::eq(handle_nan, py::str("forward"))) series = series.attr("ffill")();
        else if (vpy::eq(handle_nan, py::str("backward"))) series = series.attr("bfill")();
        else if (vpy::eq(handle_nan, py::str("error"))) value_error("序列包含NaN值");
        else value_error("handle_nan参数必须是'drop'、'forward'、'backward'或'error'");
    }
    // Counted after the missing values are handled: 7, NaN under drop leaves one value and no
    // difference to test. This returns before direction is looked at, so an unknown direction
    // raises nothing here.
    if (py::len(series) < 2) return py::make_tuple(true, 0);

    // n values, n - 1 differences: the first (always missing) is cut off by position.
    py::object diffs = series.attr("diff")().attr("iloc")[py::slice(py::int_(1), py::none(), py::none())];
    // Strictness only picks the comparison: 3, 3, 5 has differences 0 and 2, which pass __ge__ but
    // fail __gt__.
    const bool strict = vpy::truth(a["strict"]);
    const char* up = strict ? "__gt__" : "__ge__";
    const char* down = strict ? "__lt__" : "__le__";
    py::object direction = a["direction"];

    // Upward is tried first, so a constant column gives (true, 1) when ties are allowed; under
    // strict both tests fail and it gives (false, 0).
    if (vpy::eq(direction, py::str("auto"))) {
        if (vpy::truth(all_compare(diffs, up))) return py::make_tuple(true, 1);
        if (vpy::truth(all_compare(diffs, down))) return py::make_tuple(true, -1);
        return py::make_tuple(false, 0);
    }
    // A named direction tests that one alone: 5, 3, 1 asked as increasing gives false with 0, not
    // -1.
    if (vpy::eq(direction, py::str("increasing"))) {
        py::object is_mono = all_compare(diffs, up);
        return py::make_tuple(is_mono, vpy::truth(is_mono) ? 1 : 0);
    }
    // Here a constant column with ties allowed reports -1, where auto reports 1.
    if (vpy::eq(direction, py::str("decreasing"))) {
        py::object is_mono = all_compare(diffs, down);
        return py::make_tuple(is_mono, vpy::truth(is_mono) ? -1 : 0);
    }
    value_error("direction参数必须是'auto'、'increasing'或'decreasing'");
}

}  // namespace

void bind_is_monotonic(py::module_& m) {
    // check_monotonicity passes only the data and the column, so changing a default here changes
    // its verdict too.
    py::object fn = vpy::def(m, "is_monotonic",
             {vpy::arg("data"), vpy::arg("column"), vpy::arg("direction", "auto"), vpy::arg("strict", false),
              vpy::arg("handle_nan", "drop")},
             is_monotonic,
             "检验数据框某一列按行顺序是否单调及其方向。\n\n"
             "参数\n----\n"
             "data : pandas.DataFrame\n    输入数据。\n"
             "column : str\n    待检验的列名。\n"
             "direction : str, 默认 \"auto\"\n    \"auto\"（自动判断方向）、\"increasing\" 或 \"decreasing\"。\n"
             "strict : bool, 默认 False\n    为 True 时相邻值相等即视为不单调。\n"
             "handle_nan : str, 默认 \"drop\"\n"
             "    缺失值处理方式：\"drop\"（删除）、\"forward\"（前向填充）、\"backward\"（后向填充）或 \"error\"（报错）。\n\n"
             "返回\n----\n"
             "tuple\n    (是否单调, 方向)，方向 1 为递增，-1 为递减，0 为不单调；少于两个值时返回 (True, 0)。\n\n"
             "示例\n----\n"
             ">>> is_monotonic(woe_table, \"WOE\")\n(True, 1)");
    // The WOE mapping checks its trend itself while the module's name holds this function.
    vpy::remember_own("is_monotonic", fn);
}

}  // namespace oddsmap
