// Gridquill.Gridquill: the Excel workbook writer.
//
// A Gridquill is opened on an .xlsx path and writes sheets top to bottom at a
// write cursor (row, column; both counted from 0): merged text rows, titled
// frames, pictures. Cell formats are property dicts in the XlsxWriter
// vocabulary, either named styles or format objects made by
// `workbook.add_format`; a format set later on a cell is laid over the one the
// cell has (its keys win, the others stay). The workbook is written by
// `close_workbook`, which reads every picture file before it returns.
//
// All state lives in ordinary instance attributes: the path, the XlsxWriter
// workbook, the cursor, the sheet being written, the cells written so far
// (value and properties, per sheet) and the column widths (per sheet).
#include "velmora/py/pybind.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/paths.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/sequence.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr double kDefaultColPx = 64.0;  // an 8.43-character column
constexpr double kDefaultRowPx = 20.0;  // a 15-point row
constexpr double kImageDpi = 96.0;      // pixels per inch of the sheet

py::dict props(std::initializer_list<std::pair<const char*, py::object>> items) {
    py::dict d;
    for (const auto& [k, v] : items) d[k] = v;
    return d;
}

// The named styles, as property dicts (a fresh dict on every call).
py::dict named_style(const std::string& name) {
    py::str calibri("Calibri");
    if (name == "BLUE_H1")
        return props({{"bold", py::bool_(true)}, {"font_name", calibri}, {"font_size", py::int_(14)},
                      {"font_color", py::str("#FFFFFF")}, {"bg_color", py::str("#1F4E79")},
                      {"align", py::str("left")}, {"valign", py::str("vcenter")}});
    if (name == "BLUE_H4")
        return props({{"bold", py::bool_(true)}, {"font_name", calibri}, {"font_size", py::int_(10)},
                      {"font_color", py::str("#1F4E79")}, {"bg_color", py::str("#DDEBF7")},
                      {"align", py::str("left")}, {"valign", py::str("vcenter")}, {"bottom", py::int_(1)}});
    if (name == "TEXT_ITALIC")
        return props({{"italic", py::bool_(true)}, {"font_name", calibri}, {"font_size", py::int_(9)},
                      {"font_color", py::str("#595959")}, {"align", py::str("left")}});
    if (name == "TEXT_NO_FORMAT") return py::dict();
    if (name == "NUM%.2") return props({{"num_format", py::str("0.00%")}});
    // Styles of the writer's own cells: frame titles, header rows and data cells.
    if (name == "TITLE")
        return props({{"bold", py::bool_(true)}, {"font_name", calibri}, {"font_size", py::int_(10)},
                      {"font_color", py::str("#1F4E79")}, {"align", py::str("left")}, {"valign", py::str("vcenter")}});
    if (name == "HEADER")
        return props({{"bold", py::bool_(true)}, {"font_name", calibri}, {"font_size", py::int_(9)},
                      {"bg_color", py::str("#D9E1F2")}, {"border", py::int_(1)}, {"align", py::str("center")},
                      {"valign", py::str("vcenter")}, {"text_wrap", py::bool_(true)}});
    if (name == "DATA")
        return props({{"font_name", calibri}, {"font_size", py::int_(9)}, {"border", py::int_(1)},
                      {"align", py::str("center")}, {"valign", py::str("vcenter")}});
    throw py::value_error("unknown cell style: '" + name + "' (named styles: BLUE_H1, BLUE_H4, TEXT_ITALIC, "
                          "TEXT_NO_FORMAT, NUM%.2)");
}

// ---- formats ----

// A new dict with the items of a mapping (py::dict(obj) would share a dict).
py::dict copy_dict(py::handle mapping) { return vpy::builtins().attr("dict")(mapping); }

py::tuple props_key(const py::dict& p) {
    py::list items = py::list(p.attr("items")());
    items.attr("sort")("key"_a = vpy::import("operator").attr("itemgetter")(0));
    return py::tuple(items);
}

// One format object per distinct property set.
py::object format_for(py::handle self, const py::dict& p) {
    py::dict cache = self.attr("_format_cache");
    py::tuple key = props_key(p);
    if (cache.contains(key)) return cache[key];
    py::object fmt = self.attr("workbook").attr("add_format")(p);
    cache[key] = fmt;
    return fmt;
}

// A cformat (named style, format object or None) as (properties or None, format object).
// A format object that the writer's workbook did not register is used as it is.
std::pair<py::object, py::object> resolve(py::handle self, py::handle cformat) {
    if (cformat.is_none()) return {py::dict(), py::none()};
    if (PyUnicode_Check(cformat.ptr())) {
        py::dict p = named_style(vpy::str(cformat));
        return {p, format_for(self, p)};
    }
    py::dict registry = self.attr("workbook").attr("__dict__").attr("get")("_format_props", py::dict());
    if (registry.contains(cformat)) return {copy_dict(registry[cformat]), py::reinterpret_borrow<py::object>(cformat)};
    return {py::none(), py::reinterpret_borrow<py::object>(cformat)};
}

// ---- cells ----

bool is_blank(py::handle v) {
    if (v.is_none()) return true;
    if (PyFloat_Check(v.ptr())) return std::isnan(PyFloat_AS_DOUBLE(v.ptr()));
    if (PyUnicode_Check(v.ptr()) || PyBool_Check(v.ptr()) || PyLong_Check(v.ptr())) return false;
    py::object na = vpy::pandas().attr("isna")(v);
    return PyBool_Check(na.ptr()) && na.ptr() == Py_True;
}

// Writes one cell: text as text, numbers as numbers, booleans as booleans,
// missing values as blank cells (which still carry the format).
void write_cell(py::handle ws, long r, long c, py::handle value, py::handle fmt) {
    if (is_blank(value)) {
        ws.attr("write_blank")(r, c, py::none(), fmt);
        return;
    }
    py::object v = py::reinterpret_borrow<py::object>(value);
    if (py::isinstance(v, vpy::numpy().attr("generic"))) v = v.attr("item")();
    if (PyBool_Check(v.ptr())) ws.attr("write_boolean")(r, c, v, fmt);
    else if (PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr())) ws.attr("write_number")(r, c, v, fmt);
    else ws.attr("write_string")(r, c, py::str(v), fmt);
}

py::dict sheet_dict(py::handle self, const char* attr, py::handle ws) {
    py::dict all = self.attr(attr);
    py::object name = ws.attr("name");
    if (!all.contains(name)) all[name] = py::dict();
    return all[name];
}

// Records and writes a cell with the property dict `p` (None: `fmt` as given).
void put_cell(py::handle self, py::handle ws, long r, long c, py::handle value, py::handle p, py::handle fmt) {
    py::object f = p.is_none() ? py::reinterpret_borrow<py::object>(fmt)
                               : format_for(self, py::reinterpret_borrow<py::dict>(p));
    write_cell(ws, r, c, value, f);
    sheet_dict(self, "_cells", ws)[py::make_tuple(r, c)] = py::make_tuple(value, p.is_none() ? py::dict() : copy_dict(p));
}

// Display width of a text in characters (wide characters count twice).
double text_width(const std::string& s) {
    double w = 0;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char ch = static_cast<unsigned char>(s[i]);
        std::size_t len = ch < 0x80 ? 1 : ch < 0xE0 ? 2 : ch < 0xF0 ? 3 : 4;
        w += len >= 3 ? 2.0 : 1.0;
        i += len;
    }
    return w;
}

double col_px(py::handle self, py::handle ws, long c) {
    py::dict widths = sheet_dict(self, "_col_px", ws);
    py::int_ key(c);
    if (widths.contains(key)) return widths[key].cast<double>();
    py::tuple geom = py::dict(self.attr("_cell_px"))[ws.attr("name")];
    return geom[0].cast<double>();
}

double row_px(py::handle self, py::handle ws) {
    py::tuple geom = py::dict(self.attr("_cell_px"))[ws.attr("name")];
    return geom[1].cast<double>();
}

// Widens column c to `px` pixels (never narrows it) and keeps the width for what
// is placed later.
void widen_column(py::handle self, py::handle ws, long c, double px) {
    if (px <= col_px(self, ws, c)) return;
    ws.attr("set_column_pixels")(c, c, px);
    sheet_dict(self, "_col_px", ws)[py::int_(c)] = py::float_(px);
}

// Widens column c to hold `chars` characters (never narrows it).
void fit_column(py::handle self, py::handle ws, long c, double chars) {
    chars = std::min(std::max(chars + 2.0, 8.43), 60.0);
    widen_column(self, ws, c, std::floor(chars * 7.0 + 0.5) + 5.0);
}

std::pair<long, long> cursor(py::handle self) {
    std::vector<py::object> rc = vpy::unpack(self.attr("_curr_loc"), 2);
    return {rc[0].cast<long>(), rc[1].cast<long>()};
}

void set_cursor(py::handle self, long r, long c) { self.attr("_curr_loc") = py::make_tuple(r, c); }

// The sheet being written: the one last added or written to. Picture sizes given
// in cells are measured in its cells.
void on_sheet(py::handle self, py::handle ws) { self.attr("_curr_sheet") = ws.attr("name"); }

long gap(py::handle self) { return vpy::as_int(self.attr("gap_number"), "gap_number").cast<long>(); }

std::vector<long> cell_range(py::handle value) {
    if (!PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr()))
        vpy::raise_arg_type("cell_range", "list", value);
    std::vector<py::object> items = vpy::unpack(value, 4);
    std::vector<long> out;
    for (const auto& it : items) out.push_back(vpy::as_int(it, "cell_range").cast<long>());
    if (out[0] > out[2] || out[1] > out[3]) throw py::value_error("cell_range must be [row0, col0, row1, col1] with row0 <= row1 and col0 <= col1");
    return out;
}

// "row" (the cursor goes below what was written), "col" (right of it) or None
// (the cursor stays where it was).
std::string check_skipby(py::handle skipby) {
    if (skipby.is_none()) return "";
    std::string s = vpy::str(skipby);
    if (s != "row" && s != "col")
        throw py::value_error("skipby must be 'row', 'col' or None, got " + vpy::repr(skipby));
    return s;
}

// ---- methods ----

py::object init(const vpy::Args& a) {
    vpy::require_str(a["filepath"], "filepath");
    py::object self = a["self"];
    py::object gap_number = vpy::as_int(a["gap_number"], "gap_number");
    py::dict options;
    options["nan_inf_to_errors"] = py::bool_(true);
    self.attr("filepath") = a["filepath"];
    self.attr("verbose") = py::bool_(vpy::truth(a["verbose"]));
    self.attr("gap_number") = gap_number;
    self.attr("workbook") = vpy::this_module().attr("GridquillWorkbook")(a["filepath"], options);
    self.attr("_curr_loc") = py::make_tuple(0, 0);
    self.attr("_cells") = py::dict();
    self.attr("_col_px") = py::dict();
    self.attr("_cell_px") = py::dict();
    self.attr("_curr_sheet") = py::none();
    self.attr("_format_cache") = py::dict();
    return py::none();
}

py::object add_worksheet(const vpy::Args& a) {
    py::object self = a["self"];
    std::vector<py::object> scale = vpy::unpack(a["cell_scale"], 2);
    // (row height factor, column width factor).
    const double sy = vpy::as_double(scale[0]), sx = vpy::as_double(scale[1]);
    if (!(sx > 0) || !(sy > 0)) throw py::value_error("cell_scale must hold two positive numbers");
    py::object ws = self.attr("workbook").attr("add_worksheet")(a["name"]);
    const double cpx = std::round(kDefaultColPx * sx), rpx = std::round(kDefaultRowPx * sy);
    if (sx != 1.0) ws.attr("set_column_pixels")(0, 16383, cpx);
    if (sy != 1.0) ws.attr("set_default_row")(rpx * 0.75);
    py::dict(self.attr("_cell_px"))[ws.attr("name")] = py::make_tuple(cpx, rpx);
    on_sheet(self, ws);
    set_cursor(self, 0, 0);
    if (vpy::truth(self.attr("verbose")))
        vpy::log_info(vpy::this_module().attr("logger"), "[Gridquill] sheet: " + vpy::str(ws.attr("name")));
    return ws;
}

py::object merge_col(const vpy::Args& a) {
    py::object self = a["self"], ws = a["ws"];
    const long ncols = vpy::as_int(a["ncols"], "ncols").cast<long>();
    if (ncols < 1) throw py::value_error("ncols must be at least 1");
    const std::string skipby = check_skipby(a["skipby"]);
    auto [r, c] = cursor(self);
    if (!a["loc"].is_none()) {
        std::vector<py::object> rc = vpy::unpack(a["loc"], 2);
        r = vpy::as_int(rc[0], "loc").cast<long>();
        c = vpy::as_int(rc[1], "loc").cast<long>();
    }
    auto [p, fmt] = resolve(self, a["cformat"]);
    py::object f = p.is_none() ? fmt : format_for(self, py::reinterpret_borrow<py::dict>(p));
    py::object text = a["text"];
    on_sheet(self, ws);
    if (ncols > 1) ws.attr("merge_range")(r, c, r, c + ncols - 1, py::none(), f);
    write_cell(ws, r, c, text, f);
    if (skipby == "row") set_cursor(self, r + 1, c);
    else if (skipby == "col") set_cursor(self, r, c + ncols);
    return py::make_tuple(r, c, r, c + ncols - 1);
}

py::object write_dataframe(const vpy::Args& a) {
    py::object self = a["self"], ws = a["ws"];
    py::object df = a["df"];
    if (!py::isinstance(df, vpy::pandas().attr("DataFrame")))
        vpy::raise_arg_type("df", "DataFrame", df);
    on_sheet(self, ws);
    py::object frame = vpy::truth(a["index"]) ? df.attr("reset_index")() : df;
    const bool header = vpy::truth(a["header"]);
    auto [r0, c0] = cursor(self);
    py::list columns = py::list(frame.attr("columns"));
    const long ncols = static_cast<long>(columns.size());
    const long width = std::max(ncols, 1L);

    // Title row: the title over the frame's width (a blank row when there is none).
    if (!a["title"].is_none()) {
        py::object style = a["titleformat"].is_none() ? py::object(py::str("TITLE")) : a["titleformat"];
        auto [p, fmt] = resolve(self, style);
        py::object f = p.is_none() ? fmt : format_for(self, py::reinterpret_borrow<py::dict>(p));
        if (width > 1) ws.attr("merge_range")(r0, c0, r0, c0 + width - 1, py::none(), f);
        write_cell(ws, r0, c0, a["title"], f);
    }
    // A block with neither title nor header is its data rows only; otherwise the
    // first row is the title row (blank without a title), so that with a header
    // the data always start two rows below the block's first row.
    long r = (a["title"].is_none() && !header) ? r0 : r0 + 1;
    std::vector<double> chars(static_cast<std::size_t>(ncols), 0.0);
    if (header) {
        py::dict hp = named_style("HEADER");
        for (long j = 0; j < ncols; ++j) {
            std::string name = vpy::str(columns[static_cast<std::size_t>(j)]);
            put_cell(self, ws, r, c0 + j, py::str(name), hp, py::none());
            chars[static_cast<std::size_t>(j)] = text_width(name);
        }
        ++r;
    }
    py::dict dp = named_style("DATA");
    py::list rows = frame.attr("astype")(py::str("object")).attr("to_numpy")().attr("tolist")();
    for (py::handle row : rows) {
        long j = 0;
        for (py::handle v : row) {
            put_cell(self, ws, r, c0 + j, v, dp, py::none());
            if (!is_blank(v)) {
                double w = PyFloat_Check(v.ptr()) ? 10.0 : text_width(vpy::str(v));
                chars[static_cast<std::size_t>(j)] = std::max(chars[static_cast<std::size_t>(j)], w);
            }
            ++j;
        }
        ++r;
    }
    for (long j = 0; j < ncols; ++j) fit_column(self, ws, c0 + j, chars[static_cast<std::size_t>(j)]);
    const long r1 = r - 1;
    set_cursor(self, r1 + 1 + gap(self), c0);
    if (!a["retCellRange"].is_none() && vpy::str(a["retCellRange"]) == "value")
        return py::make_tuple(r0, c0, r1, c0 + width - 1);
    return py::none();
}

py::object set_cell_format(const vpy::Args& a) {
    py::object self = a["self"], ws = a["ws"];
    std::vector<long> rg = cell_range(a["cell_range"]);
    auto [p, fmt] = resolve(self, a["cformat"]);
    on_sheet(self, ws);
    py::dict cells = sheet_dict(self, "_cells", ws);
    for (long r = rg[0]; r <= rg[2]; ++r)
        for (long c = rg[1]; c <= rg[3]; ++c) {
            py::tuple key = py::make_tuple(r, c);
            py::object value = py::none();
            py::dict merged;
            if (cells.contains(key)) {
                py::tuple old = cells[key];
                value = old[0];
                merged = copy_dict(old[1]);
            }
            if (p.is_none()) {
                put_cell(self, ws, r, c, value, py::none(), fmt);
            } else {
                merged.attr("update")(p);
                put_cell(self, ws, r, c, value, merged, py::none());
            }
        }
    return py::none();
}

py::object set_color_scale(const vpy::Args& a) {
    py::object ws = a["ws"];
    std::vector<long> rg = cell_range(a["cell_range"]);
    py::object colors = a["colors"];
    if (!PyList_Check(colors.ptr()) && !PyTuple_Check(colors.ptr())) vpy::raise_arg_type("colors", "tuple", colors);
    py::list cl(colors);
    py::dict opts;
    if (cl.size() == 2) {
        opts["type"] = "2_color_scale";
        opts["min_color"] = cl[0];
        opts["max_color"] = cl[1];
    } else if (cl.size() == 3) {
        opts["type"] = "3_color_scale";
        opts["min_color"] = cl[0];
        opts["mid_color"] = cl[1];
        opts["max_color"] = cl[2];
    } else {
        throw py::value_error("colors must hold two or three colours");
    }
    ws.attr("conditional_format")(rg[0], rg[1], rg[2], rg[3], opts);
    on_sheet(a["self"], ws);
    return py::none();
}

// Width and height of a picture file in pixels, and its resolution.
struct ImageSize {
    double w, h, dpi_x, dpi_y;
};
ImageSize image_size(py::handle path) {
    py::object img = vpy::import("PIL.Image").attr("open")(path);
    ImageSize s{};
    try {
        std::vector<py::object> wh = vpy::unpack(img.attr("size"), 2);
        s.w = wh[0].cast<double>();
        s.h = wh[1].cast<double>();
        py::object dpi = img.attr("info").attr("get")("dpi", py::none());
        s.dpi_x = s.dpi_y = kImageDpi;
        if (!dpi.is_none()) {
            std::vector<py::object> d = vpy::unpack(dpi, 2);
            const double dx = vpy::as_double(d[0]), dy = vpy::as_double(d[1]);
            if (dx > 0) s.dpi_x = dx;
            if (dy > 0) s.dpi_y = dy;
        }
    } catch (...) {
        img.attr("close")();
        throw;
    }
    img.attr("close")();
    return s;
}

// The imaging library takes a picture's format from the extension of the name it
// is saved under, and reads a name like ".png" (the chart of a variable named "")
// as one without an extension, which it refuses. For a path whose last part is a
// dot and an extension the library knows, that extension's format; None for every
// other name or file, whose format the library finds as before.
py::object dot_name_format(py::module_& Image, py::handle out) {
    if (!vpy::is_path(out)) return py::none();
    py::object base = vpy::import("os").attr("path").attr("basename")(vpy::path_text(out));
    std::string text = py::cast<std::string>(base);
    if (text.size() < 2 || text[0] != '.' || text.find('.', 1) != std::string::npos) return py::none();
    py::object lower = py::str(text).attr("lower")();
    py::dict known = Image.attr("registered_extensions")();
    return known.contains(lower) ? py::object(known[lower]) : py::object(py::none());
}

py::object resize_image(const vpy::Args& a) {
    // Either picture may be an open file, as the imaging library allows; None writes
    // the resized picture over the original.
    vpy::require_path(a["imgPath"], "imgPath", vpy::kOrReadableFile);
    vpy::require_path(a["outPath"], "outPath", vpy::kOrNone | vpy::kOrWritableFile);
    py::object self = a["self"];
    std::vector<py::object> size = vpy::unpack(a["resize"], 2);
    // (rows, columns) of the default cells of the sheet being written; cells of
    // the default size while no sheet has been added.
    double col = kDefaultColPx, row = kDefaultRowPx;
    if (!self.attr("_curr_sheet").is_none()) {
        py::tuple geom = py::dict(self.attr("_cell_px"))[self.attr("_curr_sheet")];
        col = geom[0].cast<double>();
        row = geom[1].cast<double>();
    }
    const long h = std::lround(vpy::as_double(size[0]) * row);
    const long w = std::lround(vpy::as_double(size[1]) * col);
    if (w < 1 || h < 1) throw py::value_error("resize must hold two positive sizes");
    py::object out = a["outPath"].is_none() ? a["imgPath"] : a["outPath"];
    py::module_ Image = vpy::import("PIL.Image");
    py::object img = Image.attr("open")(a["imgPath"]);
    py::object resized;
    try {
        resized = img.attr("resize")(py::make_tuple(w, h), Image.attr("LANCZOS"));
    } catch (...) {
        img.attr("close")();
        throw;
    }
    img.attr("close")();
    resized.attr("save")(out, "format"_a = dot_name_format(Image, out),
                         "dpi"_a = py::make_tuple(kImageDpi, kImageDpi));
    return out;
}

py::object insert_image(const vpy::Args& a) {
    // A file: the workbook reads it again when it is closed.
    vpy::require_path(a["figPath"], "figPath");
    py::object self = a["self"], ws = a["ws"];
    const std::string skipby = check_skipby(a["skipby"]);
    std::vector<py::object> scale = vpy::unpack(a["figScale"], 2);
    const double sx = vpy::as_double(scale[0]), sy = vpy::as_double(scale[1]);
    ImageSize s = image_size(a["figPath"]);
    // The sheet shows a picture at 96 pixels per inch of its own resolution.
    const double w_px = s.w * sx * kImageDpi / s.dpi_x, h_px = s.h * sy * kImageDpi / s.dpi_y;
    auto [r0, c0] = cursor(self);
    py::dict opts;
    opts["x_scale"] = py::float_(sx);
    opts["y_scale"] = py::float_(sy);
    opts["object_position"] = py::int_(1);
    ws.attr("insert_image")(r0, c0, vpy::path_text(a["figPath"]), opts);  // the writer takes no bytes name
    on_sheet(self, ws);
    long c1 = c0;
    for (double acc = col_px(self, ws, c0); acc < w_px; acc += col_px(self, ws, ++c1)) {}
    const long nrows = std::max(1L, static_cast<long>(std::ceil(h_px / row_px(self, ws) - 1e-9)));
    const long r1 = r0 + nrows - 1;
    if (skipby == "row") set_cursor(self, r1 + 1 + gap(self), c0);
    else if (skipby == "col") set_cursor(self, r0, c1 + 1 + gap(self));
    if (!a["retCellRange"].is_none() && vpy::str(a["retCellRange"]) == "value")
        return py::make_tuple(r0, c0, r1, c1);
    return py::none();
}

py::object get_cell_px(const vpy::Args& a) {
    py::object self = a["self"], ws = a["ws"];
    if (a["col"].is_none()) {
        py::tuple geom = py::dict(self.attr("_cell_px"))[ws.attr("name")];
        return py::make_tuple(py::float_(geom[0].cast<double>()), py::float_(geom[1].cast<double>()));
    }
    const long c = vpy::as_int(a["col"], "col").cast<long>();
    if (c < 0) throw py::value_error("col must be a column number from 0");
    return py::make_tuple(py::float_(col_px(self, ws, c)), py::float_(row_px(self, ws)));
}

py::object widen_col(const vpy::Args& a) {
    const long c = vpy::as_int(a["col"], "col").cast<long>();
    if (c < 0) throw py::value_error("col must be a column number from 0");
    const double px = vpy::as_float(a["px"], "px").cast<double>();
    if (!std::isfinite(px)) throw py::value_error("px must be a finite number of pixels");
    widen_column(a["self"], a["ws"], c, px);
    return py::none();
}

py::object reset_curr_loc(const vpy::Args& a) {
    std::vector<py::object> rc = vpy::unpack(a["loc"], 2);
    set_cursor(a["self"], vpy::as_int(rc[0], "loc").cast<long>(), vpy::as_int(rc[1], "loc").cast<long>());
    return py::none();
}

py::object close_workbook(const vpy::Args& a) {
    py::object self = a["self"];
    self.attr("workbook").attr("close")();
    if (vpy::truth(self.attr("verbose")))
        vpy::log_info(vpy::this_module().attr("logger"), "[Gridquill] saved: " + vpy::str(self.attr("filepath")));
    return py::none();
}

// Workbook.add_format that also remembers each format's properties, so a
// format laid over a cell can be combined with the cell's own.
py::object workbook_add_format(const vpy::Args& a) {
    py::object self = a["self"];
    py::object fmt = vpy::import("xlsxwriter").attr("Workbook").attr("add_format")(self, a["properties"]);
    py::dict registry = self.attr("__dict__").attr("setdefault")("_format_props", py::dict());
    registry[fmt] = a["properties"].is_none() ? py::dict() : copy_dict(a["properties"]);
    return fmt;
}

}  // namespace

PYBIND11_MODULE(Gridquill, m) {
    m.doc() = "The Excel workbook writer: titled frames, merged text rows, cell formats, colour scales and\n"
              "pictures written top to bottom at a write cursor, over XlsxWriter.";
    m.attr("logger") = vpy::logging_module().attr("getLogger")(m.attr("__name__"));
    py::module_ xlsxwriter = vpy::import("xlsxwriter");

    vpy::ClassBuilder wb(m, "GridquillWorkbook",
                         "An XlsxWriter workbook whose add_format remembers the properties of each format.");
    wb.bases(py::make_tuple(xlsxwriter.attr("Workbook")));
    wb.method("add_format", {vpy::arg("self"), vpy::arg("properties", py::none())}, workbook_add_format,
              "A new format object from a dict of XlsxWriter format properties.");
    wb.finish();

    vpy::ClassBuilder cls(m, "Gridquill",
                          "Excel workbook writer opened on an .xlsx path.\n\n"
                          "Rows and columns count from 0. Every write starts at the write cursor and moves it on:\n"
                          "below the block (skipby='row') or right of it (skipby='col'); frames and pictures leave\n"
                          "`gap_number` empty rows (or columns) after them. `cformat` is a named style ('BLUE_H1',\n"
                          "'BLUE_H4', 'TEXT_ITALIC', 'TEXT_NO_FORMAT', 'NUM%.2') or a format object of\n"
                          "`workbook.add_format`; a format set on a cell is laid over the cell's own.");
    cls.method("__init__",
               {vpy::arg("self"), vpy::arg("filepath"), vpy::arg("verbose", true), vpy::arg("gap_number", 1)}, init,
               "Open a writer for the workbook `filepath` (written by close_workbook). verbose: log each sheet\n"
               "and the saved path. gap_number: empty rows (or columns) left after each frame and picture.");
    cls.method("add_worksheet",
               {vpy::arg("self"), vpy::arg("name"), vpy::arg("cell_scale", py::make_tuple(1, 1), "(1, 1)")},
               add_worksheet,
               "Append a sheet and return its handle; the cursor goes to (0, 0). cell_scale: (row, column)\n"
               "factors of the sheet's default row height and column width.");
    cls.method("merge_col",
               {vpy::arg("self"), vpy::arg("ws"), vpy::arg("ncols", 11), vpy::arg("text", ""),
                vpy::arg("cformat", py::none()), vpy::arg("loc", py::none()), vpy::arg("skipby", "row")},
               merge_col,
               "Write `text` as one row merged over `ncols` columns at the cursor (or at `loc`, a (row, col)\n"
               "pair) and move the cursor below it (skipby='row') or right of it ('col'); skipby=None\n"
               "leaves the cursor where it was. Returns the cell range (r0, c0, r1, c1).");
    cls.method("write_dataframe",
               {vpy::arg("self"), vpy::arg("ws"), vpy::arg("df"), vpy::arg("title", py::none()),
                vpy::arg("index", false), vpy::arg("header", true), vpy::arg("titleformat", py::none()),
                vpy::arg("retCellRange", py::none())},
               write_dataframe,
               "Write a frame at the cursor: a title row (blank without a title), a header row of the column\n"
               "names (with header) and one row per frame row (index=True puts the index columns first);\n"
               "without title and header the block is its data rows only, from the cursor's row.\n"
               "Missing values are blank cells. The cursor moves below the block and `gap_number` rows on.\n"
               "With retCellRange='value' returns (r0, c0, r1, c1): the block's first row, the first column,\n"
               "the last data row and the last column; with a header the first data row is r0 + 2.");
    cls.method("set_cell_format", {vpy::arg("self"), vpy::arg("ws"), vpy::arg("cell_range"), vpy::arg("cformat")},
               set_cell_format,
               "Lay `cformat` over every cell of cell_range = [row0, col0, row1, col1] (bounds included).");
    cls.method("set_color_scale",
               {vpy::arg("self"), vpy::arg("ws"), vpy::arg("cell_range"),
                vpy::arg("colors", py::make_tuple("#F8696B", "#FFEB84", "#63BE7B"),
                         "('#F8696B', '#FFEB84', '#63BE7B')")},
               set_color_scale,
               "A two- or three-colour scale over the values of cell_range, colours from lowest to highest.");
    cls.method("_resize_image",
               {vpy::arg("self"), vpy::arg("imgPath"), vpy::arg("resize", py::make_tuple(40, 9), "(40, 9)"),
                vpy::arg("outPath", py::none())},
               resize_image,
               "Rescale the picture imgPath to resize = (rows, columns) of the default cells of the sheet being\n"
               "written (the one last added or written to; default-size cells before any sheet), so that\n"
               "insert_image places it over that many rows and columns there. Saves it at outPath (imgPath\n"
               "when None) and returns the path written.");
    cls.method("insert_image",
               {vpy::arg("self"), vpy::arg("ws"), vpy::arg("figPath"),
                vpy::arg("figScale", py::make_tuple(1, 1), "(1, 1)"), vpy::arg("skipby", "row"),
                vpy::arg("retCellRange", py::none())},
               insert_image,
               "Place the picture file figPath at the cursor, scaled by figScale = (x, y), and move the cursor\n"
               "past it (below with skipby='row', right with 'col') and `gap_number` on; skipby=None leaves\n"
               "it where it was. The file must exist until close_workbook returns. With\n"
               "retCellRange='value' returns the cells it covers.");
    cls.method("get_cell_px", {vpy::arg("self"), vpy::arg("ws"), vpy::arg("col", py::none())}, get_cell_px,
               "(width, height) in pixels of a cell of the sheet `ws` in column `col`: the column's width as\n"
               "the writer set it (fitted to a frame or widened) and the sheet's row height. col=None: the\n"
               "sheet's default cell, which the sizes of _resize_image count in.");
    cls.method("widen_col", {vpy::arg("self"), vpy::arg("ws"), vpy::arg("col"), vpy::arg("px")}, widen_col,
               "Widen column `col` of the sheet `ws` to `px` pixels (a narrower width leaves it as it is).\n"
               "The writer keeps the width: frames fitted and pictures placed later count with it.");
    cls.method("get_curr_loc", {vpy::arg("self")},
               [](const vpy::Args& a) -> py::object { return a["self"].attr("_curr_loc"); },
               "The write cursor (row, col).");
    cls.method("reset_curr_loc", {vpy::arg("self"), vpy::arg("loc", py::make_tuple(0, 0), "(0, 0)")},
               reset_curr_loc, "Move the write cursor to loc = (row, col).");
    cls.method("close_workbook", {vpy::arg("self")}, close_workbook,
               "Write the workbook to its path and close it; picture files are read before it returns.");
    cls.finish();
}
