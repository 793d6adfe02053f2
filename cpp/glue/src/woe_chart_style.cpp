#include "velmora/py/pybind.hpp"
#include "velmora/py/sequence.hpp"
#include "velmora/py/woe_chart_style.hpp"
#include "velmora/py/imports.hpp"

namespace vpy {

py::object package_cjk_font(const py::module_& m, py::handle font_properties) {
    py::module_ os = import("os");
    py::object file = py::hasattr(m, "__file__") ? py::object(m.attr("__file__"))
                                                 : py::object(m.attr("__spec__").attr("origin"));
    py::object font_path =
        os.attr("path").attr("join")(os.attr("path").attr("dirname")(file), "../ref_font/KaiTi.ttf");
    return font_properties("fname"_a = font_path);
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

}  // namespace vpy
