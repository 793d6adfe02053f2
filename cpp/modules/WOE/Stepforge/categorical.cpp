// Categorical binning: one normal bin per category in natural order (text
// order when the values cannot be ordered), missing values in one special bin.
#include "velmora/py/pybind.hpp"
#include "binner.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/object_codes.hpp"
#include "velmora/py/pytext.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace stepforge {

namespace {

const char* const kCategoricalColumns[] = {"bin", "cat_value", "bin_label", "n", "bad", "good",
                                           "bad_rate", "pct_bad", "pct_good", "woe", "iv"};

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
        if (!e.matches(PyExc_TypeError)) throw;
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
        if (!e.matches(PyExc_TypeError)) throw;
    }
    return builtins.attr("sorted")(cats, "key"_a = builtins.attr("str"));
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
    const std::vector<std::size_t> order = sorted_positions(cats);

    py::list records, categories;
    std::vector<double> woes;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::size_t c = order[i];
        py::object value = cats[c];
        py::dict stats = bin_stats_dict(counts.n[c], counts.bad[c], counts.good[c], normal_totals.bad,
                                        normal_totals.good, eps);
        py::dict rec;
        rec["bin"] = py::int_(i);
        rec["cat_value"] = value;
        rec["bin_label"] = py::str(value);
        for (auto item : stats) rec[item.first] = item.second;
        records.append(rec);
        categories.append(value);
        woes.push_back(vpy::as_double(stats["woe"]));
    }
    py::list columns;
    for (const char* name : kCategoricalColumns) columns.append(name);
    py::object table = records.empty() ? pd.attr("DataFrame")("columns"_a = columns)
                                       : pd.attr("DataFrame")(records, "columns"_a = columns);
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
               "Returns the fitted record, marked is_categorical, with the sorted `categories`.");
}

}  // namespace stepforge
