// The grouped WOE chart: the caller's raw rows re-binned with the fitted bins,
// per group value its WOE per bin against the whole frame's totals, its IV and
// its line, over pooled or clustered share bars.
#include "velmora/py/pybind.hpp"
#include "group_chart.hpp"
#include "binner.hpp"
#include "results.hpp"
#include "velmora/kernels/stepforge_charts.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/pytext.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace stepforge {

namespace {

namespace kern = velmora::kernels;

// A record without is_categorical counts as numeric. That branch goes through the binner's own
// _split_special, looked up on self, so an override there also changes the charts. Both branches
// return a pair of normal rows and a dict of special rows, which draw_grouped indexes as [0] and
// [1].
py::object split_special_for_plot(const vpy::Args& a) {
    vpy::require_str(a["feat"], "feat");
    vpy::require_dict(a["vr"], "vr");
    py::object self = a["self"], df = a["df"], feat = a["feat"], vr = a["vr"];
    if (vpy::truth(record_get(vr, "is_categorical", py::bool_(false)))) {
        py::object missing = df[feat].attr("isna")();
        py::dict groups;
        // The NaN key is turned into text by sv_label in matched_counts and is found that way, by
        // its label; looking it up by equality would fail, since NaN equals nothing.
        if (vpy::truth(missing.attr("any")())) groups[py::float_(std::nan(""))] = df[missing];
        return py::make_tuple(df[missing.attr("__invert__")()], groups);
    }
    return self.attr("_split_special")(df, feat);
}

// The binned normal rows of `rows`: columns feat and the target plus _bin,
// rows without a bin dropped.
py::object binned_normal(const GroupChart& g, py::handle normal_rows, py::handle target, py::handle edges) {
    // Only rows whose feature is missing are removed here; a row with a missing target stays. The
    // copy matters because _bin is written next, and that write must not reach the caller's frame.
    py::list cols;
    cols.append(g.feat);
    cols.append(target);
    py::list subset;
    subset.append(g.feat);
    py::object sub = normal_rows[cols].attr("dropna")("subset"_a = subset).attr("copy")();
    // The fitted edges are passed in, so groups and the whole frame are cut at the same points and
    // their bins can be compared one to one.
    set_item(sub, py::str("_bin"), g.self.attr("_assign_normal_bins")(sub, g.feat, g.vr, edges));
    py::list keep;
    keep.append("_bin");
    return sub.attr("dropna")("subset"_a = keep);
}

// Good and bad counts of the special group that carries `label`, or nothing.
bool matched_counts(py::handle groups, py::handle label, py::handle target, double& good, double& bad) {
    // Groups are matched by label text, not by key. The first group with that label decides the
    // result, and an empty one counts as no match. On false, good and bad are left untouched, so
    // callers set them to 0 beforehand.
    for (auto item : py::reinterpret_borrow<py::dict>(groups)) {
        if (!vpy::eq(py::str(sv_label(item.first)), label)) continue;
        py::handle rows = item.second;
        if (py::len(rows) == 0) return false;
        py::object t = rows[target];
        good = vpy::as_double(t.attr("__eq__")(0).attr("sum")());
        // Summing the target gives the number of bads only for a target coded 0 and 1. A missing
        // target adds to neither count.
        bad = vpy::as_double(t.attr("sum")());
        return true;
    }
    return false;
}

py::dict swatch_kw(const char* color) {
    py::dict d;
    d["color"] = color;
    d["alpha"] = 0.6;
    return d;
}

}  // namespace

// Validates the frame, takes the whole frame's normal totals, then draws the bars, one WOE line
// per group, the legend and the axis label. Pooled bars are drawn once before the group loop;
// clustered bars are drawn inside it. The return value carries the range of the positive group
// IVs.
std::optional<std::string> draw_grouped(const GroupChart& g) {
    py::module_ plt = vpy::import("matplotlib.pyplot");
    py::module_ np = vpy::numpy();
    py::object logger = vpy::this_module().attr("logger");
    const BinPanel& p = g.p;
    const std::string gname = vpy::str(g.group_name);
    if (g.df.is_none()) {
        vpy::log_info(logger, "  [WARN] group_name='" + gname + "' 需要传入 _df_for_group，跳过 " + vpy::str(g.feat));
        // pyplot keeps a figure it created until it is closed, so each early return closes it
        // here; the caller must not use the figure after nullopt.
        plt.attr("close")(g.fig);
        return std::nullopt;
    }
    py::object columns = g.df.attr("columns");
    if (!columns.contains(g.group_name) || !columns.contains(g.feat)) {
        vpy::log_info(logger, "  [WARN] group '" + gname + "' 或 feature '" + vpy::str(g.feat) + "' 不在 DataFrame 中");
        plt.attr("close")(g.fig);
        return std::nullopt;
    }

    py::list fitted_edges(g.vr[py::str("edges")]);
    const double eps = binner_eps(g.self);
    py::object target = binner_target(g.self);
    // Rows with no group value get no line, yet they still count in the whole-frame totals below.
    // The values must be comparable with each other, or sorted() raises.
    py::list groups = vpy::builtins().attr("sorted")(g.df[g.group_name].attr("dropna")().attr("unique")());
    const long n_groups = static_cast<long>(groups.size());
    // Between 1 and 10 colours are sampled: three groups take the map at 0, 0.45 and 0.9. With
    // twelve groups k is 10, and the eleventh group gets the first colour again through gi %
    // n_colors. The lower bound keeps that modulus from being zero.
    const long k = std::min(std::max(n_groups, 1L), 10L);
    py::object cmap_colors = vpy::import("matplotlib.cm").attr("tab10")(np.attr("linspace")(0, 0.9, k));
    const long n_colors = static_cast<long>(py::len(cmap_colors));
    std::vector<double> group_ivs;

    // Called through self rather than as the C++ function above, so a Python override is
    // respected. The same call splits each group later, which keeps both splits consistent.
    py::tuple all_split = g.self.attr("_split_special_for_plot")(g.df, g.feat, g.vr);
    py::object all_sub = binned_normal(g, all_split[0], target, fitted_edges);
    py::object all_target = all_sub[target];
    // These totals cover binned normal rows only, without special values or rows that got no bin.
    // Every group's WOE is measured against them, so they must be taken before the loop and from
    // the full frame.
    const double all_total_bad = vpy::as_double(all_target.attr("sum")());
    const double all_total_good = vpy::as_double(all_target.attr("__eq__")(0).attr("sum")());

    const bool pooled = g.bar_mode == "pooled";
    const double cluster_w = 0.8;
    // The groups of one bin share a width of 0.8: four groups give bars 0.2 wide. The max avoids a
    // division by zero when there are no groups.
    const double bar_w = cluster_w / static_cast<double>(std::max(n_groups, 1L));
    if (pooled) {
        // Normal bars are shares of the binned normal rows, while special bars further down are
        // shares of the whole frame. With 100 rows of which 80 are normal, 40 goods in a bin show
        // as 0.5, and 10 goods in a special group as 0.1.
        const double all_n_full = static_cast<double>(py::len(all_sub));
        kern::ChartBinCounts c = count_bins(all_sub, target, p.n_normal);
        std::vector<double> good(static_cast<std::size_t>(p.n_normal), 0.0), bad(good);
        if (all_n_full > 0)
            for (std::size_t b = 0; b < good.size(); ++b) {
                good[b] = c.good[b] / (all_n_full + eps);
                bad[b] = c.bad[b] / (all_n_full + eps);
            }
        const double all_sv_n = static_cast<double>(py::len(g.df));
        std::vector<double> good_sv(static_cast<std::size_t>(p.n_sv), 0.0), bad_sv(good_sv);
        if (p.n_sv > 0) {
            std::size_t si = 0;
            for (py::handle label : p.sv_df[py::str("bin_label")]) {
                double gc = 0, bc = 0;
                if (matched_counts(all_split[1], label, target, gc, bc)) {
                    good_sv[si] = gc / (all_sv_n + eps);
                    bad_sv[si] = bc / (all_sv_n + eps);
                }
                // The index moves on even without a match, so each share stays aligned with its
                // row of sv_df and its position in x_sv; an unmatched label keeps a bar of height
                // zero.
                ++si;
            }
        }
        py::object gn = doubles(good), bn = doubles(bad), gs = doubles(good_sv), bs = doubles(bad_sv);
        if (p.n_normal > 0) {
            g.ax_bar.attr("bar")(p.x_normal, gn, "color"_a = kGoodColor, "alpha"_a = 0.45, "width"_a = 0.6,
                                 "zorder"_a = 2);
            // The bads are stacked on the goods through bottom, so the full height is the bin's
            // share of rows.
            g.ax_bar.attr("bar")(p.x_normal, bn, "bottom"_a = gn, "color"_a = kBadColor, "alpha"_a = 0.45,
                                 "width"_a = 0.6, "zorder"_a = 2);
        }
        if (p.n_sv > 0) {
            g.ax_bar.attr("bar")(p.x_sv, gs, "color"_a = kSvGood, "alpha"_a = 0.35, "width"_a = 0.6, "zorder"_a = 2,
                                 "edgecolor"_a = "#888", "linewidth"_a = 1.0, "linestyle"_a = "--");
            g.ax_bar.attr("bar")(p.x_sv, bs, "bottom"_a = gs, "color"_a = kSvBad, "alpha"_a = 0.35, "width"_a = 0.6,
                                 "zorder"_a = 2, "edgecolor"_a = "#888", "linewidth"_a = 1.0, "linestyle"_a = "--");
        }
    }
    if (p.n_sv > 0) {
        g.ax_bar.attr("axvline")("x"_a = p.n_normal - 0.5, "color"_a = "#888", "linewidth"_a = 1.0,
                                 "linestyle"_a = ":", "zorder"_a = 3);
        // Both coordinates are in data units, so 0.93 is a height on the share axis, not a
        // fraction of the plot's height.
        g.ax_bar.attr("text")(p.n_normal + 0.05, 0.93, "Special", "fontsize"_a = 8, "color"_a = kSvWoe,
                              "va"_a = "top", "transform"_a = g.ax_bar.attr("transData"));
    }

    long gi = 0;
    for (py::handle grp_val : groups) {
        py::object grp_df_full = g.df[g.df[g.group_name].attr("__eq__")(grp_val)];
        // N and the target rate cover all rows of the group, including special and missing feature
        // values, so N can exceed the sum of the bin counts.
        const long n_grp = static_cast<long>(py::len(grp_df_full));
        const double tr = n_grp > 0 ? vpy::as_double(grp_df_full[target].attr("mean")()) : 0.0;
        py::object clr = cmap_colors[py::int_(gi % n_colors)];
        py::tuple grp_split = g.self.attr("_split_special_for_plot")(grp_df_full, g.feat, g.vr);
        py::object grp_sub = binned_normal(g, grp_split[0], target, fitted_edges);
        // Passing p.n_normal makes one slot per plotted bin, so a bin this group never reaches
        // still has a place on the x axis.
        kern::ChartBinCounts c = count_bins(grp_sub, target, p.n_normal);
        std::vector<double> good(static_cast<std::size_t>(p.n_normal)), bad(good);
        for (std::size_t b = 0; b < good.size(); ++b) {
            // Normal and special bars of a group are both divided by its full row count, unlike
            // the pooled bars with their two bases.
            good[b] = c.good[b] / (static_cast<double>(n_grp) + eps);
            bad[b] = c.bad[b] / (static_cast<double>(n_grp) + eps);
        }
        std::vector<double> grp_woe;
        double grp_iv = 0.0;
        // This runs before the size test further down, so a math error is raised even for a group
        // whose line would be left empty.
        const kern::MathError err = kern::group_woe(c, all_total_bad, all_total_good, eps, grp_woe, grp_iv);
        if (err != kern::MathError::none) raise_math_error(err);

        if (!pooled) {
            // Centres the cluster on the bin: with four groups the offsets are -0.3, -0.1, 0.1 and
            // 0.3.
            const double x_off = -cluster_w / 2 + bar_w * (static_cast<double>(gi) + 0.5);
            py::object x_normal_g = p.x_normal.attr("__add__")(x_off);
            py::object x_sv_g = p.x_sv.attr("__add__")(x_off);
            std::vector<double> good_sv(static_cast<std::size_t>(p.n_sv), 0.0), bad_sv(good_sv);
            if (p.n_sv > 0) {
                std::size_t si = 0;
                for (py::handle label : p.sv_df[py::str("bin_label")]) {
                    double gc = 0, bc = 0;
                    if (matched_counts(grp_split[1], label, target, gc, bc)) {
                        good_sv[si] = gc / (static_cast<double>(n_grp) + eps);
                        bad_sv[si] = bc / (static_cast<double>(n_grp) + eps);
                    }
                    ++si;
                }
            }
            py::object gn = doubles(good), bn = doubles(bad), gs = doubles(good_sv), bs = doubles(bad_sv);
            if (p.n_normal > 0) {
                // The edge takes the group's line colour, because the fill only tells good from
                // bad.
                g.ax_bar.attr("bar")(x_normal_g, gn, "color"_a = kGoodColor, "alpha"_a = 0.55, "width"_a = bar_w,
                                     "zorder"_a = 2, "edgecolor"_a = clr, "linewidth"_a = 0.8);
                g.ax_bar.attr("bar")(x_normal_g, bn, "bottom"_a = gn, "color"_a = kBadColor, "alpha"_a = 0.55,
                                     "width"_a = bar_w, "zorder"_a = 2, "edgecolor"_a = clr, "linewidth"_a = 0.8);
            }
            if (p.n_sv > 0) {
                g.ax_bar.attr("bar")(x_sv_g, gs, "color"_a = kSvGood, "alpha"_a = 0.5, "width"_a = bar_w,
                                     "zorder"_a = 2, "edgecolor"_a = clr, "linewidth"_a = 0.8, "linestyle"_a = "--");
                g.ax_bar.attr("bar")(x_sv_g, bs, "bottom"_a = gs, "color"_a = kSvBad, "alpha"_a = 0.5,
                                     "width"_a = bar_w, "zorder"_a = 2, "edgecolor"_a = clr, "linewidth"_a = 0.8,
                                     "linestyle"_a = "--");
            }
        }

        // The group's WOE line at the bin centres; a group too small or with one
        // target value keeps its legend entry with an empty line.
        std::string lbl = group_text(grp_val) + "  N=" + vpy::str(vpy::format(py::int_(n_grp), ",")) +
                          "  TR=" + vpy::str(vpy::format(py::float_(tr), ".1%"));
        py::object ys;
        // nunique ignores missing targets, so a group with only 1s and blanks also counts as
        // having one value. The 0.0 stored here is later filtered out of the IV range.
        if (n_grp < 5 || grp_df_full[target].attr("nunique")().cast<long>() < 2) {
            group_ivs.push_back(0.0);
            lbl += "  IV=0.000";
            ys = doubles(std::vector<double>(static_cast<std::size_t>(p.n_normal), std::nan("")));
        } else {
            // The title uses the IV rounded to 4 decimals, the legend the unrounded one. An IV of
            // 0.00004 becomes 0 here and so drops out of the range.
            group_ivs.push_back(vpy::round(py::float_(grp_iv), 4).cast<double>());
            lbl += "  IV=" + vpy::str(vpy::format(py::float_(grp_iv), ".3f"));
            ys = doubles(grp_woe);
        }
        g.ax_woe.attr("plot")(p.x_normal, ys, "color"_a = clr, "linewidth"_a = 1.5, "marker"_a = "o",
                              "markersize"_a = 4, "zorder"_a = 5, "label"_a = lbl);
        // gi sets both the colour and the cluster offset, so it must advance once per group, also
        // for groups with an empty line.
        ++gi;
    }

    const char* bar_desc = pooled ? "pooled %" : "in-group %";
    py::object rect = plt.attr("Rectangle");
    py::list handles, labels;
    // These rectangles are never added to the axes; they serve only as legend swatches, since the
    // bars carry no labels.
    handles.append(rect(py::make_tuple(0, 0), 1, 1, **swatch_kw(kGoodColor)));
    handles.append(rect(py::make_tuple(0, 0), 1, 1, **swatch_kw(kBadColor)));
    labels.append("0 (Good)");
    labels.append("1 (Bad)");
    // The lines are on ax_woe but the legend belongs to ax_bar, so they are collected by hand.
    // Matplotlib gives unlabelled artists names that start with an underscore, and those are
    // skipped.
    for (py::handle line : g.ax_woe.attr("get_lines")()) {
        py::object lab = line.attr("get_label")();
        if (vpy::truth(lab.attr("startswith")("_"))) continue;
        handles.append(line);
        labels.append(lab);
    }
    // An x anchor of 1.18 in axes units puts the legend to the right of the plot area.
    g.ax_bar.attr("legend")(handles, labels, "loc"_a = "center left", "bbox_to_anchor"_a = py::make_tuple(1.18, 0.5),
                            "bbox_transform"_a = g.ax_bar.attr("transAxes"), "fontsize"_a = 7.5,
                            "framealpha"_a = 0.92, "ncol"_a = 1, "borderpad"_a = 0.5, "handlelength"_a = 1.5,
                            "title"_a = std::string("Group WOE (bar=") + bar_desc + ")", "title_fontsize"_a = 8.0);
    std::vector<double> iv_vals;
    // Only positive IVs enter the range. A single one appears as both ends, such as 0.120-0.120,
    // and with none the text stays 0.000-0.000.
    for (double v : group_ivs)
        if (v > 0) iv_vals.push_back(v);
    std::string iv_range = "0.000-0.000";
    if (!iv_vals.empty()) {
        auto [mn, mx] = std::minmax_element(iv_vals.begin(), iv_vals.end());
        iv_range = vpy::str(vpy::format(py::float_(*mn), ".3f")) + "-" + vpy::str(vpy::format(py::float_(*mx), ".3f"));
    }
    g.ax_woe.attr("set_ylabel")("WOE", "fontsize"_a = 9, "color"_a = "#333");
    return vpy::str(g.feat) + ":  IV_range=" + iv_range;
}

void add_split_special_for_plot(vpy::ClassBuilder& cls) {
    // The argument names must match the keys that split_special_for_plot reads from its Args, and
    // the method name must match the lookups on self in draw_grouped.
    cls.method("_split_special_for_plot", {vpy::arg("self"), vpy::arg("df"), vpy::arg("feat"), vpy::arg("vr")},
               split_special_for_plot,
               "(normal rows, {special value: rows}) of `df` for the charts of feature `feat` (record `vr`):\n"
               "a categorical feature sets apart only its missing values (key NaN, present when there is\n"
               "one); a numeric feature splits as _split_special does.");
}

}  // namespace stepforge
