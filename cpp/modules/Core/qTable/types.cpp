#include "velmora/py/pybind.hpp"
#include "qtable.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/signature.hpp"

#include <string>

namespace qtable {

namespace {

// A type hook: returns the class published on the module under `name`, looked up
// each time pandas asks, so that each class can name the other before both exist.
std::function<py::object(py::handle)> class_named(py::module_ m, const char* name) {
    return [m = std::move(m), name = std::string(name)](py::handle) -> py::object { return m.attr(name.c_str()); };
}

// `data=None` by default: pandas builds some results by calling the class with
// keywords only (the empty result of an element-wise apply, for one).
std::vector<vpy::Param> init_params() {
    return {vpy::arg("self"), vpy::arg("data", py::none()), vpy::varargs("args"), vpy::varkw("kwargs")};
}

// Hands data, the further positional arguments and all keywords unchanged to the
// pandas base constructor.
vpy::Impl init_through(const char* base) {
    return [base](const vpy::Args& a) -> py::object {
        py::list pos;
        pos.append(a["self"]);
        pos.append(a["data"]);
        for (py::handle x : a.rest()) pos.append(x);
        vpy::pandas().attr(base).attr("__init__")(*pos, **a.extra());
        return py::none();
    };
}

const char* const kTableDoc =
    "Extension of the pandas DataFrame with more methods to manipulate a dataset.\n\n"
    "Parameters\n----------\n"
    "data : pandas DataFrame (or anything the DataFrame constructor takes)\n"
    "    Further positional and keyword arguments go to the DataFrame constructor.\n\n"
    "Returns\n-------\n"
    "qTable\n    The extension object. Frame results of pandas operations on it are qTable objects\n"
    "    and its columns are qSeries objects.";

}  // namespace

void bind_types(py::module_& m) {
    py::object pd = vpy::pandas();

    vpy::ClassBuilder series(m, "qSeries");
    series.bases(py::make_tuple(pd.attr("Series")))
        .property("_constructor", class_named(m, "qSeries"))
        .property("_constructor_expanddim", class_named(m, "qTable"))
        .method("__init__", init_params(), init_through("Series"))
        .method("to_pdSeries", {vpy::arg("self"), vpy::arg("inplace", false)},
                [](const vpy::Args& a) -> py::object {
                    return vpy::pandas().attr("Series")(working_object(a["self"], a["inplace"]));
                },
                "The series as a plain pandas Series with the same index and name. Unless `inplace`\n"
                "is true, it is built from a deep copy and shares no data with this series.");
    add_odds_score(series);
    add_series_scale_score(series);
    add_series_proc_freq(series);
    series.finish();

    vpy::ClassBuilder table(m, "qTable", kTableDoc);
    py::list metadata;
    metadata.append("added_property");
    table.bases(py::make_tuple(pd.attr("DataFrame")))
        .attr("_metadata", metadata)
        .attr("added_property", py::int_(1))
        .property("_constructor", class_named(m, "qTable"))
        .property("_constructor_sliced", class_named(m, "qSeries"))
        .method("__init__", init_params(), init_through("DataFrame"));
    add_move_column(table);
    add_convert_to_vintage(table);
    add_col_filter_regex(table);
    add_row_filter_regex(table);
    add_table_scale_score(table);
    add_table_proc_freq(table);
    add_unify_table_col_names(table);
    add_convert_strlist_to_list(table, m);
    table.method("to_pdDataFrame", {vpy::arg("self"), vpy::arg("inplace", false)},
                 [](const vpy::Args& a) -> py::object {
                     return vpy::pandas().attr("DataFrame")(working_object(a["self"], a["inplace"]));
                 },
                 "The frame as a plain pandas DataFrame with the same index, columns and values.\n"
                 "Unless `inplace` is true, it is built from a deep copy and shares no data with this frame.");
    table.finish();
}

}  // namespace qtable
