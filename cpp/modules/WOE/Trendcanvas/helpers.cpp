// Helpers shared by the summaries and the charts of Velmora.WOE.Trendcanvas.
#include "velmora/py/pybind.hpp"
#include "trendcanvas.hpp"
#include "velmora/py/checks.hpp"

#include <algorithm>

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

void lower_columns(py::handle frame) { recase_columns(frame, "lower"); }
void upper_columns(py::handle frame) { recase_columns(frame, "upper"); }

py::object group_list(py::handle grp_name) {
    if (PyUnicode_Check(grp_name.ptr())) {
        py::list one;
        one.append(grp_name);
        return std::move(one);
    }
    return py::reinterpret_borrow<py::object>(grp_name);
}

py::object short_labels(py::handle values) {
    py::object text = py::reinterpret_borrow<py::object>(values).attr("astype")(vpy::builtins().attr("str"));
    py::object accessor = text.attr("str");
    py::object fits = accessor.attr("len")().attr("__le__")(20);
    py::object cut = accessor.attr("slice")(0, 20).attr("__add__")("...");
    return text.attr("where")(fits, cut).attr("tolist")();
}

py::float_ opacity(double base, double step, py::ssize_t i) {
    return py::float_(std::min(1.0, base + step * static_cast<double>(i + 1)));
}

void style_table_cells(py::handle table) {
    py::object font = name("zhfont");
    py::dict cells = table.attr("get_celld")();
    for (auto item : cells) {
        py::tuple key = py::reinterpret_borrow<py::tuple>(item.first);
        const long row = py::cast<long>(key[0]);
        const long col = py::cast<long>(key[1]);
        py::object props = item.second.attr("set_text_props");
        // The font first: setting it replaces the whole font, size and style included.
        if (row == 0 || col == -1)
            props("font"_a = font, "fontsize"_a = 7, "fontstyle"_a = "oblique");
        else
            props("font"_a = font, "fontsize"_a = 7);
    }
}

void save_show_close(py::handle fig, py::handle to_show, py::handle save_dir, py::handle fig_name) {
    py::object plt = name("plt");
    // Saved before it is shown: showing under a notebook or GUI backend hands the
    // figure over, and a later save would write a blank image.
    if (vpy::truth(save_dir))
        plt.attr("savefig")(name("os").attr("path").attr("join")(save_dir, fig_name), "bbox_inches"_a = "tight");
    if (vpy::truth(to_show)) plt.attr("show")();
    plt.attr("close")(fig);
}

}  // namespace trendcanvas
