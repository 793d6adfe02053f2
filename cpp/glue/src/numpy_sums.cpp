#include "velmora/py/numpy_sums.hpp"
#include "velmora/py/imports.hpp"

#include "velmora/kernels/sums.hpp"

#include <vector>

namespace vpy {

namespace {

namespace kn = velmora::kernels;

// Values of mixed magnitudes (a fixed linear congruential sequence) over a few
// blocks: added in blocks of 8192 or as one pairwise sum, they round apart.
std::vector<double> probe_values(std::uint64_t seed) {
    std::vector<double> v(3 * kn::kNumpyBlock + 1000);
    std::uint64_t x = seed;
    for (double& e : v) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        const double u = static_cast<double>(x >> 11) * 0x1.0p-53;
        e = (x & 1024) ? u * 1e6 : u;
    }
    return v;
}

// The order every probe array's numpy sum takes, of the first few arrays on
// which the two orders round apart.
std::int64_t probe() {
    std::int64_t found = kNumpyOwnSum;
    int probes = 0;
    for (std::uint64_t seed = 1; seed < 64 && probes < 3; ++seed) {
        std::vector<double> v = probe_values(seed);
        const auto n = static_cast<std::int64_t>(v.size());
        const double blocks = kn::float64_sum(v.data(), n, kn::kNumpyBlock);
        const double whole = kn::float64_sum(v.data(), n, kn::kWholeArray);
        if (blocks == whole) continue;
        const double got = numpy_own_sum(v.data(), n);
        const std::int64_t order = got == blocks ? kn::kNumpyBlock : got == whole ? kn::kWholeArray : kNumpyOwnSum;
        if (order == kNumpyOwnSum || (probes > 0 && order != found)) return kNumpyOwnSum;
        found = order;
        ++probes;
    }
    return probes == 3 ? found : kNumpyOwnSum;
}

}  // namespace

double numpy_own_sum(const double* a, std::int64_t n) {
    py::array_t<double> arr(static_cast<py::ssize_t>(n));
    std::copy(a, a + n, arr.mutable_data());
    return numpy().attr("sum")(arr).cast<double>();
}

std::int64_t numpy_sum_order() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<std::int64_t> storage;
    return storage.call_once_and_store_result([] { return probe(); }).get_stored();
}

}  // namespace vpy
