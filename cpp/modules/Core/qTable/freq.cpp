#include "velmora/py/pybind.hpp"
#include "qtable.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/signature.hpp"

namespace qtable {

namespace {

// One row per distinct value, most frequent first, missing values as one group:
// "frequency", "percent" (a share of all rows), "cumFrequency", "cumPercent".
py::object frequency_table(const py::object& values) {
    py::object counts = values.attr("value_counts")("dropna"_a = false);
    py::object shares = values.attr("value_counts")("dropna"_a = false, "normalize"_a = true);
    py::list keys;
    keys.append("frequency");
    keys.append("percent");
    py::list parts;
    parts.append(counts);
    parts.append(shares);
    py::object table = vpy::pandas().attr("concat")(parts, "axis"_a = 1, "keys"_a = keys);
    // Through the bound __setitem__, as a statement on a named frame does: pandas takes a
    // bare call from C on a frame with no other reference for chained assignment.
    table.attr("__setitem__")("cumFrequency", table["frequency"].attr("cumsum")());
    table.attr("__setitem__")("cumPercent", table["percent"].attr("cumsum")());
    return table;
}

const char* const kFreqDoc =
    "\n\nReturns a pandas DataFrame with one row per distinct value (missing values together in one\n"
    "row), most frequent first, and the columns \"frequency\", \"percent\" (a share between 0 and 1),\n"
    "\"cumFrequency\" and \"cumPercent\".";

}  // namespace

void add_series_proc_freq(vpy::ClassBuilder& cls) {
    cls.method("proc_freq", {vpy::arg("self")},
               [](const vpy::Args& a) { return frequency_table(a["self"]); },
               std::string("One-way frequency table of the series' values.") + kFreqDoc);
}

void add_table_proc_freq(vpy::ClassBuilder& cls) {
    cls.method("proc_freq", {vpy::arg("self"), vpy::arg("var")},
               [](const vpy::Args& a) -> py::object {
                   vpy::require_str(a["var"], "var");
                   return frequency_table(vpy::frame_column(a["self"], a["var"]));
               },
               std::string("One-way frequency table of the values of column `var`.") + kFreqDoc);
}

}  // namespace qtable
