// Bin edges with infinite ends per numeric feature, and the IV summary.
#include "velmora/py/pybind.hpp"
#include "binner.hpp"
#include "results.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

#include <limits>

namespace stepforge {

namespace {

// Reads the per-feature records held in the instance's `_results` dict and reshapes them for
// Python in two ways: a dict of bin edges with infinite ends, and a DataFrame with one row per
// record. Both getters call `_check_fitted` before they touch the records, and neither changes
// them. The two add_ functions attach the getters to the class, the first as a method and the
// second as a property.
const char* const kSummaryColumns[] = {"feature", "iv", "n_bins", "n_sv_bins", "is_monotonic", "is_categorical"};

py::object get_bin_edges(const vpy::Args& a) {
    py::object self = a["self"];
    self.attr("_check_fitted")();
    py::dict out;
    for (auto item : py::reinterpret_borrow<py::dict>(self.attr("_results"))) {
        py::object rec = py::reinterpret_borrow<py::object>(item.second);
        py::object is_cat = record_get(rec, "is_categorical", py::none());
        // The None test comes first, so a flag of None counts as numeric and its truth is not
        // evaluated.
        if (!is_cat.is_none() && vpy::truth(is_cat)) continue;
        py::list edges;
        edges.append(py::float_(-std::numeric_limits<double>::infinity()));
        // k stored edges become k + 2 values: [3, 7] gives [-inf, 3, 7, inf], and an empty list
        // gives [-inf, inf], a single bin.
        for (py::handle e : rec[py::str("edges")]) edges.append(vpy::to_float(e));
        edges.append(py::float_(std::numeric_limits<double>::infinity()));
        out[item.first] = edges;
    }
    return out;
}

py::object iv_summary(py::handle self) {
    self.attr("_check_fitted")();
    py::module_ pd = vpy::pandas();
    py::list rows;
    for (auto item : py::reinterpret_borrow<py::dict>(self.attr("_results"))) {
        py::object rec = py::reinterpret_borrow<py::object>(item.second);
        py::dict row;
        row["feature"] = item.first;
        row["iv"] = rec[py::str("iv")];
        row["n_bins"] = rec[py::str("n_bins")];
        row["n_sv_bins"] = py::int_(py::len(record_sv_table(rec)));
        row["is_monotonic"] = rec[py::str("is_monotonic")];
        row["is_categorical"] = record_get(rec, "is_categorical", py::bool_(false));
        rows.append(row);
    }
    py::list columns;
    for (const char* c : kSummaryColumns) columns.append(c);
    // Without records the frame still carries its six columns.
    py::object frame = pd.attr("DataFrame")(rows, "columns"_a = columns);
    // Sorting scrambles the row labels, so they are reset to 0, 1, 2 and so on. A NaN IV sorts
    // last, and features with equal IV have no guaranteed order, since the default sort is not
    // stable.
    return frame.attr("sort_values")("iv", "ascending"_a = false).attr("reset_index")("drop"_a = true);
}

}  // namespace

void add_get_bin_edges(vpy::ClassBuilder& cls) {
    cls.method("get_bin_edges", {vpy::arg("self")}, get_bin_edges,
               "{feature: [-inf, cut points..., inf]} for every numeric feature, in the order of the records;\n"
               "bin i spans (value[i], value[i + 1]]. Categorical features are left out.");
}

void add_iv_summary(vpy::ClassBuilder& cls) {
    cls.property("iv_summary", iv_summary,
                 "One row per feature (feature, iv, n_bins, n_sv_bins, is_monotonic, is_categorical), highest\n"
                 "IV first; an empty table with these columns when there is no feature.");
}

}  // namespace stepforge
