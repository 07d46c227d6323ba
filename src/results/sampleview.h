#ifndef PERFOVERLAY_SAMPLEVIEW_H
#define PERFOVERLAY_SAMPLEVIEW_H

#include "framecolumn.h"
#include "samplestatistics.h"

#include <cstddef>
#include <vector>

// Values in the order a run gave them, the unmeasured (NaN) among them skipped: counted,
// summarised and cut into batches without being sorted or copied, whatever the run's length.
class SampleView
{
public:
    SampleView() = default;
    SampleView(const double *begin, const double *end);
    explicit SampleView(const std::vector<double> &values);
    // The column's values from `frame` on.
    SampleView(const FrameColumn &column, size_t frame);

    size_t count() const { return m_count; }
    // The value of `rank` (from 0) in ascending order; NaN when there is no such rank.
    double valueOfRank(size_t rank) const;
    // The p-th percentile, by nearest rank as SampleStatistics defines it.
    double percentile(double percent) const;
    // As SampleStatistics gives it; NaN when there are no values.
    double median() const;
    // What SampleStatistics gives of the same values, exactly (the mean within rounding).
    SampleStatistics statistics() const;
    // The medians of `batches` consecutive runs of the values, as equal in length as can be.
    std::vector<double> batchMedians(int batches) const;
    std::vector<double> values() const;

private:
    // The values of `ranks` (each below count()), by radix selection on the values' bits.
    void valuesOfRanks(const std::vector<size_t> &ranks, std::vector<double> *values) const;
    // Calls `f` with each value in order.
    template<typename F>
    void forEach(F &&f) const;

    const double *m_begin = nullptr;
    const double *m_end = nullptr;
    const FrameColumn *m_column = nullptr;
    size_t m_frame = 0;
    size_t m_count = 0;
};

#endif
