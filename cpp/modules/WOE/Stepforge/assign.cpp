// Row-to-bin assignment: rows of a frame placed into the fitted bins of a
// feature, with the bin numbers of its stored tables.
#include "velmora/py/pybind.hpp"
#include "binner.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"

#include <cstdint>
#include <limits>

namespace stepforge {

namespace {

// A missing member (None, NaN, NaT, NA); anything for which isna gives no single answer is not.
bool is_missing(py::handle v) {
    py::object r = vpy::pandas().attr("isna")(v);
    // For a list or an array isna answers with an array, which has no single truth value; such a
    // value counts as present here instead of raising.
    return PyBool_Check(r.ptr()) ? r.ptr() == Py_True : false;
}

// Reads the table as parallel Python lists, one entry per row, so position i is the same row in
// bins, members and values. Both category columns are optional; a row that yields neither members
// nor a value adds no key.
py::dict cat_to_bin_map(py::handle vr) {
    py::object table = vr[py::str("woe_table")];
    py::object columns = table.attr("columns");
    const bool has_members = vpy::truth(columns.attr("__contains__")("cat_members"));
    const bool has_value = vpy::truth(columns.attr("__contains__")("cat_value"));
    py::list bins = table[py::str("bin")].attr("tolist")();
    py::list members_col = has_members ? py::list(table[py::str("cat_members")].attr("tolist")()) : py::list();
    py::list value_col = has_value ? py::list(table[py::str("cat_value")].attr("tolist")()) : py::list();
    py::dict out;
    for (std::size_t i = 0; i < py::len(bins); ++i) {
        py::list members;
        py::object m = has_members ? py::object(members_col[i]) : py::object(py::none());
        // A members cell counts only when it is a list or tuple; any other content, such as NaN,
        // falls back on the row's cat_value. A row of bin 2 with members ["a", "b"] gives {"a": 2,
        // "b": 2}.
        if (has_members && (PyList_Check(m.ptr()) || PyTuple_Check(m.ptr()))) {
            for (py::handle v : m) members.append(v);
        } else if (has_value && !is_missing(value_col[i])) {
            members.append(value_col[i]);
        }
        py::object b = vpy::builtins().attr("int")(bins[i]);
        // Dict keys compare by equality, so 1, 1.0 and True share one entry.
        for (py::handle v : members)
            if (!is_missing(v)) out[v] = b;
    }
    return out;
}

py::object assign_normal_bins(const vpy::Args& a) {
    py::object self = a["self"], sub = a["sub"], feat = a["feat"], vr = a["vr"], fitted_edges = a["fitted_edges"];
    vpy::require_str(feat, "feat");
    vpy::require_dict(vr, "vr");
    vpy::require_list(fitted_edges, "fitted_edges");
    py::module_ pd = vpy::pandas();
    py::object index = sub.attr("index");
    // Leaves before the record or the column is looked at, so an empty frame passes even when it
    // lacks the feature.
    if (py::len(sub) == 0) return pd.attr("Series")("index"_a = index, "dtype"_a = "float64");
    py::object is_cat = vr.attr("get")("is_categorical", false);
    // The map is looked up on the type of self, so a subclass's own _cat_to_bin_map takes effect.
    // Series.map gives NaN to a value that is not a key, including a category unknown to the
    // table.
    if (vpy::truth(is_cat))
        return vpy::frame_column(sub, feat).attr("map")(py::type::of(self).attr("_cat_to_bin_map")(vr));
    // Without inner edges there is a single bin: each row gets 0, a missing value too, because the
    // column is not read.
    if (py::len(fitted_edges) == 0)
        return pd.attr("Series")(0, "index"_a = index);

    py::object col = vpy::frame_column(sub, feat);
    std::vector<double> edges = edges_from_list(fitted_edges);
    if (!kern::valid_inner_edges(edges.data(), edges.size())) {
        // Edges that do not increase: the cut itself reports them.
        py::list bins;
        // The infinities close the outer bins, so k inner edges make k + 1 intervals, as in the
        // kernel path below.
        bins.append(-std::numeric_limits<double>::infinity());
        for (py::handle v : fitted_edges) bins.append(v);
        bins.append(std::numeric_limits<double>::infinity());
        return pd.attr("cut")(col, "bins"_a = bins, "labels"_a = false, "right"_a = true);
    }
    // A column that does not read as numbers (a text among them) is named with its dtype, none of its cells quoted.
    vpy::DoubleColumn x = vpy::read_numbers({col}, [&] { return vpy::read_doubles(col); });
    const auto n = static_cast<std::size_t>(x.size);
    auto codes = vpy::new_int64(static_cast<py::ssize_t>(n));
    std::int64_t* c = codes.mutable_data();
    bool all_binned = true;
    {
        // Plain buffers: x is held above, codes is a fresh array.
        py::gil_scoped_release release;
        // With edges 10 and 20 the bins are up to 10, above 10 up to 20, and above 20: the values
        // 10, 10.5 and 25 get 0, 1 and 2. A row in no bin is left with a negative code.
        all_binned = kern::assign_right_closed(x.data, n, edges.data(), edges.size(), c);
    }
    py::object values = codes;
    // An int64 array cannot hold NaN, so negative codes turn the result into floats: 0, -1 becomes
    // 0.0, NaN. When every row has a bin the Series stays int64, so the dtype depends on the data.
    if (!all_binned) {
        py::module_ np = vpy::numpy();
        values = np.attr("where")(codes.attr("__ge__")(0), codes, np.attr("nan"));
    }
    // Keeping the index of `sub` lets the caller align the bins with its rows by label.
    return pd.attr("Series")(values, "index"_a = index, "name"_a = col.attr("name"));
}

}  // namespace

void add_cat_to_bin_map(vpy::ClassBuilder& cls) {
    cls.staticmethod("_cat_to_bin_map", {vpy::arg("vr")},
                     [](const vpy::Args& a) -> py::object {
                         // cat_to_bin_map indexes the record without a type check of its own, so
                         // the test has to come first.
                         vpy::require_dict(a["vr"], "vr");
                         return cat_to_bin_map(a["vr"]);
                     },
                     "Category value -> bin number from the woe_table of the categorical record `vr`: the\n"
                     "members of each row (its cat_members list, else its cat_value), later rows winning; a\n"
                     "missing value is never a key.");
}

void add_assign_normal_bins(vpy::ClassBuilder& cls) {
    cls.method("_assign_normal_bins",
               {vpy::arg("self"), vpy::arg("sub"), vpy::arg("feat"), vpy::arg("vr"), vpy::arg("fitted_edges")},
               assign_normal_bins,
               "The bin number of every row of `sub` in the fitted bins of feature `feat` (record `vr`):\n"
               "categories through _cat_to_bin_map, numbers through the right-closed intervals of\n"
               "`fitted_edges` (all 0 when there is none). A row in no bin gets NaN; an empty `sub` gives an\n"
               "empty float Series.");
}

}  // namespace stepforge
