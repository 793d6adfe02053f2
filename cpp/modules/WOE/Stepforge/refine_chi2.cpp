// Chi-square re-merge of fitted numeric bins: the stored cut points of each
// feature go through the binner's chi-square post-merge again, serially or in
// a process pool (one task per contiguous chunk of features).
#include "velmora/py/pybind.hpp"
#include "refine.hpp"
#include "binner.hpp"
#include "results.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/sequence.hpp"

namespace stepforge {

namespace {

// Follows the padded feature name in run_refinement's skip line, hence the leading separator. It
// is logged for a feature whose stored edges are empty: no cut point means one bin, and one bin
// has no neighbour to merge with.
const char* const kSkipText = " | 仅 1 箱，跳过卡方合并";
const char* const kChi2FailText = "chi2 合并失败";

// The re-merge of one feature on `binner` (the binner itself or its copy
// without records): the update, or an exception.
py::dict merge_feature(py::handle binner, py::handle df, py::handle feat, py::handle edges, double chi2_p,
                       py::handle chi2_init_size, const std::function<double()>& sv_iv, py::handle monotone_test) {
    // A feature of texts (of numbers too) or dates fails by name and dtype, as in fitting, none of its cells quoted.
    read_feature_numbers(df, feat);
    // Element 0 of the split is the normal rows. The special values take no part in the merge;
    // their IV comes back through sv_iv.
    py::object df_normal = binner.attr("_split_special")(df, feat)[py::int_(0)];
    // Called as an attribute of the binner, so the serial path and the worker's copy without
    // records run the same merge.
    py::object new_edges = binner.attr("_chi2_merge_one")(df_normal, feat, edges, py::float_(chi2_p), chi2_init_size);
    // guard_empty is false here: features without cut points are skipped before this point, and
    // the WOE table is sorted by bin without a test for zero rows.
    return numeric_update(binner, df_normal, feat, new_edges, sv_iv, monotone_test, false);
}

// Runs in a worker process. The positions unpacked here must match the tuple built by
// steps.payload in refine_chi2: binner, frame, chunk, edges, special IV, chi2_p, sample size.
py::object chunk_chi2_worker(const vpy::Args& a) {
    std::vector<py::object> p = vpy::unpack(a["args"], 7);
    // p[1] may be a key instead of the frame itself, so it has to go through task_frame before
    // use.
    py::object binner = p[0], df = task_frame(p[1]), chunk = p[2], edges_map = p[3], sv_iv_map = p[4];
    const double chi2_p = real_param(p[5]);
    // Taken from the class by its module name, where the serial path reads the same attribute from
    // self.
    py::object monotone_test = vpy::this_module().attr("MonotoneWOEBinner").attr("_is_monotone");
    auto input = [&](py::handle feat) -> py::object {
        // A name absent from the map and a name with an empty list end alike: None, which
        // run_chunk_task stores as the skip mark and the parent logs as a single-bin feature.
        py::object edges = edges_map.attr("get")(feat, py::list());
        return vpy::truth(edges) ? edges : py::object(py::none());
    };
    return run_chunk_task(chunk, input, [&](py::handle feat, py::handle edges) -> py::object {
        // Evaluated inside the guarded step, so a value that real_param refuses fails this feature
        // alone. A name without an entry counts as 0.0.
        auto sv_iv = [&] { return real_param(sv_iv_map.attr("get")(feat, 0.0)); };
        return merge_feature(binner, df, feat, edges, chi2_p, p[6], sv_iv, monotone_test);
    });
}

// Parameters, fitted state, the scipy import and the target column are checked before
// run_refinement, so a call refused by one of these checks leaves the records and the _chi2
// attributes as they were. After that, a failing feature is logged instead of thrown.
py::object refine_chi2(const vpy::Args& a) {
    py::object self = a["self"], df = a["df"], features = a["features"];
    const double chi2_p = real_param(a["chi2_p"]);
    py::object chi2_init_size = int_param(a["chi2_init_size"], "chi2_init_size");
    py::object n_jobs = int_param(a["n_jobs"], "n_jobs");
    vpy::require_list(features, "features", true);

    self.attr("_check_fitted")();
    // Tested once up front. An ImportError raised inside a step would be caught by guarded and
    // logged feature by feature instead of stopping the call.
    require_dependency("scipy.stats", "chi2", "refine_chi2() 需要 scipy，请先安装: pip install scipy");
    if (n_jobs.equal(py::int_(0))) throw py::value_error("n_jobs 不能为 0；请使用正整数或 -1（全部核心）");

    py::object results = self.attr("_results");
    py::object logger = vpy::this_module().attr("logger");
    // Holds the non-categorical features in the requested order; an unfitted name has already
    // raised a ValueError here.
    py::list target_feats = numeric_targets(self, df, features, "refine_chi2", "不适用卡方合并", "chi2 合并");
    vpy::log_info(logger, "[refine_chi2] 对 " + std::to_string(py::len(target_feats)) + " 个特征做卡方后合并 (chi2_p=" +
                              vpy::repr(py::float_(chi2_p)) + ", sample=" + vpy::str(chi2_init_size) +
                              ", n_jobs=" + vpy::str(n_jobs) + ") ...");

    RefineSteps steps;
    steps.fail_text = kChi2FailText;
    steps.skip_text = kSkipText;
    py::object monotone_test = self.attr("_is_monotone");
    // Returning None tells run_refinement to skip. Edges [] give None, while edges [3.5] mean two
    // bins and go on to the merge.
    steps.serial_input = [](py::handle, py::handle rec) -> py::object {
        py::list edges = vpy::new_list(rec[py::str("edges")]);
        return py::len(edges) == 0 ? py::object(py::none()) : py::object(edges);
    };
    // The lambdas capture locals by reference. That holds because run_refinement uses them before
    // this function returns; steps must not be kept beyond it.
    steps.serial_step = [&](py::handle feat, py::handle rec, py::handle edges) -> py::object {
        auto sv_iv = [&] { return record_sv_iv(rec); };
        return merge_feature(self, df, feat, edges, chi2_p, chi2_init_size, sv_iv, monotone_test);
    };
    // Filled by gather in the pool path and left empty in the serial one. The worker's binner has
    // no records, so what the merge needs from them travels in these maps.
    py::dict edges_map, sv_iv_map;
    steps.worker = "_chunk_chi2_worker";
    steps.gather = [&](py::handle feat, py::handle rec) {
        edges_map[feat] = vpy::new_list(rec[py::str("edges")]);
        sv_iv_map[feat] = py::float_(record_sv_iv(rec));
    };
    // The order of this tuple is the contract with chunk_chi2_worker, which reads it by position.
    // Both maps go whole with each chunk, not cut down to its features.
    steps.payload = [&](py::handle lite, py::handle frame, const py::list& chunk) -> py::object {
        return py::make_tuple(lite, frame, chunk, edges_map, sv_iv_map, py::float_(chi2_p), chi2_init_size);
    };
    run_refinement(self, df, target_feats, n_jobs, steps);

    // Set after run_refinement returns, also when features failed or were skipped, since those are
    // logged and do not throw.
    self.attr("_chi2_binning") = py::bool_(true);
    self.attr("_chi2_p") = py::float_(chi2_p);
    self.attr("_chi2_init_size") = chi2_init_size;
    std::size_t n_skipped = 0;
    for (py::handle feat : target_feats)
        if (py::len(results[feat][py::str("edges")]) == 0) ++n_skipped;
    const std::size_t n = py::len(target_feats);
    vpy::log_info(logger, "[refine_chi2] 完成，" + std::to_string(n - n_skipped) + "/" + std::to_string(n) +
                              " 个特征参与合并");
    return self;
}

}  // namespace

// The argument names are the keys refine_chi2 reads from a[...], so a renamed argument must change
// in both places.
void add_refine_chi2(vpy::ClassBuilder& cls) {
    cls.method("refine_chi2",
               {vpy::arg("self"), vpy::arg("df"), vpy::names_arg("features", py::none()), vpy::arg("chi2_p", 0.99),
                vpy::arg("chi2_init_size", 1000), vpy::arg("n_jobs", 1)},
               refine_chi2,
               "Re-merge the fitted cut points of numeric features by the chi-square post-merge, without\n"
               "fitting again, and return the binner.\n\n"
               "df: the training frame. features: list of fitted names (None: every fitted feature);\n"
               "categorical ones are skipped. chi2_p: confidence level; neighbouring bins merge while their\n"
               "p-value is at least 1 - chi2_p and the WOE stays monotone. chi2_init_size: cap of the\n"
               "stratified sample of the tests. n_jobs: 1 serial, above 1 that many worker processes,\n"
               "negative one per core, 0 rejected.\n\n"
               "Each refined record gets new edges, woe_table, iv (special bins' IV kept), is_monotonic and\n"
               "n_bins; a feature with a single bin is left as it is; a feature that fails is logged, its\n"
               "traceback printed, and the others go on. Records are updated and logged in the order of\n"
               "the features, in the pool path only after every task has finished.");
}

// The registered name must equal steps.worker in refine_chi2, because run_refinement looks the
// worker up on the module by that string.
void def_chunk_chi2_worker(py::module_& m) {
    vpy::def(m, "_chunk_chi2_worker", {vpy::arg("args")}, chunk_chi2_worker,
             "refine_chi2() 并行 worker：对一批特征执行卡方后合并。\n\n"
             "args = (binner without records, df, feature names, edges by name, special-bin IV by name,\n"
             "chi2_p, chi2_init_size); in a forked worker df may be the key of the frame inherited from\n"
             "refine_chi2. Returns (updates by name, None for a single bin; (exception, traceback text)\n"
             "by name).");
}

}  // namespace stepforge
