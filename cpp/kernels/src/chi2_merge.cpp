#include "velmora/kernels/chi2_merge.hpp"

#include <cmath>
#include <limits>

namespace velmora::kernels {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A minimum tree over row slots. Removed slots rank above every live value; NaN
// counts as +inf, since no comparison with it ever holds.
class MinTree {
public:
    explicit MinTree(std::size_t n) : size_(1) {
        while (size_ < n) size_ <<= 1;
        nodes_.assign(2 * size_, Key{1, kInf});
    }
    void set(std::size_t i, double v) { update(i, Key{0, std::isnan(v) ? kInf : v}); }
    void remove(std::size_t i) { update(i, Key{1, kInf}); }

    // The first live slot whose value is below `limit`, or npos.
    std::size_t first_below(double limit) const {
        if (!(nodes_[1].live() && nodes_[1].v < limit)) return npos;
        std::size_t i = 1;
        while (i < size_) i = (nodes_[2 * i].live() && nodes_[2 * i].v < limit) ? 2 * i : 2 * i + 1;
        return i - size_;
    }
    // The first live slot holding the smallest value, or npos when none is live.
    std::size_t first_min() const {
        const Key m = nodes_[1];
        if (!m.live()) return npos;
        std::size_t i = 1;
        while (i < size_) i = (nodes_[2 * i].live() && nodes_[2 * i].v <= m.v) ? 2 * i : 2 * i + 1;
        return i - size_;
    }
    // The smallest live value (+inf when none is live).
    double min_value() const { return nodes_[1].live() ? nodes_[1].v : kInf; }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    struct Key {
        unsigned char removed;
        double v;
        bool live() const { return removed == 0; }
        bool operator<(const Key& o) const { return removed != o.removed ? removed < o.removed : v < o.v; }
    };
    void update(std::size_t i, Key k) {
        i += size_;
        nodes_[i] = k;
        for (i >>= 1; i >= 1; i >>= 1) {
            const Key& l = nodes_[2 * i];
            const Key& r = nodes_[2 * i + 1];
            nodes_[i] = (r < l) ? r : l;  // ties keep the left child
        }
    }
    std::size_t size_;
    std::vector<Key> nodes_;
};

struct Row {
    std::size_t first;  // input position of the run's first row
    double c0, c1, n, tr;
};

// Rows [lo, hi) of `rows` become one row at lo: counts and totals summed in order,
// the target rate taken again from the sums.
void merge_run(std::vector<Row>& rows, std::size_t lo, std::size_t hi) {
    Row& r = rows[lo];
    for (std::size_t i = lo + 1; i < hi; ++i) {
        r.c0 += rows[i].c0;
        r.c1 += rows[i].c1;
        r.n += rows[i].n;
    }
    r.tr = r.c1 / r.n;
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(lo + 1), rows.begin() + static_cast<std::ptrdiff_t>(hi));
}

// The smallest position at which the running total of n (n_at(k) for row k, of `rows`
// rows) reaches `min_cnt`, counted from the front (or from the back when `from_back`);
// npos when it never does.
template <class NAt>
std::size_t reach_position(std::size_t rows, NAt n_at, double min_cnt, bool from_back) {
    double cum = 0.0;
    for (std::size_t k = 0; k < rows; ++k) {
        const double v = n_at(from_back ? rows - 1 - k : k);
        if (!std::isnan(v)) cum += v;  // a running total skips missing entries
        if (!std::isnan(v) && cum >= min_cnt) return k;
    }
    return MinTree::npos;
}

std::size_t reach_position(const std::vector<Row>& rows, double min_cnt, bool from_back) {
    return reach_position(rows.size(), [&rows](std::size_t k) { return rows[k].n; }, min_cnt, from_back);
}

// The sum of n over the rows, missing entries skipped.
template <class NAt>
double total_count(std::size_t rows, NAt n_at) {
    double total = 0.0;
    for (std::size_t i = 0; i < rows; ++i)
        if (!std::isnan(n_at(i))) total += n_at(i);
    return total;
}

}  // namespace

bool chi2_merge_keeps_input(const double* n, std::size_t rows, double min_cnt) {
    auto n_at = [n](std::size_t k) { return n[k]; };
    if (rows == 0 || total_count(rows, n_at) <= min_cnt) return false;  // phase 0
    const std::size_t head = reach_position(rows, n_at, min_cnt, false);
    if (head != MinTree::npos && head > 0) return false;  // phase 1
    // Without a head merge the tail is sought on the same rows.
    const std::size_t tail = reach_position(rows, n_at, min_cnt, true);
    return tail == MinTree::npos || tail == 0;  // phase 2
}

double chi2_pair(double a0, double a1, double b0, double b1, double laplace, CellOrder order) {
    const double o00 = a0 + laplace, o01 = a1 + laplace, o10 = b0 + laplace, o11 = b1 + laplace;
    const double r0 = o00 + o01, r1 = o10 + o11;  // row margins
    const double k0 = o00 + o10, k1 = o01 + o11;  // column margins
    // The grand total is the one sum that follows the table's memory order (numpy adds
    // the cells as they lie); the expected counts are a fresh row-major array, so the
    // terms are summed row by row whatever the layout.
    const double total = order == CellOrder::RowMajor ? ((o00 + o01) + o10) + o11 : ((o00 + o10) + o01) + o11;
    const double e00 = r0 * k0 / total, e01 = r0 * k1 / total;
    const double e10 = r1 * k0 / total, e11 = r1 * k1 / total;
    const double d00 = o00 - e00, d01 = o01 - e01, d10 = o10 - e10, d11 = o11 - e11;
    const double t00 = d00 * d00 / e00, t01 = d01 * d01 / e01;
    const double t10 = d10 * d10 / e10, t11 = d11 * d11 / e11;
    return ((t00 + t01) + t10) + t11;
}

Chi2MergeOutcome chi2_merge(const double* c0, const double* c1, const double* n, const double* tr,
                            std::size_t rows_in, double max_bins, double min_cnt, double threshold, double laplace,
                            CellOrder input_order) {
    Chi2MergeOutcome out;
    std::vector<Row> rows(rows_in);
    for (std::size_t i = 0; i < rows_in; ++i) rows[i] = Row{i, c0[i], c1[i], n[i], tr[i]};

    auto emit = [&out](const Row& r, double chisq, double tr_diff) {
        out.first_row.push_back(r.first);
        out.c0.push_back(r.c0);
        out.c1.push_back(r.c1);
        out.n.push_back(r.n);
        out.tr.push_back(r.tr);
        out.chisq.push_back(chisq);
        out.tr_diff.push_back(tr_diff);
    };

    // Phase 0: too few observations overall.
    const double total = total_count(rows.size(), [&rows](std::size_t k) { return rows[k].n; });
    if (rows.empty() || total <= min_cnt) {
        out.merged_all = true;
        if (!rows.empty()) {
            merge_run(rows, 0, rows.size());
            emit(rows[0], kInf, 0.0);
        }
        return out;
    }

    // Phase 1: the first rows up to the minimum count become one.
    std::size_t head = reach_position(rows, min_cnt, false);
    if (head != MinTree::npos && head > 0) {
        out.head = true;
        out.head_stop = head + 1;
        out.head_rows_before = rows.size();
        merge_run(rows, 0, head + 1);
        out.head_rows_after = rows.size();
    }

    // Phase 2: the same from the back.
    std::size_t tail = reach_position(rows, min_cnt, true);
    if (tail != MinTree::npos && tail > 0) {
        out.tail = true;
        out.tail_rows_before = rows.size();
        out.tail_start = rows.size() - tail - 1;
        out.tail_stop = rows.size();
        merge_run(rows, out.tail_start, out.tail_stop);
        out.tail_rows_after = rows.size();
    }

    // Phase 3: the pair statistics of neighbouring rows, computed once: on the input
    // rows themselves when nothing was merged (see chi2_merge_keeps_input), otherwise
    // on the merged copy.
    const CellOrder first_order = out.head || out.tail ? CellOrder::ColumnMajor : input_order;
    const std::size_t m = rows.size();
    std::vector<double> chisq(m), tr_diff(m);
    for (std::size_t i = 0; i + 1 < m; ++i) {
        chisq[i] = chi2_pair(rows[i].c0, rows[i].c1, rows[i + 1].c0, rows[i + 1].c1, laplace, first_order);
        tr_diff[i] = rows[i + 1].tr - rows[i].tr;
    }
    chisq[m - 1] = kInf;
    tr_diff[m - 1] = 0.0;
    out.first_chisq = chisq;
    out.first_tr_diff = tr_diff;

    // Phases 4 and 5 work on slots 0..m-1 in a linked list; a merged row stays in
    // the slot of its first member.
    std::vector<std::size_t> prev(m), next(m);
    for (std::size_t i = 0; i < m; ++i) {
        prev[i] = i == 0 ? MinTree::npos : i - 1;
        next[i] = i + 1 == m ? MinTree::npos : i + 1;
    }
    MinTree n_tree(m), chi_tree(m);
    for (std::size_t i = 0; i < m; ++i) {
        n_tree.set(i, rows[i].n);
        chi_tree.set(i, chisq[i]);
    }
    std::size_t alive = m;

    // Slot j (the next live row of i) joins slot i.
    auto merge_next = [&](std::size_t i) {
        const std::size_t j = next[i];
        Row& r = rows[i];
        r.c0 += rows[j].c0;
        r.c1 += rows[j].c1;
        r.n += rows[j].n;
        r.tr = r.c1 / r.n;
        next[i] = next[j];
        if (next[j] != MinTree::npos) prev[next[j]] = i;
        n_tree.remove(j);
        chi_tree.remove(j);
        --alive;
        const std::size_t k = next[i];
        if (k != MinTree::npos) {
            tr_diff[i] = rows[k].tr - r.tr;
            chisq[i] = chi2_pair(r.c0, r.c1, rows[k].c0, rows[k].c1, laplace, CellOrder::ColumnMajor);
        } else {
            tr_diff[i] = 0.0;
            chisq[i] = kInf;
        }
        n_tree.set(i, r.n);
        chi_tree.set(i, chisq[i]);
    };

    // Phase 4: rows under the minimum count, then too many rows.
    out.loop_rows_before = alive;
    while (alive > 1 && (static_cast<double>(alive) > max_bins || n_tree.first_below(min_cnt) != MinTree::npos)) {
        ++out.loop_rounds;
        const std::size_t small = n_tree.first_below(min_cnt);
        if (small != MinTree::npos) {
            std::size_t partner;
            if (prev[small] == MinTree::npos) {
                partner = next[small];
            } else if (next[small] == MinTree::npos) {
                partner = prev[small];
            } else {
                partner = std::fabs(tr_diff[prev[small]]) <= std::fabs(tr_diff[small]) ? prev[small] : next[small];
            }
            merge_next(partner == next[small] ? small : partner);
        } else {
            const std::size_t i = chi_tree.first_min();
            merge_next(next[i] != MinTree::npos ? i : prev[i]);
        }
    }
    out.loop_rows_after = alive;

    // Phase 5: pairs whose statistic is within the threshold.
    out.chi_rows_before = alive;
    while (alive > 1 && chi_tree.min_value() <= threshold) {
        ++out.chi_rounds;
        const std::size_t i = chi_tree.first_min();
        merge_next(next[i] != MinTree::npos ? i : prev[i]);
    }
    out.chi_rows_after = alive;

    for (std::size_t i = 0; i != MinTree::npos; i = next[i]) emit(rows[i], chisq[i], tr_diff[i]);
    return out;
}

}  // namespace velmora::kernels
