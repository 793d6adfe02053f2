// EvaluationPipeline: one evaluation function run per slice of a chain of
// group and subset steps, each slice held in the workbench's `data` while the
// function runs, results tagged with their slice and stacked.
#include "velmora/py/pybind.hpp"
#include "perfdeck.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"

namespace perfdeck {

namespace {

// Runs a caller's function over nested slices of a frame and joins what comes back. group_by and
// subset_by only append step dicts to the pipeline; apply then walks them depth first, execute
// calling itself once per slice kept and leaf calling the function when no step is left. The tags
// gathered on the way down go onto each result, and every level stacks its own results on the way
// back up. The pipeline also remembers the shape of the first usable result, which decides what
// stands in for slices that yield nothing.
bool is_empty(py::handle result) { return result.is_none() || vpy::truth(result.attr("empty")); }

struct Run {
    py::object self;    // the pipeline
    py::object func;
    // A current_data entry is overwritten before each call when func names that parameter, so a
    // value the caller passed under that name does not reach func.
    py::dict kwargs;    // shared by every leaf of this apply
    bool wants_slice;   // func has a parameter named current_data
    py::module_ pd = vpy::pandas();

    // Depends on what has been seen so far: a plain empty frame until some slice has returned a
    // non-empty dict, then a dict with those same keys, each holding an empty frame.
    py::object placeholder() const {
        py::object keys = self.attr("_expected_dict_keys");
        if (keys.is_none()) return pd.attr("DataFrame")();
        py::dict out;
        for (py::handle key : keys) out[key] = pd.attr("DataFrame")();
        return out;
    }

    py::object leaf(py::handle current_data, const py::dict& meta) {
        py::object deck = self.attr("m_eval");
        py::object held = deck.attr("data");
        // func may read its rows from the workbench rather than from an argument, so the slice is
        // swapped in here and the held object put back on all three ways out: success, Python
        // error and C++ exception.
        deck.attr("data") = current_data;
        py::object result;
        try {
            if (wants_slice) kwargs["current_data"] = current_data;
            result = func(**kwargs);
        } catch (py::error_already_set& e) {
            deck.attr("data") = held;
            // Errors outside Exception, such as KeyboardInterrupt, end the whole run instead of
            // becoming a placeholder.
            if (!e.matches(PyExc_Exception)) throw;
            // A failed slice is reported and replaced by a placeholder; the run goes on.
            vpy::log_warning(vpy::this_module().attr("logger"),
                             "Error in group " + vpy::str(meta) + ": " + vpy::str(e.value()));
            result = placeholder();
        } catch (...) {
            deck.attr("data") = held;
            throw;
        }
        deck.attr("data") = held;
        // Placeholders are tagged as well. This call is outside the try, so an error raised while
        // tagging reaches the caller of apply.
        return tag(result, meta);
    }

    py::object tag(py::object result, const py::dict& meta) {
        if (PyDict_Check(result.ptr())) {
            py::dict d = py::reinterpret_borrow<py::dict>(result);
            // The keys are learned once, from the first dict that has any; later dicts do not
            // change them.
            if (self.attr("_expected_dict_keys").is_none() && py::len(d) > 0) {
                py::list keys;
                for (auto item : d) keys.append(item.first);
                self.attr("_expected_dict_keys") = keys;
            }
            py::list keys;
            for (auto item : d) keys.append(item.first);
            for (py::handle key : keys) {
                py::object value = d[key];
                if (!is_empty(value)) {
                    // The tags are set in the very frames func returned, while a single-frame
                    // result is copied first.
                    for (auto t : meta) value.attr("__setitem__")(t.first, t.second);
                } else if (py::len(meta) == 0) {
                    d[key] = pd.attr("DataFrame")();
                } else {
                    // An empty entry becomes one row holding only the tags, so the slice stays
                    // visible in the stacked table: tags region=N and band=low give a 1 x 2 frame.
                    // Each value is wrapped in a list because pandas refuses a dict of bare
                    // scalars without an index.
                    py::dict columns;
                    for (auto t : meta) {
                        py::list one;
                        one.append(t.second);
                        columns[t.first] = one;
                    }
                    d[key] = pd.attr("DataFrame")(columns);
                }
            }
            return d;
        }
        // Recorded before tagging, so the remembered columns are func's own, without the tag
        // columns.
        if (self.attr("_expected_columns").is_none() && !is_empty(result))
            self.attr("_expected_columns") = py::list(result.attr("columns"));
        if (!is_empty(result)) {
            py::object out = result.attr("copy")();
            for (auto t : meta) out.attr("__setitem__")(t.first, t.second);
            return out;
        }
        py::object expected = self.attr("_expected_columns");
        if (expected.is_none()) return pd.attr("DataFrame")();
        // Unlike an empty dict entry, an empty single frame keeps its columns but gets no row, so
        // its slice is absent from the stacked result.
        return pd.attr("DataFrame")("columns"_a = expected);
    }

    py::object assemble(const py::list& results) const {
        // Reached when no slice of this level was large enough; the placeholder returned here
        // carries no tags.
        if (py::len(results) == 0) return placeholder();
        // A level with dict results is assembled by the keys of its first dict. An empty frame
        // among them is the placeholder of a slice that failed or had nothing to evaluate before
        // any dict was seen: it adds no rows.
        py::object first;
        for (py::handle r : results) {
            if (PyDict_Check(r.ptr())) {
                first = py::reinterpret_borrow<py::object>(r);
                break;
            }
        }
        if (first) {
            py::dict out;
            for (auto item : py::reinterpret_borrow<py::dict>(first)) {
                py::list parts;
                for (py::handle r : results) {
                    if (!PyDict_Check(r.ptr()) && is_empty(r)) continue;
                    // Keys come from the first dict alone: a key only a later dict has is dropped,
                    // and one that a later dict lacks raises KeyError.
                    parts.append(r[item.first]);
                }
                out[item.first] = pd.attr("concat")(parts, "ignore_index"_a = true);
            }
            return out;
        }
        return pd.attr("concat")(results, "ignore_index"_a = true);
    }

    // Each level narrows current_data and extends meta. A group step with 2 values followed by a
    // subset step with 3 conditions makes at most 6 calls of func; with no steps, func runs once
    // on the whole frame with no tags.
    py::object execute(std::size_t step_idx, py::handle current_data, const py::dict& meta) {
        py::list steps = self.attr("steps");
        if (step_idx >= py::len(steps)) return leaf(current_data, meta);
        py::object step = steps[step_idx];
        py::object type = step["type"];
        py::list results;
        if (vpy::eq(type, py::str("group"))) {
            py::object column = step["group_name"], tag_name = step["group_var_name"], min_size = step["min_size"];
            py::object col = vpy::frame_column(current_data, column);
            // Arrow's and pandas' nullable bools (the workbench keeps its frame's bools as given) split
            // the rows as the plain column of their values: numpy's bools, or the floats 0 and 1 beside
            // a missing key.
            py::object given = vpy::frame_column_as_is(current_data, column);
            if (vpy::arrow_bools(given.attr("dtype")) || vpy::nullable_bools(given.attr("dtype")))
                col = vpy::plain_bools(given);
            py::object values = col.attr("unique")();
            for (py::handle value : values) {
                // The mask comes from col, which may be the converted column, but the rows are
                // taken from current_data unchanged. A NaN key equals no row, itself included, so
                // its slice has 0 rows and any positive min_size skips it.
                py::object slice = select(current_data, col.attr("__eq__")(value));
                if (!take(slice, min_size)) continue;
                // Copied per slice so that sibling slices and the level above do not see this tag.
                py::dict inner = meta.attr("copy")();
                inner[tag_name] = value;
                py::object r = execute(step_idx + 1, slice, inner);
                if (!r.is_none()) results.append(r);
            }
        } else if (vpy::eq(type, py::str("subset"))) {
            py::object conditions = step["condition_dict"], tag_name = step["subset_var_name"],
                       min_size = step["min_size"];
            for (auto item : py::reinterpret_borrow<py::dict>(conditions)) {
                // The caller's own condition text is run as written; "" means every row.
                py::object slice = vpy::eq(item.second, py::str("")) ? current_data.attr("copy")()
                                                                     : query_rows(current_data, item.second);
                if (!take(slice, min_size)) continue;
                py::dict inner = meta.attr("copy")();
                inner[tag_name] = item.first;
                py::object r = execute(step_idx + 1, slice, inner);
                if (!r.is_none()) results.append(r);
            }
        } else {
            // A step of unknown type gives None, which the level above leaves out of its results.
            return py::none();
        }
        return assemble(results);
    }

    // The bound is inclusive: 100 rows pass a min_size of 100 and 99 do not. The comparison is
    // Python's own, so a min_size that cannot be compared with an int raises.
    static bool take(py::handle slice, py::handle min_size) {
        const int r = PyObject_RichCompareBool(py::int_(py::len(slice)).ptr(), min_size.ptr(), Py_GE);
        if (r < 0) throw py::error_already_set();
        return r == 1;
    }
};

py::object pipeline_init(const vpy::Args& a) {
    py::object self = a["self"];
    self.attr("m_eval") = a["m_eval"];
    // The starting frame is fixed here; giving the workbench another `data` object later does not
    // change where apply starts.
    self.attr("original_data") = a["data"].is_none() ? py::object(a["m_eval"].attr("data")) : a["data"];
    self.attr("steps") = py::list();
    self.attr("_expected_columns") = py::none();
    self.attr("_expected_dict_keys") = py::none();
    return py::none();
}

py::object group_by(const vpy::Args& a) {
    py::dict step;
    step["type"] = "group";
    step["group_name"] = a["group_name"];
    step["group_var_name"] = a["group_var_name"].is_none() ? a["group_name"] : a["group_var_name"];
    step["min_size"] = a["min_size"];
    // Order of calls is order of nesting: the first step added makes the outermost split. apply
    // leaves the steps in place, so they serve later calls too.
    a["self"].attr("steps").attr("append")(step);
    return a["self"];
}

py::object subset_by(const vpy::Args& a) {
    py::dict step;
    step["type"] = "subset";
    step["condition_dict"] = a["condition_dict"];
    step["subset_var_name"] = a["name"];
    step["min_size"] = a["min_size"];
    a["self"].attr("steps").attr("append")(step);
    return a["self"];
}

py::object apply(const vpy::Args& a) {
    py::object params = vpy::import("inspect").attr("signature")(a["func"]).attr("parameters");
    // No rows, no slice to evaluate.
    vpy::require_rows(a["self"].attr("original_data"), "data");
    // Only a parameter literally named current_data counts; a func that merely takes **kwargs is
    // not handed the slice as an argument.
    Run run{a["self"], a["func"], py::dict(a.extra()), vpy::truth(params.attr("__contains__")("current_data"))};
    return run.execute(0, a["self"].attr("original_data"), py::dict());
}

py::object pipe(const vpy::Args& a) {
    return vpy::this_module().attr("EvaluationPipeline")(a["self"], a["data"]);
}

}  // namespace

void bind_pipeline(py::module_& m) {
    vpy::ClassBuilder(m, "EvaluationPipeline",
                      "Runs one evaluation function per slice of a chain of steps: group_by splits the rows by\n"
                      "the values of a column, subset_by by named query texts, each further step splits every\n"
                      "slice of the one before. apply(func, **kwargs) calls func once per slice with the slice\n"
                      "in the workbench's `data` (and as `current_data` when func takes it), tags the results\n"
                      "with their slice and stacks them. A failed slice is logged and left empty.")
        .method("__init__", {vpy::arg("self"), vpy::arg("m_eval"), vpy::bools_kept(vpy::arg("data", py::none()))}, pipeline_init)
        .method("group_by",
                {vpy::arg("self"), vpy::arg("group_name"), vpy::arg("min_size", 100),
                 vpy::arg("group_var_name", py::none())},
                group_by,
                "Adds a step splitting each slice by the values of column `group_name`; groups of at least\n"
                "`min_size` rows are evaluated and tagged in `group_var_name` (default: the column's name).\n"
                "Returns the pipeline.")
        .method("subset_by",
                {vpy::arg("self"), vpy::arg("condition_dict"), vpy::arg("name", "eval_subset"),
                 vpy::arg("min_size", 100)},
                subset_by,
                "Adds a step splitting each slice by the query texts of `condition_dict` (\"\" selects every\n"
                "row); subsets of at least `min_size` rows are evaluated and tagged in `name`. Returns the\n"
                "pipeline.")
        .method("apply", {vpy::arg("self"), vpy::arg("func"), vpy::varkw("kwargs")}, apply,
                "Runs `func(**kwargs)` on every slice and returns the stacked, tagged results (a frame, or a\n"
                "dict of frames when func returns dicts). The workbench's `data` is the very object it was\n"
                "after every call. A starting frame without rows is refused (ValueError \"data has no\n"
                "rows\").")
        .finish();
}

void add_pipe(vpy::ClassBuilder& deck) {
    deck.method("pipe", {vpy::arg("self"), vpy::bools_kept(vpy::arg("data", py::none()))}, pipe,
                "A new EvaluationPipeline over the workbench, starting from `data` (default: the\n"
                "workbench's frame).");
}

}  // namespace perfdeck
