// Velmora.Core.utils: the package's small utility services used by the gains,
// WOE, model and sampling modules.
#include "velmora/py/pybind.hpp"
#include "velmora/kernels/woe.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/paths.hpp"
#include "velmora/py/signature.hpp"

namespace {

using velmora::kernels::iv_from_shares;
using velmora::kernels::woe_from_shares;

using ShareKernel = void (*)(const double*, const double*, std::size_t, double*);

// One value per row of `data`, as a Series on data's index.
py::object per_bin(const vpy::Args& a, ShareKernel kernel) {
    // calc_woe and calc_iv both run this body and differ only in the kernel they pass. The column
    // labels come from the caller, so a label that data lacks raises here, before any result is
    // allocated.
    py::object data = a["data"];
    vpy::DoubleColumn bad = vpy::read_doubles(data[a["bad_pct"]]);
    vpy::DoubleColumn good = vpy::read_doubles(data[a["good_pct"]]);
    // One size serves both inputs and the result, since the two columns come from the same frame
    // and so have equal length.
    auto out = vpy::new_doubles(bad.size);
    // The result's buffer is taken while the GIL is held (mutable_data() reads the array's flags).
    double* dst = out.mutable_data();
    {
        // Plain arrays only: the two columns are held by `bad`/`good`, the result by `out`.
        py::gil_scoped_release release;
        // The kernel gets only raw pointers and a count and touches no Python object, which is
        // what lets it run without the GIL.
        kernel(bad.data, good.data, static_cast<std::size_t>(bad.size), dst);
    }
    // The kernel works by position. Putting data's own index back on lets the result be assigned
    // to data as a new column, with each value on its own row.
    return vpy::make_series(out, data.attr("index"));
}

// Tries one source of names after another and returns the first that is present and not None, so
// the order of the probes decides which wins. For a wrapper with an `estimator` the answer is
// entirely the inner model's: the recursive call either returns names or raises, and the later
// probes are not tried on the wrapper.
py::object feature_names(py::handle model) {
    // scikit-learn style estimators (and wrappers that forward the attribute).
    for (const char* attr : {"feature_names_in_", "feature_name_", "feature_names"}) {
        // hasattr also reports false when a property raises, so an estimator that refuses the
        // attribute before fitting simply moves on to the next probe.
        if (py::hasattr(model, attr)) {
            py::object names = model.attr(attr);
            // None means the model was fitted without names, so the search goes on. An array or
            // tuple becomes a new list, while an existing list is handed on as the same object.
            if (!names.is_none()) return py::list(names);
        }
    }
    // A calibrated model: ask the estimator it wraps.
    if (py::hasattr(model, "estimator") && !model.attr("estimator").is_none())
        return feature_names(model.attr("estimator"));
    if (py::hasattr(model, "get_booster")) {
        py::object names = model.attr("get_booster")().attr("feature_names");
        if (!names.is_none()) return py::list(names);
    }
    if (py::hasattr(model, "booster_")) return py::list(model.attr("booster_").attr("feature_name")());
    // Here `feature_name` is a method and is called, unlike the attributes in the loop above,
    // which are read as values.
    if (py::hasattr(model, "feature_name")) return py::list(model.attr("feature_name")());
    // Reached when no probe gave names; Python sees a ValueError that names the model's type.
    throw py::value_error("Cannot find the input feature names of the model of type " +
                          std::string(Py_TYPE(model.ptr())->tp_name));
}

}  // namespace

PYBIND11_MODULE(utils, m) {
    m.doc() = "Utility services shared by the Velmora modules: WOE and IV columns, model files, "
              "feature names and folders.";

    // For example, a bin with bad share 0.3 and good share 0.1 gives ln(3), about 1.0986.
    vpy::def(m, "calc_woe", {vpy::arg("data"), vpy::arg("bad_pct"), vpy::arg("good_pct")},
             [](const vpy::Args& a) { return per_bin(a, woe_from_shares); },
             "Weight of evidence of each bin of `data`: ln(bad share / good share), where `bad_pct` and\n"
             "`good_pct` name the columns holding each bin's share of all bads and of all goods.\n"
             "Returns a Series aligned with data's rows. A bin with no bads gives -inf, one with no\n"
             "goods +inf, and 0/0 gives NaN.");

    // The same bin, 0.3 against 0.1, contributes 0.2 * 1.0986, about 0.2197. Both factors change
    // sign together, so swapping the shares gives the same value.
    vpy::def(m, "calc_iv", {vpy::arg("data"), vpy::arg("bad_pct"), vpy::arg("good_pct")},
             [](const vpy::Args& a) { return per_bin(a, iv_from_shares); },
             "Information-value contribution of each bin of `data`:\n"
             "(bad share - good share) * ln(bad share / good share), as a Series aligned with data's rows.");

    vpy::def(m, "save_model", {vpy::arg("model"), vpy::arg("path")},
             [](const vpy::Args& a) -> py::object {
                 // Checked before the open, so a refused path neither creates nor empties a file.
                 vpy::require_path(a["path"], "path");
                 py::object f = vpy::builtins().attr("open")(a["path"], "wb");
                 try {
                     // The highest protocol depends on the running Python, so an older interpreter
                     // may be unable to read the file.
                     vpy::import("pickle").attr("dump")(a["model"], f, "protocol"_a = vpy::import("pickle").attr("HIGHEST_PROTOCOL"));
                 } catch (...) {
                     // Stands in for Python's `with`: the file is closed on failure too, and the
                     // pickling error then goes on to the caller.
                     f.attr("close")();
                     throw;
                 }
                 // Closing flushes buffered bytes and can itself fail, on a full disk for
                 // instance. It stays outside the try so that such an error reaches the caller and
                 // close is not called a second time.
                 f.attr("close")();
                 return py::none();
             },
             "Stores a fitted model in the file `path` with pickle; load_model gives it back.");

    vpy::def(m, "load_model", {vpy::arg("path")},
             [](const vpy::Args& a) -> py::object {
                 vpy::require_path(a["path"], "path");
                 py::object f = vpy::builtins().attr("open")(a["path"], "rb");
                 // Declared outside the try so that the loaded object outlives it and the file can
                 // be closed before returning.
                 py::object model;
                 try {
                     // Pickle stores classes by module and name, so the library that defines the
                     // model must be importable here.
                     model = vpy::import("pickle").attr("load")(f);
                 } catch (...) {
                     f.attr("close")();
                     throw;
                 }
                 f.attr("close")();
                 return model;
             },
             "Reads a model stored by save_model (or any pickled estimator) from `path`.\n\n"
             "Warning: loading unpickles the file, which can run arbitrary code. Only load model\n"
             "files that come from a trusted source.");

    vpy::def(m, "get_feature_names", {vpy::arg("model")},
             [](const vpy::Args& a) { return feature_names(a["model"]); },
             "The input column names of a fitted model, in the model's order (scikit-learn,\n"
             "LightGBM, XGBoost and calibrated wrappers of them).");

    vpy::def(m, "mkdir_if_not_exist", {vpy::arg("path")},
             [](const vpy::Args& a) -> py::object {
                 vpy::require_path(a["path"], "path");
                 // An existing folder is accepted without a separate check beforehand, but a path
                 // that is an existing file still raises.
                 vpy::import("os").attr("makedirs")(a["path"], "exist_ok"_a = true);
                 return py::none();
             },
             "Creates the folder `path` (and its parents) unless it exists.");
}
