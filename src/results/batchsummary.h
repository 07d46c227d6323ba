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
// consecutive batches of them. Made from values held, or from two passes over values as they
// stream, holding no more of them than one batch.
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

    // The first pass: each value, in order, as FrameColumn::append() takes it (never NaN).
    void countValue(double value, double factor);
    // The second: the same values in the same order.
    void startSecondPass();
    void addValue(double value, double factor);
    // False when the second pass did not give the first's values.
    bool finish();

    size_t count() const { return m_count; }
    // NaN without values.
    double median() const { return m_median; }
    const std::vector<double> &batchMedians() const { return m_batchMedians; }

private:
    size_t batchLength(size_t batch) const;
    // Counts the keys gathered of the middle groups into `m_middleCounts`.
    void countMiddle();

    size_t m_count = 0;
    double m_median = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> m_batchMedians;

    // The first pass counts the values by the top bits of their order's key; the second
    // gathers the keys within the groups of the middle ranks, counting repeated ones.
    std::vector<uint32_t> m_groups;
    size_t m_middleRank[2] = {}; // within its group
    uint32_t m_middleGroup[2] = {};
    std::vector<uint64_t> m_middle;
    std::vector<std::pair<uint64_t, size_t>> m_middleCounts; // by key
    size_t m_middleLimit = 0;
    size_t m_added = 0;
    size_t m_batches = 0;
    size_t m_batch = 0;
    size_t m_batchLength = 0;
    FrameColumn m_values; // the batch being added
};

#endif
