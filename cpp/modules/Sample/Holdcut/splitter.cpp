// Holdcutter: training and test parts through scikit-learn's train_test_split,
// stratified on the target unless told otherwise.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "holdcut.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/sequence.hpp"

#include <cmath>
#include <string>

namespace holdcut {

namespace {

// The test fraction of one split: the argument, else the splitter's setting as a float.
py::object test_fraction(const vpy::Args& a, const py::object& given) {
    if (!given.is_none()) return given;
    return vpy::to_float(a["self"].attr("test_size"));
}

py::object call_split(const py::object& self, py::handle X, py::handle y, const py::object& fraction,
                      py::handle labels) {
    return vpy::this_module().attr("train_test_split")(X, y, "test_size"_a = fraction,
                                                       "random_state"_a = self.attr("random_state"),
                                                       "stratify"_a = labels);
}

std::string rows_text(long long n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

// Why train_test_split refused a split, told with the names of the call: `sample`
// ("df", "X") holds the rows, `target` ("target column 'bad'", "y") the labels `y`,
// which stratify the split when `stratified`. Raised with the library's error type;
// a reason not found here leaves the library's own error.
[[noreturn]] void raise_split_problem(const py::error_already_set& e, const std::string& sample,
                                      const std::string& target, py::handle y, const py::object& fraction,
                                      bool stratified) {
    if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw e;
    std::string text;
    try {
        const long long n = static_cast<long long>(py::len(y));
        const double f = PyFloat_Check(fraction.ptr()) ? vpy::as_double(fraction) : -1.0;
        const bool share = f > 0.0 && f < 1.0;
        // train_test_split's own sizes: the test part rounded up, the training part the rest.
        const long long n_test = share ? static_cast<long long>(std::ceil(f * static_cast<double>(n))) : 0;
        const long long n_train = n - n_test;
        const std::string size = "test_size " + vpy::repr(fraction);
        if (share && n_train <= 0) {
            text = sample + " has " + rows_text(n) + ": " + size + " leaves no row for the training part";
        } else if (stratified) {
            py::object labels = pd().attr("Series")(y, "copy"_a = false);
            if (vpy::truth(labels.attr("isna")().attr("any")())) {
                text = target + " holds missing values: a stratified split needs a label in every row";
            } else {
                const std::string kind = vpy::str(pd().attr("api").attr("types").attr("infer_dtype")(labels, "skipna"_a = true));
                if (kind.rfind("mixed", 0) == 0) {
                    text = target + " holds labels of different types, which a stratified split cannot sort";
                } else {
                    py::object counts = labels.attr("value_counts")();
                    const long long least = py::cast<long long>(counts.attr("min")());
                    const long long classes = static_cast<long long>(py::len(counts));
                    if (least < 2) {
                        text = target + " has only " + rows_text(least) + " labelled " +
                               vpy::str(counts.attr("idxmin")()) +
                               ": a stratified split needs at least 2 rows of each label";
                    } else if (share && (n_test < classes || n_train < classes)) {
                        const bool test = n_test < classes;
                        text = size + " gives " + (test ? "a test" : "a training") + " part of " +
                               rows_text(test ? n_test : n_train) + ", fewer than the " + std::to_string(classes) +
                               " labels of " + target + " that a stratified split puts in each part";
                    }
                }
            }
        }
    } catch (py::error_already_set&) {
        throw e;  // labels that cannot be looked at are told by the library's own error
    }
    if (text.empty()) throw e;
    if (e.matches(PyExc_TypeError)) throw py::type_error(text);
    throw py::value_error(text);
}

// The labels of a split may be of any kind (numbers, texts, categories, dates), but
// complex numbers are no labels to sort or count: refused by name, with the target's
// shared message, before anything is split (the library's refusal quotes them).
void refuse_complex_labels(py::handle y, py::handle label) {
    if (vpy::complex_numbers(y)) vpy::refuse_target_kind(y, label);
}

py::object splitter_init(const vpy::Args& a) {
    py::float_ test_size(vpy::as_double(a["test_size"]));
    py::object random_state = vpy::as_int(a["random_state"], "random_state", true);
    py::bool_ stratify(vpy::truth(a["stratify"]));
    py::object self = a["self"];
    self.attr("test_size") = test_size;
    self.attr("random_state") = random_state;
    self.attr("stratify") = stratify;
    self.attr("train_index_") = py::none();
    self.attr("test_index_") = py::none();
    return py::none();
}

py::object split(const vpy::Args& a) {
    py::object given = vpy::as_float(a["test_size"], "test_size", true);
    py::object flag = vpy::as_opt_bool(a["stratify"], "stratify");
    py::object self = a["self"];
    py::object fraction = test_fraction(a, given);
    if (flag.is_none()) {
        flag = self.attr("stratify");
        vpy::expect_exact(flag, py::type::of(py::bool_()), "bool");
    }
    py::object y = a["y"];
    py::object y_name = py::getattr(y, "name", py::none());
    refuse_complex_labels(y, y_name.is_none() ? py::object(py::str("y")) : y_name);
    // The labels by their values: nullable numbers and bools as floats (a missing one as
    // NaN, which the split refuses as it refuses a missing float), numbers held as
    // objects as numbers; labels of other kinds as they are.
    py::object labels_array = np().attr("array")(vpy::plain_values(y));
    py::object labels = py::none();
    py::tuple parts;
    try {
        // A target of a single class is split without stratification.
        if (vpy::truth(flag) && py::len(np().attr("unique")(labels_array)) > 1) labels = labels_array;
        parts = py::tuple(call_split(self, a["X"], y, fraction, labels));
    } catch (py::error_already_set& e) {
        raise_split_problem(e, "X", "y", y, fraction, vpy::truth(flag));
    }
    for (py::handle part : parts) as_taken_rows(py::reinterpret_borrow<py::object>(part));
    return parts;
}

py::object split_df(const vpy::Args& a) {
    py::object given = vpy::as_float(a["test_size"], "test_size", true);
    vpy::require_str(a["target"], "target");
    vpy::require_list(a["exclude_cols"], "exclude_cols", true);
    py::object self = a["self"], df = a["df"], target = a["target"];
    py::object fraction = test_fraction(a, given);

    // A new list: the caller's exclusion list is never extended.
    py::list excluded;
    const py::object& exclude_cols = a["exclude_cols"];
    if (!exclude_cols.is_none())
        for (py::handle c : exclude_cols) excluded.append(c);
    excluded.append(target);
    py::list features;
    for (py::handle c : df.attr("columns")) {
        int found = PySequence_Contains(excluded.ptr(), c.ptr());
        if (found < 0) throw py::error_already_set();
        if (!found) features.append(c);
    }

    // The features are read together: a label among them that names several columns
    // is refused (an excluded one is not read).
    py::object X = vpy::select_columns(df, features);
    py::object y = vpy::frame_column(df, target);
    refuse_complex_labels(y, target);
    py::object labels = vpy::truth(self.attr("stratify")) ? y : py::object(py::none());
    py::object split_parts;
    try {
        split_parts = call_split(self, X, y, fraction, labels);
    } catch (py::error_already_set& e) {
        raise_split_problem(e, "df", "target column '" + vpy::str(target) + "'", y, fraction, !labels.is_none());
    }
    std::vector<py::object> parts = vpy::unpack(split_parts, 4);

    py::object train = parts[0].attr("copy")();
    train.attr("__setitem__")(target, parts[2]);
    py::object test = parts[1].attr("copy")();
    test.attr("__setitem__")(target, parts[3]);
    return py::make_tuple(as_taken_rows(train), as_taken_rows(test));
}

}  // namespace

void bind_splitter(py::module_& m) {
    vpy::ClassBuilder(m, "Holdcutter",
                      "Train/test splitter for modelling samples.\n\n"
                      "Cuts a sample into a training part and a test part with scikit-learn's\n"
                      "train_test_split, stratified on the target by default.\n\n"
                      "Attributes:\n"
                      "    test_size: Fraction of the rows that goes to the test part.\n"
                      "    random_state: Seed of every split (None: a fresh random split each call).\n"
                      "    stratify: Whether splits stratify on the target unless told otherwise.\n"
                      "    train_index_: Always None.\n"
                      "    test_index_: Always None.")
        .method("__init__",
                {vpy::arg("self"), vpy::arg("test_size", 0.3), vpy::arg("random_state", py::none()),
                 vpy::arg("stratify", true)},
                splitter_init,
                "Initialize Holdcutter.\n\n"
                "Args:\n"
                "    test_size: Fraction of the rows for the test part.\n"
                "    random_state: Seed handed to train_test_split (an int or None).\n"
                "    stratify: Whether to stratify on the target.")
        .method("split",
                {vpy::arg("self"), vpy::arg("X"), vpy::arg("y"), vpy::arg("test_size", py::none()),
                 vpy::arg("stratify", py::none())},
                split,
                "Split features and target.\n\n"
                "Args:\n"
                "    X: Features (data frame or two-dimensional array).\n"
                "    y: Target (series or one-dimensional array).\n"
                "    test_size: Test fraction for this split (default: the splitter's).\n"
                "    stratify: True, False or None (None: the splitter's setting). A target with a\n"
                "        single class is split without stratification.\n\n"
                "Returns:\n"
                "    Tuple (X_train, X_test, y_train, y_test).")
        .method("split_df",
                {vpy::arg("self"), vpy::arg("df"), vpy::arg("target"), vpy::names_arg("exclude_cols", py::none()),
                 vpy::arg("test_size", py::none())},
                split_df,
                "Split a data frame with a target column.\n\n"
                "Args:\n"
                "    df: The sample.\n"
                "    target: Name of the target column.\n"
                "    exclude_cols: Columns left out of both parts (a list or None).\n"
                "    test_size: Test fraction for this split (default: the splitter's).\n\n"
                "Returns:\n"
                "    Tuple (train_df, test_df): the remaining columns in df's order, the target last,\n"
                "    rows under their index labels from df.")
        .finish();
}

}  // namespace holdcut
