/*
 * Answers rank, percentile, median and summary queries on a run of doubles without sorting them. A
 * view only points at its values, in a plain range or a FrameColumn, and counts them once on
 * construction; later rank checks rest on that count, so the values must outlive the view and stay
 * unchanged. The rank queries end in valuesOfRanks(), which finds several ranks in shared passes,
 * while batchMedians() cuts up the values as they stream by.
 */
#include "sampleview.h"
#include "orderedkey_p.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr int digitBits = 16;
// Candidates this few are copied out and selected among directly.
constexpr size_t fewCandidates = size_t(1) << 16;

// One rank being selected: the top `known` bits of its key found so far.
struct Selection
{
    size_t rank = 0; // among the values that share the prefix
    uint64_t prefix = 0;
    int known = 0;
    bool collecting = false;
    bool done = false;
    double value = notANumber;
    std::vector<size_t> histogram;
    std::vector<double> candidates;

    // Shifting a 64-bit key by 64 is undefined in C++, so the empty prefix, which fits every key,
    // is tested first.
    bool matches(uint64_t key) const { return known == 0 || key >> (64 - known) == prefix; }
};

} // namespace

SampleView::SampleView(const double *begin, const double *end)
    : m_begin(begin)
    , m_end(end)
{
    for (const double *p = begin; p != end; ++p)
        m_count += !std::isnan(*p);
}

SampleView::SampleView(const std::vector<double> &values)
    : SampleView(values.data(), values.data() + values.size())
{
}

SampleView::SampleView(const FrameColumn &column, size_t frame)
    : m_column(&column)
    , m_frame(frame)
{
    column.forEach(frame, [this](double) { ++m_count; });
}

template<typename F>
void SampleView::forEach(F &&f) const
{
    // A column's values go to `f` untested, so the NaN check covers the plain range alone; the
    // constructors count by the same two rules.
    if (m_column) {
        m_column->forEach(m_frame, f);
        return;
    }
    for (const double *p = m_begin; p != m_end; ++p) {
        if (!std::isnan(*p))
            f(*p);
    }
}

std::vector<double> SampleView::values() const
{
    std::vector<double> result;
    result.reserve(m_count);
    forEach([&result](double value) { result.push_back(value); });
    return result;
}

// Fixes key bits from the top down, relying on keys that ascend as the values do. A rank takes at
// most four passes, or two when the first leaves no more than 65536 candidates. A rank of count()
// or more would run past the histogram, so callers must rule it out.
void SampleView::valuesOfRanks(const std::vector<size_t> &ranks, std::vector<double> *values) const
{
    std::vector<Selection> selections(ranks.size());
    for (size_t i = 0; i < ranks.size(); ++i)
        selections[i].rank = ranks[i];
    // Each pass over the values finds every unfinished rank's next 16 bits, until its
    // candidates are few enough to select among in a copy.
    while (std::any_of(selections.begin(), selections.end(), [](const Selection &s) { return !s.done; })) {
        for (Selection &s : selections) {
            if (!s.done && !s.collecting)
                s.histogram.assign(size_t(1) << digitBits, 0);
        }
        forEach([&selections](double value) {
            const uint64_t key = tvxOrderedKey(value);
            for (Selection &s : selections) {
                if (s.done || !s.matches(key))
                    continue;
                // With 16 bits known the shift is 32, which puts the next digit lowest, and the
                // mask drops the prefix above it.
                if (s.collecting)
                    s.candidates.push_back(value);
                else
                    ++s.histogram[size_t(key >> (64 - s.known - digitBits)) & ((size_t(1) << digitBits) - 1)];
            }
        });
        for (Selection &s : selections) {
            if (s.done)
                continue;
            if (s.collecting) {
                std::nth_element(s.candidates.begin(), s.candidates.begin() + long(s.rank), s.candidates.end());
                s.value = s.candidates[s.rank];
                s.done = true;
                s.candidates = {};
                continue;
            }
            size_t digit = 0;
            // Values with lower digits come first, so they are taken off the rank: rank 5 over
            // counts 3 and 4 stops at digit 1 with rank 2 left.
            while (s.rank >= s.histogram[digit])
                s.rank -= s.histogram[digit++];
            const size_t sharing = s.histogram[digit];
            s.prefix = (s.prefix << digitBits) | digit;
            s.known += digitBits;
            s.histogram = {};
            // More than 65536 equal values never become few; once all 64 bits are known, the key
            // itself gives the value.
            if (s.known == 64) {
                s.value = tvxValueOfOrderedKey(s.prefix);
                s.done = true;
            } else if (sharing <= fewCandidates) {
                s.collecting = true;
                s.candidates.reserve(sharing);
            }
        }
    }
    values->clear();
    for (const Selection &s : selections)
        values->push_back(s.value);
}

double SampleView::valueOfRank(size_t rank) const
{
    if (rank >= m_count)
        return notANumber;
    std::vector<double> values;
    valuesOfRanks({rank}, &values);
    return values.front();
}

double SampleView::percentile(double percent) const
{
    return m_count ? valueOfRank(SampleStatistics::percentileRank(m_count, percent) - 1) : notANumber;
}

double SampleView::median() const
{
    if (m_count == 0)
        return notANumber;
    // Of 5 values the middle one has rank 2; of 6, ranks 2 and 3 are averaged.
    if (m_count % 2)
        return valueOfRank(m_count / 2);
    std::vector<double> values;
    valuesOfRanks({m_count / 2 - 1, m_count / 2}, &values);
    return (values[0] + values[1]) / 2.0;
}

SampleStatistics SampleView::statistics() const
{
    SampleStatistics summary({});
    summary.count = int(m_count);
    if (m_count == 0)
        return summary;
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    long double sum = 0;
    forEach([&](double value) {
        low = std::min(low, value);
        high = std::max(high, value);
        sum += value;
    });
    summary.min = low;
    summary.max = high;
    summary.mean = double(sum / (long double)m_count);
    // For 5 values the first two ranks are both 2, for 6 they are 2 and 3. Asking for all four
    // ranks at once lets them share passes.
    const size_t n = m_count;
    // The median of an even count is the mean of the middle two.
    std::vector<size_t> ranks{(n - 1) / 2, n / 2, SampleStatistics::percentileRank(n, 95) - 1, SampleStatistics::percentileRank(n, 99) - 1};
    std::vector<double> values;
    valuesOfRanks(ranks, &values);
    summary.median = n % 2 ? values[1] : (values[0] + values[1]) / 2.0;
    summary.p95 = values[2];
    summary.p99 = values[3];
    return summary;
}

std::vector<double> SampleView::batchMedians(int batches) const
{
    std::vector<double> medians;
    if (batches <= 0)
        return medians;
    const size_t n = m_count;
    // Rounded-down boundaries spread the remainder: 10 values in 4 batches end at 2, 5, 7 and 10,
    // giving lengths 2, 3, 2 and 3.
    const auto length = [n, batches](size_t i) { return (i + 1) * n / size_t(batches) - i * n / size_t(batches); };
    std::vector<double> batch;
    batch.reserve(n / size_t(batches) + 1);
    size_t current = 0;
    // With more batches than values some are empty and yield no median: 2 values in 4 batches have
    // lengths 0, 1, 0 and 1, so two medians result.
    while (current < size_t(batches) && length(current) == 0)
        ++current;
    forEach([&](double value) {
        batch.push_back(value);
        if (batch.size() < length(current))
            return;
        medians.push_back(SampleStatistics::medianOf(&batch));
        batch.clear();
        do
            ++current;
        while (current < size_t(batches) && length(current) == 0);
    });
    return medians;
}
