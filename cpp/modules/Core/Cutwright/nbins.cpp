#include "velmora/py/pybind.hpp"
#include "cutwright.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"

namespace cutwright {

namespace {

// min(nbins, max(5, n // (n * min_bin_prop))), with the interpreter's own
// arithmetic: the floor division of a float product is what the callers rely on
// (1000 rows at 0.05 give 20.0, 999 rows give 19.0).
py::object get_max_nbins(py::handle data, py::handle nbins, py::handle min_bin_prop) {
    py::object n = data.attr("shape")[py::int_(0)];
    if (vpy::eq(n, py::int_(0))) return py::reinterpret_borrow<py::object>(nbins);
    py::object min_bin_size = min_bin_prop * n;
    if (vpy::eq(min_bin_size, py::int_(0)))
        return vpy::lt(n, nbins) ? n : py::reinterpret_borrow<py::object>(nbins);
    py::object q = vpy::floordiv(n, min_bin_size);
    py::object c = vpy::lt(py::int_(5), q) ? q : py::int_(5);
    return vpy::lt(c, nbins) ? c : py::reinterpret_borrow<py::object>(nbins);
}

}  // namespace

void bind_nbins(py::module_& m) {
    vpy::def(m, "get_max_nbins", {vpy::arg("data"), vpy::arg("nbins"), vpy::arg("min_bin_prop", 0.05)},
             [](const vpy::Args& a) { return get_max_nbins(a["data"], a["nbins"], a["min_bin_prop"]); },
             "The feasible number of bins for `data` (anything with a shape whose first element is the\n"
             "row count): `nbins`, lowered so that each bin can hold at least `min_bin_prop` of the rows,\n"
             "but never below 5 unless `nbins` itself is smaller. An empty `data` gives `nbins`.");
}

}  // namespace cutwright
