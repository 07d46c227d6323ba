/*
 * Turns the frames and CPU samples held by a RunMonitor into a JSON object, a CSV log and a few
 * lines of text. toJson() picks the values after the warm-up, reduces them through statistics()
 * and lays the results over the caller's extra members. summary() and toText() then work from that
 * JSON alone, while writeLog() goes back to the monitor and covers the warm-up frames too. The
 * monitor is held by reference and read anew on each call, so it must outlive the report. A budget
 * set with setFrameBudget() affects only later toJson() calls.
 */
#include "runreport.h"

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
#include <cmath>
#include <numeric>

namespace {

// The position is in scene coordinates, whatever the item's parent. The size is the item's own,
// before any scaling by itself or its ancestors.
QJsonObject geometry(const QQuickItem *item)
{
    const QPointF origin = item->mapToScene(QPointF(0, 0));
    QJsonObject result;
    result.insert(QStringLiteral("x"), origin.x());
    result.insert(QStringLiteral("y"), origin.y());
    result.insert(QStringLiteral("width"), item->width());
    result.insert(QStringLiteral("height"), item->height());
    return result;
}

// The limit is inclusive: a ring of 4096 samples is still listed, one of 4097 is not.
constexpr int maximumRingInReport = 4096;

// The graph's place in the window and its ring as drawn: every pixel's value byte.
QJsonObject graphState(const QQuickItem *graph)
{
    QJsonObject result = geometry(graph);
    // The model is reached through the property system, so its C++ type need not be known here.
    // With no such property, or a null one, the result is the rectangle alone.
    const QObject *model = graph->property("model").value<QObject *>();
    if (!model)
        return result;
    const int samples = model->property("samples").toInt();
    result.insert(QStringLiteral("samples"), samples);
    result.insert(QStringLiteral("shift"), model->property("shift").toInt());
    // A longer ring would make the report outgrow what a run measures.
    if (samples > maximumRingInReport) {
        // A default QJsonValue is null, so the key stays: a reader can tell a ring left out for
        // its length from a graph without a model.
        result.insert(QStringLiteral("values"), QJsonValue());
        return result;
    }
    // Only the first row is read, and of each pixel only the red channel. The image's width bounds
    // the loop, not `samples`, so a null image gives an empty array.
    const QImage image = model->property("image").value<QImage>();
    QJsonArray values;
    for (int i = 0; i < image.width(); ++i)
        values.append(qRed(image.pixel(i, 0)));
    result.insert(QStringLiteral("values"), values);
    return result;
}

// Puts each array of numbers on one line: the graphs' rings would otherwise fill screens.
QByteArray compactNumberArrays(const QByteArray &json)
{
    // Matches only brackets around digits, signs, points, exponents, commas and white space, so an
    // array holding objects, nulls or quoted strings keeps its layout. The capture is lazy, which
    // leaves trailing white space outside it: an array of 1 and 2 spread over four lines becomes
    // "[1, 2]", an empty one "[]".
    static const QRegularExpression array(QStringLiteral("\\[\\s*([-0-9.e+,\\s]*?)\\s*\\]"));
    static const QRegularExpression space(QStringLiteral(",\\s+"));
    QString text = QString::fromUtf8(json);
    QString result;
    int last = 0;
    QRegularExpressionMatchIterator it = array.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // `text` is never changed, so the match offsets stay valid; `last` is the end of the
        // previous match, and what lies between is copied as it is.
        result += text.midRef(last, match.capturedStart() - last);
        result += QLatin1Char('[') + match.captured(1).replace(space, QStringLiteral(", ")) + QLatin1Char(']');
        last = match.capturedEnd();
    }
    // The tail after the last match, or the whole text when nothing matched.
    result += text.midRef(last);
    return result.toUtf8();
}

} // namespace

RunReport::RunReport(const RunMonitor &monitor, int warmup)
    : m_monitor(monitor)
    , m_warmup(warmup)
{
}

// Takes its values by copy because it sorts them; the caller's order is kept. NaN must not be
// among them, as it has no place in the sort order.
QJsonObject RunReport::statistics(std::vector<double> values)
{
    QJsonObject result;
    result.insert(QStringLiteral("count"), int(values.size()));
    const char *names[] = {"min", "median", "p95", "p99", "max", "mean"};
    if (values.empty()) {
        for (const char *name : names)
            result.insert(QLatin1String(name), QJsonValue(QJsonValue::Null));
        return result;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // The rank counts from 1 and is rounded up: for 50 values, p95 gives 47.5, so rank 48 and
    // index 47, and p99 gives rank 50, the maximum. The lower bound of 1 keeps the index from
    // wrapping below zero.
    const auto nearestRank = [&values, n](double percent) {
        const size_t rank = size_t(std::ceil(percent / 100.0 * double(n)));
        return values[std::max<size_t>(rank, 1) - 1];
    };
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    result.insert(QStringLiteral("min"), values.front());
    result.insert(QStringLiteral("median"), median);
    result.insert(QStringLiteral("p95"), nearestRank(95.0));
    result.insert(QStringLiteral("p99"), nearestRank(99.0));
    result.insert(QStringLiteral("max"), values.back());
    result.insert(QStringLiteral("mean"), std::accumulate(values.begin(), values.end(), 0.0) / double(n));
    return result;
}

void RunReport::setFrameBudget(double budgetMs, double refreshRateHz)
{
    m_budgetMs = budgetMs;
    m_refreshRateHz = refreshRateHz;
}

// The empty name also serves as a signal: toJson() does not count such a frame by method, and
// writeLog() leaves its last column blank.
QString RunReport::timerTypeName(int type)
{
    switch (type) {
    case 1: return QStringLiteral("trivial");
    case 2: return QStringLiteral("arb");
    case 3: return QStringLiteral("ext");
    default: return QString();
    }
}

// An unknown name comes back unchanged, and so does an empty one, which summary() relies on to say
// that no method measured.
QString RunReport::timerTypeDescription(const QString &name)
{
    if (name == QLatin1String("trivial"))
        return QStringLiteral("CPU clock + glFinish");
    if (name == QLatin1String("arb"))
        return QStringLiteral("ARB timer query");
    if (name == QLatin1String("ext"))
        return QStringLiteral("EXT timer query");
    return name;
}

QJsonObject RunReport::toJson(const QJsonObject &extra) const
{
    const std::vector<RunMonitor::Frame> &frames = m_monitor.frames();
    std::vector<double> renderTimes;
    std::vector<double> intervals;
    int failed = 0;
    int overBudget = 0;
    int longFrames = 0;
    QJsonObject byTimerType;
    QString lastTimerType;
    // The start is clamped to the number of frames: with a warm-up of 60 and 40 frames recorded,
    // the loop starts at 40 and ends at once, leaving every statistic null.
    for (size_t i = size_t(std::min<qint64>(m_warmup, qint64(frames.size()))); i < frames.size(); ++i) {
        // -1 and 0 are measurements that failed, not frames that took no time.
        if (frames[i].renderTime <= 0)
            ++failed;
        else
            renderTimes.push_back(double(frames[i].renderTime) / 1e6);
        // Judged apart from the render time: a frame whose measurement failed still counts for
        // pacing. A negative interval is an unknown one.
        const qint64 interval = m_monitor.frameInterval(i);
        if (interval >= 0) {
            const double ms = double(interval) / 1e6;
            intervals.push_back(ms);
            // Each comparison adds 0 or 1, and both are strict. With a budget of 16 ms, an
            // interval of 16 counts in neither, 20 only as over budget, and 40 in both.
            overBudget += ms > m_budgetMs;
            longFrames += ms > 2 * m_budgetMs;
        }
        const QString type = timerTypeName(frames[i].timerType);
        if (!type.isEmpty()) {
            // A method not seen before reads as 0, so its first frame sets it to 1.
            byTimerType.insert(type, byTimerType.value(type).toInt() + 1);
            lastTimerType = type;
        }
    }
    const double intervalSum = std::accumulate(intervals.begin(), intervals.end(), 0.0);
    // Frames over total time, not the mean of per-frame rates: intervals of 10 and 30 ms give 2 *
    // 1000 / 40 = 50 fps. Null without any time to divide by.
    const QJsonValue fps = intervalSum > 0 ? QJsonValue(double(intervals.size()) * 1000.0 / intervalSum) : QJsonValue();

    std::vector<double> cpu;
    for (const RunMonitor::CpuSample &sample : m_monitor.cpuSamples()) {
        // A sample counts once the warm-up's frames had been reached: with a warm-up of 60, one
        // taken at frame count 59 is dropped and one at 60 is kept.
        if (sample.frameCount >= m_warmup)
            cpu.push_back(sample.percent);
    }
    QJsonObject cpuStats = statistics(cpu);
    QJsonObject cpuUsage;
    cpuUsage.insert(QStringLiteral("samples"), cpuStats.value(QStringLiteral("count")));
    cpuUsage.insert(QStringLiteral("mean"), cpuStats.value(QStringLiteral("mean")));
    cpuUsage.insert(QStringLiteral("max"), cpuStats.value(QStringLiteral("max")));
    cpuUsage.insert(QStringLiteral("processors"), m_monitor.processorCount());
    // Every sample, warm-up included, for whoever draws or compares runs over time.
    QJsonArray cpuTimes;
    // The three arrays run in parallel: the same index in each belongs to the same sample.
    QJsonArray cpuFrames;
    QJsonArray cpuPercent;
    for (const RunMonitor::CpuSample &sample : m_monitor.cpuSamples()) {
        // A sample is placed at the time of the last frame it had seen: a frame count of 5 takes
        // the time of index 4. A count of 0 gives index -1 and so time 0, and a count beyond the
        // stored frames is cut to the last one.
        const int last = std::min<int>(sample.frameCount, int(frames.size())) - 1;
        cpuTimes.append(last >= 0 ? frames[size_t(last)].elapsedMs : 0.0);
        cpuFrames.append(sample.frameCount);
        cpuPercent.append(sample.percent);
    }
    QJsonObject cpuSamples;
    cpuSamples.insert(QStringLiteral("elapsedMs"), cpuTimes);
    cpuSamples.insert(QStringLiteral("frameCount"), cpuFrames);
    cpuSamples.insert(QStringLiteral("percent"), cpuPercent);

    const RunMonitor::GlInfo info = m_monitor.glInfo();
    QJsonObject gl;
    // Null, not an empty string, while the GL details are unknown.
    gl.insert(QStringLiteral("renderer"), info.known ? QJsonValue(info.renderer) : QJsonValue());
    gl.insert(QStringLiteral("version"), info.known ? QJsonValue(info.version) : QJsonValue());
    QJsonObject extensions;
    extensions.insert(QStringLiteral("GL_ARB_timer_query"), info.arbTimerQuery);
    extensions.insert(QStringLiteral("GL_EXT_timer_query"), info.extTimerQuery);
    gl.insert(QStringLiteral("timerQueryExtensions"), extensions);

    // Inserting replaces, so where `extra` has a member of the same name, the value computed here
    // wins.
    QJsonObject report = extra;
    report.insert(QStringLiteral("frames"), int(frames.size()));
    // Clamped like the loop's start, so that summary() can subtract it from the frame count
    // without going below zero.
    report.insert(QStringLiteral("warmupFrames"), std::min<int>(m_warmup, int(frames.size())));
    report.insert(QStringLiteral("failedFrames"), failed);
    report.insert(QStringLiteral("renderTimeMs"), statistics(std::move(renderTimes)));
    // The method of the last frame after the warm-up that had a named one; earlier frames may have
    // used another, as framesByTimerType shows.
    report.insert(QStringLiteral("timerTypeInForce"), lastTimerType.isEmpty() ? QJsonValue() : QJsonValue(lastTimerType));
    report.insert(QStringLiteral("framesByTimerType"), byTimerType);
    report.insert(QStringLiteral("fps"), fps);
    // The vector is moved away here, so whatever needs the intervals, as fps does, has to be
    // computed before.
    report.insert(QStringLiteral("frameIntervalMs"), statistics(std::move(intervals)));
    report.insert(QStringLiteral("frameBudgetMs"), m_budgetMs);
    report.insert(QStringLiteral("refreshRateHz"), m_refreshRateHz);
    report.insert(QStringLiteral("framesOverBudget"), overBudget);
    report.insert(QStringLiteral("longFrames"), longFrames);
    report.insert(QStringLiteral("cpuUsagePercent"), cpuUsage);
    report.insert(QStringLiteral("cpuSamples"), cpuSamples);
    report.insert(QStringLiteral("gl"), gl);
    return report;
}

void RunReport::writeLog(QIODevice *device) const
{
    QTextStream out(device);
    out << "frame,elapsed_ms,render_time_ns,interval_ns,timer_type\n";
    const std::vector<RunMonitor::Frame> &frames = m_monitor.frames();
    for (size_t i = 0; i < frames.size(); ++i) {
        const RunMonitor::Frame &frame = frames[i];
        // The render time goes out raw, so a failed measurement stays visible as its -1 or 0.
        out << frame.number << ',' << QString::number(frame.elapsedMs, 'f', 3) << ',' << frame.renderTime << ',';
        // An unknown interval leaves its field empty but keeps the commas, so each row has five
        // columns, as in "1,16.500,2000000,,arb".
        const qint64 interval = m_monitor.frameInterval(i);
        if (interval >= 0)
            out << interval;
        out << ',' << timerTypeName(frame.timerType) << '\n';
    }
}

QString RunReport::summary(const QJsonObject &report)
{
    // Tells null from zero: a statistic without values prints as "n/a", where converting it
    // straight to a number would show 0.
    const auto number = [](const QJsonValue &value, int decimals, const char *unit) {
        return value.isDouble() ? QString::number(value.toDouble(), 'f', decimals) + QLatin1String(unit)
                                : QStringLiteral("n/a");
    };
    const QJsonObject render = report.value(QStringLiteral("renderTimeMs")).toObject();
    const QJsonObject interval = report.value(QStringLiteral("frameIntervalMs")).toObject();
    const QJsonObject cpu = report.value(QStringLiteral("cpuUsagePercent")).toObject();
    const double budget = report.value(QStringLiteral("frameBudgetMs")).toDouble();
    const int warmup = report.value(QStringLiteral("warmupFrames")).toInt();
    const int frames = report.value(QStringLiteral("frames")).toInt();
    const QString loop = report.value(QStringLiteral("renderLoop")).toString();

    QString method = timerTypeDescription(report.value(QStringLiteral("timerTypeInForce")).toString());
    if (method.isEmpty())
        method = QStringLiteral("no method");
    // The requested method is not computed by toJson(); it is found only if the extra members
    // carried it.
    const QString requested = report.value(QStringLiteral("timerType")).toString();
    if (requested == QLatin1String("automatic"))
        method += QStringLiteral(" (automatic)");

    QString text;
    QTextStream out(&text);
    // A scene's run names the scene, a program's run the program.
    const QString ran = report.value(report.contains(QStringLiteral("scene")) ? QStringLiteral("scene") : QStringLiteral("program")).toString();
    out << "perfoverlay: " << QFileInfo(ran).fileName() << ", "
        << frames - warmup << " frames measured after " << warmup << " warm-up frames"
        << (loop.isEmpty() ? QString() : QStringLiteral(", %1 render loop").arg(loop)) << '\n';
    // The line appears only for a report that has this member.
    const QJsonObject window = report.value(QStringLiteral("sceneWindow")).toObject();
    if (!window.isEmpty())
        out << "  window       \"" << window.value(QStringLiteral("title")).toString() << "\": number "
            << window.value(QStringLiteral("index")).toInt() << " of the " << window.value(QStringLiteral("of")).toInt()
            << " windows the scene made\n";
    out << "  frame rate   " << number(report.value(QStringLiteral("fps")), 1, " fps")
        << "; frame interval p99 " << number(interval.value(QStringLiteral("p99")), 1, " ms") << "; "
        << report.value(QStringLiteral("framesOverBudget")).toInt() << " over the "
        << QString::number(budget, 'f', 1) << " ms budget, " << report.value(QStringLiteral("longFrames")).toInt()
        << " over twice it\n";
    out << "  render time  median " << number(render.value(QStringLiteral("median")), 2, " ms") << ", p95 "
        << number(render.value(QStringLiteral("p95")), 2, " ms") << ", p99 "
        << number(render.value(QStringLiteral("p99")), 2, " ms") << ", by " << method << '\n';
    out << "  CPU usage    " << number(cpu.value(QStringLiteral("mean")), 0, " %") << " of "
        << cpu.value(QStringLiteral("processors")).toInt() << " CPUs on average, at most "
        << number(cpu.value(QStringLiteral("max")), 0, " %") << '\n';
    out.flush();
    return text;
}

QJsonObject RunReport::overlayState(const QQuickItem *overlay)
{
    QJsonObject state = geometry(overlay);
    state.insert(QStringLiteral("compact"), overlay->property("compact").toBool());
    state.insert(QStringLiteral("scale"), overlay->property("contentScale").toDouble());
    // Whether all of it lies inside the window.
    if (const QQuickItem *root = overlay->window() ? overlay->window()->contentItem() : nullptr) {
        // Mapped with its transforms, so a scaled overlay is judged by the area it covers.
        // Touching the window's edge still counts as inside. Without a window the key is left out.
        const QRectF shown = overlay->mapRectToScene(QRectF(0, 0, overlay->width(), overlay->height()));
        state.insert(QStringLiteral("inWindow"), QRectF(0, 0, root->width(), root->height()).contains(shown));
    }
    for (const char *name : {"renderTimeGraph", "cpuGraph"}) {
        // A graph property that is missing or null adds no key.
        if (auto *graph = overlay->property(name).value<QQuickItem *>())
            state.insert(QLatin1String(name), graphState(graph));
    }
    return state;
}

// Goes by the thread seen rendering; the environment is consulted only for the GUI thread, where
// any value but "windows" is reported as basic.
QString RunReport::renderLoopName(RunMonitor::RenderThread thread)
{
    switch (thread) {
    case RunMonitor::RenderThread::OwnThread:
        return QStringLiteral("threaded");
    case RunMonitor::RenderThread::GuiThread:
        // Both single-threaded loops render on the GUI thread; only the request tells them apart.
        return qEnvironmentVariable("QSG_RENDER_LOOP") == QLatin1String("windows") ? QStringLiteral("windows")
                                                                                    : QStringLiteral("basic");
    case RunMonitor::RenderThread::Unknown:
        break;
    }
    return QString();
}

QByteArray RunReport::toText(const QJsonObject &report)
{
    // The indented form puts each array element on its own line, so the number arrays are joined
    // afterwards; the values stay the same.
    return compactNumberArrays(QJsonDocument(report).toJson(QJsonDocument::Indented));
}
