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
        m.attr(name) = vpy::import_from("Velmora.Eval.Gainsmith", name);

    m.attr("logging") = vpy::logging_module();
    m.attr("logger") = vpy::logging_module().attr("getLogger")(m.attr("__name__"));

    perfdeck::bind_pipeline(m);  // EvaluationPipeline
    perfdeck::bind_utility(m);   // Utility_Functions

    vpy::ClassBuilder deck(m, perfdeck::kClassName,
                           "Evaluation workbench over one scored frame: the 0/1 target `dep`, the base score\n"
                           "`base_score` (or one made from `model` by get_base_score) and the comparison scores\n"
                           "`comp_scrlist`. Every method reads the frame and the settings from the instance when\n"
                           "it is called.");
    perfdeck::add_construction(deck);  // __init__, __init_gridquill
    perfdeck::add_base_score(deck);    // get_base_score, get_score_correlation
    perfdeck::add_perf_compare(deck);  // model_perf_compare
    perfdeck::add_gains_summary(deck);        // get_gains_summary
    perfdeck::add_cust_metric_summary(deck);  // get_cust_metric_summary
    perfdeck::add_cross_risk_summary(deck);   // get_cross_risk_summary
    perfdeck::add_slices(deck);        // multi_subset_wrapper, multi_ylabel_wrapper, multi_group_wrapper, multi_dim_eval
    perfdeck::add_cross_perf(deck);    // cross_perf_eval
    perfdeck::add_var_analysis(deck);  // run_variable_analysis_summary
    perfdeck::add_pipe(deck);          // pipe
    deck.finish();
}
