#include "batchsummary.h"

#include "samplestatistics.h"
#include "sampleview.h"

#include <algorithm>
#include <cstring>

namespace {

// About a quarter of a percent of the values' range each: few values in a group.
constexpr int groupBits = 20;
constexpr size_t firstMiddleLimit = size_t(1) << 16;

// A key whose unsigned order is the values' order.
uint64_t keyOf(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits >> 63 ? ~bits : bits | (uint64_t(1) << 63);
}

double valueOf(uint64_t key)
{
    const uint64_t bits = key >> 63 ? key & ~(uint64_t(1) << 63) : ~key;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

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

void BatchSummary::countValue(double value, double factor)
{
    if (m_groups.empty())
        m_groups.assign(size_t(1) << groupBits, 0);
    ++m_groups[groupOf(keyOf(value * factor))];
    ++m_count;
}

size_t BatchSummary::batchLength(size_t batch) const
{
    return (batch + 1) * m_count / m_batches - batch * m_count / m_batches;
}

void BatchSummary::startSecondPass()
{
    m_batches = size_t(batchesFor(m_count));
    m_batch = 0;
    m_added = 0;
    m_middleLimit = firstMiddleLimit;
    if (m_batches > 0) {
        m_batchLength = batchLength(0);
        m_values.reserve(m_batchLength + 1);
    }
    if (m_count == 0)
        return;
    // The median of an even count is the mean of the middle two.
    const size_t ranks[2] = {(m_count - 1) / 2, m_count / 2};
    for (int i = 0; i < 2; ++i) {
        size_t rank = ranks[i];
        uint32_t group = 0;
        while (rank >= m_groups[group])
            rank -= m_groups[group++];
        m_middleGroup[i] = group;
        m_middleRank[i] = rank;
    }
    m_groups = {};
}

void BatchSummary::addValue(double value, double factor)
{
    ++m_added;
    const uint64_t key = keyOf(value * factor);
    const uint32_t group = groupOf(key);
    if (group == m_middleGroup[0] || group == m_middleGroup[1]) {
        m_middle.push_back(key);
        if (m_middle.size() >= m_middleLimit)
            countMiddle();
    }
    if (m_batch >= m_batches)
        return;
    m_values.append(value, factor);
    if (m_values.size() < m_batchLength)
        return;
    // One batch in doubles at a time.
    std::vector<double> batch;
    batch.reserve(m_values.size());
    m_values.forEach(0, [&batch](double v) { batch.push_back(v); });
    m_batchMedians.push_back(SampleStatistics::medianOf(&batch));
    m_values.clear();
    if (++m_batch < m_batches)
        m_batchLength = batchLength(m_batch);
}

void BatchSummary::countMiddle()
{
    std::sort(m_middle.begin(), m_middle.end());
    std::vector<std::pair<uint64_t, size_t>> counts;
    counts.reserve(m_middleCounts.size() + m_middle.size());
    auto counted = m_middleCounts.cbegin();
    for (size_t i = 0; i < m_middle.size();) {
        size_t j = i;
        while (j < m_middle.size() && m_middle[j] == m_middle[i])
            ++j;
        for (; counted != m_middleCounts.cend() && counted->first < m_middle[i]; ++counted)
            counts.push_back(*counted);
        size_t count = j - i;
        if (counted != m_middleCounts.cend() && counted->first == m_middle[i])
            count += (counted++)->second;
        counts.emplace_back(m_middle[i], count);
        i = j;
    }
    counts.insert(counts.end(), counted, m_middleCounts.cend());
    m_middleCounts = std::move(counts);
    m_middle.clear();
    // Values that do not repeat gain nothing from being counted: gather more before the next.
    if (m_middleCounts.size() > m_middleLimit / 2)
        m_middleLimit *= 2;
}

bool BatchSummary::finish()
{
    m_values = FrameColumn();
    countMiddle();
    m_middle = {};
    const std::vector<std::pair<uint64_t, size_t>> middle = std::move(m_middleCounts);
    m_middleCounts = {};
    if (m_added != m_count || m_batch != m_batches)
        return false;
    if (m_count == 0)
        return true;
    double values[2];
    for (int i = 0; i < 2; ++i) {
        size_t rank = m_middleRank[i];
        auto it = std::find_if(middle.begin(), middle.end(), [this, i](const auto &entry) { return groupOf(entry.first) == m_middleGroup[i]; });
        while (it != middle.end() && groupOf(it->first) == m_middleGroup[i] && rank >= it->second)
            rank -= (it++)->second;
        if (it == middle.end() || groupOf(it->first) != m_middleGroup[i])
            return false;
        values[i] = valueOf(it->first);
    }
    m_median = m_count % 2 ? values[1] : (values[0] + values[1]) / 2.0;
    return true;
}
