#ifndef PERFOVERLAY_RUNREPORT_H
#define PERFOVERLAY_RUNREPORT_H

#include "runmonitor.h"

#include <QtCore/QJsonObject>

class QIODevice;
class QQuickItem;

// Turns what a run recorded into the JSON report and the per-frame CSV log.
class RunReport
{
public:
    // `warmup` frames at the start are left out of the statistics.
    RunReport(const RunMonitor &monitor, int warmup);

    // The whole report; `extra` members (run settings, the overlay's state) are merged in.
    QJsonObject toJson(const QJsonObject &extra) const;
    // Header and one row per frame: frame number, ms since start, render time in ns.
    void writeLog(QIODevice *device) const;

    // Summary of a sample: min, median, p95, p99, max, mean, with their count. Percentiles are
    // by nearest rank; the median of an even count is the mean of the middle two. With no
    // values, every statistic is null.
    static QJsonObject statistics(std::vector<double> values);

    // The overlay's rectangle in its window and, for each graph, its rectangle and its ring as
    // drawn: every pixel's value byte.
    static QJsonObject overlayState(const QQuickItem *overlay);
    // The render loop's name as observed, or empty when no frame has been rendered.
    static QString renderLoopName(RunMonitor::RenderThread thread);
    // The report as written: indented, each array of numbers on one line.
    static QByteArray toText(const QJsonObject &report);

private:
    const RunMonitor &m_monitor;
    int m_warmup;
};

#endif
