// The factory that builds a reject-inference method from its name.
#include "velmora/py/pybind.hpp"
#include "shadowfill.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

namespace shadowfill {

namespace {

// The names of a table, each once, in the table's order.
py::list table_names(py::handle table) { return vpy::builtins().attr("list")(table); }

// Turns a name into an instance in three steps: the name is checked to be a str, looked up in
// lower case, and the class found is called with the remaining keywords.
py::object create(const vpy::Args& a) {
    const py::object& method = a["method"];
    vpy::require_str(method, "method");
    // Read through `cls`, so a subclass that sets its own `_methods` is served from that table,
    // here and in available_methods alike.
    py::object table = a["cls"].attr("_methods");
    // Only letter case is evened out: "HardCutoff" finds "hardcutoff", while "hard " with a
    // trailing space is unknown. The error below quotes the name as the caller wrote it.
    py::object key = method.attr("lower")();
    // Tested before the lookup, so that an unknown name gives the ValueError with the list of
    // names instead of a bare KeyError.
    if (!table.contains(key))
        throw py::value_error("Unknown method '" + vpy::str(method) + "'. Available: " +
                              vpy::str(table_names(table)));
    py::object cls = table[key];
    // The settings go to the constructor by keyword, so each must be one the chosen class takes:
    // `cutoff` suits "hard" but not "fuzzy".
    return cls(**a.extra());
}

}  // namespace

// Must run after the four method classes are bound: `m.attr` raises AttributeError for a class not
// yet on the module.
void bind_factory(py::module_& m) {
    // The name table, built from the method classes created before it.
    py::dict methods;
    // Keys must be lower case, or create could never match them. Their insertion order is the
    // order in which available_methods and the error text list them.
    methods["simple"] = m.attr("SimpleAugmentInferrer");
    methods["augment"] = m.attr("SimpleAugmentInferrer");
    methods["hard"] = m.attr("HardCutoffInferrer");
    methods["hardcutoff"] = m.attr("HardCutoffInferrer");
    methods["fuzzy"] = m.attr("FuzzyAugmentInferrer");
    methods["parceling"] = m.attr("ParcelingInferrer");
    methods["parcel"] = m.attr("ParcelingInferrer");

    vpy::ClassBuilder(m, "ShadowfillenceFactory",
                      "Factory class for creating reject inference methods.\n\n"
                      "Names: \"simple\" and \"augment\" (SimpleAugmentInferrer), \"hard\" and \"hardcutoff\"\n"
                      "(HardCutoffInferrer), \"fuzzy\" (FuzzyAugmentInferrer), \"parceling\" and \"parcel\"\n"
                      "(ParcelingInferrer); case does not matter.")
        .classmethod("create", {vpy::arg("cls"), vpy::arg("method", "parceling"), vpy::varkw("kwargs")}, create,
                     "Create a reject inference method.\n\n"
                     "Args:\n"
                     "    method: Method name (see available_methods()), any letter case.\n"
                     "    **kwargs: Settings passed to the method's constructor.\n\n"
                     "Returns:\n"
                     "    A new Shadowfillrer instance.\n\n"
                     "Raises:\n"
                     "    ValueError: If method name is not recognized.")
        .classmethod("available_methods", {vpy::arg("cls")},
                     [](const vpy::Args& a) -> py::object { return table_names(a["cls"].attr("_methods")); },
                     "Get list of available methods.\n\n"
                     "Returns:\n"
                     "    The names that create() accepts.")
        .attr("_methods", methods)
        .finish();
}

}  // namespace shadowfill
