// Velmora.Sample.Shadowfill: reject inference for credit modelling.
//
// Loading, in order: pandas, numpy, the typing names, ABC and abstractmethod;
// then the abstract base, the four methods and last the factory, whose name
// table refers to the four method classes.
#include "velmora/py/pybind.hpp"
#include "shadowfill.hpp"
#include "velmora/py/imports.hpp"

PYBIND11_MODULE(Shadowfill, m) {
    m.doc() = "Reject inference classes for credit modeling.\n\n"
              "Rejected applications, whose outcome was never observed, get an inferred target from the\n"
              "approved ones by simple augmentation, hard cutoff, fuzzy augmentation or parceling; the\n"
              "factory builds a method from its name.";

    m.attr("pd") = vpy::pandas();
    m.attr("np") = vpy::numpy();
    py::module_ typing = vpy::import("typing");
    for (const char* name : {"Optional", "List", "Dict", "Any", "Tuple", "Union"})
        m.attr(name) = typing.attr(name);
    py::module_ abc = vpy::import("abc");
    m.attr("ABC") = abc.attr("ABC");
    m.attr("abstractmethod") = abc.attr("abstractmethod");

    shadowfill::bind_base(m);
    shadowfill::bind_simple(m);
    shadowfill::bind_hard(m);
    shadowfill::bind_fuzzy(m);
    shadowfill::bind_parceling(m);
    shadowfill::bind_factory(m);
}
