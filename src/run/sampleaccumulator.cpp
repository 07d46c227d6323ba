/*
 * Summarises a stream of values without storing them. Each value updates the exact count, sum and
 * extremes, then lands either in a tally of zeros or in a logarithmic bucket, whose array is
 * allocated or widened on demand. Queries walk this histogram in value order, upwards for a rank
 * and downwards for a tail, with the zeros below every bucket. Bucket estimates are clamped to the
 * exact extremes, so that none strays outside the data's range.
 */
#include "sampleaccumulator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Bucket k holds the values in (gamma^(k-1), gamma^k]; its one value, 2 gamma^k / (gamma + 1),
// is within (gamma - 1) / (gamma + 1) of each of them.
constexpr double gamma = (1.0 + SampleAccumulator::relativePrecision) / (1.0 - SampleAccumulator::relativePrecision);
const double logGamma = std::log(gamma);

int bucketOf(double value)
{
    return int(std::ceil(std::log(std::min(value, SampleAccumulator::maximumValue)) / logGamma));
}

double valueOfBucket(int index)
{
    return 2.0 * std::pow(gamma, index) / (gamma + 1.0);
}

// Initialisation follows declaration order, so these must stay below logGamma, which bucketOf
// divides by.
const int lowestBucket = bucketOf(SampleAccumulator::minimumValue);
const int highestBucket = bucketOf(SampleAccumulator::maximumValue);
// Room for values a thousand times either side of the first, so that the buckets are seldom
// allocated again once a run is under way.
const int margin = int(std::ceil(std::log(1000.0) / logGamma));

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

} // namespace

void SampleAccumulator::add(double value)
{
    if (m_count == 0) {
        m_min = value;
        m_max = value;
    } else {
        m_min = std::min(m_min, value);
        m_max = std::max(m_max, value);
    }
    ++m_count;
    m_sum += value;
    // The negated test also catches NaN, which therefore never reaches the logarithm.
    if (!(value >= minimumValue)) {
        ++m_zeros;
        return;
    }
    const int index = bucketOf(value);
    if (m_buckets.empty() || index < m_first || index >= m_first + int(m_buckets.size()))
        cover(index);
    ++m_buckets[size_t(index - m_first)];
}

void SampleAccumulator::cover(int index)
{
    if (m_buckets.empty()) {
        m_first = std::max(lowestBucket, index - margin);
        m_buckets.assign(size_t(std::min(highestBucket, index + margin) - m_first + 1), 0);
        return;
    }
    const int last = m_first + int(m_buckets.size()) - 1;
    // Only the side that index falls off is extended, to margin buckets beyond index or to the
    // limit, whichever is nearer.
    const int first = index < m_first ? std::max(lowestBucket, index - margin) : m_first;
    const int newLast = index > last ? std::min(highestBucket, index + margin) : last;
    std::vector<std::uint32_t> buckets(size_t(newLast - first + 1), 0);
    // m_first is still the old start here; the difference between the two starts keeps each count
    // with its own bucket.
    std::copy(m_buckets.cbegin(), m_buckets.cend(), buckets.begin() + (m_first - first));
    m_buckets = std::move(buckets);
    m_first = first;
}

void SampleAccumulator::clear()
{
    *this = SampleAccumulator();
}

double SampleAccumulator::valueOfRank(size_t rank) const
{
    // The extremes are known exactly; every value lies between them.
    if (rank <= 1)
        return m_min;
    if (rank >= m_count)
        return m_max;
    // With 3 zeros and buckets counting 2 and 4, rank 6 passes 3 and 5, then stops at 9, in the
    // second bucket.
    size_t below = m_zeros;
    if (rank <= below)
        return std::clamp(0.0, m_min, m_max);
    for (size_t i = 0; i < m_buckets.size(); ++i) {
        below += m_buckets[i];
        if (rank <= below)
            return std::clamp(valueOfBucket(m_first + int(i)), m_min, m_max);
    }
    return m_max;
}

SampleStatistics SampleAccumulator::statistics() const
{
    SampleStatistics result{std::vector<double>()};
    if (m_count == 0)
        return result;
    result.count = int(m_count);
    result.min = m_min;
    result.max = m_max;
    result.mean = m_sum / double(m_count);
    result.median = m_count % 2 ? valueOfRank(m_count / 2 + 1) : (valueOfRank(m_count / 2) + valueOfRank(m_count / 2 + 1)) / 2.0;
    result.p95 = valueOfRank(SampleStatistics::percentileRank(m_count, 95.0));
    result.p99 = valueOfRank(SampleStatistics::percentileRank(m_count, 99.0));
    return result;
}

double SampleAccumulator::tailMean(double percent) const
{
    if (m_count == 0)
        return notANumber;
    // For 1 % of 250 values, 2.5 rounds up to 3: the maximum and two more.
    const size_t n = std::clamp<size_t>(size_t(std::ceil(percent / 100.0 * double(m_count))), 1, m_count);
    if (n == m_count)
        return m_sum / double(m_count);
    // The largest value is known exactly; the others by their buckets.
    double sum = m_max;
    size_t left = n - 1;
    bool maxTaken = false;
    for (size_t i = m_buckets.size(); i-- > 0 && left > 0;) {
        // The highest occupied bucket includes the maximum, which is already in the sum, so one
        // extra is taken there and then discounted. With n at 3 and 5 values in that bucket, 3 are
        // taken, 2 are added and left falls to 0.
        size_t take = std::min<size_t>(m_buckets[i], left + (maxTaken ? 0 : 1));
        if (take == 0)
            continue;
        if (!maxTaken) {
            maxTaken = true;
            --take;
        }
        sum += double(take) * std::clamp(valueOfBucket(m_first + int(i)), m_min, m_max);
        left -= take;
    }
    // Whatever is still left once the buckets run out comes from the zeros.
    sum += double(left) * std::clamp(0.0, m_min, m_max);
    return sum / double(n);
}
