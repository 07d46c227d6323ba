#ifndef PERFOVERLAY_FRAMECOLUMN_H
#define PERFOVERLAY_FRAMECOLUMN_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

// One time per frame in ms, as a log gives them: held as whole nanoseconds in 32 bits while
// they are that (as the runner writes them), else as doubles; NaN where there is none.
class FrameColumn
{
public:
    void reserve(size_t frames) { m_codes.reserve(frames); }
    // Appends `value` of a column of `factor` ms to its unit; NaN for none.
    void append(double value, double factor)
    {
        // The runner's: whole nanoseconds below 2.1 s.
        if (!m_wide && factor == 1e-6 && value >= 0 && value < firstLarge && value == double(uint32_t(value)))
            m_codes.push_back(uint32_t(value));
        else
            appendOther(value, factor);
    }
    // Gives back what reserve() took beyond the frames appended.
    void shrinkToFit();
    // Empties it, keeping what it reserved.
    void clear();
    // The median of its values, none of them none, as SampleStatistics::medianOf() gives it;
    // reorders them.
    double selectMedian();

    size_t size() const { return m_wide ? m_ms.size() : m_codes.size(); }
    bool empty() const { return size() == 0; }
    double at(size_t frame) const
    {
        if (m_wide)
            return m_ms[frame];
        const uint32_t code = m_codes[frame];
        return code < firstLarge ? double(code) * 1e-6 : code == none ? std::numeric_limits<double>::quiet_NaN() : m_large[code - firstLarge];
    }

    // Calls `f` with each value from `frame` on, in order, those that are none left out.
    template<typename F>
    void forEach(size_t frame, F &&f) const
    {
        if (m_wide) {
            for (size_t i = frame; i < m_ms.size(); ++i) {
                if (!std::isnan(m_ms[i]))
                    f(m_ms[i]);
            }
            return;
        }
        for (size_t i = frame; i < m_codes.size(); ++i) {
            const uint32_t code = m_codes[i];
            if (code < firstLarge)
                f(double(code) * 1e-6);
            else if (code != none)
                f(m_large[code - firstLarge]);
        }
    }

private:
    // Codes from here on index the times of 2.1 s and more; the last is none.
    static constexpr uint32_t firstLarge = uint32_t(1) << 31;
    static constexpr uint32_t none = std::numeric_limits<uint32_t>::max();

    void appendOther(double value, double factor);
    void widen();

    bool m_wide = false;
    std::vector<uint32_t> m_codes;
    std::vector<double> m_large;
    std::vector<double> m_ms;
};

#endif
