// What a run keeps while it goes: frames fed through the monitor's own slots, in memory that
// does not grow with them, and the log streamed in batches to a file written all or none.
#include "outputfiles.h"
#include "runmonitor.h"
#include "runreport.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QTemporaryFile>
#include <QtQuick/QQuickWindow>
#include <QtTest/QtTest>

#include <malloc.h>

#include <algorithm>
#include <cmath>

// What RunMonitor follows of an overlay, by the names and signatures the overlay's items have.
class FakeRenderingTimes : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int activeTimerType READ activeTimerType NOTIFY activeTimerTypeChanged)

public:
    int activeTimerType() const { return 1; }

Q_SIGNALS:
    void activeTimerTypeChanged();
    void frameRendered(qint64 renderTime);
};

class FakeGraphModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int currentValue READ currentValue NOTIFY currentValueChanged)

public:
    int currentValue() const { return 12; }

Q_SIGNALS:
    void currentValueChanged();
};

class FakeCpuUsage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *graphModel READ graphModel CONSTANT)
    Q_PROPERTY(int processorCount READ processorCount CONSTANT)

public:
    QObject *graphModel() { return &model; }
    int processorCount() const { return 4; }
    FakeGraphModel model;
};

class FakeOverlay : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *renderingTimes READ renderingTimes CONSTANT)
    Q_PROPERTY(QObject *cpuUsage READ cpuUsage CONSTANT)

public:
    QObject *renderingTimes() { return &times; }
    QObject *cpuUsage() { return &cpu; }
    FakeRenderingTimes times;
    FakeCpuUsage cpu;
};

// A file that counts the writes that reach it.
class CountingFile : public QTemporaryFile
{
public:
    int writes = 0;

protected:
    qint64 writeData(const char *data, qint64 length) override
    {
        ++writes;
        return QTemporaryFile::writeData(data, length);
    }
};

class TestRunStorage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void boundedMemory();
    void streamedLog();
    void streamedAllOrNone_data();
    void streamedAllOrNone();
};

namespace {

// A render time that varies from frame to frame, in ns.
qint64 renderTimeOf(int frame)
{
    return 2000000 + qint64(frame % 97) * 37000;
}

// A run of monitor and report, fed one frame at a time as the rendering would.
struct Run
{
    QQuickWindow window;
    FakeOverlay overlay;
    RunMonitor monitor{0};
    RunReport report{monitor, 10};
    int fed = 0;

    Run()
    {
        monitor.watchWindow(&window);
        QString error;
        if (!monitor.watchOverlay(&overlay, &error))
            qFatal("%s", qPrintable(error));
        QObject::connect(&monitor, &RunMonitor::framesRecorded, &window, [this] { report.update(); });
        report.setFrameBudget(1000.0 / 60.0, 60.0);
    }

    void feed(int frames)
    {
        for (int i = 0; i < frames; ++i, ++fed) {
            // Measured before it is swapped, as the rendering thread does.
            Q_EMIT overlay.times.frameRendered(renderTimeOf(fed));
            Q_EMIT window.frameSwapped();
            if (fed % 500 == 499)
                Q_EMIT overlay.cpu.model.currentValueChanged();
        }
    }
};

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace

// Once under way, a run's frames take no more memory however many there are: the heap after
// 300 000 frames is the heap after 5 000 (where it would grow by 55 bytes a frame).
void TestRunStorage::boundedMemory()
{
    Run run;
    CountingFile log;
    QVERIFY(log.open());
    run.report.addLog(&log);
    run.monitor.start();
    run.feed(5000);
    const size_t before = heapInUse();
    run.feed(295000);
    const size_t after = heapInUse();
    qInfo("heap in use: %zu bytes after 5000 frames, %zu after 300000", before, after);
    // Room for the statistics' histograms to widen to frame intervals never seen before.
    QVERIFY2(after < before + 256 * 1024, qPrintable(QStringLiteral("%1 bytes more").arg(qint64(after) - qint64(before))));
    run.monitor.stop();
    run.report.finish();
    const QJsonObject json = run.report.toJson(QJsonObject());
    QCOMPARE(json.value(QStringLiteral("frames")).toInt(), 300000);
    const QJsonObject render = json.value(QStringLiteral("renderTimeMs")).toObject();
    QCOMPARE(render.value(QStringLiteral("count")).toInt(), 300000 - 10);
    QCOMPARE(render.value(QStringLiteral("min")).toDouble(), 2.0);
    QCOMPARE(render.value(QStringLiteral("max")).toDouble(), renderTimeOf(96) / 1e6);
    QCOMPARE(json.value(QStringLiteral("frameIntervalMs")).toObject().value(QStringLiteral("count")).toInt(), 300000 - 10);
    // In batches, not a write a frame.
    QVERIFY2(log.writes <= 300000 / RunMonitor::batchFrames + 300000 / 500 + 2, qPrintable(QString::number(log.writes)));
}

// Each frame's row reaches the log within a batch of its frame, and the log holds them all, in
// order, with what was measured.
void TestRunStorage::streamedLog()
{
    Run run;
    QTemporaryFile log;
    QVERIFY(log.open());
    run.report.addLog(&log);
    run.monitor.start();
    const auto rows = [&log] {
        log.flush();
        QFile file(log.fileName());
        file.open(QIODevice::ReadOnly);
        return int(file.readAll().count('\n')) - 1;
    };
    for (int batch = 0; batch < 40; ++batch) {
        run.feed(250);
        QVERIFY2(rows() >= run.fed - RunMonitor::batchFrames, qPrintable(QStringLiteral("%1 rows of %2 frames").arg(rows()).arg(run.fed)));
    }
    run.monitor.stop();
    run.report.finish();
    QCOMPARE(rows(), run.fed);

    QFile file(log.fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readLine(), RunReport::logHeader());
    for (int frame = 0; frame < run.fed; ++frame) {
        const QList<QByteArray> fields = file.readLine().trimmed().split(',');
        // The stages' columns are empty: no frame went through the scene graph.
        QCOMPARE(fields.size(), 13);
        QVERIFY(std::all_of(fields.begin() + 5, fields.end(), [](const QByteArray &field) { return field.isEmpty(); }));
        QCOMPARE(fields[0].toInt(), frame + 1);
        QCOMPARE(fields[2].toLongLong(), renderTimeOf(frame));
        // Every frame but the first has its interval.
        QCOMPARE(fields[3].isEmpty(), frame == 0);
        QCOMPARE(fields[4], QByteArray("trivial"));
    }
}

void TestRunStorage::streamedAllOrNone_data()
{
    QTest::addColumn<bool>("otherFails");
    QTest::newRow("every output written") << false;
    QTest::newRow("another output failed") << true;
}

// A log streamed as the run goes replaces the old file only at the end, and only along with
// every other output.
void TestRunStorage::streamedAllOrNone()
{
    QFETCH(bool, otherFails);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("frames.csv"));
    const QString other = dir.filePath(QStringLiteral("report.json"));
    for (const QString &name : {path, other}) {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    const auto contents = [](const QString &name) {
        QFile file(name);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    };

    Run run;
    {
        OutputFiles files;
        QIODevice *log = files.openStreamed(path);
        QVERIFY(log);
        run.report.addLog(log);
        run.monitor.start();
        run.feed(3000);
        QCOMPARE(contents(path), QByteArray("old"));
        run.monitor.stop();
        run.report.finish();
        files.open(other)->write("{}");
        if (otherFails)
            files.fail(other, QStringLiteral("it could not be made"));
        QCOMPARE(files.commit(), !otherFails);
    }
    if (otherFails) {
        QCOMPARE(contents(path), QByteArray("old"));
        QCOMPARE(contents(other), QByteArray("old"));
    } else {
        QCOMPARE(contents(path).count('\n'), 3000 + 1);
        QVERIFY(contents(path).startsWith(RunReport::logHeader()));
    }
    // No temporary file left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

QTEST_MAIN(TestRunStorage)
#include "tst_runstorage.moc"
