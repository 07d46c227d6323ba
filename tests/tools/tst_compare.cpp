// Reading runs back: the rank test, the comparison of two reports as the built program gives
// it, and the pictures of the frames.
#include "childpeak.h"
#include "ranktest.h"
#include "reportformat.h"
#include "runplot.h"
#include "runrecord.h"
#include "runreport.h"
#include "samplestatistics.h"
#include "sampleview.h"
#include "syntheticrun.h"

#include "processrun.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>
#include <QtTest/QtTest>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <thread>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// QtTest keeps a data row's cells as QVariant, which takes a std::vector<double> only once the
// type is declared. It stands at file scope, before the first addColumn() or QFETCH that names the
// type.
Q_DECLARE_METATYPE(std::vector<double>)

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
// longRunCompare() reads this. Its comparison runs under a sanitizer too; what is left out there
// is the measurement of memory that follows.
constexpr bool sanitized = false;
#endif

namespace {

using Result = ProcessRun;

// The program's path is a macro fixed when the test is compiled. The tests read exit status, exit
// code, standard output and standard error from the result separately: errors are expected in
// `err`, comparisons in `out`.
Result runProgram(const QStringList &arguments)
{
    return runProcess(QStringLiteral(TVX_PERFOVERLAY), arguments);
}

// Puts the command word first and leaves the rest as given. optionsBeforeCommand() calls
// runProgram() itself, since there the word has to come later.
Result compare(const QStringList &arguments)
{
    return runProgram(QStringList{QStringLiteral("compare")} + arguments);
}

// The built program's `compare` with `arguments`: its exit code and its peak resident set.
ChildPeak comparePeak(const QStringList &arguments)
{
    std::vector<std::string> strings{TVX_PERFOVERLAY, "compare"};
    for (const QString &argument : arguments)
        strings.push_back(argument.toStdString());
    // The first string is the program's path, as ChildPeak::run() asks. Running the program this
    // way, not through runProcess(), is what gives its peak memory; its output is thrown away, so
    // the tests that read output use compare().
    return ChildPeak::run(strings);
}

// WriteOnly empties an existing file first, so a test may write the same name again with other
// contents, as summaryValuesOnly() does with slower.json. A short write returns false.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Builds a whole summary from two figures, in rising order for the values used here. A median of
// 10 and a p99 of 20 give min 5, p95 18, max 30 and mean 11. The order holds while p99 * 0.9 is
// not below the median.
QJsonObject renderStats(double median, double p99)
{
    QJsonObject stats;
    stats.insert(QStringLiteral("count"), 100);
    stats.insert(QStringLiteral("min"), median / 2);
    stats.insert(QStringLiteral("median"), median);
    stats.insert(QStringLiteral("p95"), p99 * 0.9);
    stats.insert(QStringLiteral("p99"), p99);
    stats.insert(QStringLiteral("max"), p99 * 1.5);
    stats.insert(QStringLiteral("mean"), median * 1.1);
    return stats;
}

// A report as the runner writes it, with the keys that matter here.
QJsonObject report(const QString &scene, const QString &method, double median, double p99)
{
    QJsonObject cpu;
    cpu.insert(QStringLiteral("samples"), 0);
    cpu.insert(QStringLiteral("mean"), 10);
    cpu.insert(QStringLiteral("max"), 0);
    QJsonObject result;
    // The run is named under `scene` and there is no formatVersion: the older form, which
    // earlierFormat() turns into the current one. The directory is made up. Two runs count as the
    // same scene by their file name, so it need not match between reports.
    result.insert(QStringLiteral("scene"), QStringLiteral("/somewhere/") + scene);
    result.insert(QStringLiteral("timerType"), method);
    result.insert(QStringLiteral("renderLoop"), QStringLiteral("basic"));
    result.insert(QStringLiteral("frames"), 100);
    result.insert(QStringLiteral("warmupFrames"), 0);
    result.insert(QStringLiteral("failedFrames"), 0);
    result.insert(QStringLiteral("renderTimeMs"), renderStats(median, p99));
    result.insert(QStringLiteral("cpuUsagePercent"), cpu);
    QJsonObject intervals;
    // 100 intervals with 10 frames over the budget make a share of 10 %. summaryValuesOnly()
    // halves this count to change the share while the number of frames stays the same.
    intervals.insert(QStringLiteral("count"), 100);
    result.insert(QStringLiteral("frameIntervalMs"), intervals);
    result.insert(QStringLiteral("framesOverBudget"), 10);
    return result;
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson();
}

// Looks through the comparison's `statistics` array for the full name, such as "renderTimeMs.p99".
// An empty object means the statistic is absent, and several tests check exactly that with
// isEmpty(); reading a value from it gives 0, so a test of a number alone would not tell the two
// apart.
QJsonObject statisticNamed(const QJsonObject &comparison, const QString &name)
{
    for (const QJsonValue &value : comparison.value(QStringLiteral("statistics")).toArray()) {
        if (value.toObject().value(QStringLiteral("name")).toString() == name)
            return value.toObject();
    }
    return QJsonObject();
}

// Compares the three channels one by one and ignores alpha. The callers choose the tolerance by
// what they look at: 2 for flat fills such as the warm-up's shade, 12 for bars and the budget
// line, 60 for thin lines whose pixels are blended with the background.
bool near(QRgb pixel, const QColor &color, int tolerance = 12)
{
    return std::abs(qRed(pixel) - color.red()) <= tolerance && std::abs(qGreen(pixel) - color.green()) <= tolerance
            && std::abs(qBlue(pixel) - color.blue()) <= tolerance;
}

// The mask drops the alpha byte, so 0xff12ab34 prints as #12ab34 in a failure message.
QString describe(QRgb pixel)
{
    return QString::asprintf("#%06x", pixel & 0xffffff);
}

// A run of the demo scene with its `load` set, written where `dir` says; the scene file has the
// same name whatever the load, as a scene being worked on has.
// What the machine gave a running program's threads: their time on a processor and waiting for
// one, each thread's figures as last seen, so that threads gone before the end still count.
class ProcessorShare
{
public:
    // Lists the process's threads under /proc and reads the scheduler's figures of each. A thread
    // may end between the listing and the opening, so a file that does not open is skipped. A
    // process that is already gone gives an empty list, and what was stored before stays.
    void sample(qint64 pid)
    {
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile file(tasks.filePath(task) + QStringLiteral("/schedstat"));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // "<ns on a processor> <ns runnable, waiting for one> <time slices>"
            const QList<QByteArray> fields = file.readAll().split(' ');
            // The figures count from the thread's start, so a new reading replaces the old one;
            // adding them up would count the same time again at each sample. Fewer than two fields
            // means there is nothing to take, and the thread keeps its last values.
            if (fields.size() >= 2)
                m_threads[task.toLongLong()] = {fields.at(0).toLongLong(), fields.at(1).toLongLong()};
        }
    }
    // Nanoseconds waited for a processor for each one run; 0 before any sample.
    double waitPerRun() const
    {
        // Sums over the threads before dividing, so a busy thread weighs more than an idle one.
        // Threads that ran 400 and 100 ms and waited 600 and 400 ms give 1000 / 500 = 2. The test
        // for 0 keeps the division from being made without samples.
        qint64 ran = 0;
        qint64 waited = 0;
        for (const auto &thread : m_threads) {
            ran += thread.second.first;
            waited += thread.second.second;
        }
        return ran > 0 ? double(waited) / ran : 0;
    }

private:
    // Thread id to nanoseconds run and nanoseconds waited, as last read. Nothing is taken out,
    // which is how threads that end early still count.
    std::map<qint64, std::pair<qint64, qint64>> m_threads;
};

// A started program with the paths of what it writes. QProcess cannot be copied and kills a
// program still running when it is destroyed, so a DemoRun is handed on by pointer and has to
// outlive the wait in finishDemo().
struct DemoRun
{
    QString report;
    QString log;
    QProcess process;
    ProcessorShare share;
};

// Starts the program and returns without waiting, so that two runs can go side by side. It returns
// void because a failing QVERIFY is a plain `return`: that leaves this helper alone, and the
// calling test goes on with the failure already recorded.
void startDemo(DemoRun *run, const QString &dir, int load, const QString &name, const QStringList &limit, const QStringList &extra = {})
{
    QFile source(QStringLiteral(TVX_DEMO_SCENE));
    QVERIFY(source.open(QIODevice::ReadOnly));
    QByteArray scene = source.readAll();
    // Without this check a demo scene with another default would pass through replace() unchanged,
    // and runs meant to have different loads would be the same.
    QVERIFY(scene.contains("property int load: 5"));
    scene.replace("property int load: 5", "property int load: " + QByteArray::number(load));
    // Each run gets a directory of its own, because the scene files have to share the name
    // demo.qml: compare refuses reports of different scenes. The report, log and directory are
    // told apart by `name`.
    QDir().mkpath(dir + QLatin1Char('/') + name);
    const QString scenePath = dir + QLatin1Char('/') + name + QStringLiteral("/demo.qml");
    QVERIFY(writeFile(scenePath, scene));
    run->report = dir + QLatin1Char('/') + name + QStringLiteral(".json");
    run->log = dir + QLatin1Char('/') + name + QStringLiteral(".csv");
    // The timer type is fixed, since compare refuses runs measured with different methods. The
    // scene's path goes last, after the caller's limit and extra options.
    run->process.start(QStringLiteral(TVX_PERFOVERLAY),
                       QStringList{QStringLiteral("--quiet"), QStringLiteral("--timer-type"), QStringLiteral("trivial"),
                                   QStringLiteral("--warmup"), QStringLiteral("10"), QStringLiteral("--report"), run->report,
                                   QStringLiteral("--log"), run->log}
                               + limit + extra + QStringList{scenePath});
}

void finishDemo(DemoRun *run)
{
    // waitForFinished() returns false for a process that has already finished, which would fail a
    // good run. finishDemos() usually brings its runs here after they ended, so the state is
    // looked at first.
    if (run->process.state() != QProcess::NotRunning)
        QVERIFY(run->process.waitForFinished(120000));
    QVERIFY2(run->process.exitStatus() == QProcess::NormalExit && run->process.exitCode() == 0,
             run->process.readAllStandardError().constData());
}

// Waits for runs side by side to end, following what the machine gives each of them.
void finishDemos(const std::vector<DemoRun *> &runs)
{
    // The clock bounds the sampling at two minutes. A run still going then is left to
    // finishDemo(), which waits once more and fails the test if that does not help.
    QElapsedTimer clock;
    clock.start();
    const auto running = [&runs] {
        return std::any_of(runs.begin(), runs.end(), [](DemoRun *run) { return run->process.state() != QProcess::NotRunning; });
    };
    while (running() && clock.elapsed() < 120000) {
        // A run that ended while the other goes on has no process id to sample, so the state is
        // checked for each. Its last figures stay in its `share`.
        for (DemoRun *run : runs) {
            if (run->process.state() == QProcess::Running)
                run->share.sample(run->process.processId());
        }
        // qWait() runs the event loop, and through it QProcess notices that a program has ended. A
        // plain sleep would leave state() at Running until the two minutes were over.
        QTest::qWait(100);
    }
    for (DemoRun *run : runs)
        finishDemo(run);
}

// A run made up for the pictures: 100 frames, 20 of warm-up at 22 ms, then 40 at 4 ms and 40 at
// 12 ms (one of them failed to measure), all later by `shiftMs`; a frame every 8 ms; a 20 ms budget; CPU samples every 200 ms
// (10, 20, 30, 40 %, higher by 10 × `shiftMs`).
// With `outlierMs`, frame 30 takes that long instead. With `stages`, every frame's work is 2 ms of
// GUI thread (0.5 of it polish), 1 ms of sync, 3 ms of render and 0.5 ms of swap (the first
// frame's GUI work unknown), and the resident set is sampled too: 100, 110, 120, 130 MB.
RunRecord madeUpRun(double shiftMs, bool *ok, double outlierMs = 0, bool stages = false)
{
    // Starts from the common report and overrides what the pictures depend on. The render time
    // summary stays at 8 and 12 ms, whatever the shift.
    QJsonObject json = report(QStringLiteral("demo.qml"), QStringLiteral("trivial"), 8, 12);
    json.insert(QStringLiteral("warmupFrames"), 20);
    json.insert(QStringLiteral("budgetMs"), 20);
    QJsonArray times;
    QJsonArray frames;
    QJsonArray percent;
    // Frames come every 8 ms, so the sample at 200 ms falls at frame 25, the one at 400 ms at
    // frame 50. With a shift of 1.5 the percentages are 25, 35, 45 and 55.
    for (int i = 1; i <= 4; ++i) {
        times.append(i * 200);
        frames.append(i * 25);
        percent.append(10 * i + 10 * shiftMs);
    }
    QJsonObject cpu;
    cpu.insert(QStringLiteral("elapsedMs"), times);
    cpu.insert(QStringLiteral("frameCount"), frames);
    cpu.insert(QStringLiteral("percent"), percent);
    if (stages)
        cpu.insert(QStringLiteral("residentBytes"), QJsonArray{100e6, 110e6, 120e6, 130e6});
    json.insert(QStringLiteral("cpuSamples"), cpu);

    QByteArray log = "frame,elapsed_ms,render_time_ns,frame_interval_ns";
    log += stages ? ",gui_ns,polish_ns,animations_ns,blocked_ns,sync_ns,render_ns,swap_ns,wait_ns\n" : "\n";
    for (int frame = 1; frame <= 100; ++frame) {
        // The shift is added to the frames after the warm-up and not to the 22 ms ones: with 1.5
        // the run takes 22, then 5.5, then 13.5 ms.
        const double ms = frame <= 20 ? 22 : (frame <= 60 ? 4 : 12) + shiftMs;
        // One measurement that failed, in no bar.
        const double ns = frame == 61 ? 0 : frame == 30 && outlierMs > 0 ? outlierMs * 1e6 : std::round(ms * 1e6);
        // Seventeen digits keep a double exact, which matters for the outlier: 1e14 ms is 1e20 ns,
        // more than a 64-bit integer holds. The first frame's interval field is left empty, as it
        // has no frame before it.
        log += QByteArray::number(frame) + ',' + QByteArray::number(frame * 8) + ',' + QByteArray::number(ns, 'g', 17)
                + ',' + (frame == 1 ? QByteArray() : QByteArray("8000000"));
        // The empty fields are animations and blocked, which a basic loop does not have. In the
        // first frame the gui field is empty too while its polish is given, so that frame's stack
        // in the picture has to start with the sync.
        if (stages)
            log += frame == 1 ? ",,500000,,,1000000,3000000,500000,1000000" : ",2000000,500000,,,1000000,3000000,500000,1000000";
        log += '\n';
    }
    // The log is read from memory through a QBuffer, so no file is needed and the names given
    // below serve for error messages.
    QBuffer buffer(&log);
    buffer.open(QIODevice::ReadOnly);
    RunRecord run;
    QString error;
    *ok = run.setReport(json, QStringLiteral("made-up"), &error) && run.readLog(&buffer, QStringLiteral("made-up.csv"), &error);
    if (!*ok)
        qWarning() << error;
    // The record is returned even after a failure, so the caller has to check `ok` before using
    // it.
    return run;
}

// A run of 300 frames after no warm-up, its report and its log written into `dir`: render times
// around 10 ms × `factor`, drifting by `drift` (a slow wave, as a loaded machine makes), and
// ±1 % of jitter.
//
// With `sync` above 0, the log has each frame's stages (as a basic loop's run: no animations nor
// blocked), the sync stage around `sync` ms drifting and jittering as the render time does, the
// interval their sum; the report has their summaries, late frames, low frame rates (lower as
// the sync is longer) and the resident set (its peak 100 MB × `sync`).
QString writeRun(const QTemporaryDir &dir, const QString &name, double factor, double drift, const QString &loop = QStringLiteral("basic"),
                 double sync = 0)
{
    // 300 frames are enough for a steady run to be told apart at a few per cent, and too few for a
    // drifting one. shortRuns() rests on both.
    const int frames = 300;
    std::vector<double> times;
    QByteArray log = "frame,elapsed_ms,render_time_ns,interval_ns,timer_type";
    log += sync > 0 ? ",gui_ns,polish_ns,animations_ns,blocked_ns,sync_ns,render_ns,swap_ns,wait_ns\n" : "\n";
    std::map<QString, std::vector<double>> stages;
    for (int frame = 1; frame <= frames; ++frame) {
        // A sine of a large step looks like noise but is the same in each run, so the expected
        // texts and exit codes do not depend on chance.
        const double jitter = 0.01 * std::sin(frame * 12.9898) ;
        // The wave has a period of about 94 frames, some three waves a run. With factor 1.158 and
        // drift 0.25 the times lie between about 8.6 and 14.6 ms. Two runs with the same drift
        // have it in the same phase, so the ratio of their medians is the ratio of their factors.
        const double ms = 10 * factor * (1 + drift * std::sin(frame / 15.0) + jitter);
        times.push_back(ms);
        log += QByteArray::number(frame) + ',' + QByteArray::number(frame * 16.7, 'f', 3) + ',' + QByteArray::number(qint64(ms * 1e6));
        // Without stages the interval is a fixed 16.7 ms and the row ends after the timer type,
        // matching the shorter header above.
        if (sync <= 0) {
            log += ",16700000,trivial\n";
            continue;
        }
        // Listed in the order of the log's columns, since the loop below writes them as they come.
        // The small variation with the frame's number keeps a stage's values from being all equal.
        const std::pair<QString, qint64> values[] = {
            {QStringLiteral("gui"), 2000000 + frame % 11 * 1000}, {QStringLiteral("polish"), 300000 + frame % 5 * 1000},
            {QStringLiteral("sync"), qint64(1e6 * sync * (1 + drift * std::sin(frame / 15.0) + jitter))},
            {QStringLiteral("render"), 3000000 + frame % 7 * 1000}, {QStringLiteral("swap"), 500000 + frame % 3 * 1000},
            {QStringLiteral("wait"), 9000000}};
        qint64 interval = 0;
        QByteArray fields;
        for (const auto &value : values) {
            // Two extra commas before the sync leave the animations and blocked fields empty:
            // after polish comes ",,,1000000", which is two empty fields and then the sync.
            fields += ',' + (value.first == QLatin1String("sync") ? QByteArray(",,") : QByteArray()) + QByteArray::number(value.second);
            // Polish is part of the GUI thread's time and would be counted twice. With a sync of 1
            // ms the interval is about 2 + 1 + 3 + 0.5 + 9 = 15.5 ms.
            interval += value.first == QLatin1String("polish") ? 0 : value.second;
            stages[value.first].push_back(value.second / 1e6);
        }
        log += ',' + QByteArray::number(interval) + ",trivial" + fields + '\n';
    }
    // The log was written in the order of the frames before this sort, and batch medians depend on
    // that order. Sorting here serves the report's two percentiles.
    std::sort(times.begin(), times.end());
    // Of 300 sorted values the median is the mean of the 150th and 151st, at indices 149 and 150.
    // The p99 is the 297th, as 0.99 * 300 = 297, at index 296.
    QJsonObject json = report(QStringLiteral("demo.qml"), QStringLiteral("trivial"), (times[149] + times[150]) / 2, times[296]);
    json.insert(QStringLiteral("frames"), frames);
    json.insert(QStringLiteral("renderLoop"), loop);
    if (sync > 0) {
        QJsonObject summaries;
        // The vectors are moved out, so `stages` holds no values after this loop.
        for (auto &stage : stages)
            summaries.insert(stage.first, RunReport::statistics(std::move(stage.second)));
        json.insert(QStringLiteral("stagesMs"), summaries);
        QJsonObject late;
        late.insert(QStringLiteral("count"), 3);
        late.insert(QStringLiteral("budgetMs"), 16.7);
        late.insert(QStringLiteral("share"), QJsonObject{{QStringLiteral("gui"), 20}, {QStringLiteral("sync"), 30}, {QStringLiteral("render"), 50}});
        json.insert(QStringLiteral("lateFrames"), late);
        // A longer sync lowers the frame rate: 55 at 1 ms becomes 42.31 at 1.3 ms, a change of
        // -12.69 or -23.1 %, the very figures that stages_data() expects in the output.
        json.insert(QStringLiteral("onePercentLowFps"), 55 / sync);
        json.insert(QStringLiteral("pointOnePercentLowFps"), 50 / sync);
        QJsonObject resident;
        resident.insert(QStringLiteral("startBytes"), 90e6);
        resident.insert(QStringLiteral("endBytes"), 95e6);
        // Scales with the sync so that one parameter also moves a statistic in bytes: 1.3 gives
        // 130 MB against 100.
        resident.insert(QStringLiteral("peakBytes"), 100e6 * sync);
        resident.insert(QStringLiteral("growthBytesPerMinute"), 1e6);
        json.insert(QStringLiteral("residentSet"), resident);
    }
    const QString logPath = dir.filePath(name + QStringLiteral(".csv"));
    // Naming the log in the report lets compare find it without --base-log or --new-log. If either
    // file cannot be written the function returns an empty path, which the callers check before
    // they run anything.
    json.insert(QStringLiteral("log"), logPath);
    const QString reportPath = dir.filePath(name + QStringLiteral(".json"));
    if (!writeFile(logPath, log) || !writeFile(reportPath, QJsonDocument(json).toJson()))
        return QString();
    return reportPath;
}

// Turns a value on a panel's vertical axis into an image row. Rows grow downwards, so the value's
// share of the axis is taken off the bottom: in a panel with its bottom at 400, 300 pixels high
// and running from 0 to 30 ms, 20 ms falls on row 200.
int row(const RunPlot::Panel &panel, double value)
{
    return int(std::floor(panel.area.bottom() - (value - panel.yMin) / (panel.yMax - panel.yMin) * panel.area.height()));
}

// The same for the horizontal axis, where columns grow with the value and nothing is turned round.
// The axis may be in frames, milliseconds or seconds; `value` has to be in the panel's own unit.
int column(const RunPlot::Panel &panel, double value)
{
    return int(std::floor(panel.area.left() + (value - panel.xMin) / (panel.xMax - panel.xMin) * panel.area.width()));
}

// The budget line across the timeline, the warm-up shaded and nothing else, the histogram's
// bars where the frames after the warm-up are.
void checkPicture(const QImage &image, const RunPlot &plot, bool two)
{
    // The positions below are worked out from the plot's panels, so they hold for the image only
    // if both have the same size. The SVG drawn into an image is checked by this same function.
    QCOMPARE(image.size(), plot.size());
    const RunPlot::Panel &timeline = plot.timeline();
    QCOMPARE(plot.budgetMs(), 20.0);
    const int budgetRow = row(timeline, 20);
    // Frames 5 to 95 lie on both sides of the warm-up's end, so the line is checked over the shade
    // as well as over white.
    for (int frame = 5; frame <= 95; frame += 10) {
        const int x = column(timeline, frame);
        // The line is two pixels thick, ending at the budget's row.
        for (const int y : {budgetRow - 1, budgetRow})
            QVERIFY2(near(image.pixel(x, y), RunPlot::budgetColor()), qPrintable(QStringLiteral("frame %1, row %2: %3").arg(frame).arg(y).arg(describe(image.pixel(x, y)))));
        // A wide tolerance with a negated test is the strict way here: even a pixel with a trace
        // of the budget's colour near it would fail, so a thicker or blurred line is caught.
        for (const int y : {budgetRow - 4, budgetRow + 3})
            QVERIFY2(!near(image.pixel(x, y), RunPlot::budgetColor(), 60), qPrintable(QStringLiteral("frame %1, row %2").arg(frame).arg(y)));
    }
    // Shaded exactly over the 20 warm-up frames, below every line.
    const int shadeRow = row(timeline, 1);
    // The shade ends halfway between frames 20 and 21, at 20.5. Two pixels to either side keep
    // clear of a blended edge. The row at 1 ms lies under the lowest render time, 4 ms, so that no
    // line crosses it.
    QVERIFY(near(image.pixel(column(timeline, 1), shadeRow), RunPlot::warmupColor(), 2));
    QVERIFY(near(image.pixel(column(timeline, 20.5) - 2, shadeRow), RunPlot::warmupColor(), 2));
    QVERIFY(near(image.pixel(column(timeline, 20.5) + 2, shadeRow), Qt::white, 2));
    QVERIFY(near(image.pixel(column(timeline, 80), shadeRow), Qt::white, 2));
    // The render time line at 4 ms, then 12 ms.
    QVERIFY(near(image.pixel(column(timeline, 40), row(timeline, 4)), RunPlot::renderTimeColor(0), 60));
    // By frame 80 the first run is at 12 ms. With two runs in the picture this still looks for the
    // first run's colour, as the second's line runs 1.5 ms higher.
    QVERIFY(near(image.pixel(column(timeline, 80), row(timeline, 12)), RunPlot::renderTimeColor(0), 60));

    // Half the frames after the warm-up in the bin of 4 ms, half in that of 12 ms; none in the
    // warm-up's 22 ms, nor at 0 for the failed one.
    const RunPlot::Panel &histogram = plot.histogram();
    // Taken from the plot, not assumed, so that the checks hold for whatever width it chose for
    // the data.
    const double bin = plot.binWidthMs();
    const auto barPixel = [&](double ms, double percent, int run) {
        const double left = std::floor(ms / bin) * bin;
        // With two runs a bin is shared by two bars side by side, the first run's in the left half
        // and the second's in the right. Their middles are a quarter and three quarters into the
        // bin; a single run's bar has its middle at a half.
        const double centre = two ? left + bin * (run ? 0.75 : 0.25) : left + bin / 2;
        return image.pixel(column(histogram, centre), row(histogram, percent));
    };
    // Of the 80 frames after the warm-up 40 took 4 ms, 39 took 12 ms and one failed. Both bars
    // therefore end near 50 %: coloured at 2 and at 48 %, white again at 53 %.
    for (const double ms : {4.0, 12.0}) {
        QVERIFY2(near(barPixel(ms, 48, 0), RunPlot::renderTimeColor(0)), qPrintable(describe(barPixel(ms, 48, 0))));
        QVERIFY2(near(barPixel(ms, 2, 0), RunPlot::renderTimeColor(0)), qPrintable(describe(barPixel(ms, 2, 0))));
        QVERIFY2(near(barPixel(ms, 53, 0), Qt::white), qPrintable(describe(barPixel(ms, 53, 0))));
    }
    // One frame among 80 would make a bar of more than 1 %, so a look at 0.5 % finds even a single
    // frame counted in the wrong bin.
    for (const double ms : {0.0, 8.0, 22.0})
        QVERIFY2(near(barPixel(ms, 0.5, 0), Qt::white), qPrintable(QStringLiteral("%1 ms: %2").arg(ms).arg(describe(barPixel(ms, 0.5, 0)))));
    if (two) {
        // The second run's bars beside the first's, 1.5 ms later.
        QVERIFY(near(barPixel(5.5, 48, 1), RunPlot::renderTimeColor(1)));
        // The second run has no frame at 4 ms, so the right half of that bin stays white. It would
        // be coloured if the two runs' values were mixed up.
        QVERIFY(near(barPixel(4, 48, 1), Qt::white));
    }

    // CPU samples where they were taken, the warm-up (160 ms) shaded.
    const RunPlot::Panel &cpu = plot.cpu();
    // The axis is in seconds: 0.4 is the second sample, at 400 ms, where the usage is 20 %. The
    // wide tolerance allows for a thin line.
    QVERIFY2(near(image.pixel(column(cpu, 0.4), row(cpu, 20)), RunPlot::renderTimeColor(0), 60), qPrintable(describe(image.pixel(column(cpu, 0.4), row(cpu, 20)))));
    // The warm-up's 20 frames of 8 ms end at 0.16 s, so 0.08 is in the middle of the shade and 0.7
    // far outside it. At 2 % the row is below the lowest sample.
    QVERIFY(near(image.pixel(column(cpu, 0.08), row(cpu, 2)), RunPlot::warmupColor(), 2));
    QVERIFY(near(image.pixel(column(cpu, 0.7), row(cpu, 2)), Qt::white, 2));
}

} // namespace

// QtTest runs initTestCase() first, then the slots in the order of their declaration, calling a
// slot's _data() function before it. Both the data functions and the tests take files from m_dir
// that initTestCase() wrote, so those names must not be written over with other contents.
class TestCompare : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void rankTest_data();
    void rankTest();
    void batchMedians();
    void roundTrip_data();
    void roundTrip();
    void earlierFormat();
    void badInput_data();
    void badInput();
    void summaryValuesOnly();
    void shortRuns_data();
    void shortRuns();
    void stages_data();
    void stages();
    void differencesAndColour();
    void optionsBeforeCommand();
    void plotPixels();
    void plotStages();
    void sampleView_data();
    void sampleView();
    void logNumbers();
    void streamedStages_data();
    void streamedStages();
    void histogramOutlier();
    void longRunPlot();
    void longRunCompare();
    void runPlotErrors_data();
    void runPlotErrors();
    void unchangedScene();
    void heavierScene();

private:
    // Removed with its contents when the test object goes. Tests that need names of their own make
    // a second QTemporaryDir.
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }
};

// Writes the good and the faulty inputs that badInput_data() and earlierFormat() refer to by name.
// If a check fails here, QtTest runs none of the test functions.
void TestCompare::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QJsonObject good = report(QStringLiteral("demo.qml"), QStringLiteral("trivial"), 10, 20);
    QVERIFY(writeFile(path(QStringLiteral("base.json")), json(good)));
    QVERIFY(writeFile(path(QStringLiteral("scene.json")), json(report(QStringLiteral("other.qml"), QStringLiteral("trivial"), 10, 20))));
    QVERIFY(writeFile(path(QStringLiteral("method.json")), json(report(QStringLiteral("demo.qml"), QStringLiteral("arb"), 10, 20))));
    QVERIFY(writeFile(path(QStringLiteral("text.json")), "frames: 100\n"));
    // The first 60 bytes of a good report: it begins as JSON but has no end, unlike text.json,
    // which is wrong from its first character.
    QVERIFY(writeFile(path(QStringLiteral("cut.json")), json(good).left(60)));
    QVERIFY(writeFile(path(QStringLiteral("other.json")), "{\"name\": \"not a run\"}"));
    QVERIFY(writeFile(path(QStringLiteral("array.json")), "[1, 2, 3]"));
    QVERIFY(writeFile(path(QStringLiteral("noheader.csv")), "1,16.0,5000000\n"));
    QVERIFY(writeFile(path(QStringLiteral("short.csv")), "frame,elapsed_ms,render_time_ns\n1,16.0,5000000\n2,32.0\n"));
    QVERIFY(writeFile(path(QStringLiteral("long.csv")), "frame,elapsed_ms,render_time_ns,sync_ns\n1,16.0,5000000,1000\n2,32.0,5000000,1000,1000\n"));
    QVERIFY(writeFile(path(QStringLiteral("word.csv")), "frame,elapsed_ms,render_time_ns\n1,16.0,5000000\n2,32.0,fast\n"));

    // Numbers out of their range, in the log and in the report.
    QVERIFY(writeFile(path(QStringLiteral("huge.csv")), "frame,elapsed_ms,render_time_ns\n1,16.0,5000000\n1e300,32.0,5000000\n"));
    QVERIFY(writeFile(path(QStringLiteral("backwards.csv")), "frame,elapsed_ms,render_time_ns\n1,-16.0,5000000\n"));
    QVERIFY(writeFile(path(QStringLiteral("negative.csv")), "frame,elapsed_ms,render_time_ns\n1,16.0,-5000000\n"));
    // Returns a copy of the good report with one value replaced, so that a file has a single fault
    // and the message can be pinned to it. A key with a dot reaches one level down:
    // "renderTimeMs.median" changes `median` in that summary. A QJsonObject hands out its members
    // as copies, so the changed member is put back.
    const auto changed = [&good](const QString &key, const QJsonValue &value) {
        QJsonObject json = good;
        const int dot = key.indexOf(QLatin1Char('.'));
        if (dot < 0) {
            json.insert(key, value);
        } else {
            QJsonObject member = json.value(key.left(dot)).toObject();
            member.insert(key.mid(dot + 1), value);
            json.insert(key.left(dot), member);
        }
        return json;
    };
    QVERIFY(writeFile(path(QStringLiteral("negwarmup.json")), json(changed(QStringLiteral("warmupFrames"), -5))));
    // 1e300 is proper JSON but fits no integer. It has to be refused while it is still a double,
    // since converting it to an int is undefined.
    QVERIFY(writeFile(path(QStringLiteral("hugewarmup.json")), json(changed(QStringLiteral("warmupFrames"), 1e300))));
    QVERIFY(writeFile(path(QStringLiteral("negmedian.json")), json(changed(QStringLiteral("renderTimeMs.median"), -3))));
    QVERIFY(writeFile(path(QStringLiteral("hugecount.json")), json(changed(QStringLiteral("renderTimeMs.count"), 1e300))));
    QVERIFY(writeFile(path(QStringLiteral("hugefps.json")), json(changed(QStringLiteral("fps"), -1e300))));
    QJsonObject samples;
    samples.insert(QStringLiteral("elapsedMs"), QJsonArray{100, 200});
    // The three arrays have the same length and the first sample is good, so the fault is the
    // value alone, and the message has to name index 1.
    samples.insert(QStringLiteral("frameCount"), QJsonArray{5, 1e300});
    samples.insert(QStringLiteral("percent"), QJsonArray{10, 20});
    QVERIFY(writeFile(path(QStringLiteral("hugesample.json")), json(changed(QStringLiteral("cpuSamples"), samples))));
    // The frame counts are put right again before the resident set gets its fault; otherwise the
    // earlier error could be the one reported.
    samples.insert(QStringLiteral("frameCount"), QJsonArray{5, 10});
    samples.insert(QStringLiteral("residentBytes"), QJsonArray{1e8, -1});
    QVERIFY(writeFile(path(QStringLiteral("negresident.json")), json(changed(QStringLiteral("cpuSamples"), samples))));
    QJsonObject sync = renderStats(1, 2);
    // The other statistics of the stage stay in range, which ties the message to
    // "stagesMs.sync.p95", a name three levels deep.
    sync.insert(QStringLiteral("p95"), -1);
    QVERIFY(writeFile(path(QStringLiteral("negstage.json")), json(changed(QStringLiteral("stagesMs"), QJsonObject{{QStringLiteral("sync"), sync}}))));
    QJsonObject late;
    late.insert(QStringLiteral("count"), 3);
    late.insert(QStringLiteral("share"), QJsonObject{{QStringLiteral("sync"), 150}});
    QVERIFY(writeFile(path(QStringLiteral("lateshare.json")), json(changed(QStringLiteral("lateFrames"), late))));
    QVERIFY(writeFile(path(QStringLiteral("lowfps.json")), json(changed(QStringLiteral("onePercentLowFps"), -2))));
    QVERIFY(writeFile(path(QStringLiteral("negstage.csv")), "frame,elapsed_ms,render_time_ns,gui_ns,sync_ns\n1,16.0,5000000,,1000\n2,32.0,5000000,1000,-5\n"));

    // A log of three frames and reports it does or does not belong to.
    QVERIFY(writeFile(path(QStringLiteral("three.csv")), "frame,elapsed_ms,render_time_ns,interval_ns,timer_type\n"
                                                         "1,16.0,5000000,,trivial\n2,32.0,7000000,16000000,trivial\n"
                                                         "3,48.0,6000000,16000000,trivial\n"));
    // This report agrees with three.csv: render times of 5, 7 and 6 ms have median 6 and p95 and
    // p99 of 7. Two intervals, not three, because the first frame's field is empty.
    QJsonObject three = changed(QStringLiteral("frames"), 3);
    QJsonObject render;
    render.insert(QStringLiteral("count"), 3);
    render.insert(QStringLiteral("min"), 5);
    render.insert(QStringLiteral("median"), 6);
    render.insert(QStringLiteral("p95"), 7);
    render.insert(QStringLiteral("p99"), 7);
    render.insert(QStringLiteral("max"), 7);
    render.insert(QStringLiteral("mean"), 6);
    three.insert(QStringLiteral("renderTimeMs"), render);
    QJsonObject intervals;
    intervals.insert(QStringLiteral("count"), 2);
    intervals.insert(QStringLiteral("median"), 16);
    three.insert(QStringLiteral("frameIntervalMs"), intervals);
    QVERIFY(writeFile(path(QStringLiteral("three.json")), json(three)));
    // Changed from the good report in its frame count alone. Set against three.csv it has to fail
    // on 4 frames against 3.
    QVERIFY(writeFile(path(QStringLiteral("four.json")), json(changed(QStringLiteral("frames"), 4))));
    // The log gives a median of 6, this report now 6.5. The two files written from it differ just
    // in formatVersion, so they show that the version decides whether the difference matters.
    render.insert(QStringLiteral("median"), 6.5);
    three.insert(QStringLiteral("renderTimeMs"), render);
    // Statistics are made again from the log from the current format on.
    QVERIFY(writeFile(path(QStringLiteral("othermedian-1.json")), json(three)));
    three.insert(QStringLiteral("formatVersion"), 2);
    QVERIFY(writeFile(path(QStringLiteral("othermedian.json")), json(three)));
}

void TestCompare::rankTest_data()
{
    // The expected figures are worked out by hand. U is the new sample's rank sum less m(m + 1) /
    // 2, ties share their mean rank, and z is moved 0.5 towards 0 for continuity. In the second
    // row the new ranks are 1 + 2 + 3 = 6, so U = 0, the variance is 4 * 3 / 12 * 8 = 8 and z = (0
    // - 6 + 0.5) / sqrt(8) = -1.9445.
    QTest::addColumn<std::vector<double>>("base");
    QTest::addColumn<std::vector<double>>("next");
    QTest::addColumn<double>("u");
    QTest::addColumn<double>("z");
    QTest::addColumn<double>("p");

    // new ranks 4+5+6 = 15, U = 15 - 3*4/2 = 9; var = 3*3/12 * 7 = 5.25; z = (9 - 4.5 - 0.5) / sqrt(5.25)
    QTest::newRow("separated") << std::vector<double>{1, 2, 3} << std::vector<double>{4, 5, 6} << 9.0 << 1.745743 << 0.080856;
    // U = 0: the same distance the other way.
    QTest::newRow("separated, new smaller") << std::vector<double>{10, 20, 30, 40} << std::vector<double>{1, 2, 3} << 0.0 << -1.944544 << 0.051830;
    // Ranks 1, 3 3 3, 6 6 6, 8: new 3+6+6+8 = 23, U = 13; ties 2*(27-3) = 48,
    // var = 16/12 * (9 - 48/56) = 10.857; z = (13 - 8 - 0.5) / sqrt(10.857)
    QTest::newRow("ties") << std::vector<double>{1, 2, 2, 3} << std::vector<double>{2, 3, 3, 4} << 13.0 << 1.365698 << 0.172034;
    // Ranks 4 1.5 5 1.5 6 | 8 3 7: new 8+3+7 = 18, U = 18 - 6 = 12; ties 2^3-2 = 6,
    // var = 15/12 * (9 - 6/56) = 11.116; z = (12 - 7.5 - 0.5) / sqrt(11.116)
    QTest::newRow("interleaved, order ignored") << std::vector<double>{3, 1, 4, 1, 5} << std::vector<double>{9, 2, 6} << 12.0 << 1.199732 << 0.230243;
    // Every value equal: no evidence either way.
    QTest::newRow("all equal") << std::vector<double>{5, 5} << std::vector<double>{5, 5, 5} << 3.0 << 0.0 << 1.0;
}

void TestCompare::rankTest()
{
    QFETCH(std::vector<double>, base);
    QFETCH(std::vector<double>, next);
    QFETCH(double, u);
    QFETCH(double, z);
    QFETCH(double, p);

    const RankTest test = RankTest::compute(base, next);
    QVERIFY(test.valid);
    QCOMPARE(test.u, u);
    // The share of pairs in which the new value is the greater, a tie counting half: 9 of 9 pairs
    // in the separated row give 1, and the row of equal values gives 3 of 6, a half.
    QCOMPARE(test.superiority, u / double(base.size() * next.size()));
    QVERIFY2(std::abs(test.z - z) < 1e-5, qPrintable(QString::number(test.z, 'g', 10)));
    QVERIFY2(std::abs(test.p - p) < 1e-5, qPrintable(QString::number(test.p, 'g', 10)));

    // Swapping the samples mirrors the test.
    const RankTest mirrored = RankTest::compute(next, base);
    // The two U values add up to the number of pairs, so 9 of 9 turns into 0. z changes its sign,
    // and p, which looks at both directions, stays as it was.
    QCOMPARE(mirrored.u, double(base.size() * next.size()) - u);
    QVERIFY(std::abs(mirrored.z + z) < 1e-5);
    QVERIFY(std::abs(mirrored.p - test.p) < 1e-12);

    // A sample of one value is too small for the test. It is marked invalid, and its p is 1, so
    // code that reads p alone sees no evidence of a change.
    QVERIFY(!RankTest::compute({1}, next).valid);
    QCOMPARE(RankTest::compute({1}, next).p, 1.0);
}

void TestCompare::batchMedians()
{
    // Left unsorted on purpose of the check: the batches are cut from the order given. The cuts
    // are at i * 10 / 3, which is 0, 3, 6 and 10, so the last batch has four values and a median
    // of (7 + 8) / 2 = 7.5.
    const std::vector<double> values{9, 1, 5, 4, 6, 2, 7, 8, 3, 10};
    // Batches [9 1 5] [4 6 2] [7 8 3 10], in the order the frames came.
    QCOMPARE(RankTest::batchMedians(values, 3), (std::vector<double>{5, 4, 7.5}));
    // One batch is the whole sample, with the median (5 + 6) / 2.
    QCOMPARE(RankTest::batchMedians(values, 1), (std::vector<double>{5.5}));
    // With more batches than values some stay empty and are left out, so the result may be shorter
    // than the number asked for. No batches at all give an empty result and not a division by 0.
    QCOMPARE(RankTest::batchMedians({1, 2}, 4), (std::vector<double>{1, 2}));
    QVERIFY(RankTest::batchMedians(values, 0).empty());
}

void TestCompare::roundTrip_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<bool>("program");

    // The same checks for a scene the program loads itself and for another program it starts,
    // which is given after "--". The `program` flag then chooses the keys that are expected.
    QTest::newRow("scene") << QStringList{QStringLiteral(TVX_TEST_SCENES "/small.qml")} << false;
    QTest::newRow("program") << QStringList{QStringLiteral("--"), QStringLiteral(TVX_EXAMPLE_ENGINE)} << true;
}

void TestCompare::roundTrip()
{
    QFETCH(QStringList, command);
    QFETCH(bool, program);
    using namespace ReportFormat;

    // A run written and read back: every key it holds is one the format names, and every key the
    // readers look for is there.
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("run.json"));
    const QString log = dir.filePath(QStringLiteral("run.csv"));
    // A short run is enough here: the checks are about which keys are written and how they are
    // read back, not about the values.
    const Result run = runProgram(QStringList{QStringLiteral("--quiet"), QStringLiteral("--frames"), QStringLiteral("30"),
                                              QStringLiteral("--warmup"), QStringLiteral("5"), QStringLiteral("--report"), report,
                                              QStringLiteral("--log"), log}
                                  + command);
    QVERIFY2(run.exitStatus == QProcess::NormalExit && run.exitCode == 0, qPrintable(run.err));
    RunRecord record;
    QString error;
    // The empty second argument gives no log of its own, so the reader follows the path in the
    // report. The next two checks show that it did.
    QVERIFY2(RunRecord::load(report, QString(), &record, &error), qPrintable(error));
    QVERIFY(record.hasLog());
    QCOMPARE(record.logPath(), log);
    const QJsonObject &json = record.report();

    // Both sides of the comparisons are sorted, so a missing key fails as well as an extra one,
    // whatever the order. A new key in the report therefore has to be added to the lists below.
    const auto keys = [](const QJsonObject &object) {
        QStringList list = object.keys();
        list.sort();
        return list;
    };
    const auto sorted = [](std::initializer_list<QLatin1String> names) {
        QStringList list;
        for (const QLatin1String name : names)
            list.append(name);
        list.sort();
        return list;
    };
    // The keys common to both kinds of run. The kind's own are added in two steps after it, since
    // a program's run repeats these for its windows.
    QStringList expected = sorted({Key::formatVersion, Key::mode, Key::target, Key::complete, Key::endReason, Key::durationMs,
                                   Key::timerType, Key::periodMs, Key::samplingIntervalMs, Key::continuous, Key::renderLoop,
                                   Key::renderLoopRequested, Key::overlay, Key::log, Key::frames, Key::warmupFrames,
                                   Key::failedFrames, Key::percentilePrecision, Key::renderTimeMs, Key::timerTypeInForce,
                                   Key::framesByTimerType, Key::fps,
                                   Key::frameIntervalMs, Key::frameBudgetMs, Key::refreshRateHz, Key::framesOverBudget,
                                   Key::longFrames, Key::cpuUsagePercent, Key::cpuSamples, Key::gl, Key::stagesMs,
                                   Key::lateFrames, Key::onePercentLowFps, Key::pointOnePercentLowFps, Key::residentSet});
    // A program's run reports each window, and the program's end at the top.
    QStringList perWindow = expected + (program ? sorted({Key::window}) : sorted({Key::sceneGraphBackend}));
    perWindow.sort();
    // `expected` is the top level and `perWindow` an entry of `windows`. Arguments, exit and
    // signal belong to the whole program and are looked for at the top; an entry that held them
    // would fail the comparison further down.
    expected = perWindow + (program ? sorted({Key::arguments, Key::windows, Key::exitCode, Key::exitSignal, Key::terminated, Key::openGlRequested})
                                    : sorted({Key::exitCode, Key::openGlRequested}));
    expected.sort();
    QCOMPARE(keys(json), expected);
    const QStringList summary = sorted({Summary::count, Summary::min, Summary::median, Summary::p95, Summary::p99, Summary::max, Summary::mean});
    QCOMPARE(keys(json.value(Key::renderTimeMs).toObject()), summary);
    QCOMPARE(keys(json.value(Key::frameIntervalMs).toObject()), summary);
    QCOMPARE(keys(json.value(Key::cpuUsagePercent).toObject()), sorted({Cpu::samples, Cpu::mean, Cpu::max, Cpu::processors, Cpu::cpusUsed, Cpu::available,
                                                                              Cpu::percentOfAvailable, Cpu::affinity, Cpu::quota}));
    QCOMPARE(keys(json.value(Key::cpuSamples).toObject()),
             sorted({CpuSamples::elapsedMs, CpuSamples::frameCount, CpuSamples::percent, CpuSamples::residentBytes}));
    // A summary per stage of the loop that ran, and the GPU's where a timer query measured.
    const bool threaded = json.value(Key::renderLoop).toString() == QLatin1String("threaded");
    // Which render loop ran depends on the platform, so the list follows what the report says of
    // it: animations and blocked are expected with the threaded loop alone.
    QStringList stages = sorted({Stage::gui, Stage::polish, Stage::sync, Stage::render, Stage::swap, Stage::wait});
    if (threaded)
        stages += sorted({Stage::animations, Stage::blocked});
    const QJsonObject stagesMs = json.value(Key::stagesMs).toObject();
    // Whether the GPU can be timed depends on the driver. It is taken over from the report if
    // present, and its summary then has to be as complete as the others'.
    if (stagesMs.contains(Stage::gpu))
        stages.append(Stage::gpu);
    stages.sort();
    QCOMPARE(keys(stagesMs), stages);
    for (const QString &stage : stages)
        QCOMPARE(keys(stagesMs.value(stage).toObject()), summary);
    const QJsonObject late = json.value(Key::lateFrames).toObject();
    QCOMPARE(keys(late), sorted({LateFrames::count, LateFrames::budgetMs, LateFrames::share}));
    // Four stages share out a late frame. Polish is not among them, nor is waiting.
    QCOMPARE(keys(late.value(LateFrames::share).toObject()), sorted({Stage::gui, Stage::sync, Stage::render, Stage::swap}));
    QVERIFY(json.value(Key::onePercentLowFps).isDouble());
    QVERIFY(json.value(Key::pointOnePercentLowFps).isDouble());
    QCOMPARE(keys(json.value(Key::residentSet).toObject()),
             sorted({Memory::start, Memory::end, Memory::peak, Memory::growthPerMinute}));
    const QJsonObject gl = json.value(Key::gl).toObject();
    QCOMPARE(keys(gl), sorted({Gl::renderer, Gl::version, Gl::api, Gl::timerQueryExtensions}));
    QCOMPARE(keys(gl.value(Gl::timerQueryExtensions).toObject()), sorted({Gl::arbTimerQuery, Gl::extTimerQuery}));
    const QJsonObject overlay = json.value(Key::overlay).toObject();
    QCOMPARE(keys(overlay), sorted({Overlay::x, Overlay::y, Overlay::width, Overlay::height, Overlay::compact, Overlay::scale,
                                    Overlay::inWindow, Overlay::shown, Overlay::renderTimeGraph, Overlay::cpuGraph}));
    const QStringList graph = sorted({Overlay::x, Overlay::y, Overlay::width, Overlay::height, Overlay::samples, Overlay::shift, Overlay::values});
    QCOMPARE(keys(overlay.value(Overlay::renderTimeGraph).toObject()), graph);
    QCOMPARE(keys(overlay.value(Overlay::cpuGraph).toObject()), graph);
    if (program) {
        QCOMPARE(keys(json.value(Key::window).toObject()), sorted({Window::index, Window::of, Window::title}));
        const QJsonArray windows = json.value(Key::windows).toArray();
        // The example program is expected to open a single window; its entry has the same keys as
        // a top level without the program's own.
        QCOMPARE(windows.size(), 1);
        QCOMPARE(keys(windows.at(0).toObject()), perWindow);
    }

    // What the readers take from it.
    QCOMPARE(json.value(Key::formatVersion).toInt(), ReportFormat::version);
    QCOMPARE(json.value(Key::mode).toString(), program ? QString(Mode::program) : QString(Mode::scene));
    QCOMPARE(json.value(Key::endReason).toString(), QString(EndReason::frames));
    // The last word of the command is the scene's path or the program's, and its file name is what
    // two reports are matched by.
    QCOMPARE(record.scene(), QFileInfo(command.last()).fileName());
    QCOMPARE(record.method(), json.value(Key::timerTypeInForce).toString());
    QVERIFY(!record.method().isEmpty());
    QCOMPARE(record.warmupFrames(), 5);
    QCOMPARE(record.budgetMs(), json.value(Key::frameBudgetMs).toDouble());
    QCOMPARE(record.frameCount(), 30);
    // The record's values come from the log, the counts from the report. Their agreement shows
    // that both leave out the same frames: the warm-up and those that failed to measure.
    QCOMPARE(int(record.renderTimes().count()), json.value(Key::renderTimeMs).toObject().value(Summary::count).toInt());
    QVERIFY(record.hasIntervals());
    QCOMPARE(int(record.intervals().count()), json.value(Key::frameIntervalMs).toObject().value(Summary::count).toInt());
    QCOMPARE(int(record.cpuSamples().size()), json.value(Key::cpuSamples).toObject().value(CpuSamples::percent).toArray().size());
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList columns{Column::frame, Column::elapsedMs, Column::renderTimeNs, Column::intervalNs, Column::timerType,
                              Column::guiNs, Column::polishNs, Column::animationsNs, Column::blockedNs, Column::syncNs,
                              Column::renderNs, Column::swapNs, Column::waitNs};
    QCOMPARE(QString::fromLatin1(file.readLine()), columns.join(QLatin1Char(',')) + QLatin1Char('\n'));
    // Needed beside the check above, in which both sides would change together if a column's
    // constant were renamed. The names spelt out here keep old logs readable.
    QCOMPARE(columns.join(QLatin1Char(',')), QStringLiteral("frame,elapsed_ms,render_time_ns,interval_ns,timer_type,gui_ns,polish_ns,"
                                                             "animations_ns,blocked_ns,sync_ns,render_ns,swap_ns,wait_ns"));
}

void TestCompare::earlierFormat()
{
    // Reports of earlier versions named a scene's run's scene (as report() does) and a program's
    // its program; both compare with the current format's target.
    QJsonObject current = report(QStringLiteral("demo.qml"), QStringLiteral("trivial"), 10, 20);
    // Turns the older form into the current one: `scene` makes way for a version, a mode and a
    // target. The target's directory differs from the base report's, as the file name alone has to
    // match.
    current.remove(QStringLiteral("scene"));
    current.insert(QStringLiteral("formatVersion"), 2);
    current.insert(QStringLiteral("mode"), QStringLiteral("scene"));
    current.insert(QStringLiteral("target"), QStringLiteral("/elsewhere/demo.qml"));
    QVERIFY(writeFile(path(QStringLiteral("current.json")), json(current)));
    // The other old form, with the name under `program`. Nothing else differs from the current
    // report, so the comparison depends on that key being understood.
    QJsonObject program = current;
    program.remove(QStringLiteral("target"));
    program.insert(QStringLiteral("program"), QStringLiteral("/usr/bin/demo.qml"));
    QVERIFY(writeFile(path(QStringLiteral("program.json")), json(program)));

    const Result result = compare({QStringLiteral("--format"), QStringLiteral("json"), path(QStringLiteral("base.json")), path(QStringLiteral("current.json"))});
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    const QJsonObject comparison = QJsonDocument::fromJson(result.out.toUtf8()).object();
    QCOMPARE(comparison.value(QStringLiteral("new")).toObject().value(QStringLiteral("scene")).toString(), QStringLiteral("demo.qml"));
    // The format's version is no statistic.
    QVERIFY(statisticNamed(comparison, QStringLiteral("formatVersion")).isEmpty());
    const Result legacy = compare({path(QStringLiteral("program.json")), path(QStringLiteral("current.json"))});
    QVERIFY2(legacy.exitCode == 0, qPrintable(legacy.err));
    // Its log's frames are counted, but an earlier version's statistics stand as written.
    const Result older = compare({QStringLiteral("--new-log"), path(QStringLiteral("three.csv")), path(QStringLiteral("base.json")),
                                  path(QStringLiteral("othermedian-1.json"))});
    // The log's median is 6 and the report's 6.5. It passes because the report has no
    // formatVersion; the same figures under version 2 are an error in badInput_data().
    QVERIFY2(older.exitCode == 0, qPrintable(older.err));
}

void TestCompare::badInput_data()
{
    // A row is a command line with one thing wrong and a piece of the message it has to give. The
    // faulty file stands now on the base's side, now on the new one's, so both are covered. Where
    // the fault is in an option or a log, base.json is given twice, since a report compares
    // cleanly with itself.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    const QString base = path(QStringLiteral("base.json"));
    QTest::newRow("one report") << QStringList{base} << "expected two reports";
    QTest::newRow("missing file") << QStringList{base, path(QStringLiteral("nosuch.json"))} << "nosuch.json: no such file";
    QTest::newRow("directory") << QStringList{m_dir.path(), base} << "not a file";
    QTest::newRow("not JSON") << QStringList{base, path(QStringLiteral("text.json"))} << "text.json is not a perfoverlay report: invalid JSON";
    QTest::newRow("cut short") << QStringList{base, path(QStringLiteral("cut.json"))} << "cut.json is not a perfoverlay report";
    QTest::newRow("other JSON") << QStringList{path(QStringLiteral("other.json")), base} << "other.json is not a perfoverlay report";
    QTest::newRow("JSON array") << QStringList{base, path(QStringLiteral("array.json"))} << "array.json is not a perfoverlay report";
    QTest::newRow("different scenes") << QStringList{base, path(QStringLiteral("scene.json"))} << "reports of different scenes (demo.qml, other.qml)";
    QTest::newRow("different methods") << QStringList{base, path(QStringLiteral("method.json"))} << "measured with different methods (trivial, arb)";
    QTest::newRow("log missing") << QStringList{QStringLiteral("--new-log"), path(QStringLiteral("nosuch.csv")), base, base} << "nosuch.csv: no such file";
    QTest::newRow("log without header") << QStringList{QStringLiteral("--base-log"), path(QStringLiteral("noheader.csv")), base, base} << "noheader.csv is not a perfoverlay log";
    QTest::newRow("log row cut short") << QStringList{QStringLiteral("--base-log"), path(QStringLiteral("short.csv")), base, base} << "short.csv:3: 2 fields";
    QTest::newRow("log row too long") << QStringList{QStringLiteral("--new-log"), path(QStringLiteral("long.csv")), base, base} << "long.csv:3: 5 fields, the header has 4";
    QTest::newRow("log word for a number") << QStringList{QStringLiteral("--new-log"), path(QStringLiteral("word.csv")), base, base} << "word.csv:3: \"fast\" is not a number";
    QTest::newRow("log frame out of range") << QStringList{QStringLiteral("--new-log"), path(QStringLiteral("huge.csv")), base, base} << "huge.csv:3: frame \"1e300\" is out of range";
    QTest::newRow("log time below 0") << QStringList{QStringLiteral("--new-log"), path(QStringLiteral("backwards.csv")), base, base} << "backwards.csv:2: elapsed_ms \"-16.0\" is out of range";
    QTest::newRow("log render time below -1") << QStringList{QStringLiteral("--new-log"), path(QStringLiteral("negative.csv")), base, base} << "negative.csv:2: render_time_ns \"-5000000\" is out of range";
    QTest::newRow("negative warm-up") << QStringList{base, path(QStringLiteral("negwarmup.json"))} << "negwarmup.json is not a perfoverlay report: \"warmupFrames\" is -5";
    QTest::newRow("warm-up out of range") << QStringList{path(QStringLiteral("hugewarmup.json")), base} << "hugewarmup.json is not a perfoverlay report: \"warmupFrames\" is 1e+300";
    QTest::newRow("negative median") << QStringList{base, path(QStringLiteral("negmedian.json"))} << "negmedian.json is not a perfoverlay report: \"renderTimeMs.median\" is -3";
    QTest::newRow("count out of range") << QStringList{base, path(QStringLiteral("hugecount.json"))} << "\"renderTimeMs.count\" is 1e+300";
    QTest::newRow("statistic out of range") << QStringList{base, path(QStringLiteral("hugefps.json"))} << "\"fps\" is -1e+300";
    QTest::newRow("CPU sample out of range") << QStringList{base, path(QStringLiteral("hugesample.json"))} << "\"cpuSamples.frameCount[1]\" is 1e+300";
    QTest::newRow("log stage below 0") << QStringList{QStringLiteral("--new-log"), path(QStringLiteral("negstage.csv")), base, base} << "negstage.csv:3: sync_ns \"-5\" is out of range (expected a time from 0 to 1e15 ms)";
    QTest::newRow("negative stage statistic") << QStringList{base, path(QStringLiteral("negstage.json"))} << "\"stagesMs.sync.p95\" is -1 (expected a number from 0 to 1e15)";
    QTest::newRow("late share over 100") << QStringList{path(QStringLiteral("lateshare.json")), base} << "\"lateFrames.share.sync\" is 150 (expected a number from 0 to 100)";
    QTest::newRow("negative low frame rate") << QStringList{base, path(QStringLiteral("lowfps.json"))} << "\"onePercentLowFps\" is -2";
    QTest::newRow("resident sample below 0") << QStringList{base, path(QStringLiteral("negresident.json"))} << "\"cpuSamples.residentBytes[1]\" is -1";
    QTest::newRow("log of fewer frames") << QStringList{QStringLiteral("--base-log"), path(QStringLiteral("three.csv")), path(QStringLiteral("four.json")), base} << "three.csv is not the log of " + path(QStringLiteral("four.json")) + ": it has 3 frames, the report 4";
    QTest::newRow("log of other statistics") << QStringList{QStringLiteral("--new-log"), path(QStringLiteral("three.csv")), base, path(QStringLiteral("othermedian.json"))} << "its frames give renderTimeMs.median 6, the report 6.5";
    QTest::newRow("unknown format") << QStringList{QStringLiteral("--format"), QStringLiteral("html"), base, base} << "--format: \"html\"";
    QTest::newRow("threshold without limit") << QStringList{QStringLiteral("--fail-on"), QStringLiteral("p99"), base, base} << "invalid threshold \"p99\"";
    QTest::newRow("threshold wording") << QStringList{QStringLiteral("--fail-on"), QStringLiteral("p99"), base, base} << "with LIMIT in % or in the statistic's unit";
    QTest::newRow("threshold below") << QStringList{QStringLiteral("--fail-on"), QStringLiteral("p99<5%"), base, base} << "invalid threshold \"p99<5%\"";
    QTest::newRow("unknown statistic") << QStringList{QStringLiteral("--fail-on"), QStringLiteral("median>3%,p42>5%"), base, base} << "no statistic \"p42\" in both reports";
    QTest::newRow("alpha out of range") << QStringList{QStringLiteral("--alpha"), QStringLiteral("1.5"), base, base} << "--alpha: \"1.5\"";
    QTest::newRow("plot format") << QStringList{QStringLiteral("--plot"), path(QStringLiteral("frames.gif")), base, base} << "unknown plot format \"gif\"";
    QTest::newRow("plot in missing directory") << QStringList{QStringLiteral("--plot"), QStringLiteral("/nonexistent-perfoverlay-dir/p.png"), base, base} << "cannot write /nonexistent-perfoverlay-dir/p.png";
}

void TestCompare::badInput()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    const Result result = compare(arguments);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    // 2 means that no comparison was made. It has to stay apart from 1, which says that a limit
    // was broken, so that a script can tell a regression from a mistake in its call.
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.startsWith(QStringLiteral("perfoverlay compare: ")), qPrintable(result.err));
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    // A single line, with the command's name in front and nothing on standard output: whatever
    // reads the result finds it empty, not half written.
    QCOMPARE(result.err.count(QLatin1Char('\n')), 1);
    QVERIFY(result.out.isEmpty());
}

void TestCompare::summaryValuesOnly()
{
    // Without logs the values are compared as they stand, and the output says so.
    QJsonObject slower = report(QStringLiteral("demo.qml"), QStringLiteral("trivial"), 10.5, 24);
    // The base's CPU maximum is 0 and this one 30, for the case of a growth that has no
    // percentage.
    QJsonObject cpu = slower.value(QStringLiteral("cpuUsagePercent")).toObject();
    cpu.insert(QStringLiteral("max"), 30);
    slower.insert(QStringLiteral("cpuUsagePercent"), cpu);
    // As many frames over the budget, out of half as many.
    QJsonObject intervals = slower.value(QStringLiteral("frameIntervalMs")).toObject();
    // 10 of 50 against the base's 10 of 100: the count of frames over the budget is unchanged,
    // while their share goes from 10 to 20 %.
    intervals.insert(QStringLiteral("count"), 50);
    slower.insert(QStringLiteral("frameIntervalMs"), intervals);
    // A log the report names but that is gone is said so, not fatal.
    slower.insert(QStringLiteral("log"), path(QStringLiteral("gone.csv")));
    const QString base = path(QStringLiteral("base.json"));
    const QString next = path(QStringLiteral("slower.json"));
    QVERIFY(writeFile(next, json(slower)));

    const Result text = compare({base, next});
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.out.contains(QStringLiteral("no per-frame logs")), qPrintable(text.out));
    QVERIFY2(text.out.contains(QStringLiteral("gone.csv is gone")), qPrintable(text.out));
    // One that names a directory is said to be no file.
    slower.insert(QStringLiteral("log"), QFileInfo(base).absolutePath());
    QVERIFY(writeFile(next, json(slower)));
    const Result directory = compare({base, next});
    QVERIFY2(directory.out.contains(QStringLiteral("its log %1 is not a file").arg(QFileInfo(base).absolutePath())), qPrintable(directory.out + directory.err));
    // Back to the missing log, so that the checks that follow run on reports without usable logs.
    slower.insert(QStringLiteral("log"), path(QStringLiteral("gone.csv")));
    QVERIFY(writeFile(next, json(slower)));
    QVERIFY2(text.out.contains(QRegularExpression(QStringLiteral("render time p99\\s+20\\.00 ms\\s+24\\.00 ms\\s+\\+4\\.00 ms\\s+\\+20\\.0%\\s+worse\\?"))), qPrintable(text.out));

    // The median rises by 5 % and breaks its limit of 3 %. The p99 rises by 20 % and stays under
    // 25 %. One broken limit is enough for exit code 1, and the output still tells of both.
    const Result failing = compare({QStringLiteral("--fail-on"), QStringLiteral("median>3%,p99>25%"), QStringLiteral("--format"), QStringLiteral("json"), base, next});
    QCOMPARE(failing.exitCode, 1);
    const QJsonObject result = QJsonDocument::fromJson(failing.out.toUtf8()).object();
    QCOMPARE(result.value(QStringLiteral("regression")).toBool(), true);
    const QJsonArray failOn = result.value(QStringLiteral("failOn")).toArray();
    QCOMPARE(failOn.size(), 2);
    QCOMPARE(failOn.at(0).toObject().value(QStringLiteral("statistic")).toString(), QStringLiteral("renderTimeMs.median"));
    QCOMPARE(failOn.at(0).toObject().value(QStringLiteral("breached")).toBool(), true);  // +5 %
    QCOMPARE(failOn.at(1).toObject().value(QStringLiteral("breached")).toBool(), false); // +20 %
    const QJsonObject p99 = statisticNamed(result, QStringLiteral("renderTimeMs.p99"));
    QCOMPARE(p99.value(QStringLiteral("change")).toDouble(), 4.0);
    QCOMPARE(p99.value(QStringLiteral("relativeChange")).toDouble(), 20.0);
    // Without the frames there is nothing to run the rank test on, so the value is marked
    // untested, and the verdict in the text output carries a question mark.
    QCOMPARE(p99.value(QStringLiteral("tested")).toBool(), false);
    // Grown from 0: beyond any percentage, and no number to print.
    const QJsonObject cpuMax = statisticNamed(result, QStringLiteral("cpuUsagePercent.max"));
    QVERIFY(cpuMax.value(QStringLiteral("relativeChange")).isNull());
    // From 0 to 30 there is no finite percentage, so the limit is broken however high it is set.
    QCOMPARE(compare({QStringLiteral("--fail-on"), QStringLiteral("cpu.max>1000%"), base, next}).exitCode, 1);
    QCOMPARE(statisticNamed(result, QStringLiteral("framesOverBudget")).value(QStringLiteral("verdict")).toString(), QStringLiteral("same"));
    const QJsonObject share = statisticNamed(result, QStringLiteral("framesOverBudgetShare"));
    QCOMPARE(share.value(QStringLiteral("base")).toDouble(), 10.0);
    QCOMPARE(share.value(QStringLiteral("new")).toDouble(), 20.0);
    // The change is 0, and a limit has to be exceeded, not reached, so "over 0" passes here.
    QCOMPARE(compare({QStringLiteral("--fail-on"), QStringLiteral("framesOverBudget>0"), base, next}).exitCode, 0);
    // Without a % sign the limit is in points: the share rose by 10, which is over 9 and not over
    // 11.
    QCOMPARE(compare({QStringLiteral("--fail-on"), QStringLiteral("framesOverBudgetShare>9"), base, next}).exitCode, 1);
    QCOMPARE(compare({QStringLiteral("--fail-on"), QStringLiteral("framesOverBudgetShare>11"), base, next}).exitCode, 0);
    // Absolute limits are in the statistic's unit; what got better never fails.
    QCOMPARE(compare({QStringLiteral("--fail-on"), QStringLiteral("renderTime.p99>4.5ms"), base, next}).exitCode, 0);
    // The p99 rose by 4 ms, between the two limits of 3.5 and 4.5. The statistic is named in a
    // short and in a full form, and both have to be understood.
    QCOMPARE(compare({QStringLiteral("--fail-on"), QStringLiteral("renderTimeMs.p99>3.5ms"), base, next}).exitCode, 1);
    // The reports change places, so the median falls. Even a limit of 0 % lets that pass.
    QCOMPARE(compare({QStringLiteral("--fail-on"), QStringLiteral("median>0%"), next, base}).exitCode, 0);

    const Result markdown = compare({QStringLiteral("--format"), QStringLiteral("markdown"), QStringLiteral("--fail-on"), QStringLiteral("p99>5%"), base, next});
    QCOMPARE(markdown.exitCode, 1);
    QVERIFY2(markdown.out.contains(QStringLiteral("| Statistic | Base | New | Change | Relative | Verdict |\n|---|")), qPrintable(markdown.out));
    QVERIFY2(markdown.out.contains(QStringLiteral("| render time p99 | 20.00 ms | 24.00 ms | +4.00 ms | +20.0% | worse? |")), qPrintable(markdown.out));
    QVERIFY2(markdown.out.contains(QStringLiteral("- fail-on `p99>5%`")), qPrintable(markdown.out));
}

void TestCompare::shortRuns_data()
{
    // `drift` sets the noise and `factor` the slowdown; see writeRun(). The verdict is a piece of
    // the line the gate prints, and it has to go with the exit code.
    QTest::addColumn<double>("drift");
    QTest::addColumn<double>("factor");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("verdict");

    const QStringList gate{QStringLiteral("--fail-on"), QStringLiteral("median>3%")};
    // Too few frames for the noise: a 3 % change could hide in it, so the gate cannot pass.
    QTest::newRow("noisy, 16 % slower") << 0.25 << 1.158 << gate << 1
                                        << "not enough frames to tell a 3 % change; need about ";
    // The same runs as in the row before. The option changes the exit code to 0, but the output
    // still has to say that nothing was decided.
    QTest::newRow("noisy, 16 % slower, undecided pass") << 0.25 << 1.158 << (gate + QStringList{QStringLiteral("--undecided"), QStringLiteral("pass")}) << 0
                                                        << "passes, as --undecided pass asks";
    // As noisy as before, but the test can see changes of about 30 %, so a limit of 80 % is far
    // enough away to be judged.
    QTest::newRow("noisy, limit above the noise") << 0.25 << 1.158 << QStringList{QStringLiteral("--fail-on"), QStringLiteral("median>80%")} << 0
                                                  << "passes";
    // With little noise 15.8 % is plainly over 3 %, and the gate fails for the change itself, not
    // for want of frames.
    QTest::newRow("steady, 16 % slower") << 0.01 << 1.158 << gate << 1 << "over the limit: regression";
    // A real slowdown below the limit. It is found beyond the noise, and the gate passes it all
    // the same.
    QTest::newRow("steady, 1 % slower") << 0.01 << 1.01 << gate << 0 << ", passes";
}

// A gate never passes on frames too few to see what it asks about; the headline comes first.
void TestCompare::shortRuns()
{
    QFETCH(double, drift);
    QFETCH(double, factor);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, verdict);

    QTemporaryDir dir;
    // Both runs have the same wave and jitter, so the new one is the base scaled by `factor` in
    // each of its frames, and the ratio in the headline is known beforehand.
    const QString base = writeRun(dir, QStringLiteral("base"), 1, drift);
    const QString next = writeRun(dir, QStringLiteral("new"), factor, drift);
    QVERIFY(!base.isEmpty() && !next.isEmpty());
    const Result text = compare(options + QStringList{base, next});
    QCOMPARE(text.exitCode, exitCode);
    // Cut off in front of the gate's line, so that the headline, which also speaks of too few
    // frames, cannot satisfy the check.
    const QString gateLine = text.out.mid(text.out.indexOf(QStringLiteral("fail-on ")));
    QVERIFY2(gateLine.contains(verdict), qPrintable(text.out));
    // Two decimals, as the headline prints them: 1.158 becomes 1.16.
    const QString ratio = QString::number(factor, 'f', 2);
    QVERIFY2(text.out.startsWith(QStringLiteral("new is %1 \u00d7 slower in median render time").arg(ratio)), qPrintable(text.out));
    const QString headline = text.out.section(QLatin1Char('\n'), 0, 0);
    // The headline depends on the noise and not on the gate, so the two rows with a wide limit or
    // with --undecided pass have the same one as the failing row.
    QVERIFY2(headline.endsWith(drift > 0.1 ? QStringLiteral("too few frames to tell (the test sees changes of about 30 % or more)")
                                           : QStringLiteral("beyond the noise")),
             qPrintable(headline));
    QVERIFY2(!text.out.contains(QLatin1Char('\x1b')), qPrintable(text.out)); // not a terminal

    const Result json = compare(options + QStringList{QStringLiteral("--format"), QStringLiteral("json"), base, next});
    QCOMPARE(json.exitCode, exitCode);
    const QJsonObject result = QJsonDocument::fromJson(json.out.toUtf8()).object();
    const QJsonObject gate = result.value(QStringLiteral("failOn")).toArray().at(0).toObject();
    // Read off the expected text. The row with --undecided pass counts as undecided too: the
    // option changes the exit code, not what is known.
    const bool undecided = verdict.contains(QStringLiteral("not enough")) || verdict.contains(QStringLiteral("undecided pass"));
    QCOMPARE(gate.value(QStringLiteral("undecided")).toBool(), undecided);
    // Both runs have 300 frames, so an undecided gate has to ask for more than that, and a decided
    // one must not.
    QCOMPARE(gate.value(QStringLiteral("valuesNeeded")).toInt() > 300, undecided);
    QCOMPARE(result.value(QStringLiteral("regression")).toBool(), exitCode == 1);
}

// Runs made differently say so before the table; verdicts are coloured for a terminal only.
void TestCompare::stages_data()
{
    QTest::addColumn<double>("baseSync"); // 0: a report and log without stages
    QTest::addColumn<double>("newSync");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("absent");

    // Turns a list of limits into the two arguments of --fail-on.
    const auto gate = [](const char *limits) { return QStringList{QStringLiteral("--fail-on"), QLatin1String(limits)}; };
    QTest::newRow("rows and tests") << 1.0 << 1.0 << QStringList() << 0
                                    << QStringList{QStringLiteral("sync stage p95"), QStringLiteral("gui stage median"), QStringLiteral("wait stage p99"),
                                                   QStringLiteral("sync stage: p = "), QStringLiteral("1 % low fps"), QStringLiteral("0.1 % low fps"),
                                                   QStringLiteral("resident set peak"), QStringLiteral("100.0 MB"), QStringLiteral("late frames share")}
                                    << "animations stage";
    // The sync is the one stage that differs between the runs: 1.3 ms for 1 is a rise of 30 %,
    // over the limit of 10 %.
    QTest::newRow("sync slower than its limit") << 1.0 << 1.3 << gate("sync.p95>10%") << 1
                                                << QStringList{QStringLiteral("fail-on sync.p95>10% (sync stage p95)"), QStringLiteral("over the limit: regression")}
                                                << "";
    // 1.05 ms for 1 is a rise of 5 %. The rounded change is part of the expected text, so its sign
    // and unit are checked too.
    QTest::newRow("sync within its limit") << 1.0 << 1.05 << gate("sync.p95>10%") << 0
                                           << QStringList{QStringLiteral("fail-on sync.p95>10% (sync stage p95): +0.05 ms +5.0%, passes")} << "";
    // The render stage's, not the render time's.
    QTest::newRow("render stage") << 1.0 << 1.3 << gate("render.median>5%,gui.p99>1%") << 0
                                  << QStringList{QStringLiteral("fail-on render.median>5% (render stage median)"), QStringLiteral("fail-on gui.p99>1% (gui stage p99)")} << "";
    // For a frame rate lower is worse, so a fall of 23.1 % breaks a limit of 10 %, although the
    // change is negative.
    QTest::newRow("low frame rate") << 1.0 << 1.3 << gate("onePercentLowFps>10%") << 1
                                    << QStringList{QStringLiteral("fail-on onePercentLowFps>10% (1 % low fps): -12.69 -23.1%, over the limit: regression")} << "";
    // A limit in bytes: the peak goes from 100 to 130 MB, over the 20 MB allowed. The next row
    // allows 40 and passes.
    QTest::newRow("resident set peak") << 1.0 << 1.3 << gate("residentSet.peakBytes>20MB") << 1
                                       << QStringList{QStringLiteral("(resident set peak): +30.0 MB +30.0%, over the limit: regression")} << "";
    QTest::newRow("resident set within") << 1.0 << 1.3 << gate("residentSet.peakBytes>40MB") << 0 << QStringList{QStringLiteral("passes")} << "";
    // A mistyped name has to end in an error that lists what could have been meant. If it were
    // ignored, the gate would pass without looking at anything.
    QTest::newRow("unknown stage") << 1.0 << 1.0 << gate("symc.p95>10%") << 2
                                   << QStringList{QStringLiteral("no statistic \"symc.p95\" in both reports (they share: renderTimeMs.min"),
                                                  QStringLiteral("stagesMs.sync.p95"), QStringLiteral("stages: gui, polish, animations, blocked, sync")} << "";
    // The stage exists but the reports keep a maximum that is not offered for limits, so the
    // message names the three that are.
    QTest::newRow("unknown statistic of a stage") << 1.0 << 1.0 << gate("sync.max>10%") << 2
                                                  << QStringList{QStringLiteral("a stage has no statistic \"max\" (expected sync.median|p95|p99)")} << "";
    QTest::newRow("bytes for a time") << 1.0 << 1.0 << gate("sync.p95>5MB") << 2
                                      << QStringList{QStringLiteral("gives a limit in bytes, but stagesMs.sync.p95 is not in bytes")} << "";
    // Reports and logs from before stages: those rows are absent, and a gate on them is an error.
    QTest::newRow("base without stages") << 0.0 << 1.0 << QStringList() << 0
                                         << QStringList{QStringLiteral("render time median"), QStringLiteral("frame interval: p = ")} << "stage";
    // A gate on a stage that one report lacks cannot be judged, and so it is an error and not a
    // pass.
    QTest::newRow("base without stages, stage gate") << 0.0 << 1.0 << gate("sync.p95>10%") << 2
                                                     << QStringList{QStringLiteral("no stage \"sync\" in both reports (stages in both: none)")} << "";
}

// Each stage of a frame compared as the render time is, and gated by name.
void TestCompare::stages()
{
    QFETCH(double, baseSync);
    QFETCH(double, newSync);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QStringList, expected);
    QFETCH(QString, absent);

    QTemporaryDir dir;
    // Factor 1 for both runs: the render times are the same, and whatever changes follows from the
    // sync.
    const QString base = writeRun(dir, QStringLiteral("base"), 1, 0.01, QStringLiteral("basic"), baseSync);
    const QString next = writeRun(dir, QStringLiteral("new"), 1, 0.01, QStringLiteral("basic"), newSync);
    QVERIFY(!base.isEmpty() && !next.isEmpty());
    const Result result = compare(options + QStringList{base, next});
    QCOMPARE(result.exitCode, exitCode);
    // Errors go to standard error and comparisons to standard output, so the exit code tells where
    // the expected texts are.
    const QString output = exitCode == 2 ? result.err : result.out;
    for (const QString &text : expected)
        QVERIFY2(output.contains(text), qPrintable(text + QStringLiteral(" not in:\n") + output));
    if (!absent.isEmpty())
        QVERIFY2(!output.contains(absent), qPrintable(output));
    // The tests in the JSON output are looked at for the rows without limits. An error gives no
    // JSON, and a gate adds nothing to what is checked below.
    if (exitCode == 2 || !options.isEmpty())
        return;

    // A test of each stage both logs give, none of those they leave empty.
    const Result json = compare({QStringLiteral("--format"), QStringLiteral("json"), base, next});
    QCOMPARE(json.exitCode, 0);
    const QJsonObject comparison = QJsonDocument::fromJson(json.out.toUtf8()).object();
    const QJsonObject tests = comparison.value(QStringLiteral("tests")).toObject();
    // A rank test needs the stage in both logs. A base written with a sync of 0 has no such
    // column. The animations column exists but is empty in both, which must not count as a stage
    // either.
    QCOMPARE(tests.contains(QStringLiteral("sync")), baseSync > 0);
    QVERIFY(!tests.contains(QStringLiteral("animations")));
    const QJsonObject sync = statisticNamed(comparison, QStringLiteral("stagesMs.sync.p95"));
    QCOMPARE(sync.isEmpty(), baseSync == 0);
    if (baseSync > 0) {
        QCOMPARE(sync.value(QStringLiteral("tested")).toBool(), true);
        // A frame rate is printed without a unit, so the field is there and empty.
        QCOMPARE(statisticNamed(comparison, QStringLiteral("onePercentLowFps")).value(QStringLiteral("unit")).toString(), QString());
        QCOMPARE(statisticNamed(comparison, QStringLiteral("residentSet.peakBytes")).value(QStringLiteral("base")).toDouble(), 100e6);
        // The late frames' budget is a setting, not a statistic.
        QVERIFY(statisticNamed(comparison, QStringLiteral("lateFrames.budgetMs")).isEmpty());
    }
}

void TestCompare::differencesAndColour()
{
    QTemporaryDir dir;
    const QString base = writeRun(dir, QStringLiteral("base"), 1, 0.01);
    const QString next = writeRun(dir, QStringLiteral("new"), 1.3, 0.01, QStringLiteral("threaded"));
    const Result text = compare({base, next});
    QCOMPARE(text.exitCode, 0);
    // The second line, straight after the headline: a difference in how the runs were made has to
    // be read before the table. The new run is 1.3 times slower as well, which gives the WORSE
    // that the colour checks look for.
    QVERIFY2(text.out.section(QLatin1Char('\n'), 1, 1) == QStringLiteral("differs: render loop basic -> threaded"), qPrintable(text.out));
    const Result markdown = compare({QStringLiteral("--format"), QStringLiteral("markdown"), base, next});
    QVERIFY2(markdown.out.contains(QStringLiteral("- **differs:** render loop basic -> threaded")), qPrintable(markdown.out));
    // A report without the key is of a run that redrew continuously, as every measured run then did.
    QFile file(next);
    // Reads the new report, sets one key and writes it back under the same name. The same QFile is
    // closed and opened again for each way, and the rest of this test works with the changed
    // report.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonObject own = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    own.insert(QStringLiteral("continuous"), false);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(own).toJson());
    file.close();
    const Result redraw = compare({base, next});
    QVERIFY2(redraw.out.contains(QStringLiteral("\ndiffers: redraw continuous -> none\n")), qPrintable(redraw.out));

    // On a terminal (through script(1)), WORSE in red; NO_COLOR turns it off.
    if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
        QSKIP("no script(1) to give the comparison a terminal");
    // script runs the command on a pseudo-terminal, which the program takes for a real one, and
    // passes its output on; the recording goes to /dev/null. TERM is set because a test may run
    // without one, and NO_COLOR is removed so that the surrounding environment cannot decide the
    // result. The inner quotes keep paths with spaces whole in the shell.
    const auto onTerminal = [&](bool noColour) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
        if (noColour)
            env.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
        else
            env.remove(QStringLiteral("NO_COLOR"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("script"), {QStringLiteral("-qec"),
                                                 QStringLiteral("'%1' compare '%2' '%3'").arg(QStringLiteral(TVX_PERFOVERLAY), base, next),
                                                 QStringLiteral("/dev/null")});
        process.waitForFinished(60000);
        return QString::fromUtf8(process.readAllStandardOutput());
    };
    const QString coloured = onTerminal(false);
    // 1;31 is bold red and 0 resets it, so the colour ends with the word. With NO_COLOR the word
    // stays and no escape character may be left anywhere.
    QVERIFY2(coloured.contains(QStringLiteral("\x1b[1;31mWORSE\x1b[0m")), qPrintable(coloured));
    const QString plain = onTerminal(true);
    QVERIFY2(plain.contains(QStringLiteral("WORSE")) && !plain.contains(QLatin1Char('\x1b')), qPrintable(plain));
}

// Options may come before the command word as well as after it.
void TestCompare::optionsBeforeCommand()
{
    QTemporaryDir dir;
    const QString base = writeRun(dir, QStringLiteral("base"), 1, 0.01);
    const QString next = writeRun(dir, QStringLiteral("new"), 1.3, 0.01);
    // With --quiet the exit code is the whole answer: the new run is 30 % slower against a limit
    // of 5 %. The empty output and the code 1 together show that both options were taken although
    // they came first.
    const Result quiet = runProgram({QStringLiteral("--quiet"), QStringLiteral("--fail-on"), QStringLiteral("median>5%"),
                                     QStringLiteral("compare"), base, next});
    QCOMPARE(quiet.exitCode, 1);
    QVERIFY2(quiet.out.isEmpty(), qPrintable(quiet.out));
    // The form with an equals sign, so that option and value are one argument in front of the
    // command word.
    const Result json = runProgram({QStringLiteral("--format=json"), QStringLiteral("compare"), base, next});
    QCOMPARE(json.exitCode, 0);
    QVERIFY2(QJsonDocument::fromJson(json.out.toUtf8()).isObject(), qPrintable(json.out));
    // The runner's options mean nothing to it.
    const Result wrong = runProgram({QStringLiteral("--frames"), QStringLiteral("10"), QStringLiteral("compare"), base, next});
    // --frames belongs to measuring a run. It is refused as unknown and not passed over, with the
    // code for a wrong call.
    QCOMPARE(wrong.exitCode, 2);
    QVERIFY2(wrong.err.contains(QStringLiteral("Unknown option 'frames'")), qPrintable(wrong.err));
}

void TestCompare::plotPixels()
{
    bool ok = false;
    const RunRecord one = madeUpRun(0, &ok);
    QVERIFY(ok);
    const RunRecord other = madeUpRun(1.5, &ok);
    QVERIFY(ok);

    // A single run needs no label, hence the empty list. With two runs the labels are in the order
    // of the records, which is also the order of their colours.
    const RunPlot single({&one}, {});
    checkPicture(single.image(), single, false);
    const RunPlot both({&one, &other}, {QStringLiteral("base"), QStringLiteral("new")});
    checkPicture(both.image(), both, true);

    // The SVG draws the same picture.
    const QString svg = path(QStringLiteral("frames.svg"));
    QString error;
    QVERIFY2(both.write(svg, &error), qPrintable(error));
    QSvgRenderer renderer(svg);
    QVERIFY(renderer.isValid());
    QCOMPARE(renderer.viewBox(), QRect(QPoint(0, 0), both.size()));
    // A new QImage has undefined pixels, so it is filled with the background first. The size
    // equals the plot's, and so one unit of the SVG is one pixel and checkPicture() can look at
    // the same places.
    QImage drawn(both.size(), QImage::Format_RGB32);
    drawn.fill(Qt::white);
    QPainter painter(&drawn);
    renderer.render(&painter);
    // The painter has to be done before the image's pixels are read.
    painter.end();
    checkPicture(drawn, both, true);

    // Written whole or not at all: a failed write leaves what was there.
    const QString png = path(QStringLiteral("frames.png"));
    QVERIFY(single.write(png, &error));
    QCOMPARE(QImage(png).size(), single.size());
    // The directory does not exist. The message has to hold the path as it was given, so that the
    // user can see which output failed.
    QVERIFY(!single.write(path(QStringLiteral("nosuchdir/frames.png")), &error));
    QVERIFY2(error.contains(QStringLiteral("nosuchdir/frames.png")), qPrintable(error));

    // Written through a named pipe to its reader, and through a device node: neither is
    // replaced by a regular file.
    const QString fifo = path(QStringLiteral("plot-fifo.png"));
    QFile::remove(fifo);
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QProcess reader;
    // Opening a pipe for writing blocks until someone reads it, so the reader is started before
    // write(). cat ends once the writer closes its end, which the wait below relies on.
    reader.start(QStringLiteral("cat"), {fifo});
    QVERIFY(reader.waitForStarted());
    QVERIFY2(single.write(fifo, &error), qPrintable(error));
    QVERIFY(reader.waitForFinished(10000));
    // The bytes that came through the pipe have to be a whole PNG of the plot's size.
    QCOMPARE(QImage::fromData(reader.readAllStandardOutput(), "png").size(), single.size());
    struct stat status;
    // Had the output been put in place by renaming a finished file, a regular file would stand
    // here now.
    QVERIFY(::stat(QFile::encodeName(fifo).constData(), &status) == 0 && S_ISFIFO(status.st_mode));
    // Making a device node needs root, so other users do not run this part. Major 1, minor 3 is
    // Linux's null device: it takes the data and must still be a character device afterwards.
    if (::geteuid() == 0) {
        const QString node = path(QStringLiteral("plot-null.png"));
        QFile::remove(node);
        QCOMPARE(::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
        QVERIFY2(single.write(node, &error), qPrintable(error));
        QVERIFY(::stat(QFile::encodeName(node).constData(), &status) == 0 && S_ISCHR(status.st_mode));
    }
}

void TestCompare::plotStages()
{
    bool ok = false;
    const RunRecord one = madeUpRun(0, &ok, 0, true);
    QVERIFY(ok);
    const RunRecord other = madeUpRun(1.5, &ok, 0, true);
    QVERIFY(ok);
    // Stages are told apart by index, in the record as in the plot's colours. The names are looked
    // up so that the test does not depend on their order.
    const int gui = RunRecord::stageIndex(QStringLiteral("gui"));
    const int sync = RunRecord::stageIndex(QStringLiteral("sync"));
    const int render = RunRecord::stageIndex(QStringLiteral("render"));
    const int swap = RunRecord::stageIndex(QStringLiteral("swap"));
    // The animations column is in the made-up log but holds no value, and such a column does not
    // count as a stage.
    QVERIFY(one.hasStage(gui) && !one.hasStage(RunRecord::stageIndex(QStringLiteral("animations"))));

    // Each frame's GUI work, sync, render and swap stacked from 0, under the budget line; the
    // first frame, whose GUI work is unknown, starts with its sync.
    const auto checkStages = [&](const QImage &image, const RunPlot &plot, int run) {
        const RunPlot::Panel &panel = plot.stages(run);
        QVERIFY(!panel.area.isEmpty());
        // Panels lie one below the other: the first run's under the timeline, the second's under
        // the first's.
        QVERIFY(panel.area.top() > (run ? plot.stages(run - 1).area.bottom() : plot.timeline().area.bottom()));
        for (const int frame : {10, 40, 80}) {
            const int x = column(panel, frame);
            // The stack is gui from 0 to 2 ms, sync to 3, render to 6 and swap to 6.5; each height
            // here is the middle of its layer. Polish has no layer, being part of the GUI work.
            const std::pair<double, int> layers[] = {{1, gui}, {2.5, sync}, {4.5, render}, {6.25, swap}};
            for (const auto &layer : layers) {
                const QRgb pixel = image.pixel(x, row(panel, layer.first));
                QVERIFY2(near(pixel, RunPlot::stageColor(layer.second), 2),
                         qPrintable(QStringLiteral("frame %1, %2 ms: %3").arg(frame).arg(layer.first).arg(describe(pixel))));
            }
            // 8 ms is above the stack and shows the background, shaded at frame 10 and white at 40
            // and 80. 20 ms is the budget.
            QVERIFY(near(image.pixel(x, row(panel, 8)), frame <= 20 ? RunPlot::warmupColor() : QColor(Qt::white), 2));
            QVERIFY(near(image.pixel(x, row(panel, 20)), RunPlot::budgetColor()));
        }
        // Without GUI work the first frame's sync is from 0 to 1 ms and its render from 1 to 4, so
        // 0.5 and 2.5 are in their middles.
        QVERIFY(near(image.pixel(column(panel, 1), row(panel, 0.5)), RunPlot::stageColor(sync), 2));
        QVERIFY(near(image.pixel(column(panel, 1), row(panel, 2.5)), RunPlot::stageColor(render), 2));
    };
    const RunPlot single({&one}, {});
    // 860 is the height of a picture without stages, as checked further down; the added panel has
    // to make it taller.
    QVERIFY(single.size().height() > 860);
    const QImage image = single.image();
    checkStages(image, single, 0);
    checkPicture(image, single, false);
    // The resident set beside the CPU usage: 110 MB at 0.4 s.
    const RunPlot::Panel &resident = single.resident();
    QVERIFY(!resident.area.isEmpty() && resident.area.left() > single.cpu().area.right());
    // A thin line may fall a pixel above or below the computed row, so one match among three rows
    // will do.
    bool line = false;
    for (int dy = -1; dy <= 1; ++dy)
        line = line || near(image.pixel(column(resident, 0.4), row(resident, 110) + dy), RunPlot::renderTimeColor(0), 60);
    QVERIFY(line);

    const RunPlot both({&one, &other}, {QStringLiteral("base"), QStringLiteral("new")});
    const QImage two = both.image();
    checkStages(two, both, 0);
    checkStages(two, both, 1);
    checkPicture(two, both, true);
    // The SVG draws the same stages.
    QByteArray svg;
    QBuffer buffer(&svg);
    buffer.open(QIODevice::WriteOnly);
    QString written;
    // Writing to a device needs a name as well: its ending chooses the format, and no file of that
    // name is made.
    QVERIFY2(both.write(&buffer, QStringLiteral("stages.svg"), &written), qPrintable(written));
    QSvgRenderer renderer(svg);
    QImage drawnSvg(both.size(), QImage::Format_RGB32);
    drawnSvg.fill(Qt::white);
    QPainter painter(&drawnSvg);
    renderer.render(&painter);
    painter.end();
    checkStages(drawnSvg, both, 1);

    // Without stages nor resident set, the picture is as it was.
    const RunRecord plain = madeUpRun(0, &ok);
    const RunPlot unstaged({&plain}, {});
    // A run without these data keeps the plain size, and the panels it lacks have empty areas.
    // Code that uses a panel has to look at its area first, as the checks above do.
    QCOMPARE(unstaged.size(), QSize(1200, 860));
    QVERIFY(unstaged.stages(0).area.isEmpty() && unstaged.resident().area.isEmpty());

    // More frames than pixel columns: each column stacks each stage's median, in order.
    SyntheticRun made;
    // 20000 frames in a picture 1200 pixels wide are more than 16 to a column, so they cannot be
    // drawn one by one.
    made.frames = 20000;
    made.stages = true;
    QString error;
    QVERIFY2(made.write(path(QStringLiteral("staged.json")), path(QStringLiteral("staged.csv")), &error), qPrintable(error));
    // What a plot alone reads of them: the stages it draws, the others skipped.
    RunRecord run;
    // Set before loading, because it decides what is kept while the log is read. Polish is in the
    // log but not drawn, and so the record does not have it.
    run.setStagesKept(RunPlot::stagesDrawn());
    QVERIFY2(RunRecord::load(path(QStringLiteral("staged.json")), QString(), &run, &error), qPrintable(error));
    QVERIFY(run.hasStage(gui) && run.hasStage(swap) && !run.hasStage(RunRecord::stageIndex(QStringLiteral("polish"))));
    const RunPlot many({&run}, {});
    const QImage drawn = many.image();
    const RunPlot::Panel &panel = many.stages(0);
    for (const double frame : {5000.0, 15000.0}) {
        // Goes up the column from the bottom and notes a stage when its colour follows another.
        // Pixels blended between two layers match none and are passed over, and a colour that came
        // back higher up would be noted again, so the result also shows that no layer is split.
        QVector<int> order;
        for (int y = int(panel.area.bottom()) - 1; y > int(panel.area.top()); --y) {
            for (const int stage : RunPlot::stackedStages()) {
                if (near(drawn.pixel(column(panel, frame), y), RunPlot::stageColor(stage), 2) && (order.isEmpty() || order.last() != stage))
                    order.append(stage);
            }
        }
        QCOMPARE(order, RunPlot::stackedStages());
    }
}

void TestCompare::sampleView_data()
{
    QTest::addColumn<std::vector<double>>("values");

    QTest::newRow("odd") << std::vector<double>{9, 1, 5, 4, 6, 2, 7};
    // NAN stands for a frame that was not measured. It must take no part in the statistics, nor
    // shift the batches.
    QTest::newRow("even, with gaps") << std::vector<double>{9, NAN, 1, 5, 4, NAN, 6, 2, 7, 8};
    QTest::newRow("one") << std::vector<double>{3.5};
    // Past the few candidates that are selected among directly: every bit of the key decides.
    QTest::newRow("all equal") << std::vector<double>(200000, 16.5);
    std::mt19937_64 random(7);
    std::vector<double> close;
    // Four values a billionth of a millisecond or less apart. As doubles near 5 they differ in
    // their lowest bits alone, so a selection that looks at the upper bits cannot tell them apart.
    std::uniform_int_distribution<int> steps(0, 3);
    for (int i = 0; i < 300000; ++i)
        close.push_back(5 + steps(random) * 1e-12);
    QTest::newRow("close together") << close;
    // Times spread over a wide range, with gaps and zeros at regular places. A zero is a value
    // like the others and has to come out as the minimum, while a gap is dropped.
    std::vector<double> spread;
    std::lognormal_distribution<double> times(1.5, 0.8);
    for (int i = 0; i < 250001; ++i)
        spread.push_back(i % 1000 == 0 ? NAN : i % 777 == 0 ? 0.0 : times(random));
    QTest::newRow("spread, zeros and gaps") << spread;
}

void TestCompare::sampleView()
{
    QFETCH(std::vector<double>, values);

    // The same statistics as sorting gives, and the same batch medians.
    std::vector<double> measured;
    for (const double value : values) {
        if (!std::isnan(value))
            measured.push_back(value);
    }
    // Made by sorting, this is the plain reference; the view gets the values with their gaps and
    // must find the same figures without changing them.
    const SampleStatistics sorted(measured);
    const SampleView view(values);
    const SampleStatistics made = view.statistics();
    QCOMPARE(made.count, sorted.count);
    QCOMPARE(made.min, sorted.min);
    QCOMPARE(made.median, sorted.median);
    QCOMPARE(view.median(), sorted.median);
    QCOMPARE(made.p95, sorted.p95);
    QCOMPARE(made.p99, sorted.p99);
    QCOMPARE(made.max, sorted.max);
    // A sum taken in another order rounds differently, so the means may differ in their last
    // digits. The other statistics are values of the sample or the middle of two, and have to be
    // equal.
    QVERIFY(std::abs(made.mean - sorted.mean) <= 1e-12 * std::abs(sorted.mean));
    std::sort(measured.begin(), measured.end());
    QCOMPARE(view.percentile(99.5), SampleStatistics::percentileOfSorted(measured, 99.5));
    // Repeats the rule of RankTest::batchMedians() with plain sorting: cuts at i * n / batches,
    // empty batches left out. For a single value and three batches the cuts are 0, 0, 0 and 1, so
    // one median is expected.
    for (const int batches : {1, 3, 10}) {
        std::vector<double> expected;
        const std::vector<double> inOrder = view.values();
        for (int i = 0; i < batches; ++i) {
            std::vector<double> batch(inOrder.begin() + long(i * inOrder.size() / batches), inOrder.begin() + long((i + 1) * inOrder.size() / batches));
            std::sort(batch.begin(), batch.end());
            if (!batch.empty())
                expected.push_back(SampleStatistics::medianOfSorted(batch));
        }
        QCOMPARE(view.batchMedians(batches), expected);
    }

    // Held as a log's column, in whole nanoseconds where they are: the same values.
    FrameColumn column;
    // Whole nanoseconds with a factor of 1e-6 in one column, the same products as milliseconds
    // with a factor of 1 in the other. The statistics have to match exactly, so the way a column
    // stores its numbers must not show in what it returns.
    for (const double value : values)
        column.append(std::isnan(value) ? value : std::round(value * 1e6), 1e-6);
    const SampleStatistics fromColumn = SampleView(column, 0).statistics();
    FrameColumn inMs;
    for (const double value : values)
        inMs.append(std::isnan(value) ? value : std::round(value * 1e6) * 1e-6, 1);
    const SampleStatistics fromMs = SampleView(inMs, 0).statistics();
    QCOMPARE(fromColumn.median, fromMs.median);
    QCOMPARE(fromColumn.p99, fromMs.p99);
    QCOMPARE(fromColumn.max, fromMs.max);
}

void TestCompare::logNumbers()
{
    // Every form a number can take reads as QByteArray::toDouble() reads it; times of 2.1 s
    // and more, and those not in whole nanoseconds, as well as the rest.
    const QList<QByteArray> forms{"16666667", "0.001", "12345.678", "0", " 7 ", "+5", "1e3", "2.5e6", "4294967296", "999999999999999",
                                  "1234567890123456", "0.1234567890123456", "3000000000", "16.5", "-1", "0.000", "00012", ".5", "5.", "-0"};
    QByteArray log = "frame,elapsed_ms,render_time_ns,interval_ns\n";
    // The same text goes into the render time and the interval, where it is judged by different
    // rules. The elapsed time is a plain count except in the tenth row, which gets the largest
    // whole number that still has fifteen digits.
    for (int i = 0; i < forms.size(); ++i)
        log += QByteArray::number(i + 1) + ',' + (i == 9 ? forms.at(i) : QByteArray::number(i)) + ',' + forms.at(i) + ',' + forms.at(i) + '\n';
    QBuffer buffer(&log);
    buffer.open(QIODevice::ReadOnly);
    RunRecord run;
    QString error;
    QJsonObject json = report(QStringLiteral("demo.qml"), QStringLiteral("trivial"), 8, 12);
    // The report has to give as many frames as the log has rows, or the log would be refused as
    // another run's.
    json.insert(QStringLiteral("frames"), forms.size());
    QVERIFY(run.setReport(json, QStringLiteral("numbers"), &error));
    QVERIFY2(run.readLog(&buffer, QStringLiteral("numbers.csv"), &error), qPrintable(error));
    QCOMPARE(run.frameCount(), forms.size());
    for (int i = 0; i < forms.size(); ++i) {
        const double ns = forms.at(i).trimmed().toDouble();
        // A render time of 0 means that the measurement failed, while an interval of 0 is a value;
        // a negative number is unknown in both. So "0", "0.000" and "-0" are gaps in one column
        // and zeros in the other.
        const double render = ns <= 0 ? NAN : ns * 1e-6;
        const double interval = ns < 0 ? NAN : ns * 1e-6;
        QVERIFY2(std::isnan(render) ? std::isnan(run.frameRenderMs().at(size_t(i))) : run.frameRenderMs().at(size_t(i)) == render,
                 forms.at(i).constData());
        QVERIFY2(std::isnan(interval) ? std::isnan(run.frameIntervalMs().at(size_t(i))) : run.frameIntervalMs().at(size_t(i)) == interval,
                 forms.at(i).constData());
    }
    // The tenth row's time, though ten rows with smaller times follow it. The warm-up is 0 frames
    // long and so ends at 0.
    QCOMPARE(run.lastFrameMs(), 999999999999999.0);
    QCOMPARE(run.warmupEndMs(), 0.0);
}

void TestCompare::streamedStages_data()
{
    // The report may be right about the stages, say nothing of them, or give wrong medians or
    // counts. The sequential case takes away the chance to go through the log a second time.
    QTest::addColumn<QString>("reported"); // what the report says of the stages
    QTest::addColumn<bool>("sequential");
    QTest::newRow("as the log") << "right" << false;
    QTest::newRow("report without stages") << "none" << false;
    QTest::newRow("other medians") << "median" << false;
    QTest::newRow("other counts") << "count" << false;
    QTest::newRow("read once through") << "right" << true;
}

// A stage summarised as its log is read, its frames not held, gives what its frames held give,
// whatever the report says of it and whether the log can be read again.
void TestCompare::streamedStages()
{
    QFETCH(QString, reported);
    QFETCH(bool, sequential);

    // The stages in another order than the runner's, in other units and with gaps: gui in one
    // frame of three, of a hundred values; polish in the warm-up only; swap the same in every
    // frame; sync in microseconds with fractions; wait spread wide; animations, blocked none.
    const int frames = 100000;
    // Not a round number, so that the first batch does not begin where a block of the log would.
    const int warmup = 37;
    QByteArray log = "frame,elapsed_ms,render_time_ns,swap_ns,timer_type,sync_us,gui_ns,polish_ns,wait_ns,render_ns\n";
    std::mt19937 engine(7);
    // The engine gives 32 unsigned bits. Shifting one out keeps the number from turning negative
    // as an int, and with it the remainders used below.
    const auto random = [&engine] { return int(engine() >> 1); };
    for (int frame = 1; frame <= frames; ++frame) {
        log += QByteArray::number(frame) + ',' + QByteArray::number(frame * 16.7, 'f', 3) + ',' + QByteArray::number(3000000 + random() % 2000000)
                + ",400000,trivial," + QByteArray::number(800 + (random() % 100000) / 1000.0, 'f', 3) + ','
                + (frame % 3 ? QByteArray() : QByteArray::number(1000000 + random() % 100)) + ','
                + (frame <= warmup ? QByteArray("200000") : QByteArray()) + ',' + QByteArray::number(random() % 20000000) + ','
                + QByteArray::number(3000000 + random() % 1000) + '\n';
    }
    QJsonObject json = report(QStringLiteral("demo.qml"), QStringLiteral("trivial"), 8, 12);
    json.insert(QStringLiteral("frames"), frames);
    json.insert(QStringLiteral("warmupFrames"), warmup);
    QString error;
    // The reference: the same log read with the stages' frames kept, from which the summaries are
    // worked out in full.
    RunRecord held;
    QBuffer heldLog(&log);
    heldLog.open(QIODevice::ReadOnly);
    QVERIFY(held.setReport(json, QStringLiteral("held"), &error));
    QVERIFY2(held.readLog(&heldLog, QStringLiteral("held.csv"), &error), qPrintable(error));

    if (reported != QLatin1String("none")) {
        QJsonObject summaries;
        for (int stage = 0; stage < RunRecord::stageCount; ++stage) {
            if (!held.hasStage(stage))
                continue;
            // Taken from the frames held, so without the changes below the report agrees with the
            // log.
            QJsonObject summary = RunReport::statistics(held.stageTimes(stage).values());
            // Half as much again, far from the true median: if the summary made while reading took
            // the report's figure on trust, the comparison at the end would fail.
            if (reported == QLatin1String("median"))
                summary.insert(QStringLiteral("median"), summary.value(QStringLiteral("median")).toDouble() * 1.5);
            // One more than the log has, so that batches cut by the reported count would fall in
            // the wrong places.
            if (reported == QLatin1String("count"))
                summary.insert(QStringLiteral("count"), summary.value(QStringLiteral("count")).toInt() + 1);
            summaries.insert(RunRecord::stageName(stage), summary);
        }
        json.insert(QStringLiteral("stagesMs"), summaries);
    }
    RunRecord streamed;
    // No stage's frames are kept, and each of them is summarised instead: the second mask has one
    // bit set for every stage, as (1 << 3) - 1 = 7 would for three. Both are set before the report
    // and the log are read.
    streamed.setStagesKept(0);
    streamed.setStagesSummarised((1u << RunRecord::stageCount) - 1);
    QVERIFY(streamed.setReport(json, QStringLiteral("streamed"), &error));
    if (sequential) {
        // Through a pipe, written as it is read.
        QTemporaryDir dir;
        const QString pipe = dir.filePath(QStringLiteral("log"));
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        // A thread of its own has to write, since opening either end of the pipe waits for the
        // other, and the pipe holds far less than this log.
        std::thread writer([&pipe, &log] {
            QFile out(pipe);
            if (out.open(QIODevice::WriteOnly))
                out.write(log);
        });
        QFile in(pipe);
        // The result is kept and checked after join(). A QVERIFY in this place would return on
        // failure with the thread still joinable, and destroying it then ends the whole program.
        const bool read = in.open(QIODevice::ReadOnly) && in.isSequential() && streamed.readLog(&in, QStringLiteral("streamed.csv"), &error);
        writer.join();
        QVERIFY2(read, qPrintable(error));
    } else {
        QBuffer streamedLog(&log);
        streamedLog.open(QIODevice::ReadOnly);
        QVERIFY2(streamed.readLog(&streamedLog, QStringLiteral("streamed.csv"), &error), qPrintable(error));
    }

    QCOMPARE(streamed.frameCount(), frames);
    int compared = 0;
    for (int stage = 0; stage < RunRecord::stageCount; ++stage) {
        const QByteArray name = RunRecord::stageName(stage).latin1();
        QVERIFY2(streamed.hasStage(stage) == held.hasStage(stage), name.constData());
        // Shows that the summary was really made without holding the frames.
        QVERIFY2(streamed.frameStageMs(stage).empty(), name.constData());
        const BatchSummary made = streamed.stageSummary(stage);
        const BatchSummary expected = held.stageSummary(stage);
        QCOMPARE(made.count(), expected.count());
        // A stage with no value after the warm-up has NAN as its median in both records, which ==
        // would call different.
        QVERIFY2(made.median() == expected.median() || (std::isnan(made.median()) && std::isnan(expected.median())), name.constData());
        QVERIFY2(made.batchMedians() == expected.batchMedians(), name.constData());
        // Counts the stages that filled all their batches. Without the count below, the
        // comparisons could pass on empty results.
        compared += expected.batchMedians().size() == size_t(BatchSummary::batchCount);
    }
    // gui, swap, sync, wait and render tested; polish only counted.
    QCOMPARE(compared, 5);
    QVERIFY(held.hasStage(RunRecord::stageIndex(QStringLiteral("polish"))));
}

void TestCompare::histogramOutlier()
{
    // One frame of 1e14 ms among frames of 4 and 12 ms: the others still spread over the bars,
    // and the one is counted beyond the axis.
    bool ok = false;
    // Frame 30 lies after the warm-up and would belong to the 4 ms bar.
    const RunRecord run = madeUpRun(0, &ok, 1e14);
    QVERIFY(ok);
    const RunPlot plot({&run}, {});
    const QImage image = plot.image();
    const RunPlot::Panel &histogram = plot.histogram();
    // An axis that reached 1e14 would put the other frames in a single bar. The limit leaves room
    // for 12 ms and some margin.
    QVERIFY2(histogram.xMax <= 40, qPrintable(QString::number(histogram.xMax)));
    QCOMPARE(plot.framesBeyondAxis(0), 1);
    const double bin = plot.binWidthMs();
    for (const double ms : {4.0, 12.0}) {
        // The middle of the bin the time falls in. With frame 30 moved away both bars stand for 39
        // of 80 frames, a little under 50 %, so 45 % is still inside them.
        const QRgb pixel = image.pixel(column(histogram, (std::floor(ms / bin) + 0.5) * bin), row(histogram, 45));
        QVERIFY2(near(pixel, RunPlot::renderTimeColor(0)), qPrintable(describe(pixel)));
    }
    // Drawn to the right of the axis. One frame of 80 makes a very low bar, so the pixel looked at
    // is the one just above the base line.
    const QRectF beyond = plot.beyondArea(0);
    QVERIFY(beyond.left() >= histogram.area.right());
    QVERIFY(near(image.pixel(beyond.center().toPoint().x(), int(histogram.area.bottom()) - 1), RunPlot::renderTimeColor(0)));
    // Without it, nothing lies beyond.
    const RunRecord plain = madeUpRun(0, &ok);
    QCOMPARE(RunPlot({&plain}, {}).framesBeyondAxis(0), 0);
}

void TestCompare::longRunPlot()
{
    // A million frames drawn: the pictures' size does not grow with the run, and both draw it.
    SyntheticRun made;
    // The other settings keep their defaults, among them a render time of about 4 ms, which the
    // last check counts on.
    made.frames = 1000000;
    QString error;
    QVERIFY2(made.write(path(QStringLiteral("long.json")), path(QStringLiteral("long.csv")), &error), qPrintable(error));
    RunRecord run;
    QVERIFY2(RunRecord::load(path(QStringLiteral("long.json")), QString(), &run, &error), qPrintable(error));
    QCOMPARE(run.frameCount(), made.frames);
    const RunPlot plot({&run}, {});
    QElapsedTimer clock;
    // Started after the log has been read, so that the limit is about drawing and writing alone.
    clock.start();
    for (const QString &name : {QStringLiteral("long.svg"), QStringLiteral("long.png")}) {
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY2(plot.write(&buffer, name, &error), qPrintable(error));
        // A megabyte for a million frames leaves about one byte a frame, which no format that
        // stored a point for each could keep to.
        QVERIFY2(data.size() < 1000000, qPrintable(QStringLiteral("%1: %2 bytes").arg(name).arg(data.size())));
    }
    // Some 150 s when every frame was a point of one path; well below a second now.
    QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));
    // The frames' band and median where the render times are, about 4 ms.
    const QImage image = plot.image();
    const RunPlot::Panel &timeline = plot.timeline();
    bool median = false;
    // Rows grow downwards, so the larger time gives the smaller row and the search goes from 4.5
    // ms down to 3.2. The render times are skewed, which puts their median a little below the mean
    // of 4 ms.
    for (int y = row(timeline, 4.5); y <= row(timeline, 3.2); ++y)
        median = median || near(image.pixel(column(timeline, 500000), y), RunPlot::renderTimeColor(0));
    QVERIFY(median);
}

void TestCompare::longRunCompare()
{
    // Two runs of a million frames each compared: what compare holds grows by a few bytes a
    // frame (it was some 47), and the log's statistics agree with the report's.
    SyntheticRun made;
    made.frames = 1000000;
    QString error;
    QVERIFY2(made.write(path(QStringLiteral("longbase.json")), path(QStringLiteral("longbase.csv")), &error), qPrintable(error));
    // Another seed gives other frames, and 4.4 ms for 4 a median some 10 % higher: with a million
    // frames each that has to be found beyond the noise.
    made.seed = 2;
    made.renderMs = 4.4;
    QVERIFY2(made.write(path(QStringLiteral("longnew.json")), path(QStringLiteral("longnew.csv")), &error), qPrintable(error));
    SyntheticRun few;
    few.frames = 1000;
    QVERIFY2(few.write(path(QStringLiteral("shortrun.json")), path(QStringLiteral("shortrun.csv")), &error), qPrintable(error));

    const Result result = compare({QStringLiteral("--format"), QStringLiteral("json"), path(QStringLiteral("longbase.json")), path(QStringLiteral("longnew.json"))});
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    const QJsonObject comparison = QJsonDocument::fromJson(result.out.toUtf8()).object();
    QVERIFY(statisticNamed(comparison, QStringLiteral("renderTimeMs.median")).value(QStringLiteral("beyondNoise")).toBool());
    // A sanitizer's allocator holds memory of its own, and its leak check does not run traced.
    if (sanitized)
        QSKIP("the peak is measured without sanitizers");
    const ChildPeak large = comparePeak({path(QStringLiteral("longbase.json")), path(QStringLiteral("longnew.json"))});
    QCOMPARE(large.exitCode, 0);
    // A comparison so small that its memory is the program's own: code, libraries and fixed
    // buffers. Taken off below, it leaves what grows with the frames.
    const ChildPeak small = comparePeak({path(QStringLiteral("shortrun.json")), path(QStringLiteral("shortrun.json"))});
    QCOMPARE(small.exitCode, 0);
    QVERIFY(small.peakBytes > 0);
    // The two runs have two million frames between them: peaks of 50 and 20 MB, for example, would
    // be 30e6 / 2e6 = 15 bytes a frame. The small runs' own 2000 frames are too few to matter.
    const double perFrame = (large.peakBytes - small.peakBytes) / (2.0 * made.frames);
    qInfo("compare: %.1f MB at 2 x 10^6 frames, %.1f MB at 2 x 10^3: %.1f bytes a frame", large.peakBytes / 1e6, small.peakBytes / 1e6, perFrame);
    QVERIFY2(perFrame < 20, qPrintable(QString::number(perFrame)));
}

void TestCompare::runPlotErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString scene = QStringLiteral(TVX_TEST_SCENES "/item.qml");
    // A name the program cannot work with is a wrong call and gives 2; a good name in a directory
    // that is not there gives 1.
    QTest::newRow("unknown format") << QStringList{QStringLiteral("--plot"), path(QStringLiteral("frames.jpg")), scene} << 2 << "unknown plot format \"jpg\"";
    QTest::newRow("missing directory") << QStringList{QStringLiteral("--plot"), QStringLiteral("/nonexistent-perfoverlay-dir/p.svg"), scene} << 1 << "cannot write /nonexistent-perfoverlay-dir/p.svg";
    QTest::newRow("no file name") << QStringList{QStringLiteral("--plot="), scene} << 2 << "--plot needs a file name";
    QTest::newRow("unknown format, a program's run") << QStringList{QStringLiteral("--plot"), path(QStringLiteral("p.jpg")), QStringLiteral("--"), QStringLiteral("/bin/true")}
                                                     << 2 << "unknown plot format \"jpg\"";
}

void TestCompare::runPlotErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    // Found before anything runs.
    const Result result = runProgram(QStringList{QStringLiteral("--duration"), QStringLiteral("60000")} + arguments);
    // The run was asked to last a minute, and the error has to come out as a normal exit with its
    // own code, not as a crash or a run cut short.
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
}

void TestCompare::unchangedScene()
{
    // Two runs of the same scene side by side for the same time, each writing the same outputs,
    // so that the machine's load falls on both alike from start to end.
    DemoRun first;
    DemoRun second;
    const QStringList duration{QStringLiteral("--duration"), QStringLiteral("5000")};
    // The load is the same, 2, and the names keep the two runs' files apart. Both write a plot, so
    // that neither has work at its end that the other lacks.
    startDemo(&first, m_dir.path(), 2, QStringLiteral("first"), duration, {QStringLiteral("--plot"), path(QStringLiteral("first.png"))});
    startDemo(&second, m_dir.path(), 2, QStringLiteral("second"), duration, {QStringLiteral("--plot"), path(QStringLiteral("second.png"))});
    finishDemos({&first, &second});
    // A real run records its frames' stages: each plot has their panel below the timeline.
    for (const char *name : {"first.png", "second.png"}) {
        const QSize size = QImage(path(QLatin1String(name))).size();
        QVERIFY2(size.width() == 1200 && size.height() > 860, name);
    }
    QFile firstReport(first.report);
    QVERIFY(firstReport.open(QIODevice::ReadOnly));
    // The number of frames measured, which the comparison of the run with itself has to report as
    // the size of its sample.
    const int measured = QJsonDocument::fromJson(firstReport.readAll()).object().value(QStringLiteral("renderTimeMs")).toObject().value(QStringLiteral("count")).toInt();

    // A run compared with itself: nothing changed, at any limit.
    const Result self = compare({QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("--fail-on"),
                                 QStringLiteral("median>0%,p99>0%,max>0%"), first.report, first.report});
    // Every change is 0, which is not over a limit of 0 %, so the gate passes; the p of a sample
    // against itself is 1.
    QCOMPARE(self.exitCode, 0);
    QJsonObject result = QJsonDocument::fromJson(self.out.toUtf8()).object();
    const QJsonObject test = result.value(QStringLiteral("tests")).toObject().value(QStringLiteral("renderTime")).toObject();
    QCOMPARE(test.value(QStringLiteral("p")).toDouble(), 1.0);
    QCOMPARE(test.value(QStringLiteral("baseValues")).toInt(), measured);
    // Fewer than ten batches only where a loaded machine drew fewer than 50 frames in the time.
    QCOMPARE(test.value(QStringLiteral("baseBatches")).toInt(), std::min(10, measured / 5));
    QCOMPARE(test.value(QStringLiteral("newBatches")).toInt(), test.value(QStringLiteral("baseBatches")).toInt());
    for (const QJsonValue &value : result.value(QStringLiteral("statistics")).toArray())
        QCOMPARE(value.toObject().value(QStringLiteral("verdict")).toString(), QStringLiteral("same"));

    // Two runs: whatever their values, no change stands out of the noise, on a machine that
    // gives them processors when they need them. Where their threads wait for one far longer
    // than they run, when the waits fall sets their frames' times: two busy processes on each
    // of two processors made some 3 ms of waiting a millisecond run, and one pair in six
    // differed beyond the noise (at most 1.2 ms with no busy process, none).
    constexpr double maxWaitPerRun = 2;
    // The worse of the two decides, as one run held up is enough to make the pair differ.
    const double waited = std::max(first.share.waitPerRun(), second.share.waitPerRun());
    qInfo("unchanged scene: the runs waited %.2f and %.2f ms for a processor for every ms they ran",
          first.share.waitPerRun(), second.share.waitPerRun());
    // Skipped after the checks of the run against itself, which do not depend on the machine's
    // load. The figures are logged either way, so that a failure further down can be judged by
    // them.
    if (waited > maxWaitPerRun)
        QSKIP(qPrintable(QStringLiteral("the runs waited up to %1 ms for a processor for every ms they ran, more than %2")
                                 .arg(waited, 0, 'f', 2).arg(maxWaitPerRun)));
    const Result pair = compare({QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("--fail-on"),
                                 QStringLiteral("median>20%,p95>20%"), first.report, second.report});
    QVERIFY2(pair.exitCode == 0, qPrintable(pair.out + pair.err));
    result = QJsonDocument::fromJson(pair.out.toUtf8()).object();
    QVERIFY(result.value(QStringLiteral("base")).toObject().value(QStringLiteral("log")).toString().endsWith(QStringLiteral("first.csv")));
    // p is logged and not checked. Between two equal scenes it may take any value by chance; what
    // the test asks for is that no change is called real.
    const double p = result.value(QStringLiteral("tests")).toObject().value(QStringLiteral("renderTime")).toObject().value(QStringLiteral("p")).toDouble();
    qInfo("unchanged scene, %s loop: p = %.4f", qPrintable(result.value(QStringLiteral("base")).toObject().value(QStringLiteral("renderLoop")).toString()), p);
    for (const QJsonValue &value : result.value(QStringLiteral("statistics")).toArray()) {
        const QJsonObject statistic = value.toObject();
        // Limited to the render time. The other statistics, such as counts and CPU usage, may
        // differ between two runs for reasons other than the scene.
        if (statistic.value(QStringLiteral("name")).toString().startsWith(QLatin1String("renderTimeMs.")))
            QVERIFY2(!statistic.value(QStringLiteral("beyondNoise")).toBool(), qPrintable(pair.out));
    }
}

void TestCompare::heavierScene()
{
    DemoRun base;
    DemoRun heavy;
    // Side by side for the same time: the heavier run has fewer frames, under the same load.
    const QStringList duration{QStringLiteral("--duration"), QStringLiteral("8000")};
    // Loads of 1 and 6 are far enough apart for the change to be found on a busy machine as well,
    // so no share of the processor is sampled here.
    startDemo(&base, m_dir.path(), 1, QStringLiteral("base"), duration);
    startDemo(&heavy, m_dir.path(), 6, QStringLiteral("heavy"), duration);
    // Waits for one after the other; the second goes on running meanwhile, and both were started
    // for the same length of time.
    finishDemo(&base);
    finishDemo(&heavy);

    const QString plot = path(QStringLiteral("compare.png"));
    const Result result = compare({QStringLiteral("--fail-on"), QStringLiteral("median>20%,p95>20%"), QStringLiteral("--plot"), plot, base.report, heavy.report});
    qInfo().noquote() << result.out;
    QVERIFY2(result.exitCode == 1, qPrintable(result.out + result.err));
    // The verdict without a question mark: both logs were found and the change was tested.
    QVERIFY2(result.out.contains(QRegularExpression(QStringLiteral("render time median .* WORSE\n"))), qPrintable(result.out));
    QVERIFY2(result.out.contains(QStringLiteral("fail-on median>20% (render time median): +")), qPrintable(result.out));
    QVERIFY2(result.out.contains(QStringLiteral("over the limit: regression")), qPrintable(result.out));

    const Result json = compare({QStringLiteral("--format"), QStringLiteral("json"), base.report, heavy.report});
    QCOMPARE(json.exitCode, 0); // no limits, no failure
    const QJsonObject comparison = QJsonDocument::fromJson(json.out.toUtf8()).object();
    const double p = comparison.value(QStringLiteral("tests")).toObject().value(QStringLiteral("renderTime")).toObject().value(QStringLiteral("p")).toDouble();
    qInfo("heavier scene, %s loop: p = %.6f", qPrintable(comparison.value(QStringLiteral("base")).toObject().value(QStringLiteral("renderLoop")).toString()), p);
    // A far stricter demand than for the unchanged scene: the difference in load has to be plain
    // in the test itself, not in the medians alone.
    QVERIFY(p < 0.01);
    QVERIFY(statisticNamed(comparison, QStringLiteral("renderTimeMs.median")).value(QStringLiteral("beyondNoise")).toBool());

    // Both runs in the picture: the base's render time and the heavy one's, in their colours.
    const QImage image(plot);
    QVERIFY(image.width() == 1200 && image.height() > 860);
    int baseColoured = 0;
    int newColoured = 0;
    // Looks through a fixed rectangle inside the timeline and adds up the pixels of each run's
    // colour. It takes no panel from a RunPlot, since the picture was drawn by the program and not
    // in this process. More than 100 pixels of both show that neither line is missing or hidden by
    // the other.
    for (int y = 70; y < 440; ++y) {
        for (int x = 70; x < 1180; ++x) {
            baseColoured += near(image.pixel(x, y), RunPlot::renderTimeColor(0), 8);
            newColoured += near(image.pixel(x, y), RunPlot::renderTimeColor(1), 8);
        }
    }
    QVERIFY2(baseColoured > 100 && newColoured > 100, qPrintable(QStringLiteral("%1 %2").arg(baseColoured).arg(newColoured)));
}

// With QtGui included this makes a QGuiApplication, which painting text needs; the pictures are
// drawn in this process too. The plain macro for tests without a GUI would not do.
QTEST_MAIN(TestCompare)
#include "tst_compare.moc"
