// Chi-square merging of adjacent bins over per-bin target counts.
#pragma once
#include <cstddef>
#include <vector>

namespace velmora::kernels {

// The memory order of a 2 x 2 table [[a0, a1], [b0, b1]]. numpy sums a whole array in
// memory order, so the grand total of the table, and with it the statistic, can differ
// in the last bits between the two.
enum class CellOrder {
    ColumnMajor,  // a0, b0, a1, b1: what two rows of a frame's count block usually give
    RowMajor,     // a0, a1, b0, b1
};

// Pearson's chi-square statistic, without continuity correction, of the 2 x 2 table
// [[a0, a1], [b0, b1]] after `laplace` has been added to every cell. Margins,
// expected counts and the sums are formed in the order scipy.stats.chi2_contingency
// uses on a 2 x 2 array laid out in `order`, so the value is the same to the last bit.
double chi2_pair(double a0, double a1, double b0, double b1, double laplace, CellOrder order);

// What one run of the merge did, phase by phase, and the rows it left.
struct Chi2MergeOutcome {
    // Phase 0: the total count was within the minimum, every row became one.
    bool merged_all = false;

    // Phase 1: rows [0, head_stop) of the input became one row.
    bool head = false;
    std::size_t head_stop = 0, head_rows_before = 0, head_rows_after = 0;
    // Phase 2: rows [tail_start, tail_stop) of the pivot left by phase 1 became one row.
    bool tail = false;
    std::size_t tail_start = 0, tail_stop = 0, tail_rows_before = 0, tail_rows_after = 0;

    // Phase 3: the pair statistics first computed over the rows left by phases 1 and 2.
    std::vector<double> first_chisq, first_tr_diff;

    // Phase 4 (minimum count and maximum number of rows) and phase 5 (threshold).
    std::size_t loop_rounds = 0, loop_rows_before = 0, loop_rows_after = 0;
    std::size_t chi_rounds = 0, chi_rows_before = 0, chi_rows_after = 0;

    // The rows left: input position of each row's first member, its summed counts,
    // its target rate and its stored pair statistics.
    std::vector<std::size_t> first_row;
    std::vector<double> c0, c1, n, tr, chisq, tr_diff;
};

// Merges adjacent rows of a per-bin table (counts of target 0 and 1, row total n,
// target rate tr) until every row holds at least min_cnt, at most max_bins rows are
// left and no stored pair statistic is at or below `threshold`.
//
// After a merge only the merged row's statistic and rate difference are computed
// again (against its new next row); the row in front of it keeps the values it had
// against its former neighbour, and later rounds decide on the stored values.
//
// Never merges below one row: a max_bins under 1 or an infinite threshold stop there.
//
// `input_order` is the layout of the 2 x 2 tables of the input rows themselves; the
// first statistics use it when they are taken on the input rows, that is when
// chi2_merge_keeps_input holds. Every table after a merge is column-major: a merged
// table is a fresh copy, and a copy's count block gives that layout.
Chi2MergeOutcome chi2_merge(const double* c0, const double* c1, const double* n, const double* tr,
                            std::size_t rows, double max_bins, double min_cnt, double threshold, double laplace,
                            CellOrder input_order);

// Whether chi2_merge leaves the rows as they are up to the first statistics (no merge of
// all rows, no head and no tail merge), so that those are taken on the input rows.
bool chi2_merge_keeps_input(const double* n, std::size_t rows, double min_cnt);

}  // namespace velmora::kernels
