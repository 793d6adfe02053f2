// Simple augmentation (seeded 0/1 draws at one bad rate) and hard cutoff
// (bad below a score cutoff).
#include "velmora/py/pybind.hpp"
#include "shadowfill.hpp"
#include "velmora/kernels/reject.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

namespace shadowfill {

namespace K = velmora::kernels;

namespace {

py::object simple_infer(const vpy::Args& a) {
    check_score_arg(a);
    py::object self = a["self"], approved = a["df_approved"], rejected = a["df_rejected"];
    py::object target = self.attr("target_col");
    py::object rate = self.attr("bad_rate");
    check_approved_target(approved, target);
    // The process-wide legacy generator, reseeded on every call so that equal
    // rates and row counts draw equal targets.
    py::object random = np().attr("random");
    auto draw = [&] {
        random.attr("seed")(42);
        return random.attr("binomial")(1, rate, py::len(rejected));
    };
    py::object draws;
    if (rate.is_none()) {
        // A target of dates has a mean, which is no rate to draw at: told by name.
        py::object col = vpy::frame_column(approved, target);
        draws = vpy::read_target(col, target, [&] {
            rate = col.attr("mean")();
            return draw();
        });
    } else {
        draws = draw();
    }
    py::object copy = rejected.attr("copy")();
    set_column(copy, target, draws);
    return combine(approved, copy);
}

// score < cutoff as 0/1: in a kernel for numeric columns (a missing score is 0),
// with pandas' comparison otherwise.
py::object cutoff_labels(py::handle scores, py::handle label, py::handle cutoff) {
    if (!numeric_column(scores)) {
        // Texts, categories and dates fail in the comparison: the column is named.
        return read_score(scores, label, [&] {
            py::object below = py::reinterpret_borrow<py::object>(scores).attr("__lt__")(cutoff);
            return below.attr("astype")(vpy::builtins().attr("int"));
        });
    }
    vpy::DoubleColumn col = vpy::read_doubles(scores);
    py::array_t<std::int64_t> labels = vpy::new_int64(col.size);
    K::cutoff_labels(col.data, static_cast<std::size_t>(col.size), vpy::as_double(cutoff), vpy::mutable_data(labels));
    return labels;
}

py::object hard_infer(const vpy::Args& a) {
    check_score_arg(a);
    py::object score = resolve_score_col(a);
    py::object self = a["self"], approved = a["df_approved"];
    check_approved_target(approved, self.attr("target_col"));
    py::object copy = a["df_rejected"].attr("copy")();
    py::object scores = vpy::frame_column(copy, score);
    // Complex numbers compare by their real part alone: no score, refused by name.
    if (vpy::complex_numbers(scores)) vpy::raise_column_not_numeric(scores, score);
    set_column(copy, self.attr("target_col"), cutoff_labels(scores, score, self.attr("cutoff")));
    return combine(approved, copy);
}

}  // namespace

void bind_simple(py::module_& m) {
    method_class(m, "SimpleAugmentInferrer",
                 "Simple augmentation reject inference method.\n\n"
                 "Gives every rejected application a random 0/1 target drawn at one bad rate: the\n"
                 "rate given, or else the bad rate observed on the approved applications. Draws are\n"
                 "seeded with 42 on every call.\n\n"
                 "Attributes:\n"
                 "    bad_rate: Override bad rate to use.")
        .method("__init__",
                {vpy::arg("self"), vpy::arg("target_col", "target"), vpy::arg("score_col", "score"),
                 vpy::arg("bad_rate", py::none())},
                [](const vpy::Args& a) -> py::object {
                    py::object rate = vpy::as_float(a["bad_rate"], "bad_rate", true);
                    check_names(a);
                    init_base("SimpleAugmentInferrer", a);
                    a["self"].attr("bad_rate") = rate;
                    return py::none();
                },
                "Initialize SimpleAugmentInferrer.")
        .method("infer", infer_params(), simple_infer, infer_doc("Apply simple augmentation."))
        .finish();
}

void bind_hard(py::module_& m) {
    method_class(m, "HardCutoffInferrer",
                 "Hard cutoff reject inference method.\n\n"
                 "Labels a rejected application bad (1) when its score is strictly below the cutoff\n"
                 "and good (0) otherwise; a higher score means a better application.\n\n"
                 "Attributes:\n"
                 "    cutoff: Score cutoff threshold.")
        .method("__init__",
                {vpy::arg("self"), vpy::arg("target_col", "target"), vpy::arg("score_col", "score"),
                 vpy::arg("cutoff", 0.5)},
                [](const vpy::Args& a) -> py::object {
                    py::float_ cutoff(vpy::as_double(a["cutoff"]));
                    check_names(a);
                    init_base("HardCutoffInferrer", a);
                    a["self"].attr("cutoff") = cutoff;
                    return py::none();
                },
                "Initialize HardCutoffInferrer.")
        .method("infer", infer_params(), hard_infer, infer_doc("Apply hard cutoff inference."))
        .finish();
}

}  // namespace shadowfill
