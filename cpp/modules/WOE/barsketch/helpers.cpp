// Helpers shared by the two charts of Velmora.WOE.barsketch.
#include "velmora/py/pybind.hpp"
#include "velmora/py/woe_chart_style.hpp"
#include "barsketch.hpp"
#include "velmora/py/chart_layout.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/paths.hpp"
#include "velmora/py/save_format.hpp"

namespace barsketch {

py::list bin_labels(py::handle values, long max_lines) {
    py::list texts = py::reinterpret_borrow<py::object>(values).attr("astype")(vpy::builtins().attr("str")).attr("tolist")();
    py::list out;
    for (py::handle text : texts) out.append(vpy::wrap_label(text, 20, max_lines));
    return out;
}

std::pair<py::object, py::object> woe_limits(py::handle woe) {
    py::object np = name("np");
    py::object values = py::reinterpret_borrow<py::object>(woe);
    // An infinite WOE (a bin without goods or bads) would make the limits
    // infinite, which the plotting library refuses: only finite values count.
    py::object finite = values[np.attr("isfinite")(values.attr("astype")("float64"))];
    py::object lo = finite.attr("min")(), hi = finite.attr("max")();
    py::list low, high;
    low.append(-1);
    low.append(py::float_(1.1) * lo);
    high.append(1);
    high.append(py::float_(1.1) * hi);
    // All-missing: numpy min/max of (bound, nan) would be nan; keep the bounds.
    if (vpy::truth(np.attr("isnan")(lo))) low[1] = py::int_(-1);
    if (vpy::truth(np.attr("isnan")(hi))) high[1] = py::int_(1);
    return {np.attr("min")(low), np.attr("max")(high)};
}

void style_table_cells(py::handle table) { vpy::style_table_cells(table, name("zhfont")); }

py::object side_table(py::handle grid, py::handle cell_text, const py::list& col_labels, const py::list& row_labels,
                      const py::list& widths) {
    py::object ax = name("plt").attr("subplot")(grid_cols(grid, py::int_(7), py::none()));
    // Row labels run to several lines for a long bin name (broken between words
    // like the ticks, so the label column does not widen left over the chart).
    return vpy::woe_side_table(ax, cell_text, col_labels, row_labels, widths, name("zhfont"));
}

py::list repeat(py::handle value, std::size_t n) {
    py::list out;
    for (std::size_t i = 0; i < n; ++i) out.append(value);
    return out;
}

py::object grid_cols(py::handle grid, py::object start, py::object stop) {
    py::object slice = vpy::builtins().attr("slice");
    return py::reinterpret_borrow<py::object>(grid)[py::make_tuple(slice(py::none()), slice(start, stop))];
}

void save_show_close(py::handle to_show, py::handle save_dir, py::handle file_name) {
    py::object plt = name("plt");
    if (vpy::truth(save_dir)) {
        vpy::make_chart_folder(save_dir);
        // The figure's own savefig: pyplot's paints the whole figure once more after saving.
        py::object fig = plt.attr("gcf")();
        py::dict kw;
        kw["format"] = vpy::dot_name_format(fig, file_name);
        vpy::savefig_tight(fig, name("os").attr("path").attr("join")(save_dir, file_name), kw);
    }
    if (vpy::truth(to_show)) plt.attr("show")();
    plt.attr("close")();
}

}  // namespace barsketch
