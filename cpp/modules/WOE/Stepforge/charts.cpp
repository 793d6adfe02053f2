// Drawing helpers shared by the report chart and the feature chart files.
#include "velmora/py/pybind.hpp"
#include "charts.hpp"
#include "results.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

#include <algorithm>

namespace stepforge {

py::object doubles(const std::vector<double>& v) {
    auto out = vpy::new_doubles(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

py::dict kw(std::initializer_list<std::pair<const char*, py::object>> items) {
    py::dict d;
    for (const auto& [k, v] : items) d[k] = v;
    return d;
}

BinPanel split_panel(py::handle table, bool copy) {
    BinPanel p;
    if (has_column(table, "is_special")) {
        py::object mask = table[py::str("is_special")].attr("astype")(py::type::of(py::bool_()));
        p.normal_df = table[mask.attr("__invert__")()];
        p.sv_df = table[mask];
        if (copy) {
            p.normal_df = p.normal_df.attr("copy")();
            p.sv_df = p.sv_df.attr("copy")();
        }
    } else {
        p.normal_df = copy ? table.attr("copy")() : py::reinterpret_borrow<py::object>(table);
        p.sv_df = vpy::pandas().attr("DataFrame")();
    }
    p.n_normal = static_cast<long>(py::len(p.normal_df));
    p.n_sv = static_cast<long>(py::len(p.sv_df));
    p.n_total = p.n_normal + p.n_sv;
    py::module_ np = vpy::numpy();
    p.x_normal = np.attr("arange")(p.n_normal);
    p.x_sv = np.attr("arange")(p.n_normal, p.n_total);
    p.x_all = np.attr("arange")(p.n_total);
    return p;
}

py::object column_values(py::handle df, long n, const char* col) {
    if (n > 0) return df[py::str(col)].attr("values");
    return vpy::numpy().attr("array")(py::list());
}

py::list optional_values(py::handle df, long n, const char* col) {
    if (n > 0 && has_column(df, col)) return py::list(df[py::str(col)].attr("values"));
    py::list out;
    for (long i = 0; i < n; ++i) out.append(py::none());
    return out;
}

std::string box_text(py::handle woe, py::handle bad_rate, py::handle lift, py::handle pct_n) {
    std::string s = "WOE: " + vpy::str(vpy::format(woe, ".3f"));
    s += "\nBR: " + vpy::str(vpy::format(bad_rate, ".2%"));
    if (!lift.is_none()) {
        s += "\nLift: " + vpy::str(vpy::format(lift, ".2f")) + "x";
        if (!pct_n.is_none()) s += "  |  " + vpy::str(vpy::format(pct_n, ".1%"));
    }
    return s;
}

BoxPlace place_box(double bar_top) {
    constexpr double bar_ylim_max = 1.0, label_margin = 0.02, label_offset = 0.04;
    const double y_above = bar_top + label_offset;
    if (y_above + label_margin <= bar_ylim_max) return {y_above, "bottom"};
    const double top = bar_top < bar_ylim_max - label_margin ? bar_top : bar_ylim_max - label_margin;
    return {top - 0.02, "top"};
}

py::list wrapped_labels(const BinPanel& p, int width) {
    py::object fill = vpy::import("textwrap").attr("fill");
    py::list out;
    auto add = [&](py::handle df) {
        for (py::handle v : df[py::str("bin_label")]) {
            py::object text = PyUnicode_Check(v.ptr()) ? py::reinterpret_borrow<py::object>(v) : py::str(v);
            out.append(fill(text, "width"_a = width));
        }
    };
    add(p.normal_df);
    if (p.n_sv > 0) add(p.sv_df);
    return out;
}

std::string safe_stem(py::handle name) {
    py::object s = py::reinterpret_borrow<py::object>(name);
    return vpy::str(s.attr("replace")("/", "_").attr("replace")("\\", "_"));
}

velmora::kernels::ChartBinCounts count_bins(py::handle sub, py::handle target, long n_bins) {
    vpy::DoubleColumn codes = vpy::read_doubles(sub[py::str("_bin")]);
    vpy::DoubleColumn y = vpy::read_doubles(sub[target]);
    velmora::kernels::ChartBinCounts c;
    {
        // Plain buffers kept alive by the two columns above.
        py::gil_scoped_release release;
        velmora::kernels::chart_bin_counts(codes.data, y.data, static_cast<std::size_t>(codes.size),
                                           static_cast<std::size_t>(std::max(n_bins, 0L)), c);
    }
    return c;
}

}  // namespace stepforge
