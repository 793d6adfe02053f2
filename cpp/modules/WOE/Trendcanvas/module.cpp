// Velmora.WOE.Trendcanvas: WOE tables of data binned with a reference WOE
// mapping table, grouped summaries laid onto the reference bins, and WOE
// bar-and-line charts with data tables saved as PNG files.
//
// Loading, in order: pyplot, numpy, pandas, logging, os, shutil and the font
// properties class; calc_woe, calc_iv and mapping_woe of the WOE module;
// mkdir_if_not_exist of the utility module; the CJK font and the colour table;
// then the functions and classes. Loading changes no process-wide setting and
// opens no file: the font file is read when a chart first draws text with it.
#include "velmora/py/pybind.hpp"
#include "velmora/py/woe_chart_style.hpp"
#include "trendcanvas.hpp"
#include "velmora/py/imports.hpp"

#include <string>

PYBIND11_MODULE(Trendcanvas, m) {
    m.attr("plt") = vpy::import("matplotlib.pyplot");
    m.attr("np") = vpy::numpy();
    m.attr("pd") = vpy::pandas();
    m.attr("logging") = vpy::logging_module();
    py::module_ os = vpy::import("os");
    m.attr("os") = os;
    m.attr("shutil") = vpy::import("shutil");
    py::object font_properties = vpy::import_from("matplotlib.font_manager", "FontProperties");
    m.attr("FontProperties") = font_properties;

    for (const char* name : {"calc_woe", "calc_iv", "mapping_woe"}) m.attr(name) = vpy::import_from("Velmora.WOE.Oddsmap", name);
    m.attr("mkdir_if_not_exist") = vpy::import_from("Velmora.Core.utils", "mkdir_if_not_exist");

    // The CJK font of titles and table cells: ref_font/KaiTi.ttf in the package
    // root, one level above this module's folder (the path keeps its ".." step).
    m.attr("zhfont") = vpy::package_cjk_font(m, font_properties);

    m.attr("palette") = vpy::woe_chart_palette();

    trendcanvas::bind_woe_chart(m);
    trendcanvas::bind_woe_table(m);
    trendcanvas::bind_summaries(m);
    trendcanvas::bind_group_chart(m);
    trendcanvas::bind_alignment(m);
    trendcanvas::bind_bivar(m);
    trendcanvas::bind_classes(m);
}
