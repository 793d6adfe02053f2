// get_decision_tree_binning_edges: inner cut points of one feature read from the
// split thresholds of a small classification tree fitted against a 0/1 target.
#include "velmora/py/pybind.hpp"
#include "cutwright.hpp"
#include "bin_columns.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/feature_checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/sample_checks.hpp"
#include "velmora/py/signature.hpp"

#include <utility>

namespace cutwright {

namespace {

// A series' name; None for anything else.
py::object series_name(py::handle values) {
    if (!py::isinstance(values, vpy::pandas().attr("Series"))) return py::none();
    return values.attr("name");
}

// "column 'x'" for a series named x, else the argument's name.
std::string subject_of(py::handle values, const char* argument) {
    py::object name = series_name(values);
    return name.is_none() ? std::string(argument) : "column '" + vpy::str(name) + "'";
}

// Whether `values` are dates without a time zone (numpy's datetime64), which the tree
// reads as numbers: their nanoseconds.
bool plain_dates(py::handle values) {
    py::object dtype = py::getattr(values, "dtype", py::none());
    return py::isinstance(dtype, vpy::numpy().attr("dtype")) && vpy::str(dtype.attr("kind")) == "M";
}

// Numbers or bools held as objects (a series or a numpy array of objects) as the plain
// column of their values; anything else as it is.
py::object objects_as_plain(py::handle values) {
    py::object dtype = py::getattr(values, "dtype", py::none());
    if (py::isinstance(dtype, vpy::numpy().attr("dtype")) && vpy::str(dtype.attr("kind")) == "O")
        return vpy::plain_values(values);
    return py::reinterpret_borrow<py::object>(values);
}

// `values` as one column: a frame of one column, or a one-dimensional array (or an
// array of one column laid out n x 1); a frame or an array of several columns is
// refused with the binding layer's ValueError.
void one_column(py::handle values) {
    vpy::check_one_column(values);
    if (!py::isinstance<py::array>(values)) return;
    py::array arr = py::reinterpret_borrow<py::array>(values);
    if (arr.ndim() > 1 && arr.size() != arr.shape(0))
        throw py::value_error("expected one column of values, got an array of shape " +
                              vpy::repr(values.attr("shape")));
}

py::object tree_edges(const vpy::Args& a) {
    // Imported on every call: loading the module does not need scikit-learn.
    py::object tree_class = vpy::import_from("sklearn.tree", "DecisionTreeClassifier");
    py::module_ pd = vpy::pandas();
    py::module_ np = vpy::numpy();
    py::module_ builtins = vpy::builtins();

    py::object feature = a["feature"];
    // One column each: a frame of several columns (a label that names two) is refused
    // by name before it is paired with the other argument.
    one_column(feature);
    one_column(a["target"]);
    // A frame of one column is that column, an array of one column laid out n x 1 its values.
    py::object target = a["target"];
    for (py::object* v : {&feature, &target}) {
        if (py::isinstance(*v, pd.attr("DataFrame")))
            *v = v->attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)];
        else if (py::isinstance<py::array>(*v) && py::reinterpret_borrow<py::array>(*v).ndim() > 1)
            *v = np.attr("ravel")(*v);
        else if (py::isinstance<py::list>(*v) || py::isinstance<py::tuple>(*v))
            *v = np.attr("asarray")(*v);  // compared with the marker value by value
    }
    // Two series meet by row label: two without a label in common would leave no row
    // to fit, which is no feature without variance.
    py::object series_type = pd.attr("Series");
    if (py::isinstance(feature, series_type) && py::isinstance(target, series_type) && py::len(feature) > 0 &&
        py::len(target) > 0 && py::len(feature.attr("index").attr("intersection")(target.attr("index"))) == 0)
        throw py::value_error(subject_of(feature, "feature") + " and " + subject_of(target, "target") +
                              " share no row label: the rows of a feature and its target are paired by label");
    // Two series of different row labels are paired by label, which a label repeated on either
    // side leaves ambiguous (pandas' reindexing error): refused naming the series and the label.
    if (py::isinstance(feature, series_type) && py::isinstance(target, series_type) &&
        !vpy::truth(feature.attr("index").attr("equals")(target.attr("index")))) {
        for (const auto& [side, role] : {std::pair<py::object*, const char*>{&feature, "feature"}, {&target, "target"}}) {
            py::object index = side->attr("index");
            if (vpy::truth(index.attr("is_unique"))) continue;
            py::list repeated = index[index.attr("duplicated")()].attr("tolist")();  // the interpreter's values
            throw py::value_error(subject_of(feature, "feature") + " and " + subject_of(target, "target") +
                                  " cannot be paired by row label: " + subject_of(*side, role) + " repeats the label " +
                                  vpy::repr(repeated[py::int_(0)]));
        }
    }
    // No row, no tree (and no smallest or largest value to give instead).
    vpy::require_rows(feature, subject_of(feature, "feature"));
    vpy::require_rows(target, subject_of(target, "target"));
    // Dates with a time zone, durations and periods are no numbers to cut: refused by the
    // column's name and dtype (dates without a zone are read as their nanoseconds).
    if (vpy::dates_or_times(feature) && !plain_dates(feature))
        throw py::type_error(subject_of(feature, "feature") + " is not numeric (dtype " +
                             vpy::str(feature.attr("dtype")) + ")");
    // The columns' labels, for a message that names them: a series' name.
    py::object feature_label = series_name(feature);
    py::object target_label = series_name(target);
    py::object marker = a["missing_ref_value"];
    py::object spec_values = a["spec_values"];
    const bool use_marker = vpy::truth(marker);

    // Values equal to the missing-value marker take no part in the fit.
    if (use_marker) {
        py::object is_marker =
            py::reinterpret_steal<py::object>(PyObject_RichCompare(feature.ptr(), marker.ptr(), Py_EQ));
        if (!is_marker) throw py::error_already_set();
        // A series of numbers keeps its row labels, so that it meets the target by label
        // as it does without a marker (a missing value of a nullable series is no marker).
        // Other columns meet numpy's refusal of a NaN among them, as before.
        if (py::isinstance(feature, series_type) &&
            vpy::truth(vpy::import("pandas.api.types").attr("is_numeric_dtype")(feature)))
            feature = feature.attr("mask")(is_marker.attr("fillna")(false));
        else
            feature = np.attr("where")(is_marker, np.attr("nan"), feature);
    }
    // A target other than 0/1 is refused before the tree is fitted (by its series' name).
    py::object target_name = py::getattr(target, "name", py::none());
    vpy::check_binary_target(target, target_name.is_none() ? py::object(py::str("target")) : target_name);
    // Numbers or bools held as objects: the tree is fitted on the plain column of their values.
    target = objects_as_plain(target);
    py::dict columns;
    columns["feature"] = feature;
    columns["target"] = target;
    py::object frame = pd.attr("DataFrame")(columns).attr("dropna")();
    if (py::len(spec_values) > 0)
        frame = frame[frame["feature"].attr("isin")(spec_values).attr("__invert__")()];
    py::object feature_clean = frame["feature"];
    py::object target_clean = frame["target"];
    // Texts are no numbers, not even texts of numbers (which the tree would read as
    // numbers): refused as the tree refuses other texts, by the column's name and dtype.
    if (vpy::holds_text(feature_clean))
        throw py::type_error((feature_label.is_none() ? std::string("feature")
                                                       : "column '" + vpy::str(feature_label) + "'") +
                              " is not numeric (dtype " + vpy::str(feature_clean.attr("dtype")) + ")");

    if (py::int_(feature_clean.attr("nunique")()).cast<long long>() <= 1) {
        vpy::log_info(vpy::this_module().attr("logger"), "警告: 特征方差为0，无法分箱");
        py::list ends;
        ends.append(feature_clean.attr("min")());
        ends.append(feature_clean.attr("max")());
        return ends;
    }

    py::object model = tree_class("max_leaf_nodes"_a = a["max_leaf_nodes"], "min_samples_leaf"_a = a["min_samples_leaf"],
                                  "random_state"_a = a["random_state"]);
    // A copy: pandas 3 hands out read-only arrays, and scikit-learn's finiteness check of
    // a float32 feature (which the tree takes as it is) refuses them.
    py::object values = np.attr("array")(feature_clean.attr("values"), "copy"_a = true);
    py::object x = np.attr("reshape")(values, py::make_tuple(-1, 1));
    py::object named_feature = feature_clean.attr("rename")(feature_label);
    const vpy::SampleParts sample = vpy::tree_sample(named_feature, target_clean, target_label);
    // A value beyond float32's range is refused before the tree casts it (numpy would
    // warn of the overflow first).
    vpy::check_feature_columns(sample, true);
    try {
        model.attr("fit")(x, target_clean.attr("values"));
    } catch (py::error_already_set& e) {
        // A value the tree cannot take (infinite, a text), or a target of values that are
        // not classes, is told by column instead of in the library's words.
        vpy::raise_sample_problem(e, sample);
    }
    py::object threshold = model.attr("tree_").attr("threshold");
    py::object is_split =
        py::reinterpret_steal<py::object>(PyObject_RichCompare(threshold.ptr(), py::int_(-2).ptr(), Py_NE));
    if (!is_split) throw py::error_already_set();
    py::object edges = builtins.attr("sorted")(threshold[is_split]);
    edges = builtins.attr("sorted")(builtins.attr("set")(edges));
    if (use_marker) {
        edges.attr("append")(marker);
        edges = builtins.attr("sorted")(builtins.attr("set")(edges));
    }
    return edges;
}

}  // namespace

void bind_tree_edges(py::module_& m) {
    vpy::def(m, "get_decision_tree_binning_edges",
             {vpy::arg("feature"), vpy::arg("target"), vpy::arg("max_leaf_nodes", 5), vpy::arg("min_samples_leaf", 0.05),
              vpy::arg("random_state", 42), vpy::arg("missing_ref_value", py::none()),
              vpy::arg("spec_values", py::list())},
             tree_edges,
             "Inner cut points of `feature` from a decision tree fitted against `target` (at most\n"
             "`max_leaf_nodes` leaves of at least `min_samples_leaf` rows or share of rows), ascending.\n"
             "Rows with a missing value, the value `missing_ref_value` (when truthy) or a value in\n"
             "`spec_values` are left out of the fit; a truthy `missing_ref_value` is added as an edge.\n"
             "A feature with at most one distinct value gives [min, max]. A feature or target without rows\n"
             "is refused, as are dates with a time zone, durations and periods (dates without a zone\n"
             "are cut on their integer values in the column's unit: nanoseconds, or microseconds where\n"
             "pandas 3 reads dates in microseconds).");
}

}  // namespace cutwright
