/*
 * Makes up a run frame by frame from a seeded random generator, writing the frames as rows of a
 * CSV log and gathering the same values in memory for a JSON report. One loop feeds both outputs,
 * so the report's counts and summaries rest on the numbers that went into the rows. Frames of the
 * warm-up are in the log but in none of the summaries. The report comes last and names the log by
 * its absolute path; a failed write of the rows returns before the report is opened.
 */
#include "syntheticrun.h"

#include "reportformat.h"
#include "runreport.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>

#include <charconv>
#include <cstring>
#include <random>
#include <vector>

using namespace ReportFormat;

namespace {

// Appends `value` and a comma.
template<typename T>
char *field(char *out, T value)
{
    // The 32 bytes are a promise to to_chars, not a check of the buffer: the caller keeps the
    // room. No terminating zero is written, so the returned pointer is where the row goes on.
    out = std::to_chars(out, out + 32, value).ptr;
    *out++ = ',';
    return out;
}

} // namespace

bool SyntheticRun::write(const QString &reportPath, const QString &logPath, QString *error) const
{
    QFile log(logPath);
    if (!log.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(logPath, log.errorString());
        return false;
    }
    // The engine is shared by the draws below, so their order matters: with `stages` the GUI draw
    // comes between two frames' render times, and the same seed then gives other times from the
    // second frame on.
    std::mt19937_64 random(seed);
    // Render times skewed to the slow side, as a scene's are; intervals near the refresh.
    std::gamma_distribution<double> render(8.0, renderMs / 8.0);
    // Shape 8 times scale renderMs / 8 gives a mean of renderMs. The jitter's deviation is a
    // twentieth of the interval, 0.83 ms at 16.67 ms.
    std::normal_distribution<double> jitter(0.0, intervalMs / 20.0);

    std::vector<double> renderTimes;
    std::vector<double> intervals;
    renderTimes.reserve(size_t(std::max(frames - warmupFrames, 0)));
    intervals.reserve(renderTimes.capacity());
    int failed = 0;
    int overBudget = 0;
    int longFrames = 0;
    QJsonArray cpuTimes;
    QJsonArray cpuFrames;
    QJsonArray cpuPercent;
    double nextSampleMs = 500;

    QStringList columns{Column::frame, Column::elapsedMs, Column::renderTimeNs, Column::intervalNs, Column::timerType};
    if (stages)
        columns += QStringList{Column::guiNs, Column::polishNs, Column::animationsNs, Column::blockedNs,
                               Column::syncNs, Column::renderNs, Column::swapNs, Column::waitNs};
    QByteArray text = columns.join(QLatin1Char(',')).toLatin1() + '\n';
    // gui, polish, animations, blocked, sync, render, swap, wait: after the warm-up, for the report.
    std::vector<double> stageTimes[8];
    std::gamma_distribution<double> gui(4.0, 1.5 / 4.0);
    // Rows are formatted straight into this megabyte. It is flushed between rows once fewer than
    // 256 bytes are left, so a row has to fit in 256 bytes.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    char *out = chunk.data();
    qint64 elapsedNs = 0;
    for (int frame = 1; frame <= frames; ++frame) {
        // Kept at 1000 ns or more, because 0 is how a failed measurement is written.
        qint64 ns = std::max<qint64>(qint64(render(random) * 1e6), 1000);
        // Now and then a long frame.
        if (frame % 997 == 0)
            ns *= 6;
        if (failedEvery > 0 && frame % failedEvery == 0)
            ns = 0;
        // The first frame has no interval: -1 leaves its field empty. The frame after a long one,
        // such as 998, has its own render time added.
        const qint64 interval = frame == 1 ? -1 : std::max<qint64>(qint64((intervalMs + jitter(random)) * 1e6), 0) + (frame % 997 == 1 ? ns : 0);
        if (interval > 0)
            elapsedNs += interval;
        const double elapsedMs = double(elapsedNs) / 1e6;
        if (frame > warmupFrames) {
            if (ns <= 0)
                ++failed;
            else
                renderTimes.push_back(double(ns) / 1e6);
            if (interval >= 0) {
                const double ms = double(interval) / 1e6;
                intervals.push_back(ms);
                overBudget += ms > intervalMs;
                longFrames += ms > 2 * intervalMs;
            }
        }
        // The threshold moves by 500 from its last value, not from the frame's time, so samples
        // keep to the half seconds without drifting.
        if (elapsedMs >= nextSampleMs) {
            cpuTimes.append(elapsedMs);
            cpuFrames.append(frame);
            cpuPercent.append(10 + (frame % 7));
            nextSampleMs += 500;
        }
        out = field(out, frame);
        out = std::to_chars(out, out + 32, elapsedMs, std::chars_format::fixed, 3).ptr;
        *out++ = ',';
        out = field(out, ns);
        if (interval >= 0)
            out = std::to_chars(out, out + 32, interval).ptr;
        // The leading comma ends the interval's field, empty or not. No comma follows, so the
        // stages below put theirs in front of each value.
        memcpy(out, ",trivial", 8);
        out += 8;
        if (stages) {
            // The GUI thread's work and polish, synchronisation, rendering (on the CPU, the
            // render time's), the swap, and the rest of the interval waiting.
            const qint64 polish = 200000 + frame % 50 * 1000;
            const qint64 guiWork = qint64(gui(random) * 1e6) + polish;
            const qint64 sync = 800000 + frame % 13 * 10000;
            const qint64 rendered = std::max<qint64>(ns, 0);
            const qint64 swap = 300000 + frame % 7 * 5000;
            // Polish is already inside guiWork and is not taken off twice. The clamp gives 0 for
            // an overlong frame and for the first, whose interval is -1.
            const qint64 wait = std::max<qint64>(interval - guiWork - sync - rendered - swap, 0);
            // The threaded loop's: animations advanced, and the GUI thread held for the sync.
            const qint64 animations = threaded ? 50000 + frame % 17 * 2000 : -1;
            const qint64 blocked = threaded ? sync + frame % 5 * 1000 : -1;
            const qint64 values[] = {guiWork, polish, animations, blocked, sync, rendered, swap, wait};
            for (const qint64 value : values) {
                *out++ = ',';
                if (value >= 0)
                    out = std::to_chars(out, out + 32, value).ptr;
            }
            if (frame > warmupFrames) {
                // Stages at -1 leave their vectors empty, and the report then has no summary for
                // them.
                for (int i = 0; i < 8; ++i) {
                    if (values[i] >= 0)
                        stageTimes[i].push_back(double(values[i]) / 1e6);
                }
            }
        }
        *out++ = '\n';
        if (out - chunk.data() > chunk.size() - 256 || frame == frames) {
            text.append(chunk.constData(), int(out - chunk.data()));
            out = chunk.data();
            if (log.write(text) != text.size()) {
                *error = QStringLiteral("cannot write %1: %2").arg(logPath, log.errorString());
                return false;
            }
            text.clear();
        }
    }
    // Without frames the loop never flushed, and the header still waits in `text`.
    if (frames == 0)
        log.write(text);
    log.close();

    double intervalSum = 0;
    for (const double ms : intervals)
        intervalSum += ms;
    QJsonObject report;
    report.insert(Key::formatVersion, ReportFormat::version);
    report.insert(Key::mode, Mode::scene);
    report.insert(Key::target, QStringLiteral("/synthetic/scene.qml"));
    report.insert(Key::timerType, QStringLiteral("trivial"));
    report.insert(Key::timerTypeInForce, QStringLiteral("trivial"));
    report.insert(Key::renderLoop, stages && threaded ? QStringLiteral("threaded") : QStringLiteral("basic"));
    report.insert(Key::log, QFileInfo(logPath).absoluteFilePath());
    report.insert(Key::frames, frames);
    report.insert(Key::warmupFrames, std::min(warmupFrames, frames));
    report.insert(Key::failedFrames, failed);
    report.insert(Key::renderTimeMs, RunReport::statistics(std::move(renderTimes)));
    // Worked out before the next line but one moves `intervals` away. Three intervals of 20 ms
    // give 3 * 1000 / 60 = 50; none give null.
    report.insert(Key::fps, intervalSum > 0 ? QJsonValue(double(intervals.size()) * 1000.0 / intervalSum) : QJsonValue());
    report.insert(Key::frameIntervalMs, RunReport::statistics(std::move(intervals)));
    report.insert(Key::frameBudgetMs, intervalMs);
    report.insert(Key::refreshRateHz, 1000.0 / intervalMs);
    report.insert(Key::framesOverBudget, overBudget);
    report.insert(Key::longFrames, longFrames);
    QJsonObject cpu;
    cpu.insert(Cpu::samples, cpuPercent.size());
    // The samples run from 10 to 16, so the mean and maximum are fixed figures of that range.
    cpu.insert(Cpu::mean, 13);
    cpu.insert(Cpu::max, 16);
    cpu.insert(Cpu::processors, 4);
    report.insert(Key::cpuUsagePercent, cpu);
    QJsonObject samples;
    samples.insert(CpuSamples::elapsedMs, cpuTimes);
    samples.insert(CpuSamples::frameCount, cpuFrames);
    samples.insert(CpuSamples::percent, cpuPercent);
    report.insert(Key::cpuSamples, samples);
    if (stages) {
        QJsonObject summaries;
        const QLatin1String names[] = {Stage::gui, Stage::polish, Stage::animations, Stage::blocked,
                                       Stage::sync, Stage::render, Stage::swap, Stage::wait};
        for (int i = 0; i < 8; ++i) {
            if (!stageTimes[i].empty())
                summaries.insert(names[i], RunReport::statistics(std::move(stageTimes[i])));
        }
        report.insert(Key::stagesMs, summaries);
    }

    QFile file(reportPath);
    const QByteArray json = QJsonDocument(report).toJson();
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(reportPath, file.errorString());
        return false;
    }
    return true;
}
