// Velmora.Eval.Perfdeck: the evaluation workbench Model_Perfdeck over one scored
// frame (base and comparison scores compared by AUC, KS and target rates, score
// correlations, performance crossed over bad flags) and Utility_Functions.
//
// Loading, in order: the libraries, the four gains-module names, the logger,
// then the classes in their definition order. Loading changes no process-wide
// state (no library option, warning filter or logging configuration).
#include "velmora/py/pybind.hpp"
#include "perfdeck.hpp"
#include "velmora/py/imports.hpp"

namespace {

// `from <module> import <name>`: ImportError, as the import statement words it, for a missing name.
py::object from_import(const char* module, const char* name) {
    py::module_ mod = vpy::import(module);
    if (!py::hasattr(mod, name)) {
        std::string where = py::hasattr(mod, "__file__") ? " (" + py::str(mod.attr("__file__")).cast<std::string>() + ")"
                                                         : std::string(" (unknown location)");
        PyErr_SetString(PyExc_ImportError,
                        ("cannot import name '" + std::string(name) + "' from '" + module + "'" + where).c_str());
        throw py::error_already_set();
    }
    return mod.attr(name);
}

}  // namespace

PYBIND11_MODULE(Perfdeck, m) {
    m.doc() = "The evaluation workbench: one scored frame with a 0/1 target, a base score and comparison "
              "scores, compared by AUC, KS, target rates and lifts, by score correlation and across bad "
              "flags, with the banding settings and default lists its methods fall back on.";

    m.attr("pd") = vpy::pandas();
    m.attr("np") = vpy::numpy();
    m.attr("inspect") = vpy::import("inspect");
    py::module_ typing = vpy::import("typing");
    for (const char* name : {"List", "Dict", "Optional", "Callable", "Any", "Union"}) m.attr(name) = typing.attr(name);

    for (const char* name : {"get_perf_summary", "get_gains_table", "get_gains_table_by_cust_metrics", "cross_risk"})
        m.attr(name) = from_import("Velmora.Eval.Gainsmith", name);

    m.attr("logging") = vpy::logging_module();
    m.attr("logger") = vpy::logging_module().attr("getLogger")(m.attr("__name__"));

    perfdeck::bind_utility(m);  // Utility_Functions

    vpy::ClassBuilder deck(m, perfdeck::kClassName,
                           "Evaluation workbench over one scored frame: the 0/1 target `dep`, the base score\n"
                           "`base_score` (or one made from `model` by get_base_score) and the comparison scores\n"
                           "`comp_scrlist`. Every method reads the frame and the settings from the instance when\n"
                           "it is called.");
    perfdeck::add_construction(deck);  // __init__, __init_gridquill
    perfdeck::add_base_score(deck);    // get_base_score, get_score_correlation
    perfdeck::add_perf_compare(deck);  // model_perf_compare
    perfdeck::add_cross_perf(deck);    // cross_perf_eval
    deck.finish();
}
