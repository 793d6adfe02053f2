// Bad-rate clustering of categorical features: the stored per-category counts
// are put in bad-rate order and neighbours are merged by a minimum share and a
// maximum number of bins (optionally within a bad-rate tolerance).
#include "velmora/py/pybind.hpp"
#include "refine.hpp"
#include "binner.hpp"
#include "results.hpp"
#include "velmora/kernels/stepforge_refine.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/text_cells.hpp"

#include <cmath>
#include <cstring>

namespace stepforge {

namespace {

const char* const kClusterColumns[] = {"bin", "cat_value", "cat_members", "bin_label", "n",   "bad",
                                       "good", "bad_rate", "pct_bad", "pct_good", "woe", "iv"};

bool isna_scalar(py::handle v) {
    py::object r = vpy::pandas().attr("isna")(v);
    return PyBool_Check(r.ptr()) && r.ptr() == Py_True;
}

py::object int_of(double v) { return py::reinterpret_steal<py::object>(PyLong_FromDouble(std::trunc(v))); }

py::object cluster_cate_one(const vpy::Args& a) {
    py::object self = a["self"], vr = a["vr"];
    vpy::require_dict(vr, "vr");
    py::object max_bins = int_param(a["max_bins"], "max_bins");
    const double min_bin_size = real_param(vpy::as_float(a["min_bin_size"], "min_bin_size"));
    py::object tol = vpy::as_float(a["badrate_tol"], "badrate_tol", true);

    py::object wt = vr[py::str("woe_table")];
    const double eps = binner_eps(self);
    const std::size_t k = py::len(wt);
    if (k < 2) return py::none();
    auto total = [&](const char* col) { return real_param(wt[py::str(col)].attr("sum")()); };
    const double total_bad = total("bad"), total_good = total("good"), total_n = total("n");

    // Members of each row: a stored member list, else the category, else its label.
    py::object columns = wt.attr("columns");
    const bool has_members = vpy::truth(columns.attr("__contains__")("cat_members"));
    const bool has_value = vpy::truth(columns.attr("__contains__")("cat_value"));
    py::list labels_col = wt[py::str("bin_label")].attr("tolist")();
    py::list members_col = has_members ? py::list(wt[py::str("cat_members")].attr("tolist")()) : py::list();
    py::list value_col = has_value ? py::list(wt[py::str("cat_value")].attr("tolist")()) : py::list();
    std::vector<py::list> members(k);
    std::vector<py::str> labels(k);
    for (std::size_t i = 0; i < k; ++i) {
        py::object m = has_members ? py::object(members_col[i]) : py::object(py::none());
        if (has_members && (PyList_Check(m.ptr()) || PyTuple_Check(m.ptr()))) {
            members[i] = vpy::new_list(m);
        } else if (has_value && !isna_scalar(value_col[i])) {
            members[i].append(value_col[i]);
        } else {
            members[i].append(labels_col[i]);
        }
        labels[i] = py::str(labels_col[i]);
    }
    vpy::DoubleColumn n = vpy::read_doubles(wt[py::str("n")]);
    vpy::DoubleColumn bad = vpy::read_doubles(wt[py::str("bad")]);
    vpy::DoubleColumn good = vpy::read_doubles(wt[py::str("good")]);

    const double tol_value = tol.is_none() ? 0.0 : real_param(tol);
    std::vector<std::size_t> order;
    std::vector<kern::CateGroup> groups;
    bool merged = false;
    kern::MathError err = kern::cluster_categories(n.data, bad.data, good.data, k, total_n, eps,
                                                   clamped_int64(max_bins), min_bin_size,
                                                   tol.is_none() ? nullptr : &tol_value, order, groups, merged);
    if (err != kern::MathError::none) raise_math_error(err);
    if (!merged) return py::none();

    // Labels joined as texts (a member may hold a lone surrogate, which no UTF-8 string holds).
    py::object sep_value = vpy::this_module().attr("_CATE_GROUP_SEP");
    const py::str sep = PyUnicode_Check(sep_value.ptr()) ? py::reinterpret_borrow<py::str>(sep_value)
                                                         : py::str(py::cast<std::string>(sep_value));
    py::list records, categories, values, group_labels;
    for (std::size_t j = 0; j < groups.size(); ++j) {
        const kern::CateGroup& g = groups[j];
        py::list group_members, parts;
        for (std::size_t pos = g.first; pos < g.last; ++pos) {
            const std::size_t row = order[pos];
            for (py::handle m : members[row]) group_members.append(m);
            parts.append(labels[row]);
        }
        kern::BinStat st;
        err = kern::bin_stat(g.bad, g.good, total_bad, total_good, eps, st);
        if (err != kern::MathError::none) raise_math_error(err);
        py::dict rec;
        rec["bin"] = py::int_(j);
        values.append(py::len(group_members) == 1 ? py::object(group_members[0])
                                                   : py::object(py::float_(std::nan(""))));
        rec["cat_members"] = group_members;
        group_labels.append(sep.attr("join")(parts));
        rec["n"] = int_of(g.n);
        rec["bad"] = int_of(g.bad);
        rec["good"] = int_of(g.good);
        rec["bad_rate"] = py::float_(st.bad_rate);
        rec["pct_bad"] = py::float_(st.pct_bad);
        rec["pct_good"] = py::float_(st.pct_good);
        rec["woe"] = py::float_(st.woe);
        rec["iv"] = py::float_(st.iv);
        records.append(rec);
        for (py::handle m : group_members) categories.append(m);
    }
    // The values as they are and the labels in the column pandas gives texts, as the fit
    // writes them (see categorical.cpp).
    py::list cols;
    for (const char* c : kClusterColumns)
        if (std::strcmp(c, "cat_value") != 0 && std::strcmp(c, "bin_label") != 0) cols.append(c);
    py::object new_wt = vpy::pandas().attr("DataFrame")(records, "columns"_a = cols);
    py::object index = new_wt.attr("index");
    new_wt.attr("insert")(1, "cat_value", category_value_column(values, index));
    new_wt.attr("insert")(3, "bin_label", vpy::text_series(group_labels, index));
    const double normal_iv = iv_sum(new_wt);
    const double sv_iv = record_sv_iv(vr);
    py::dict update;
    update["woe_table"] = new_wt;
    update["iv"] = round6(normal_iv + sv_iv);
    update["is_monotonic"] = self.attr("_is_monotone")(new_wt[py::str("woe")].attr("values"));
    update["n_bins"] = py::int_(py::len(new_wt));
    update["categories"] = categories;
    return update;
}

py::object refine_cate(const vpy::Args& a) {
    py::object self = a["self"], features = a["features"];
    vpy::require_list(features, "features", true);
    py::object max_bins = int_param(a["max_bins"], "max_bins");
    py::object min_bin_size = vpy::as_float(a["min_bin_size"], "min_bin_size");
    py::object badrate_tol = vpy::as_float(a["badrate_tol"], "badrate_tol", true);

    self.attr("_check_fitted")();
    if (max_bins < py::int_(1)) throw py::value_error("max_bins 必须 ≥ 1，收到: " + vpy::str(max_bins));
    py::object results = self.attr("_results");
    py::object logger = vpy::this_module().attr("logger");
    py::list target_feats;
    if (features.is_none()) {
        for (py::handle f : results.attr("keys")())
            if (is_categorical(results, f)) target_feats.append(f);
    } else {
        std::size_t n_num = 0;
        py::list missing;
        for (py::handle f : features) {
            if (!vpy::truth(results.attr("__contains__")(f))) missing.append(f);
            else if (is_categorical(results, f)) target_feats.append(f);
            else ++n_num;
        }
        if (n_num > 0)
            vpy::log_info(logger, "[refine_cate] 跳过 " + std::to_string(n_num) + " 个非类别特征（仅适用类别特征）");
        if (py::len(missing) > 0) throw py::value_error("以下特征尚未拟合，无法做类别聚类: " + vpy::str(missing));
    }
    if (py::len(target_feats) == 0) {
        vpy::log_info(logger, "[refine_cate] 无类别特征可聚类（需先 fit 含 cate_feats 的特征）");
        return self;
    }
    vpy::log_info(logger, "[refine_cate] 对 " + std::to_string(py::len(target_feats)) +
                              " 个类别特征按坏率聚类 (max_bins=" + vpy::str(max_bins) +
                              ", min_bin_size=" + vpy::str(min_bin_size) + ", badrate_tol=" + vpy::str(badrate_tol) +
                              ") ...");
    for (py::handle feat : target_feats) {
        py::object vr = results[feat];
        py::object old_nb = vr[py::str("n_bins")];
        auto [update, failure] = guarded([&]() -> py::object {
            return self.attr("_cluster_cate_one")(vr, max_bins, min_bin_size, badrate_tol);
        });
        if (!failure.is_none()) {
            log_refine_failure(logger, feat, "类别聚类失败", failure);
            continue;
        }
        if (update.is_none()) {
            vpy::log_info(logger, "  - " + padded(feat) + " | " + vpy::str(old_nb) + " 箱无需聚类");
            continue;
        }
        vr.attr("update")(update);
        vpy::log_info(logger, success_line(feat, old_nb, vr));
    }
    vpy::log_info(logger, "[refine_cate] 完成，" + std::to_string(py::len(target_feats)) + " 个类别特征处理完毕");
    return self;
}

}  // namespace

void add_cluster_cate_one(vpy::ClassBuilder& cls) {
    cls.method("_cluster_cate_one",
               {vpy::arg("self"), vpy::arg("vr"), vpy::arg("max_bins"), vpy::arg("min_bin_size"),
                vpy::arg("badrate_tol")},
               cluster_cate_one,
               "Cluster the normal bins of the categorical record `vr` by bad rate, from its stored counts.\n\n"
               "Bins are ordered by bad / (bad + good + eps) and only neighbours merge, one pair at a time:\n"
               "first a bin holding less than `min_bin_size` of the normal rows (the smallest first) joins\n"
               "the neighbour with the closer bad rate (the left one on a tie); then, while more than\n"
               "`max_bins` bins remain, the neighbours with the smallest bad-rate gap merge, unless that gap\n"
               "exceeds `badrate_tol`. Returns the update (woe_table with cat_members and joined labels,\n"
               "iv with the special bins' IV, is_monotonic, n_bins, categories), or None when nothing\n"
               "merged. The record is not changed.");
}

void add_refine_cate(vpy::ClassBuilder& cls) {
    cls.method("refine_cate",
               {vpy::arg("self"), vpy::names_arg("features", py::none()), vpy::arg("max_bins", 5),
                vpy::arg("min_bin_size", 0.0), vpy::arg("badrate_tol", py::none())},
               refine_cate,
               "Cluster the categories of fitted categorical features by bad rate (see _cluster_cate_one)\n"
               "and return the binner.\n\n"
               "features: list of fitted names (None: every categorical feature); numeric ones are skipped.\n"
               "max_bins (at least 1), min_bin_size (share of the normal rows) and badrate_tol (None or a\n"
               "largest bad-rate gap to merge) steer the merging. Each clustered record gets a new\n"
               "woe_table, iv, is_monotonic, n_bins and categories; its special bins stay. A feature that\n"
               "fails is logged, its traceback printed, and the others go on. A second call continues from\n"
               "the clustered bins.");
}

}  // namespace stepforge
