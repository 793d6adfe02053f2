// Velmora.WOE.Oddsmap: WOE tables, WOE transformation and WOE mapping.
//
// Loading, in order: numpy, pandas and logging; the binning engine's run_binning,
// super_binning and get_bin_range_list; the manual trend slope; calc_iv and
// calc_woe of the utility module; then the module's own functions and classes,
// one topic at a time. The module itself changes no process-wide setting (the
// binning engine and the slope module, loaded here, apply theirs).
#include "velmora/py/pybind.hpp"
#include "oddsmap.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/own.hpp"


PYBIND11_MODULE(Oddsmap, m) {
    m.doc() = "\nWOE转换与单调性分析工具包\n提供WOE分箱、转换、映射及单调性检验功能\n";

    m.attr("np") = vpy::numpy();
    m.attr("pd") = vpy::pandas();
    m.attr("logging") = vpy::logging_module();

    for (const char* name : {"run_binning", "super_binning", "get_bin_range_list"})
        m.attr(name) = vpy::import_from("Velmora.Core.Cutwright", name);
    m.attr("calculate_slope_manual") = vpy::import_from("Velmora.Core.Grademeter", "calculate_slope_manual");
    for (const char* name : {"calc_iv", "calc_woe"}) m.attr(name) = vpy::import_from("Velmora.Core.utils", name);

    oddsmap::bind_is_monotonic(m);
    oddsmap::bind_check_monotonicity(m);
    oddsmap::bind_woe_transformer(m);
    oddsmap::bind_bin_value_mapping(m);
    oddsmap::bind_mapping_table_transform(m);
    oddsmap::bind_variable_woe_table(m);
    oddsmap::bind_monotonicity_chart(m);
    oddsmap::bind_transform_functions(m);
    oddsmap::bind_mapping(m);
}
