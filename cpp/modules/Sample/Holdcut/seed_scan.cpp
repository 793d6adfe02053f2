// select_sample_seed: the performance of a model or score column on the
// training, validation and out-of-time parts of every split seed of a range.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "holdcut.hpp"
#include "velmora/py/blas_threads.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/number_kind.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/sequence.hpp"
#include "velmora/py/signature.hpp"

#include <cmath>

namespace holdcut {

namespace {

// The rows of `df` whose `col` value is `value` (isin([value])), as a new frame.
py::object rows_with(const py::object& df, const py::object& col, int value) {
    py::list wanted;
    wanted.append(value);
    return df[vpy::frame_column(df, col).attr("isin")(wanted)];
}

// obj[key] = value. A frame goes through its bound __setitem__, which holds one
// reference more, as a named variable in Python code would (pandas warns of a
// chained assignment for a frame held by fewer); anything else through the
// interpreter's item assignment, so that an evaluator's integer code refuses
// the seed column with the interpreter's TypeError.
void set_item(const py::object& obj, const char* key, py::handle value) {
    if (py::hasattr(obj, "__setitem__")) {
        py::object setitem = obj.attr("__setitem__");
        setitem(key, value);
        return;
    }
    if (PyObject_SetItem(obj.ptr(), py::str(key).ptr(), value.ptr()) < 0) throw py::error_already_set();
}

// The in-time rows (row-split 1) are split with the test part rounded up, as the
// splitter does: when that leaves the training part no row, every seed's split would
// fail in the splitter's words (its own argument, "test_size 0.30000000000000004").
// Refused before the first split in the scan's words: the in-time rows counted, and
// the share asked for the training part.
void refuse_empty_training_part(const py::object& master, const py::object& split_col, py::handle ins_prop,
                                const py::object& test_size) {
    if (!PyFloat_Check(test_size.ptr())) return;  // other sizes are the splitter's to tell
    const double f = vpy::as_double(test_size);
    if (!(f > 0.0 && f < 1.0)) return;
    const long long n = static_cast<long long>(py::len(rows_with(master, split_col, 1)));
    const long long n_test = static_cast<long long>(std::ceil(f * static_cast<double>(n)));
    if (n - n_test > 0) return;
    throw py::value_error("master_df has " + std::to_string(n) + (n == 1 ? " row" : " rows") +
                          " in time (oot_split_col " + vpy::repr(split_col) + " equal to 1): ins_prop " +
                          vpy::repr(ins_prop) + " leaves no row for the training part");
}

py::object scan_seeds(const vpy::Args& a) {
    py::object tqdm = vpy::import_from("tqdm", "tqdm");
    py::module_ mod = vpy::this_module();
    py::object master = a["master_df"], split_col = a["oot_split_col"], model = a["model"];
    // Every split reads all the columns (the features of its parts, the row-split
    // column, the target): a label that names several columns is refused before the
    // first split.
    vpy::check_unique_labels(master);
    py::object tgt_name = a["tgt_name"], seed_range = a["seed_range"];
    // Only the rows of the two parts (row-split 1 and 2) are scanned; rows with another
    // split value take no part, whatever their target holds.
    py::list parts_split;
    parts_split.append(1);
    parts_split.append(2);
    py::object scanned = master[vpy::frame_column(master, split_col).attr("isin")(parts_split)];
    // The performance of every split reads a 0/1 target: a column of other values or
    // of texts is refused with the shared message before the first split, not told as
    // a label that the stratified split cannot place.
    vpy::checked_number_target(scanned, tgt_name);
    const bool score_column = py::isinstance<py::str>(model);
    // A score column is read as numbers in every part: one text cell would reach only the
    // part it lands in, whose neighbours hold numbers as objects. Checked on both parts.
    if (score_column) {
        vpy::checked_number_column(scanned, model);
        // Numbers in any other form (held as objects, nullable, categorical) are scored as the
        // plain column of their values, in a shallow copy of the frame: the caller's frame is
        // left as it is.
        py::object col = vpy::frame_column(master, model);
        py::object plain = vpy::plain_values(vpy::category_number_values(col));
        // Bools are no scores to band, and the performance of each part refuses numpy's; bools in
        // another form that read as numpy's (held as objects, pandas' nullable bools without a missing
        // value) are refused here under their own kind.
        if (vpy::bools_in_another_form(col)) vpy::raise_column_not_numeric(col, model);
        if (plain.ptr() != col.ptr()) {
            master = master.attr("copy")("deep"_a = false);
            master.attr("isetitem")(master.attr("columns").attr("get_loc")(model), plain);
        }
    }
    // 1 - ins_prop with the interpreter's arithmetic: 0.7 gives 0.30000000000000004.
    py::object test_size = py::int_(1) - a["ins_prop"];
    refuse_empty_training_part(master, split_col, a["ins_prop"], test_size);

    py::object result = pd().attr("DataFrame")();
    py::object seeds = vpy::builtins().attr("range")(seed_range[py::int_(0)], seed_range[py::int_(1)]);
    for (py::handle seed : tqdm(seeds)) {
        py::object ins = rows_with(master, split_col, 1);
        py::object oot = rows_with(master, split_col, 2);

        py::object splitter = mod.attr("Holdcutter")("test_size"_a = test_size, "random_state"_a = seed,
                                                     "stratify"_a = true);
        std::vector<py::object> parts = vpy::unpack(splitter.attr("split_df")(ins, tgt_name), 2);
        py::object train = parts[0], validation = parts[1];
        set_item(train, "sample_ind_fnl", py::str("ins"));
        set_item(validation, "sample_ind_fnl", py::str("oos"));
        set_item(oot, "sample_ind_fnl", py::str("oot"));

        py::object evaluator;
        if (score_column)
            evaluator = mod.attr("PerformanceEvaluator")("tgt_name"_a = tgt_name, "scr_name"_a = model);
        else
            evaluator = mod.attr("PerformanceEvaluator")("tgt_name"_a = tgt_name, "model"_a = model,
                                                         "feature_cols"_a = mod.attr("get_feature_names")(model));
        const std::pair<const char*, py::object*> named[] = {
            {"train", &train}, {"validation", &validation}, {"oot", &oot}};
        for (const auto& [name, part] : named)
            if (py::len(*part) > 0) evaluator = evaluator.attr("add_dataset")(name, *part);

        py::object perf = evaluator.attr("evaluate")("to_show"_a = false, "display"_a = false);
        set_item(perf, "seed", seed);
        py::list blocks;
        blocks.append(result);
        blocks.append(perf);
        result = pd().attr("concat")(blocks);
    }
    return result;
}

// A model's scores on three small parts per seed, for every seed of the range: on one
// BLAS thread for the whole scan.
py::object select_sample_seed(const vpy::Args& a) {
    return vpy::one_blas_thread([&] { return scan_seeds(a); });
}

}  // namespace

void bind_seed_scan(py::module_& m) {
    vpy::def(m, "select_sample_seed",
             {vpy::arg("master_df"), vpy::arg("oot_split_col"), vpy::arg("model"), vpy::arg("tgt_name"),
              vpy::arg("seed_range", py::make_tuple(3000, 3050)), vpy::arg("ins_prop", 0.7)},
             select_sample_seed,
             "Scan split seeds: the performance of a model on the split of every seed.\n\n"
             "For each seed the in-time rows (oot_split_col == 1) are split afresh, stratified on the\n"
             "target, into a training part (share ins_prop) and a validation part; the out-of-time\n"
             "rows (oot_split_col == 2) form the third part. The model, or the score column when\n"
             "`model` is a column name, is evaluated on the non-empty parts with\n"
             "PerformanceEvaluator.\n\n"
             "Args:\n"
             "    master_df: Modelling frame with target, row-split column and model inputs or score.\n"
             "    oot_split_col: Row-split column: 1 in-time, 2 out-of-time, other values left out.\n"
             "    model: Name of a score column, or a fitted model with predict_proba.\n"
             "    tgt_name: Name of the 0/1 target column.\n"
             "    seed_range: (first seed, end seed), the end excluded.\n"
             "    ins_prop: Share of the in-time rows in the training part.\n\n"
             "Returns:\n"
             "    The performance tables of all seeds stacked in seed order (rows train, validation,\n"
             "    oot per seed), each with the column `seed`.");
}

}  // namespace holdcut
