/*
 * Turns what a RunMonitor recorded into a JSON report, comma-separated log rows and a text
 * summary. update() and finish() both go through take(), which visits each frame once, writes its
 * log row and adds it to the running statistics. toJson() then joins those statistics with what
 * the monitor gathered itself: CPU samples, stages, late frames, resident set and context. The
 * budget and the logs have to be set before the first update(), and finish() has to run before
 * toJson(), or frames are missing from the figures. The text functions, such as summary() and
 * fewFramesLine(), work from the JSON object alone and need no monitor.
 */
#include "runreport.h"

#include "rendertimer.h"
#include "reportformat.h"
#include "samplestatistics.h"

#include <QtCore/QFileInfo>
#include <QtCore/QIODevice>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QTextStream>
#include <QtGui/QImage>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

using namespace ReportFormat;

namespace {

// The position is that of the item's own origin in scene coordinates, while width and height are
// the item's unscaled size. An item that is scaled therefore covers a different area than these
// four numbers span.
QJsonObject geometry(const QQuickItem *item)
{
    const QPointF origin = item->mapToScene(QPointF(0, 0));
    QJsonObject result;
    result.insert(Overlay::x, origin.x());
    result.insert(Overlay::y, origin.y());
    result.insert(Overlay::width, item->width());
    result.insert(Overlay::height, item->height());
    return result;
}

// The limit is inclusive: a ring of 4096 samples is written out, one of 4097 is reported as null.
constexpr int maximumRingInReport = 4096;

// The graph's place in the window and its ring as drawn: every pixel's value byte.
QJsonObject graphState(const QQuickItem *graph)
{
    QJsonObject result = geometry(graph);
    const QObject *model = graph->property("model").value<QObject *>();
    // Without a model only the geometry is reported, and the keys for samples, shift and values
    // are absent rather than null.
    if (!model)
        return result;
    const int samples = model->property("samples").toInt();
    result.insert(Overlay::samples, samples);
    result.insert(Overlay::shift, model->property("shift").toInt());
    // A longer ring would make the report outgrow what a run measures.
    if (samples > maximumRingInReport) {
        // Null, with the sample count and the shift still present, tells a ring that was left out
        // from an empty one.
        result.insert(Overlay::values, QJsonValue());
        return result;
    }
    // The values come from the red byte of the image's first row, in the order stored: the shift
    // is reported beside them and not applied here. A null image has width 0 and gives an empty
    // array.
    const QImage image = model->property("image").value<QImage>();
    QJsonArray values;
    for (int i = 0; i < image.width(); ++i)
        values.append(qRed(image.pixel(i, 0)));
    result.insert(Overlay::values, values);
    return result;
}

// Puts each array of numbers on one line: the graphs' rings would otherwise fill screens.
QByteArray compactNumberArrays(const QByteArray &json)
{
    // Only arrays made of digits, signs, points, exponents, commas and white space match, so "[\n
    // 1,\n 2\n]" becomes "[1, 2]". An array holding a null, a string or an object contains other
    // characters and keeps its indented form, though an array of numbers nested in it is still
    // joined.
    static const QRegularExpression array(QStringLiteral("\\[\\s*([-0-9.e+,\\s]*?)\\s*\\]"));
    static const QRegularExpression space(QStringLiteral(",\\s+"));
    QString text = QString::fromUtf8(json);
    QString result;
    // `last` is the end of the previous match. The text between two matches is copied as it
    // stands, and the piece after the final match is added below the loop.
    int last = 0;
    QRegularExpressionMatchIterator it = array.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += text.midRef(last, match.capturedStart() - last);
        result += QLatin1Char('[') + match.captured(1).replace(space, QStringLiteral(", ")) + QLatin1Char(']');
        last = match.capturedEnd();
    }
    result += text.midRef(last);
    return result.toUtf8();
}

} // namespace

// The warm-up given here governs what take() and the CPU figures leave out. The stages, late
// frames and resident set are gathered by the monitor under its own setWarmup(), so both need the
// same number for the report to describe one set of frames.
RunReport::RunReport(const RunMonitor &monitor, int warmup)
    : m_monitor(monitor)
    , m_warmup(warmup)
{
}

QJsonObject RunReport::statistics(std::vector<double> values)
{
    return statistics(SampleStatistics(std::move(values)));
}

QJsonObject RunReport::statistics(const SampleAccumulator &values)
{
    return statistics(values.statistics());
}

// Without samples the count is 0 and every other figure is null, so that a reader cannot mistake
// missing data for a time of 0 ms.
QJsonObject RunReport::statistics(const SampleStatistics &summary)
{
    const auto number = [&summary](double value) { return summary.count > 0 ? QJsonValue(value) : QJsonValue(); };
    QJsonObject result;
    result.insert(Summary::count, summary.count);
    result.insert(Summary::min, number(summary.min));
    result.insert(Summary::median, number(summary.median));
    result.insert(Summary::p95, number(summary.p95));
    result.insert(Summary::p99, number(summary.p99));
    result.insert(Summary::max, number(summary.max));
    result.insert(Summary::mean, number(summary.mean));
    return result;
}

namespace {

// The frame rate of the slowest `percent` % of the intervals: 1000 over their mean.
QJsonValue lowFps(const SampleAccumulator &intervalMs, double percent)
{
    const double mean = intervalMs.tailMean(percent);
    // A mean interval of 25 ms gives 40 fps. A mean that is not positive has no rate and becomes
    // null, which also keeps the division away from zero.
    return mean > 0 ? QJsonValue(1000.0 / mean) : QJsonValue();
}

// What a person reads for a stage's share of late frames.
QString stageDescription(const QString &name)
{
    return name == Stage::gui ? QStringLiteral("GUI thread busy") : name;
}

} // namespace

// These names are the keys both of stages() and of the shares in lateFrames(). With no default
// label, a compiler can warn when the enumeration gains a stage that has no name here.
QLatin1String RunReport::stageName(RunMonitor::Stage stage)
{
    switch (stage) {
    case RunMonitor::Stage::Gui: return Stage::gui;
    case RunMonitor::Stage::Polish: return Stage::polish;
    case RunMonitor::Stage::Animations: return Stage::animations;
    case RunMonitor::Stage::Blocked: return Stage::blocked;
    case RunMonitor::Stage::Sync: return Stage::sync;
    case RunMonitor::Stage::Render: return Stage::render;
    case RunMonitor::Stage::Gpu: return Stage::gpu;
    case RunMonitor::Stage::Swap: return Stage::swap;
    case RunMonitor::Stage::Wait: return Stage::wait;
    }
    // Reached only by a value that is none of the enumerators.
    return QLatin1String();
}

// Which stages appear depends on the loop, not on whether samples came: a known loop lists its
// stages even with a count of 0, so that reports of the same loop have the same keys.
QJsonObject RunReport::stages() const
{
    // The stages of the loop that ran; the GPU's time where a timer query measured it.
    const RunMonitor::RenderThread thread = m_monitor.renderThread();
    QJsonObject result;
    for (int i = 0; i < RunMonitor::stageCount; ++i) {
        const auto stage = RunMonitor::Stage(i);
        const SampleAccumulator &values = m_monitor.stageMs(stage);
        const bool threadedOnly = stage == RunMonitor::Stage::Animations || stage == RunMonitor::Stage::Blocked;
        bool has = values.count() > 0;
        // Once the rendering thread is known, this replaces the test on the count for every stage
        // but the GPU's. With rendering on the GUI thread, animations and blocked are left out
        // whatever they hold. While the thread is unknown, only stages with samples are listed.
        if (stage != RunMonitor::Stage::Gpu && thread != RunMonitor::RenderThread::Unknown)
            has = !threadedOnly || thread == RunMonitor::RenderThread::OwnThread;
        if (has)
            result.insert(stageName(stage), statistics(values));
    }
    return result;
}

// Shares are percentages of the late frames' summed work, not of the wall time. Work of 6, 2, 10
// and 2 ms in the four work stages totals 20 ms and gives 30, 10, 50 and 10 %. With a total of 0
// each share is null.
QJsonObject RunReport::lateFrames() const
{
    const RunMonitor::LateFrames &late = m_monitor.lateFrames();
    qint64 total = 0;
    for (const qint64 ns : late.workNs)
        total += ns;
    QJsonObject share;
    for (size_t i = 0; i < std::size(RunMonitor::workStages); ++i)
        share.insert(stageName(RunMonitor::workStages[i]),
                     total > 0 ? QJsonValue(100.0 * double(late.workNs[i]) / double(total)) : QJsonValue());
    // No frame's stages recorded (a QQuickWidget's frames are never swapped): nothing is known.
    bool staged = false;
    // The GPU stage does not count as evidence: the monitor fills it from the render times alone,
    // even when no window's stages were seen. Without this exception such a run would report 0
    // late frames where the number is unknown.
    for (int i = 0; i < RunMonitor::stageCount; ++i)
        staged = staged || (RunMonitor::Stage(i) != RunMonitor::Stage::Gpu && m_monitor.stageMs(RunMonitor::Stage(i)).count() > 0);
    QJsonObject result;
    result.insert(LateFrames::count, staged ? QJsonValue(late.count) : QJsonValue());
    result.insert(LateFrames::budgetMs, m_monitor.frameBudgetMs());
    result.insert(LateFrames::share, share);
    return result;
}

// The growth compares only the first and the last reading: from 100 MB to 103 MB over 90 seconds
// is 1.5 minutes and 2 MB a minute, given in bytes. A single sample has equal first and last
// times, so its growth is null while start, end and peak are known.
QJsonObject RunReport::residentSet() const
{
    const RunMonitor::ResidentSet &resident = m_monitor.residentSet();
    const bool known = resident.first >= 0;
    const double minutes = (resident.lastMs - resident.firstMs) / 60000.0;
    QJsonObject result;
    result.insert(Memory::start, known ? QJsonValue(double(resident.first)) : QJsonValue());
    result.insert(Memory::end, known ? QJsonValue(double(resident.last)) : QJsonValue());
    result.insert(Memory::peak, known ? QJsonValue(resident.bytes.statistics().max) : QJsonValue());
    result.insert(Memory::growthPerMinute,
                  known && minutes > 0 ? QJsonValue(double(resident.last - resident.first) / minutes) : QJsonValue());
    return result;
}

// take() compares each interval with the budget as it passes and never recounts, so a budget set
// later applies only to the frames still to come. Late frames are judged by the monitor's own
// budget instead, which this does not change.
void RunReport::setFrameBudget(double budgetMs, double refreshRateHz)
{
    m_budgetMs = budgetMs;
    m_refreshRateHz = refreshRateHz;
}

namespace {

// The null pointer for other numbers doubles as the test for a known type: take() counts a frame's
// type, and appendLogRow() writes it, only when there is a text.
const char *timerTypeText(int type)
{
    switch (type) {
    case 1: return "trivial";
    case 2: return "arb";
    case 3: return "ext";
    default: return nullptr;
    }
}

} // namespace

QString RunReport::timerTypeName(int type)
{
    // A null text becomes a null QString, which toJson() recognises with isEmpty().
    return QString::fromLatin1(timerTypeText(type));
}

// The reverse of timerTypeName(), found by trying each type's text. A name that matches none, the
// empty one included, comes back unchanged, and summary() relies on that to notice that no method
// is in force.
QString RunReport::timerTypeDescription(const QString &name)
{
    for (RenderTimer::TimerType type : {RenderTimer::Trivial, RenderTimer::ARBTimerQuery, RenderTimer::EXTTimerQuery}) {
        if (name == QLatin1String(timerTypeText(type)))
            return RenderTimer::displayName(type);
    }
    return name;
}

// The frame count is read from the monitor now, while render times, intervals and budget counts
// cover only the frames taken so far. The two agree once finish() has run.
QJsonObject RunReport::toJson(const QJsonObject &extra) const
{
    const int frames = m_monitor.frameCount();
    QJsonObject byTimerType;
    for (int type = 0; type < int(m_byTimerType.size()); ++type) {
        const QString name = timerTypeName(type);
        if (!name.isEmpty() && m_byTimerType[size_t(type)] > 0)
            byTimerType.insert(name, m_byTimerType[size_t(type)]);
    }
    const QString lastTimerType = timerTypeName(m_lastTimerType);
    // The rate is the number of intervals over their summed time, not a mean of rates. Intervals
    // of 10 and 30 ms give 2 * 1000 / 40 = 50 fps, where averaging 100 and 33.3 fps would claim
    // 66.7. Without an interval it is null.
    const QJsonValue fps = m_intervalSum > 0 ? QJsonValue(double(m_intervals.count()) * 1000.0 / m_intervalSum) : QJsonValue();

    std::vector<double> cpu;
    for (const RunMonitor::CpuSample &sample : m_monitor.cpuSamples()) {
        // frameCount is the number of frames received before the sample, so a sample counts from
        // the moment the last warm-up frame was in. The monitor applies the same rule to the
        // resident set.
        if (sample.frameCount >= m_warmup)
            cpu.push_back(sample.percent);
    }
    QJsonObject cpuStats = statistics(cpu);
    QJsonObject cpuUsage;
    cpuUsage.insert(Cpu::samples, cpuStats.value(Summary::count));
    cpuUsage.insert(Cpu::mean, cpuStats.value(Summary::mean));
    cpuUsage.insert(Cpu::max, cpuStats.value(Summary::max));
    // Has to follow the inserts above: it overwrites their mean and maximum where the ticks allow
    // an exact figure, and leaves the whole-percent ones standing where they do not.
    exactCpuUsage(&cpuUsage);
    cpuUsage.insert(Cpu::processors, m_monitor.processorCount());
    // Every sample, warm-up included, for whoever draws or compares runs over time.
    QJsonArray cpuTimes;
    QJsonArray cpuFrames;
    QJsonArray cpuPercent;
    QJsonArray cpuResident;
    // The four arrays run in parallel, entry i of each belonging to sample i. A resident set that
    // was not read is therefore a null in its place and not skipped.
    for (const RunMonitor::CpuSample &sample : m_monitor.cpuSamples()) {
        cpuTimes.append(sample.elapsedMs);
        cpuFrames.append(sample.frameCount);
        cpuPercent.append(sample.percent);
        cpuResident.append(sample.residentBytes >= 0 ? QJsonValue(double(sample.residentBytes)) : QJsonValue());
    }
    QJsonObject cpuSamples;
    cpuSamples.insert(CpuSamples::elapsedMs, cpuTimes);
    cpuSamples.insert(CpuSamples::frameCount, cpuFrames);
    cpuSamples.insert(CpuSamples::percent, cpuPercent);
    cpuSamples.insert(CpuSamples::residentBytes, cpuResident);

    const RunMonitor::GlInfo info = m_monitor.glInfo();
    QJsonObject gl;
    gl.insert(Gl::renderer, info.known ? QJsonValue(info.renderer) : QJsonValue());
    gl.insert(Gl::version, info.known ? QJsonValue(info.version) : QJsonValue());
    gl.insert(Gl::api, info.known ? QJsonValue(info.es ? Api::es : Api::desktop) : QJsonValue());
    // The timer-query extensions that this kind of context can have.
    QJsonObject extensions;
    if (info.es) {
        extensions.insert(Gl::disjointTimerQuery, info.disjointTimerQuery);
    } else {
        extensions.insert(Gl::arbTimerQuery, info.arbTimerQuery);
        extensions.insert(Gl::extTimerQuery, info.extTimerQuery);
    }
    gl.insert(Gl::timerQueryExtensions, extensions);

    // The caller's entries come first, so a key of the same name among those below replaces the
    // caller's value.
    QJsonObject report = extra;
    report.insert(Key::formatVersion, ReportFormat::version);
    report.insert(Key::frames, frames);
    // A run that ended within its warm-up reports only the frames it had: a warm-up of 60 with 45
    // frames gives 45. Readers can subtract this from the frames without going below zero.
    report.insert(Key::warmupFrames, std::min<int>(m_warmup, frames));
    report.insert(Key::failedFrames, m_failed);
    report.insert(Key::percentilePrecision, SampleAccumulator::relativePrecision);
    report.insert(Key::renderTimeMs, statistics(m_renderTimes));
    report.insert(Key::timerTypeInForce, lastTimerType.isEmpty() ? QJsonValue() : QJsonValue(lastTimerType));
    report.insert(Key::framesByTimerType, byTimerType);
    report.insert(Key::fps, fps);
    report.insert(Key::frameIntervalMs, statistics(m_intervals));
    report.insert(Key::frameBudgetMs, m_budgetMs);
    report.insert(Key::refreshRateHz, m_refreshRateHz);
    report.insert(Key::framesOverBudget, m_overBudget);
    report.insert(Key::longFrames, m_longFrames);
    report.insert(Key::cpuUsagePercent, cpuUsage);
    report.insert(Key::cpuSamples, cpuSamples);
    report.insert(Key::gl, gl);
    report.insert(Key::stagesMs, stages());
    report.insert(Key::lateFrames, lateFrames());
    report.insert(Key::onePercentLowFps, lowFps(m_intervals, 1.0));
    report.insert(Key::pointOnePercentLowFps, lowFps(m_intervals, 0.1));
    report.insert(Key::residentSet, residentSet());
    return report;
}

// Expects the mean and maximum from whole percent to be in the object already and replaces them
// only with figures it could work out.
void RunReport::exactCpuUsage(QJsonObject *cpuUsage) const
{
    // The samples hold whole percent, which would read low; their ticks are exact. The mean
    // covers the samples after the warm-up, from the one before them (or the start) to the end.
    const std::vector<RunMonitor::CpuSample> &samples = m_monitor.cpuSamples();
    const auto first = std::find_if(samples.cbegin(), samples.cend(),
                                    [this](const RunMonitor::CpuSample &sample) { return sample.frameCount >= m_warmup; });
    // The processors this process may use, beside all of them that the graph's 100 % stands for.
    const CpuLimits limits = m_monitor.cpuLimits();
    const double available = limits.available(m_monitor.processorCount());
    cpuUsage->insert(Cpu::available, available);
    cpuUsage->insert(Cpu::affinity, limits.affinity > 0 ? QJsonValue(limits.affinity) : QJsonValue());
    cpuUsage->insert(Cpu::quota, limits.quota > 0 ? QJsonValue(limits.quota) : QJsonValue());
    // Set to null first, so that both keys exist on the early return below and when the ticks
    // could not be read.
    cpuUsage->insert(Cpu::cpusUsed, QJsonValue());
    cpuUsage->insert(Cpu::percentOfAvailable, QJsonValue());
    if (first == samples.cend())
        return;
    const double processors = std::max(1, m_monitor.processorCount());
    // CPU time and clock are in the same ticks, so their quotient is the number of CPUs used: 150
    // ticks of CPU in 200 of clock is 0.75, and on 4 processors 18.75 %. The result is -1 when
    // either end was not read or no time passed between them.
    const auto percent = [processors](const RunMonitor::Ticks &from, const RunMonitor::Ticks &to) {
        if (from.clock < 0 || to.clock <= from.clock)
            return -1.0;
        return std::clamp(100.0 * double(to.cpu - from.cpu) / double(to.clock - from.clock) / processors, 0.0, 100.0);
    };
    // The work that led up to the first counted sample lies before it, so measuring starts at the
    // sample preceding it, or at the start of recording when there is none.
    RunMonitor::Ticks previous = first == samples.cbegin() ? m_monitor.startTicks() : (first - 1)->ticks;
    const RunMonitor::Ticks begin = previous;
    double max = -1;
    for (auto sample = first; sample != samples.cend(); ++sample) {
        // Each step covers the time between neighbouring samples. A step with unread ticks yields
        // -1 and cannot win against one that was measured.
        max = std::max(max, percent(previous, sample->ticks));
        previous = sample->ticks;
    }
    // The stop ticks stay unread until recording ends. A report made while the run goes on ends at
    // the last sample instead.
    const RunMonitor::Ticks end = m_monitor.stopTicks().clock >= 0 ? m_monitor.stopTicks() : previous;
    const double mean = percent(begin, end);
    if (mean >= 0) {
        cpuUsage->insert(Cpu::mean, mean);
        // A mean that is not negative proves that the clock advanced from begin to end, so this
        // division is defined. With 0.75 CPUs used and 2 available, the share below is 37.5 %.
        const double used = std::max(0.0, double(end.cpu - begin.cpu) / double(end.clock - begin.clock));
        cpuUsage->insert(Cpu::cpusUsed, used);
        cpuUsage->insert(Cpu::percentOfAvailable, std::min(100.0, 100.0 * used / available));
    }
    // The steps end at the last sample, but the mean runs on to the stop ticks. A busy stretch
    // after the last sample can lift the mean above every step, so the maximum is raised to at
    // least the mean.
    if (max >= 0)
        cpuUsage->insert(Cpu::max, std::max(max, mean));
}

namespace {

// The log's stage columns, in their order.
constexpr std::pair<QLatin1String, RunMonitor::Stage> stageColumns[] = {
    {Column::guiNs, RunMonitor::Stage::Gui},       {Column::polishNs, RunMonitor::Stage::Polish},
    {Column::animationsNs, RunMonitor::Stage::Animations}, {Column::blockedNs, RunMonitor::Stage::Blocked},
    {Column::syncNs, RunMonitor::Stage::Sync},     {Column::renderNs, RunMonitor::Stage::Render},
    {Column::swapNs, RunMonitor::Stage::Swap},     {Column::waitNs, RunMonitor::Stage::Wait},
};

} // namespace

void RunReport::addLog(QIODevice *device)
{
    // Reserved, the batch's buffer is kept from one batch to the next.
    if (m_logs.empty())
        m_rows.reserve(1 << 16);
    // The device is kept and written to on each later batch, so it has to stay open and alive
    // until finish() has returned. It gets its header at once but no rows for frames already
    // taken, so logs are added before the first update().
    m_logs.push_back(device);
    device->write(logHeader());
}

void RunReport::update()
{
    // A frame's interval is known once its swap has come; a frame whose swap is long overdue
    // is taken without it, well before the monitor drops it.
    const size_t recorded = size_t(m_monitor.frameCount());
    // A frame is overdue once 1024 newer ones have been recorded, a quarter of the 4096 kept. The
    // comparison also keeps the unsigned subtraction from wrapping while fewer frames exist.
    const size_t overdue = recorded > RunMonitor::retainedFrames / 4 ? recorded - RunMonitor::retainedFrames / 4 : 0;
    // With 3000 frames recorded and 1500 swaps, frames up to 1976 are taken, the last 476 of them
    // without an interval. With 2900 swaps, 2900 are taken and the other 100 wait for theirs.
    take(std::max(std::min(recorded, m_monitor.swapCount()), overdue));
}

// Takes the remaining frames whether or not their swap has come, and one without a swap adds no
// interval. The monitor's stop() collects the last swaps, so it has to be called before this.
void RunReport::finish()
{
    take(size_t(m_monitor.frameCount()));
}

// Takes the frames from m_taken up to but not including `end`. They must still be among those the
// monitor keeps, since its storage is a ring and an older index would read a newer frame.
void RunReport::take(size_t end)
{
    // Unlike clear(), this keeps the reserved memory for the next batch.
    m_rows.resize(0);
    for (size_t i = m_taken; i < end; ++i) {
        const RunMonitor::Frame &frame = m_monitor.frame(i);
        if (!m_logs.empty())
            appendLogRow(&m_rows, i);
        // Placed after the log row, so the log holds the warm-up frames too while the statistics
        // below leave them out.
        if (int(i) < m_warmup)
            continue;
        // -1 and 0 are measurements that failed, not frames that took no time.
        if (frame.renderTime <= 0)
            ++m_failed;
        else
            m_renderTimes.add(double(frame.renderTime) / 1e6);
        // The run's first frame has no swap before it, and a frame taken as overdue has none of
        // its own. Both count among the render times but not among the intervals, whose number can
        // therefore be smaller.
        const qint64 interval = m_monitor.frameInterval(i);
        if (interval >= 0) {
            const double ms = double(interval) / 1e6;
            m_intervals.add(ms);
            m_intervalSum += ms;
            // Each comparison adds 0 or 1, and a long frame is counted in both. At a budget of
            // 16.7 ms, an interval of 20 ms is over the budget only, one of 40 ms also over twice
            // it; an interval equal to the budget is not over it.
            m_overBudget += ms > m_budgetMs;
            m_longFrames += ms > 2 * m_budgetMs;
        }
        if (timerTypeText(frame.timerType)) {
            // Having a text limits the type to 1, 2 or 3, which keeps the index within those
            // slots. A frame of another type leaves the last known one in force.
            ++m_byTimerType[size_t(frame.timerType)];
            m_lastTimerType = frame.timerType;
        }
    }
    // `end` can lie below what was taken, as when update() follows finish() while swaps are still
    // missing. The mark must not move back then, or the same frames would be counted and logged
    // twice.
    m_taken = std::max(m_taken, end);
    if (!m_rows.isEmpty()) {
        for (QIODevice *log : m_logs)
            log->write(m_rows);
    }
}

// The first five columns are written out by hand here and in appendLogRow(), so a change to one
// needs the same change in the other. The stage columns follow stageColumns in both.
QByteArray RunReport::logHeader()
{
    QByteArray header;
    QTextStream out(&header);
    out << Column::frame << ',' << Column::elapsedMs << ',' << Column::renderTimeNs << ',' << Column::intervalNs << ','
        << Column::timerType;
    for (const auto &column : stageColumns)
        out << ',' << column.first;
    out << '\n';
    // The stream buffers its text, so it is flushed before the array is used as the result.
    out.flush();
    return header;
}

namespace {

// Numbers written as QString::number writes them, without allocating.
void appendNumber(QByteArray *out, qint64 value)
{
    // The longest qint64, the most negative one, takes 20 characters. to_chars writes no
    // terminating zero, so the length is passed on from its end pointer.
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out->append(text, int(end - text));
}

void appendFixed(QByteArray *out, double value, int decimals)
{
    // With three decimals and the point, 60 characters remain for the whole part, far more than a
    // run's elapsed milliseconds need.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    out->append(text, int(result.ptr - text));
}

} // namespace

// A value that is not known leaves its field empty but keeps its comma, so each row has 13 fields:
// five about the frame and eight stages.
void RunReport::appendLogRow(QByteArray *row, size_t index) const
{
    const RunMonitor::Frame &frame = m_monitor.frame(index);
    appendNumber(row, frame.number);
    row->append(',');
    appendFixed(row, frame.elapsedMs, 3);
    row->append(',');
    // Written as received: a 0 or -1 here marks a failed measurement, which take() counts apart
    // from the render times.
    appendNumber(row, frame.renderTime);
    row->append(',');
    const qint64 interval = m_monitor.frameInterval(index);
    if (interval >= 0)
        appendNumber(row, interval);
    row->append(',');
    if (const char *type = timerTypeText(frame.timerType))
        row->append(type);
    // Null when the frame's swap has not been collected or its stages are no longer held. All
    // eight stage fields are empty then.
    const FrameStages::Frame *stages = m_monitor.stagesOfFrame(index);
    for (const auto &column : stageColumns) {
        row->append(',');
        const qint64 ns = stages ? RunMonitor::stageNs(*stages, column.second) : -1;
        if (ns >= 0)
            appendNumber(row, ns);
    }
    row->append('\n');
}

namespace {

// Megabytes of a byte count: tenths below 10 MB.
QString megabytes(double bytes)
{
    const double mb = bytes / 1e6;
    // The bound is 9.95 and not 10 because rounding comes after the choice: 9.94 prints as "9.9
    // MB", while 9.96 prints as "10 MB" instead of "10.0 MB".
    return QString::number(mb, 'f', std::abs(mb) < 9.95 ? 1 : 0) + QLatin1String(" MB");
}

// The summary's lines on where the late frames' time went, the low frame rates and the memory.
QString stagesSummary(const QJsonObject &report)
{
    QString text;
    QTextStream out(&text);
    const QJsonObject stages = report.value(Key::stagesMs).toObject();
    const bool staged = std::any_of(stages.constBegin(), stages.constEnd(), [](const QJsonValue &stage) {
        return stage.toObject().value(Summary::count).toInt() > 0;
    });
    const QJsonObject late = report.value(Key::lateFrames).toObject();
    if (staged && !late.isEmpty()) {
        const int count = late.value(LateFrames::count).toInt();
        if (count == 0) {
            out << "  late frames  none: no frame's work exceeded the budget\n";
        } else {
            // The largest share first.
            const QJsonObject share = late.value(LateFrames::share).toObject();
            std::vector<std::pair<double, QString>> parts;
            for (auto it = share.constBegin(); it != share.constEnd(); ++it) {
                if (it.value().isDouble())
                    parts.emplace_back(it.value().toDouble(), it.key());
            }
            // The object yields its shares in the order of their keys, and the stable sort keeps
            // that order between equal ones, so the same report gives the same line.
            std::stable_sort(parts.begin(), parts.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
            // Shares that round to nothing are left out.
            QStringList named;
            // Shares of 62.4, 30.1, 7.3 and 0.2 are printed as 62 %, 30 % and 7 %, and the last is
            // dropped. The printed figures need not add up to 100.
            for (const auto &part : parts) {
                if (part.first >= 0.5 || named.isEmpty())
                    named << stageDescription(part.second) + QLatin1Char(' ') + QString::number(part.first, 'f', 0) + QLatin1String(" %");
            }
            out << "  late frames  " << count << " (work over the budget): " << named.join(QLatin1String(", ")) << '\n';
        }
    }
    const QJsonValue low = report.value(Key::onePercentLowFps);
    const QJsonValue lower = report.value(Key::pointOnePercentLowFps);
    if (low.isDouble() && lower.isDouble())
        out << "  low fps      1 % low " << QString::number(low.toDouble(), 'f', 1) << " fps, 0.1 % low "
            << QString::number(lower.toDouble(), 'f', 1) << " fps\n";
    // An object whose end is null means that the memory was not measured, and the text gives the
    // reason. A report without the object gets no memory line at all.
    const QJsonObject memory = report.value(Key::residentSet).toObject();
    const QJsonValue end = memory.value(Memory::end);
    if (end.isDouble()) {
        out << "  memory       " << megabytes(end.toDouble()) << " resident, peak "
            << megabytes(memory.value(Memory::peak).toDouble());
        const QJsonValue growth = memory.value(Memory::growthPerMinute);
        // The sign is written apart from the amount so that growth carries an explicit plus:
        // -2500000 bytes a minute prints as "-2.5 MB/min".
        if (growth.isDouble())
            out << ", " << (growth.toDouble() < 0 ? "-" : "+") << megabytes(std::abs(growth.toDouble())) << "/min";
        out << '\n';
    } else if (!memory.isEmpty()) {
        // Read at each CPU sample.
        if (report.value(Key::cpuUsagePercent).toObject().value(Cpu::samples).toInt() > 0)
            out << "  memory       not known: the resident set could not be read\n";
        else
            out << "  memory       not sampled: the run ended before its first sample after the warm-up\n";
    }
    out.flush();
    return text;
}

} // namespace

QString RunReport::cpusUsed(const QJsonObject &cpu)
{
    // "; 0.62 CPUs used", and what share that is of the CPUs the process may use when its
    // affinity or its quota leaves it fewer than all.
    const QJsonValue used = cpu.value(Cpu::cpusUsed);
    // The value is null when the ticks gave no usable span, and the caller's line then simply ends
    // earlier.
    if (!used.isDouble())
        return QString();
    const double value = used.toDouble();
    // Two decimals below one CPU, one from there on. The bound of 0.995 makes 0.996 print as "1.0"
    // and not as "1.00".
    QString text = QStringLiteral("; %1 CPUs used").arg(QString::number(value, 'f', value < 0.995 ? 2 : 1));
    const double available = cpu.value(Cpu::available).toDouble();
    const int processors = cpu.value(Cpu::processors).toInt();
    if (available > 0 && available < processors) {
        // The quota is named when it is no looser than what is available. With 2 CPUs available, a
        // quota of 2 is the reason given; with a quota of 3, or none, it is the affinity.
        const bool byQuota = cpu.value(Cpu::quota).isDouble() && cpu.value(Cpu::quota).toDouble() <= available;
        const double share = cpu.value(Cpu::percentOfAvailable).toDouble();
        text += QStringLiteral(", %1 % of the %2 %3 it may use (%4)")
                        .arg(QString::number(share, 'f', share < 9.95 ? 1 : 0), QString::number(available, 'g', 3),
                             available == 1 ? QStringLiteral("CPU") : QStringLiteral("CPUs"),
                             byQuota ? QStringLiteral("CPU quota") : QStringLiteral("affinity"));
    }
    return text;
}

// With several windows the result is the largest count of a single one, not their sum: 5 and 200
// measured frames give 200. One window with enough frames is thus enough for the run to be judged.
int RunReport::framesMeasured(const QJsonObject &report)
{
    const auto measured = [](const QJsonObject &run) {
        return std::max(0, run.value(Key::frames).toInt() - run.value(Key::warmupFrames).toInt());
    };
    const QJsonArray windows = report.value(Key::windows).toArray();
    if (windows.isEmpty())
        return measured(report);
    int most = 0;
    for (const QJsonValue &window : windows)
        most = std::max(most, measured(window.toObject()));
    return most;
}

// Returns an empty string when enough frames were measured, so the caller can append the result
// without a test.
QString RunReport::fewFramesLine(const QJsonObject &report, int frameLimit, const QString &howToRedraw)
{
    const int measured = framesMeasured(report);
    const int warmup = report.value(Key::warmupFrames).toInt();
    // A frame limit lowers the demand to what the run could deliver: a limit of 20 after 10
    // warm-up frames asks for at most 10. A limit that does not reach past the warm-up still asks
    // for one frame, so a run that measured nothing is reported.
    const int needed = frameLimit > 0 ? std::min(fewestFramesJudged, std::max(1, frameLimit - warmup)) : fewestFramesJudged;
    if (measured >= needed)
        return QString();
    const bool program = report.value(Key::mode).toString() == Mode::program;
    // A run that already redrew without pause gets another reason and no hint on how to redraw,
    // since following it would change nothing.
    const bool continuous = report.value(Key::continuous).toBool();
    return QStringLiteral("  too few      %1 %2 measured after the warm-up, too few to judge: %3%4\n")
            .arg(QString::number(measured), QLatin1String(measured == 1 ? "frame" : "frames"),
                 continuous ? QStringLiteral("the run ended before more were drawn")
                            : QStringLiteral("the %1 draws only when something in it changes")
                                      .arg(QLatin1String(program ? "program" : "scene")),
                 continuous ? QString() : QStringLiteral(" (%1 redraws it without pause, to measure what a frame costs)").arg(howToRedraw));
}

QString RunReport::summary(const QJsonObject &report)
{
    // A figure that is null or absent prints as "n/a", without its unit.
    const auto number = [](const QJsonValue &value, int decimals, const char *unit) {
        return value.isDouble() ? QString::number(value.toDouble(), 'f', decimals) + QLatin1String(unit)
                                : QStringLiteral("n/a");
    };
    const QJsonObject render = report.value(Key::renderTimeMs).toObject();
    const QJsonObject interval = report.value(Key::frameIntervalMs).toObject();
    const QJsonObject cpu = report.value(Key::cpuUsagePercent).toObject();
    const double budget = report.value(Key::frameBudgetMs).toDouble();
    const int warmup = report.value(Key::warmupFrames).toInt();
    const int frames = report.value(Key::frames).toInt();
    const QString loop = report.value(Key::renderLoop).toString();

    QString method = timerTypeDescription(report.value(Key::timerTypeInForce).toString());
    if (method.isEmpty())
        method = QStringLiteral("no method");
    // A note follows the method when it was chosen automatically or differs from the one asked
    // for. With "arb" requested and "trivial" in force, the line names the trivial method and says
    // the other is not available. With no method in force there is nothing to compare, and no note
    // is added.
    const QString requested = report.value(Key::timerType).toString();
    const QString inForce = report.value(Key::timerTypeInForce).toString();
    if (requested == QLatin1String("automatic"))
        method += QStringLiteral(" (automatic)");
    else if (!inForce.isEmpty() && requested != inForce)
        // A query method the context does not have is not set up.
        method += QStringLiteral(" (%1 asked for: not available here)").arg(timerTypeDescription(requested));

    QString text;
    QTextStream out(&text);
    const QString ran = report.value(Key::target).toString();
    const auto count = [](int n, const char *one, const char *many) {
        return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
    };
    // The warm-up in the report is capped at the frames recorded, so the difference printed here
    // is 0 at least.
    out << "perfoverlay: " << QFileInfo(ran).fileName() << ", "
        << count(frames - warmup, "frame", "frames") << " measured after " << count(warmup, "warm-up frame", "warm-up frames")
        << (loop.isEmpty() ? QString() : QStringLiteral(", %1 render loop").arg(loop)) << '\n';
    // Which of the windows a scene made was measured; a program's windows are each reported.
    const QJsonObject window = report.value(Key::window).toObject();
    if (!window.isEmpty() && report.value(Key::mode).toString() == Mode::scene)
        out << "  window       \"" << window.value(Window::title).toString() << "\": number "
            << window.value(Window::index).toInt() << " of the " << window.value(Window::of).toInt()
            << " windows the scene made\n";
    // Forced frames tell what a frame costs, not how often the program draws.
    if (report.value(Key::continuous).toBool())
        out << "  redraw       continuous, every frame asking for the next: fps and frame intervals are the redraw's, "
               "not the " << (report.value(Key::mode).toString() == Mode::program ? "program" : "scene") << "'s own\n";
    out << "  frame rate   " << number(report.value(Key::fps), 1, " fps")
        << "; frame interval p99 " << number(interval.value(Summary::p99), 1, " ms") << "; "
        << count(report.value(Key::framesOverBudget).toInt(), "frame interval", "frame intervals") << " over the "
        << QString::number(budget, 'f', 1) << " ms budget, " << report.value(Key::longFrames).toInt()
        << " over twice it\n";
    out << "  render time  median " << number(render.value(Summary::median), 2, " ms") << ", p95 "
        << number(render.value(Summary::p95), 2, " ms") << ", p99 "
        << number(render.value(Summary::p99), 2, " ms") << ", by " << method << '\n';
    // Null when no sample came after the warm-up, which is what the other branch reports.
    // Otherwise it is the figure from the ticks, or the whole-percent mean where those were not
    // usable.
    const QJsonValue mean = cpu.value(Cpu::mean);
    const QJsonValue max = cpu.value(Cpu::max);
    if (mean.isDouble())
        // Tenths below 10 %, where a whole percent would hide most of it.
        out << "  CPU usage    " << number(mean, mean.toDouble() < 9.95 ? 1 : 0, " %") << " of "
            << count(cpu.value(Cpu::processors).toInt(), "CPU", "CPUs") << " on average, at most "
            << number(max, max.toDouble() < 9.95 ? 1 : 0, " %") << cpusUsed(cpu) << '\n';
    else
        out << "  CPU usage    not sampled: the run ended before its first sample after the warm-up\n";
    out << stagesSummary(report);
    out.flush();
    return text;
}

// Although the item is const here, present() is invoked on it and can change what it shows. The
// direct connection runs it before anything below is read, so this belongs on the overlay's own
// thread.
QJsonObject RunReport::overlayState(const QQuickItem *overlay)
{
    // The overlay shows its measurements a few times a second; what the report describes, and
    // the grab that follows draws, is everything measured until now.
    if (overlay->metaObject()->indexOfMethod("present()") >= 0)
        QMetaObject::invokeMethod(const_cast<QQuickItem *>(overlay), "present", Qt::DirectConnection);
    QJsonObject state = geometry(overlay);
    state.insert(Overlay::compact, overlay->property("compact").toBool());
    state.insert(Overlay::scale, overlay->property("contentScale").toDouble());
    state.insert(Overlay::shown, overlay->isVisible());
    // Whether all of it lies inside the window.
    // (The window's own size: a QQuickWidget's content item has none.)
    if (const QQuickWindow *window = overlay->window()) {
        // The mapped rectangle includes any scaling, unlike the reported width and height. An
        // overlay that sticks out on one side counts as not in the window, and one without a
        // window gets no such entry.
        const QRectF shown = overlay->mapRectToScene(QRectF(0, 0, overlay->width(), overlay->height()));
        state.insert(Overlay::inWindow, QRectF(0, 0, window->width(), window->height()).contains(shown));
    }
    // Each graph under the name of the overlay's property that holds it.
    for (const QLatin1String name : {Overlay::renderTimeGraph, Overlay::cpuGraph}) {
        // A property that is missing or holds no item leaves the graph's name out of the state.
        if (auto *graph = overlay->property(name.latin1()).value<QQuickItem *>())
            state.insert(name, graphState(graph));
    }
    return state;
}

QString RunReport::renderLoopName(RunMonitor::RenderThread thread)
{
    switch (thread) {
    case RunMonitor::RenderThread::OwnThread:
        return QStringLiteral("threaded");
    case RunMonitor::RenderThread::GuiThread:
        // Both single-threaded loops render on the GUI thread; only the request tells them apart.
        return qEnvironmentVariable("QSG_RENDER_LOOP") == QLatin1String("windows") ? QStringLiteral("windows")
                                                                                    : QStringLiteral("basic");
    // Nothing was rendered while the monitor watched. The null string makes summary() leave the
    // render loop out of its first line.
    case RunMonitor::RenderThread::Unknown:
        break;
    }
    return QString();
}

// The indented form keeps one entry to a line for reading and comparing, and only the arrays of
// numbers are then drawn together.
QByteArray RunReport::toText(const QJsonObject &report)
{
    return compactNumberArrays(QJsonDocument(report).toJson(QJsonDocument::Indented));
}
