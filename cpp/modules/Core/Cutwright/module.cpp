// Velmora.Core.Cutwright: the binning engine.
//
// Loading, in order: the logging package and the module logger; pandas, numpy and
// scipy.stats' chi2_contingency and chi2; the pandas options; the console logging
// configuration; then the public functions and classes.
#include "velmora/py/pybind.hpp"
#include "cutwright.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"

PYBIND11_MODULE(Cutwright, m) {
    m.doc() = "Binning engine: equal-frequency, equal-width, decision-tree and chi-square binning of one "
              "numeric column, interval texts and their parser.";

    m.attr("logging") = vpy::logging_module();
    m.attr("logger") = vpy::get_logger(VELMORA_MODULE_PATH);

    m.attr("pd") = vpy::pandas();
    m.attr("np") = vpy::numpy();
    py::module_ stats = vpy::import("scipy.stats");
    m.attr("chi2_contingency") = stats.attr("chi2_contingency");
    m.attr("chi2") = stats.attr("chi2");

    vpy::set_pandas_load_options();

    vpy::basic_console_config();

    cutwright::bind_nbins(m);
    cutwright::bind_bin_range(m);
    cutwright::bind_tree_edges(m);
    cutwright::bind_quick_binning(m);
    cutwright::bind_run_binning(m);
    cutwright::bind_chi2_pivot(m);
    cutwright::bind_chi2_merge(m);
    cutwright::bind_numvar_binning(m);
    cutwright::bind_chi2_binning(m);
    cutwright::bind_super_binning(m);
    cutwright::bind_binning_class(m);
}
