// Velmora.Eval.curvebench: score metrics (ROC, KS, AUC, precision-recall),
// score-band statistics and lift targets, the curve and distribution charts,
// and the evaluation drivers that draw them per dataset.
//
// Loading, in order: the libraries the functions use, the chart colours and
// fonts, the pass-through decorator, the functions, and last the public name
// list. Loading changes no process-wide state (no backend, style, font,
// warning filter, pandas option or logging configuration).
#include "velmora/py/pybind.hpp"
#include "curvebench.hpp"
#include "velmora/py/imports.hpp"

namespace {

// The public names in their published order; __all__ lists those the module defines.
constexpr const char* kPublicNames[] = {
    "calc_pr",        "summarize_pr",        "plot_pr_curve",          "calc_roc",
    "plot_ks_curve",  "plot_roc_curve",      "calc_equid_dist",        "plot_kde_curve",
    "plot_dist_curve", "calc_equid_pct",     "summarize_pct",          "plot_pct_curve",
    "evaluate_performance", "evaluate_distribution", "comparison_performance", "calc_lift_apt",
};

}  // namespace

PYBIND11_MODULE(curvebench, m) {
    m.doc() = "Score metrics and score-band statistics: ROC, KS, AUC and precision-recall tables and "
              "summaries, equal-width, equal-count and fixed-edge score bands, lift targets and the "
              "recasting of gains tables into band tables; ROC, KS, precision-recall, density, "
              "percentile, gain and distribution charts; the evaluation drivers.";

    m.attr("np") = vpy::numpy();
    m.attr("pd") = vpy::pandas();
    py::module_ metrics = vpy::import("sklearn.metrics");
    m.attr("roc_curve") = metrics.attr("roc_curve");
    m.attr("precision_recall_curve") = metrics.attr("precision_recall_curve");
    m.attr("auc") = metrics.attr("auc");
    m.attr("sns") = vpy::import("seaborn");
    m.attr("plt") = vpy::import("matplotlib.pyplot");
    m.attr("wraps") = vpy::import_from("functools", "wraps");

    curvebench::bind_setup(m);

    curvebench::bind_pr(m);
    curvebench::bind_roc(m);
    curvebench::bind_bands(m);
    curvebench::bind_gains(m);
    curvebench::bind_lift(m);

    curvebench::bind_curve_charts(m);
    curvebench::bind_dist_charts(m);
    curvebench::bind_band_charts(m);
    curvebench::bind_drivers(m);

    py::list names;
    for (const char* name : kPublicNames)
        if (py::hasattr(m, name)) names.append(name);
    m.attr("__all__") = names;
}
