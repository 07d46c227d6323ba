// The report's figures from a run measured in this process, against what the process itself
// reads over the same stretch.
#include "framestages.h"
#include "overlaysource.h"
#include "runmonitor.h"
#include "runreport.h"

#include "reportformat.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QtTest>

#include <algorithm>

#include <memory>

using namespace ReportFormat;

namespace {

// The resident set as the test makes it: growing at a known rate from the clock's start, with
// one spike; or unreadable.
QElapsedTimer residentClock;
int residentReads = 0;
constexpr double residentBase = 200e6;
constexpr double residentRate = 1e6; // bytes a second
constexpr double residentSpike = 3e9;

qint64 growingResidentSet()
{
    ++residentReads;
    return residentReads == 3 ? qint64(residentSpike) : qint64(residentBase + residentRate * double(residentClock.nsecsElapsed()) / 1e9);
}

qint64 unreadableResidentSet()
{
    ++residentReads;
    return -1;
}

QJsonObject object(std::initializer_list<QPair<QLatin1String, QJsonValue>> members)
{
    QJsonObject result;
    for (const auto &member : members)
        result.insert(member.first, member.second);
    return result;
}

} // namespace

class TestRunReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cpuUsageExact();
    void residentSet_data();
    void residentSet();
    void summaryLines_data();
    void summaryLines();
    void frameInFlight();
    void timesPairedWithTheirFrames_data();
    void timesPairedWithTheirFrames();
};

// The mean CPU usage is the process's own over the measured stretch, not the mean of the
// graph's whole-percent samples, which reads low.
void TestRunReport::cpuUsageExact()
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(TVX_QML_IMPORT_DIR));
    QQuickWindow window;
    window.resize(400, 300);
    QQmlComponent component(&engine);
    component.setData(overlaySource(QStringLiteral("Trivial"), 5000, 100, QStringLiteral("TopLeftCorner")), QUrl());
    std::unique_ptr<QQuickItem> overlay(qobject_cast<QQuickItem *>(component.create()));
    QVERIFY2(overlay, qPrintable(component.errorString()));
    overlay->setParentItem(window.contentItem());

    RunMonitor monitor(0);
    monitor.watchWindow(&window);
    QString error;
    QVERIFY2(monitor.watchOverlay(overlay.get(), &error), qPrintable(error));
    connect(&window, &QQuickWindow::frameSwapped, &window, &QQuickWindow::update, Qt::QueuedConnection);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Busy most of the time in this thread, a few samples' worth.
    monitor.start();
    const RunMonitor::Ticks begin = RunMonitor::readTicks();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2500) {
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < 15) {
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const RunMonitor::Ticks end = RunMonitor::readTicks();
    monitor.stop();
    window.hide();
    // Half a processor by quota, whatever the machine: the share of it is twice the CPUs used.
    CpuLimits limits;
    limits.affinity = 2;
    limits.quota = 0.5;
    monitor.setCpuLimits(limits);

    QVERIFY(monitor.cpuSamples().size() >= 10);
    const QJsonObject cpu = RunReport(monitor, 0).toJson(QJsonObject()).value(QStringLiteral("cpuUsagePercent")).toObject();
    const double processors = monitor.processorCount();
    const double expected = 100.0 * double(end.cpu - begin.cpu) / double(end.clock - begin.clock) / processors;
    // Two ticks of slack.
    const double slack = 100.0 * 2 / double(end.clock - begin.clock) / processors;
    qInfo("mean %.3f %%, the process's own %.3f %%, of %g processors", cpu.value(QStringLiteral("mean")).toDouble(), expected, processors);
    const double mean = cpu.value(QStringLiteral("mean")).toDouble(-1);
    QVERIFY2(std::abs(mean - expected) <= slack, qPrintable(QStringLiteral("mean %1 %, the process's own %2 %").arg(mean).arg(expected)));
    QVERIFY(cpu.value(QStringLiteral("max")).toDouble() >= mean);
    QVERIFY(cpu.value(QStringLiteral("max")).toDouble() <= 100);

    // CPU seconds per second over the same stretch, and their share of the half processor.
    const double used = cpu.value(QStringLiteral("cpusUsed")).toDouble(-1);
    const double expectedUsed = double(end.cpu - begin.cpu) / double(end.clock - begin.clock);
    QVERIFY2(std::abs(used - expectedUsed) <= slack * processors / 100,
             qPrintable(QStringLiteral("%1 CPUs used, the process's own %2").arg(used).arg(expectedUsed)));
    QCOMPARE(cpu.value(QStringLiteral("available")).toDouble(), 0.5);
    QCOMPARE(cpu.value(QStringLiteral("affinity")).toInt(), 2);
    QCOMPARE(cpu.value(QStringLiteral("quota")).toDouble(), 0.5);
    QCOMPARE(cpu.value(QStringLiteral("percentOfAvailable")).toDouble(), std::min(100.0, 200.0 * used));
    QVERIFY2(RunReport::cpusUsed(cpu).contains(QStringLiteral(" of the 0.5 CPUs it may use (CPU quota)")),
             qPrintable(RunReport::cpusUsed(cpu)));
}

void TestRunReport::residentSet_data()
{
    QTest::addColumn<bool>("readable");
    QTest::newRow("read") << true;
    QTest::newRow("unreadable") << false;
}

// The resident set at every CPU sample; its start, end and peak and its growth a minute; nothing
// made up when it cannot be read.
void TestRunReport::residentSet()
{
    QFETCH(bool, readable);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(TVX_QML_IMPORT_DIR));
    QQuickWindow window;
    window.resize(400, 300);
    QQmlComponent component(&engine);
    component.setData(overlaySource(QStringLiteral("Trivial"), 5000, 100, QStringLiteral("TopLeftCorner")), QUrl());
    std::unique_ptr<QQuickItem> overlay(qobject_cast<QQuickItem *>(component.create()));
    QVERIFY2(overlay, qPrintable(component.errorString()));
    overlay->setParentItem(window.contentItem());

    // No warm-up: the spike, the third read, is neither the first sample nor the last.
    RunMonitor monitor(0);
    monitor.setResidentSetReader(readable ? &growingResidentSet : &unreadableResidentSet);
    monitor.watchWindow(&window);
    QString error;
    QVERIFY2(monitor.watchOverlay(overlay.get(), &error), qPrintable(error));
    connect(&window, &QQuickWindow::frameSwapped, &window, &QQuickWindow::update, Qt::QueuedConnection);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    residentReads = 0;
    residentClock.start();
    monitor.start();
    QTRY_VERIFY_WITH_TIMEOUT(residentReads >= 12, 30000);
    monitor.stop();
    window.hide();

    const QJsonObject report = RunReport(monitor, 0).toJson(QJsonObject());
    const QJsonObject samples = report.value(Key::cpuSamples).toObject();
    const QJsonArray bytes = samples.value(CpuSamples::residentBytes).toArray();
    QCOMPARE(bytes.size(), int(monitor.cpuSamples().size()));
    QCOMPARE(bytes.size(), residentReads);
    const QJsonObject memory = report.value(Key::residentSet).toObject();
    const QString summary = RunReport::summary(report);
    if (!readable) {
        for (const QJsonValue &value : bytes)
            QVERIFY(value.isNull());
        for (const QLatin1String key : {Memory::start, Memory::end, Memory::peak, Memory::growthPerMinute})
            QVERIFY2(memory.value(key).isNull(), key.latin1());
        QVERIFY2(summary.contains(QStringLiteral("\n  memory       not known: the resident set could not be read\n")), qPrintable(summary));
        return;
    }
    const double peak = residentSpike;
    QCOMPARE(bytes.at(2).toDouble(), peak);
    QCOMPARE(memory.value(Memory::start).toDouble(), bytes.first().toDouble());
    QCOMPARE(memory.value(Memory::end).toDouble(), bytes.last().toDouble());
    QCOMPARE(memory.value(Memory::peak).toDouble(), peak);
    // 60 MB a minute, within the microseconds between a read and the sample's time.
    const double growth = memory.value(Memory::growthPerMinute).toDouble();
    QVERIFY2(std::abs(growth - residentRate * 60) < residentRate * 60 * 0.01, qPrintable(QString::number(growth)));
    QVERIFY2(summary.contains(QStringLiteral("\n  memory       %1 MB resident, peak %2 MB, +60 MB/min\n")
                                      .arg(bytes.last().toDouble() / 1e6, 0, 'f', 0).arg(peak / 1e6, 0, 'f', 0)),
             qPrintable(summary));
}

void TestRunReport::summaryLines_data()
{
    QTest::addColumn<QJsonObject>("report");
    QTest::addColumn<QString>("line");   // a whole line the summary has
    QTest::addColumn<QString>("absent"); // what it has not

    const QJsonObject staged{{Stage::render, object({{Summary::count, 40}})}};
    const auto late = [](int count, const QJsonObject &share) {
        return object({{LateFrames::count, count}, {LateFrames::budgetMs, 16.7}, {LateFrames::share, share}});
    };
    const QJsonObject shares = object({{Stage::gui, 30.2}, {Stage::render, 61.4}, {Stage::sync, 6.1}, {Stage::swap, 2.3}});
    QTest::newRow("late frames, largest share first")
            << object({{Key::stagesMs, staged}, {Key::lateFrames, late(23, shares)}})
            << "  late frames  23 (work over the budget): render 61 %, GUI thread busy 30 %, sync 6 %, swap 2 %" << QString();
    QTest::newRow("shares that round to nothing left out")
            << object({{Key::stagesMs, staged},
                       {Key::lateFrames, late(1, object({{Stage::gui, 0.3}, {Stage::render, 99.7}, {Stage::sync, 0.0}, {Stage::swap, 0.0}}))}})
            << "  late frames  1 (work over the budget): render 100 %" << "sync";
    QTest::newRow("no late frame")
            << object({{Key::stagesMs, staged}, {Key::lateFrames, late(0, object({{Stage::gui, QJsonValue()}}))}})
            << "  late frames  none: no frame's work exceeded the budget" << "%";
    QTest::newRow("no stage measured")
            << object({{Key::stagesMs, QJsonObject{{Stage::render, object({{Summary::count, 0}})}}}, {Key::lateFrames, late(0, QJsonObject())}})
            << QString() << "late frames";
    QTest::newRow("low frame rates")
            << object({{Key::onePercentLowFps, 41.26}, {Key::pointOnePercentLowFps, 12.34}})
            << "  low fps      1 % low 41.3 fps, 0.1 % low 12.3 fps" << QString();
    const auto memory = [](const QJsonValue &end, const QJsonValue &peak, const QJsonValue &growth) {
        return object({{Memory::start, end}, {Memory::end, end}, {Memory::peak, peak}, {Memory::growthPerMinute, growth}});
    };
    QTest::newRow("memory growing")
            << object({{Key::residentSet, memory(52.2e6, 60.4e6, 3e5)}}) << "  memory       52 MB resident, peak 60 MB, +0.3 MB/min" << QString();
    QTest::newRow("memory shrinking, small")
            << object({{Key::residentSet, memory(8.25e6, 9e6, -1.5e6)}}) << "  memory       8.3 MB resident, peak 9.0 MB, -1.5 MB/min" << QString();
    QTest::newRow("memory of one sample")
            << object({{Key::residentSet, memory(52e6, 52e6, QJsonValue())}}) << "  memory       52 MB resident, peak 52 MB" << "/min";
    QTest::newRow("memory not sampled")
            << object({{Key::residentSet, memory(QJsonValue(), QJsonValue(), QJsonValue())}, {Key::cpuUsagePercent, object({{Cpu::samples, 0}})}})
            << "  memory       not sampled: the run ended before its first sample after the warm-up" << QString();
    QTest::newRow("a report without them") << QJsonObject() << QString() << "memory";
    // The method in force, and the one asked for where the context did not have it.
    const QString renderLine = QStringLiteral("  render time  median n/a, p95 n/a, p99 n/a, by ");
    QTest::newRow("method asked for, in force")
            << object({{Key::timerType, QStringLiteral("ext")}, {Key::timerTypeInForce, QStringLiteral("ext")}})
            << renderLine + QStringLiteral("EXT timer query") << QString();
    QTest::newRow("method asked for, not available")
            << object({{Key::timerType, QStringLiteral("arb")}, {Key::timerTypeInForce, QStringLiteral("trivial")}})
            << renderLine + QStringLiteral("CPU + glFinish (ARB timer query asked for: not available here)") << QString();
    QTest::newRow("automatic")
            << object({{Key::timerType, QStringLiteral("automatic")}, {Key::timerTypeInForce, QStringLiteral("trivial")}})
            << renderLine + QStringLiteral("CPU + glFinish (automatic)") << QString();
}

// The summary's lines on the late frames, the low frame rates and the memory, from the report.
void TestRunReport::summaryLines()
{
    QFETCH(QJsonObject, report);
    QFETCH(QString, line);
    QFETCH(QString, absent);
    const QString summary = RunReport::summary(report);
    if (!line.isEmpty())
        QVERIFY2(summary.contains(QLatin1Char('\n') + line + QLatin1Char('\n')), qPrintable(summary));
    if (!absent.isEmpty()) {
        const QString ours = summary.mid(summary.indexOf(QStringLiteral("\n  CPU usage")));
        QVERIFY2(!ours.mid(ours.indexOf(QLatin1Char('\n'), 1)).contains(absent), qPrintable(summary));
    }
}

// Measuring starts while the window renders a long frame synchronised without the overlay, as
// an attached program's window may: the first frame measured is the overlay's first, and its
// swap and stages are the first recorded.
void TestRunReport::frameInFlight()
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(TVX_QML_IMPORT_DIR));
    QQmlComponent scene(&engine, QUrl::fromLocalFile(QStringLiteral(TVX_STAGE_SCENES "/heavyshader.qml")));
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(scene.create()));
    QVERIFY2(root, qPrintable(scene.errorString()));
    QQuickWindow window;
    window.resize(640, 480);
    root->setParentItem(window.contentItem());
    RunMonitor monitor(20);
    monitor.watchWindow(&window);
    connect(&window, &QQuickWindow::frameSwapped, &window, &QQuickWindow::update, Qt::QueuedConnection);

    QQmlComponent component(&engine);
    component.setData(overlaySource(QStringLiteral("Trivial"), 5000, 100, QStringLiteral("TopLeftCorner")), QUrl());
    std::unique_ptr<QQuickItem> overlay;
    qint64 startedAt = -1;
    int synchronised = 0;
    // The third frame's synchronisation lets the GUI thread go while that frame renders on.
    connect(&window, &QQuickWindow::afterSynchronizing, &window, [&] {
        if (++synchronised != 3)
            return;
        overlay.reset(qobject_cast<QQuickItem *>(component.create()));
        overlay->setParentItem(window.contentItem());
        QString error;
        if (monitor.watchOverlay(overlay.get(), &error)) {
            startedAt = FrameStages::now();
            monitor.start();
        }
    }, Qt::QueuedConnection);
    bool done = false;
    connect(&monitor, &RunMonitor::frameLimitReached, &window, [&] { done = true; }, Qt::QueuedConnection);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
    monitor.stop();
    window.hide();

    QVERIFY(startedAt > 0);
    QCOMPARE(monitor.frameCount(), 20);
    const FrameStages::Frame *first = monitor.stagesOfFrame(0);
    QVERIFY(first);
    QVERIFY2(first->renderStart > startedAt, qPrintable(QStringLiteral("rendering began %1 ms before measuring")
                                                           .arg(double(startedAt - first->renderStart) / 1e6)));
    // Each frame's render time, measured from its rendering to the GPU's finish, lies within its
    // render and swap stages (the overlay's wait for the GPU comes after the end of the render
    // stage here, as the overlay joined a window that had already synchronised).
    for (size_t i = 0; i + 1 < size_t(monitor.frameCount()); ++i) {
        const FrameStages::Frame *frame = monitor.stagesOfFrame(i);
        QVERIFY(frame);
        const qint64 renderTime = monitor.frame(i).renderTime;
        QVERIFY2(renderTime > frame->render() - 1000000 && renderTime <= frame->swapped - frame->renderStart,
                 qPrintable(QStringLiteral("frame %1: render %2 ns, swap %3 ns, measured %4 ns")
                                    .arg(i + 1).arg(frame->render()).arg(frame->swap()).arg(renderTime)));
    }
}

void TestRunReport::timesPairedWithTheirFrames_data()
{
    QTest::addColumn<QString>("timerType");
    QTest::newRow("CPU clock, in its frame") << QStringLiteral("Trivial");
    QTest::newRow("timestamp queries, a frame or more late") << QStringLiteral("ARBTimerQuery");
}

// Every second frame draws a few hundred shader effects that cannot be batched, the others
// nothing: a frame's time, however late it came, is logged with that frame's stages, its
// heavy times with heavy render stages.
void TestRunReport::timesPairedWithTheirFrames()
{
    QFETCH(QString, timerType);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(TVX_QML_IMPORT_DIR));
    QQmlComponent scene(&engine);
    scene.setData("import QtQuick 2.15\n"
                  "Item { property bool heavy: false\n"
                  "  Repeater { model: parent.heavy ? 300 : 0\n"
                  "    ShaderEffect { x: index % 20 * 20; y: Math.floor(index / 20) * 20; width: 18; height: 18\n"
                  "      property real shade: index / 300\n"
                  "      fragmentShader: \"uniform lowp float shade; uniform lowp float qt_Opacity;"
                  " void main() { gl_FragColor = vec4(shade, 0.5, 1.0 - shade, 1.0) * qt_Opacity; }\" } } }\n",
                  QUrl());
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(scene.create()));
    QVERIFY2(root, qPrintable(scene.errorString()));
    QQuickWindow window;
    window.resize(400, 300);
    root->setParentItem(window.contentItem());
    QQmlComponent component(&engine);
    component.setData(overlaySource(timerType, 5000, 100, QStringLiteral("TopLeftCorner")), QUrl());
    std::unique_ptr<QQuickItem> overlay(qobject_cast<QQuickItem *>(component.create()));
    QVERIFY2(overlay, qPrintable(component.errorString()));
    overlay->setParentItem(window.contentItem());
    constexpr int frames = 41;
    RunMonitor monitor(frames);
    monitor.watchWindow(&window);
    QString error;
    QVERIFY2(monitor.watchOverlay(overlay.get(), &error), qPrintable(error));
    connect(&window, &QQuickWindow::afterAnimating, &window, [&] { root->setProperty("heavy", !root->property("heavy").toBool()); });
    connect(&window, &QQuickWindow::frameSwapped, &window, &QQuickWindow::update, Qt::QueuedConnection);
    bool done = false;
    connect(&monitor, &RunMonitor::frameLimitReached, &window, [&] { done = true; }, Qt::QueuedConnection);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(200);
    monitor.start();
    QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
    monitor.stop();
    window.hide();

    std::vector<qint64> times;
    std::vector<qint64> renders;
    for (size_t i = 0; i + 1 < size_t(monitor.frameCount()); ++i) {
        const FrameStages::Frame *frame = monitor.stagesOfFrame(i);
        QVERIFY(frame);
        times.push_back(monitor.frame(i).renderTime);
        renders.push_back(frame->render());
    }
    const auto medianOf = [](std::vector<qint64> values) {
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    const qint64 timeMedian = medianOf(times);
    const qint64 renderMedian = medianOf(renders);
    int agreeing = 0;
    int agreeingOneOff = 0;
    QStringList pairs;
    for (size_t i = 0; i < times.size(); ++i) {
        agreeing += (times[i] > timeMedian) == (renders[i] > renderMedian);
        if (i + 1 < times.size())
            agreeingOneOff += (times[i] > timeMedian) == (renders[i + 1] > renderMedian);
        pairs << QStringLiteral("%1/%2").arg(double(times[i]) / 1e6, 0, 'f', 2).arg(double(renders[i]) / 1e6, 0, 'f', 2);
    }
    qInfo("%d of %zu frames' times on the same side of their median as their render stages, %d as the next frame's "
          "(ms, time/stage): %s", agreeing, times.size(), agreeingOneOff, qPrintable(pairs.mid(0, 10).join(QLatin1Char(' '))));
    const int most = int(times.size()) * 3 / 4;
    // Paired a frame off, heavy times would meet the next, light, frame's stages nearly throughout.
    QVERIFY2(agreeingOneOff < most, qPrintable(pairs.join(QLatin1Char(' '))));
    // A software rasterizer's queries time only the queueing of commands: a few microseconds,
    // which a loaded machine may blur until heavy frames and light ones look alike.
    if (agreeing < most && timerType != QLatin1String("Trivial"))
        QSKIP(qPrintable(QStringLiteral("the queries told heavy frames from light ones in %1 of %2 frames here, with either pairing")
                                 .arg(agreeing).arg(times.size())));
    QVERIFY2(agreeing >= most, qPrintable(pairs.join(QLatin1Char(' '))));
}

QTEST_MAIN(TestRunReport)
#include "tst_runreport.moc"
