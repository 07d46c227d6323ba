// A long run at full rate, with its log and report written: the runner's resident set over
// time, which stays flat once the run has warmed up whatever its length.
//
// TVX_BENCH_SOAK_SECONDS sets the run's length (default 600; a few seconds with
// TVX_BENCH_QUICK); TVX_BENCH_SOAK_SCENE the scene (default one that costs little, for the most
// frames); TVX_BENCH_PERFOVERLAY another runner, for one to compare with. The resident set is printed every 30 s on standard error, and reported as counters:
// after the warm-up (the first sixth of the run), at the end, its peak, and its growth per
// minute after the warm-up (a least-squares fit).
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

bool quick()
{
    return !qEnvironmentVariableIsEmpty("TVX_BENCH_QUICK");
}

int soakSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("TVX_BENCH_SOAK_SECONDS", &ok);
    if (ok && seconds > 0)
        return seconds;
    return quick() ? 4 : 600;
}

// VmRSS of `pid` in bytes, 0 once it is gone.
double residentBytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() * 1024;
    }
    return 0;
}

// Bytes per second of the points' least-squares line.
double slope(const std::vector<std::pair<double, double>> &points)
{
    if (points.size() < 2)
        return 0;
    double t = 0;
    double v = 0;
    for (const auto &[seconds, bytes] : points) {
        t += seconds;
        v += bytes;
    }
    t /= double(points.size());
    v /= double(points.size());
    double covariance = 0;
    double variance = 0;
    for (const auto &[seconds, bytes] : points) {
        covariance += (seconds - t) * (bytes - v);
        variance += (seconds - t) * (seconds - t);
    }
    return variance > 0 ? covariance / variance : 0;
}

void BM_Soak(benchmark::State &state)
{
    const int seconds = int(state.range(0));
    const QString scene = qEnvironmentVariableIsEmpty("TVX_BENCH_SOAK_SCENE") ? QStringLiteral(TVX_BENCH_SOAK_SCENE)
                                                                               : qEnvironmentVariable("TVX_BENCH_SOAK_SCENE");
    const double warmup = seconds / 6.0;
    const double every = quick() ? 0.5 : 5.0;
    for (auto _ : state) {
        QTemporaryDir dir;
        QProcess runner;
        runner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        runner.setStandardOutputFile(QProcess::nullDevice());
        runner.start(qEnvironmentVariableIsEmpty("TVX_BENCH_PERFOVERLAY") ? QStringLiteral(TVX_PERFOVERLAY)
                                                                           : qEnvironmentVariable("TVX_BENCH_PERFOVERLAY"),
                     // At full rate: every frame asks for the next.
                     {QStringLiteral("--quiet"), QStringLiteral("--continuous"), QStringLiteral("--duration"), QString::number(seconds * 1000),
                      QStringLiteral("--log"), dir.filePath(QStringLiteral("log.csv")), QStringLiteral("--report"),
                      dir.filePath(QStringLiteral("report.json")), scene});
        if (!runner.waitForStarted()) {
            state.SkipWithError("cannot start perfoverlay");
            return;
        }
        QElapsedTimer clock;
        clock.start();
        std::vector<std::pair<double, double>> afterWarmup;
        double warm = 0;
        double peak = 0;
        double last = 0;
        double nextPrint = 0;
        while (!runner.waitForFinished(int(every * 1000))) {
            const double t = double(clock.elapsed()) / 1e3;
            const double rss = residentBytes(runner.processId());
            if (rss <= 0)
                continue;
            last = rss;
            peak = std::max(peak, rss);
            if (t >= warmup) {
                if (afterWarmup.empty())
                    warm = rss;
                afterWarmup.emplace_back(t, rss);
            }
            if (t >= nextPrint) {
                std::fprintf(stderr, "soak: %6.1f s  RSS %7.2f MB\n", t, rss / 1e6);
                nextPrint = t + (quick() ? 1.0 : 30.0);
            }
        }
        if (runner.exitStatus() != QProcess::NormalExit || runner.exitCode() != 0) {
            state.SkipWithError("perfoverlay failed");
            return;
        }
        QFile reportFile(dir.filePath(QStringLiteral("report.json")));
        reportFile.open(QIODevice::ReadOnly);
        const QJsonObject report = QJsonDocument::fromJson(reportFile.readAll()).object();
        const double frames = report.value(QStringLiteral("frames")).toDouble();
        state.SetIterationTime(double(clock.elapsed()) / 1e3);
        state.counters["frames"] = frames;
        state.counters["fps"] = report.value(QStringLiteral("fps")).toDouble();
        state.counters["logMB"] = double(QFile(dir.filePath(QStringLiteral("log.csv"))).size()) / 1e6;
        state.counters["warmRssMB"] = warm / 1e6;
        state.counters["endRssMB"] = last / 1e6;
        state.counters["peakRssMB"] = peak / 1e6;
        state.counters["growthKBPerMinute"] = slope(afterWarmup) * 60 / 1e3;
        std::fprintf(stderr, "soak: %.0f frames in %d s; RSS %.2f MB after the warm-up, %.2f MB at the end, peak %.2f MB, "
                             "growth %.1f KB a minute\n",
                     frames, seconds, warm / 1e6, last / 1e6, peak / 1e6, slope(afterWarmup) * 60 / 1e3);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RegisterBenchmark("Soak", BM_Soak)->Arg(soakSeconds())->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
