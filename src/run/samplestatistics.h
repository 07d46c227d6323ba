#ifndef PERFOVERLAY_SAMPLESTATISTICS_H
#define PERFOVERLAY_SAMPLESTATISTICS_H

#include <cstddef>
#include <vector>

// A sample's summary as reports give it. Percentiles are by nearest rank: the p-th is the
// smallest value with at least p % of the sample at or below it (the value of rank
// ceil(p / 100 × n), counted from 1); the median of an even count is the mean of the middle two.
class SampleStatistics
{
public:
    // Of `values` in any order; with none, count is 0 and every other statistic NaN.
    explicit SampleStatistics(std::vector<double> values);

    int count = 0;
    double min;
    double median;
    double p95;
    double p99;
    double max;
    double mean;

    // Of values sorted in ascending order; NaN when there are none.
    static double medianOfSorted(const std::vector<double> &sorted);
    // The same of values in any order, which it reorders (a selection, not a sort).
    static double medianOf(std::vector<double> *values);
    static double percentileOfSorted(const std::vector<double> &sorted, double percent);
    // The rank from 1 of the p-th percentile of `count` values (0 when there are none).
    static size_t percentileRank(size_t count, double percent);
};

#endif
