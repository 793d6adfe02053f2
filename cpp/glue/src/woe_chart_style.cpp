#include "velmora/py/pybind.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/sequence.hpp"
#include "velmora/py/woe_chart_style.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/chart_layout.hpp"
#include "velmora/py/checks.hpp"

#include <algorithm>
#include <map>

namespace vpy {

py::object package_cjk_font(const py::module_& m, py::handle font_properties) {
    py::module_ os = import("os");
    py::object file = py::hasattr(m, "__file__") ? py::object(m.attr("__file__"))
                                                 : py::object(m.attr("__spec__").attr("origin"));
    py::object font_path =
        os.attr("path").attr("join")(os.attr("path").attr("dirname")(file), "../ref_font/KaiTi.ttf");
    return font_properties("fname"_a = font_path);
}

py::str point_label(py::handle woe, py::handle bad_rate) {
    return py::str(number_text(woe, ".3f").cast<std::string>() + " (" + number_text(bad_rate, ".2%").cast<std::string>() +
                   ")");
}

py::dict woe_chart_palette() {
    py::dict palette;
    palette["single_01"] = vpy::text_list({"#0099CC", "#FF6666"});
    palette["grey"] = py::str("#000000");
    palette["blue"] = py::str("#336699");
    palette["red_list"] = vpy::text_list({"#CC0033", "#CC3333", "#FF6666"});
    return palette;
}

void style_table_cells(py::handle table, py::handle font) {
    py::dict cells = table.attr("get_celld")();
    for (auto item : cells) {
        py::tuple key = py::reinterpret_borrow<py::tuple>(item.first);
        const long row = py::cast<long>(key[0]);
        const long col = py::cast<long>(key[1]);
        py::object props = item.second.attr("set_text_props");
        if (row == 0 || col == -1)
            props("font"_a = font, "fontsize"_a = 7, "fontstyle"_a = "oblique");
        else
            props("font"_a = font, "fontsize"_a = 7);
    }
}

namespace {
const char* const kLineColours[] = {nullptr,   "#FF7F0E", "#2CA02C", "#9467BD", "#8C564B",
                                    "#E377C2", "#BCBD22", "#7F7F7F", "#17BECF", "#1F3A93"};
const char* const kLineStyles[] = {"-", "--", ":", "-."};
}  // namespace

py::object group_line_colour(py::handle palette, std::size_t i) {
    const std::size_t k = i % 10;
    if (k == 0) return py::reinterpret_borrow<py::object>(palette)["grey"];
    return py::str(kLineColours[k]);
}

const char* group_line_style(std::size_t i) { return kLineStyles[(i / 10) % 4]; }

void fit_side_table(py::handle table, py::handle ax) {
    // Each row as tall as its cell of most lines (a row label or a column label
    // broken into lines) needs: one more line's height per line; a row of one-line
    // cells keeps its height.
    table.attr("auto_set_font_size")(false);
    // The texts' sizes are all that is read: the renderer measures them without
    // laying the figure out.
    py::object renderer = ax.attr("figure").attr("_get_renderer")();
    py::dict celld = table.attr("get_celld")();
    std::map<long, std::pair<py::ssize_t, double>> extra;  // row: (lines, height of the lines past the first)
    for (auto item : celld) {
        const long row = py::cast<long>(py::reinterpret_borrow<py::tuple>(item.first)[0]);
        const auto n = 1 + py::cast<py::ssize_t>(item.second.attr("get_text")().attr("get_text")().attr("count")("\n"));
        if (n < 2 || n <= extra[row].first) continue;
        py::tuple bounds = item.second.attr("get_text_bounds")(renderer);
        const double h = py::cast<double>(bounds[3]);
        extra[row] = {n, h * static_cast<double>(n - 1) / static_cast<double>(n)};
    }
    for (auto item : celld) {
        const long row = py::cast<long>(py::reinterpret_borrow<py::tuple>(item.first)[0]);
        if (extra[row].first < 2) continue;
        py::object cell = py::reinterpret_borrow<py::object>(item.second);
        cell.attr("set_height")(py::cast<double>(cell.attr("get_height")()) + extra[row].second);
    }
    py::dict needed;
    py::dict cells = table.attr("get_celld")();
    for (auto item : cells) {
        py::object col = py::reinterpret_borrow<py::tuple>(item.first)[1];
        py::object w = item.second.attr("get_required_width")(renderer);
        if (!needed.contains(col) || truth(w.attr("__gt__")(needed[col]))) needed[col] = w;
    }
    for (auto item : cells) {
        py::object col = py::reinterpret_borrow<py::tuple>(item.first)[1];
        if (truth(needed[col].attr("__gt__")(item.second.attr("get_width")())))
            item.second.attr("set_width")(needed[col]);
    }
}

py::object woe_side_table(py::handle ax, py::handle cell_text, const py::list& col_labels,
                          const py::list& row_labels, const py::list& widths, py::handle font) {
    ax.attr("set_axis_off")();
    py::str grey("#CCCCCC");
    py::list col_colours, row_colours;
    for (std::size_t i = 0; i < col_labels.size(); ++i) col_colours.append(grey);
    for (std::size_t i = 0; i < row_labels.size(); ++i) row_colours.append(grey);
    // Column labels (a group's name and "_woe") break into lines of 12
    // characters, at any character where they have no spaces: the columns narrow
    // to their values instead of widening the table over the chart.
    py::list headers;
    for (py::handle c : col_labels) headers.append(wrap_label(c, 12));
    py::object tbl = ax.attr("table")(
        "cellText"_a = cell_text, "colLabels"_a = headers, "rowLabels"_a = row_labels, "colWidths"_a = widths,
        "loc"_a = "center", "cellLoc"_a = "right", "rowLoc"_a = "right", "colLoc"_a = "center",
        "colColours"_a = col_colours, "rowColours"_a = row_colours);
    tbl.attr("scale")(1, 1.5);
    style_table_cells(tbl, font);
    // A row whose label runs to several lines is as many rows high; the cells keep
    // the 7-point font: the table's own fitting would shrink it (to about 4 points
    // for six groups) when a column is narrower than its texts. Such a column
    // widens to its texts instead.
    fit_side_table(tbl, ax);
    return tbl;
}

}  // namespace vpy
