// get_woe_plot_report_new: fills one worksheet of the report. Per variable whose
// group chart exists: a caption row, the reference chart, the group chart to its
// right and, with a means report, the variable's means table to the right of
// that; a name column at the left edge holds one band per variable, level with
// its block.
#include "velmora/py/pybind.hpp"
#include "sheetsmith.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/paths.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/sequence.hpp"
#include "velmora/py/signature.hpp"
#include "velmora/kernels/chart_layout.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace sheetsmith {

namespace {

// Both charts are rewritten this many pixels wide, their height following their
// own aspect ratio, and shown one picture pixel per screen pixel: a 12-inch
// chart at 120 pixels per inch, where its 6-point labels are 10 pixels high.
constexpr double kPictureWidth = 1440.0;
constexpr long kBlockGap = 3;  // rows from a block's last row to the next caption
constexpr double kLabelChars = 100.0;  // the widest label a means-table column is sized to

py::object mod_attr(const char* n) { return vpy::this_module().attr(n); }

py::tuple loc(long r, long c) { return py::make_tuple(r, c); }

std::vector<long> four(py::handle value) {
    std::vector<long> out;
    for (const auto& v : vpy::unpack(value, 4)) out.push_back(py::cast<long>(py::int_(v)));
    return out;
}

// Width and height of a picture file in pixels.
std::pair<double, double> picture_size(py::handle path) {
    py::object img = vpy::import("PIL.Image").attr("open")(path);
    std::vector<py::object> wh;
    try {
        wh = vpy::unpack(img.attr("size"), 2);
    } catch (...) {
        img.attr("close")();
        throw;
    }
    img.attr("close")();
    return {wh[0].cast<double>(), wh[1].cast<double>()};
}

// Rewrites a chart file in place kPictureWidth pixels wide with its aspect ratio
// kept. The writer sizes in default cells of the sheet, so the pixels are given
// in those cells. Resizing a chart already at that width leaves it as it is, so
// every sheet that shows a chart again shows it at the same size.
void resize_chart(py::handle gq, py::handle ws, const py::object& path) {
    const auto [w, h] = picture_size(path);
    const double height = std::max(1.0, std::round(kPictureWidth * h / w));
    py::tuple cell = gq.attr("get_cell_px")(ws);
    const double col_px = cell[0].cast<double>(), row_px = cell[1].cast<double>();
    gq.attr("_resize_image")("imgPath"_a = path, "resize"_a = py::make_tuple(height / row_px, kPictureWidth / col_px),
                             "outPath"_a = path);
}

// Pixel width of column c of the sheet as the writer has it.
double column_px(py::handle gq, py::handle ws, long c) {
    py::tuple cell = gq.attr("get_cell_px")(ws, "col"_a = c);
    return cell[0].cast<double>();
}

// Widens column c to `px` pixels (never narrows it) through the writer, which
// then keeps the width for the columns it fits later.
void widen_column(py::handle gq, py::handle ws, long c, double px) { gq.attr("widen_col")(ws, "col"_a = c, "px"_a = px); }

// Pixels of a column holding `chars` characters (up to kLabelChars), as the writer sizes columns.
double label_px(double chars) { return std::floor((std::min(chars, kLabelChars) + 2.0) * 7.0 + 0.5) + 5.0; }

double text_chars(py::handle v) { return velmora::kernels::text_columns(py::str(v).cast<std::u32string>()); }

// The writer fits a column to at most 60 characters: the means table's texts
// (row labels, group values) and its title get the width they need, up to
// kLabelChars characters. The title spans the table; a table too narrow for it
// gets a wider label column.
void fit_means_labels(py::handle gq, py::handle ws, py::handle table, const py::str& title, const std::vector<long>& m) {
    const long c0 = m[1], c1 = m[3];
    double chars = 0;
    py::object index = table.attr("index");
    for (py::handle label : index) chars = std::max(chars, text_chars(label));
    widen_column(gq, ws, c0, label_px(chars));
    const long ncols = py::len(table.attr("columns"));
    for (long j = 0; j < ncols; ++j) {
        chars = 0;
        py::object column = table.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
        for (py::handle v : column)
            if (PyUnicode_Check(v.ptr())) chars = std::max(chars, text_chars(v));
        widen_column(gq, ws, c0 + 1 + j, label_px(chars));
    }
    double span = 0;
    for (long k = c0; k <= c1; ++k) span += column_px(gq, ws, k);
    const double need = label_px(text_chars(title));
    if (c1 > c0 && need > span) widen_column(gq, ws, c0, column_px(gq, ws, c0) + need - span);
}

py::object get_woe_plot_report_new(const vpy::Args& a) {
    vpy::require_path(a["woe_plot_dir"], "woe_plot_dir");
    py::object gq = a["gq"], ws = a["ws"];
    py::object var_dict = a["var_dict"].is_none() ? py::object(py::dict()) : a["var_dict"];
    py::object means_rpt = a["means_rpt"];
    // The means rows are found by their attribute: two such columns are refused by name.
    if (!means_rpt.is_none()) vpy::check_labels(means_rpt, vpy::text_list({"attribute"}));
    // The chart folder by its text (bytes decoded as the file system does).
    const py::str dir = vpy::path_text(a["woe_plot_dir"]);
    const py::str grp = py::str(a["grp_name"]);
    py::object isfile = mod_attr("os").attr("path").attr("isfile");

    auto chart_name = [](py::handle v) { return py::str(v) + py::str(".png"); };
    auto group_name = [&](py::handle v) { return py::str(v) + py::str("_") + grp + py::str(".png"); };
    auto in_dir = [&](py::handle file) { return dir + py::str("/") + py::reinterpret_borrow<py::object>(file); };

    // The chart names come from the variable and group names; both files are
    // rewritten in place below, so a name that would leave the chart folder is
    // refused before anything is read or written.
    py::list entries = py::list(a["varlist"]);
    for (py::handle v : entries) {
        vpy::check_chart_file_name(chart_name(v));
        vpy::check_chart_file_name(group_name(v));
    }
    py::list accepted;
    for (py::handle v : entries)
        if (vpy::truth(isfile(in_dir(group_name(v))))) accepted.append(v);
    vpy::root_info("Valid Number of Vars: " + std::to_string(accepted.size()));

    gq.attr("merge_col")(ws, "ncols"_a = 5, "text"_a = "Bivar Table");
    gq.attr("reset_curr_loc")("loc"_a = loc(2, 1));

    // Each block runs from its caption row to the row before the next caption;
    // its name band spans the same rows.
    std::vector<long> block_rows;
    for (py::handle v : accepted) {
        py::object explanation = var_dict.attr("get")(v, "");
        std::vector<py::object> cur = vpy::unpack(gq.attr("get_curr_loc")(), 2);
        const long cur_r = py::cast<long>(py::int_(cur[0])), cur_c = py::cast<long>(py::int_(cur[1]));
        gq.attr("reset_curr_loc")("loc"_a = loc(cur_r + 1, cur_c));

        py::object train_fig_path = in_dir(chart_name(v));
        py::object train_group_fig_path = in_dir(group_name(v));
        resize_chart(gq, ws, train_fig_path);
        std::vector<long> img = four(gq.attr("insert_image")(ws, "figPath"_a = train_fig_path, "retCellRange"_a = "value"));
        // The caption spans the reference chart's columns.
        gq.attr("merge_col")(ws, "loc"_a = loc(cur_r, cur_c), "ncols"_a = img[3] - img[1] + 1, "text"_a = explanation,
                             "cformat"_a = "TEXT_NO_FORMAT", "skipby"_a = py::none());
        gq.attr("reset_curr_loc")("loc"_a = loc(img[0], img[3] + 1));
        resize_chart(gq, ws, train_group_fig_path);
        std::vector<long> grp_img =
            four(gq.attr("insert_image")(ws, "figPath"_a = train_group_fig_path, "retCellRange"_a = "value"));
        gq.attr("reset_curr_loc")("loc"_a = loc(grp_img[0], grp_img[3] + 1));
        long last_row = std::max(img[2], grp_img[2]);

        if (!means_rpt.is_none()) {
            py::object rows = means_rpt[means_rpt["attribute"].attr("__eq__")(v)];
            py::object table = rows.attr("round")(2).attr("drop")("columns"_a = "attribute").attr("T");
            const py::str title = py::str("Means for ") + py::str(v);
            std::vector<long> m = four(gq.attr("write_dataframe")(ws, "df"_a = table, "title"_a = title, "index"_a = true,
                                                                  "header"_a = false, "retCellRange"_a = "value"));
            fit_means_labels(gq, ws, table, title, m);
            // The colour scale and the percent style go on the last row only.
            for (long r = m[2]; r <= m[2]; ++r) {
                py::list cell_range;
                for (long x : {r, m[1] + 1, r, m[3]}) cell_range.append(x);
                gq.attr("set_color_scale")(ws, "cell_range"_a = cell_range,
                                           "colors"_a = py::make_tuple("#FFFFFF", "#F8696B"));
                gq.attr("set_cell_format")(ws, "cell_range"_a = cell_range, "cformat"_a = "NUM%.2");
            }
            // A table taller than the charts pushes the next block down, so that
            // the next table does not write over its last rows.
            last_row = std::max(last_row, m[2]);
        }
        block_rows.push_back(last_row + kBlockGap - cur_r);
        gq.attr("reset_curr_loc")("loc"_a = loc(last_row + kBlockGap, img[1]));
    }

    gq.attr("reset_curr_loc")("loc"_a = loc(2, 0));
    std::size_t block = 0;
    for (py::handle v : accepted) {
        gq.attr("gap_number") = py::int_(0);
        py::list names;
        for (long i = 0; i < block_rows[block]; ++i) names.append(v);
        ++block;
        py::dict column;
        column[py::int_(0)] = names;
        py::object var_name_df = mod_attr("pd").attr("DataFrame")(column);
        gq.attr("write_dataframe")(ws, "df"_a = var_name_df, "title"_a = py::none(), "index"_a = false,
                                   "header"_a = false, "retCellRange"_a = "value");
    }
    return py::int_(0);
}

}  // namespace

void bind_report_sheet(py::module_& m) {
    vpy::def(m, "get_woe_plot_report_new",
             {vpy::arg("gq"), vpy::arg("ws"), vpy::arg("woe_plot_dir"), vpy::arg("grp_name"), vpy::names_arg("varlist"),
              vpy::arg("means_rpt", py::none()), vpy::arg("var_dict", py::none())},
             get_woe_plot_report_new,
             "Fill one worksheet of the bivariate WOE report and return 0.\n\n"
             "Every entry of `varlist` whose group chart <woe_plot_dir>/<var>_<grp_name>.png exists gets a\n"
             "block: a caption row over the reference chart's columns (the entry of `var_dict`, else empty),\n"
             "the reference chart <woe_plot_dir>/<var>.png below it, the group chart to its right and, with\n"
             "`means_rpt` (a grouped means report with an 'attribute' column), the variable's means table\n"
             "transposed to the right of that, with a colour scale and percent style on its last row; its\n"
             "columns hold its title, row labels and group labels up to 100 characters. Both\n"
             "chart files are rewritten in place 1440 pixels wide with their aspect ratio kept, and shown\n"
             "one picture pixel per screen pixel. The next block starts 3 rows below the lowest of the two\n"
             "charts and the table. Column 0 holds one band of the name per variable, level with its block.\n"
             "A variable or group name that would make a chart name leave the folder raises ValueError\n"
             "before anything is written. `gq` is the caller's Gridquill writer and `ws` its worksheet; the\n"
             "writer's gap_number is left at 0.");
}

}  // namespace sheetsmith
