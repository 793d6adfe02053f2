// Velmora.WOE.Binwarden: the WOE mapping-table manager. Fits one WOE table per
// variable, keeps them, saves and loads them as one WOE mapping table in CSV,
// maps WOE onto new frames, exports bivariate WOE charts and re-bins other
// samples on the fitted bins, overall and by group.
//
// Loading, in order: os, pandas and numpy; get_bivar_graph of the WOE chart
// module; mapping_woe and woe_transform of the WOE module; run_binning and
// get_bin_range_list of the binning engine; calc_woe and calc_iv of the utility
// module; then the re-binning functions, the class and the mapping-table and
// transform functions. Loading changes no process-wide setting.
#include "velmora/py/pybind.hpp"
#include "binwarden.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/own.hpp"

PYBIND11_MODULE(Binwarden, m) {
    m.attr("os") = vpy::import("os");
    m.attr("pd") = vpy::pandas();
    m.attr("np") = vpy::numpy();

    m.attr("get_bivar_graph") = vpy::import_from("Velmora.WOE.Trendcanvas", "get_bivar_graph");
    for (const char* name : {"mapping_woe", "woe_transform"}) m.attr(name) = vpy::import_from("Velmora.WOE.Oddsmap", name);
    for (const char* name : {"run_binning", "get_bin_range_list"})
        m.attr(name) = vpy::import_from("Velmora.Core.Cutwright", name);
    for (const char* name : {"calc_woe", "calc_iv"}) m.attr(name) = vpy::import_from("Velmora.Core.utils", name);

    binwarden::bind_rebinning(m);
    binwarden::bind_manager(m);
    binwarden::bind_mapping_file(m);
    binwarden::bind_apply(m);
}
