/*
 * Computes a sample's summary from all its values at once. The constructor sorts its own copy, so
 * that extremes, median and percentiles can be read by position. The static functions apply the
 * same rules to data the caller holds, and percentileRank supplies the rank that, less one, is the
 * index.
 */
#include "samplestatistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

} // namespace

SampleStatistics::SampleStatistics(std::vector<double> values)
    : count(int(values.size()))
    , min(notANumber)
    , median(notANumber)
    , p95(notANumber)
    , p99(notANumber)
    , max(notANumber)
    , mean(notANumber)
{
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    min = values.front();
    median = medianOfSorted(values);
    p95 = percentileOfSorted(values, 95.0);
    p99 = percentileOfSorted(values, 99.0);
    max = values.back();
    mean = std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

double SampleStatistics::medianOf(std::vector<double> *values)
{
    if (values->empty())
        return notANumber;
    const auto middle = values->begin() + long(values->size() / 2);
    std::nth_element(values->begin(), middle, values->end());
    // The selection leaves nothing larger than the upper middle value in front of it, so the lower
    // middle is the maximum of that front half.
    return values->size() % 2 ? *middle : (*std::max_element(values->begin(), middle) + *middle) / 2.0;
}

double SampleStatistics::medianOfSorted(const std::vector<double> &sorted)
{
    const size_t n = sorted.size();
    if (n == 0)
        return notANumber;
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

double SampleStatistics::percentileOfSorted(const std::vector<double> &sorted, double percent)
{
    if (sorted.empty())
        return notANumber;
    return sorted[percentileRank(sorted.size(), percent) - 1];
}

size_t SampleStatistics::percentileRank(size_t count, double percent)
{
    if (count == 0)
        return 0;
    // 95 % of 10 values is 9.5, hence rank 10; the clamp lifts 0 % to rank 1.
    const size_t rank = size_t(std::ceil(percent / 100.0 * double(count)));
    return std::clamp<size_t>(rank, 1, count);
}
