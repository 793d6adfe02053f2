// Final bin tables: one presentation table per feature, normal bins with their
// interval labels, then the special bins numbered on, with shares, lift and
// running IV.
#include "velmora/py/pybind.hpp"
#include "binner.hpp"
#include "results.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

namespace stepforge {

namespace {

const char* const kFinalColumns[] = {"bin_no",   "bin_label", "n",   "bad", "good",  "bad_rate",  "pct_n",
                                     "lift",     "pct_bad",   "pct_good", "woe", "iv", "cumiv", "is_special"};

bool has_missing(py::handle column) { return vpy::truth(column.attr("isna")().attr("any")()); }

// The labels of a categorical table written from the members of each bin (its
// cat_members list, else its cat_value), so that loading the table gives back each
// bin's members alone; a bin without known members (or with a missing one among
// them) keeps its stored label.
void write_category_labels(py::handle self, py::handle table) {
    const bool has_members = has_column(table, "cat_members");
    const bool has_value = has_column(table, "cat_value");
    if (!has_members && !has_value) return;
    py::list labels = table[py::str("bin_label")].attr("tolist")();
    py::list members_col = has_members ? py::list(table[py::str("cat_members")].attr("tolist")()) : py::list();
    py::list value_col = has_value ? py::list(table[py::str("cat_value")].attr("tolist")()) : py::list();
    py::object sep = vpy::this_module().attr("_CATE_GROUP_SEP");
    if (!PyUnicode_Check(sep.ptr()) || PyUnicode_GET_LENGTH(sep.ptr()) == 0) return;  // no separator to write
    py::object infer = self.attr("_infer_cat_value");
    // Each bin's members where all are known (none missing), else None: its stored label stays.
    py::list known_members, all_known;
    for (std::size_t i = 0; i < py::len(labels); ++i) {
        py::list members;
        py::object m = has_members ? py::object(members_col[i]) : py::object(py::none());
        if (has_members && (PyList_Check(m.ptr()) || PyTuple_Check(m.ptr()))) members = vpy::new_list(m);
        else if (has_value && !is_na(value_col[i])) members.append(value_col[i]);
        bool known = py::len(members) > 0;
        for (py::handle v : members) known = known && !is_na(v);
        known_members.append(known ? py::object(members) : py::object(py::none()));
        if (known) all_known.append(members);
    }
    const py::set paired = paired_members(infer, all_known, sep);
    bool changed = false;
    for (std::size_t i = 0; i < py::len(labels); ++i) {
        py::object members = known_members[i];
        if (members.is_none()) continue;
        py::str label = category_label(infer, members, sep, paired);
        if (!PyUnicode_CheckExact(py::handle(labels[i]).ptr()) || !vpy::eq(label, labels[i])) {
            labels[i] = label;
            changed = true;
        }
    }
    if (changed) set_item(table, py::str("bin_label"), labels);
}

// The special rows below the normal ones, numbered on from the count of normal
// rows, with the running IV continued and rounded to 6 decimals.
py::object append_special_rows(py::handle table, py::handle sv_table) {
    const std::size_t n_normal = py::len(table);
    py::object running = n_normal > 0 ? vpy::to_float(table[py::str("cumiv")].attr("iloc")[py::int_(-1)])
                                      : py::object(py::float_(0.0));
    py::list rows;
    std::size_t k = 0;
    for (py::handle rec : sv_table.attr("to_dict")("records")) {
        running = py_add(running, vpy::to_float(rec[py::str("iv")]));
        py::dict row;
        row["bin_no"] = py::int_(n_normal + 1 + k);
        row["bin_label"] = rec[py::str("bin_label")];
        for (const char* c : {"n", "bad", "good"}) row[c] = vpy::to_int(rec[py::str(c)]);
        for (const char* c : {"bad_rate", "pct_bad", "pct_good", "woe", "iv"}) row[c] = vpy::to_float(rec[py::str(c)]);
        row["cumiv"] = round6(vpy::as_double(running));
        row["is_special"] = py::bool_(true);
        rows.append(row);
        ++k;
    }
    py::module_ pd = vpy::pandas();
    py::object special = pd.attr("DataFrame")(rows);
    if (n_normal == 0) return special;
    return pd.attr("concat")(py::make_tuple(table, special), "ignore_index"_a = true);
}

// Tables restored from saved bins can lack good, bad_rate or the shares, or
// hold missing values in them: rebuilt here from the counts, before the lift
// reads bad_rate.
void repair_columns(py::handle table, double eps) {
    py::str good("good"), bad("bad"), bad_rate("bad_rate"), pct_bad("pct_bad"), pct_good("pct_good");
    if (!has_column(table, "good")) set_item(table, good, py::int_(0));
    else if (has_missing(table[good])) set_item(table, good, table[good].attr("fillna")(0));
    if (!has_column(table, "bad_rate") || has_missing(table[bad_rate])) {
        py::object b = table[bad], g = table[good].attr("fillna")(0);
        set_item(table, bad_rate, py_div(b, py_add(py_add(b, g), py::float_(eps))));
    }
    const bool shares_ok = has_column(table, "pct_bad") && has_column(table, "pct_good") &&
                           !has_missing(table[pct_bad]) && !has_missing(table[pct_good]);
    if (shares_ok) return;
    py::object normal = table[py::str("is_special")].attr("__invert__")();
    py::object nb = table[bad].attr("__getitem__")(normal), ng = table[good].attr("__getitem__")(normal);
    const double total_bad = vpy::as_double(nb.attr("sum")());
    const double total_good = vpy::as_double(ng.attr("sum")());
    if (!has_column(table, "pct_bad")) set_item(table, pct_bad, py::float_(0.0));
    if (!has_column(table, "pct_good")) set_item(table, pct_good, py::float_(0.0));
    py::object loc = table.attr("loc");
    set_item(loc, py::make_tuple(normal, pct_bad), py_div(nb, py::float_(total_bad + eps)));
    set_item(loc, py::make_tuple(normal, pct_good), py_div(ng, py::float_(total_good + eps)));
}

py::object final_table(py::handle self, py::handle rec) {
    py::module_ pd = vpy::pandas();
    py::str bin("bin");
    py::object table = rec[py::str("woe_table")]
                           .attr("copy")("deep"_a = true)
                           .attr("sort_values")(bin)
                           .attr("reset_index")("drop"_a = true);
    py::object edges = rec[py::str("edges")];
    rec[py::str("n_bins")];  // required, like the other two
    set_item(table, py::str("bin_no"), py_add(table[bin], py::int_(1)));

    py::object is_cat = record_get(rec, "is_categorical", py::none());
    if (!is_cat.is_none() && vpy::truth(is_cat)) {
        if (!has_column(table, "bin_label")) set_item(table, py::str("bin_label"), table[bin].attr("astype")(py::type::of(py::str())));
        write_category_labels(self, table);
    } else {
        // Labels come from the cut points: len(edges) + 1 intervals, whatever
        // number of bins held rows, so a bin left empty shifts no label.
        py::object label_of = self.attr("_bin_label");
        py::object decimals = self.attr("bin_label_decimals");
        py::int_ n_intervals(py::len(edges) + 1);
        // Each cut point is written so that it reads back into its room: a binner loaded
        // from these labels puts every training value in the bin it was fitted to.
        py::list room = record_room(rec, edges);
        py::list labels;
        for (py::handle b : table[bin].attr("tolist")())
            labels.append(label_of(edges, vpy::to_int(b), n_intervals, decimals, "room"_a = room));
        set_item(table, py::str("bin_label"), labels);
    }
    set_item(table, py::str("cumiv"), table[py::str("iv")].attr("cumsum")());
    set_item(table, py::str("is_special"), py::bool_(false));

    py::object sv_table = record_sv_table(rec);
    if (py::len(sv_table) > 0) table = append_special_rows(table, sv_table);

    const double eps = binner_eps(self);
    repair_columns(table, eps);

    const double total_n = vpy::as_double(table[py::str("n")].attr("sum")());
    py::object avg = py::getattr(self, "_bad_rate", py::none());
    if (avg.is_none() || vpy::eq(avg, py::int_(0))) {
        const double tb = vpy::as_double(table[py::str("bad")].attr("sum")());
        const double tg = vpy::as_double(table[py::str("good")].attr("sum")());
        avg = py::float_(tb + tg > 0 ? tb / (tb + tg) : eps);
    }
    if (total_n > 0) set_item(table, py::str("pct_n"), py_div(table[py::str("n")], py::float_(total_n)));
    else set_item(table, py::str("pct_n"), py::float_(0.0));

    const bool base_ok = vpy::lt(py::int_(0), avg);
    py::list lift;
    for (py::handle r : table[py::str("bad_rate")].attr("tolist")())
        lift.append(base_ok ? vpy::round(py_div(r, avg), 4) : py::object(py::float_(0.0)));
    set_item(table, py::str("lift"), pd.attr("Series")(lift, "index"_a = table.attr("index"), "dtype"_a = "float64"));

    py::list cols;
    for (const char* c : kFinalColumns)
        if (has_column(table, c)) cols.append(c);
    return table[cols].attr("copy")();
}

py::object get_final_bins(const vpy::Args& a) {
    py::object self = a["self"];
    self.attr("_check_fitted")();
    py::dict out;
    for (auto item : py::reinterpret_borrow<py::dict>(self.attr("_results")))
        out[item.first] = final_table(self, item.second);
    return out;
}

}  // namespace

void add_get_final_bins(vpy::ClassBuilder& cls) {
    cls.method("get_final_bins", {vpy::arg("self")}, get_final_bins,
               "One final bin table per fitted or loaded feature, in the order of the records: the normal\n"
               "bins (interval labels for numeric features, for categories the members' texts joined by\n"
               "_CATE_GROUP_SEP), then the special\n"
               "bins, with bin_no, bin_label, n, bad, good, bad_rate, pct_n, lift, pct_bad, pct_good, woe,\n"
               "iv, cumiv and is_special. An interval label writes each cut point with 8 significant digits\n"
               "(or bin_label_decimals decimals) where the number read back keeps every training value in its\n"
               "bin, else in full (repr), so that load_woe_bins cuts the training values as the fit did; a\n"
               "loaded binner writes its cut points so that they read back exactly. A category label reads\n"
               "back to its members alone: a member that holds the separator, opens with a quote, looks like\n"
               "an interval, or whose text would read back as a number, a missing value or a boolean (\"1\",\n"
               "\"NA\", \"\", \"TRUE\"), or that holds a character a CSV file does not give back (a bare\n"
               "carriage return, a NUL, a lone surrogate) is written in quotes, as repr() writes its text\n"
               "('1', 'NA', 'a | b', 'x\\r'),\n"
               "and so is a text that a value of another type in the same feature prints as, where that value\n"
               "is the one its text spells (True, inf, 2**53 + 1, a time stamp): the value is then written\n"
               "as its text (True | 'True');\n"
               "a bin whose members are not known keeps its stored label.\n"
               "lift = bad_rate / the training bad rate (or the table's own when\n"
               "the binner was only loaded), rounded to 4 decimals. Tables restored from saved bins get\n"
               "missing good, bad_rate and shares rebuilt from the counts. The binner is not changed.");
}

}  // namespace stepforge
