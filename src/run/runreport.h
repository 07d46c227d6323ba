#ifndef PERFOVERLAY_RUNREPORT_H
#define PERFOVERLAY_RUNREPORT_H

#include "runmonitor.h"
#include "sampleaccumulator.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>

#include <array>

class QIODevice;
class QQuickItem;
class QTextStream;

// Turns what a run records into the JSON report and the per-frame CSV log, as the frames come:
// the statistics are gathered and the log written while the run goes on, in memory that does
// not grow with it.
class RunReport
{
public:
    // `warmup` frames at the start are left out of the statistics; those that the monitor
    // gathers as the run goes (stages, late frames, low frame rates, resident set) leave out
    // its own (RunMonitor::setWarmup).
    RunReport(const RunMonitor &monitor, int warmup);

    // Frame intervals longer than `budgetMs` count as over budget, longer than twice it as
    // long frames; `refreshRateHz` is reported beside it. Set before the first update().
    void setFrameBudget(double budgetMs, double refreshRateHz);
    // Writes the log to `device` too (kept open by its owner): its header now, and the rows
    // of the frames each update() takes.
    void addLog(QIODevice *device);

    // Takes the frames recorded since the last update, those whose swap has come (and any
    // left behind by many frames): adds them to the statistics and writes their rows in one
    // write per log. Call it on the monitor's framesRecorded().
    void update();
    // Takes every frame recorded: call it once the monitor has stopped, before toJson().
    void finish();

    // The whole report, with its format's version; `extra` members (run settings, the
    // overlay's state) are merged in.
    QJsonObject toJson(const QJsonObject &extra) const;
    // The log's header: frame number, ms since start, render time in ns, interval since the
    // previous frame's swap in ns (empty when unknown), the method that measured it, then each
    // stage in ns (empty where the frame had none, or its stages are no longer held).
    static QByteArray logHeader();
    // Appends frame `index`'s row (from 0, one the monitor still keeps) to `row`.
    void appendLogRow(QByteArray *row, size_t index) const;
    // A few lines for a person: what ran, the frame rate, render times, pacing, where the late
    // frames' time went, the low frame rates, CPU usage and memory.
    static QString summary(const QJsonObject &report);
    // The summary's CPUs used, from a report's cpuUsagePercent: "; 1.0 CPUs used, 98 % of the 1
    // CPU it may use (affinity)"; empty when not measured.
    static QString cpusUsed(const QJsonObject &cpu);
    // Fewer frames measured after the warm-up than this tell little of a frame rate or its pacing.
    static constexpr int fewestFramesJudged = 10;
    // The frames a report measured after its warm-up; a program's, the most of any one window.
    static int framesMeasured(const QJsonObject &report);
    // A summary line when the run measured too few frames to judge, else empty. A frame limit
    // (0: none) lower than fewestFramesJudged asks for fewer. `howToRedraw` names the way to
    // ask for continuous redraw ("--continuous").
    static QString fewFramesLine(const QJsonObject &report, int frameLimit, const QString &howToRedraw);
    // The perfoverlay name of a RenderingTimes.TimerType ("trivial", "arb", "ext"); empty for
    // Automatic and unknown values.
    static QString timerTypeName(int type);
    // What a person reads for such a name: RenderTimer::displayName ("CPU + glFinish"); any
    // other name ("automatic") as it is.
    static QString timerTypeDescription(const QString &name);

    // Summary of a sample (SampleStatistics): min, median, p95, p99, max, mean, with their
    // count. With no values, every statistic is null.
    static QJsonObject statistics(std::vector<double> values);
    // The same of an accumulator's values.
    static QJsonObject statistics(const SampleAccumulator &values);
    // The ReportFormat::Stage name of a stage.
    static QLatin1String stageName(RunMonitor::Stage stage);

    // The overlay's rectangle in its window and, for each graph, its rectangle and its ring as
    // drawn: every pixel's value byte.
    static QJsonObject overlayState(const QQuickItem *overlay);
    // The render loop's name as observed, or empty when no frame has been rendered.
    static QString renderLoopName(RunMonitor::RenderThread thread);
    // The report as written: indented, each array of numbers on one line.
    static QByteArray toText(const QJsonObject &report);

private:
    // Replaces the mean and max of whole-percent samples with those of the samples' ticks, and
    // adds the CPUs used and their share of those the process may use.
    void exactCpuUsage(QJsonObject *cpuUsage) const;
    QJsonObject stages() const;
    QJsonObject lateFrames() const;
    QJsonObject residentSet() const;
    // Takes the frames up to `end` (from 0, not included).
    void take(size_t end);
    static QJsonObject statistics(const SampleStatistics &summary);

    const RunMonitor &m_monitor;
    int m_warmup;
    double m_budgetMs = 1000.0 / 60.0;
    double m_refreshRateHz = 60.0;
    std::vector<QIODevice *> m_logs;
    QByteArray m_rows; // a batch's, written at once
    size_t m_taken = 0;
    SampleAccumulator m_renderTimes;
    SampleAccumulator m_intervals;
    double m_intervalSum = 0;
    int m_failed = 0;
    int m_overBudget = 0;
    int m_longFrames = 0;
    std::array<int, 4> m_byTimerType{}; // frames by RenderingTimes.TimerType
    int m_lastTimerType = 0;
};

#endif
