// What reading runs back costs as runs grow: `perfoverlay compare` and a plot of one run, each
// in a child process of its own, timed and with its peak resident set.
//
// bench_results --make FRAMES REPORT LOG [SEED]   writes a made-up run of FRAMES frames
// (with TVX_BENCH_STAGES=1 set, its log has each frame's stages as the basic loop gives them,
// six; with TVX_BENCH_STAGES=8, all eight as the threaded loop gives them)
// bench_results --draw REPORT PLOT                draws one run (the child of the plot figures)
#include "childpeak.h"
#include "runplot.h"
#include "runrecord.h"
#include "syntheticrun.h"

#include <benchmark/benchmark.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>


namespace {

const char *self = nullptr;

bool quick()
{
    return !qEnvironmentVariableIsEmpty("TVX_BENCH_QUICK");
}

// The made-up pairs, made once per length and kept for the process's life.
class Runs
{
public:
    // The base and new report of `frames` frames, or empty strings when they cannot be written;
    // their logs have each frame's stages: none, six (the basic loop's) or eight.
    std::pair<QString, QString> pair(int frames, int stages = 0)
    {
        const std::pair<int, int> key(frames, stages);
        auto it = m_pairs.find(key);
        if (it != m_pairs.end())
            return it->second;
        std::pair<QString, QString> reports;
        QString error;
        for (const unsigned seed : {1u, 2u}) {
            SyntheticRun run;
            run.frames = frames;
            run.seed = seed;
            run.renderMs = seed == 1 ? 4 : 4.2;
            run.stages = stages > 0;
            run.threaded = stages == 8;
            const QString stem = m_dir.filePath(QStringLiteral("%1-%2%3").arg(frames).arg(seed).arg(stages ? QStringLiteral("-stages%1").arg(stages) : QString()));
            if (!run.write(stem + QStringLiteral(".json"), stem + QStringLiteral(".csv"), &error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return {};
            }
            (seed == 1 ? reports.first : reports.second) = stem + QStringLiteral(".json");
        }
        return m_pairs[key] = reports;
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    std::map<std::pair<int, int>, std::pair<QString, QString>> m_pairs;
};

Runs *runs()
{
    static Runs instance;
    return &instance;
}

void report(benchmark::State &state, const ChildPeak &child, int frames)
{
    state.SetIterationTime(child.seconds);
    state.counters["peakMB"] = child.peakBytes / 1e6;
    state.counters["peakMiB"] = child.peakBytes / double(1 << 20);
    state.counters["seconds"] = child.seconds;
    state.counters["usPerFrame"] = child.seconds * 1e6 / frames;
}

void BM_Compare(benchmark::State &state, int stages)
{
    const int frames = int(state.range(0));
    const auto [base, next] = runs()->pair(frames, stages);
    if (base.isEmpty()) {
        state.SkipWithError("cannot write the runs");
        return;
    }
    // Whatever columns the logs have, ten million frames a run compare within these.
    if (frames >= 10000000)
        state.SetLabel("seconds<=10;peakMiB<=400");
    for (auto _ : state) {
        const ChildPeak child = ChildPeak::run({TVX_PERFOVERLAY, "compare", "--format", "json", base.toStdString(), next.toStdString()});
        if (child.exitCode != 0) {
            state.SkipWithError("compare failed");
            return;
        }
        report(state, child, 2 * frames);
    }
}

void BM_Plot(benchmark::State &state, bool svg, bool stages)
{
    const int frames = int(state.range(0));
    const QString base = runs()->pair(frames, stages ? 6 : 0).first;
    if (base.isEmpty()) {
        state.SkipWithError("cannot write the runs");
        return;
    }
    const QString format = svg ? QStringLiteral("svg") : QStringLiteral("png");
    const QString plot = runs()->path(QStringLiteral("plot-%1%2.%3").arg(frames).arg(stages ? QStringLiteral("-stages") : QString(), format));
    for (auto _ : state) {
        const ChildPeak child = ChildPeak::run({self, "--draw", base.toStdString(), plot.toStdString()});
        if (child.exitCode != 0) {
            state.SkipWithError("drawing failed");
            return;
        }
        report(state, child, frames);
        state.counters["outputKB"] = double(QFileInfo(plot).size()) / 1e3;
    }
}

void registerBenchmarks()
{
    std::vector<int64_t> lengths{10000, 100000};
    if (!quick())
        lengths.insert(lengths.end(), {1000000, 10000000});
    // Logs with each frame's stages after those without, which are as they were.
    for (const bool stages : {false, true}) {
        for (const int64_t frames : lengths)
            benchmark::RegisterBenchmark(stages ? "CompareStages" : "Compare", BM_Compare, stages ? 6 : 0)
                    ->Arg(frames)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
        for (const bool svg : {false, true}) {
            for (const int64_t frames : lengths)
                benchmark::RegisterBenchmark(svg ? (stages ? "PlotSvgStages" : "PlotSvg") : (stages ? "PlotPngStages" : "PlotPng"), BM_Plot, svg, stages)
                        ->Arg(frames)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
        }
    }
    // All eight stages, as the threaded loop logs them.
    for (const int64_t frames : lengths)
        benchmark::RegisterBenchmark("CompareEightStages", BM_Compare, 8)
                ->Arg(frames)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}

int draw(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "minimal:enable_fonts");
    QGuiApplication app(argc, argv);
    RunRecord run;
    run.setStagesKept(RunPlot::stagesDrawn());
    QString error;
    if (!RunRecord::load(QString::fromLocal8Bit(argv[2]), QString(), &run, &error)
            || !RunPlot({&run}, {}).write(QString::fromLocal8Bit(argv[3]), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

int make(int argc, char **argv)
{
    SyntheticRun run;
    run.frames = std::atoi(argv[2]);
    if (argc > 5)
        run.seed = unsigned(std::atoi(argv[5]));
    run.stages = !qEnvironmentVariableIsEmpty("TVX_BENCH_STAGES");
    run.threaded = qgetenv("TVX_BENCH_STAGES") == "8";
    QString error;
    if (!run.write(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    self = argv[0];
    if (argc >= 4 && qstrcmp(argv[1], "--draw") == 0)
        return draw(argc, argv);
    if (argc >= 5 && qstrcmp(argv[1], "--make") == 0)
        return make(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    registerBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
