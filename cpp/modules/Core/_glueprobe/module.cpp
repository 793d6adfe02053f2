// Velmora.Core._glueprobe: a small private module that exercises the shared
// binding layer (functions, classes, checks, imports, arrays) for the test suite.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/chart_room.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/stamp.hpp"

PYBIND11_MODULE(_glueprobe, m) {
    m.doc() = "Private probe of the shared binding layer; used by the tests only.";

    // What the package's one-row keepers made and used again: {name: (made, reused)}.
    vpy::def(m, "kept_counts", {}, [](const vpy::Args&) -> py::object { return vpy::kept_counts_table(); });
    // The bytes a stamp of `obj` counts (None when it is not stamped).
    vpy::def(m, "stamp_bytes", {vpy::arg("obj")}, [](const vpy::Args& a) -> py::object {
        vpy::Stamp stamp = vpy::Stamp::take(a["obj"]);
        return stamp.valid() ? py::object(py::int_(stamp.bytes())) : py::object(py::none());
    });
    vpy::def(m, "typed", {vpy::arg("name"), vpy::arg("count", 1), vpy::arg("items", py::none()),
                          vpy::arg("flag", false)},
             [](const vpy::Args& a) -> py::object {
                 vpy::require_str(a["name"], "name");
                 py::object count = vpy::as_int(a["count"], "count");
                 vpy::require_list(a["items"], "items", true);
                 return py::make_tuple(a["name"], count, a["items"], vpy::truth(a["flag"]));
             });

    vpy::def(m, "shared_default", {vpy::arg("spec_values", py::list())},
             [](const vpy::Args& a) -> py::object { return a["spec_values"]; });

    vpy::def(m, "star", {vpy::arg("a"), vpy::varargs("args"), vpy::kwonly("key", "k"), vpy::varkw("kwargs")},
             [](const vpy::Args& a) -> py::object {
                 return py::make_tuple(a["a"], a.rest(), a["key"], a.extra());
             });

    vpy::def(m, "column_sum", {vpy::arg("values")}, [](const vpy::Args& a) -> py::object {
        vpy::DoubleColumn col = vpy::read_doubles(a["values"]);
        double s = 0.0;
        for (py::ssize_t i = 0; i < col.size; ++i) s += col.data[i];
        return py::make_tuple(s, col.array);
    });

    vpy::def(m, "needs", {vpy::arg("module")}, [](const vpy::Args& a) -> py::object {
        std::string name = py::cast<std::string>(a["module"]);
        return vpy::optional_import(name.c_str(), ("Please install " + name + " first: pip install " + name).c_str());
    });

    // The layout rule on a figure the test draws itself: room for its texts and legends
    // (give_room), then the labels `labels` (annotations of `ax`) placed by their points.
    vpy::def(m, "lay_out", {vpy::arg("fig"), vpy::arg("ax"), vpy::arg("labels", py::list())},
             [](const vpy::Args& a) -> py::object {
                 vpy::give_room(a["fig"]);
                 std::vector<py::object> labels;
                 for (py::handle t : a["labels"]) labels.push_back(py::reinterpret_borrow<py::object>(t));
                 if (!labels.empty()) vpy::place_point_labels(a["fig"], a["ax"], labels);
                 return py::none();
             });

    vpy::def(m, "expect_str", {vpy::arg("value")}, [](const vpy::Args& a) -> py::object {
        vpy::expect_exact(a["value"], py::type::of(py::str()), "str");
        return a["value"];
    });

    vpy::ClassBuilder(m, "Counter", "A counter whose state lives in instance attributes.")
        .method("__init__", {vpy::arg("self"), vpy::arg("start", 0), vpy::arg("step", 1)},
                [](const vpy::Args& a) -> py::object {
                    a["self"].attr("value") = a["start"];
                    a["self"].attr("step") = a["step"];
                    return py::none();
                })
        .method("increment", {vpy::arg("self")},
                [](const vpy::Args& a) -> py::object {
                    py::object self = a["self"];
                    self.attr("value") = self.attr("value") + self.attr("step");
                    return self;
                })
        .method("twice", {vpy::arg("self")},
                [](const vpy::Args& a) -> py::object {
                    // Looked up on the instance, so a subclass override runs.
                    a["self"].attr("increment")();
                    a["self"].attr("increment")();
                    return a["self"];
                })
        .staticmethod("describe", {vpy::arg("x")},
                      [](const vpy::Args& a) -> py::object { return py::str("value=" + vpy::repr(a["x"])); })
        .classmethod("starting_at", {vpy::arg("cls"), vpy::arg("start")},
                     [](const vpy::Args& a) -> py::object { return a["cls"](a["start"]); })
        .property("doubled", [](py::handle self) -> py::object { return py::object(self.attr("value")) * py::int_(2); })
        .finish();
}
