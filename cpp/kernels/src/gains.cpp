#include "velmora/kernels/gains.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

namespace velmora::kernels {

std::size_t IdentityCodes::slot(const void* first, const void* second) const {
    // Fibonacci hashing of the addresses; objects are at least 16-byte aligned.
    const std::uint64_t x = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(first)) >> 4;
    const std::uint64_t y = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(second)) >> 4;
    const std::uint64_t h = (x * 0x9E3779B97F4A7C15ull) ^ (y * 0xC2B2AE3D27D4EB4Full);
    std::size_t i = static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
    const std::size_t mask = codes_.size() - 1;
    while (codes_[i] >= 0 && (firsts_[i] != first || seconds_[i] != second)) i = (i + 1) & mask;
    return i;
}

std::int32_t IdentityCodes::find(const void* first, const void* second) const {
    if (codes_.empty()) return -1;
    return codes_[slot(first, second)];
}

void IdentityCodes::learn(const void* first, const void* second, std::int32_t code) {
    if (2 * (used_ + 1) > codes_.size()) {
        // Grow to twice the size (at least 64 slots) and put every known key again.
        std::vector<const void*> firsts = std::move(firsts_), seconds = std::move(seconds_);
        std::vector<std::int32_t> codes = std::move(codes_);
        bits_ = std::max(6, bits_ + 1);
        const std::size_t size = std::size_t{1} << bits_;
        firsts_.assign(size, nullptr);
        seconds_.assign(size, nullptr);
        codes_.assign(size, -1);
        for (std::size_t j = 0; j < codes.size(); ++j) {
            if (codes[j] < 0) continue;
            const std::size_t i = slot(firsts[j], seconds[j]);
            firsts_[i] = firsts[j];
            seconds_[i] = seconds[j];
            codes_[i] = codes[j];
        }
    }
    const std::size_t i = slot(first, second);
    if (codes_[i] < 0) {
        firsts_[i] = first;
        seconds_[i] = second;
        ++used_;
    }
    codes_[i] = code;
}

std::size_t code_by_identity(const void* const* items, std::size_t n, std::size_t from, const IdentityCodes& known,
                             std::int32_t* codes) {
    // Banded rows repeat a handful of objects; the last one found answers many rows.
    const void* last = nullptr;
    std::int32_t last_code = -1;
    for (std::size_t i = from; i < n; ++i) {
        const void* p = items[i];
        if (p == last && last_code >= 0) {
            codes[i] = last_code;
            continue;
        }
        const std::int32_t c = known.find(p);
        if (c < 0) return i;
        last = p;
        last_code = c;
        codes[i] = c;
    }
    return n;
}

std::size_t code_pairs_by_identity(const void* const* first, const void* const* second, std::size_t n,
                                   std::size_t from, const IdentityCodes& known, std::int32_t* codes) {
    const void* last_first = nullptr;
    const void* last_second = nullptr;
    std::int32_t last_code = -1;
    for (std::size_t i = from; i < n; ++i) {
        const void* p = first[i];
        const void* q = second[i];
        if (p == last_first && q == last_second && last_code >= 0) {
            codes[i] = last_code;
            continue;
        }
        const std::int32_t c = known.find(p, q);
        if (c < 0) return i;
        last_first = p;
        last_second = q;
        last_code = c;
        codes[i] = c;
    }
    return n;
}

std::int32_t pair_codes(const std::int32_t* a, const std::int32_t* b, std::size_t n, std::int32_t nb,
                        std::int32_t* pair, std::vector<std::int64_t>& first_row) {
    first_row.clear();
    std::int32_t na = 0;
    for (std::size_t i = 0; i < n; ++i) na = std::max(na, a[i] + 1);
    const std::uint64_t cells = static_cast<std::uint64_t>(na) * static_cast<std::uint64_t>(nb);
    if (cells <= (1u << 22)) {
        std::vector<std::int32_t> table(cells, -1);
        for (std::size_t i = 0; i < n; ++i) {
            std::int32_t& slot = table[static_cast<std::size_t>(a[i]) * nb + b[i]];
            if (slot < 0) {
                slot = static_cast<std::int32_t>(first_row.size());
                first_row.push_back(static_cast<std::int64_t>(i));
            }
            pair[i] = slot;
        }
    } else {
        std::unordered_map<std::uint64_t, std::int32_t> table;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t key = static_cast<std::uint64_t>(a[i]) * nb + static_cast<std::uint64_t>(b[i]);
            auto [it, added] = table.emplace(key, static_cast<std::int32_t>(first_row.size()));
            if (added) first_row.push_back(static_cast<std::int64_t>(i));
            pair[i] = it->second;
        }
    }
    return static_cast<std::int32_t>(first_row.size());
}

void remap_codes(std::int32_t* codes, std::size_t n, const std::int32_t* map) {
    for (std::size_t i = 0; i < n; ++i) codes[i] = map[static_cast<std::size_t>(codes[i])];
}

namespace {

template <class Offset>
bool texts_match_first(const unsigned char* offsets, const char* data, std::size_t data_size,
                       const std::int32_t* band, const std::int64_t* first, std::size_t n) {
    auto start = [&](std::size_t i) {
        Offset v;
        std::memcpy(&v, offsets + i * sizeof(Offset), sizeof(Offset));
        return static_cast<std::int64_t>(v);
    };
    const auto limit = static_cast<std::int64_t>(data_size);
    // Every offset checked once, in order: then every text lies within the data.
    std::int64_t prev = start(0);
    if (prev < 0 || prev > limit) return false;
    for (std::size_t i = 1; i <= n; ++i) {
        const std::int64_t next = start(i);
        if (next < prev || next > limit) return false;
        prev = next;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto f = static_cast<std::size_t>(first[static_cast<std::size_t>(band[i])]);
        if (f == i) continue;
        const std::int64_t a = start(i), len = start(i + 1) - a;
        const std::int64_t b = start(f);
        if (start(f + 1) - b != len) return false;
        if (len > 0 && std::memcmp(data + a, data + b, static_cast<std::size_t>(len)) != 0) return false;
    }
    return true;
}

}  // namespace

bool texts_match_band_first(const unsigned char* offsets, std::size_t width, const char* data,
                            std::size_t data_size, const std::int32_t* band, const std::int64_t* first,
                            std::size_t n) {
    if (width == 4) return texts_match_first<std::int32_t>(offsets, data, data_size, band, first, n);
    if (width == 8) return texts_match_first<std::int64_t>(offsets, data, data_size, band, first, n);
    return false;
}

namespace {

// The bits of a value, the same for +0 and -0 (the only distinct bit patterns of
// one non-NaN value).
inline std::uint64_t value_bits(double x) {
    if (x == 0.0) return 0;
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// A NaN pattern: never the bits of a counted value.
constexpr std::uint64_t kEmptySlot = ~std::uint64_t{0};

// Puts `key` into the open-addressing table from slot `at` on (linear probing);
// 1 when it was not there yet.
inline std::size_t insert_key(std::vector<std::uint64_t>& table, std::size_t mask, std::size_t at, std::uint64_t key) {
    while (true) {
        const std::uint64_t held = table[at];
        if (held == key) return 0;
        if (held == kEmptySlot) {
            table[at] = key;
            return 1;
        }
        at = (at + 1) & mask;
    }
}

}  // namespace

std::size_t distinct_table_words(std::size_t counted) {
    int bits = 4;
    while ((std::size_t{1} << bits) < counted + counted / 2) ++bits;
    return std::size_t{1} << bits;
}

std::size_t count_distinct(const double* values, std::size_t n, std::size_t counted,
                           std::vector<std::uint64_t>& table) {
    if (counted == 0) return 0;
    // Open addressing on the value bits, at most two thirds full.
    const std::size_t size = distinct_table_words(counted), mask = size - 1;
    int bits = 0;
    while ((std::size_t{1} << bits) < size) ++bits;
    table.assign(size, kEmptySlot);
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = values[i];
        if (x != x) continue;
        const std::uint64_t key = value_bits(x);
        std::uint64_t h = (key ^ (key >> 31)) * 0x9E3779B97F4A7C15ull;
        distinct += insert_key(table, mask, static_cast<std::size_t>(h >> (64 - bits)), key);
    }
    return distinct;
}

namespace {

inline bool missing(double v) { return v != v; }
inline bool missing(std::int64_t) { return false; }

template <class T>
bool code_sorted(const T* x, std::size_t n, const T* groups, std::size_t k, std::size_t ordered,
                 std::int32_t nan_code, std::int32_t* codes, std::int64_t* counts) {
    for (std::size_t g = 1; g < ordered; ++g)
        if (!(groups[g - 1] < groups[g])) return false;
    std::fill(counts, counts + k, std::int64_t{0});
    if (ordered == 0) {
        for (std::size_t i = 0; i < n; ++i) {
            codes[i] = missing(x[i]) ? nan_code : -1;
            if (codes[i] >= 0) ++counts[codes[i]];
        }
        return true;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const T v = x[i];
        std::int32_t code = -1;
        if (missing(v)) {
            code = nan_code;
        } else {
            // The first group value not below v (std::lower_bound's), found without
            // branches that depend on the data: `base` keeps it within [base, base + len].
            const T* base = groups;
            std::size_t len = ordered;
            while (len > 1) {
                const std::size_t half = len / 2;
                base = base[half - 1] < v ? base + half : base;
                len -= half;
            }
            if (*base == v) code = static_cast<std::int32_t>(base - groups);
        }
        codes[i] = code;
        if (code >= 0) ++counts[code];
    }
    return true;
}

// Group values this close together are coded through a table indexed by the value.
constexpr std::uint64_t kTableSpan = std::uint64_t{1} << 16;

}  // namespace

bool code_by_sorted_values(const std::int64_t* x, std::size_t n, const std::int64_t* groups, std::size_t k,
                           std::int32_t* codes, std::int64_t* counts) {
    if (k == 0 || static_cast<std::uint64_t>(groups[k - 1]) - static_cast<std::uint64_t>(groups[0]) >= kTableSpan)
        return code_sorted(x, n, groups, k, k, -1, codes, counts);
    for (std::size_t g = 1; g < k; ++g)
        if (!(groups[g - 1] < groups[g])) return false;
    const std::int64_t lo = groups[0];
    const auto span = static_cast<std::size_t>(static_cast<std::uint64_t>(groups[k - 1]) - static_cast<std::uint64_t>(lo));
    std::vector<std::int32_t> table(span + 1, -1);
    for (std::size_t g = 0; g < k; ++g)
        table[static_cast<std::size_t>(static_cast<std::uint64_t>(groups[g]) - static_cast<std::uint64_t>(lo))] =
            static_cast<std::int32_t>(g);
    std::fill(counts, counts + k, std::int64_t{0});
    for (std::size_t i = 0; i < n; ++i) {
        // The offset from the lowest group value, wrapped: values below it land past the table.
        const std::uint64_t at = static_cast<std::uint64_t>(x[i]) - static_cast<std::uint64_t>(lo);
        const std::int32_t code = at <= span ? table[static_cast<std::size_t>(at)] : -1;
        codes[i] = code;
        if (code >= 0) ++counts[code];
    }
    return true;
}

bool sorted_distinct_in_span(const std::int64_t* x, std::size_t n, std::uint64_t max_span,
                             std::vector<std::int64_t>& out) {
    out.clear();
    if (n == 0) return true;
    std::int64_t lo = x[0], hi = x[0];
    for (std::size_t i = 1; i < n; ++i) {
        lo = std::min(lo, x[i]);
        hi = std::max(hi, x[i]);
    }
    const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    if (span >= max_span) return false;
    std::vector<unsigned char> seen(static_cast<std::size_t>(span) + 1, 0);
    for (std::size_t i = 0; i < n; ++i)
        seen[static_cast<std::size_t>(static_cast<std::uint64_t>(x[i]) - static_cast<std::uint64_t>(lo))] = 1;
    for (std::size_t v = 0; v <= static_cast<std::size_t>(span); ++v)
        if (seen[v]) out.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + v));
    return true;
}

bool code_by_sorted_values(const double* x, std::size_t n, const double* groups, std::size_t k,
                           std::int32_t* codes, std::int64_t* counts) {
    const bool nan_group = k > 0 && groups[k - 1] != groups[k - 1];
    const std::size_t ordered = nan_group ? k - 1 : k;
    for (std::size_t g = 0; g < ordered; ++g)
        if (groups[g] != groups[g]) return false;
    return code_sorted(x, n, groups, k, ordered, nan_group ? static_cast<std::int32_t>(k - 1) : -1, codes, counts);
}


void mark_code(const std::int32_t* codes, std::size_t n, std::int32_t code, bool* mask) {
    for (std::size_t i = 0; i < n; ++i) mask[i] = codes[i] == code;
}

int zero_signs(const double* x, std::size_t n) {
    int seen = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] == 0.0) seen |= std::signbit(x[i]) ? 2 : 1;
    return seen;
}

namespace {

inline std::uint64_t distinct_hash(std::uint64_t key) { return (key ^ (key >> 31)) * 0x9E3779B97F4A7C15ull; }

// Bands of at least this many scores are counted partition by partition.
constexpr std::size_t kPartitionedFrom = std::size_t{1} << 15;
// About this many values per partition: its table (four slots a value) stays in a core's cache.
constexpr int kValuesPerPartitionBits = 12;

// count_distinct for a large band: the value bits are first spread over 2^p
// partitions by the top bits of their hash (equal values share a partition),
// written into `keys` (one word per counted value), and each partition is then
// counted with a small table of its own, indexed by the next bits of the hash.
// The same count as one table over the whole band, with far fewer cache misses.
std::size_t count_distinct_partitioned(const double* values, std::size_t n, std::size_t counted,
                                       std::vector<std::uint64_t>& keys, std::vector<std::uint64_t>& table) {
    int pbits = 0;
    while (pbits < 10 && (counted >> (pbits + kValuesPerPartitionBits)) > 0) ++pbits;
    const std::size_t parts = std::size_t{1} << pbits;
    const int shift = 64 - pbits;
    auto part_of = [&](std::uint64_t h) { return pbits ? static_cast<std::size_t>(h >> shift) : std::size_t{0}; };
    std::vector<std::size_t> start(parts + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = values[i];
        if (x != x) continue;
        ++start[part_of(distinct_hash(value_bits(x))) + 1];
    }
    for (std::size_t p = 0; p < parts; ++p) start[p + 1] += start[p];
    keys.resize(counted);
    {
        std::vector<std::size_t> at(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < n; ++i) {
            const double x = values[i];
            if (x != x) continue;
            const std::uint64_t key = value_bits(x);
            keys[at[part_of(distinct_hash(key))]++] = key;
        }
    }
    std::size_t distinct = 0;
    for (std::size_t p = 0; p < parts; ++p) {
        const std::size_t from = start[p], to = start[p + 1], m = to - from;
        if (m == 0) continue;
        int bits = 4;
        while ((std::size_t{1} << bits) < 4 * m) ++bits;
        const std::size_t mask = (std::size_t{1} << bits) - 1;
        table.assign(mask + 1, kEmptySlot);
        for (std::size_t i = from; i < to; ++i) {
            const std::uint64_t key = keys[i];
            // The bits below the partition's own.
            distinct += insert_key(table, mask, static_cast<std::size_t>((distinct_hash(key) << pbits) >> (64 - bits)),
                                   key);
        }
    }
    return distinct;
}

template <class Target>
void band_stats(const double* score, const Target* target, const std::int32_t* band, std::size_t n,
                std::int32_t bands, std::int64_t sum_block, GainsBandRaw& out) {
    const std::size_t k = static_cast<std::size_t>(bands);
    out.rows.assign(k, 0.0);
    out.min_score.assign(k, kNaN);
    out.max_score.assign(k, kNaN);
    out.avg_score.assign(k, kNaN);
    out.unique_score.assign(k, 0.0);
    out.perf_cnt.assign(k, 0.0);
    out.n_bad.assign(k, 0.0);
    out.n_good.assign(k, 0.0);

    // Pass over the rows: counts, target figures and the extremes.
    std::vector<std::int64_t> rows(k, 0), perf(k, 0), bad(k, 0), good(k, 0), scored(k, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t b = static_cast<std::size_t>(band[i]);
        ++rows[b];
        // Counted without branches: a 0/1 target is as likely one way as the other.
        // An integer target has no missing value, and equals 1 (0) exactly when its
        // value as a double does.
        const Target y = target[i];
        perf[b] += y == y;
        bad[b] += y == Target(1);
        good[b] += y == Target(0);
        const double s = score[i];
        if (s == s) {
            ++scored[b];
            double& lo = out.min_score[b];
            double& hi = out.max_score[b];
            if (!(s >= lo)) lo = s;  // also replaces the initial NaN
            if (!(s <= hi)) hi = s;
        }
    }
    // Scores gathered per band, in row order (every slot is written: no zeroing first).
    std::vector<std::size_t> start(k + 1, 0);
    for (std::size_t b = 0; b < k; ++b) start[b + 1] = start[b] + static_cast<std::size_t>(rows[b]);
    std::unique_ptr<double[]> gathered(new double[n ? n : 1]);
    {
        std::vector<std::size_t> at(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < n; ++i) gathered[at[static_cast<std::size_t>(band[i])]++] = score[i];
    }
    std::vector<std::uint64_t> table, keys;
    for (std::size_t b = 0; b < k; ++b) {
        double* first = gathered.get() + start[b];
        const std::size_t m = start[b + 1] - start[b];
        // numpy's sum of the band's scores, missing values counted as 0.
        const double total =
            numpy_sum(first, static_cast<std::int64_t>(m), [](double x) { return x == x ? x : 0.0; }, sum_block);
        const std::size_t counted = static_cast<std::size_t>(scored[b]);
        out.avg_score[b] = counted ? total / static_cast<double>(counted) : kNaN;
        if (counted && !std::isfinite(total) && std::isfinite(out.min_score[b]) && std::isfinite(out.max_score[b])) {
            // Finite scores whose sum overflows (beyond the largest double in all): the
            // same sum of the scores scaled by 2^-64, an exact scaling, and its mean scaled back.
            const double scaled = numpy_sum(first, static_cast<std::int64_t>(m),
                                            [](double x) { return x == x ? std::ldexp(x, -64) : 0.0; }, sum_block);
            out.avg_score[b] = std::ldexp(scaled / static_cast<double>(counted), 64);
        }
        std::size_t distinct;
        if (distinct_table_words(counted) <= n) {
            // Scratch of no more words than one table of the band would take.
            distinct = counted >= kPartitionedFrom ? count_distinct_partitioned(first, m, counted, keys, table)
                                                   : count_distinct(first, m, counted, table);
        } else {
            // A band of most rows: a table of up to three words a value would hold more
            // than another copy of the columns, so the band's gathered scores are
            // sorted in place instead (the same count: NaN left out, +0 == -0).
            double* kept = std::partition(first, first + m, [](double x) { return x == x; });
            std::sort(first, kept);
            distinct = static_cast<std::size_t>(std::unique(first, kept) - first);
        }
        out.unique_score[b] = static_cast<double>(distinct);
        out.rows[b] = static_cast<double>(rows[b]);
        out.perf_cnt[b] = static_cast<double>(perf[b]);
        out.n_bad[b] = static_cast<double>(bad[b]);
        out.n_good[b] = static_cast<double>(good[b]);
    }
}

}  // namespace

void gains_band_stats(const double* score, const double* target, const std::int32_t* band, std::size_t n,
                      std::int32_t bands, std::int64_t sum_block, GainsBandRaw& out) {
    band_stats(score, target, band, n, bands, sum_block, out);
}

void gains_band_stats(const double* score, const std::int64_t* target, const std::int32_t* band, std::size_t n,
                      std::int32_t bands, std::int64_t sum_block, GainsBandRaw& out) {
    band_stats(score, target, band, n, bands, sum_block, out);
}

void gains_table(const GainsBandRaw& raw, const std::int32_t* order, std::size_t rows, double total_rows,
                 double mean_target, bool ascending, GainsColumns out) {
    double all_bad = 0.0, all_good = 0.0;
    for (std::size_t r = 0; r < rows; ++r) {
        all_bad += raw.n_bad[static_cast<std::size_t>(order[r])];
        all_good += raw.n_good[static_cast<std::size_t>(order[r])];
    }
    double cum_bad = 0.0, cum_good = 0.0;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t b = static_cast<std::size_t>(order[r]);
        out.min_score[r] = raw.min_score[b];
        out.max_score[r] = raw.max_score[b];
        out.n[r] = raw.rows[b];
        out.prop[r] = raw.rows[b] / total_rows;
        out.perf_cnt[r] = raw.perf_cnt[b];
        out.avg_score[r] = raw.avg_score[b];
        out.unique_score[r] = raw.unique_score[b];
        const bool performed = raw.perf_cnt[b] > 0;
        out.avg_bad[r] = performed ? raw.n_bad[b] / raw.perf_cnt[b] : 0.0;
        out.avg_good[r] = performed ? raw.n_good[b] / raw.perf_cnt[b] : 0.0;
        out.n_bad[r] = raw.n_bad[b];
        out.n_good[r] = raw.n_good[b];
        out.lift[r] = out.avg_bad[r] / mean_target;
        out.bad_pct[r] = raw.n_bad[b] / all_bad;
        out.good_pct[r] = raw.n_good[b] / all_good;
        cum_bad += raw.n_bad[b];
        cum_good += raw.n_good[b];
        out.n_cum_bad[r] = cum_bad;
        out.n_cum_good[r] = cum_good;
        out.cum_bad_pct[r] = cum_bad / all_bad;
        out.cum_good_pct[r] = cum_good / all_good;
        out.ks[r] = std::fabs(out.cum_bad_pct[r] - out.cum_good_pct[r]);
        if (r == 0) {
            out.bad_shift[r] = kNaN;
        } else {
            const double prev = out.avg_bad[r - 1], own = out.avg_bad[r];
            out.bad_shift[r] = ascending ? own / prev - 1.0 : prev / own - 1.0;
        }
        out.bump[r] = out.bad_shift[r] < 0.0 ? 1 : 0;
    }
}

}  // namespace velmora::kernels
