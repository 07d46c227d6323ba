/*
 * Reduces a run's values to a count, a median and batch medians without holding or sorting them
 * all. Each streamed value is counted in a histogram by the top bits of its ordered key, and its
 * whole key is kept when it lies near the expected median. finish() looks for the middle ranks
 * among the kept keys. When they are not there, startSecondPass() takes the range to keep from the
 * histogram, and the values come again through addValue().
 */
#include "batchsummary.h"

#include "sampleview.h"
#include "orderedkey_p.h"

#include <algorithm>
#include <cmath>

namespace {

// About one percent of the values' range each: few values in a group.
constexpr int groupBits = 18;
constexpr size_t firstGatherLimit = size_t(1) << 16;

uint32_t groupOf(uint64_t key)
{
    return uint32_t(key >> (64 - groupBits));
}

} // namespace

int BatchSummary::batchesFor(size_t count)
{
    return int(std::min<size_t>(batchCount, count / minimumBatchSize));
}

BatchSummary::BatchSummary(const SampleView &values)
    : m_count(values.count())
    , m_median(values.median())
    , m_batchMedians(values.batchMedians(batchesFor(values.count())))
{
}

void BatchSummary::expect(size_t count, double median, double precision)
{
    if (!std::isfinite(median))
        return;
    // The middle two lie within the precision, and a little beyond where it is exact.
    const double margin = std::max(precision, 0.001) * std::abs(median);
    startStreaming(count, tvxOrderedKey(median - margin), tvxOrderedKey(median + margin));
    m_expected = true;
}

void BatchSummary::startStreaming(size_t count, uint64_t low, uint64_t high)
{
    m_streamed = count;
    m_gatherLow = low;
    m_gatherHigh = high;
    m_below = 0;
    m_gatherLimit = firstGatherLimit;
    m_gathered.clear();
    m_gatheredCounts.clear();
    m_batchMedians.clear();
    m_batches = size_t(batchesFor(count));
    m_batch = 0;
    m_added = 0;
    m_values.clear();
    if (m_batches > 0) {
        m_batchLength = batchLength(0);
        // The first batch is as short as any, so one place more is enough for the others.
        m_values.reserve(m_batchLength + 1);
    }
}

size_t BatchSummary::batchLength(size_t batch) const
{
    // Cutting at rounded-down multiples spreads the remainder, so lengths differ by at most one
    // and add up to the count: 23 values make 4 batches of 5, 6, 6 and 6.
    return (batch + 1) * m_streamed / m_batches - batch * m_streamed / m_batches;
}

void BatchSummary::countValue(double value, double factor)
{
    if (m_groups.empty())
        m_groups.assign(size_t(1) << groupBits, 0);
    ++m_groups[groupOf(tvxOrderedKey(value * factor))];
    ++m_count;
    if (m_expected)
        addValue(value, factor);
}

void BatchSummary::startSecondPass()
{
    m_expected = false;
    if (m_count == 0 || m_groups.empty()) {
        // A low bound above the high one gathers nothing.
        startStreaming(m_count, 1, 0);
        return;
    }
    // The groups of the middle two (the median of an even count is their mean).
    uint32_t groups[2];
    // Ranks count from 0: of 10 values they are 4 and 5, of 9 both are 4.
    const size_t ranks[2] = {(m_count - 1) / 2, m_count / 2};
    for (int i = 0; i < 2; ++i) {
        size_t rank = ranks[i];
        uint32_t group = 0;
        while (rank >= m_groups[group])
            rank -= m_groups[group++];
        groups[i] = group;
    }
    // From the first key of the lower group to the last of the upper one. For the topmost group
    // the sum wraps to 0, and taking 1 from it gives the largest key.
    startStreaming(m_count, uint64_t(groups[0]) << (64 - groupBits), ((uint64_t(groups[1]) + 1) << (64 - groupBits)) - 1);
}

void BatchSummary::addValue(double value, double factor)
{
    ++m_added;
    const uint64_t key = tvxOrderedKey(value * factor);
    if (key < m_gatherLow) {
        ++m_below;
    } else if (key <= m_gatherHigh) {
        m_gathered.push_back(key);
        if (m_gathered.size() >= m_gatherLimit)
            countGathered();
    }
    if (m_batch >= m_batches)
        return;
    m_values.append(value, factor);
    if (m_values.size() < m_batchLength)
        return;
    m_batchMedians.push_back(m_values.selectMedian());
    m_values.clear();
    if (++m_batch < m_batches)
        m_batchLength = batchLength(m_batch);
}

void BatchSummary::countGathered()
{
    std::sort(m_gathered.begin(), m_gathered.end());
    std::vector<std::pair<uint64_t, size_t>> counts;
    counts.reserve(m_gatheredCounts.size() + m_gathered.size());
    auto counted = m_gatheredCounts.cbegin();
    for (size_t i = 0; i < m_gathered.size();) {
        size_t j = i;
        while (j < m_gathered.size() && m_gathered[j] == m_gathered[i])
            ++j;
        // Both lists are in key order, so a single walk merges them: smaller keys already counted
        // go first, and an equal one adds its count to the new one.
        for (; counted != m_gatheredCounts.cend() && counted->first < m_gathered[i]; ++counted)
            counts.push_back(*counted);
        size_t count = j - i;
        if (counted != m_gatheredCounts.cend() && counted->first == m_gathered[i])
            count += (counted++)->second;
        counts.emplace_back(m_gathered[i], count);
        i = j;
    }
    counts.insert(counts.end(), counted, m_gatheredCounts.cend());
    m_gatheredCounts = std::move(counts);
    m_gathered.clear();
    // Values that do not repeat gain nothing from being counted: gather more before the next.
    if (m_gatheredCounts.size() > m_gatherLimit / 2)
        m_gatherLimit *= 2;
}

bool BatchSummary::finish()
{
    // Without expect() nothing was streamed in the first pass, so m_added is still 0 and the
    // caller is sent to the second.
    if (m_added != m_count || m_streamed != m_count || m_batch != m_batches)
        return false;
    if (m_count == 0) {
        m_groups = {};
        return true;
    }
    countGathered();
    double values[2];
    const size_t ranks[2] = {(m_count - 1) / 2, m_count / 2};
    for (int i = 0; i < 2; ++i) {
        // Among those gathered, or not known.
        if (ranks[i] < m_below)
            return false;
        size_t rank = ranks[i] - m_below;
        auto it = m_gatheredCounts.cbegin();
        while (it != m_gatheredCounts.cend() && rank >= it->second)
            rank -= (it++)->second;
        if (it == m_gatheredCounts.cend())
            return false;
        values[i] = tvxValueOfOrderedKey(it->first);
    }
    m_median = m_count % 2 ? values[1] : (values[0] + values[1]) / 2.0;
    // Freed on success alone: after a false result startSecondPass() still reads the groups.
    m_groups = {};
    m_gatheredCounts = {};
    m_gathered = {};
    m_values = FrameColumn();
    return true;
}
