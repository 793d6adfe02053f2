// Velmora.WOE.barsketch: WOE charts of one variable and of its groups drawn from
// a per-bin statistics table that the caller builds (Var_Name, Bin_No,
// Bin_Value, n, n1, p, tr, lift, woe, iv and Group_Name), a pivot of one metric
// by group and the PSI of each group against expected values.
//
// Loading, in order: os, pandas, numpy, the font properties class and pyplot;
// calc_iv of the utility module; the CJK font and the colour table; then the
// functions. Loading changes no process-wide setting and opens no file: the font
// file is read when a chart first draws text with it.
#include "velmora/py/pybind.hpp"
#include "velmora/py/woe_chart_style.hpp"
#include "barsketch.hpp"
#include "velmora/py/imports.hpp"

PYBIND11_MODULE(barsketch, m) {
    py::module_ os = vpy::import("os");
    m.attr("os") = os;
    m.attr("pd") = vpy::pandas();
    m.attr("np") = vpy::numpy();
    py::object font_properties = vpy::import_from("matplotlib.font_manager", "FontProperties");
    m.attr("FontProperties") = font_properties;
    m.attr("plt") = vpy::import("matplotlib.pyplot");
    m.attr("calc_iv") = vpy::import_from("Velmora.Core.utils", "calc_iv");

    // The CJK font of titles and table cells: ref_font/KaiTi.ttf in the package
    // root, one level above this module's folder (the path keeps its ".." step).
    m.attr("zhfont") = vpy::package_cjk_font(m, font_properties);

    m.attr("palette") = vpy::woe_chart_palette();

    barsketch::bind_psi(m);
    barsketch::bind_woe_chart(m);
    barsketch::bind_group_chart(m);
}
