// The abstract base of the reject-inference methods and the helpers they share.
#include "velmora/py/pybind.hpp"
#include "shadowfill.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"

namespace shadowfill {

py::object pd() { return vpy::this_module().attr("pd"); }
py::object np() { return vpy::this_module().attr("np"); }

std::vector<vpy::Param> infer_params() {
    return {vpy::arg("self"), vpy::arg("df_approved"), vpy::arg("df_rejected"), vpy::arg("score_col", py::none())};
}

std::string infer_doc(const char* first) {
    return std::string(first) +
           "\n\nArgs:\n"
           "    df_approved: Approved applications.\n"
           "    df_rejected: Rejected applications.\n"
           "    score_col: Score column.\n\n"
           "Returns:\n"
           "    Combined data with inferred targets.";
}

void check_score_arg(const vpy::Args& a) { vpy::require_str(a["score_col"], "score_col", true); }

py::object resolve_score_col(const vpy::Args& a) {
    const py::object& given = a["score_col"];
    py::object col = (!given.is_none() && py::len(given) > 0) ? given : py::object(a["self"].attr("score_col"));
    vpy::expect_exact(col, py::type::of(py::str()), "str");
    return col;
}

void check_approved_target(py::handle approved, py::handle target) {
    // The approved applications are the sample that every method augments and the only
    // rows with observed outcomes: without any there is nothing to infer from.
    vpy::require_rows(approved, "df_approved");
    // The approved target goes into the combined sample as it is: one of texts (which no
    // method reads as numbers when it only copies it) is named here, as the methods that
    // read it name it. So is a missing target: the combined sample is a modelling sample,
    // in which every approved row needs its observed outcome.
    if (vpy::truth(approved.attr("columns").attr("__contains__")(target))) {
        py::object col = vpy::checked_target_column(approved, target);
        vpy::check_target_reads_as_numbers(col, target);
        vpy::refuse_missing_target(col, target);
    }
}

InferFrames infer_frames(const vpy::Args& a) {
    check_score_arg(a);
    py::object score = resolve_score_col(a);
    check_approved_target(a["df_approved"], a["self"].attr("target_col"));
    py::object approved = a["df_approved"].attr("copy")();
    py::object rejected = a["df_rejected"].attr("copy")();
    return {score, approved, rejected, a["self"].attr("target_col")};
}

vpy::ClassBuilder method_class(py::module_& m, const char* name, const char* doc) {
    vpy::ClassBuilder cls(m, name, doc);
    cls.bases(py::make_tuple(m.attr("Shadowfillrer"))).metaclass(vpy::import_from("abc", "ABCMeta"));
    return cls;
}

void check_names(const vpy::Args& a) {
    vpy::require_str(a["target_col"], "target_col");
    vpy::require_str(a["score_col"], "score_col");
}

void init_base(const char* cls_name, const vpy::Args& a) {
    py::object cls = vpy::this_module().attr(cls_name);
    vpy::builtins().attr("super")(cls, a["self"]).attr("__init__")(a["target_col"], a["score_col"]);
}

bool numeric_column(py::handle column) {
    if (!py::hasattr(column, "dtype")) return false;
    py::object dtype = column.attr("dtype");
    if (!py::hasattr(dtype, "kind")) return false;
    const std::string kind = py::cast<std::string>(py::str(dtype.attr("kind")));
    return kind == "b" || kind == "i" || kind == "u" || kind == "f";
}

void raise_score_not_numeric(const py::error_already_set& e, py::handle col, py::handle label) {
    if (!vpy::reading_refused(e) || numeric_column(col)) throw e;
    vpy::raise_column_not_numeric(e, col, label);
}

void set_column(py::handle frame, py::handle key, py::handle value) {
    py::object setitem = frame.attr("__setitem__");
    setitem(key, value);
}

namespace {

bool numpy_kind(py::handle dtype, char kind) {
    if (!py::isinstance(dtype, np().attr("dtype"))) return false;
    const std::string k = py::cast<std::string>(py::str(dtype.attr("kind")));
    return k.size() == 1 && k[0] == kind;
}

// pandas before 3 stacks a bool column over a float column of the same label as an
// object column of the bools' float values (1.0 and 0.0 above the floats); pandas 3
// keeps the bools themselves. An approved bool target under the rejected rows'
// inferred rates is such a pair: the approved frame's bool columns that meet float
// columns are given as those float values, so that both lines stack them alike.
// The frame handed in is not changed: the columns are replaced in a shallow copy.
py::object bools_as_floats(py::handle approved, py::handle rejected) {
    py::object out = py::reinterpret_borrow<py::object>(approved);
    if (!vpy::pandas_at_least(3)) return out;
    py::object labels = approved.attr("columns"), other = rejected.attr("columns");
    const bool by_position = vpy::truth(labels.attr("equals")(other));
    if (!by_position && (!vpy::truth(labels.attr("is_unique")) || !vpy::truth(other.attr("is_unique")))) return out;
    py::list dtypes = approved.attr("dtypes").attr("tolist")();
    py::list other_dtypes = rejected.attr("dtypes").attr("tolist")();
    for (std::size_t j = 0; j < dtypes.size(); ++j) {
        if (!numpy_kind(dtypes[j], 'b')) continue;
        py::object label = labels[py::int_(j)];
        py::object k = py::int_(j);
        if (!by_position) {
            if (!vpy::truth(other.attr("__contains__")(label))) continue;
            k = other.attr("get_loc")(label);
        }
        if (!numpy_kind(other_dtypes[k], 'f')) continue;
        if (out.ptr() == approved.ptr()) out = approved.attr("copy")("deep"_a = false);
        py::object column = out.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
        out.attr("isetitem")(j, column.attr("astype")("float64").attr("astype")("object"));
    }
    return out;
}

}  // namespace

py::object combine(py::handle approved, py::handle rejected) {
    // Frames of other columns are stacked by aligning their labels, which a label on
    // several columns defeats: it is refused by name.
    if (!vpy::truth(approved.attr("columns").attr("equals")(rejected.attr("columns")))) {
        vpy::check_unique_labels(approved);
        vpy::check_unique_labels(rejected);
    }
    py::list parts;
    parts.append(bools_as_floats(approved, rejected));
    parts.append(rejected);
    return pd().attr("concat")(parts, "ignore_index"_a = true);
}

void bind_base(py::module_& m) {
    py::module_ abc = vpy::import("abc");
    // The abstract operation: it checks its argument like every method does and
    // has no behaviour of its own; ABCMeta refuses to instantiate a class that
    // leaves it without an implementation.
    py::object infer = vpy::make_function(
        m, "infer", "Shadowfillrer.infer", infer_params(),
        [](const vpy::Args& a) -> py::object {
            check_score_arg(a);
            return py::none();
        },
        "Apply reject inference.\n\n"
        "Args:\n"
        "    df_approved: DataFrame with approved applications (has target).\n"
        "    df_rejected: DataFrame with rejected applications (no target).\n"
        "    score_col: Score column name.\n\n"
        "Returns:\n"
        "    Combined DataFrame with inferred targets for rejected applications.",
        true);

    vpy::ClassBuilder(m, "Shadowfillrer",
                      "Abstract base class for reject inference methods.\n\n"
                      "Attributes:\n"
                      "    target_col: Name of the target column.\n"
                      "    score_col: Name of the score/probability column.")
        .bases(py::make_tuple(abc.attr("ABC")))
        .metaclass(abc.attr("ABCMeta"))
        .method("__init__", {vpy::arg("self"), vpy::arg("target_col", "target"), vpy::arg("score_col", "score")},
                [](const vpy::Args& a) -> py::object {
                    check_names(a);
                    a["self"].attr("target_col") = a["target_col"];
                    a["self"].attr("score_col") = a["score_col"];
                    return py::none();
                },
                "Initialize Shadowfillrer.\n\n"
                "Args:\n"
                "    target_col: Name of the target column.\n"
                "    score_col: Name of the score/probability column.")
        .attr("infer", abc.attr("abstractmethod")(infer))
        .finish();
}

}  // namespace shadowfill
