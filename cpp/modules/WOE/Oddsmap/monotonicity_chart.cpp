// plot_monotonicity_check: one column of a per-bin table as a line chart, with
// the verdict of a strict monotonicity test of the table's bad rate.
#include "velmora/py/pybind.hpp"
#include "velmora/py/chart_room.hpp"
#include "velmora/py/chart_layout.hpp"
#include "velmora/py/arrays.hpp"
#include "oddsmap.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/fonts.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/sequence.hpp"
#include "velmora/py/signature.hpp"

namespace oddsmap {

namespace {

py::object plot_monotonicity_check(const vpy::Args& a) {
    py::module_ plt = vpy::import("matplotlib.pyplot");
    py::object data = a["data"];
    py::object series = vpy::frame_column(data, a["column"]);

    // The verdict is the bad rate's, whichever column is drawn; with missing
    // values binned the first row stays out of the test (it is still drawn).
    py::object tested =
        vpy::truth(a["include_missing"]) ? data.attr("iloc")[py::slice(py::int_(1), py::none(), py::none())] : data;
    std::vector<py::object> verdict = vpy::unpack(
        vpy::this_module().attr("is_monotonic")(tested, "AVG_BAD", "strict"_a = true, "handle_nan"_a = "drop"), 2);
    const bool is_mono = vpy::truth(verdict[0]);
    const std::string direction = vpy::str(verdict[1]);

    py::object fig = plt.attr("figure")("figsize"_a = py::make_tuple(10, 6));
    try {
        plt.attr("plot")(series.attr("index"), series.attr("values"), "bo-", "linewidth"_a = 2, "markersize"_a = 6);
        py::object title = a["title"];
        if (title.is_none())
            title = py::str(std::string("Monotonicity Check: ") + (is_mono ? "Strict" : "Not") + " Monotonic " +
                            (is_mono ? direction : std::string()));
        plt.attr("title")(title, "fontsize"_a = 14);
        plt.attr("xlabel")("Index");
        plt.attr("ylabel")("Value");
        plt.attr("grid")(true, "alpha"_a = 0.3);
        py::dict box;
        box["boxstyle"] = py::str("round");
        box["facecolor"] = py::str("wheat");
        box["alpha"] = py::float_(0.8);
        py::object ax = plt.attr("gca")();
        py::object note = plt.attr("text")(0.02, 0.98,
                                           "Strict Monotonic: " + vpy::str(verdict[0]) + "\n Direction: " + direction,
                                           "transform"_a = ax.attr("transAxes"), "verticalalignment"_a = "top",
                                           "bbox"_a = box);
        plt.attr("tight_layout")();
        // Texts the rule turns or breaks after the layout: the figure grows to hold them.
        vpy::give_room(fig);
        // The verdict keeps off the line and its points: from its corner down
        // or sideways to the nearest clear place inside the axes.
        std::vector<vpy::Rect> points;
        for (py::handle line : ax.attr("get_lines")()) vpy::marker_rects(line, fig, 2.0, points);
        std::vector<vpy::Segment> lines;
        vpy::line_segments(ax, lines);
        vpy::keep_boxes_clear(fig, {note}, {py::none()}, ax.attr("transAxes"), ax, points, lines);
        plt.attr("show")();
    } catch (...) {
        plt.attr("close")(fig);
        throw;
    }
    // Shown and left open: the caller can still reach it (plt.gcf(), savefig),
    // which on a non-interactive backend is the only way to keep the chart.
    return py::none();
}

}  // namespace

void bind_monotonicity_chart(py::module_& m) {
    vpy::def(m, "plot_monotonicity_check",
             {vpy::arg("data"), vpy::arg("column"), vpy::arg("title", py::none()),
              vpy::arg("include_missing", true)},
             vpy::cjk_chart(plot_monotonicity_check),
             "将分箱表的一列画成折线图并显示，图中标出坏账率（AVG_BAD）是否严格单调及其方向。\n\n"
             "参数\n----\n"
             "data : pandas.DataFrame\n    每箱一行的表（如 get_woe_table 的WOE表），须含待画列与 AVG_BAD。\n"
             "column : str\n    待画的列名。\n"
             "title : str 或 None, 默认 None\n"
             "    图标题；None 时为 \"Monotonicity Check: Strict Monotonic <方向>\" 或 \"Monotonicity Check: Not Monotonic \"。\n"
             "include_missing : bool, 默认 True\n    为真时首行不参与检验（仍会画出）。\n\n"
             "返回\n----\n"
             "None\n    图（10 x 6 英寸）显示后保持打开（可用 plt.gcf() 取得），不保存。\n\n"
             "示例\n----\n"
             ">>> woe_table = get_woe_table(data, \"age\", \"bad\")[0]\n"
             ">>> plot_monotonicity_check(woe_table, \"WOE\")");
}

}  // namespace oddsmap
