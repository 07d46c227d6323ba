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

    // Frame intervals longer than `budgetMs` count as over budget, longer than twice it as
    // long frames; `refreshRateHz` is reported beside it.
    void setFrameBudget(double budgetMs, double refreshRateHz);

    // The whole report; `extra` members (run settings, the overlay's state) are merged in.
    QJsonObject toJson(const QJsonObject &extra) const;
    // Header and one row per frame: frame number, ms since start, render time in ns, interval
    // since the previous frame's swap in ns (empty when unknown), the method that measured it.
    void writeLog(QIODevice *device) const;
    // A few lines for a person: what ran, the frame rate, render times, pacing and CPU usage.
    static QString summary(const QJsonObject &report);
    // The perfoverlay name of a RenderingTimes.TimerType ("trivial", "arb", "ext"); empty for
    // Automatic and unknown values.
    static QString timerTypeName(int type);
    // What a person reads for it ("CPU clock + glFinish").
    static QString timerTypeDescription(const QString &name);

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
    double m_budgetMs = 1000.0 / 60.0;
    double m_refreshRateHz = 60.0;
};

#endif
