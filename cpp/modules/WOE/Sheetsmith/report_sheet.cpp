// get_woe_plot_report_new: fills one worksheet of the report. Per variable whose
// group chart exists: a caption row, the reference chart, the group chart to its
// right and, with a means report, the variable's means table to the right of
// that; a name column at the left edge holds one band per variable.
#include "velmora/py/pybind.hpp"
#include "sheetsmith.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/paths.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/sequence.hpp"
#include "velmora/py/signature.hpp"

#include <string>
#include <vector>

namespace sheetsmith {

namespace {

constexpr long kImageRows = 40;     // resize target of both charts: rows high
constexpr long kImageCols = 9;      // and columns wide (also the caption width)
constexpr long kNameRows = kImageRows + 3 + 1;

py::object mod_attr(const char* n) { return vpy::this_module().attr(n); }

py::tuple loc(long r, long c) { return py::make_tuple(r, c); }

std::vector<long> four(py::handle value) {
    std::vector<long> out;
    for (const auto& v : vpy::unpack(value, 4)) out.push_back(py::cast<long>(py::int_(v)));
    return out;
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

    py::tuple image_size = py::make_tuple(kImageRows, kImageCols);
    for (py::handle v : accepted) {
        py::object explanation = var_dict.attr("get")(v, "");
        std::vector<py::object> cur = vpy::unpack(gq.attr("get_curr_loc")(), 2);
        const long cur_r = py::cast<long>(py::int_(cur[0])), cur_c = py::cast<long>(py::int_(cur[1]));
        gq.attr("merge_col")(ws, "loc"_a = loc(cur_r, cur_c), "ncols"_a = kImageCols, "text"_a = explanation,
                             "cformat"_a = "TEXT_NO_FORMAT", "skipby"_a = py::none());
        gq.attr("reset_curr_loc")("loc"_a = loc(cur_r + 1, cur_c));

        py::object train_fig_path = in_dir(chart_name(v));
        py::object train_group_fig_path = in_dir(group_name(v));
        gq.attr("_resize_image")("imgPath"_a = train_fig_path, "resize"_a = image_size, "outPath"_a = train_fig_path);
        std::vector<long> img = four(gq.attr("insert_image")(ws, "figPath"_a = train_fig_path, "retCellRange"_a = "value"));
        gq.attr("reset_curr_loc")("loc"_a = loc(img[0], img[3] + 1));
        gq.attr("_resize_image")("imgPath"_a = train_group_fig_path, "resize"_a = image_size,
                                 "outPath"_a = train_group_fig_path);
        std::vector<long> grp_img =
            four(gq.attr("insert_image")(ws, "figPath"_a = train_group_fig_path, "retCellRange"_a = "value"));
        gq.attr("reset_curr_loc")("loc"_a = loc(grp_img[0], grp_img[3] + 1));

        if (!means_rpt.is_none()) {
            py::object rows = means_rpt[means_rpt["attribute"].attr("__eq__")(v)];
            py::object table = rows.attr("round")(2).attr("drop")("columns"_a = "attribute").attr("T");
            std::vector<long> m = four(gq.attr("write_dataframe")(
                ws, "df"_a = table, "title"_a = py::str("Means for ") + py::str(v), "index"_a = true,
                "header"_a = false, "retCellRange"_a = "value"));
            // The colour scale and the percent style go on the last row only.
            for (long r = m[2]; r <= m[2]; ++r) {
                py::list cell_range;
                for (long x : {r, m[1] + 1, r, m[3]}) cell_range.append(x);
                gq.attr("set_color_scale")(ws, "cell_range"_a = cell_range,
                                           "colors"_a = py::make_tuple("#FFFFFF", "#F8696B"));
                gq.attr("set_cell_format")(ws, "cell_range"_a = cell_range, "cformat"_a = "NUM%.2");
            }
        }
        gq.attr("reset_curr_loc")("loc"_a = loc(img[2] + 3, img[1]));
    }

    gq.attr("reset_curr_loc")("loc"_a = loc(2, 0));
    for (py::handle v : accepted) {
        gq.attr("gap_number") = py::int_(0);
        py::list names;
        for (long i = 0; i < kNameRows; ++i) names.append(v);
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
             "block: a caption row 9 columns wide (the entry of `var_dict`, else empty), the reference chart\n"
             "<woe_plot_dir>/<var>.png below it, the group chart to its right and, with `means_rpt` (a grouped\n"
             "means report with an 'attribute' column), the variable's means table transposed to the right of\n"
             "that, with a colour scale and percent style on its last row. Both chart files are rewritten in\n"
             "place resized to 40 rows by 9 columns. Column 0 holds one 44-row band of the name per variable.\n"
             "A variable or group name that would make a chart name leave the folder raises ValueError\n"
             "before anything is written. `gq` is the caller's Gridquill writer and `ws` its worksheet; the\n"
             "writer's gap_number is left at 0.");
}

}  // namespace sheetsmith
