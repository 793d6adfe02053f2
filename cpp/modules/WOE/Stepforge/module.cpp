// Velmora.WOE.Stepforge: the greedy monotone WOE binner.
//
// Loading, in order: the standard-library names the binner uses, the module
// logger, numpy, pandas and Matplotlib, the process-wide settings (Agg backend,
// DejaVu Sans, warnings silenced), the label separator of merged categories,
// the module-level functions (with the demonstration run, which
// `python -m Velmora.WOE.stepforge_demo` starts), then the class MonotoneWOEBinner, whose entries
// are added in the order of its namespace.
#include "velmora/py/pybind.hpp"
#include "binner.hpp"
#include "charts.hpp"
#include "refine.hpp"
#include "results.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"

namespace {

const char* const kClassDoc =
    "Greedy monotone weight-of-evidence binner.\n\n"
    "A numeric feature is cut at evenly spaced percentiles and cut points are removed until the WOE of\n"
    "its bins runs in one direction; every value of a categorical feature gets a bin of its own; declared\n"
    "special values (the missing value among them) get bins of their own.\n\n"
    "WOE of a bin: ln((pct_bad + eps) / (pct_good + eps)) with pct = count / (total + eps); its IV is\n"
    "(pct_bad - pct_good) * WOE. Normal bins take their shares of the normal rows, special bins of all\n"
    "rows. The fitted state lives in ordinary attributes, so a binner pickles and copies with it.";

}  // namespace

PYBIND11_MODULE(Stepforge, m) {
    m.doc() = "Greedy monotone WOE binning of numeric and categorical features, with special-value bins.";

    for (const char* name : {"logging", "io", "os", "math", "warnings", "textwrap", "tempfile"})
        m.attr(name) = vpy::import(name);
    py::module_ typing = vpy::import("typing");
    for (const char* name : {"List", "Optional", "Dict", "Any", "Union"}) m.attr(name) = typing.attr(name);
    m.attr("copy") = vpy::import("copy");
    py::module_ futures = vpy::import("concurrent.futures");
    m.attr("ProcessPoolExecutor") = futures.attr("ProcessPoolExecutor");
    m.attr("as_completed") = futures.attr("as_completed");

    m.attr("logger") = vpy::logging_module().attr("getLogger")(m.attr("__name__"));

    m.attr("np") = vpy::numpy();
    m.attr("pd") = vpy::pandas();
    py::module_ matplotlib = vpy::import("matplotlib");
    m.attr("matplotlib") = matplotlib;
    m.attr("plt") = vpy::import("matplotlib.pyplot");
    m.attr("mticker") = vpy::import("matplotlib.ticker");

    matplotlib.attr("use")("Agg");
    matplotlib.attr("rcParams")["font.family"] = "DejaVu Sans";
    vpy::import("warnings").attr("filterwarnings")("ignore");

    m.attr("_CATE_GROUP_SEP") = " | ";
    m.attr("_pool_frames") = py::dict();  // training frames by key while forked pools run

    stepforge::def_sv_label(m);
    stepforge::def_chunk_fit_worker(m);
    stepforge::def_chunk_chi2_worker(m);
    stepforge::def_chunk_dtree_worker(m);
    stepforge::def_run_demo(m);

    vpy::ClassBuilder cls(m, "MonotoneWOEBinner", kClassDoc);
    stepforge::add_init(cls);
    stepforge::add_split_special(cls);
    stepforge::add_cat_to_bin_map(cls);
    stepforge::add_split_special_for_plot(cls);
    stepforge::add_assign_normal_bins(cls);
    stepforge::add_compute_woe_single_bin(cls);
    stepforge::add_compute_woe_table(cls);
    stepforge::add_compute_sv_table(cls);
    stepforge::add_is_monotone(cls);
    stepforge::add_chi2_merge_one(cls);
    stepforge::add_greedy_fit_one(cls);
    stepforge::add_sort_categories(cls);
    stepforge::add_categorical_fit_one(cls);
    stepforge::add_fit(cls);
    stepforge::add_check_fitted(cls);
    stepforge::add_refine_chi2(cls);
    stepforge::add_dtree_edges(cls);
    stepforge::add_monotone_merge_edges(cls);
    stepforge::add_refine_dtree(cls);
    stepforge::add_cluster_cate_one(cls);
    stepforge::add_refine_cate(cls);
    stepforge::add_bin_label(cls);
    stepforge::add_get_final_bins(cls);
    stepforge::add_get_bin_edges(cls);
    stepforge::add_load_woe_bins(cls);
    stepforge::add_make_bin_labels(cls);
    stepforge::add_reconstruct_edges(cls);
    stepforge::add_looks_like_interval(cls);
    stepforge::add_infer_cat_value(cls);
    stepforge::add_apply_woe(cls);
    stepforge::add_export_woe_report(cls);
    stepforge::add_render_woe_chart(cls);
    stepforge::add_plot_woe_graph(cls);
    stepforge::add_plot_feat_small_multiples(cls);
    stepforge::add_iv_summary(cls);
    stepforge::add_repr(cls);
    stepforge::remember_own_methods(cls.finish());
}
