// Decision-tree re-binning of fitted numeric features: each feature's normal
// rows are cut again at the split thresholds of a seeded classification tree
// (scikit-learn), optionally thinned until the WOE is monotone, serially or in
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
#include "velmora/py/sample_checks.hpp"
#include "velmora/py/sequence.hpp"

namespace stepforge {

namespace {

const char* const kDtreeFailText = "dtree 重分箱失败";

// Returns the inner cut points of one feature. An empty list is a valid answer and means a single
// bin. tree_feature calls it through the binner, and its result may then be thinned by the
// monotone merge.
py::object dtree_edges(const vpy::Args& a) {
    py::object df_normal = a["df_normal"], feat = a["feat"], target_col = a["target_col"];
    vpy::require_str(feat, "feat");
    vpy::require_str(target_col, "target_col");
    py::object max_bins = int_param(a["max_bins"], "max_bins");
    py::object tree_class = vpy::import_from("sklearn.tree", "DecisionTreeClassifier");
    py::list cols, subset;
    cols.append(feat);
    cols.append(target_col);
    subset.append(feat);
    // Rows are dropped for a missing feature value only. A missing target stays in and is left to
    // the fit below.
    py::object sub = df_normal[cols].attr("dropna")("subset"_a = subset);
    // With three rows or fewer no tree is grown; the empty list leaves the feature in one bin.
    if (py::len(sub) <= 3) return py::list();
    // scikit-learn wants a two-dimensional sample, here a single column with as many rows as there
    // are values.
    py::object x = sub[feat].attr("to_numpy")().attr("reshape")(-1, 1);
    py::object y = sub[target_col].attr("to_numpy")();
    // Each leaf becomes a bin, and a tree with k leaves has k - 1 splits, so max_bins = 6 gives at
    // most 5 cut points. The fixed random_state makes the same rows give the same tree.
    py::object tree = tree_class("max_leaf_nodes"_a = max_bins, "min_samples_leaf"_a = a["min_samples_leaf"],
                                 "random_state"_a = 42);
    try {
        tree.attr("fit")(x, y);
    } catch (py::error_already_set& e) {
        // A value the tree cannot take (infinite, a text), or a target of values that are
        // not classes, is told by column in the feature's failure line.
        vpy::raise_sample_problem(e, vpy::tree_sample(sub[feat], sub[target_col], target_col));
    }
    py::object nodes = tree.attr("tree_");
    // scikit-learn marks a leaf with feature index -2, and its threshold is a filler that must not
    // become a cut point. Features [0, -2, 0, -2, -2] with thresholds [30, -2, 45, -2, -2] leave
    // [30, 45]. __ne__ is called by name to get the elementwise mask.
    py::object split = nodes.attr("feature").attr("__ne__")(-2);
    // The tree sends values equal to a threshold to the left, which agrees with bins closed on the
    // right.
    py::object thresholds = nodes.attr("threshold")[split];
    // Sorted distinct thresholds as plain floats.
    return vpy::numpy().attr("unique")(thresholds).attr("astype")("float64").attr("tolist")();
}

// min_samples_leaf as the tree takes it: an integer (not a bool) stays an
// integer row count, anything else becomes a float fraction.
py::object leaf_size_param(py::handle value) {
    // Python's bool counts as Integral, so it is ruled out first; otherwise True would be taken as
    // a leaf size of one row.
    if (!PyBool_Check(value.ptr()) &&
        vpy::truth(vpy::builtins().attr("isinstance")(value, vpy::import("numbers").attr("Integral")))) {
        // Gives a plain Python int for NumPy integers too. The call returns a new reference, hence
        // the steal below; a null result means a Python error is pending.
        PyObject* r = PyNumber_Long(value.ptr());
        if (!r) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(r);
    }
    // The tree reads a float as a share of its rows: 0.05 of 2000 rows asks for at least 100 per
    // leaf, whereas the integer 5 asks for five rows whatever the sample size.
    return py::float_(real_param(value));
}

// chunk_dtree_worker fills this struct by position, so the order of the members matters.
struct TreeSettings {
    py::object max_bins;
    py::object min_samples_leaf;
    bool monotone = true;
    // Stays 0.0 in refine_dtree until the checks have passed; then the binner's own value is put
    // in.
    double eps = 0.0;
};

// The re-binning of one feature on `binner` (the binner itself or its copy
// without records): the update, or an exception.
py::dict tree_feature(py::handle binner, py::handle df, py::handle feat, const TreeSettings& s,
                      const std::function<double()>& sv_iv, py::handle monotone_test) {
    // A feature of texts (of numbers too) or dates fails by name and dtype, as in fitting, none of its cells quoted.
    read_feature_numbers(df, feat);
    // The tree and the merge see the normal rows only; the IV of the special values is added back
    // through sv_iv.
    py::object df_normal = binner.attr("_split_special")(df, feat)[py::int_(0)];
    py::object new_edges =
        binner.attr("_dtree_edges")(df_normal, feat, binner.attr("target_col"), s.max_bins, s.min_samples_leaf);
    // Without cut points there is nothing to merge. The merge only removes cut points, so the
    // limit set by max_bins still holds afterwards.
    if (s.monotone && py::len(new_edges) > 0)
        new_edges = binner.attr("_monotone_merge_edges")(df_normal, feat, binner.attr("target_col"), new_edges,
                                                         py::float_(s.eps));
    // guard_empty is true because a feature may come here without cut points and even without
    // normal rows, in which case the WOE table may have no rows to sort.
    return numeric_update(binner, df_normal, feat, new_edges, sv_iv, monotone_test, true);
}

// Runs in a worker process and reads its arguments by position, in the order of the tuple built by
// steps.payload in refine_dtree.
py::object chunk_dtree_worker(const vpy::Args& a) {
    std::vector<py::object> p = vpy::unpack(a["args"], 8);
    py::object binner = p[0], df = task_frame(p[1]), chunk = p[2], sv_records = p[3];
    TreeSettings s{p[4], p[5], vpy::truth(p[6]), real_param(p[7])};
    py::object monotone_test = vpy::this_module().attr("MonotoneWOEBinner").attr("_is_monotone");
    // No input function is given, so no feature is skipped: one that has a single bin now may
    // still be split by the tree.
    return run_chunk_task(chunk, nullptr, [&](py::handle feat, py::handle) -> py::object {
        auto sv_iv = [&] { return record_sv_iv(sv_records.attr("get")(feat, py::dict())); };
        return tree_feature(binner, df, feat, s, sv_iv, monotone_test);
    });
}

// Checks first, then run_refinement for the per-feature work. Unlike refine_chi2, the stored cut
// points are not read: the new ones come from the rows alone, and of the old record only the
// special table and the bin count are used.
py::object refine_dtree(const vpy::Args& a) {
    py::object self = a["self"], df = a["df"], features = a["features"];
    TreeSettings s;
    s.max_bins = int_param(a["max_bins"], "max_bins");
    // Converted once here, outside the per-feature guard, so an unusable value refuses the whole
    // call.
    s.min_samples_leaf = leaf_size_param(a["min_samples_leaf"]);
    s.monotone = vpy::truth(a["monotone"]);
    py::object n_jobs = int_param(a["n_jobs"], "n_jobs");
    vpy::require_list(features, "features", true);

    self.attr("_check_fitted")();
    // Tested before the work starts. dtree_edges imports the class again for each feature, where
    // an ImportError would be logged feature by feature.
    require_dependency("sklearn.tree", "DecisionTreeClassifier",
                       "refine_dtree() 需要 scikit-learn，请先安装: pip install scikit-learn");
    if (n_jobs.equal(py::int_(0))) throw py::value_error("n_jobs 不能为 0；请使用正整数或 -1（全部核心）");

    py::object logger = vpy::this_module().attr("logger");
    py::list target_feats = numeric_targets(self, df, features, "refine_dtree", "不适用决策树重分箱", "dtree 重分箱");
    vpy::log_info(logger, "[refine_dtree] 对 " + std::to_string(py::len(target_feats)) +
                              " 个特征做决策树重分箱 (max_bins=" + vpy::str(s.max_bins) +
                              ", min_samples_leaf=" + vpy::str(s.min_samples_leaf) +
                              ", monotone=" + (s.monotone ? "True" : "False") + ", n_jobs=" + vpy::str(n_jobs) +
                              ") ...");
    // steps captures s by reference, so eps must be set before run_refinement; the serial step and
    // the payload both read it from there.
    s.eps = binner_eps(self);

    RefineSteps steps;
    steps.fail_text = kDtreeFailText;
    py::object monotone_test = self.attr("_is_monotone");
    // The third argument goes unused because serial_input is not set and run_refinement then
    // passes None.
    steps.serial_step = [&](py::handle feat, py::handle rec, py::handle) -> py::object {
        auto sv_iv = [&] { return record_sv_iv(rec); };
        return tree_feature(self, df, feat, s, sv_iv, monotone_test);
    };
    // Of each record only its special-bin table travels, and the stored count stays here.
    py::dict sv_records;
    // Must be the name under which def_chunk_dtree_worker registers the function, since it is
    // looked up on the module.
    steps.worker = "_chunk_dtree_worker";
    steps.gather = [&](py::handle feat, py::handle rec) {
        py::dict stub;
        // The key is copied only when the record has it, so a record without special bins gives an
        // empty stub instead of a lookup error.
        if (vpy::truth(rec.attr("__contains__")("sv_table"))) stub["sv_table"] = rec[py::str("sv_table")];
        sv_records[feat] = stub;
    };
    // The order must match p[0] to p[7] in chunk_dtree_worker. The C++ bool and double are wrapped
    // as Python objects so that the tuple can travel to another process.
    steps.payload = [&](py::handle lite, py::handle frame, const py::list& chunk) -> py::object {
        return py::make_tuple(lite, frame, chunk, sv_records, s.max_bins, s.min_samples_leaf,
                              py::bool_(s.monotone), py::float_(s.eps));
    };
    run_refinement(self, df, target_feats, n_jobs, steps);
    vpy::log_info(logger, "[refine_dtree] 完成，" + std::to_string(py::len(target_feats)) + " 个特征处理完毕");
    return self;
}

}  // namespace

// A static method takes the target column as an argument and needs no state, so the worker's
// binner without records can call it as well.
void add_dtree_edges(vpy::ClassBuilder& cls) {
    cls.staticmethod("_dtree_edges",
                     {vpy::arg("df_normal"), vpy::arg("feat"), vpy::arg("target_col"), vpy::arg("max_bins"),
                      vpy::arg("min_samples_leaf")},
                     dtree_edges,
                     "用决策树找分割点，返回排好序的内部边界列表。\n\n"
                     "Fits scikit-learn's DecisionTreeClassifier (max_leaf_nodes=max_bins, min_samples_leaf as\n"
                     "given, random_state=42) on the rows of `df_normal` with a value of `feat` against\n"
                     "`target_col` and returns its split thresholds, sorted and distinct, as floats. Three rows\n"
                     "or fewer give no cut point.");
}

// max_bins limits the leaves before the monotone merge, so a feature may end with fewer bins than
// the tree gave it.
void add_refine_dtree(vpy::ClassBuilder& cls) {
    cls.method("refine_dtree",
               {vpy::arg("self"), vpy::arg("df"), vpy::names_arg("features", py::none()), vpy::arg("max_bins", 6),
                vpy::arg("min_samples_leaf", 0.05), vpy::arg("monotone", true), vpy::arg("n_jobs", 1)},
               refine_dtree,
               "在已有贪心分箱结果的基础上，用决策树重新划定分割点。\n\n"
               "Chain: binner.fit(train_df).refine_dtree(train_df).refine_chi2(train_df, chi2_p=0.95)\n\n"
               "Each fitted numeric feature (categorical ones are skipped) is cut again at the thresholds\n"
               "of a decision tree with at most `max_bins` leaves and `min_samples_leaf` rows per leaf (an\n"
               "integer: a row count; a float: a share of the rows), grown on its normal rows; with\n"
               "`monotone` neighbouring bins are then merged where the WOE turns until it is monotone.\n"
               "The record gets new edges, woe_table, iv (special bins' IV kept), is_monotonic and n_bins.\n"
               "n_jobs: 1 serial, above 1 that many worker processes, negative one per core, 0 rejected.\n"
               "A feature that fails is logged, its traceback printed, and the others go on. Returns the\n"
               "binner.");
}

void def_chunk_dtree_worker(py::module_& m) {
    vpy::def(m, "_chunk_dtree_worker", {vpy::arg("args")}, chunk_dtree_worker,
             "refine_dtree() worker task: args = (binner without records, df, feature names, special-bin\n"
             "tables by name, max_bins, min_samples_leaf, monotone, eps); in a forked worker df may be the\n"
             "key of the frame inherited from refine_dtree. Returns (updates by name,\n"
             "(exception, traceback text) by name).");
}

}  // namespace stepforge
