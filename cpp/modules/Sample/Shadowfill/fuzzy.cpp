// Fuzzy augmentation: approved rows weighted by how well the score agrees with
// the observed target, rejected rows given one minus the score at weight 1.0.
#include "velmora/py/pybind.hpp"
#include "shadowfill.hpp"
#include "velmora/kernels/reject.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/plain_frame.hpp"
#include "velmora/py/pytext.hpp"

namespace shadowfill {

namespace K = velmora::kernels;

namespace {

// (p * y + (1 - p) * (1 - y)) * factor per row, y the target column labelled `target`.
py::object approved_weights(py::object p, py::object y, py::handle score, py::handle target, py::handle factor) {
    if (!numeric_column(p) || !numeric_column(y)) {
        py::int_ one(1);
        // 1 - y first: a target that is not numeric is refused by name there, then a
        // score that is not numeric.
        py::object not_y = vpy::read_target(y, target, [&] { return one - y; });
        return read_score(p, score, [&] {
            return (p * y + (one - p) * not_y) * py::reinterpret_borrow<py::object>(factor);
        });
    }
    vpy::DoubleColumn pc = vpy::read_doubles(p), yc = vpy::read_doubles(y);
    py::array_t<double> w = vpy::new_doubles(pc.size);
    K::fuzzy_weights(pc.data, yc.data, static_cast<std::size_t>(pc.size), vpy::as_double(factor),
                     vpy::mutable_data(w));
    return w;
}

// 1 - p per row.
py::object complement(py::object p, py::handle score) {
    if (!numeric_column(p)) return read_score(p, score, [&] { return py::int_(1) - p; });
    vpy::DoubleColumn pc = vpy::read_doubles(p);
    py::array_t<double> out = vpy::new_doubles(pc.size);
    K::complement(pc.data, static_cast<std::size_t>(pc.size), vpy::mutable_data(out));
    return out;
}

py::object fuzzy_infer(const vpy::Args& a) {
    auto [score, approved, rejected, target] = infer_frames(a);
    py::object self = a["self"];
    // Numbers and bools held as objects are computed on as the plain column of their values
    // (the frames keep their columns as given); texts stay as they are, for read_score to refuse.
    py::object approved_scores = vpy::plain_object_column(vpy::frame_column(approved, score));
    py::object rejected_scores = vpy::plain_object_column(vpy::frame_column(rejected, score));
    // Complex numbers are no probabilities (their arithmetic gives complex weights and
    // targets): refused by name on either side before anything is computed.
    for (py::handle scores : {approved_scores, rejected_scores})
        if (vpy::complex_numbers(scores)) vpy::raise_column_not_numeric(scores, score);
    py::object weights = approved_weights(approved_scores, vpy::plain_object_column(vpy::frame_column(approved, target)),
                                          score, target, self.attr("weight_factor"));
    set_column(approved, py::str("_weight"), weights);
    set_column(rejected, target, complement(rejected_scores, score));
    set_column(rejected, py::str("_weight"), py::float_(1.0));
    return combine(approved, rejected);
}

}  // namespace

void bind_fuzzy(py::module_& m) {
    method_class(m, "FuzzyAugmentInferrer",
                 "Fuzzy augmentation reject inference method.\n\n"
                 "Keeps every approved application with the weight p * y + (1 - p) * (1 - y) times\n"
                 "`weight_factor` (p the score, y the observed target) and gives every rejected\n"
                 "application the target 1 - p at the weight 1.0, in the column `_weight`.\n\n"
                 "Attributes:\n"
                 "    weight_factor: Factor to adjust weights.")
        .method("__init__",
                {vpy::arg("self"), vpy::arg("target_col", "target"), vpy::arg("score_col", "score"),
                 vpy::arg("weight_factor", 1.0)},
                [](const vpy::Args& a) -> py::object {
                    py::float_ factor(vpy::as_double(a["weight_factor"]));
                    check_names(a);
                    init_base("FuzzyAugmentInferrer", a);
                    a["self"].attr("weight_factor") = factor;
                    return py::none();
                },
                "Initialize FuzzyAugmentInferrer.")
        .method("infer", infer_params(), fuzzy_infer,
                "Apply fuzzy augmentation.\n\n"
                "Args:\n"
                "    df_approved: Approved applications, with score and target.\n"
                "    df_rejected: Rejected applications, with score.\n"
                "    score_col: Score column for this call (default: the instance's score_col).\n\n"
                "Returns:\n"
                "    Combined data: approved rows weighted, rejected rows with target 1 - score and weight 1.0.")
        .finish();
}

}  // namespace shadowfill
