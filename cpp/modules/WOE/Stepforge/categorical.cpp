// Categorical binning: one normal bin per category in natural order (text
// order when the values cannot be ordered), missing values in one special bin.
#include "velmora/py/pybind.hpp"
#include "binner.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/object_codes.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/text_cells.hpp"
#include "results.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace stepforge {

namespace {

const char* const kCategoricalColumns[] = {"bin", "cat_value", "bin_label", "n", "bad", "good",
                                           "bad_rate", "pct_bad", "pct_good", "woe", "iv"};

// Whether sorting failed because two values cannot be compared: a TypeError, or a
// comparison that itself fails (numpy's bool beside an int too large for C's long
// raises OverflowError, a signalling Decimal NaN InvalidOperation, an ArithmeticError).
bool uncomparable(py::error_already_set& e) {
    return e.matches(PyExc_TypeError) || e.matches(PyExc_ArithmeticError) || e.matches(PyExc_ValueError);
}

// sorted(items, key=key_of_position) over positions: the order sorted() gives
// the values themselves (stable, the same comparisons), falling back on their
// text forms when the values cannot be compared.
std::vector<std::size_t> sorted_positions(const py::list& cats) {
    py::module_ builtins = vpy::builtins();
    py::object positions = builtins.attr("range")(py::len(cats));
    py::object order;
    try {
        order = builtins.attr("sorted")(positions, "key"_a = cats.attr("__getitem__"));
    } catch (py::error_already_set& e) {
        if (!uncomparable(e)) throw;
        py::list texts;
        for (py::handle c : cats) texts.append(py::str(c));
        order = builtins.attr("sorted")(positions, "key"_a = texts.attr("__getitem__"));
    }
    return py::cast<std::vector<std::size_t>>(order);
}

py::object sort_categories(const vpy::Args& a) {
    py::object cats = a["cats"];
    vpy::require_list(cats, "cats");
    py::module_ builtins = vpy::builtins();
    try {
        return builtins.attr("sorted")(cats);
    } catch (py::error_already_set& e) {
        if (!uncomparable(e)) throw;
    }
    return builtins.attr("sorted")(cats, "key"_a = builtins.attr("str"));
}

// Refuses the feature `feat` where a binner loaded from the labels of its categories
// `cats` would not give a training value its fitted bin: two categories whose labels
// read back alike (a complex number beside its text), or a value that pandas counts as
// a category that prints otherwise and whose label reads back to its text only (0 in
// the category False, 5 in (5+0j), Decimal("1.1") in Decimal("1.10")). `codes` are
// the rows' positions in `cats` (-1 missing).
void check_labels_tell_apart(py::handle self, py::handle feat, py::handle col, const std::int64_t* codes,
                             std::size_t rows, const py::list& cats) {
    py::object sep = vpy::this_module().attr("_CATE_GROUP_SEP");
    if (!PyUnicode_Check(sep.ptr()) || PyUnicode_GET_LENGTH(sep.ptr()) == 0) return;  // labels not written
    const CategoryReload reload = reload_categories(self.attr("_infer_cat_value"), cats, sep);
    const std::size_t n_cats = py::len(cats);
    bool all_exact = true;
    for (std::size_t k = 0; k < n_cats; ++k) {
        const std::ptrdiff_t bin = reload.bin_of(cats[k]);
        if (bin != static_cast<std::ptrdiff_t>(k)) refuse_indistinct(feat, cats[k], cats[bin < 0 ? k : bin]);
        all_exact = all_exact && reload.exact[k];
    }
    // A category read back as its own value finds every value equal to it; only the rows
    // of the others are looked at, each object once in a row.
    if (all_exact || !vpy::object_column(col)) return;
    py::array items = vpy::object_items(col);
    auto* const* cells = static_cast<PyObject* const*>(items.data());
    std::vector<PyObject*> seen(n_cats, nullptr);
    for (std::size_t i = 0; i < rows; ++i) {
        const std::int64_t k = codes[i];
        if (k < 0 || reload.exact[k]) continue;
        PyObject* x = cells[i];
        PyObject* cat = py::handle(cats[k]).ptr();
        if (x == cat || x == seen[k] || (PyUnicode_CheckExact(x) && PyUnicode_CheckExact(cat))) continue;
        if (reload.bin_of(x) != k) refuse_indistinct(feat, x, cat);
        seen[k] = x;
    }
}

py::object categorical_fit_one(const vpy::Args& a) {
    py::object self = a["self"], df = a["df"], feat = a["feat"];
    vpy::require_str(feat, "feat");
    py::module_ pd = vpy::pandas();
    py::object col = vpy::frame_column(df, feat);
    py::object target = binner_target(self);
    vpy::DoubleColumn y = vpy::read_doubles(df[target]);
    const double eps = binner_eps(self);
    const auto rows = static_cast<std::size_t>(y.size);

    // Categories in order of first appearance; missing values (as isna sees
    // them: None, NaN, NaT, NA) get the code -1. Text of pandas' string dtype held
    // as Python strings is coded by object identity, the same codes and values
    // that pandas' factorization gives without hashing every row's text.
    vpy::Factorized factorized = vpy::factorize_column(col);
    py::array_t<std::int64_t> codes = std::move(factorized.codes);
    py::list cats = std::move(factorized.uniques);
    const std::size_t n_cats = py::len(cats);
    py::array_t<bool> missing(static_cast<py::ssize_t>(rows));
    auto* miss = reinterpret_cast<std::uint8_t*>(missing.mutable_data());
    std::vector<std::uint8_t> present(rows);
    std::size_t n_missing = 0;
    kern::TargetTotals normal_totals, all_totals;
    kern::BinCounts counts;
    {
        // Plain buffers: codes, y and `missing` are held above, the rest is C++ memory.
        py::gil_scoped_release release;
        n_missing = kern::split_codes(codes.data(), rows, miss, present.data());
        normal_totals = kern::target_totals(y.data, present.data(), rows);
        all_totals = kern::target_totals(y.data, nullptr, rows);
        kern::count_codes(codes.data(), y.data, rows, n_cats, counts);
    }
    check_labels_tell_apart(self, feat, col, codes.data(), rows, cats);
    const std::vector<std::size_t> order = sorted_positions(cats);

    py::list records, categories, labels;
    std::vector<double> woes;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::size_t c = order[i];
        py::object value = cats[c];
        py::dict stats = bin_stats_dict(counts.n[c], counts.bad[c], counts.good[c], normal_totals.bad,
                                        normal_totals.good, eps);
        py::dict rec;
        rec["bin"] = py::int_(i);
        for (auto item : stats) rec[item.first] = item.second;
        records.append(rec);
        categories.append(value);
        labels.append(py::str(value));
        woes.push_back(vpy::as_double(stats["woe"]));
    }
    py::list columns, stat_columns;
    for (const char* name : kCategoricalColumns) {
        columns.append(name);
        if (std::strcmp(name, "cat_value") != 0 && std::strcmp(name, "bin_label") != 0) stat_columns.append(name);
    }
    py::object table;
    if (records.empty()) {
        table = pd.attr("DataFrame")("columns"_a = columns);
    } else {
        // The values as they are (not an int beside a float turned into floats) and their
        // texts in the column pandas gives texts (objects where pyarrow cannot hold one).
        table = pd.attr("DataFrame")(records, "columns"_a = stat_columns);
        py::object index = table.attr("index");
        table.attr("insert")(1, "cat_value", category_value_column(categories, index));
        table.attr("insert")(2, "bin_label", vpy::text_series(labels, index));
    }
    const double normal_iv = iv_sum(table);

    py::dict groups;
    if (n_missing > 0) {
        py::list both;
        both.append(feat);
        if (!target.equal(feat)) both.append(target);
        groups[py::float_(std::nan(""))] = rows_of(df, missing, both);
    }
    py::object sv_table =
        self.attr("_compute_sv_table")(groups, py::float_(all_totals.bad), py::float_(all_totals.good));
    const double missing_iv = iv_sum(sv_table);

    py::dict rec;
    rec["edges"] = py::list();
    rec["woe_table"] = table;
    rec["sv_table"] = sv_table;
    rec["iv"] = round6(normal_iv + missing_iv);
    rec["is_monotonic"] = py::bool_(kern::is_monotone(woes.data(), woes.size()));
    rec["n_bins"] = py::int_(py::len(table));
    rec["is_categorical"] = py::bool_(true);
    rec["categories"] = categories;
    return rec;
}

}  // namespace

void add_sort_categories(vpy::ClassBuilder& cls) {
    cls.staticmethod("_sort_categories", {vpy::arg("cats")}, sort_categories,
                     "A new list of the categories `cats` in ascending order (stable); values that cannot be\n"
                     "compared with each other are ordered by their text forms instead.");
}

void add_categorical_fit_one(vpy::ClassBuilder& cls) {
    cls.method("_categorical_fit_one", {vpy::arg("self"), vpy::arg("df"), vpy::arg("feat")}, categorical_fit_one,
               "Fit a categorical feature: one normal bin per distinct non-missing value, in the order of\n"
               "_sort_categories, with shares of the non-missing rows; missing values form the \"[Missing]\"\n"
               "special bin, with shares of all rows. Declared special values are ordinary categories here.\n"
               "Returns the fitted record, marked is_categorical, with the sorted `categories`.\n"
               "A feature whose values the labels of get_final_bins() would not read back each to its own\n"
               "bin (a complex number beside its text; 0 counted by pandas in the category False) is\n"
               "refused with a ValueError naming both values.");
}

}  // namespace stepforge
