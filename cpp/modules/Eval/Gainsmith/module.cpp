// Velmora.Eval.Gainsmith: gains tables (score bands with counts, rates,
// cumulative shares, KS, lift, rank-order bumps, WOE and IV; grouped and
// custom-metric forms; the calculator class).
//
// Loading, in order: the libraries, the binning engine, the utility module, the
// curve module, then the functions and classes in their definition order.
// Loading changes no process-wide state.
#include "velmora/py/pybind.hpp"
#include "gainsmith.hpp"
#include "perf_summary.hpp"
#include "cross_risk.hpp"
#include "velmora/py/imports.hpp"


PYBIND11_MODULE(Gainsmith, m) {
    m.doc() = "Gains tables: score bands through the binning engine with per-band counts, rates, "
              "cumulative shares, KS, lift, rank-order bumps, WOE and IV, for the whole sample or per "
              "group on shared band edges, and custom-metric gains tables.";

    m.attr("logging") = vpy::logging_module();
    m.attr("os") = vpy::import("os");
    m.attr("np") = vpy::numpy();
    m.attr("pd") = vpy::pandas();
    m.attr("get_bin_range_list") = vpy::import_from("Velmora.Core.Cutwright", "get_bin_range_list");
    m.attr("super_binning") = vpy::import_from("Velmora.Core.Cutwright", "super_binning");
    m.attr("load_model") = vpy::import_from("Velmora.Core.utils", "load_model");
    m.attr("calc_iv") = vpy::import_from("Velmora.Core.utils", "calc_iv");
    m.attr("calc_woe") = vpy::import_from("Velmora.Core.utils", "calc_woe");
    m.attr("evaluate_performance") = vpy::import_from("Velmora.Eval.curvebench", "evaluate_performance");

    gainsmith::bind_gains_core(m);     // _get_gains_table_scr
    gainsmith::bind_gains_single(m);   // _get_gains_table_single
    gainsmith::bind_perf_single(m);    // _get_perf_summary_single
    gainsmith::bind_cust_core(m);      // _get_gains_by_custom_metrics_scr
    gainsmith::bind_cust_single(m);    // _get_cust_gains_table_single
    gainsmith::bind_gains_grouped(m);  // get_gains_table
    gainsmith::bind_perf_grouped(m);   // get_perf_summary
    gainsmith::bind_cross_risk(m);     // cross_risk
    gainsmith::bind_cust_grouped(m);   // get_gains_table_by_cust_metrics
    gainsmith::bind_score_rates(m);    // tie_score_rate, score_unique_rate
    gainsmith::bind_calculator(m);     // GainsTableCalculator
    gainsmith::bind_evaluator(m);      // PerformanceEvaluator
}
