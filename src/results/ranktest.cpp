/*
 * Ranks both samples together, turns the new sample's rank sum into U, and U into z and a
 * two-sided p. With fewer than two values on either side the defaults stay and valid is false;
 * when all values are equal, valid is true and p stays 1.
 */
#include "ranktest.h"

#include "sampleview.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Mid-ranks (1-based, ties sharing the mean of their ranks) of `values`, in their order; adds
// each tie group's t^3 - t to `tieSum`.
std::vector<double> midRanks(const std::vector<double> &values, double *tieSum)
{
    std::vector<size_t> order(values.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&values](size_t a, size_t b) { return values[a] < values[b]; });
    std::vector<double> ranks(values.size());
    for (size_t i = 0; i < order.size();) {
        size_t j = i;
        while (j + 1 < order.size() && values[order[j + 1]] == values[order[i]])
            ++j;
        // i and j count from 0, hence the + 1: 3, 5, 5, 8 get ranks 1, 2.5, 2.5, 4, and the tied
        // pair adds 8 - 2 = 6 to tieSum.
        const double rank = (double(i) + double(j)) / 2.0 + 1.0;
        for (size_t k = i; k <= j; ++k)
            ranks[order[k]] = rank;
        const double t = double(j - i + 1);
        *tieSum += t * t * t - t;
        i = j + 1;
    }
    return ranks;
}

} // namespace

std::vector<double> RankTest::batchMedians(const std::vector<double> &values, int batches)
{
    return SampleView(values).batchMedians(batches);
}

RankTest RankTest::compute(const std::vector<double> &base, const std::vector<double> &next)
{
    RankTest test;
    test.baseCount = int(base.size());
    test.newCount = int(next.size());
    if (base.size() < 2 || next.size() < 2)
        return test;
    test.valid = true;

    std::vector<double> all(base);
    all.insert(all.end(), next.begin(), next.end());
    double tieSum = 0;
    const std::vector<double> ranks = midRanks(all, &tieSum);
    const double n1 = base.size();
    const double n2 = next.size();
    const double n = n1 + n2;
    const double newRankSum = std::accumulate(ranks.begin() + base.size(), ranks.end(), 0.0);
    // Takes off the smallest rank sum possible: {1, 2} against {3, 4} gives 7 - 3 = 4, all four
    // pairs.
    test.u = newRankSum - n2 * (n2 + 1) / 2;
    test.superiority = test.u / (n1 * n2);

    const double variance = n1 * n2 / 12.0 * ((n + 1) - tieSum / (n * (n - 1)));
    if (variance <= 0)
        return test; // every value equal: no evidence either way
    const double difference = test.u - n1 * n2 / 2;
    // Clamped at 0 so that the continuity correction cannot turn a tiny difference round; copysign
    // then restores the direction.
    const double corrected = std::max(std::abs(difference) - 0.5, 0.0);
    test.z = std::copysign(corrected / std::sqrt(variance), difference);
    test.p = std::erfc(std::abs(test.z) / std::sqrt(2.0));
    return test;
}
