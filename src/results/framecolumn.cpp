#include "framecolumn.h"

void FrameColumn::append(double value, double factor)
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
