// Velmora.Feature.Varlens: ranking and thinning of candidate variables.
//
// Loading, in order: pandas, tqdm, the grouped statistics of the sibling
// Spreadscope, logging and the module logger; then VarExtractionInsights,
// var_corr_filter and CorrelationFilter. The gains tables and the WOE
// mapping-table manager are imported by the methods that use them, when called.
#include "velmora/py/pybind.hpp"
#include "varlens.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"

PYBIND11_MODULE(Varlens, m) {
    m.doc() = "Variable analysis for a 0/1 target: a report of IV, KS, lift and descriptive statistics per "
              "variable with WOE charts, an iterative correlation filter that keeps the strongest variable of "
              "each correlated group, and variance inflation factors.";

    m.attr("pd") = vpy::pandas();
    m.attr("tqdm") = vpy::import_from("tqdm", "tqdm");
    m.attr("proc_means_by_grp") = vpy::import_from("Velmora.Feature.Spreadscope", "proc_means_by_grp");
    m.attr("logging") = vpy::logging_module();
    m.attr("logger") = vpy::get_logger(VELMORA_MODULE_PATH);

    varlens::bind_insights(m);
    varlens::bind_corr_filter(m);
}
