// SampleBalancer: class balancing of feature and target arrays by random
// under-sampling of the goods, or by imbalanced-learn's NearMiss, Tomek links
// and edited nearest neighbours.
#include "velmora/py/pybind.hpp"
#include "holdcut.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

namespace holdcut {

namespace {

constexpr const char* kImblearnHint = "imbalanced-learn required. Install with: pip install imbalanced-learn";

py::object balancer_init(const vpy::Args& a) {
    py::object target_ratio = vpy::as_float(a["target_ratio"], "target_ratio", true);
    py::object random_state = vpy::as_int(a["random_state"], "random_state", true);
    vpy::require_str(a["method"], "method");
    py::object self = a["self"];
    self.attr("method") = a["method"];
    self.attr("target_ratio") = target_ratio;
    self.attr("random_state") = random_state;
    return py::none();
}

// Complex numbers are no feature values: every method refuses a column of them by
// name (the neighbour search would refuse them quoting the array), before any draw.
// Other columns are the method's to read: random under-sampling takes rows whatever
// they hold.
void refuse_complex_features(py::handle X) {
    if (py::isinstance(X, pd().attr("DataFrame"))) {
        py::object labels = X.attr("columns");
        for (py::ssize_t j = 0; j < py::len(labels); ++j) {
            py::object column = X.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
            if (vpy::complex_numbers(column)) vpy::raise_column_not_numeric(column, labels[py::int_(j)]);
        }
        return;
    }
    if (vpy::complex_numbers(X)) {
        py::object name = py::getattr(X, "name", py::none());
        vpy::raise_column_not_numeric(X, name.is_none() ? py::object(py::str("X")) : name);
    }
}

// The target's name in refusals: the series' own name, else "y".
py::object balance_target_label(py::handle y) {
    py::object name = py::getattr(y, "name", py::none());
    return name.is_none() ? py::object(py::str("y")) : name;
}

py::object fit_resample(const vpy::Args& a) {
    py::object self = a["self"], X = a["X"], y = a["y"];
    // The resampled frames keep the caller's labels, which the samplers read as names of one level.
    for (const char* key : {"X", "y"}) {
        const std::string levels =
            vpy::levelled_columns_text(a[key], key, "the balancer reads feature names of one level");
        if (!levels.empty()) throw py::value_error(levels);
    }
    refuse_complex_features(X);
    // Every method counts the rows of each class: a row whose outcome is missing is
    // refused by name, neither dropped without a word nor handed to the sampler.
    // (Flattened first: a target given as a frame of one column is looked at as its values.)
    vpy::refuse_missing_target(np().attr("ravel")(y), balance_target_label(y));
    py::object method = self.attr("method");
    const char* step = nullptr;
    if (vpy::eq(method, py::str("random")))
        step = "_random_undersample";
    else if (vpy::eq(method, py::str("nearmiss")))
        step = "_nearmiss";
    else if (vpy::eq(method, py::str("tomek")))
        step = "_tomek_links";
    else if (vpy::eq(method, py::str("enn")))
        step = "_edited_nn";
    else
        throw py::value_error("Unknown method: " + py::cast<std::string>(vpy::format(method, "")));
    // Through the instance, so that a subclass's step is the one that runs.
    py::object result = self.attr(step)(X, y);
    vpy::expect_exact(result, py::type::of(py::tuple()), "tuple");
    return result;
}

// The 0/1 target of random under-sampling, named by the series' own name, else
// "y": a value other than 0 and 1 (which would belong to neither class and be
// dropped without a word), texts, categories, dates, durations and complex numbers
// are refused with the shared messages; numbers and bools held as objects are read
// by their values. A missing label is fit_resample's to refuse; called by itself
// the step leaves such a row out, as it belongs to neither class.

void check_balance_target(py::handle y) { vpy::check_binary_target(y, balance_target_label(y)); }

// The rows of y labelled `value` (y == value). A missing label of a nullable
// column (pandas' <NA>) belongs to neither class, as NaN and None do: its entry of
// the comparison, missing too, is taken as false.
py::object class_mask(py::handle y, int value) {
    py::object mask = equals(y, py::int_(value));
    if (!py::isinstance<py::array>(mask) && py::hasattr(mask, "dtype") && py::hasattr(mask, "to_numpy") &&
        !py::isinstance(mask.attr("dtype"), np().attr("dtype")))
        return mask.attr("to_numpy")("dtype"_a = vpy::builtins().attr("bool"), "na_value"_a = false);
    return mask;
}

// "Cannot draw 9 good rows (label 0) for 1 bad rows (label 1) at target_ratio 0.1:
// y has only 4 good rows": the counts and the setting, none of the data.
[[noreturn]] void raise_too_few_goods(py::handle n_goods, py::handle n_bads, py::handle ratio, py::ssize_t available) {
    const std::string wanted =
        vpy::truth(ratio) ? " for " + vpy::str(n_bads) + " bad rows (label 1) at target_ratio " + vpy::repr(ratio)
                          : ", as many as the bad rows (label 1), at target_ratio " + vpy::repr(ratio);
    throw py::value_error("Cannot draw " + vpy::str(n_goods) + " good rows (label 0)" + wanted + ": y has only " +
                          std::to_string(available) + " good rows");
}

py::object random_undersample(const vpy::Args& a) {
    py::object self = a["self"], X = a["X"], y = a["y"];
    py::object numpy = np();
    check_balance_target(y);
    py::object good = class_mask(y, 0);
    py::object bad = class_mask(y, 1);
    py::object n_bads = bad.attr("sum")();
    // Rows labelled neither 0 nor 1 belong to neither class; a sample without any
    // row of either class has nothing to balance.
    if (!vpy::truth(n_bads) && !vpy::truth(good.attr("sum")()))
        throw py::value_error("No row of y is labelled 0 (good) or 1 (bad): there is nothing to balance");
    py::object ratio = self.attr("target_ratio");
    py::object n_goods = n_bads;
    // None and 0.0 both mean as many goods as bads.
    if (vpy::truth(ratio)) n_goods = vpy::to_int((n_bads * (py::int_(1) - ratio)) / ratio);

    py::object good_pos = numpy.attr("where")(good)[py::int_(0)];
    py::object bad_pos = numpy.attr("where")(bad)[py::int_(0)];
    // NumPy's process-wide generator: seeded, drawn from and shuffled with, in this order.
    py::object random = numpy.attr("random");
    // More goods than y holds cannot be drawn without replacement: the shortfall is
    // told in the system's words, before the generator is touched (a negative count
    // is left to the draw).
    const py::ssize_t available = static_cast<py::ssize_t>(py::len(good_pos));
    if (vpy::lt(py::int_(available), n_goods)) raise_too_few_goods(n_goods, n_bads, ratio, available);
    random.attr("seed")(self.attr("random_state"));
    py::object drawn = random.attr("choice")(good_pos, "size"_a = n_goods, "replace"_a = false);
    py::object selected = numpy.attr("concatenate")(py::make_tuple(drawn, bad_pos));
    random.attr("shuffle")(selected);

    if (py::isinstance(X, pd().attr("DataFrame")))
        return py::make_tuple(as_taken_rows(X.attr("iloc")[selected].attr("copy")()),
                              as_taken_rows(y.attr("iloc")[selected].attr("copy")()));
    return py::make_tuple(X[selected], y[selected]);
}

// A neighbour-based sampler of imbalanced-learn, made afresh for the call. These
// samplers draw nothing at random and take no seed.
py::object imblearn_resample(const vpy::Args& a, const char* cls_name, py::kwargs kwargs) {
    py::object cls = import_or_hint("imblearn.under_sampling", cls_name, kImblearnHint);
    py::object sampler = cls(**kwargs);
    // Every column of a frame X is a feature of the neighbour search: a label that
    // names several columns is refused.
    vpy::check_unique_labels(a["X"]);
    // A feature column of text fails the search with a text quoting a cell: it is named instead.
    return vpy::read_numbers({a["X"]}, [&] { return sampler.attr("fit_resample")(a["X"], a["y"]); });
}

std::string resample_doc(const char* what) {
    return std::string(what) +
           "\n\nArgs:\n"
           "    X: Features (data frame or array).\n"
           "    y: Target labels, 0 good and 1 bad.\n\n"
           "Returns:\n"
           "    Tuple (X_resampled, y_resampled).";
}

}  // namespace

void bind_balancer(py::module_& m) {
    std::vector<vpy::Param> xy = {vpy::arg("self"), vpy::arg("X"), vpy::arg("y")};
    vpy::ClassBuilder(m, "SampleBalancer",
                      "Class balancing of feature and target arrays.\n\n"
                      "Methods: \"random\" (every bad row kept, good rows drawn at random), \"nearmiss\"\n"
                      "(NearMiss version 1), \"tomek\" (Tomek links) and \"enn\" (edited nearest\n"
                      "neighbours), the last three from imbalanced-learn.\n\n"
                      "Attributes:\n"
                      "    method: Balancing method.\n"
                      "    target_ratio: Bad share wanted by \"random\" (None or 0.0: as many goods as bads).\n"
                      "    random_state: Seed of \"random\", which reseeds NumPy's global generator at\n"
                      "        every call; the neighbour-based methods are deterministic.")
        .method("__init__",
                {vpy::arg("self"), vpy::arg("method", "random"), vpy::arg("target_ratio", py::none()),
                 vpy::arg("random_state", py::none())},
                balancer_init,
                "Initialize SampleBalancer.\n\n"
                "Args:\n"
                "    method: \"random\", \"nearmiss\", \"tomek\" or \"enn\".\n"
                "    target_ratio: Bad share wanted by \"random\".\n"
                "    random_state: Random seed.")
        .method("fit_resample", xy, fit_resample,
                "Balance the classes with the balancer's method.\n\n"
                "Args:\n"
                "    X: Features (data frame or array).\n"
                "    y: Target labels, 0 good and 1 bad.\n\n"
                "Returns:\n"
                "    Tuple (X_resampled, y_resampled).\n\n"
                "Raises:\n"
                "    ValueError: If the method is not one of the four.")
        .method("_random_undersample", xy, random_undersample,
                resample_doc("Keep every bad row and draw good rows at random."))
        .method("_nearmiss", xy,
                [](const vpy::Args& a) { return imblearn_resample(a, "NearMiss", py::dict("version"_a = 1)); },
                resample_doc("Under-sample with NearMiss (version 1)."))
        .method("_tomek_links", xy, [](const vpy::Args& a) { return imblearn_resample(a, "TomekLinks", {}); },
                resample_doc("Clean with Tomek links."))
        .method("_edited_nn", xy,
                [](const vpy::Args& a) { return imblearn_resample(a, "EditedNearestNeighbours", {}); },
                resample_doc("Clean with edited nearest neighbours."))
        .finish();
}

}  // namespace holdcut
