// The WOE workbook: an IV summary and one formatted bin table per feature on
// the sheet "WOE分箱明细", one chart picture per feature on "WOE分箱图",
// written through the Gridquill Excel writer.
#include "velmora/py/pybind.hpp"
#include "binner.hpp"
#include "charts.hpp"
#include "results.hpp"
#include "velmora/kernels/chart_layout.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/sequence.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace stepforge {

namespace {

// Final-table column -> header written, in the order of the written columns.
const std::pair<const char*, const char*> kColRename[] = {
    {"bin_no", "分箱编号"},    {"bin_label", "分箱区间"},   {"n", "样本量"},
    {"bad", "坏样本数"},       {"good", "好样本数"},        {"bad_rate", "箱内坏样本率"},
    {"pct_n", "样本占比"},     {"lift", "Lift"},            {"pct_bad", "坏件分布占比"},
    {"pct_good", "好件分布占比"}, {"woe", "WOE值"},          {"iv", "IV贡献"},
    {"cumiv", "累计IV"},
};
// These lists name the written headers, not the table's own columns, and must match the second
// entries of kColRename. fmt_cols passes over a name it does not find, so a mismatch leaves the
// column unformatted without an error.
const char* const kPctCn[] = {"箱内坏样本率", "样本占比", "坏件分布占比", "好件分布占比"};
const char* const kNum4Cn[] = {"WOE值", "IV贡献", "累计IV"};
const char* const kNum2Cn[] = {"Lift"};

// Returns a new dict on each call, so the num_format that with_num_format adds does not reach the
// other formats.
py::dict base_props() {
    py::dict d;
    d["border"] = 1;
    d["align"] = "center";
    d["valign"] = "vcenter";
    d["font_name"] = "Calibri";
    d["font_size"] = 9;
    return d;
}

py::object with_num_format(py::handle wb, const char* num_format) {
    py::dict d = base_props();
    d["num_format"] = num_format;
    return wb.attr("add_format")(d);
}

// At least two digits: 7 becomes "07", 123 stays "123".
std::string seq_text(long seq) { return vpy::str(vpy::format(py::int_(seq), "02d")); }

std::string mono_mark(py::handle vr) { return vpy::truth(vr[py::str("is_monotonic")]) ? "✓" : "✗"; }

// "类别" for a categorical feature, else the direction of its first and last WOE.
const char* woe_direction(py::handle vr) {
    // Tested first, so a categorical feature gets its label without its WOE table being read.
    py::object is_cat = record_get(vr, "is_categorical", py::bool_(false));
    if (vpy::truth(is_cat)) return "类别";
    py::object wt = vr[py::str("woe_table")];
    py::list woes;
    // Sorted by bin, since the first and last values are compared: -0.4, 0.1, 0.3 compares -0.4
    // with 0.3 and gives the rising label. The values between do not count here; the separate
    // monotone column covers them.
    if (py::len(wt) > 0) woes = py::list(wt.attr("sort_values")("bin")[py::str("woe")].attr("tolist")());
    if (woes.size() >= 2 && vpy::lt(woes[0], woes[woes.size() - 1])) return "↑ 递增";
    return "↓ 递减";
}

// One row per stored record, numbered from 1 in the order of the records.
py::object summary_frame(py::handle results) {
    py::list rows;
    long i = 0;
    for (auto item : py::reinterpret_borrow<py::dict>(results)) {
        ++i;
        py::handle vr = item.second;
        py::dict row;
        row["序号"] = py::int_(i);
        row["特征名"] = item.first;
        row["普通箱数"] = vr[py::str("n_bins")];
        // Counted from the record's special-value table, because n_bins covers the normal bins
        // alone.
        row["特殊值箱数"] = py::int_(py::len(record_sv_table(vr)));
        row["总IV值"] = vpy::round(vpy::to_float(vr[py::str("iv")]), 4);
        row["WOE方向"] = woe_direction(vr);
        row["是否单调"] = mono_mark(vr);
        rows.append(row);
    }
    return vpy::pandas().attr("DataFrame")(rows);
}

constexpr long kChartDpi = 120;  // the charts' resolution in the workbook

// Made once per workbook and shared by all feature blocks.
struct Formats {
    py::object pct, num4, num2, sv;
};

// One feature block of the bin-table sheet: title, table, number formats,
// colour scales over the normal rows, purple special rows and the note.
// The widest bin label written and the column that holds the labels.
struct LabelColumn {
    // The largest width met so far over all blocks. The blocks share one sheet and so one column
    // width, which is set after the last block.
    double chars = 0;
    // Stays -1 until a block with a label column is written; the caller then leaves the width
    // alone.
    long col = -1;
};

// The table is written first because its returned cell range places everything after it: number
// formats, colour scales over the leading normal rows, the special-row format and the note.
void write_feature_block(py::handle gq, py::handle ws, const Formats& f, long seq, py::handle feat, py::handle vr,
                         py::handle table, LabelColumn& labels) {
    py::list cols;
    py::dict rename;
    // Columns the table lacks are left out. Their entries in rename do no harm, since pandas
    // ignores names it does not find.
    for (const auto& [col, cn] : kColRename) {
        rename[col] = cn;
        if (has_column(table, col)) cols.append(col);
    }
    py::object ddf = table[cols].attr("rename")("columns"_a = rename);

    std::vector<bool> sv_mask;
    if (has_column(table, "is_special"))
        for (py::handle v : table[py::str("is_special")].attr("astype")(py::type::of(py::bool_()))) sv_mask.push_back(vpy::truth(v));
    else
        sv_mask.assign(py::len(table), false);
    // Counts the special rows for the title and decides whether the note below the table is
    // written.
    long n_sv = 0;
    for (bool b : sv_mask) n_sv += b ? 1 : 0;
    // The colour scales cover the rows before the first special row: the normal
    // bins, which lead the table (the record's n_bins need not equal their count).
    long n_normal = 0;
    while (n_normal < static_cast<long>(sv_mask.size()) && !sv_mask[static_cast<std::size_t>(n_normal)]) ++n_normal;

    std::string title = "  [" + seq_text(seq) + "] " + vpy::str(feat) + "   |   IV=" +
                        vpy::str(vpy::format(vr[py::str("iv")], ".4f")) + "   |   普通箱=" + vpy::str(vr[py::str("n_bins")]);
    if (n_sv > 0) title += "   |   特殊值箱=" + std::to_string(n_sv);
    title += "   |   单调=" + mono_mark(vr);

    py::object loc = gq.attr("write_dataframe")(ws, ddf, "title"_a = title, "index"_a = false, "header"_a = true,
                                                "titleformat"_a = "BLUE_H4", "retCellRange"_a = "value");
    std::vector<py::object> rc = vpy::unpack(loc, 4);
    const long r0 = rc[0].cast<long>(), c0 = rc[1].cast<long>(), r1 = rc[2].cast<long>(), c1 = rc[3].cast<long>();
    // The range starts two rows above the data, at the title and header. With r0 = 10 and five
    // bins, the data runs from row 12 to r1 = 16.
    const long data_r0 = r0 + 2, data_r1 = r1;
    // Maps each written header to its sheet column. Omitted columns shift the later ones, so
    // positions are taken from the frame and not from kColRename.
    py::dict colpos;
    {
        long k = 0;
        for (py::handle h : ddf.attr("columns")) colpos[h] = py::int_(c0 + k++);
    }
    // A table without rows has no data cells to format.
    auto fmt_cols = [&](const char* const* names, std::size_t n, py::handle fmt) {
        if (data_r1 < data_r0) return;
        for (std::size_t i = 0; i < n; ++i) {
            py::str h(names[i]);
            if (!colpos.contains(h)) continue;
            long cc = colpos[h].cast<long>();
            gq.attr("set_cell_format")(ws, py::list(py::make_tuple(data_r0, cc, data_r1, cc)), fmt);
        }
    };
    if (colpos.contains("分箱区间")) {
        // The width is the maximum over the blocks, special rows included, while the column is
        // that of the latest block.
        labels.col = colpos["分箱区间"].cast<long>();
        for (py::handle v : ddf[py::str("分箱区间")])
            labels.chars = std::max(labels.chars, velmora::kernels::text_columns(py::str(v).cast<std::u32string>()));
    }
    fmt_cols(kPctCn, std::size(kPctCn), f.pct);
    fmt_cols(kNum4Cn, std::size(kNum4Cn), f.num4);
    fmt_cols(kNum2Cn, std::size(kNum2Cn), f.num2);

    // Without leading normal rows the range would end above its start. With data_r0 = 12 and four
    // normal rows it covers rows 12 to 15.
    if (n_normal > 0) {
        const long nb_r1 = data_r0 + n_normal - 1;
        // The same orange stands at opposite ends of the two scales: first for WOE, last for Lift.
        if (colpos.contains("WOE值")) {
            long cc = colpos["WOE值"].cast<long>();
            gq.attr("set_color_scale")(ws, py::list(py::make_tuple(data_r0, cc, nb_r1, cc)),
                                       "colors"_a = py::make_tuple("#F4B183", "#FFFFFF", "#A9D08E"));
        }
        if (colpos.contains("Lift")) {
            long cc = colpos["Lift"].cast<long>();
            gq.attr("set_color_scale")(ws, py::list(py::make_tuple(data_r0, cc, nb_r1, cc)),
                                       "colors"_a = py::make_tuple("#9DC3E6", "#FFFFFF", "#F4B183"));
        }
    }
    for (std::size_t ri = 0; ri < sv_mask.size(); ++ri) {
        if (!sv_mask[ri]) continue;
        // The mask follows the table's row order, so position 4 under data_r0 = 12 is sheet row
        // 16. The format then covers the full table width, c0 to c1.
        const long rr = data_r0 + static_cast<long>(ri);
        gq.attr("set_cell_format")(ws, py::list(py::make_tuple(rr, c0, rr, c1)), f.sv);
    }
    // The note spans 13 columns, the number of entries in kColRename.
    if (n_sv > 0)
        gq.attr("merge_col")(ws, "ncols"_a = 13, "text"_a = "  ★ 紫色行为特殊值独立分箱，WOE 独立计算，不参与单调约束",
                             "cformat"_a = "TEXT_ITALIC");
}

// Collects the final bins, writes the table sheet, then the picture sheet, and closes the workbook
// last. Both sheets walk bins_dict in the same order, so a feature carries the same number on
// each.
py::object export_woe_report(const vpy::Args& a) {
    vpy::require_str(a["report_path"], "report_path");
    py::object self = a["self"];
    py::object report_path = a["report_path"];
    self.attr("_check_fitted")();
    // Imported before the folder is made, so a missing package leaves no empty folder behind.
    py::object Gridquill = vpy::import_from("Gridquill.Gridquill", "Gridquill");
    py::dict bins_dict = self.attr("get_final_bins")();
    py::module_ os = vpy::import("os");
    // abspath comes first because the dirname of a bare "report.xlsx" is an empty string, which
    // makedirs refuses.
    os.attr("makedirs")(os.attr("path").attr("dirname")(os.attr("path").attr("abspath")(report_path)),
                        "exist_ok"_a = true);

    py::object gq = Gridquill(report_path, "verbose"_a = false, "gap_number"_a = 1);
    py::object wb = gq.attr("workbook");
    Formats f;
    f.pct = with_num_format(wb, "0.00%");
    f.num4 = with_num_format(wb, "0.0000");
    f.num2 = with_num_format(wb, "0.00");
    {
        // Carries colours and bold only, without the border, alignment and font of base_props.
        py::dict d;
        d["bg_color"] = "#E8D5F5";
        d["font_color"] = "#5B2C6F";
        d["bold"] = true;
        f.sv = wb.attr("add_format")(d);
    }
    py::object ws = gq.attr("add_worksheet")("WOE分箱明细");
    gq.attr("merge_col")(ws, "ncols"_a = 13, "text"_a = "各特征 WOE 分箱明细", "cformat"_a = "BLUE_H1");
    py::object results = self.attr("_results");
    gq.attr("write_dataframe")(ws, summary_frame(results), "title"_a = "▌ 汇总：各特征 IV 一览", "index"_a = false,
                               "header"_a = true);
    {
        long seq = 0;
        LabelColumn labels;
        for (auto item : bins_dict) {
            ++seq;
            write_feature_block(gq, ws, f, seq, item.first, results[item.first], item.second, labels);
        }
        // The label column holds its longest label (the writer stops at 60
        // characters), up to 100 characters.
        if (labels.col >= 0 && labels.chars > 58) {
            // Two spare characters are added, then 7 pixels per character and 5 of padding: 80
            // characters give 82 * 7 + 5 = 579 pixels, and 130 are capped at 100 and give 719. Up
            // to 58 characters plus the two spare ones fit the writer's own limit of 60.
            const double chars = std::min(labels.chars, 100.0) + 2.0;
            ws.attr("set_column_pixels")(labels.col, labels.col, std::floor(chars * 7.0 + 0.5) + 5.0);
        }
    }

    py::object ws2 = gq.attr("add_worksheet")("WOE分箱图");
    gq.attr("merge_col")(ws2, "ncols"_a = 11, "text"_a = "各特征 WOE 分箱图（整体）", "cformat"_a = "BLUE_H1");
    // The pictures are staged as files because insert_image takes a path. The folder is removed on
    // success and on failure alike.
    py::object tmp = vpy::import("tempfile").attr("TemporaryDirectory")();
    try {
        std::string tmpdir = vpy::str(tmp.attr("name"));
        long feat_idx = 0;
        for (auto item : bins_dict) {
            py::handle feat = item.first;
            py::object vr = results[feat];
            BinPanel p = split_panel(item.second, false);
            // A figure of 9 by 4.5 at 120 dots per inch is 1080 by 540 pixels.
            py::object img_buf = self.attr("_render_woe_chart")(feat, p.normal_df, p.sv_df, vr, "dpi"_a = kChartDpi,
                                                                  "figsize"_a = py::make_tuple(9, 4.5));
            // The feature's position leads the staging name, so two features whose
            // names differ only in "/", "\" and "_" keep pictures of their own.
            py::object img_path = os.attr("path").attr("join")(
                tmpdir, std::to_string(feat_idx) + "_" + safe_stem(feat) + ".png");
            py::object fh = vpy::builtins().attr("open")(img_path, "wb");
            try {
                fh.attr("write")(img_buf.attr("getbuffer")());
            } catch (...) {
                // Closed here as well, before the outer handler removes the folder; some platforms
                // do not delete a file that is still open.
                fh.attr("close")();
                throw;
            }
            // Closing flushes the picture to disk, so it must come before insert_image is given
            // the path.
            fh.attr("close")();
            // feat_idx starts at 0 and also leads the file name, so 1 is added to match the
            // numbering of the table sheet.
            std::string title = "  [" + seq_text(feat_idx + 1) + "] " + vpy::str(feat) + "   |   IV=" +
                                vpy::str(vpy::format(vr[py::str("iv")], ".4f")) + "   |   普通箱=" +
                                vpy::str(vr[py::str("n_bins")]) + "   |   单调=" + mono_mark(vr);
            if (p.n_sv > 0) title += "   |   特殊值箱=" + std::to_string(p.n_sv);
            gq.attr("merge_col")(ws2, "ncols"_a = 11, "text"_a = title, "cformat"_a = "BLUE_H4");
            // One picture pixel per screen pixel at 100 % zoom: the sheet shows a
            // picture at 96 pixels per inch of its own resolution, so the scale
            // undoes that, and the boxes' 6.5-point text stays readable.
            const double scale = static_cast<double>(kChartDpi) / 96.0;
            // The factor is 120 / 96 = 1.25: a picture 1080 pixels wide would show at 864 and is
            // brought back to 1080.
            gq.attr("insert_image")(ws2, "figPath"_a = img_path, "figScale"_a = py::make_tuple(scale, scale),
                                    "skipby"_a = "row");
            ++feat_idx;
        }
        // The workbook is closed while the staged pictures still exist, so the writer can read
        // them up to this point; cleanup must stay after it.
        gq.attr("close_workbook")();
    } catch (...) {
        // Catches C++ exceptions as well as Python ones, and rethrows the original after the
        // folder is gone.
        tmp.attr("cleanup")();
        throw;
    }
    tmp.attr("cleanup")();
    vpy::log_info(vpy::this_module().attr("logger"),
                  "[export_woe_report] 报告已保存至: " + vpy::str(report_path) + "  (Gridquill, 含图片Sheet)");
    return py::none();
}

}  // namespace

void add_export_woe_report(vpy::ClassBuilder& cls) {
    cls.method("export_woe_report", {vpy::arg("self"), vpy::arg("report_path")}, export_woe_report,
               "Write the WOE workbook at `report_path` (a str; missing folders are created).\n\n"
               "Sheet 'WOE分箱明细': an IV summary of every feature, then one bin table per feature (percent and\n"
               "number formats, WOE and Lift colour scales over the normal bins, special-value rows in purple\n"
               "with a note). Sheet 'WOE分箱图': one title row and one report chart per feature.");
}

}  // namespace stepforge
