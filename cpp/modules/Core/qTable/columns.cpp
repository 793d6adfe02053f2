#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "qtable.hpp"
#include "velmora/kernels/qtable.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"
#include "velmora/py/text_cells.hpp"

namespace qtable {

namespace {

py::object all_rows() { return vpy::builtins().attr("slice")(py::none()); }

// What the standard regular-expression engine finds first for a year-month run.
const char* const kYearMonthPattern = R"(\d{4}-\d{2})";

// Raises the error that searching `value` for a year-month run and reading the
// match raises: TypeError for a value that is not text, AttributeError for text
// without such a run (there is no match to read).
[[noreturn]] void raise_vintage_error(py::handle value) {
    vpy::import("re").attr("search")(kYearMonthPattern, value).attr("group")();
    throw py::value_error("no year-month text in " + vpy::repr(value));  // not reached
}

// The six code points of the year and the month of the first run in `text`, or null.
py::object year_month_of(PyObject* text) {
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(text) < 0) throw py::error_already_set();
#endif
    const Py_ssize_t len = PyUnicode_GET_LENGTH(text);
    const void* data = PyUnicode_DATA(text);
    const int kind = PyUnicode_KIND(text);
    // Decimal digits as the engine's \d knows them for text patterns (any script).
    auto is_digit = [](Py_UCS4 c) { return Py_UNICODE_ISDECIMAL(c) != 0; };
    std::ptrdiff_t at = -1;
    switch (kind) {
        case PyUnicode_1BYTE_KIND:
            at = velmora::kernels::find_year_month(static_cast<const Py_UCS1*>(data), len, is_digit);
            break;
        case PyUnicode_2BYTE_KIND:
            at = velmora::kernels::find_year_month(static_cast<const Py_UCS2*>(data), len, is_digit);
            break;
        default:
            at = velmora::kernels::find_year_month(static_cast<const Py_UCS4*>(data), len, is_digit);
    }
    if (at < 0) return py::object();
    Py_UCS4 out[6];
    for (int k = 0; k < 4; ++k) out[k] = PyUnicode_READ(kind, data, at + k);
    for (int k = 0; k < 2; ++k) out[4 + k] = PyUnicode_READ(kind, data, at + 5 + k);
    PyObject* s = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, out, 6);
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
}

// For every row of `column`, the year and month of the first year-month run of its
// text joined ("2023-05-17" gives "202305"), as a fresh object array. The first row
// in order that is not text, or has no such run, raises its error; nothing is stored.
py::object vintage_texts(const py::object& column) {
    py::array values = py::array::ensure(column.attr("to_numpy")("dtype"_a = "object"));
    if (!values) throw py::error_already_set();
    const py::ssize_t n = values.size();
    py::array out = vpy::numpy().attr("empty")(n, "dtype"_a = "object");
    const auto* in = static_cast<const char*>(values.data());
    const py::ssize_t stride = values.strides(0);
    auto** slots = static_cast<PyObject**>(out.mutable_data());
    for (py::ssize_t i = 0; i < n; ++i) {
        PyObject* v = *reinterpret_cast<PyObject* const*>(in + i * stride);
        if (!PyUnicode_Check(v)) raise_vintage_error(v);
        py::object ym = year_month_of(v);
        if (!ym) raise_vintage_error(v);
        Py_XDECREF(slots[i]);
        slots[i] = ym.release().ptr();
    }
    return std::move(out);
}

// Each value's own text: the value itself when it is text, otherwise str() of it
// (bytes print as b'...', a list as its printed form), as a fresh object array.
py::object texts_of(const py::object& values) {
    py::array in = vpy::numpy().attr("ascontiguousarray")(values, "dtype"_a = "object");
    const py::ssize_t n = in.size();
    py::array out = vpy::numpy().attr("empty")(n, "dtype"_a = "object");
    auto* const* src = static_cast<PyObject* const*>(in.data());
    auto** dst = static_cast<PyObject**>(out.mutable_data());
    for (py::ssize_t i = 0; i < n; ++i) {
        PyObject* text = PyUnicode_Check(src[i]) ? (Py_INCREF(src[i]), src[i]) : PyObject_Str(src[i]);
        if (!text) throw py::error_already_set();
        Py_XSETREF(dst[i], text);
    }
    return std::move(out);
}

struct CaseRule {
    const char* word;
    const char* method;
};
const CaseRule kCaseRules[] = {{"lower", "lower"},           {"lowercase", "lower"}, {"upper", "upper"},
                               {"uppercase", "upper"},       {"cap", "capitalize"},  {"capitalize", "capitalize"}};

// The str method that `how` names, compared without regard to letter case.
const char* case_method(py::handle how) {
    py::object lowered = how.attr("lower")();
    for (const CaseRule& rule : kCaseRules)
        if (lowered.equal(py::str(rule.word))) return rule.method;
    throw py::value_error("how must be one of 'lower', 'lowercase', 'upper', 'uppercase', 'cap' or "
                          "'capitalize' (in any letter case), got " + vpy::repr(how));
}

}  // namespace

void add_move_column(vpy::ClassBuilder& cls) {
    cls.method("move_column",
               {vpy::arg("self"), vpy::arg("colname"), vpy::arg("idx"), vpy::arg("inplace", false)},
               [](const vpy::Args& a) -> py::object {
                   vpy::require_str(a["colname"], "colname");
                   py::object idx = vpy::as_int(a["idx"], "idx");
                   // Selecting columns always makes a new frame, so neither value of
                   // `inplace` re-orders the caller's frame or needs a copy first.
                   vpy::truth(a["inplace"]);
                   py::object frame = a["self"];
                   py::object labels = frame.attr("columns");
                   // The moved label names one column: a duplicated one is refused by name
                   // (a missing one fails in the removal below).
                   if (vpy::truth(labels.attr("__contains__")(a["colname"]))) vpy::frame_column(frame, a["colname"]);
                   py::list order(labels);
                   order.attr("remove")(a["colname"]);
                   order.attr("insert")(idx, a["colname"]);
                   if (vpy::truth(labels.attr("is_unique"))) return frame[order];
                   // Another label on several columns: selected by label, each of them would
                   // come once per time it is named. Positions keep every column once.
                   py::list positions(vpy::builtins().attr("range")(py::len(labels)));
                   py::object moved = labels.attr("get_loc")(a["colname"]);
                   positions.attr("remove")(moved);
                   positions.attr("insert")(idx, moved);
                   return frame.attr("iloc")[py::make_tuple(vpy::builtins().attr("slice")(py::none()), positions)];
               },
               "A new qTable with column `colname` moved before position `idx` of the other columns,\n"
               "with the insertion rules of a list (0 first, past the end last, negative from the end).");
}

void add_convert_to_vintage(vpy::ClassBuilder& cls) {
    cls.method("convert_to_vintage",
               {vpy::arg("self"), vpy::arg("vintage_colname", "VINTAGE"), vpy::arg("by", "TRAN_TMS"),
                vpy::arg("inplace", false)},
               [](const vpy::Args& a) -> py::object {
                   vpy::require_str(a["vintage_colname"], "vintage_colname");
                   vpy::require_str(a["by"], "by");
                   py::object frame = working_object(a["self"], a["inplace"]);
                   py::object vintage = vintage_texts(vpy::frame_column(frame, a["by"]));
                   // The bound __setitem__ keeps pandas from taking this for chained assignment.
                   frame.attr("__setitem__")(a["vintage_colname"], vintage);
                   return frame;
               },
               "Stores the year and month of the first YYYY-MM text in each value of column `by` as\n"
               "six-digit text (\"202305\") in column `vintage_colname` and returns the frame: the\n"
               "frame itself when `inplace` is true, otherwise a copy.");
}

namespace {

// A label that is not a text (a number, a tuple of a multi-level header, None), where
// a step that works on text labels failed with `e`: the same error type (TypeError,
// ValueError or AttributeError) with "column label 3 (int) is not a text: <rule>".
// `labels` is the one label or an index of them (the first that is not a str is
// named); an error with every label a text passes unchanged.
[[noreturn]] void raise_label_not_text(const py::error_already_set& e, py::handle labels, const char* rule) {
    const bool known = e.matches(PyExc_AttributeError) || e.matches(PyExc_TypeError) || e.matches(PyExc_ValueError);
    if (!known) throw e;
    py::object found;
    if (PyUnicode_Check(labels.ptr())) throw e;
    if (py::hasattr(labels, "__iter__") && py::isinstance(labels, vpy::pandas().attr("Index"))) {
        for (py::handle label : labels)
            if (!PyUnicode_Check(label.ptr())) {
                found = py::reinterpret_borrow<py::object>(label);
                break;
            }
    } else {
        found = py::reinterpret_borrow<py::object>(labels);
    }
    if (!found) throw e;
    const std::string text = "column label " + vpy::repr(found) + " (" +
                             vpy::str(py::type::of(found).attr("__name__")) + ") is not a text: " + rule;
    if (e.matches(PyExc_AttributeError)) throw py::attribute_error(text);
    if (e.matches(PyExc_TypeError)) throw py::type_error(text);
    throw py::value_error(text);
}

}  // namespace

void add_col_filter_regex(vpy::ClassBuilder& cls) {
    cls.method("col_filter_regex",
               {vpy::arg("self"), vpy::arg("regex", ".*?of_co_at_12m"), vpy::arg("case_sensitive", true),
                vpy::arg("inplace", false)},
               [](const vpy::Args& a) -> py::object {
                   vpy::require_str(a["regex"], "regex");
                   // The selection is a new frame whatever `inplace` says.
                   vpy::truth(a["inplace"]);
                   py::object frame = a["self"];
                   py::object labels = frame.attr("columns");
                   try {
                       // Matched as Python objects, so that Python's `re` reads the pattern on every
                       // line (pyarrow's str, pandas 3's texts with pyarrow installed, has a regex
                       // engine of its own, with other syntax and other errors).
                       py::object keep = labels.attr("astype")("object").attr("str").attr("contains")(
                           a["regex"], "regex"_a = true, "case"_a = a["case_sensitive"]);
                       return frame.attr("loc")[py::make_tuple(all_rows(), keep)];
                   } catch (py::error_already_set& e) {
                       // pandas refuses labels that are not texts in its own words (an
                       // AttributeError for numbers only, a ValueError for some among texts).
                       raise_label_not_text(e, labels, "col_filter_regex matches text labels only");
                   }
               },
               "A new qTable with the columns whose label `regex` matches anywhere (a search), in\n"
               "their order; `case_sensitive` false ignores letter case.");
}

namespace {

// The row labels of a selection from a frame labelled by a RangeIndex: pandas
// before 3 gives the kept labels as an Index of int64 whenever rows were dropped,
// pandas 3 keeps a RangeIndex where the kept labels are evenly spaced. Both lines
// give the Index, labels unchanged; a selection of every row keeps the RangeIndex.
py::object range_labels_as_index(py::handle frame, py::object rows) {
    py::object range_index = vpy::pandas().attr("RangeIndex");
    py::object labels = rows.attr("index");
    if (!py::isinstance(labels, range_index) || !py::isinstance(frame.attr("index"), range_index) ||
        py::len(rows) == py::len(frame))
        return rows;
    rows.attr("index") = vpy::pandas().attr("Index")(labels.attr("to_numpy")(), "dtype"_a = "int64",
                                                     "name"_a = labels.attr("name"));
    return rows;
}

}  // namespace

void add_row_filter_regex(vpy::ClassBuilder& cls) {
    cls.method("row_filter_regex",
               {vpy::arg("self"), vpy::arg("col", py::none()), vpy::arg("regex", py::none()),
                vpy::arg("case_sensitive", true), vpy::arg("as_index", false), vpy::arg("inplace", false)},
               [](const vpy::Args& a) -> py::object {
                   vpy::require_str(a["regex"], "regex", true);
                   // The selection is a new frame whatever `inplace` says.
                   vpy::truth(a["inplace"]);
                   py::object frame = a["self"];
                   // Python's `re` on every line, as in col_filter_regex.
                   py::object keep = vpy::text_cells(vpy::frame_column(frame, a["col"]))
                                         .attr("astype")("object")
                                         .attr("str")
                                         .attr("contains")("pat"_a = a["regex"], "regex"_a = true,
                                                           "case"_a = a["case_sensitive"]);
                   py::object rows = frame[keep];
                   if (vpy::truth(a["as_index"])) return rows.attr("set_index")(a["col"]);
                   return range_labels_as_index(frame, rows);
               },
               "A new qTable with the rows whose value in column `col`, as text (a missing number\n"
               "reads nan), `regex` matches anywhere. `as_index` true makes `col` the row labels.");
}

void add_unify_table_col_names(vpy::ClassBuilder& cls) {
    cls.method("unify_table_col_names",
               {vpy::arg("self"), vpy::arg("how", "lowercase"), vpy::arg("inplace", false)},
               [](const vpy::Args& a) -> py::object {
                   vpy::require_str(a["how"], "how");
                   const char* method = case_method(a["how"]);
                   py::object frame = working_object(a["self"], a["inplace"]);
                   // The whole new list first: a label without letter case fails before any changes.
                   py::list labels;
                   for (py::handle label : frame.attr("columns")) {
                       PyObject* changed = PyObject_CallMethod(label.ptr(), method, nullptr);
                       if (!changed) {
                           py::error_already_set e;
                           raise_label_not_text(e, label, "unify_table_col_names changes the letter case of text labels only");
                       }
                       labels.append(py::reinterpret_steal<py::object>(changed));
                   }
                   frame.attr("columns") = labels;
                   return frame;
               },
               "Puts every column label into one letter case and returns the frame (the frame itself\n"
               "when `inplace` is true, otherwise a copy). `how`, in any letter case: \"lower\" or\n"
               "\"lowercase\", \"upper\" or \"uppercase\", \"cap\" or \"capitalize\" (App_id).");
}

void add_convert_strlist_to_list(vpy::ClassBuilder& cls, py::module_ m) {
    cls.method("convert_strlist_to_list", {vpy::arg("self"), vpy::arg("col")},
               [m](const vpy::Args& a) -> py::object {
                   vpy::require_str(a["col"], "col");
                   // Any object is read in its text form, a list among them.
                   py::object values =
                       vpy::frame_column(a["self"], a["col"], false).attr("to_numpy")("dtype"_a = "object");
                   py::object texts =
                       vpy::pandas().attr("Series")(texts_of(values), "copy"_a = false, "dtype"_a = "object");
                   py::object words = texts.attr("str").attr("findall")(R"(\w+)");
                   return m.attr("qSeries")(words.attr("to_numpy")());
               },
               "A new qSeries (labelled 0 to n-1, no name) holding, for each value of column `col`, the\n"
               "list of its word runs (\\w+): \"['a', 'b c']\" gives ['a', 'b', 'c'].");
}

}  // namespace qtable
