// What loading the module builds besides its functions: the chart colours and
// fonts, and the decorator every public metric passes through.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/sequence.hpp"
#include "curvebench.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/function.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/number_kind.hpp"
#include "velmora/py/pytext.hpp"

namespace curvebench {

namespace {

py::dict palette() {
    py::dict p;
    p["ClassicBlueRedGrey"] = vpy::text_list({"#0099CC", "#FF6666", "#CCCCCC"});
    p["ClassicGreyRed"] = vpy::text_list({"#333333", "#CC0033"});
    p["Colors"] = vpy::text_list({"#0099CC", "#FF6666", "#99CC99", "#FF9966"});
    p["MorandiDark"] = vpy::text_list({"#965454", "#656565", "#6b5152"});
    return p;
}

py::dict font_set(int suptitle, int subtitle, int axislabel, int legend) {
    py::dict s;
    s["suptitle"] = py::dict("size"_a = suptitle, "weight"_a = "bold");
    s["subtitle"] = py::dict("size"_a = subtitle);
    s["axislabel"] = py::dict("size"_a = axislabel);
    s["legend"] = py::dict("size"_a = legend);
    return s;
}

py::dict fontdicts() {
    py::dict f;
    f["sub"] = font_set(16, 14, 12, 10);
    f["main"] = font_set(20, 17, 14, 14);
    return f;
}

// The type of the functions timeit_decorator returns: an ordinary class whose
// instances hold the decorated function in the slot `func` and call it with the
// arguments they receive (so a wrong call raises the function's own TypeError).
// It carries the function's name, docstring and __wrapped__ in its __dict__
// (functools.wraps), binds like a function when placed on a class, and pickles by
// reference to its module and name. Having __get__ and neither __set__ nor
// __delete__, an instance is a routine for inspect (help(), IDEs, documentation
// tools) on every Python version: no functools.partial base, which inspect
// stops counting as a method descriptor from Python 3.13 on.
py::object wrapper_type(py::module_& m) {
    const std::string module_name = py::cast<std::string>(m.attr("__name__"));
    // __call__ hands its arguments over exactly as given (no binding against a
    // signature of its own, so even a keyword named `self` reaches func).
    py::object call = vpy::new_function(
        "__call__", "function_wrapper.__call__", module_name, "Calls func with the arguments given.",
        "($self, /, *args, **kwargs)", true, [](const py::tuple& args, const py::dict& kwargs) -> py::object {
            const py::object func = args[0].attr("func");
            const py::tuple rest = args[py::slice(1, static_cast<py::ssize_t>(args.size()), 1)];
            PyObject* result = PyObject_Call(func.ptr(), rest.ptr(), kwargs.ptr());
            if (!result) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(result);
        });
    py::object cls =
        vpy::ClassBuilder(m, "function_wrapper", "A function wrapped by timeit_decorator; calls pass through unchanged.")
            .attr("__slots__", py::make_tuple("func", "__dict__", "__weakref__"))
            .method("__init__", {vpy::arg("self"), vpy::arg("func")},
                    [](const vpy::Args& a) -> py::object {
                        if (!PyCallable_Check(a["func"].ptr())) throw py::type_error("the first argument must be callable");
                        py::setattr(a["self"], "func", a["func"]);
                        return py::none();
                    })
            .attr("__call__", call)
            .method("__get__", {vpy::arg("self"), vpy::arg("obj"), vpy::arg("objtype", py::none())},
                    [](const vpy::Args& a) -> py::object {
                        if (a["obj"].is_none()) return a["self"];
                        return vpy::import("types").attr("MethodType")(a["self"], a["obj"]);
                    })
            .method("__reduce__", {vpy::arg("self")},
                    [](const vpy::Args& a) -> py::object {
                        // By reference: the module attribute of that name is this object.
                        return a["self"].attr("__name__");
                    })
            .method("__repr__", {vpy::arg("self")},
                    [](const vpy::Args& a) -> py::object {
                        py::object self = a["self"];
                        py::object name = py::getattr(self, "__name__", py::str("wrapper"));
                        return py::str("<function " + vpy::str(name) + " at " +
                                       vpy::str(vpy::format(vpy::builtins().attr("id")(self), "#x")) + ">");
                    })
            .finish();
    // Only timeit_decorator hands out instances; the module does not publish the type.
    py::delattr(m, "function_wrapper");
    return cls;
}

}  // namespace

void bind_setup(py::module_& m) {
    m.attr("palette") = palette();
    m.attr("fontdicts") = fontdicts();

    py::object wrapper_cls = wrapper_type(m);
    vpy::def(m, "timeit_decorator", {vpy::arg("func")},
             [wrapper_cls](const vpy::Args& a) -> py::object {
                 py::object func = a["func"];
                 py::object wrapper = wrapper_cls(func);
                 // `wraps` as the module binds it when the decorator runs.
                 return vpy::this_module().attr("wraps")(func)(wrapper);
             },
             "Returns `func` wrapped in a function that calls it with the arguments it receives and\n"
             "returns its result unchanged. The wrapper takes func's __module__, __name__, __qualname__,\n"
             "__doc__ and __dict__ (functools.wraps), and __wrapped__ refers to func. It reports nothing.");
}

py::object def_timed(py::module_& m, const std::string& name, std::vector<vpy::Param> params, vpy::Impl impl,
                     const std::string& doc) {
    py::object func = vpy::make_function(m, name, name, std::move(params), std::move(impl), doc, false);
    py::object wrapped = m.attr("timeit_decorator")(func);
    // A module-level function carries an (empty) annotations dict; the compiled
    // function has none for functools.wraps to copy, so the wrapper gets it here.
    wrapped.attr("__annotations__") = py::dict();
    m.attr(name.c_str()) = wrapped;
    return wrapped;
}

py::object input_label(py::handle input, const char* fallback) {
    py::object name = py::getattr(input, "name", py::none());
    return name.is_none() ? py::object(py::str(fallback)) : name;
}

void raise_scores_not_numeric(const py::error_already_set& e, py::handle input, const char* fallback) {
    if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw e;
    // The values as one named column, which the binding layer's check reads.
    py::module_ pd = vpy::pandas();
    py::object column;
    if (py::isinstance(input, pd.attr("Series"))) {
        column = input.attr("rename")(input_label(input, fallback));
    } else {
        py::object values = vpy::numpy().attr("asarray")(input);
        if (py::int_(values.attr("ndim")).cast<int>() != 1) throw e;
        column = pd.attr("Series")(values, "name"_a = py::str(fallback), "dtype"_a = values.attr("dtype"),
                                   "copy"_a = false);
    }
    vpy::raise_not_numeric(e, {column});
}

py::object target_column(py::handle input) {
    if (py::hasattr(input, "dtype")) return py::reinterpret_borrow<py::object>(input);
    return vpy::numpy().attr("asarray")(input);
}

void check_targets(py::handle y_true) {
    vpy::check_binary_target(target_column(y_true), input_label(y_true, "y_true"));
}

namespace {

// Whether the targets hold numbers (or nothing): by the dtype, else by what pandas
// infers of the values, so that Python numbers held as objects pass and text fails.
bool targets_are_numbers(py::handle input) {
    py::object types = vpy::pandas().attr("api").attr("types");
    py::object values = vpy::category_values(target_column(input));
    if (vpy::truth(types.attr("is_numeric_dtype")(values))) return true;
    const std::string kind = py::str(types.attr("infer_dtype")(values, "skipna"_a = true));
    return kind == "integer" || kind == "floating" || kind == "mixed-integer-float" || kind == "boolean" ||
           kind == "decimal" || kind == "empty";
}

}  // namespace

void refuse_inputs(const py::error_already_set& e, py::handle y_true, py::handle y_score) {
    if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw e;
    // A frame in place of one column fails for that reason, with its own message.
    vpy::check_one_column(y_true);
    if (!targets_are_numbers(y_true))
        vpy::raise_target_not_numeric(e, target_column(y_true), input_label(y_true, "y_true"));
    if (!y_score.is_none()) {
        vpy::check_one_column(y_score);
        raise_scores_not_numeric(e, y_score, "y_score");
    }
    throw e;
}

void check_chart_inputs(py::handle y_true, py::handle y_score) {
    vpy::check_one_column(y_true);
    py::object target = target_column(y_true);
    py::object label = input_label(y_true, "y_true");
    vpy::refuse_target_kind(target, label);
    vpy::check_target_reads_as_numbers(target, label);
    check_targets(y_true);
    if (y_score.is_none()) return;
    vpy::check_one_column(y_score);
    // Dates and times pass numpy's isfinite, and are drawn or banded as numbers of
    // nanoseconds or fail deep inside a library; complex numbers lose their imaginary
    // part in any conversion to floats: they are no scores, and neither are texts.
    vpy::refuse_not_numbers(target_column(y_score), input_label(y_score, "y_score"));
}

void check_roc_inputs(py::handle y_true, py::handle y_score) {
    py::module_ np = vpy::numpy();
    vpy::read_target(target_column(y_true), input_label(y_true, "y_true"),
                     [&] { return np.attr("isfinite")(np.attr("asarray")(vpy::plain_target_values(y_true))); });
    if (y_score.is_none()) return;
    try {
        np.attr("isfinite")(np.attr("asarray")(vpy::plain_values(y_score)));
    } catch (py::error_already_set& e) {
        raise_scores_not_numeric(e, y_score, "y_score");
    }
}

py::object one_column(py::handle values) {
    vpy::check_one_column(values);
    if (PyObject_HasAttrString(values.ptr(), "columns") && PyObject_HasAttrString(values.ptr(), "iloc"))
        return values.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(0))];
    return py::reinterpret_borrow<py::object>(values);
}

}  // namespace curvebench
