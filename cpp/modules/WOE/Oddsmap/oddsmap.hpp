// Velmora.WOE.Oddsmap: one binder per topic, called in order by module.cpp, and
// the few helpers the topics share.
#pragma once
#include "velmora/py/pybind.hpp"

#include "velmora/py/classes.hpp"
#include "velmora/py/bin_woe_table.hpp"
#include "velmora/py/column_select.hpp"

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oddsmap {

void bind_is_monotonic(py::module_& m);        // is_monotonic                        monotonic.cpp
void bind_check_monotonicity(py::module_& m);  // check_monotonicity                  monotonicity_check.cpp
void bind_woe_transformer(py::module_& m);     // WOETransformer                      transformer.cpp
void bind_bin_value_mapping(py::module_& m);   // convert_single_var_woe,             bin_value_mapping.cpp
                                               // WOEMappingTransformer
void bind_mapping_table_transform(py::module_& m);  // woe_transform_mirla        mapping_table_transform.cpp
void bind_variable_woe_table(py::module_& m);  // get_woe_table                       variable_woe_table.cpp
void bind_monotonicity_chart(py::module_& m);  // plot_monotonicity_check             monotonicity_chart.cpp
void bind_transform_functions(py::module_& m); // woe_transform, woe_transformation   transform_functions.cpp
void bind_mapping(py::module_& m);             // _mapping_woe_single_var, mapping_woe mapping.cpp

// WOETransformer._get_woe_table (woe_table.cpp).
void add_get_woe_table(vpy::ClassBuilder& cls);

// ---- shared helpers (transformer.cpp) ----

// "<prefix><name>" with the name formatted as an f-string formats it.
py::str prefixed(const char* prefix, py::handle name);
// "<name><suffix>" with both formatted as f-string fields.
py::str suffixed(py::handle name, py::handle suffix);
// frame[key] = value through the bound method (see Cutwright's note on chained
// assignment: a frame held only by C++ locals would otherwise look like a temporary).
void set_column(py::handle frame, py::handle key, py::handle value);
// logging.warning(message) on the root logger.
void warn(const std::string& message);

// The bins are cut on edges between -inf and +inf, and a table holds only the bins
// with rows: a bin below the lowest (a fill value's bin without rows) or above the
// highest (past a cut point at a tied maximum) is left out, and values beyond the
// training range would find no bin of the table. The lowest bin that holds rows
// starts at -inf ("(-999999.0, 1.75]" becomes "(-inf, 1.75]") and the highest ends
// at +inf ("(3.0, 4.0]" becomes "(3.0, inf]"), so that such values take their WOE;
// where missing values were binned in a bin of the fill value's own, that bin is
// the lowest. Their rows, numbers and statistics stay as they are. The range
// column `rng` of `binned` is rewritten (a new column) by the bin numbers in `num`
// (a text there, a summary row, takes no part).
// When `known` is given and the range column is one the binning engine wrote
// (str texts on every row), it receives the codes of the column as rewritten.
void open_end_bins(py::handle binned, py::handle num, py::handle rng, vpy::KnownTexts* known = nullptr);

// Why two variables whose WOE columns would share a name are refused.
inline constexpr const char* kOneWoeColumnEach = "each variable needs a WOE column of its own";

// The bin columns that the mapping from a WOE mapping table writes.
inline constexpr const char* kBinNum = "_BIN_NUM_";
inline constexpr const char* kBinRange = "_BIN_RANGE_";

// Why a column a call reads is never written over by one it writes.
inline constexpr const char* kInputsKept = "a column that the call reads is never written over";

// The columns a WOE mapping writes for each of `vars` (a list or a tuple; anything else
// gives none): "<var><suffix>", which may replace the variable itself, and with
// `bin_columns` the two bin columns `num` and `rng`, written for every variable.
std::vector<vpy::WrittenColumn> woe_writes(py::handle vars, py::handle suffix, bool bin_columns, const char* num,
                                           const char* rng);

// The columns of a gathered WOE mapping table, in order.
py::list mapping_table_columns();

// ---- reading a mapping table once per call (mapping.cpp) ----

// The row positions of a mapping table by the text of its name column, in table
// order, when variables named by text can be found that way: the table is a plain
// frame with one column each of `columns` (the name column first), and every name
// is text or a value no text equals (None, a float). Nothing otherwise, and the
// caller reads the table one variable at a time.
std::optional<py::dict> rows_by_name(py::handle table, std::initializer_list<const char*> columns);

// Whether `columns` columns of `frame` are few enough cells to read in one block
// (vpy::read_numeric_block) rather than one by one: on a few rows the block saves
// the per-column look-ups; on many it would only hold another copy of the columns.
bool few_cells(py::handle frame, std::size_t columns);

// Whether `var` is the very name at position `slot` of `names` (the names a column
// block was read for; a null tuple holds none).
bool in_slot(const py::tuple& names, std::size_t slot, py::handle var);

// ---- the bin-value table's parse, kept between calls (bin_value_mapping.cpp) ----

// What WOEMappingTransformer.transform parsed from a bin-value table.
struct BinValueParse;
// The parse kept for `table` while it is the same frame holding the same
// contents as when it was parsed (or stamped by keep_bin_value_parse); null otherwise.
std::shared_ptr<const BinValueParse> kept_bin_value_parse(py::handle table);
// Keeps `parse` for `table` as it is now, when it is the parse kept for `table` and
// the table holds what it held when parsed, but for its labels, assigned anew with
// the very same texts.
void keep_bin_value_parse(py::handle table, std::shared_ptr<const BinValueParse> parse);

}  // namespace oddsmap
