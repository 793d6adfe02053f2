// WOE mapping from a WOE mapping table: rows are cut again into the table's bins
// and take the WOE of the table row that names their bin.
//
// Per variable, the table is read once: its texts give the bracket style, the
// edges and the precision they were written with; each bin's text is rebuilt
// from the edges at that precision and matched to the table once per bin. One
// kernel pass then puts every row in its bin (numeric search over the edges) and
// writes its WOE, with per-bin tallies for the checks.
//
// The work that does not grow with the rows is kept small, as a scoring service
// calls with one row at a time: the table's columns are taken once per call and
// each variable's rows found by their text, the interval texts parsed here (as
// get_bin_range_list parses them, while that name holds the binning engine's
// function), and mapping_woe adds its WOE columns to its copy together.
#include "velmora/py/pybind.hpp"
#include "oddsmap.hpp"
#include "velmora/kernels/woe_mapping.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/bin_texts.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/column_block.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/new_columns.hpp"
#include "velmora/py/own.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"
#include "velmora/py/stamp.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace oddsmap {

namespace {

namespace kn = velmora::kernels;

constexpr int kMinDecimals = 5;       // the precision mapping has always used
constexpr int kMaxDecimals = 308;     // beyond it 10^d is not a finite double
constexpr double kMissingFill = -999999;


// Decimal places an edge text was written with: "0.1234567" 7, "1e-07" 7,
// "1.5e-07" 8, "10.0" 1, "10" 0. Infinite ends and unreadable pieces count 0.
int piece_decimals(std::string piece) {
    const auto first = piece.find_first_not_of(" \t");
    if (first == std::string::npos) return 0;
    piece = piece.substr(first, piece.find_last_not_of(" \t") - first + 1);
    std::string mantissa = piece;
    long exponent = 0;
    const auto e = piece.find_first_of("eE");
    if (e != std::string::npos) {
        mantissa = piece.substr(0, e);
        try {
            exponent = std::stol(piece.substr(e + 1));
        } catch (...) {
            return 0;
        }
    }
    if (mantissa.find_first_not_of("+-0123456789.") != std::string::npos) return 0;
    const auto dot = mantissa.find('.');
    const long frac = dot == std::string::npos ? 0 : static_cast<long>(mantissa.size() - dot - 1);
    return static_cast<int>(std::clamp(frac - exponent, 0L, static_cast<long>(kMaxDecimals)));
}

// The most decimal places among the edges of an interval text.
int text_decimals(const std::string& text) {
    std::string clean;
    for (char ch : text)
        if (ch != '[' && ch != ']' && ch != '(' && ch != ')') clean.push_back(ch);
    int most = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = clean.find(',', start);
        most = std::max(most, piece_decimals(clean.substr(start, comma == std::string::npos ? std::string::npos
                                                                                             : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return most;
}

// What the table says about one variable's bins.
struct VarBins {
    std::vector<double> inner;     // finite edges, ascending
    std::vector<double> bin_woe;   // per bin, NaN where no table text names the bin
    py::list labels;               // per bin, the interval text
    bool include_lowest = true;
    bool right_closed = true;
    int decimals = kMinDecimals;
    std::size_t n_bins() const { return inner.size() + 1; }
    // The cut edges: the inner edges between minus and plus infinity.
    py::list cut_edges() const {
        py::list full;
        full.append(py::float_(-INFINITY));
        for (double e : inner) full.append(py::float_(e));
        full.append(py::float_(INFINITY));
        return full;
    }
};

VarBins table_bins(py::handle table, py::handle var) {
    py::module_ m = vpy::this_module();
    VarBins bins;

    // The variable's rows, by a boolean mask on VAR: names are compared as values
    // (numbers, quotes and any other text included), never parsed as an expression.
    // A table with two VAR columns is refused by name.
    py::object var_col = vpy::frame_column(table, py::str("VAR"));
    py::object rows = table[vpy::rows_holding(var_col, var)];
    if (py::len(rows) == 0 && !PyUnicode_Check(var.ptr())) {
        // A table read back from a file holds every name as text: the label 3 as "3".
        PyObject* text = PyObject_Str(var.ptr());
        if (!text) throw py::error_already_set();
        rows = table[var_col.attr("__eq__")(py::reinterpret_steal<py::object>(text))];
    }
    // Two BIN_RANGE or two WOE columns are refused by name as two VAR columns are.
    py::object texts = vpy::frame_column(rows, py::str("BIN_RANGE"));
    if (py::len(texts) == 0)
        throw py::index_error("The WOE mapping table has no row for variable " + vpy::repr(var));
    // An empty cell (None, NaN) holds no interval: refused by the column, variable and row.
    {
        py::list cells = texts.attr("tolist")(), row_labels = texts.attr("index").attr("tolist")();
        for (std::size_t i = 0; i < cells.size(); ++i)
            if (cells[i].is_none() || (PyFloat_Check(cells[i].ptr()) && std::isnan(PyFloat_AS_DOUBLE(cells[i].ptr()))))
                throw py::value_error("column 'BIN_RANGE' of the WOE mapping table holds no interval text for "
                                      "variable " + vpy::repr(var) + " (row " + vpy::repr(row_labels[i]) + ")");
    }
    // The first text's brackets give the style of every bin.
    py::object first = texts.attr("iloc")[py::int_(0)];
    bins.include_lowest = !vpy::eq(first[py::int_(0)], py::str("("));
    bins.right_closed = !vpy::eq(first[py::int_(-1)], py::str(")"));

    py::list cols;
    for (const char* c : {"BIN_NUM", "BIN_RANGE", "WOE", "N"}) cols.append(c);
    py::object var_rows = rows[cols];
    py::list range_texts = texts.attr("tolist")();
    py::list woes = vpy::frame_column(var_rows, py::str("WOE")).attr("tolist")();
    // A WOE given as text is no number to map: refused by the column.
    for (py::handle w : woes)
        if (PyUnicode_Check(w.ptr()) || PyBytes_Check(w.ptr()))
            vpy::raise_column_not_numeric(vpy::frame_column(var_rows, py::str("WOE")), py::str("WOE"));

    if (vpy::only_single_bin_texts(range_texts)) {
        // A table fitted on a column without any value: one bin, no edge. Every
        // row, missing or not, takes its WOE (the last row's, as for any text).
        const std::size_t last = range_texts.size() - 1;
        py::object woe = woes[last];
        bins.bin_woe.push_back(woe.is_none() ? std::numeric_limits<double>::quiet_NaN() : vpy::as_double(woe));
        bins.labels.append(range_texts[last]);
        return bins;
    }
    py::list edges = m.attr("get_bin_range_list")(var_rows, "col"_a = "BIN_RANGE");

    // Text -> WOE in table order: a text on several rows keeps the last row's WOE.
    py::dict lookup;
    for (std::size_t i = 0; i < range_texts.size(); ++i) {
        lookup[range_texts[i]] = woes[i];
        if (PyUnicode_Check(range_texts[i].ptr()))
            bins.decimals = std::max(bins.decimals, text_decimals(py::cast<std::string>(range_texts[i])));
    }

    // Cut edges: the distinct parsed edges with both infinite ends.
    for (py::handle e : edges) {
        const double x = vpy::as_double(e);
        if (std::isnan(x)) throw py::value_error("bins must increase monotonically.");
        if (std::isfinite(x)) bins.inner.push_back(x);
    }
    py::list full = bins.cut_edges();

    // Each bin's text, written as the binning engine writes it, at the table's precision.
    bins.labels = vpy::import("Velmora.Core.Cutwright")
                      .attr("get_bin_range")("edges"_a = full, "precision"_a = bins.decimals, "ascending"_a = true,
                                             "left_sign"_a = bins.include_lowest ? "[" : "(",
                                             "right_sign"_a = bins.right_closed ? "]" : ")");
    for (py::handle label : bins.labels) {
        py::object woe = lookup.attr("get")(label);
        bins.bin_woe.push_back(woe.is_none() ? std::numeric_limits<double>::quiet_NaN() : vpy::as_double(woe));
    }
    return bins;
}

// The table's columns that the mapping reads, taken once per call. `by_text` is
// set when variables named by text can be found here: the table is a plain frame
// with one column each of VAR, BIN_RANGE, WOE, BIN_NUM and N, and every VAR value
// is text or a value no text equals (None, a float). Anything else is read by
// table_bins, one variable at a time.
struct TableView {
    bool by_text = false;
    py::list ranges, woes;
    py::dict rows_of;  // VAR text -> list of row positions, in table order
};

TableView read_table(py::handle table) {
    TableView view;
    std::optional<py::dict> rows = rows_by_name(table, {"VAR", "BIN_RANGE", "WOE", "BIN_NUM", "N"});
    if (!rows) return view;
    view.rows_of = *rows;
    view.ranges = table["BIN_RANGE"].attr("tolist")();
    view.woes = table["WOE"].attr("tolist")();
    // A WOE given as text is no number to map: refused by the column.
    for (py::handle w : view.woes)
        if (PyUnicode_Check(w.ptr()) || PyBytes_Check(w.ptr())) vpy::raise_column_not_numeric(table["WOE"], py::str("WOE"));
    view.by_text = true;
    return view;
}

// Whether the module's get_bin_range_list is the binning engine's own function
// (the interval texts are then parsed here, as it parses them).
bool own_range_parser(const py::module_& m) {
    return vpy::is_package_own("get_bin_range_list", m.attr("get_bin_range_list"), "Velmora.Core.Cutwright",
                               "get_bin_range_list");
}

// The edges of the interval texts as get_bin_range_list gives them: each text
// without its brackets, split at the commas, each piece stripped and read by
// float(); the distinct values ascending. Nothing when a piece does not read or
// reads as NaN (the mapping through the binning engine's call then raises what
// it raises).
std::optional<std::vector<double>> parse_edges(const std::vector<std::string>& texts) {
    std::vector<double> kept;
    for (const std::string& text : texts) {
        std::string clean;
        for (char ch : text)
            if (ch != '[' && ch != ']' && ch != '(' && ch != ')') clean.push_back(ch);
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = clean.find(',', start);
            std::string bare = clean.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            // An ASCII piece loses the characters that strip() takes off (the ASCII ones
            // str.isspace() names) here; any other piece is stripped by the interpreter.
            py::object piece;
            if (std::all_of(bare.begin(), bare.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
                const char* const space = " \t\n\v\f\r\x1c\x1d\x1e\x1f";
                const std::size_t from = bare.find_first_not_of(space);
                bare = from == std::string::npos ? std::string() : bare.substr(from, bare.find_last_not_of(space) - from + 1);
                piece = py::str(bare);
            } else {
                piece = py::str(bare).attr("strip")();
            }
            const std::optional<double> number = vpy::float_of_text(piece);
            if (!number) return std::nullopt;
            const double x = *number;
            if (std::isnan(x)) return std::nullopt;
            if (std::none_of(kept.begin(), kept.end(), [x](double k) { return k == x; })) kept.push_back(x);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    std::stable_sort(kept.begin(), kept.end());
    return kept;
}

// The binning engine's interval texts of a variable's bins, written once per
// call's variable: the engine's get_bin_range as that name holds it when the call
// starts. While it is the engine's own function, the texts are written here as it
// writes them for edges that are the interpreter's floats: each edge rounded by
// the interpreter's round() (a finite edge that would round to infinity kept),
// the rounded edges sorted ascending, each text left sign, str() of one edge,
// ", ", str() of the next, right sign.
struct BinTextWriter {
    py::object engine_fn;
    bool own = false;
    py::object round_fn;

    BinTextWriter() {
        engine_fn = vpy::import("Velmora.Core.Cutwright").attr("get_bin_range");
        own = vpy::is_package_own("Cutwright.get_bin_range", engine_fn, "Velmora.Core.Cutwright", "get_bin_range");
        if (own) round_fn = vpy::builtins().attr("round");
    }

    py::list texts(const VarBins& bins) const {
        const char* left = bins.include_lowest ? "[" : "(";
        const char* right = bins.right_closed ? "]" : ")";
        if (!own)
            return engine_fn("edges"_a = bins.cut_edges(), "precision"_a = bins.decimals, "ascending"_a = true,
                             "left_sign"_a = left, "right_sign"_a = right);
        std::vector<double> edges;
        edges.reserve(bins.inner.size() + 2);
        edges.push_back(-INFINITY);
        edges.insert(edges.end(), bins.inner.begin(), bins.inner.end());
        edges.push_back(INFINITY);
        const py::int_ digits(bins.decimals);
        std::vector<double> rounded;
        rounded.reserve(edges.size());
        for (double e : edges) {
            if (std::isinf(e)) {  // round() gives an infinity back as it is
                rounded.push_back(e);
                continue;
            }
            py::object r = round_fn(py::float_(e), digits);
            const double x = vpy::as_double(r);
            rounded.push_back(std::isinf(x) && std::isfinite(e) ? e : x);
        }
        std::stable_sort(rounded.begin(), rounded.end());
        std::vector<py::str> shown;
        shown.reserve(rounded.size());
        for (double x : rounded) shown.push_back(py::str(py::float_(x)));
        py::list out;
        const py::str lhs(left), rhs(right), sep(", ");
        for (std::size_t i = 0; i + 1 < shown.size(); ++i) out.append(lhs + shown[i] + sep + shown[i + 1] + rhs);
        return out;
    }
};

// table_bins from the view, for a variable named by text whose texts all parse;
// nothing otherwise (table_bins then reads the table and raises what it raises).
std::optional<VarBins> view_bins(const TableView& view, py::handle var, const py::module_& m,
                                 const BinTextWriter& writer) {
    if (!view.by_text || !PyUnicode_CheckExact(var.ptr())) return std::nullopt;
    if (!own_range_parser(m)) return std::nullopt;
    PyObject* found = PyDict_GetItemWithError(view.rows_of.ptr(), var.ptr());
    if (!found) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return std::nullopt;
    }
    std::vector<py::str> texts;
    std::vector<std::string> utf8;
    std::vector<py::object> woes;
    for (py::handle row : py::reinterpret_borrow<py::list>(found)) {
        py::object text = view.ranges[row];
        if (!PyUnicode_CheckExact(text.ptr())) return std::nullopt;
        Py_ssize_t size = 0;
        const char* bytes = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
        if (!bytes) {  // a text that UTF-8 cannot hold
            PyErr_Clear();
            return std::nullopt;
        }
        texts.emplace_back(py::reinterpret_borrow<py::str>(text));
        utf8.emplace_back(bytes, static_cast<std::size_t>(size));
        woes.push_back(view.woes[row]);
    }
    const py::str& first = texts.front();
    const Py_ssize_t first_len = PyUnicode_GET_LENGTH(first.ptr());
    if (first_len == 0) return std::nullopt;

    VarBins bins;
    // The first text's brackets give the style of every bin.
    bins.include_lowest = PyUnicode_ReadChar(first.ptr(), 0) != '(';
    bins.right_closed = PyUnicode_ReadChar(first.ptr(), first_len - 1) != ')';
    if (std::all_of(texts.begin(), texts.end(), [](const py::str& t) { return vpy::is_single_bin_text(t); })) {
        // A table fitted on a column without any value: one bin, no edge. Every
        // row, missing or not, takes its WOE (the last row's, as for any text).
        const py::object& woe = woes.back();
        bins.bin_woe.push_back(woe.is_none() ? std::numeric_limits<double>::quiet_NaN() : vpy::as_double(woe));
        bins.labels.append(texts.back());
        return bins;
    }
    std::optional<std::vector<double>> edges = parse_edges(utf8);
    if (!edges) return std::nullopt;
    // Text -> WOE in table order: a text on several rows keeps the last row's WOE.
    py::dict lookup;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        lookup[texts[i]] = woes[i];
        bins.decimals = std::max(bins.decimals, text_decimals(utf8[i]));
    }
    for (double x : *edges)
        if (std::isfinite(x)) bins.inner.push_back(x);
    bins.labels = writer.texts(bins);
    for (py::handle label : bins.labels) {
        py::object woe = lookup.attr("get")(label);
        bins.bin_woe.push_back(woe.is_none() ? std::numeric_limits<double>::quiet_NaN() : vpy::as_double(woe));
    }
    return bins;
}

VarBins var_bins(const TableView& view, py::handle table, py::handle var, const py::module_& m,
                 const BinTextWriter& writer) {
    std::optional<VarBins> bins = view_bins(view, var, m, writer);
    return bins ? std::move(*bins) : table_bins(table, var);
}

// What the mapping read from one WOE mapping table, kept for the calls that follow
// (a scoring service maps one row at a time against the same table): each
// variable's bins as the view gave them. Used again only while the table is the
// very same frame holding the very same contents (stamped), and the names the
// reading consults hold what they held: the module's own get_bin_range_list, the
// engine's own get_bin_range and the same round().
struct TableMemo {
    py::object copy;  // the stamp's own copy of the table, which the bins are read from
    // Each variable's bins, added as variables are first mapped (with the GIL held).
    mutable std::unordered_map<std::string, std::shared_ptr<const VarBins>> vars;
};

constexpr std::size_t kMemoBytes = std::size_t{8} << 20;

vpy::Keeper<TableMemo>& table_keeper() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<vpy::Keeper<TableMemo>> storage;
    return storage.call_once_and_store_result([] { return vpy::Keeper<TableMemo>("mapping_woe", 64, kMemoBytes); })
        .get_stored();
}

// The bins of each variable of one call, from the table's kept bins where they
// still hold, read from the table otherwise (the table's columns then taken once
// per call, as var_bins takes them).
class CallBins {
public:
    CallBins(py::handle table, const py::module_& m) : table_(table), m_(m) {}

    std::shared_ptr<const VarBins> of(py::handle var) {
        if (!writer_) start();
        std::string key;
        const bool keyed = memo_ && var_key(var, key) && own_range_parser(m_);
        if (keyed) {
            auto it = memo_->vars.find(key);
            if (it != memo_->vars.end()) return it->second;
        }
        if (!view_) {
            // The kept entry found (or made) when the call started gives the call its
            // copy, so that every variable of the call reads the table as it was then.
            view_.emplace(read_table(memo_ ? memo_->copy : py::object(py::reinterpret_borrow<py::object>(table_))));
        }
        if (keyed) {
            if (std::optional<VarBins> bins = view_bins(*view_, var, m_, *writer_)) {
                auto kept = std::make_shared<const VarBins>(std::move(*bins));
                memo_->vars.emplace(std::move(key), kept);
                return kept;
            }
        }
        return std::make_shared<const VarBins>(var_bins(*view_, table_, var, m_, *writer_));
    }

private:
    void start() {
        writer_.emplace();
        // Kept bins are used and made only while the engine's own text writer runs,
        // and only from the stamp's own copy of the table.
        if (!writer_->own) return;
        py::object round_fn = writer_->round_fn;
        auto found = table_keeper().get(
            table_,
            [&](py::handle t) {
                vpy::Sources src;
                src.tables.push_back(py::reinterpret_borrow<py::object>(t));
                src.tokens.push_back(round_fn);
                return src;
            },
            [](const py::list& copies, const vpy::Sources&, bool&) {
                TableMemo m;
                m.copy = copies[0];
                return m;
            },
            [] { return TableMemo(); });
        if (found.kept) memo_ = std::move(found.value);
    }

    static bool var_key(py::handle var, std::string& key) {
        if (!PyUnicode_CheckExact(var.ptr())) return false;
        Py_ssize_t size = 0;
        const char* bytes = PyUnicode_AsUTF8AndSize(var.ptr(), &size);
        if (!bytes) {  // a name that UTF-8 cannot hold is read anew
            PyErr_Clear();
            return false;
        }
        key.assign(bytes, static_cast<std::size_t>(size));
        return true;
    }

    py::handle table_;
    const py::module_& m_;
    std::optional<BinTextWriter> writer_;
    std::optional<TableView> view_;
    std::shared_ptr<const TableMemo> memo_;
};

// numpy dtype name of a column, or "" when it has none.
std::string dtype_name(py::handle col) {
    if (!py::hasattr(col, "dtype")) return {};
    return vpy::str(col.attr("dtype"));
}

py::array_t<double> nan_column(py::ssize_t n) {
    py::array_t<double> out = vpy::new_doubles(n);
    std::fill(out.mutable_data(), out.mutable_data() + n, std::numeric_limits<double>::quiet_NaN());
    return out;
}

void warn_unmapped(std::int64_t rows) {
    if (rows > 0) warn("WARNING: Failed to Map WOE values for " + std::to_string(rows) + " Records!");
}

// Whether the WOE trend over the bins runs one way: is_monotonic of the trend
// frame (direction "auto", not strict, missing values dropped), computed here
// while that name holds the module's own function.
bool trend_is_monotone(const std::vector<double>& trend, const py::str& woe_name, const py::module_& m) {
    py::object is_monotonic = m.attr("is_monotonic");
    if (vpy::is_own("is_monotonic", is_monotonic)) return kn::trend_monotone(trend.data(), trend.size());
    py::module_ np = vpy::numpy();
    py::module_ pd = vpy::pandas();
    py::list values;
    for (double v : trend) values.append(py::float_(v));
    py::tuple column = py::make_tuple(woe_name, "mean");
    py::list names;
    names.append(column);
    py::object trend_frame = pd.attr("DataFrame")(
        np.attr("array")(values, "dtype"_a = "float64"), "columns"_a = pd.attr("MultiIndex").attr("from_tuples")(names));
    return vpy::truth(is_monotonic(trend_frame, column)[py::int_(0)]);
}

// Maps one variable into the working frame of `out`: the columns are written
// into that frame, which is returned (for `owned`, read it from `out` after a
// flush). A missing value is searched as the fill value, so it takes the same bin
// whether or not other rows hold values. A frame without rows gets the single bin
// "Missing" (no table text names it), written into a copy of the frame unless
// `owned` says that it is the caller's own working frame. The two bin columns are
// written only when `bin_columns`.
py::object map_variable(const py::module_& m, vpy::NewColumns& out, py::handle var, py::handle suffix,
                        const VarBins& bins, bool owned, bool bin_columns, const vpy::ColumnBlock* block = nullptr,
                        std::size_t slot = 0) {
    py::module_ np = vpy::numpy();
    py::module_ pd = vpy::pandas();
    py::str woe_name = suffixed(var, suffix);

    // A frame without rows: the single bin "Missing", which no table text names.
    auto without_values = [&]() {
        if (owned) {
            if (bin_columns) {
                out.set_now(py::str(kBinNum), py::int_(0));
                out.set_now(py::str(kBinRange), py::str(vpy::kMissingBinText));
            }
            const py::ssize_t n = static_cast<py::ssize_t>(py::len(out.frame().attr("index")));
            py::array_t<double> nan = out.buffer(woe_name, n);
            std::fill(nan.mutable_data(), nan.mutable_data() + n, std::numeric_limits<double>::quiet_NaN());
            out.add(woe_name, nan);
            warn_unmapped(n);
            return out.frame();
        }
        py::object res = out.frame().attr("copy")();
        if (bin_columns) {
            set_column(res, py::str(kBinNum), py::int_(0));
            set_column(res, py::str(kBinRange), py::str(vpy::kMissingBinText));
        }
        const py::ssize_t n = static_cast<py::ssize_t>(py::len(res));
        set_column(res, woe_name, nan_column(n));
        warn_unmapped(n);
        return res;
    };
    if (out.empty()) return without_values();

    kn::WoeKey how;
    how.decimals = bins.decimals;
    how.fill = kMissingFill;
    vpy::DoubleColumn raw, key;
    if (block) {
        // The column was read with the others of the call, as read_doubles reads it.
        raw.data = block->column(slot);
        raw.size = block->rows;
        how.round = !block->integer[slot];  // rounding leaves integers as they are
    } else {
    // A variable named like an earlier variable's WOE column reads that column.
    if (out.waiting(var)) out.flush();
    py::object data = out.frame();
    // A name read back from a file as text finds the frame's label that prints as it;
    // a categorical column is mapped on its categories' values, which need not hold
    // the fill value.
    py::object label = vpy::column_label(data, var);
    py::object frame_col = vpy::frame_column(data, label);
    py::object col = vpy::category_values(frame_col);
    // Complex numbers would lose their imaginary part on the way to doubles, and intervals
    // have no value to search among the edges: both refused by name.
    if (vpy::complex_numbers(col) || vpy::interval_values(col)) vpy::raise_column_not_numeric(frame_col, label);
    // Numbers held as objects (Python floats alone, which the reading leaves as they
    // are) map as the float64 column of their values does, rounded to the table's
    // precision; texts and objects that are no numbers take the path below.
    if (vpy::truth(pd.attr("api").attr("types").attr("is_object_dtype")(col)) && !vpy::holds_text(col)) {
        try {
            col = col.attr("astype")("float64");
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
        }
    }
    const std::string dtype = dtype_name(col);
    if (dtype == "float64" || dtype == "float16") {
        // Half floats are widened exactly and rounded as doubles: rounding them
        // in their own width overflows to NaN and would send them to the fill's bin.
        raw = vpy::read_doubles(col);
    } else if (dtype.rfind("int", 0) == 0 || dtype.rfind("uint", 0) == 0) {
        raw = vpy::read_doubles(col);
        how.round = false;  // rounding leaves integers as they are
    } else if (vpy::truth(col.attr("isnull")().attr("all")())) {
        // No value at all, whatever the dtype: every row is searched as the fill value.
        raw = vpy::read_doubles(nan_column(static_cast<py::ssize_t>(py::len(col))));
    } else {
        // Other dtypes (narrow floats, nullable and object columns) are rounded
        // and filled by pandas in their own width, as the binning engine does.
        py::object formed;
        if (vpy::dates_or_times(col)) {
            // Rounding leaves dates, durations and periods as they are (pandas 3 warns
            // that it does), and a number fills their missing entries as objects
            // beside the dates (pandas 3 warns of that fill in their own dtype).
            formed = vpy::truth(col.attr("isna")().attr("any")())
                         ? col.attr("astype")("object").attr("fillna")(kMissingFill)
                         : col;
        } else {
            // Texts (of numbers too) cannot be mapped, and pandas 3's text dtypes warn that
            // they will refuse the number that fills their missing entries: refused by name first.
            if (vpy::holds_text(col)) vpy::raise_column_not_numeric(frame_col, label);
            // A column of objects is not rounded, as in the binning engine: pandas 2 leaves
            // it as it is, while pandas 3 calls round() on every cell, which fails on None;
            // both give pandas 2's values.
            const bool objects = vpy::truth(pd.attr("api").attr("types").attr("is_object_dtype")(col));
            // Nullable integers too narrow for the fill value take it as Int64 does.
            py::object fill = py::float_(kMissingFill);
            formed = vpy::fillable_integers(objects ? col : vpy::round_column(col, py::int_(bins.decimals)), fill)
                         .attr("fillna")(fill);
        }
        if (!vpy::truth(vpy::import("pandas.api.types").attr("is_numeric_dtype")(formed))) {
            // Text, dates and other values that are no numbers: pandas' cut on the
            // edges refuses them as the binning engine does (text is not read as
            // a number); only what passes is searched below.
            try {
                pd.attr("cut")(formed, "bins"_a = bins.cut_edges(), "right"_a = bins.right_closed,
                               "include_lowest"_a = bins.include_lowest);
            } catch (py::error_already_set& e) {
                // Dates and times are refused by name, as a text is above (pandas says
                // only that the edges are not dates, or quotes a cell of mixed values).
                if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
                if (vpy::dates_or_times(col)) vpy::raise_column_not_numeric(e, frame_col, label);
                vpy::raise_not_numeric(e, {frame_col});
            }
        }
        key = vpy::read_doubles(formed);
        raw = vpy::read_doubles(col);
        // The kernel reads a key per raw value.
        if (key.size != raw.size)
            throw py::value_error("column " + vpy::repr(label) +
                                  " gave filled values of another length than its values");
    }
    }

    const std::size_t n = static_cast<std::size_t>(raw.size);
    const std::size_t k = bins.n_bins();
    py::array_t<double> woe = out.buffer(woe_name, raw.size);
    py::array_t<std::int64_t> pos;
    if (bin_columns) pos = vpy::new_int64(raw.size);
    std::vector<std::int64_t> count(k);
    std::vector<double> raw_min(k), raw_max(k);
    {
        kn::WoeBins kb;
        kb.inner_edges = bins.inner.data();
        kb.n_inner = bins.inner.size();
        kb.right_closed = bins.right_closed;
        kb.bin_woe = bins.bin_woe.data();
        kn::WoeTally tally{count.data(), raw_min.data(), raw_max.data()};
        const double* raw_data = raw.data;
        const double* key_data = key.data;
        double* out_woe = woe.mutable_data();
        std::int64_t* out_bin = bin_columns ? pos.mutable_data() : nullptr;
        // Raw buffers only: the columns are held by `raw`/`key`, the results by
        // `woe`/`pos` and the vectors above; no Python object is touched.
        py::gil_scoped_release nogil;
        kn::map_woe_rows(raw_data, key_data, n, how, kb, out_woe, out_bin, tally);
    }

    if (bin_columns) {
        py::list numbers;
        for (std::size_t b = 0; b < k; ++b) numbers.append(py::int_(b));
        py::object number_table = np.attr("array")(numbers, "dtype"_a = "object");
        py::object label_table = np.attr("empty")(k, "dtype"_a = "object");
        for (std::size_t b = 0; b < k; ++b) label_table[py::int_(b)] = bins.labels[b];
        out.set_now(py::str(kBinNum), number_table.attr("take")(pos));
        out.set_now(py::str(kBinRange), label_table.attr("take")(pos));
    }
    out.add(woe_name, woe);

    // Each bin took one WOE from one table text, so a bin never carries two WOE
    // values and every row keeps its place; what remains to report is rows
    // without a WOE and a WOE trend that is not monotone over the occupied bins.
    std::int64_t unmapped = 0;
    for (std::size_t b = 0; b < k; ++b)
        if (std::isnan(bins.bin_woe[b])) unmapped += count[b];
    warn_unmapped(unmapped);

    // Trend over the occupied bins in ascending order, leaving out bins that hold a
    // single raw value (a bin whose raw values are all missing takes part).
    std::vector<double> trend;
    for (std::size_t b = 0; b < k; ++b)
        if (count[b] > 0 && !(raw_min[b] == raw_max[b])) trend.push_back(bins.bin_woe[b]);
    if (!trend_is_monotone(trend, woe_name, m))
        warn("WARNING: " + vpy::str(vpy::format(var, "")) + " WOE values are NOT monotonic in the given Dataset!");
    return out.frame();
}

py::list bin_column_names() {
    py::list names;
    names.append(kBinNum);
    names.append(kBinRange);
    return names;
}

// The mapping table is the frame itself: a path or any other value would be indexed
// as if it were one, and fail in the interpreter's words ("string indices must be integers").
void require_table_frame(py::handle table) {
    if (!py::isinstance(table, vpy::pandas().attr("DataFrame"))) vpy::raise_arg_type("woe_mapping_table", "DataFrame", table);
}

py::object mapping_woe_single_var(const vpy::Args& a) {
    py::object table = a["woe_mapping_table"];
    require_table_frame(table);
    py::module_ m = vpy::this_module();
    // The caller's frame: every column is written into it at once, none over the variable
    // (but its own WOE column, for an empty suffix).
    py::list one;
    one.append(a["var"]);
    vpy::refuse_overwritten_inputs(a["data"], one, woe_writes(one, a["suffix"], true, kBinNum, kBinRange), kInputsKept);
    VarBins bins = var_bins(read_table(table), table, a["var"], m, BinTextWriter());
    vpy::NewColumns out(a["data"], false, 1);
    py::object res = map_variable(m, out, a["var"], a["suffix"], bins, false, true);
    if (vpy::truth(a["drop_bin_info"])) return res.attr("drop")("columns"_a = bin_column_names());
    return res;
}

py::object mapping_woe(const vpy::Args& a) {
    const bool drop_bin_info = vpy::truth(a["drop_bin_info"]);
    py::object table = a["woe_mapping_table"];
    py::object varlist = a["varlist"];
    require_table_frame(table);
    // Two variables whose WOE columns would share a name ("0" and 0) are refused before anything is read.
    vpy::refuse_merged_labels(varlist, a["suffix"], kOneWoeColumnEach);
    // Nor is a variable read from a column that an earlier one wrote, or written over by a later one.
    vpy::refuse_overwritten_inputs(a["data"], vpy::read_labels(varlist),
                                   woe_writes(varlist, a["suffix"], !drop_bin_info, kBinNum, kBinRange), kInputsKept);
    // The copy is this call's own frame: its WOE columns are added together, and
    // bin columns that would be dropped again are not written at all.
    py::object res = a["data"].attr("copy")();
    Py_ssize_t expected = PyObject_LengthHint(varlist.ptr(), 0);
    if (expected < 0) {
        PyErr_Clear();  // iterating the list raises what it raises
        expected = 0;
    }
    vpy::NewColumns out(res, true, static_cast<std::size_t>(expected));
    // A list of text names of plain numeric columns is read in one pass; a name
    // that this call writes (a WOE or bin column of an earlier variable) is read
    // from the frame as written, column by column.
    // The block's names are taken once, as it is read: the list itself may change
    // while the call runs (code the call runs, another thread), and a variable reads
    // from the block only when it is the very name of its slot.
    std::optional<vpy::ColumnBlock> block;
    py::tuple block_names;
    if (PyList_CheckExact(varlist.ptr()) && py::len(varlist) > 1 && few_cells(res, py::len(varlist))) {
        block_names = py::reinterpret_steal<py::tuple>(PySequence_Tuple(varlist.ptr()));
        if (!block_names) throw py::error_already_set();
        block = vpy::read_numeric_block(res, py::list(block_names));
    }
    py::set written;
    if (block && !drop_bin_info) {
        written.add(py::str(kBinNum));
        written.add(py::str(kBinRange));
    }
    py::module_ m = vpy::this_module();
    CallBins table_bins_of(table, m);
    bool mapped_any = false;
    std::size_t slot = 0;
    for (py::handle var : py::iter(varlist)) {
        std::shared_ptr<const VarBins> bins = table_bins_of.of(var);
        const bool from_block = block && in_slot(block_names, slot, var) && !written.contains(var);
        map_variable(m, out, var, a["suffix"], *bins, true, !drop_bin_info, from_block ? &*block : nullptr, slot);
        if (block) written.add(suffixed(var, a["suffix"]));
        ++slot;
        mapped_any = true;
    }
    // A frame of float columns only is built with its WOE columns in one step.
    res = block ? out.flush_all_float(block->all_float_values) : out.flush();
    if (drop_bin_info && mapped_any) {
        // Bin columns the caller's frame came with are dropped, as mapping a
        // variable overwrites them.
        py::list present;
        py::object columns = res.attr("columns");
        for (const char* c : {kBinNum, kBinRange})
            if (vpy::truth(columns.attr("__contains__")(c))) present.append(c);
        if (py::len(present) > 0) res = res.attr("drop")("columns"_a = present);
    }
    return res;
}

}  // namespace

bool in_slot(const py::tuple& names, std::size_t slot, py::handle var) {
    return names && slot < static_cast<std::size_t>(PyTuple_GET_SIZE(names.ptr())) &&
           PyTuple_GET_ITEM(names.ptr(), static_cast<Py_ssize_t>(slot)) == var.ptr();
}

bool few_cells(py::handle frame, std::size_t columns) {
    constexpr std::size_t kMaxBlockCells = std::size_t{1} << 16;
    PyObject* index = PyObject_GetAttrString(frame.ptr(), "index");
    if (!index) {
        PyErr_Clear();  // the column reads raise what they raise
        return false;
    }
    const Py_ssize_t rows = PyObject_Length(index);
    Py_DECREF(index);
    if (rows < 0) {
        PyErr_Clear();
        return false;
    }
    return static_cast<std::size_t>(rows) * columns <= kMaxBlockCells;
}

std::optional<py::dict> rows_by_name(py::handle table, std::initializer_list<const char*> columns) {
    py::module_ pd = vpy::pandas();
    if (reinterpret_cast<PyObject*>(Py_TYPE(table.ptr())) != pd.attr("DataFrame").ptr()) return std::nullopt;
    py::object labels = table.attr("columns");
    if (py::cast<long>(labels.attr("nlevels")) != 1 || !vpy::truth(labels.attr("is_unique"))) return std::nullopt;
    for (const char* c : columns)
        if (!vpy::truth(labels.attr("__contains__")(c))) return std::nullopt;
    py::list names = table[*columns.begin()].attr("tolist")();
    py::dict rows_of;
    for (std::size_t i = 0; i < names.size(); ++i) {
        py::handle name = names[i];
        if (PyUnicode_CheckExact(name.ptr())) {
            PyObject* rows = PyDict_GetItemWithError(rows_of.ptr(), name.ptr());
            if (!rows && PyErr_Occurred()) throw py::error_already_set();
            if (!rows) rows_of[name] = py::list();
            rows_of[name].cast<py::list>().append(py::int_(i));
        } else if (!name.is_none() && !PyFloat_Check(name.ptr())) {
            return std::nullopt;
        }
    }
    return rows_of;
}

void bind_mapping(py::module_& m) {
    vpy::def(m, "_mapping_woe_single_var",
             {vpy::arg("data"), vpy::arg("var"), vpy::arg("woe_mapping_table"), vpy::arg("suffix", "_woe"),
              vpy::arg("drop_bin_info", true)},
             mapping_woe_single_var,
             "按WOE映射表对单个变量重新分箱并映射WOE值（写入传入的数据框）。\n\n"
             "参数\n----\n"
             "data : pandas.DataFrame\n    待映射数据；有行时 _BIN_NUM_、_BIN_RANGE_ 与WOE列写入该数据框。\n"
             "    缺失值映射到 -999999 所在的箱，无论其他行是否有取值。\n"
             "var : str\n    变量名（文本名与非文本列名的对应同 mapping_woe）。\n"
             "woe_mapping_table : pandas.DataFrame\n    WOE映射表（VAR, BIN_NUM, BIN_RANGE, WOE, N 等列）。\n"
             "suffix : str, 默认 \"_woe\"\n    WOE列名后缀。\n"
             "drop_bin_info : bool, 默认 True\n    是否在返回结果中删除 _BIN_NUM_ 与 _BIN_RANGE_。\n\n"
             "返回\n----\n"
             "pandas.DataFrame\n    含 <var><suffix> 列的数据框。\n\n"
             "示例\n----\n"
             ">>> _mapping_woe_single_var(oot, \"age\", woe_table)");

    vpy::def(m, "mapping_woe",
             {vpy::arg("data"), vpy::names_arg("varlist"), vpy::arg("woe_mapping_table"), vpy::arg("suffix", "_woe"),
              vpy::arg("drop_bin_info", true)},
             mapping_woe,
             "按WOE映射表将WOE值映射到新数据的多个变量上（在副本上进行，不改动传入的数据框）。\n\n"
             "参数\n----\n"
             "data : pandas.DataFrame\n    待映射数据。\n"
             "varlist : list\n"
             "    变量名列表。不是 data 列名的文本名按文本对应唯一一个打印为该文本的非文本列名（映射表CSV\n"
             "    读回的 \"3\" 对应列 3）；映射表 VAR 中没有的非文本名按其文本查找（3 找 \"3\" 的行）。\n"
             "woe_mapping_table : pandas.DataFrame\n    WOE映射表。\n"
             "suffix : str, 默认 \"_woe\"\n    WOE列名后缀。\n"
             "drop_bin_info : bool, 默认 True\n"
             "    为 False 时保留最后一个变量的 _BIN_NUM_（0 起）与 _BIN_RANGE_ 列。\n\n"
             "返回\n----\n"
             "pandas.DataFrame\n    原数据的副本，每个变量增加一列 <var><suffix>。\n\n"
             "示例\n----\n"
             ">>> scored = mapping_woe(new_data, [\"age\", \"income\"], woe_mapping_table)");
}

}  // namespace oddsmap
