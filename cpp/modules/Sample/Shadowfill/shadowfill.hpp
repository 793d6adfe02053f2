// Helpers shared by the reject-inference methods: the enforced arguments, the
// score-column rule, the numeric-column test and the combined frame.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/signature.hpp"

#include <string>
#include <vector>

namespace shadowfill {

// The parameters every infer takes: (self, df_approved, df_rejected, score_col=None).
std::vector<vpy::Param> infer_params();
// The help text of a method's infer: `first` then the common argument lines.
std::string infer_doc(const char* first);

// score_col of infer: a str or None, checked before any frame is read.
void check_score_arg(const vpy::Args& a);
// The score column of one call: the argument when it is a non-empty str, else the
// instance's score_col, which must be a str or None.
py::object resolve_score_col(const vpy::Args& a);

// What an infer that fills in the rejected rows starts from: the score column
// of the call (after the score_col check), fresh copies of both frames and the
// instance's target column.
struct InferFrames {
    py::object score, approved, rejected, target;
};
InferFrames infer_frames(const vpy::Args& a);

// The approved rows, checked before anything is inferred: a frame without rows is
// refused ("df_approved has no rows"), and so is its target, when the frame has that
// column, if it holds values other than 0/1 or a missing value.
void check_approved_target(py::handle approved, py::handle target);

// The builder of a reject-inference method class: a subclass of the module's
// base class under the ABC metaclass.
vpy::ClassBuilder method_class(py::module_& m, const char* name, const char* doc);

// target_col and score_col of a constructor, target_col first.
void check_names(const vpy::Args& a);
// Runs the base constructor of `self` past the class `cls_name` (looked up on the
// module) with target_col and score_col by position.
void init_base(const char* cls_name, const vpy::Args& a);

// True when the column holds plain numbers (bool, integer or float values), so
// its row arithmetic can run in a kernel; other columns keep pandas' own arithmetic.
bool numeric_column(py::handle column);

// A step on the score column `col` (labelled `label`) that fails with TypeError or
// ValueError (or pyarrow's refusal, vpy::reading_refused) on a column that does not hold plain numbers (texts, categories, dates)
// is told as the shared "column 'score' is not numeric (dtype object)", a
// TypeError whatever the step raised; other errors, and any error on a column of numbers, pass.
[[noreturn]] void raise_score_not_numeric(const py::error_already_set& e, py::handle col, py::handle label);
template <class Step>
auto read_score(py::handle col, py::handle label, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (py::error_already_set& e) {
        raise_score_not_numeric(e, col, label);
    }
}

// frame[key] = value through the bound __setitem__: pandas takes a frame held by
// as few references as C++ locals hold for the temporary of a chained assignment
// and warns; the bound method holds one more, as a named Python variable would.
void set_column(py::handle frame, py::handle key, py::handle value);

// pandas.concat([approved, rejected], ignore_index=True).
py::object combine(py::handle approved, py::handle rejected);

py::object pd();
py::object np();

void bind_base(py::module_& m);
void bind_simple(py::module_& m);
void bind_hard(py::module_& m);
void bind_fuzzy(py::module_& m);
void bind_parceling(py::module_& m);
void bind_factory(py::module_& m);

}  // namespace shadowfill
