/*
 * Takes the values the inline append() cannot store as plain nanosecond codes, and finds the
 * column's median. Missing times get a code of their own and long whole times go to a side table;
 * the first value that fits neither turns the column to doubles, which lasts until clear().
 */
#include "framecolumn.h"

#include "samplestatistics.h"

#include <algorithm>

void FrameColumn::appendOther(double value, double factor)
{
    if (!m_wide) {
        if (std::isnan(value)) {
            m_codes.push_back(none);
            return;
        }
        // As the time is read: the field's number times its unit, rounded once.
        if (factor == 1e-6 && value >= 0 && value == std::floor(value)) {
            if (value < firstLarge) {
                m_codes.push_back(uint32_t(value));
                return;
            }
            // An index must stay below the code for none; a full table sends the column to
            // doubles.
            if (m_large.size() < size_t(none - firstLarge)) {
                m_codes.push_back(firstLarge + uint32_t(m_large.size()));
                m_large.push_back(value * factor);
                return;
            }
        }
        widen();
    }
    m_ms.push_back(std::isnan(value) ? value : value * factor);
}

void FrameColumn::widen()
{
    m_ms.reserve(m_codes.capacity());
    for (size_t i = 0; i < m_codes.size(); ++i)
        m_ms.push_back(at(i));
    // Set after the loop, since at() reads the codes while this is false.
    m_wide = true;
    m_codes = {};
    m_large = {};
}

void FrameColumn::shrinkToFit()
{
    m_codes.shrink_to_fit();
    m_ms.shrink_to_fit();
}

void FrameColumn::clear()
{
    m_wide = false;
    m_codes.clear();
    m_large.clear();
    m_ms.clear();
}

double FrameColumn::selectMedian()
{
    if (m_wide)
        return SampleStatistics::medianOf(&m_ms);
    // Large codes rank by arrival, not by time, so the values are decoded before they are ranked.
    if (!m_large.empty() || m_codes.empty()) {
        std::vector<double> values;
        values.reserve(m_codes.size());
        forEach(0, [&values](double value) { values.push_back(value); });
        return SampleStatistics::medianOf(&values);
    }
    // Codes below firstLarge are in the order of their times.
    const auto middle = m_codes.begin() + long(m_codes.size() / 2);
    std::nth_element(m_codes.begin(), middle, m_codes.end());
    const double upper = double(*middle) * 1e-6;
    return m_codes.size() % 2 ? upper : (double(*std::max_element(m_codes.begin(), middle)) * 1e-6 + upper) / 2.0;
}
