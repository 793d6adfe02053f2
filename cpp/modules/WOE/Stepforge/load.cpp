// Loading saved bins: final bin tables (as get_final_bins returns them) and
// pipeline dicts (cut points, bin -> WOE, optional per-bin table) rebuilt into
// fitted records, so that a binner that never saw data can apply WOE, report
// and chart.
#include "velmora/py/pybind.hpp"
#include "binner.hpp"
#include "results.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/pytext.hpp"

#include <cmath>

namespace stepforge {

namespace {

// Columns a bin table must have. load_table itself reads only the labels, WOE and IV; the counts
// are carried along in the stored table. The is_special column is optional and so not listed.
const char* const kRequired[] = {"bin_label", "n", "bad", "woe", "iv"};

// Builds the exception as an object first, so that a note can be attached before it is raised.
// PyErr_SetObject puts that same instance into the interpreter's error state, which
// error_already_set then picks up.
[[noreturn]] void raise_bins_dict_type(py::handle value) {
    std::string msg = "Argument 'bins_dict' has incorrect type (expected dict, got " + vpy::type_name(value) + ")";
    py::object err = py::reinterpret_borrow<py::object>(PyExc_TypeError)(msg);
    // The caller refuses whatever is not exactly a dict, so a value that passes this check is a
    // dict subclass, such as an OrderedDict, and the hint to convert it applies.
    if (PyDict_Check(value.ptr()))
        err.attr("add_note")("bins_dict must be a plain dict; convert it first, e.g. dict(bins_dict).");
    PyErr_SetObject(PyExc_TypeError, err.ptr());
    throw py::error_already_set();
}

std::string feature_text(py::handle feat) { return vpy::str(feat); }

// Common result of load_table and load_pipeline, which make_record turns into the stored dict. A
// categorical table leaves edges empty; numeric tables and pipeline dicts leave categories empty
// and categorical false.
struct Loaded {
    py::list edges;
    py::object woe_table;
    py::object sv_table;
    double total_iv = 0.0;
    // Read from a pipeline dict; a bin table always gives 0.0.
    double missing_woe = 0.0;
    py::object woes;  // WOE values in bin order, for the monotonicity flag
    // Number of normal bins: the non-special rows of a table, or the entries of woe_map.
    std::size_t n_bins = 0;
    bool categorical = false;
    py::list categories;
};

// Splits a bin table into normal and special rows, checks the labels of both, then decides from
// the normal labels whether the feature is numeric (cut points rebuilt from the labels) or
// categorical (members parsed out of them). The payload is copied first, so the caller's table
// stays unchanged.
Loaded load_table(py::handle self, py::handle feat, py::handle payload) {
    py::module_ pd = vpy::pandas();
    py::module_ np = vpy::numpy();
    py::object columns = payload.attr("columns");
    py::set missing;
    // The absent columns are all gathered before raising, so one error names the whole set.
    for (const char* c : kRequired)
        if (!vpy::truth(columns.attr("__contains__")(c))) missing.add(py::str(c));
    if (py::len(missing) > 0)
        throw py::value_error("特征 '" + feature_text(feat) + "' 的分箱表缺少列: " + vpy::str(missing));

    // After the reset, index labels equal row positions in the payload, and they survive the split
    // below. The error messages rely on this to point back to the original row.
    py::object df = payload.attr("copy")().attr("reset_index")("drop"_a = true);
    py::object normal, special;
    if (has_column(df, "is_special")) {
        // The cast to bool matters for the inversion: on integers, ~1 is -2 rather than False,
        // which would not work as a mask.
        py::object mask = df[py::str("is_special")].attr("astype")(py::type::of(py::bool_()));
        normal = df[mask.attr("__invert__")()].attr("copy")();
        special = df[mask].attr("copy")();
    } else {
        normal = df.attr("copy")();
        special = pd.attr("DataFrame")();
    }
    // A missing label (an empty cell of a table read from a file) names no bin: refused,
    // or its rows would silently take the default WOE.
    py::object label_col = normal[py::str("bin_label")];
    py::list missing_at = label_col.attr("index").attr("__getitem__")(label_col.attr("isna")()).attr("tolist")();
    if (py::len(missing_at) > 0) {
        // With payload index 10, 11, 12 and the second label missing, pos is 1: the message says
        // row 2 and quotes index 11.
        const auto pos = missing_at[0].cast<py::ssize_t>();  // the row's position in the table
        throw py::value_error("特征 '" + feature_text(feat) + "' 的分箱表第 " + std::to_string(pos + 1) + " 行（索引 " +
                              vpy::str(payload.attr("index")[py::int_(pos)]) + "）的 bin_label 缺失，无法读取该箱");
    }
    // A special row's label names its special value ("[Missing]", "[sv=...]"): one that is
    // missing or no text (a file's empty or numeric cell) names none, refused alike, or
    // its rows would silently take the default WOE.
    if (py::len(special) > 0) {
        py::object special_labels = special[py::str("bin_label")];
        py::list at = special_labels.attr("index").attr("tolist")();
        py::list values = special_labels.attr("tolist")();
        py::object isna = pd.attr("isna");
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (PyUnicode_Check(values[i].ptr())) continue;
            py::object r = isna(values[i]);
            // pd.isna gives a bool for a scalar but an array for a list-like cell. Testing the
            // type first keeps the cast from failing, and such a cell is reported as not being
            // text.
            const bool absent = py::isinstance<py::bool_>(r) && r.cast<bool>();
            const auto pos = at[i].cast<py::ssize_t>();
            throw py::value_error("特征 '" + feature_text(feat) + "' 的分箱表第 " + std::to_string(pos + 1) + " 行（索引 " +
                                  vpy::str(payload.attr("index")[py::int_(pos)]) + "）的 bin_label " +
                                  (absent ? "缺失" : "不是文本") + "，无法读取该特殊值箱");
        }
    }
    // Must come after the missing-label check, since the cast to str can turn a missing value into
    // ordinary text such as "nan". Numeric labels become text here, so 7 reads as "7".
    py::list labels = label_col.attr("astype")(py::type::of(py::str())).attr("tolist")();

    Loaded out;
    if (py::len(labels) > 0) {
        py::object looks = self.attr("_looks_like_interval");
        // One label that does not look like an interval makes the whole feature categorical. A
        // table with no normal rows stays numeric.
        for (py::handle l : labels)
            if (!vpy::truth(looks(l))) {
                out.categorical = true;
                break;
            }
    }
    py::object woe_table = normal.attr("copy")();
    // Bins are renumbered 0, 1, 2... in row order, replacing any saved bin column, so the order of
    // the normal rows defines the bin numbers.
    set_item(woe_table, py::str("bin"), np.attr("arange")(py::len(woe_table)));
    if (out.categorical) {
        py::object sep = vpy::this_module().attr("_CATE_GROUP_SEP");
        py::object infer = self.attr("_infer_cat_value");
        py::list members_col, value_col;
        // Worked out over the full label list before any label is split, because how a quoted
        // member reads depends on whether its unquoted twin occurs in another label.
        const py::set paired = paired_labels(infer, labels, sep);
        for (py::handle l : labels) {
            py::list members = category_members(infer, l, sep, paired);
            members_col.append(members);
            // Only a bin with exactly one member has a single value to store; a bin grouping
            // several gets NaN and is described by cat_members alone.
            value_col.append(py::len(members) == 1 ? py::object(members[0]) : py::object(np.attr("nan")));
            for (py::handle m : members) out.categories.append(m);
        }
        // pandas aligns an assigned Series by index. With a special row removed the index may be
        // 0, 1, 3, and a default 0, 1, 2 index would leave the last row without members. The
        // object dtype lets each cell hold a list.
        set_item(woe_table, py::str("cat_members"), pd.attr("Series")(members_col, "index"_a = woe_table.attr("index"), "dtype"_a = "object"));
        set_item(woe_table, py::str("cat_value"), category_value_column(value_col, woe_table.attr("index")));
    } else {
        out.edges = self.attr("_reconstruct_edges")(labels);
    }
    out.woe_table = woe_table;
    out.sv_table = py::len(special) > 0 ? special.attr("copy")() : pd.attr("DataFrame")();
    // Summed over the full table, so special rows add to the total IV, while the bin count and the
    // monotonicity values below use normal rows only.
    out.total_iv = vpy::as_double(df[py::str("iv")].attr("sum")());
    out.n_bins = py::len(normal);
    out.woes = normal[py::str("woe")].attr("to_numpy")();
    out.missing_woe = 0.0;
    return out;
}

// The keys of woe_map in the order of the bins they name: by int(key), so text
// keys as JSON gives them ("10" after "2") order like numbers.
py::list keys_in_bin_order(py::handle woe_map) {
    py::module_ builtins = vpy::builtins();
    // The keys come back in their original form, so they can still index woe_map; a key that int()
    // cannot read raises.
    return builtins.attr("sorted")(builtins.attr("list")(woe_map), "key"_a = builtins.attr("int"));
}

// Rebuilds a feature from cut points and a bin-to-WOE map. woe_map decides the number of bins and
// their WOE; bin_df, when it has rows, supplies the other columns, and otherwise a table with zero
// counts is made. Special rows are derived from the binner's own special_values.
Loaded load_pipeline(py::handle self, py::handle payload) {
    py::module_ pd = vpy::pandas();
    py::module_ np = vpy::numpy();
    py::module_ builtins = vpy::builtins();
    Loaded out;
    py::list raw_edges = builtins.attr("list")(payload[py::str("edges")]);
    py::object woe_map = payload[py::str("woe_map")];
    // float() of the saved values: numeric text (as a config file may hold it) reads too.
    out.missing_woe = vpy::as_double(vpy::to_float(payload.attr("get")("missing_woe", 0.0)));
    py::object bin_df = payload.attr("get")("bin_df", pd.attr("DataFrame")());
    double total_iv = vpy::as_double(vpy::to_float(payload.attr("get")("total_iv", 0.0)));

    for (py::handle e : raw_edges) {
        py::object f = vpy::to_float(e);
        // Only finite cut points are kept: [-inf, 1.5, 3, inf] becomes [1.5, 3].
        if (std::isfinite(PyFloat_AS_DOUBLE(f.ptr()))) out.edges.append(f);
    }
    out.n_bins = py::len(woe_map);
    // No training values come with these cut points: their labels must read back to them.
    py::list exact_room;
    // One None per kept cut point, so this has to follow the filtering above.
    for (std::size_t j = 0; j < py::len(out.edges); ++j) exact_room.append(py::none());
    py::list order = keys_in_bin_order(woe_map);
    py::list woes;
    for (py::handle k : order) woes.append(vpy::to_float(woe_map[k]));

    if (py::len(bin_df) > 0) {
        py::object bdf = bin_df.attr("copy")().attr("reset_index")("drop"_a = true);
        py::dict renames;
        // Short column names are mapped to the long ones used below. A column is renamed only if
        // its long form is absent, since otherwise the frame would hold two columns of the same
        // name.
        for (auto [s, l] : {std::pair{"b", "bin"}, {"nb", "bad"}, {"br", "bad_rate"}, {"pct", "pct_n"}})
            if (has_column(bdf, s) && !has_column(bdf, l)) renames[s] = l;
        if (py::len(renames) > 0) bdf = bdf.attr("rename")("columns"_a = renames);
        py::dict by_bin;
        // Keys become integers so that JSON text keys such as "0" match an integer bin column;
        // pandas map would find no match between "0" and 0.
        for (auto item : py::reinterpret_borrow<py::dict>(py::dict(woe_map)))
            by_bin[vpy::to_int(item.first)] = vpy::to_float(item.second);
        // WOE from woe_map replaces any woe column saved in bin_df. A bin number without an entry
        // in the map gets NaN.
        py::object woe = bdf[py::str("bin")].attr("map")(by_bin);
        set_item(bdf, py::str("woe"), woe.attr("astype")("float64"));
        if (!has_column(bdf, "good")) set_item(bdf, py::str("good"), py::int_(0));
        if (!has_column(bdf, "iv")) {
            const double eps = binner_eps(self);
            py::object bad = bdf[py::str("bad")], good = bdf[py::str("good")];
            const double total_bad = vpy::as_double(bad.attr("sum")());
            const double total_good = vpy::as_double(good.attr("sum")());
            // Each bin's IV is (share of bad - share of good) * WOE, with eps keeping the divisor
            // above zero. For 10 of 40 bad and 60 of 100 good, the shares are about 0.25 and 0.6;
            // a WOE of -0.875 then gives about 0.306.
            py::object pb = py_div(bad, py::float_(total_bad + eps));
            py::object pg = total_good > 0 ? py_div(good, py::float_(total_good + eps)) : py::object(py::float_(eps));
            set_item(bdf, py::str("iv"), py_mul(py_sub(pb, pg), bdf[py::str("woe")]));
            // A nonzero saved total takes precedence; the sum is used only when the total is
            // absent or zero.
            if (total_iv == 0.0) total_iv = vpy::as_double(bdf[py::str("iv")].attr("sum")());
        }
        if (!has_column(bdf, "bin_label")) {
            py::list labels = self.attr("_make_bin_labels")(out.edges, py::int_(out.n_bins),
                                                             self.attr("bin_label_decimals"), "room"_a = exact_room);
            // Labels are assigned by row position, so rows need to be in bin order. The slice
            // drops surplus labels when the table has fewer rows than woe_map has entries, as
            // pandas refuses a list of a different length.
            set_item(bdf, py::str("bin_label"), labels[py::slice(0, static_cast<py::ssize_t>(py::len(bdf)), 1)]);
        }
        out.woe_table = bdf.attr("copy")();
    } else {
        py::dict cols;
        py::list zeros_i, zeros_f;
        for (std::size_t i = 0; i < out.n_bins; ++i) {
            zeros_i.append(py::int_(0));
            zeros_f.append(py::float_(0.0));
        }
        cols["bin"] = builtins.attr("list")(builtins.attr("range")(out.n_bins));
        cols["bin_label"] = self.attr("_make_bin_labels")(out.edges, py::int_(out.n_bins), "room"_a = exact_room);
        cols["woe"] = woes;
        for (const char* c : {"n", "bad", "good"}) cols[c] = zeros_i;
        for (const char* c : {"bad_rate", "pct_n", "iv"}) cols[c] = zeros_f;
        out.woe_table = pd.attr("DataFrame")(cols);
    }
    out.woes = np.attr("array")(woes);
    out.total_iv = total_iv;

    py::list rows;
    // Every special value gets its own row with zero counts and the one missing_woe, whether or
    // not it stands for a missing value.
    for (py::handle v : self.attr("special_values")) {
        const bool miss = is_missing_value(v);
        py::dict row;
        row["bin_label"] = miss ? py::str("[Missing]") : py::str("[sv=" + vpy::str(v) + "]");
        // NaN does not compare equal to itself, so a text marker is stored in its place.
        row["sv"] = miss ? py::object(py::str("__nan__")) : py::reinterpret_borrow<py::object>(v);
        for (const char* c : {"n", "bad", "good"}) row[c] = py::int_(0);
        for (const char* c : {"bad_rate", "pct_bad", "pct_good"}) row[c] = py::float_(0.0);
        row["woe"] = py::float_(out.missing_woe);
        row["iv"] = py::float_(0.0);
        rows.append(row);
    }
    out.sv_table = py::len(rows) > 0 ? pd.attr("DataFrame")(rows) : pd.attr("DataFrame")();
    return out;
}

py::dict make_record(py::handle self, const Loaded& l) {
    py::dict rec;
    rec["edges"] = l.edges;
    rec["woe_table"] = l.woe_table;
    rec["sv_table"] = l.sv_table;
    rec["iv"] = round6(l.total_iv);
    rec["missing_woe"] = py::float_(l.missing_woe);
    // Fewer than two bins count as monotonic without asking _is_monotone.
    rec["is_monotonic"] = py::len(l.woes) < 2 ? py::bool_(true) : py::bool_(vpy::truth(self.attr("_is_monotone")(l.woes)));
    rec["n_bins"] = py::int_(l.n_bins);
    // Numeric records do not carry these two keys at all.
    if (l.categorical) {
        rec["is_categorical"] = py::bool_(true);
        rec["categories"] = l.categories;
    }
    return rec;
}

// Picks the loader by the payload's shape. woe_map is tested first, so a dict with both woe_map
// and bin_df goes to load_pipeline; without woe_map, bin_df or df is read as a bin table. Unlike
// the outer bins_dict, a dict subclass is accepted here.
py::dict load_one(py::handle self, py::handle feat, py::handle payload) {
    py::module_ pd = vpy::pandas();
    py::object frame_type = pd.attr("DataFrame");
    if (py::isinstance(payload, frame_type)) return make_record(self, load_table(self, feat, payload));
    if (PyDict_Check(payload.ptr())) {
        if (vpy::truth(payload.attr("__contains__")("woe_map"))) return make_record(self, load_pipeline(self, payload));
        py::object table = py::none();
        if (vpy::truth(payload.attr("__contains__")("bin_df"))) table = payload[py::str("bin_df")];
        // A bin_df that is present but None also falls through to df.
        if (table.is_none()) table = payload.attr("get")("df");
        if (table.is_none())
            throw py::value_error("特征 '" + feature_text(feat) + "': dict 格式既无 'woe_map' 也无 'bin_df'，无法识别格式");
        return make_record(self, load_table(self, feat, table));
    }
    throw py::value_error("特征 '" + feature_text(feat) + "': 不支持的类型 " + vpy::str(py::type::of(payload)) +
                          "，期望 DataFrame 或含 woe_map 的 dict");
}

py::object load_woe_bins(const vpy::Args& a) {
    py::object self = a["self"], bins_dict = a["bins_dict"];
    if (!PyDict_CheckExact(bins_dict.ptr())) raise_bins_dict_type(bins_dict);
    // Built aside and stored only when every feature loaded: a failed load
    // leaves the binner as it was.
    py::dict results;
    for (auto item : py::reinterpret_borrow<py::dict>(bins_dict)) results[item.first] = load_one(self, item.first, item.second);

    // The whole result dict is replaced, not merged: features loaded or fitted earlier but absent
    // from bins_dict lose their records.
    self.attr("_results") = results;
    py::object feature_cols = self.attr("feature_cols");
    py::set known(feature_cols);
    // Existing names keep their order and new ones follow in bins_dict order. The set needs no
    // update in the loop because dict keys are unique.
    for (py::handle key : bins_dict)
        if (!known.contains(key)) feature_cols.attr("append")(key);
    self.attr("_is_fitted") = py::bool_(true);
    vpy::log_info(vpy::this_module().attr("logger"),
                  "[load_woe_bins] 加载完成: " + std::to_string(py::len(results)) + " 个特征");
    return self;
}

}  // namespace

void add_load_woe_bins(vpy::ClassBuilder& cls) {
    cls.method("load_woe_bins", {vpy::arg("self"), vpy::arg("bins_dict")}, load_woe_bins,
               "Replace the fitted state by saved bins, one entry per feature, and return the binner.\n\n"
               "An entry is a final bin table (as get_final_bins returns it; also {\"bin_df\": table} or\n"
               "{\"df\": table}) or a pipeline dict {\"edges\": [-inf, ..., inf], \"woe_map\": {bin: woe},\n"
               "\"missing_woe\": 0.0, \"bin_df\": per-bin table, \"total_iv\": 0.0}. A table whose normal labels\n"
               "are not all intervals loads as categorical; a member text becomes a number only where it prints as\n"
               "that number (\"7\", \"2.5\"), other text (\"007\", \"1e3\") stays text, and a member in quotes as\n"
               "get_final_bins writes them ('1', 'NA', 'a | b') is that text. Where the feature's labels hold a text\n"
               "both unquoted and in quotes (True and 'True', inf and 'inf'), the quoted one is the text and the\n"
               "other the value it spells (True, inf, a whole number, a time stamp). A normal bin whose label is missing\n"
               "(an empty cell) raises ValueError naming the feature and the row. New feature names are\n"
               "appended to feature_cols.\n"
               "A load that fails changes nothing.");
}

}  // namespace stepforge
