#ifndef PERFOVERLAY_BATCHSUMMARY_H
#define PERFOVERLAY_BATCHSUMMARY_H

#include "framecolumn.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

class SampleView;

// What the noise test takes of a run's values: how many, their median, and the medians of
// consecutive batches of them. Made from values held, or from the values as they stream,
// holding no more of them than one batch: in one pass when told beforehand how many there
// are and about where their median lies, else (or when that was wrong) in two.
class BatchSummary
{
public:
    // Values are tested as the medians of this many consecutive batches per run, each of at
    // least the minimum size.
    static constexpr int batchCount = 10;
    static constexpr int minimumBatchSize = 5;
    static int batchesFor(size_t count);

    BatchSummary() = default;
    explicit BatchSummary(const SampleView &values);

    // Before the first pass: how many values to expect, and their median within `precision`
    // (relative).
    void expect(size_t count, double median, double precision);
    // The first pass: each value, in order, as FrameColumn::append() takes it (never NaN).
    void countValue(double value, double factor);
    // The second, when finish() after the first was false: the same values in the same order.
    void startSecondPass();
    void addValue(double value, double factor);
    // Whether the summary is made; after the second pass, false when it was not given the
    // first's values.
    bool finish();

    size_t count() const { return m_count; }
    // NaN without values.
    double median() const { return m_median; }
    const std::vector<double> &batchMedians() const { return m_batchMedians; }

private:
    // Summarises `count` values from here on, gathering those whose keys lie from `low` to `high`.
    void startStreaming(size_t count, uint64_t low, uint64_t high);
    size_t batchLength(size_t batch) const;
    // Counts the keys gathered into `m_gatheredCounts`.
    void countGathered();

    size_t m_count = 0;
    double m_median = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> m_batchMedians;

    // The first pass counts the values by the top bits of their order's key, for a second
    // when one is needed. The values about the median are gathered, repeated ones counted,
    // and those below them counted.
    std::vector<uint32_t> m_groups;
    uint64_t m_gatherLow = 1;
    uint64_t m_gatherHigh = 0;
    size_t m_below = 0;
    std::vector<uint64_t> m_gathered;
    std::vector<std::pair<uint64_t, size_t>> m_gatheredCounts; // by key
    size_t m_gatherLimit = 0;
    size_t m_streamed = 0; // the count the batches are cut for
    size_t m_added = 0;
    size_t m_batches = 0;
    size_t m_batch = 0;
    size_t m_batchLength = 0;
    FrameColumn m_values; // the batch being added
    bool m_expected = false;
};

#endif
