// StratifiedSampler: random row samples of a frame, and samples whose bad rate is
// moved towards a target by undersampling the goods, oversampling the bads or SMOTE.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "holdcut.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

namespace holdcut {

namespace {

constexpr const char* kSmoteHint = "imbalanced-learn required for SMOTE. Install with: pip install imbalanced-learn";

// Rows of `df` whose target equals `value` (by value: 0.0 and False count as 0).
py::object class_rows(const py::object& df, const py::object& target, int value) {
    return df[equals(vpy::frame_column(df, target), py::int_(value))];
}

// A frame whose target holds one class (every row bad, or every row good) has no
// rows of the other class to draw from: "target column 'bad' has only one class: 1;
// balancing needs both bads (1) and goods (0)", `present` the class there is.
[[noreturn]] void raise_one_class(const py::object& target, int present) {
    throw py::value_error("target column '" + vpy::str(target) + "' has only one class: " + std::to_string(present) +
                          "; balancing needs both bads (1) and goods (0)");
}

py::object concat_shuffled(const py::object& self, const py::object& first, const py::object& second) {
    py::list parts;
    parts.append(first);
    parts.append(second);
    return as_taken_rows(
        pd().attr("concat")(parts).attr("sample")("frac"_a = 1, "random_state"_a = self.attr("random_state")));
}

py::object sampler_init(const vpy::Args& a) {
    py::object target_rate = vpy::as_float(a["target_rate"], "target_rate", true);
    py::object random_state = vpy::as_int(a["random_state"], "random_state", true);
    py::object self = a["self"];
    self.attr("target_rate") = target_rate;
    self.attr("random_state") = random_state;
    self.attr("original_rate_") = py::none();
    return py::none();
}

py::object sample(const vpy::Args& a) {
    py::object n_samples = vpy::as_int(a["n_samples"], "n_samples", true);
    py::object sample_frac = vpy::as_float(a["sample_frac"], "sample_frac", true);
    vpy::require_str(a["target"], "target");
    py::object df = a["df"];
    // The draw does not read the target, but the sample is a modelling sample of the
    // sampler's 0/1 target: a column of other values, or of no numbers, is refused with
    // the shared message, as balance refuses it (a missing value passes).
    vpy::checked_target_column(df, a["target"]);
    py::object random_state = a["self"].attr("random_state");
    if (!sample_frac.is_none())
        return as_taken_rows(df.attr("sample")("frac"_a = sample_frac, "random_state"_a = random_state));
    if (!n_samples.is_none()) {
        // More rows than df holds cannot be drawn without replacement: told with the
        // counts, where pandas speaks of a population (or of numpy's `a`, for no rows).
        const py::ssize_t n_rows = py::len(df);
        if (vpy::lt(py::int_(n_rows), n_samples)) {
            vpy::require_rows(df, "df");
            throw py::value_error("Cannot draw " + vpy::str(n_samples) + " rows without replacement: df has only " +
                                  std::to_string(n_rows) + (n_rows == 1 ? " row" : " rows"));
        }
        return as_taken_rows(df.attr("sample")("n"_a = n_samples, "random_state"_a = random_state));
    }
    return df.attr("copy")();
}

py::object balance(const vpy::Args& a) {
    vpy::require_str(a["target"], "target");
    vpy::require_str(a["method"], "method");
    py::object self = a["self"], df = a["df"], target = a["target"];
    // A value other than 0 and 1 would belong to neither class and leave the sample
    // without a word; texts, categories, dates, durations and complex numbers would
    // average to no rate: all refused by name. A missing value passes (in no class).
    py::object col = vpy::checked_target_column(df, target);
    // A frame without rows has no bad rate to move: refused before the rate is kept.
    vpy::require_rows(df, "df");
    self.attr("original_rate_") = vpy::target_mean(col, target);
    const std::string method = py::cast<std::string>(a["method"]);
    // Through the instance, so that a subclass's step is the one that runs.
    if (method == "undersample") return self.attr("_undersample")(df, target);
    if (method == "oversample") return self.attr("_oversample")(df, target);
    if (method == "smote") return self.attr("_smote")(df, target);
    throw py::value_error("Unknown method: " + method);
}

py::object undersample(const vpy::Args& a) {
    vpy::require_str(a["target"], "target");
    py::object self = a["self"], df = a["df"], target = a["target"];
    py::object goods = class_rows(df, target, 0);
    py::object bads = class_rows(df, target, 1);
    py::object random_state = self.attr("random_state");
    py::object target_rate = self.attr("target_rate");
    py::object drawn;
    if (!target_rate.is_none()) {
        // n_bads * (1 - rate) / rate in the interpreter's arithmetic (a rate of 0
        // raises its ZeroDivisionError), truncated; capped at the goods available.
        py::int_ n_bads(py::len(bads));
        py::object n_goods = vpy::to_int((n_bads * (py::int_(1) - target_rate)) / target_rate);
        py::object n = vpy::builtins().attr("min")(n_goods, py::int_(py::len(goods)));
        drawn = goods.attr("sample")("n"_a = n, "random_state"_a = random_state);
    } else {
        // As many goods as bads, without replacement: the goods must be enough.
        const py::ssize_t n_goods = py::len(goods), n_bads = py::len(bads);
        if (n_goods < n_bads) {
            if (n_goods == 0) raise_one_class(target, 1);
            throw py::value_error("Cannot draw " + std::to_string(n_bads) +
                                  " good rows (target 0), as many as the bad rows (target 1), without "
                                  "replacement: target column '" +
                                  vpy::str(target) + "' has only " + std::to_string(n_goods) + " good rows");
        }
        drawn = goods.attr("sample")("n"_a = n_bads, "random_state"_a = random_state);
    }
    return concat_shuffled(self, drawn, bads);
}

py::object oversample(const vpy::Args& a) {
    vpy::require_str(a["target"], "target");
    py::object self = a["self"], df = a["df"], target = a["target"];
    py::object goods = class_rows(df, target, 0);
    py::object bads = class_rows(df, target, 1);
    const py::ssize_t n_goods = py::len(goods);
    if (py::len(bads) < n_goods) {
        // Bads are redrawn from the bads there are: a frame of goods only has none.
        if (py::len(bads) == 0) raise_one_class(target, 0);
        py::object random_state = self.attr("random_state");
        py::object target_rate = self.attr("target_rate");
        py::object n_bads = py::int_(n_goods);
        if (!target_rate.is_none())
            n_bads = vpy::to_int((py::int_(n_goods) * target_rate) / (py::int_(1) - target_rate));
        bads = bads.attr("sample")("n"_a = n_bads, "replace"_a = true, "random_state"_a = random_state);
    }
    return concat_shuffled(self, goods, bads);
}

py::object smote(const vpy::Args& a) {
    vpy::require_str(a["target"], "target");
    py::object smote_cls = import_or_hint("imblearn.over_sampling", "SMOTE", kSmoteHint);
    py::object self = a["self"], df = a["df"], target = a["target"];
    py::object n_bads = equals(vpy::frame_column(df, target), py::int_(1)).attr("sum")();
    if (vpy::lt(n_bads, py::int_(6))) return self.attr("_oversample")(df, target);
    // SMOTE needs a second class beside the bads: a frame of bads only is refused here,
    // where imbalanced-learn would refuse it in its own words.
    if (vpy::eq(n_bads, py::int_(py::len(df)))) raise_one_class(target, 1);

    py::list x_cols;
    for (py::handle c : df.attr("columns")) {
        int differs = PyObject_RichCompareBool(c.ptr(), target.ptr(), Py_NE);
        if (differs < 0) throw py::error_already_set();
        if (differs) x_cols.append(c);
    }
    py::object features = vpy::select_columns(df, x_cols);
    py::object X = features.attr("values");
    py::object y = vpy::frame_column(df, target).attr("values");
    py::object sampler = smote_cls("random_state"_a = self.attr("random_state"));
    // A feature column of text fails with a text quoting a cell: it is named instead.
    py::tuple resampled = py::tuple(vpy::read_numbers({features}, [&] { return sampler.attr("fit_resample")(X, y); }));
    py::object result = pd().attr("DataFrame")(resampled[0], "columns"_a = x_cols);
    result.attr("__setitem__")(target, resampled[1]);
    return result;
}

std::string sample_doc(const char* what) {
    return std::string(what) +
           "\n\nArgs:\n"
           "    df: Frame with a 0/1 target column.\n"
           "    target: Name of the target column.\n\n"
           "Returns:\n"
           "    The balanced frame.";
}

}  // namespace

void bind_sampler(py::module_& m) {
    vpy::ClassBuilder(m, "StratifiedSampler",
                      "Random and rebalanced row samples of a modelling frame.\n\n"
                      "Attributes:\n"
                      "    target_rate: Desired bad rate of a balanced sample (None: as many goods as bads\n"
                      "        when undersampling, as many bads as goods when oversampling).\n"
                      "    random_state: Seed of every draw, shuffle and SMOTE (None: unseeded).\n"
                      "    original_rate_: Bad rate of the last frame given to balance (None before).")
        .method("__init__",
                {vpy::arg("self"), vpy::arg("target_rate", py::none()), vpy::arg("random_state", py::none())},
                sampler_init,
                "Initialize StratifiedSampler.\n\n"
                "Args:\n"
                "    target_rate: Desired bad rate after balancing.\n"
                "    random_state: Random seed.")
        .method("sample",
                {vpy::arg("self"), vpy::arg("df"), vpy::arg("target"), vpy::arg("n_samples", py::none()),
                 vpy::arg("sample_frac", py::none())},
                sample,
                "Draw random rows of a frame.\n\n"
                "Args:\n"
                "    df: The frame.\n"
                "    target: Name of the 0/1 target column (checked, not used by the draw).\n"
                "    n_samples: Number of rows to draw.\n"
                "    sample_frac: Fraction of rows to draw; wins over n_samples.\n\n"
                "Returns:\n"
                "    The drawn rows, or a copy of df when neither count nor fraction is given.")
        .method("balance",
                {vpy::arg("self"), vpy::arg("df"), vpy::arg("target"), vpy::arg("method", "undersample")}, balance,
                "Rebalance the bad rate of a frame.\n\n"
                "Args:\n"
                "    df: Frame with a 0/1 target column.\n"
                "    target: Name of the target column.\n"
                "    method: \"undersample\", \"oversample\" or \"smote\".\n\n"
                "Returns:\n"
                "    The balanced frame.\n\n"
                "Raises:\n"
                "    ValueError: If the method is not one of the three.")
        .method("_undersample", {vpy::arg("self"), vpy::arg("df"), vpy::arg("target")}, undersample,
                sample_doc("Keep every bad and draw goods down to the target rate."))
        .method("_oversample", {vpy::arg("self"), vpy::arg("df"), vpy::arg("target")}, oversample,
                sample_doc("Keep every good and redraw the bads with replacement up to the target rate."))
        .method("_smote", {vpy::arg("self"), vpy::arg("df"), vpy::arg("target")}, smote,
                sample_doc("Synthesize bads with SMOTE (plain oversampling with 5 bads or fewer)."))
        .finish();
}

}  // namespace holdcut
