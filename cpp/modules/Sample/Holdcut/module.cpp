// Velmora.Sample.Holdcut: train/test splits stratified on the target, the scan
// of split seeds, random and rebalanced row samples of a frame, and class
// balancing of feature and target arrays.
//
// Loading, in order: pandas, numpy, the typing names, train_test_split, the
// performance evaluator of the gains module and get_feature_names of the
// utility module; then select_sample_seed and the three classes. tqdm and
// imbalanced-learn are imported only by the calls that need them. Loading
// changes no process-wide setting.
#include "velmora/py/pybind.hpp"
#include "holdcut.hpp"
#include "velmora/py/imports.hpp"

#include <string>

namespace holdcut {

py::object pd() { return vpy::this_module().attr("pd"); }
py::object np() { return vpy::this_module().attr("np"); }

py::object as_taken_rows(py::object taken) {
    if (!py::hasattr(taken, "index") || !py::hasattr(taken, "iloc")) return taken;
    py::object index = taken.attr("index");
    if (!py::isinstance(index, pd().attr("RangeIndex"))) return taken;
    taken.attr("index") = pd().attr("Index")(index.attr("to_numpy")(), "name"_a = index.attr("name"));
    return taken;
}

py::object import_or_hint(const char* module, const char* name, const char* hint) {
    try {
        return vpy::import_from(module, name);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        py::object err = py::reinterpret_borrow<py::object>(PyExc_ImportError)(py::str(hint));
        py::object context = e.value();
        PyException_SetContext(err.ptr(), context.release().ptr());
        // Restored as it is: PyErr_SetObject would replace the context with an
        // exception the caller happens to be handling.
        Py_INCREF(PyExc_ImportError);
        PyErr_Restore(PyExc_ImportError, err.release().ptr(), nullptr);
        throw py::error_already_set();
    }
}

}  // namespace holdcut

PYBIND11_MODULE(Holdcut, m) {
    m.doc() = "Sampling classes for credit modeling.\n\n"
              "Holdcutter splits a modelling sample into training and test parts stratified on the\n"
              "target; select_sample_seed measures a model on the split of every seed of a range;\n"
              "StratifiedSampler draws random row samples and rebalances the bad rate of a frame;\n"
              "SampleBalancer balances the classes of feature and target arrays.";

    m.attr("pd") = vpy::pandas();
    m.attr("np") = vpy::numpy();
    py::module_ typing = vpy::import("typing");
    for (const char* name : {"Union", "Optional", "List", "Dict", "Any", "Tuple"}) m.attr(name) = typing.attr(name);
    m.attr("train_test_split") = vpy::import_from("sklearn.model_selection", "train_test_split");
    m.attr("PerformanceEvaluator") = vpy::import_from("Velmora.Eval.Gainsmith", "PerformanceEvaluator");
    m.attr("get_feature_names") = vpy::import_from("Velmora.Core.utils", "get_feature_names");

    holdcut::bind_seed_scan(m);
    holdcut::bind_splitter(m);
    holdcut::bind_sampler(m);
    holdcut::bind_balancer(m);
}
