// Helpers shared by the summaries and the charts of Velmora.WOE.Trendcanvas.
#include "velmora/py/pybind.hpp"
#include "velmora/py/woe_chart_style.hpp"
#include "trendcanvas.hpp"
#include "velmora/py/chart_layout.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/paths.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/save_format.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace trendcanvas {

void set_column(py::handle frame, py::handle key, py::handle value) {
    py::object setitem = frame.attr("__setitem__");
    setitem(key, value);
}

namespace {
void recase_columns(py::handle frame, const char* method) {
    py::list names;
    for (py::handle c : frame.attr("columns")) names.append(c.attr(method)());
    frame.attr("columns") = names;
}
}  // namespace

void upper_columns(py::handle frame) { recase_columns(frame, "upper"); }

void refuse_levelled_columns(py::handle data, const char* arg, const std::string& why) {
    const std::string levelled = vpy::levelled_columns_text(data, arg, why);
    if (!levelled.empty()) throw py::key_error(levelled);
}

py::object group_list(py::handle grp_name) {
    if (PyUnicode_Check(grp_name.ptr())) {
        py::list one;
        one.append(grp_name);
        return std::move(one);
    }
    return py::reinterpret_borrow<py::object>(grp_name);
}

py::list bin_labels(py::handle values) {
    return py::reinterpret_borrow<py::object>(values).attr("astype")(vpy::builtins().attr("str")).attr("tolist")();
}

py::list tick_labels(const py::list& labels, long max_lines) {
    py::list out;
    for (py::handle label : labels) out.append(vpy::wrap_label(label, 20, max_lines));
    return out;
}

py::float_ opacity(double base, double step, py::ssize_t i) {
    return py::float_(std::min(1.0, base + step * static_cast<double>(i + 1)));
}

void style_table_cells(py::handle table) { vpy::style_table_cells(table, name("zhfont")); }

void check_chart_file(py::handle save_dir, py::handle fig_name) {
    vpy::require_path(save_dir, "save_dir", vpy::kOrFalse);
    if (vpy::truth(save_dir)) vpy::require_path(fig_name, "fig_name");
}

void save_show_close(py::handle fig, py::handle to_show, py::handle save_dir, py::handle fig_name) {
    py::object plt = name("plt");
    // Saved before it is shown: showing under a notebook or GUI backend hands the
    // figure over, and a later save would write a blank image.
    if (vpy::truth(save_dir)) {
        vpy::make_chart_folder(save_dir);
        // The figure's own savefig: pyplot's paints the whole figure once more after saving.
        py::dict kw;
        kw["format"] = vpy::dot_name_format(fig, fig_name);
        vpy::savefig_tight(fig, name("os").attr("path").attr("join")(save_dir, fig_name), kw);
    }
    if (vpy::truth(to_show)) plt.attr("show")();
    plt.attr("close")(fig);
}

void require_chart_columns(py::handle frame, const std::vector<const char*>& read, const char* arg) {
    py::set lowered;
    for (py::handle c : frame.attr("columns"))
        if (PyUnicode_Check(c.ptr())) lowered.add(c.attr("lower")());
    std::string missing, all;
    for (const char* c : read) {
        all += (all.empty() ? "" : ", ") + std::string(c);
        if (!lowered.contains(py::str(c))) missing += (missing.empty() ? "'" : ", '") + std::string(c) + "'";
    }
    if (!missing.empty())
        throw py::key_error(std::string(arg) + " lacks the columns " + missing + ": the chart reads the columns " +
                            all + " of a WOE mapping table (in upper or lower case)");
}

std::vector<const char*> woe_chart_columns() {
    return {"var", "bin_num", "bin_range", "n", "n_bad", "avg_bad", "lift", "woe", "iv"};
}

void check_woe_chart_table(py::handle woe_df) {
    const std::vector<const char*> read = woe_chart_columns();
    require_chart_columns(woe_df, read, "woe_df");
    py::list lowered, read_names;
    for (py::handle c : woe_df.attr("columns")) lowered.append(c.attr("lower")());
    for (const char* c : read) read_names.append(c);
    vpy::check_labels(name("pd").attr("DataFrame")("columns"_a = lowered), read_names);
}

void clean_woe_iv(py::handle frame, py::handle fill, py::handle read) {
    py::object np = name("np");
    py::list lowered;
    for (py::handle c : frame.attr("columns")) lowered.append(c.attr("lower")());
    // An empty frame under the new names: the checks read no data.
    vpy::check_labels(name("pd").attr("DataFrame")("columns"_a = lowered), read);
    frame.attr("columns") = lowered;
    py::list woe_iv;
    woe_iv.append("woe");
    woe_iv.append("iv");
    py::list infinite;
    infinite.append(np.attr("inf"));
    infinite.append(-np.attr("inf"));
    set_column(frame, woe_iv, py::reinterpret_borrow<py::object>(frame)[woe_iv].attr("replace")(infinite, fill));
}

py::object grid_cols(py::handle grid, py::object start, py::object stop) {
    py::object slice = vpy::builtins().attr("slice");
    return py::reinterpret_borrow<py::object>(grid)[py::make_tuple(slice(py::none()), slice(start, stop))];
}

py::list repeat(py::handle value, std::size_t n) {
    py::list out;
    for (std::size_t i = 0; i < n; ++i) out.append(value);
    return out;
}

void side_table(py::handle grid, py::handle cell_text, const py::list& col_labels, const py::list& row_labels,
                const py::list& widths) {
    py::object ax = name("plt").attr("subplot")(grid_cols(grid, py::int_(7), py::none()));
    // Row labels break into lines as the ticks do (a long bin name kept on one
    // line would widen the label column left over the chart and its WOE axis),
    // and keep the whole name where a tick label is cut short.
    vpy::woe_side_table(ax, cell_text, col_labels, tick_labels(row_labels, 0), widths, name("zhfont"));
}

}  // namespace trendcanvas
