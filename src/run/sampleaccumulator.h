#ifndef PERFOVERLAY_SAMPLEACCUMULATOR_H
#define PERFOVERLAY_SAMPLEACCUMULATOR_H

#include "samplestatistics.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Gathers one quantity of a run, a value at a time, for its summary at the end, in memory that
// does not grow with the number of values: a histogram of logarithmically spaced buckets.
// The count, min, max and mean are exact; a percentile or tail mean is within
// relativePrecision of the exact one, for values from minimumValue to maximumValue (smaller
// ones, zero and negative ones included, are summarised as zero).
class SampleAccumulator
{
public:
    static constexpr double relativePrecision = 0.001;
    static constexpr double minimumValue = 1e-9;
    static constexpr double maximumValue = 1e12;

    SampleAccumulator() = default;

    void add(double value);
    size_t count() const { return m_count; }
    void clear();

    // The summary of every value added (SampleStatistics' definitions).
    SampleStatistics statistics() const;
    // The mean of the largest `percent` % of the values (at least one); NaN when there are none.
    double tailMean(double percent) const;
    // The buckets held, which stop growing once the values' range is known.
    size_t bucketCount() const { return m_buckets.size(); }

private:
    // The value of rank `rank` (from 1) in ascending order.
    double valueOfRank(size_t rank) const;
    // Where the buckets begin, and how many there are, to hold bucket `index`.
    void cover(int index);

    std::vector<std::uint32_t> m_buckets; // m_buckets[i] counts values in bucket m_first + i
    int m_first = 0;
    size_t m_zeros = 0;
    size_t m_count = 0;
    double m_sum = 0;
    double m_min = 0;
    double m_max = 0;
};

#endif
