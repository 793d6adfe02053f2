// Mapping raw values onto WOE values (or bin positions) from a lower-case
// bin-value mapping table: var_name, bin_no, bin_value ("[lower, upper)"), woe, n.
//
// A variable's rows give left-closed, right-open intervals; their distinct edges,
// in row order, cut the column (as pandas' cut with right=False does) into
// positions 0..k-1, and position i takes the WOE of the row whose bin_no is i.
//
// WOEMappingTransformer.transform of float WOE values (or positions) takes the
// table's columns once per call and, while transform_single and
// convert_single_var_woe are the module's own, maps each variable in one kernel
// pass straight to its float column, the columns added to its copy together.
// What that path does not cover (a variable it cannot read, categories kept, the
// raw values renamed) goes through transform_single as before.
#include "velmora/py/pybind.hpp"
#include "oddsmap.hpp"
#include "velmora/kernels/woe_mapping.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/column_block.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/new_columns.hpp"
#include "velmora/py/own.hpp"
#include "velmora/py/plain_frame.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"
#include "velmora/py/stamp.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oddsmap {

namespace {

namespace kn = velmora::kernels;

// Maps the column's values through left-closed bins with `edges` as inner edges:
// a value takes bin_value[j], j the number of edges at or below it (edges.size()
// + 1 entries). A missing value is searched as NaN, which no edge is at or below.
void map_left_closed(const vpy::DoubleColumn& raw, const std::vector<double>& edges, const double* bin_value,
                     double* dst) {
    const std::size_t m = edges.size();
    std::vector<std::int64_t> count(m + 1);
    std::vector<double> lo(m + 1), hi(m + 1);
    // The last interval "[a, inf)" reaches infinity: +inf, which is at the last edge
    // and so past every interval, belongs to it, as the right-closed tables' top bin
    // "(a, inf]" takes it.
    std::vector<double> value(bin_value, bin_value + m + 1);
    if (m >= 2 && edges[m - 1] == std::numeric_limits<double>::infinity()) value[m] = value[m - 1];
    kn::WoeBins bins;
    bins.inner_edges = edges.data();
    bins.n_inner = m;
    bins.right_closed = false;
    bins.bin_woe = value.data();
    kn::WoeKey how;
    how.round = false;
    how.fill = std::numeric_limits<double>::quiet_NaN();
    kn::WoeTally tally{count.data(), lo.data(), hi.data()};
    const double* values = raw.data;
    const std::size_t n = static_cast<std::size_t>(raw.size);
    // Raw buffers only: the column is held by `raw`, the result by the caller, the
    // tables by the vectors here; no Python object is touched.
    py::gil_scoped_release nogil;
    kn::map_woe_rows(values, nullptr, n, how, bins, dst, nullptr, tally);
}

// The variable's intervals: distinct edges in row order, and bin_no -> woe.
struct BinValueRows {
    std::vector<double> edges;
    py::dict woe_by_bin_no;
};

BinValueRows read_rows(py::handle table, py::handle var) {
    py::module_ builtins = vpy::builtins();
    // The variable's rows by a boolean mask: the name is compared as a value,
    // never written into an expression that the frame library would evaluate.
    // Two columns of one name among those read are refused by name.
    py::object names = vpy::frame_column(table, py::str("var_name"));
    py::object rows = table[names.attr("__eq__")(suffixed(var, py::str("_woe")))];
    py::list cols;
    for (const char* c : {"bin_no", "bin_value", "woe", "n"}) cols.append(c);
    rows = rows[cols];

    // Each interval text loses its brackets and splits at the comma.
    std::vector<py::list> pieces;
    py::list row_labels = rows.attr("index").attr("tolist")();
    std::size_t at = 0;
    for (py::handle text : vpy::frame_column(rows, py::str("bin_value")).attr("tolist")()) {
        // An empty cell (None, NaN) holds no interval: refused by the column, variable and row.
        if (text.is_none() || (PyFloat_Check(text.ptr()) && std::isnan(PyFloat_AS_DOUBLE(text.ptr()))))
            throw py::value_error("column 'bin_value' of the WOE mapping table holds no interval text for variable " +
                                  vpy::repr(var) + " (row " + vpy::repr(row_labels[at]) + ")");
        ++at;
        py::object bare = text.attr("replace")("[", "").attr("replace")(")", "");
        pieces.push_back(bare.attr("split")(","));
    }

    BinValueRows out;
    py::list numbers = vpy::frame_column(rows, py::str("bin_no")).attr("tolist")();
    py::list woes = vpy::frame_column(rows, py::str("woe")).attr("tolist")();
    for (std::size_t i = 0; i < numbers.size(); ++i) out.woe_by_bin_no[numbers[i]] = woes[i];

    // Edges in row order, each value kept at its first occurrence. An edge that is
    // no number is refused by the column, variable and row, never by its text (a
    // cell of a file may be of any length).
    py::object to_float = builtins.attr("float");
    py::list labels = rows.attr("index").attr("tolist")();
    for (std::size_t r = 0; r < pieces.size(); ++r) {
        for (py::handle piece : pieces[r]) {
            py::object text = piece.attr("strip")();
            double x = std::numeric_limits<double>::infinity();
            if (!vpy::eq(text, py::str("inf"))) {
                try {
                    x = py::cast<double>(to_float(text));
                } catch (py::error_already_set& e) {
                    if (!e.matches(PyExc_ValueError)) throw;
                    throw py::value_error("column 'bin_value' of the WOE mapping table holds an edge that is not a "
                                          "number for variable " + vpy::repr(var) + " (row " +
                                          vpy::repr(labels[r]) + ")");
                }
            }
            bool seen = false;
            for (double e : out.edges) seen = seen || e == x;
            if (!seen) out.edges.push_back(x);
        }
    }
    return out;
}

// Columns the kernel reads exactly as the frame library compares them: plain
// numpy integers and floats. Anything else is cut by pandas itself.
bool numeric_column(py::handle col) {
    if (!py::hasattr(col, "dtype")) return false;
    py::object dtype = col.attr("dtype");
    if (!py::isinstance(dtype, vpy::numpy().attr("dtype"))) return false;
    const std::string kind = vpy::str(dtype.attr("kind"));
    return (kind == "i" || kind == "u" || kind == "f") && py::cast<long>(dtype.attr("itemsize")) <= 8;
}

// Bin positions of the column's values, as the ordered categorical pandas' cut
// gives with these edges, right=False and labels 0..k-1.
py::object cut_positions(py::object col, const std::vector<double>& edges) {
    py::module_ pd = vpy::pandas();
    py::list edge_list, labels;
    for (double e : edges) edge_list.append(py::float_(e));
    for (std::size_t i = 1; i < edges.size(); ++i) labels.append(py::int_(i - 1));

    if (!numeric_column(col)) return pd.attr("cut")(col, "bins"_a = edge_list, "right"_a = false, "labels"_a = labels);

    // pandas checks the edges and labels and gives the result's type: cutting no
    // value raises what cutting the column would raise for these edges.
    py::object probe = pd.attr("cut")(pd.attr("Series")(py::list(), "dtype"_a = "float64"), "bins"_a = edge_list,
                                      "right"_a = false, "labels"_a = labels);

    // The mapping kernel with every edge as an inner edge of left-closed bins:
    // kernel bin j (j edges at or below the value) is position j - 1, and the
    // bins below the first edge and from the last edge on hold no position (-1).
    // A missing value is searched as NaN, which no edge is at or below.
    const std::size_t m = edges.size();
    std::vector<double> position(m + 1);
    position[0] = position[m] = -1;
    for (std::size_t j = 1; j < m; ++j) position[j] = static_cast<double>(j - 1);

    vpy::DoubleColumn raw = vpy::read_doubles(col);
    py::array_t<double> out = vpy::new_doubles(raw.size);
    map_left_closed(raw, edges, position.data(), out.mutable_data());
    py::object codes = out.attr("astype")("int64");
    py::object categorical = pd.attr("Categorical").attr("from_codes")(codes, "dtype"_a = probe.attr("dtype"));
    return pd.attr("Series")(categorical, "index"_a = col.attr("index"), "name"_a = col.attr("name"));
}

py::object convert_single_var_woe(const vpy::Args& a) {
    py::object var = a["var"];
    BinValueRows rows = read_rows(a["woe_mapping_table"], var);
    // Numbers held as objects are cut as the plain column of their values: pandas' cut
    // of such a column puts the row after a missing value in no bin, and fails on None.
    py::object col = vpy::plain_object_column(vpy::frame_column(a["data"], var));
    // Dates, durations and complex numbers are no numbers to cut at the table's edges: named, before
    // anything is mapped.
    if (vpy::dates_or_times(col) || vpy::complex_numbers(col)) vpy::raise_column_not_numeric(col, var);
    py::object missing_ref = a["missing_ref"];
    if (vpy::truth(missing_ref)) col = vpy::fillable_integers(col, missing_ref).attr("fillna")(missing_ref);
    // A column of texts is refused by its name, never by a cell.
    py::object positions = vpy::read_numbers({col}, [&] { return cut_positions(col, rows.edges); });
    if (vpy::truth(a["ret_bin_no"])) return positions;
    return positions.attr("map")(rows.woe_by_bin_no);
}

// `var + suffix`, the interpreter's concatenation (TypeError for a suffix that is no text).
py::object concat(py::handle var, py::handle suffix) {
    PyObject* joined = PyNumber_Add(var.ptr(), suffix.ptr());
    if (!joined) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(joined);
}

py::object mapping_init(const vpy::Args& a) {
    py::object self = a["self"];
    for (const char* name : {"woe_mapping_table", "missing_ref", "ret_bin_no", "ret_category", "rename_orig_var",
                             "suffix"})
        self.attr(name) = a[name];
    return py::none();
}

py::object mapping_transform_single(const vpy::Args& a) {
    py::module_ m = vpy::this_module();
    py::object self = a["self"];
    py::object data = a["data"];
    py::object var = a["var"];
    py::object suffix = self.attr("suffix");
    auto convert = [&](py::handle frame) {
        return m.attr("convert_single_var_woe")(frame, var, self.attr("woe_mapping_table"),
                                                self.attr("missing_ref"), self.attr("ret_bin_no"));
    };
    // The mapped values as floats unless categories are kept. A WOE of the table that
    // is no number is refused by the column and variable, never by its text; so is a
    // complex one, whose conversion would keep its real part.
    auto as_float = [&](py::object mapped) {
        if (vpy::truth(self.attr("ret_category"))) return mapped;
        const std::string text = "column 'woe' of the WOE mapping table holds a value that is not a number for "
                                 "variable " + vpy::repr(var);
        if (vpy::complex_numbers(mapped)) throw py::value_error(text);
        try {
            return py::object(mapped.attr("astype")(vpy::builtins().attr("float")));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
            if (e.matches(PyExc_TypeError)) throw py::type_error(text);
            throw py::value_error(text);
        }
    };

    if (!vpy::truth(self.attr("rename_orig_var"))) {
        py::object name = concat(var, suffix);
        // Mapped first, written after: a failed mapping leaves the frame as it was.
        set_column(data, name, as_float(convert(data)));
        return data;
    }
    py::object raw_name = concat(var, suffix);
    py::dict rename;
    rename[var] = raw_name;
    py::object res = data.attr("rename")("columns"_a = rename);
    set_column(res, var, res[raw_name].attr("copy")());
    set_column(res, var, as_float(convert(res)));
    return res;
}

// The table's columns that the mapping reads, taken once per call. `by_text` is
// set when the table is a plain frame with one column each of var_name, bin_no,
// bin_value, woe and n, and every var_name is text or a value no text equals
// (None, a float): a variable's rows are then found here by their text.
struct BinValueView {
    bool by_text = false;
    py::list bin_no, bin_value, woe;
    py::dict rows_of;  // var_name text -> list of row positions, in table order
};

BinValueView read_bin_value_table(py::handle table) {
    BinValueView view;
    std::optional<py::dict> rows = rows_by_name(table, {"var_name", "bin_no", "bin_value", "woe", "n"});
    if (!rows) return view;
    view.rows_of = *rows;
    view.bin_no = table["bin_no"].attr("tolist")();
    view.bin_value = table["bin_value"].attr("tolist")();
    view.woe = table["woe"].attr("tolist")();
    view.by_text = true;
    return view;
}

// A bin_no that pandas' map finds by the same position as a dict lookup does: an
// int of int64's range, or a finite float other than -0.0.
bool plain_key(py::handle key) {
    if (PyLong_CheckExact(key.ptr())) {
        int overflow = 0;
        PyLong_AsLongLongAndOverflow(key.ptr(), &overflow);
        return overflow == 0;
    }
    if (!PyFloat_CheckExact(key.ptr())) return false;
    const double x = PyFloat_AS_DOUBLE(key.ptr());
    return std::isfinite(x) && !(x == 0 && std::signbit(x));
}

}  // namespace

// A variable's rows of the table as the mapping reads them: the distinct edges of
// its interval texts in row order, and the float of each kernel bin (below the
// first edge, positions 0..k-1, from the last edge on) for WOE values. `usable`
// is false when this path does not cover the variable at all, `woe_usable` when it
// covers its positions but not its WOE values.
struct ParsedVar {
    bool usable = false;
    std::vector<double> edges;
    bool woe_usable = false;
    std::vector<double> woe_value;
};

// Every variable of a table whose rows are found by text (by_text), parsed once.
struct BinValueParse {
    bool by_text = false;
    py::dict index_of;  // var_name text -> position in vars
    std::vector<ParsedVar> vars;
};

namespace {

// Parses the variable's rows (positions in the view's columns). Raises only what
// the interpreter raises for the texts themselves.
ParsedVar parse_var(const BinValueView& view, py::handle rows) {
    ParsedVar out;
    // Edges in row order, each value kept at its first occurrence: every "[" and
    // ")" removed, split at ",", each piece stripped, "inf" or float().
    std::vector<double> edges;
    const py::str open("["), close(")"), none(""), comma(","), inf_text("inf");
    for (py::handle row : rows) {
        py::object text = view.bin_value[row];
        if (!PyUnicode_CheckExact(text.ptr())) return out;
        PyObject* bare1 = PyUnicode_Replace(text.ptr(), open.ptr(), none.ptr(), -1);
        if (!bare1) throw py::error_already_set();
        py::object bare = py::reinterpret_steal<py::object>(PyUnicode_Replace(bare1, close.ptr(), none.ptr(), -1));
        Py_DECREF(bare1);
        if (!bare) throw py::error_already_set();
        py::object pieces = py::reinterpret_steal<py::object>(PyUnicode_Split(bare.ptr(), comma.ptr(), -1));
        if (!pieces) throw py::error_already_set();
        for (py::handle piece : pieces) {
            py::object stripped = piece.attr("strip")();
            double x;
            if (vpy::eq(stripped, inf_text)) {
                x = std::numeric_limits<double>::infinity();
            } else {
                const std::optional<double> number = vpy::float_of_text(stripped);
                if (!number) return out;
                x = *number;
            }
            bool seen = false;
            for (double e : edges) seen = seen || e == x;
            if (!seen) edges.push_back(x);
        }
    }
    // pandas' cut takes strictly increasing edges without NaN; it raises for the rest.
    if (edges.size() < 2) return out;
    for (std::size_t i = 0; i < edges.size(); ++i)
        if (std::isnan(edges[i]) || (i > 0 && !(edges[i - 1] < edges[i]))) return out;
    out.usable = true;
    out.edges = std::move(edges);

    // The WOE of each position: the WOE of the row whose bin_no equals it (NaN when
    // none does). Only plain numbers as bin_no and float WOE values: pandas' map and
    // the float conversion then give exactly these.
    const std::size_t k = out.edges.size() - 1;
    py::dict woe_by_bin_no;
    for (py::handle row : rows) {
        py::object number = view.bin_no[row];
        py::object woe = view.woe[row];
        if (!plain_key(number) || !PyFloat_Check(woe.ptr())) return out;
        woe_by_bin_no[number] = woe;
    }
    std::vector<double> value(k + 2, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t i = 0; i < k; ++i) {
        PyObject* w = PyDict_GetItemWithError(woe_by_bin_no.ptr(), py::int_(i).ptr());
        if (!w && PyErr_Occurred()) throw py::error_already_set();
        if (w) value[i + 1] = PyFloat_AS_DOUBLE(w);
    }
    out.woe_usable = true;
    out.woe_value = std::move(value);
    return out;
}

// The table as this call reads it: parsed once and kept (`parse`), or read once
// per call and each variable parsed when it is mapped (`view`).
struct BinValueSource {
    std::shared_ptr<const BinValueParse> parse;
    BinValueView view;
};

// Parses of the tables read lately, each used again while its table is the same
// frame holding the same contents (stamped). Kept per table object: a scoring
// service maps one row at a time against the same table.
vpy::Keeper<BinValueSource>& parse_keeper() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<vpy::Keeper<BinValueSource>> storage;
    return storage
        .call_once_and_store_result(
            [] { return vpy::Keeper<BinValueSource>("bin_value_mapping", 16, std::size_t{8} << 20); })
        .get_stored();
}

vpy::Sources table_sources(py::handle table) {
    vpy::Sources src;
    src.tables.push_back(py::reinterpret_borrow<py::object>(table));
    return src;
}

BinValueSource read_source(py::handle table) {
    return *parse_keeper()
                .get(
                    table, table_sources,
                    [](const py::list& copies, const vpy::Sources&, bool& keepable) {
                        BinValueSource source;
                        source.view = read_bin_value_table(copies[0]);
                        auto parse = std::make_shared<BinValueParse>();
                        parse->by_text = source.view.by_text;
                        if (parse->by_text) {
                            try {
                                for (auto item : source.view.rows_of) {
                                    parse->index_of[item.first] = py::int_(parse->vars.size());
                                    parse->vars.push_back(parse_var(source.view, item.second));
                                }
                            } catch (py::error_already_set&) {
                                // Nothing is kept: each variable is parsed when it is mapped, and raises there.
                                keepable = false;
                                return source;
                            }
                        }
                        source.parse = std::move(parse);
                        source.view = BinValueView();
                        return source;
                    },
                    [&] {
                        BinValueSource source;
                        source.view = read_bin_value_table(table);
                        return source;
                    })
                .value;
}

// The float column convert_single_var_woe and transform_single give the variable
// (WOE values, or positions for `positions`), in `out`'s buffer for `name`; nothing
// when this path does not cover the variable, before anything is written.
// `read` is the variable's column when the caller has read it already (as
// read_doubles reads it, no missing value filled).
std::optional<py::array_t<double>> view_column(const BinValueSource& source, vpy::NewColumns& out, py::handle var,
                                               py::handle name, py::handle missing_ref, bool positions,
                                               const vpy::DoubleColumn* read = nullptr) {
    const bool by_text = source.parse ? source.parse->by_text : source.view.by_text;
    if (!by_text) return std::nullopt;
    py::str key = suffixed(var, py::str("_woe"));
    PyObject* found = PyDict_GetItemWithError(source.parse ? source.parse->index_of.ptr() : source.view.rows_of.ptr(),
                                              key.ptr());
    if (!found) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return std::nullopt;
    }
    ParsedVar fresh;
    const ParsedVar* parsed = nullptr;
    if (source.parse) {
        parsed = &source.parse->vars[PyLong_AsSize_t(found)];
    } else {
        fresh = parse_var(source.view, found);
        parsed = &fresh;
    }
    if (!parsed->usable || (!positions && !parsed->woe_usable)) return std::nullopt;

    // The float of each position: the position itself, or its WOE.
    const std::size_t k = parsed->edges.size() - 1;
    std::vector<double> position_value;
    const double* value = parsed->woe_value.data();
    if (positions) {
        position_value.assign(k + 2, std::numeric_limits<double>::quiet_NaN());
        for (std::size_t i = 0; i < k; ++i) position_value[i + 1] = static_cast<double>(i);
        value = position_value.data();
    }

    vpy::DoubleColumn raw;
    if (read) {
        raw = *read;
    } else {
        py::object col = vpy::frame_column(out.frame(), var);
        if (vpy::truth(missing_ref)) col = vpy::fillable_integers(col, missing_ref).attr("fillna")(missing_ref);
        if (!numeric_column(col)) return std::nullopt;
        raw = vpy::read_doubles(col);
    }
    py::array_t<double> result = out.buffer(name, raw.size);
    map_left_closed(raw, parsed->edges, value, result.mutable_data());
    return result;
}

py::object mapping_transform(const vpy::Args& a) {
    py::module_ m = vpy::this_module();
    py::object self = a["self"];
    py::object varlist = a["varlist"];
    // No variable is read from a column an earlier one wrote, or written over by a later one.
    vpy::refuse_overwritten_inputs(a["data"], vpy::read_labels(varlist), woe_writes(varlist, self.attr("suffix"), false, "", ""),
                                   kInputsKept);
    py::object res = a["data"].attr("copy")();
    const bool direct = vpy::is_own_method("WOEMappingTransformer.transform_single", self, "transform_single") &&
                        vpy::is_own("convert_single_var_woe", m.attr("convert_single_var_woe")) &&
                        !vpy::truth(self.attr("rename_orig_var")) && !vpy::truth(self.attr("ret_category"));
    if (!direct) {
        for (py::handle var : py::iter(varlist)) res = self.attr("transform_single")(res, var);
        return res;
    }

    // The copy is this call's own frame: its float columns are added together.
    Py_ssize_t expected = PyObject_LengthHint(varlist.ptr(), 0);
    if (expected < 0) {
        PyErr_Clear();  // iterating the list raises what it raises
        expected = 0;
    }
    vpy::NewColumns out(res, true, static_cast<std::size_t>(expected));
    // A list of text names of plain numeric columns is read in one pass; a name
    // that this call writes (an earlier variable's mapped column) is read from the
    // frame as written, column by column, and so is every column once a variable
    // went through transform_single.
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
    bool block_usable = block.has_value();
    std::size_t slot = 0;
    BinValueSource source;
    bool read = false;
    for (py::handle var : py::iter(varlist)) {
        const std::size_t this_slot = slot++;
        // The settings as transform_single reads them, for every variable.
        py::object table = self.attr("woe_mapping_table");
        py::object missing_ref = self.attr("missing_ref");
        const bool positions = vpy::truth(self.attr("ret_bin_no"));
        py::object name = concat(var, self.attr("suffix"));
        if (!read) {
            source = read_source(table);
            read = true;
        }
        vpy::DoubleColumn from_block;
        const bool in_block = block_usable && in_slot(block_names, this_slot, var) && !vpy::truth(missing_ref) &&
                              !written.contains(var);
        if (in_block) {
            from_block.data = block->column(this_slot);
            from_block.size = block->rows;
        }
        // A variable named like an earlier variable's mapped column reads that column.
        if (out.waiting(var)) out.flush();
        std::optional<py::array_t<double>> column =
            view_column(source, out, var, name, missing_ref, positions, in_block ? &from_block : nullptr);
        if (block_usable) written.add(name);
        if (column) {
            out.add(name, *column);
            continue;
        }
        block_usable = false;
        out.reset(self.attr("transform_single")(out.flush(), var));
    }
    // A frame of float columns only is built with its new columns in one step.
    return block ? out.flush_all_float(block->all_float_values) : out.flush();
}

const char* const kMappingClassDoc =
    "按小写WOE映射表（var_name, bin_no, bin_value, woe, n）将变量原始值映射为WOE值或分箱位置。\n\n"
    "参数\n----\n"
    "woe_mapping_table : pandas.DataFrame\n"
    "    映射表：var_name 为 <变量名>_woe，bin_value 为左闭右开区间文本 \"[下界, 上界)\"，\n"
    "    同一变量的区间按行升序排列且首尾相接，bin_no 自 0 起依次编号。\n"
    "missing_ref : 任意值 或 None, 默认 None\n    为真值时先用它填充缺失值再分箱。\n"
    "ret_bin_no : bool, 默认 False\n    为 True 时写入分箱位置而非WOE值。\n"
    "ret_category : bool, 默认 False\n    为 True 时保留映射结果的分类类型，否则转为浮点数。\n"
    "rename_orig_var : bool, 默认 False\n"
    "    为 True 时原始值改名为 <var><suffix>，映射结果放在 <var> 列（在副本上进行）。\n"
    "suffix : str, 默认 \"\"\n    与变量名拼接得到另一列的列名。\n\n"
    "示例\n----\n"
    ">>> WOEMappingTransformer(table, suffix=\"_woe\").transform(data, [\"age\"])";

}  // namespace

std::shared_ptr<const BinValueParse> kept_bin_value_parse(py::handle table) {
    auto kept = parse_keeper().find(table, table_sources);
    return kept ? kept->parse : nullptr;
}

void keep_bin_value_parse(py::handle table, std::shared_ptr<const BinValueParse> parse) {
    // The stamp the parse was kept under, with the new labels: its copy of the cells
    // (those the parse was made from) is compared on every later call.
    if (!parse) return;
    parse_keeper().relabel(table, table_sources, [&](const BinValueSource& kept) { return kept.parse == parse; });
}

void bind_bin_value_mapping(py::module_& m) {
    py::object convert = vpy::def(m, "convert_single_var_woe",
             {vpy::arg("data"), vpy::arg("var"), vpy::arg("woe_mapping_table"), vpy::arg("missing_ref", py::none()),
              vpy::arg("ret_bin_no", false)},
             convert_single_var_woe,
             "按小写WOE映射表将单个变量的原始值映射为WOE值（或分箱位置）。\n\n"
             "参数\n----\n"
             "data : pandas.DataFrame\n    含变量列的数据。\n"
             "var : str\n    变量名；映射表中 var_name 等于 <var>_woe 的行属于该变量。\n"
             "woe_mapping_table : pandas.DataFrame\n    映射表（var_name, bin_no, bin_value, woe, n）。\n"
             "missing_ref : 任意值 或 None, 默认 None\n    为真值时先用它填充缺失值。\n"
             "ret_bin_no : bool, 默认 False\n    为 True 时返回分箱位置（0 起）。\n\n"
             "返回\n----\n"
             "pandas.Series\n"
             "    与 data 同索引、以 var 命名：分箱位置为有序分类；WOE值按位置取 bin_no 相同行的 woe，\n"
             "    各箱WOE齐全且互不相同时仍为有序分类。落在所有区间之外或缺失的值为缺失。\n\n"
             "示例\n----\n"
             ">>> convert_single_var_woe(data, \"age\", table)");
    vpy::remember_own("convert_single_var_woe", convert);

    vpy::ClassBuilder cls(m, "WOEMappingTransformer", kMappingClassDoc);
    cls.method("__init__",
               {vpy::arg("self"), vpy::arg("woe_mapping_table"), vpy::arg("missing_ref", py::none()),
                vpy::arg("ret_bin_no", false), vpy::arg("ret_category", false), vpy::arg("rename_orig_var", false),
                vpy::arg("suffix", "")},
               mapping_init,
               "保存映射表与五项设置（原样保存，不检查、不复制）。\n\n"
               "参数\n----\n见类说明。\n\n"
               "返回\n----\nNone");
    cls.method("transform_single", {vpy::arg("self"), vpy::arg("data"), vpy::arg("var")}, mapping_transform_single,
               "映射单个变量。\n\n"
               "参数\n----\n"
               "data : pandas.DataFrame\n    待映射数据。\n"
               "var : str\n    变量名。\n\n"
               "返回\n----\n"
               "pandas.DataFrame\n"
               "    rename_orig_var 为假时结果写入传入的数据框的 <var><suffix> 列并返回该数据框；\n"
               "    为真时返回改名后的副本：原始值在 <var><suffix>，结果在 <var>。\n\n"
               "示例\n----\n"
               ">>> WOEMappingTransformer(table, suffix=\"_woe\").transform_single(data, \"age\")");
    cls.method("transform", {vpy::arg("self"), vpy::arg("data"), vpy::names_arg("varlist")}, mapping_transform,
               "在数据副本上依次映射多个变量。\n\n"
               "参数\n----\n"
               "data : pandas.DataFrame\n    待映射数据（不会被修改）。\n"
               "varlist : list\n    变量名列表，按顺序映射。\n\n"
               "返回\n----\n"
               "pandas.DataFrame\n    映射后的新数据框。\n\n"
               "示例\n----\n"
               ">>> WOEMappingTransformer(table).transform(data, [\"age\", \"income\"])");
    py::object cls_obj = cls.finish();
    // transform maps directly while these names hold the module's own functions.
    vpy::remember_own("WOEMappingTransformer.transform_single", cls_obj.attr("__dict__")["transform_single"]);
    // woe_transform_mirla hands a kept table only to the module's own class and methods.
    vpy::remember_own("WOEMappingTransformer", cls_obj);
    vpy::remember_own("WOEMappingTransformer.__init__", cls_obj.attr("__dict__")["__init__"]);
    vpy::remember_own("WOEMappingTransformer.transform", cls_obj.attr("__dict__")["transform"]);
}

}  // namespace oddsmap
