/*
 * Condenses a running RunMonitor into a few figures and carries them as text. The figures are
 * sampled from the frames the monitor still keeps, written as one space-separated status, parsed
 * back from it, and worded as a progress line for a terminal. The writer and the parser must agree
 * on the number and order of the fields.
 */
#include "runprogress.h"

#include "runmonitor.h"
#include "samplestatistics.h"

#include <QtCore/QList>

#include <vector>

namespace {

// The stretch the current frame rate and render times are taken over.
constexpr double recentMs = 1000;

} // namespace

RunProgress RunProgress::of(const RunMonitor &monitor)
{
    RunProgress progress;
    const size_t count = size_t(monitor.frameCount());
    progress.frames = int(count);
    progress.elapsedMs = monitor.elapsedMs();
    // The last second's frames, as far as the monitor still keeps them.
    const size_t oldest = count > RunMonitor::retainedFrames ? count - RunMonitor::retainedFrames : 0;
    std::vector<double> renderTimes;
    size_t first = count;
    // Walks back from the newest frame and stops at the first one older than the stretch, which
    // relies on elapsed times never decreasing with the index.
    while (first > oldest && monitor.frame(first - 1).elapsedMs >= progress.elapsedMs - recentMs) {
        --first;
        // A frame without a positive render time still counts towards the frame rate, only not
        // towards the median.
        if (monitor.frame(first).renderTime > 0)
            renderTimes.push_back(double(monitor.frame(first).renderTime) / 1e6);
    }
    const size_t recent = count - first;
    if (recent >= 2) {
        const double span = monitor.frame(count - 1).elapsedMs - monitor.frame(first).elapsedMs;
        // Frames bound one interval fewer than their number: 31 frames spanning 500 ms give 30 *
        // 1000 / 500 = 60 fps. Frames received at the same instant would divide by zero.
        if (span > 0)
            progress.fps = double(recent - 1) * 1000.0 / span;
    }
    if (!renderTimes.empty())
        progress.medianMs = SampleStatistics(std::move(renderTimes)).median;
    return progress;
}

QByteArray RunProgress::toStatus() const
{
    return QByteArray::number(frames) + ' ' + QByteArray::number(elapsedMs, 'f', 0) + ' ' + QByteArray::number(fps, 'f', 2)
            + ' ' + QByteArray::number(medianMs, 'f', 3);
}

bool RunProgress::fromStatus(const QByteArray &text, RunProgress *progress)
{
    const QList<QByteArray> fields = text.split(' ');
    if (fields.size() != 4)
        return false;
    bool ok[4] = {};
    // Parsed into a local first, so that a malformed field leaves the caller's progress untouched.
    RunProgress read;
    read.frames = fields.at(0).toInt(&ok[0]);
    read.elapsedMs = fields.at(1).toDouble(&ok[1]);
    read.fps = fields.at(2).toDouble(&ok[2]);
    read.medianMs = fields.at(3).toDouble(&ok[3]);
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3])
        return false;
    *progress = read;
    return true;
}

QString RunProgress::line(int frameLimit, int durationMs) const
{
    QString text = frameLimit > 0 ? QStringLiteral("%1/%2 frames").arg(frames).arg(frameLimit)
                                  : QStringLiteral("%1 %2").arg(frames).arg(frames == 1 ? QStringLiteral("frame") : QStringLiteral("frames"));
    text += QStringLiteral(", %1 s").arg(QString::number(elapsedMs / 1000, 'f', 1));
    if (durationMs > 0)
        text += QStringLiteral(" of %1 s").arg(QString::number(durationMs / 1000.0, 'g', 4));
    text += fps >= 0 ? QStringLiteral(", %1 fps").arg(QString::number(fps, 'f', 1)) : QStringLiteral(", no frame in the last second");
    if (medianMs >= 0)
        text += QStringLiteral(", render median %1 ms").arg(QString::number(medianMs, 'f', 2));
    return text + QStringLiteral("; Ctrl+C to stop");
}
