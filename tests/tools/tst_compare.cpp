// Reading runs back: the rank test, the comparison of two reports as the built program gives
// it, and the pictures of the frames.
#include "ranktest.h"
#include "runplot.h"
#include "runrecord.h"

#include <QtCore/QBuffer>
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

#include <cmath>

Q_DECLARE_METATYPE(std::vector<double>)

namespace {

struct Result
{
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString out;
    QString err;
};

Result runProgram(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(TVX_PERFOVERLAY), arguments);
    Result result;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitCode();
    result.exitStatus = process.exitStatus();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    // Qt's own notice of a session without XDG_RUNTIME_DIR (as under ctest) is not ours.
    const QStringList lines = QString::fromLocal8Bit(process.readAllStandardError()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (!line.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")))
            result.err += line + QLatin1Char('\n');
    }
    result.err.chop(1);
    return result;
}

Result compare(const QStringList &arguments)
{
    return runProgram(QStringList{QStringLiteral("compare")} + arguments);
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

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
    result.insert(QStringLiteral("scene"), QStringLiteral("/somewhere/") + scene);
    result.insert(QStringLiteral("timerType"), method);
    result.insert(QStringLiteral("renderLoop"), QStringLiteral("basic"));
    result.insert(QStringLiteral("frames"), 100);
    result.insert(QStringLiteral("warmupFrames"), 0);
    result.insert(QStringLiteral("failedFrames"), 0);
    result.insert(QStringLiteral("renderTimeMs"), renderStats(median, p99));
    result.insert(QStringLiteral("cpuUsagePercent"), cpu);
    QJsonObject intervals;
    intervals.insert(QStringLiteral("count"), 100);
    result.insert(QStringLiteral("frameIntervalMs"), intervals);
    result.insert(QStringLiteral("framesOverBudget"), 10);
    return result;
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson();
}

QJsonObject statisticNamed(const QJsonObject &comparison, const QString &name)
{
    for (const QJsonValue &value : comparison.value(QStringLiteral("statistics")).toArray()) {
        if (value.toObject().value(QStringLiteral("name")).toString() == name)
            return value.toObject();
    }
    return QJsonObject();
}

bool near(QRgb pixel, const QColor &color, int tolerance = 12)
{
    return std::abs(qRed(pixel) - color.red()) <= tolerance && std::abs(qGreen(pixel) - color.green()) <= tolerance
            && std::abs(qBlue(pixel) - color.blue()) <= tolerance;
}

QString describe(QRgb pixel)
{
    return QString::asprintf("#%06x", pixel & 0xffffff);
}

// A run of the demo scene with its `load` set, written where `dir` says; the scene file has the
// same name whatever the load, as a scene being worked on has.
struct DemoRun
{
    QString report;
    QString log;
    QProcess process;
};

void startDemo(DemoRun *run, const QString &dir, int load, const QString &name, const QStringList &limit, const QStringList &extra = {})
{
    QFile source(QStringLiteral(TVX_DEMO_SCENE));
    QVERIFY(source.open(QIODevice::ReadOnly));
    QByteArray scene = source.readAll();
    QVERIFY(scene.contains("property int load: 5"));
    scene.replace("property int load: 5", "property int load: " + QByteArray::number(load));
    QDir().mkpath(dir + QLatin1Char('/') + name);
    const QString scenePath = dir + QLatin1Char('/') + name + QStringLiteral("/demo.qml");
    QVERIFY(writeFile(scenePath, scene));
    run->report = dir + QLatin1Char('/') + name + QStringLiteral(".json");
    run->log = dir + QLatin1Char('/') + name + QStringLiteral(".csv");
    run->process.start(QStringLiteral(TVX_PERFOVERLAY),
                       QStringList{QStringLiteral("--quiet"), QStringLiteral("--timer-type"), QStringLiteral("trivial"),
                                   QStringLiteral("--warmup"), QStringLiteral("10"), QStringLiteral("--report"), run->report,
                                   QStringLiteral("--log"), run->log}
                               + limit + extra + QStringList{scenePath});
}

void finishDemo(DemoRun *run)
{
    QVERIFY(run->process.waitForFinished(120000));
    QVERIFY2(run->process.exitStatus() == QProcess::NormalExit && run->process.exitCode() == 0,
             run->process.readAllStandardError().constData());
}

// A run made up for the pictures: 100 frames, 20 of warm-up at 22 ms, then 40 at 4 ms and 40 at
// 12 ms (one of them failed to measure), all later by `shiftMs`; a frame every 8 ms; a 20 ms budget; CPU samples every 200 ms
// (10, 20, 30, 40 %, higher by 10 × `shiftMs`).
RunRecord madeUpRun(double shiftMs, bool *ok)
{
    QJsonObject json = report(QStringLiteral("demo.qml"), QStringLiteral("trivial"), 8, 12);
    json.insert(QStringLiteral("warmupFrames"), 20);
    json.insert(QStringLiteral("budgetMs"), 20);
    QJsonArray times;
    QJsonArray frames;
    QJsonArray percent;
    for (int i = 1; i <= 4; ++i) {
        times.append(i * 200);
        frames.append(i * 25);
        percent.append(10 * i + 10 * shiftMs);
    }
    QJsonObject cpu;
    cpu.insert(QStringLiteral("elapsedMs"), times);
    cpu.insert(QStringLiteral("frameCount"), frames);
    cpu.insert(QStringLiteral("percent"), percent);
    json.insert(QStringLiteral("cpuSamples"), cpu);

    QByteArray log = "frame,elapsed_ms,render_time_ns,frame_interval_ns\n";
    for (int frame = 1; frame <= 100; ++frame) {
        const double ms = frame <= 20 ? 22 : (frame <= 60 ? 4 : 12) + shiftMs;
        // One measurement that failed, in no bar.
        const qint64 ns = frame == 61 ? 0 : qint64(ms * 1e6);
        log += QByteArray::number(frame) + ',' + QByteArray::number(frame * 8) + ',' + QByteArray::number(ns)
                + ',' + (frame == 1 ? QByteArray() : QByteArray("8000000")) + '\n';
    }
    QBuffer buffer(&log);
    buffer.open(QIODevice::ReadOnly);
    RunRecord run;
    QString error;
    *ok = run.setReport(json, QStringLiteral("made-up"), &error) && run.readLog(&buffer, QStringLiteral("made-up.csv"), &error);
    if (!*ok)
        qWarning() << error;
    return run;
}

int row(const RunPlot::Panel &panel, double value)
{
    return int(std::floor(panel.area.bottom() - (value - panel.yMin) / (panel.yMax - panel.yMin) * panel.area.height()));
}

int column(const RunPlot::Panel &panel, double value)
{
    return int(std::floor(panel.area.left() + (value - panel.xMin) / (panel.xMax - panel.xMin) * panel.area.width()));
}

// The budget line across the timeline, the warm-up shaded and nothing else, the histogram's
// bars where the frames after the warm-up are.
void checkPicture(const QImage &image, const RunPlot &plot, bool two)
{
    QCOMPARE(image.size(), plot.size());
    const RunPlot::Panel &timeline = plot.timeline();
    QCOMPARE(plot.budgetMs(), 20.0);
    const int budgetRow = row(timeline, 20);
    for (int frame = 5; frame <= 95; frame += 10) {
        const int x = column(timeline, frame);
        // The line is two pixels thick, ending at the budget's row.
        for (const int y : {budgetRow - 1, budgetRow})
            QVERIFY2(near(image.pixel(x, y), RunPlot::budgetColor()), qPrintable(QStringLiteral("frame %1, row %2: %3").arg(frame).arg(y).arg(describe(image.pixel(x, y)))));
        for (const int y : {budgetRow - 4, budgetRow + 3})
            QVERIFY2(!near(image.pixel(x, y), RunPlot::budgetColor(), 60), qPrintable(QStringLiteral("frame %1, row %2").arg(frame).arg(y)));
    }
    // Shaded exactly over the 20 warm-up frames, below every line.
    const int shadeRow = row(timeline, 1);
    QVERIFY(near(image.pixel(column(timeline, 1), shadeRow), RunPlot::warmupColor(), 2));
    QVERIFY(near(image.pixel(column(timeline, 20.5) - 2, shadeRow), RunPlot::warmupColor(), 2));
    QVERIFY(near(image.pixel(column(timeline, 20.5) + 2, shadeRow), Qt::white, 2));
    QVERIFY(near(image.pixel(column(timeline, 80), shadeRow), Qt::white, 2));
    // The render time line at 4 ms, then 12 ms.
    QVERIFY(near(image.pixel(column(timeline, 40), row(timeline, 4)), RunPlot::renderTimeColor(0), 60));
    QVERIFY(near(image.pixel(column(timeline, 80), row(timeline, 12)), RunPlot::renderTimeColor(0), 60));

    // Half the frames after the warm-up in the bin of 4 ms, half in that of 12 ms; none in the
    // warm-up's 22 ms, nor at 0 for the failed one.
    const RunPlot::Panel &histogram = plot.histogram();
    const double bin = plot.binWidthMs();
    const auto barPixel = [&](double ms, double percent, int run) {
        const double left = std::floor(ms / bin) * bin;
        const double centre = two ? left + bin * (run ? 0.75 : 0.25) : left + bin / 2;
        return image.pixel(column(histogram, centre), row(histogram, percent));
    };
    for (const double ms : {4.0, 12.0}) {
        QVERIFY2(near(barPixel(ms, 48, 0), RunPlot::renderTimeColor(0)), qPrintable(describe(barPixel(ms, 48, 0))));
        QVERIFY2(near(barPixel(ms, 2, 0), RunPlot::renderTimeColor(0)), qPrintable(describe(barPixel(ms, 2, 0))));
        QVERIFY2(near(barPixel(ms, 53, 0), Qt::white), qPrintable(describe(barPixel(ms, 53, 0))));
    }
    for (const double ms : {0.0, 8.0, 22.0})
        QVERIFY2(near(barPixel(ms, 0.5, 0), Qt::white), qPrintable(QStringLiteral("%1 ms: %2").arg(ms).arg(describe(barPixel(ms, 0.5, 0)))));
    if (two) {
        // The second run's bars beside the first's, 1.5 ms later.
        QVERIFY(near(barPixel(5.5, 48, 1), RunPlot::renderTimeColor(1)));
        QVERIFY(near(barPixel(4, 48, 1), Qt::white));
    }

    // CPU samples where they were taken, the warm-up (160 ms) shaded.
    const RunPlot::Panel &cpu = plot.cpu();
    QVERIFY2(near(image.pixel(column(cpu, 0.4), row(cpu, 20)), RunPlot::renderTimeColor(0), 60), qPrintable(describe(image.pixel(column(cpu, 0.4), row(cpu, 20)))));
    QVERIFY(near(image.pixel(column(cpu, 0.08), row(cpu, 2)), RunPlot::warmupColor(), 2));
    QVERIFY(near(image.pixel(column(cpu, 0.7), row(cpu, 2)), Qt::white, 2));
}

} // namespace

class TestCompare : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void rankTest_data();
    void rankTest();
    void batchMedians();
    void badInput_data();
    void badInput();
    void summaryValuesOnly();
    void plotPixels();
    void runPlotErrors_data();
    void runPlotErrors();
    void unchangedScene();
    void heavierScene();

private:
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }
};

void TestCompare::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QJsonObject good = report(QStringLiteral("demo.qml"), QStringLiteral("trivial"), 10, 20);
    QVERIFY(writeFile(path(QStringLiteral("base.json")), json(good)));
    QVERIFY(writeFile(path(QStringLiteral("scene.json")), json(report(QStringLiteral("other.qml"), QStringLiteral("trivial"), 10, 20))));
    QVERIFY(writeFile(path(QStringLiteral("method.json")), json(report(QStringLiteral("demo.qml"), QStringLiteral("arb"), 10, 20))));
    QVERIFY(writeFile(path(QStringLiteral("text.json")), "frames: 100\n"));
    QVERIFY(writeFile(path(QStringLiteral("cut.json")), json(good).left(60)));
    QVERIFY(writeFile(path(QStringLiteral("other.json")), "{\"name\": \"not a run\"}"));
    QVERIFY(writeFile(path(QStringLiteral("array.json")), "[1, 2, 3]"));
    QVERIFY(writeFile(path(QStringLiteral("noheader.csv")), "1,16.0,5000000\n"));
    QVERIFY(writeFile(path(QStringLiteral("short.csv")), "frame,elapsed_ms,render_time_ns\n1,16.0,5000000\n2,32.0\n"));
    QVERIFY(writeFile(path(QStringLiteral("word.csv")), "frame,elapsed_ms,render_time_ns\n1,16.0,5000000\n2,32.0,fast\n"));
}

void TestCompare::rankTest_data()
{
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
    QCOMPARE(test.superiority, u / double(base.size() * next.size()));
    QVERIFY2(std::abs(test.z - z) < 1e-5, qPrintable(QString::number(test.z, 'g', 10)));
    QVERIFY2(std::abs(test.p - p) < 1e-5, qPrintable(QString::number(test.p, 'g', 10)));

    // Swapping the samples mirrors the test.
    const RankTest mirrored = RankTest::compute(next, base);
    QCOMPARE(mirrored.u, double(base.size() * next.size()) - u);
    QVERIFY(std::abs(mirrored.z + z) < 1e-5);
    QVERIFY(std::abs(mirrored.p - test.p) < 1e-12);

    QVERIFY(!RankTest::compute({1}, next).valid);
    QCOMPARE(RankTest::compute({1}, next).p, 1.0);
}

void TestCompare::batchMedians()
{
    const std::vector<double> values{9, 1, 5, 4, 6, 2, 7, 8, 3, 10};
    // Batches [9 1 5] [4 6 2] [7 8 3 10], in the order the frames came.
    QCOMPARE(RankTest::batchMedians(values, 3), (std::vector<double>{5, 4, 7.5}));
    QCOMPARE(RankTest::batchMedians(values, 1), (std::vector<double>{5.5}));
    QCOMPARE(RankTest::batchMedians({1, 2}, 4), (std::vector<double>{1, 2}));
    QVERIFY(RankTest::batchMedians(values, 0).empty());
}

void TestCompare::badInput_data()
{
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
    QTest::newRow("log word for a number") << QStringList{QStringLiteral("--new-log"), path(QStringLiteral("word.csv")), base, base} << "word.csv:3: \"fast\" is not a number";
    QTest::newRow("unknown format") << QStringList{QStringLiteral("--format"), QStringLiteral("html"), base, base} << "--format: \"html\"";
    QTest::newRow("threshold without limit") << QStringList{QStringLiteral("--fail-on"), QStringLiteral("p99"), base, base} << "invalid threshold \"p99\"";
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
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.startsWith(QStringLiteral("perfoverlay compare: ")), qPrintable(result.err));
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QCOMPARE(result.err.count(QLatin1Char('\n')), 1);
    QVERIFY(result.out.isEmpty());
}

void TestCompare::summaryValuesOnly()
{
    // Without logs the values are compared as they stand, and the output says so.
    QJsonObject slower = report(QStringLiteral("demo.qml"), QStringLiteral("trivial"), 10.5, 24);
    QJsonObject cpu = slower.value(QStringLiteral("cpuUsagePercent")).toObject();
    cpu.insert(QStringLiteral("max"), 30);
    slower.insert(QStringLiteral("cpuUsagePercent"), cpu);
    // As many frames over the budget, out of half as many.
    QJsonObject intervals = slower.value(QStringLiteral("frameIntervalMs")).toObject();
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
    QVERIFY2(text.out.contains(QRegularExpression(QStringLiteral("render time p99\\s+20\\.00 ms\\s+24\\.00 ms\\s+\\+4\\.00 ms\\s+\\+20\\.0%\\s+worse\\?"))), qPrintable(text.out));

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
    QCOMPARE(p99.value(QStringLiteral("tested")).toBool(), false);
    // Grown from 0: beyond any percentage, and no number to print.
    const QJsonObject cpuMax = statisticNamed(result, QStringLiteral("cpuUsagePercent.max"));
    QVERIFY(cpuMax.value(QStringLiteral("relativeChange")).isNull());
    QCOMPARE(compare({QStringLiteral("--fail-on"), QStringLiteral("cpu.max>1000%"), base, next}).exitCode, 1);
    QCOMPARE(statisticNamed(result, QStringLiteral("framesOverBudget")).value(QStringLiteral("verdict")).toString(), QStringLiteral("same"));
    const QJsonObject share = statisticNamed(result, QStringLiteral("framesOverBudgetShare"));
    QCOMPARE(share.value(QStringLiteral("base")).toDouble(), 10.0);
    QCOMPARE(share.value(QStringLiteral("new")).toDouble(), 20.0);
    QCOMPARE(compare({QStringLiteral("--fail-on"), QStringLiteral("framesOverBudget>0"), base, next}).exitCode, 0);
    QCOMPARE(compare({QStringLiteral("--fail-on"), QStringLiteral("framesOverBudgetShare>9"), base, next}).exitCode, 1);
    QCOMPARE(compare({QStringLiteral("--fail-on"), QStringLiteral("framesOverBudgetShare>11"), base, next}).exitCode, 0);
    // Absolute limits are in the statistic's unit; what got better never fails.
    QCOMPARE(compare({QStringLiteral("--fail-on"), QStringLiteral("renderTime.p99>4.5ms"), base, next}).exitCode, 0);
    QCOMPARE(compare({QStringLiteral("--fail-on"), QStringLiteral("renderTimeMs.p99>3.5ms"), base, next}).exitCode, 1);
    QCOMPARE(compare({QStringLiteral("--fail-on"), QStringLiteral("median>0%"), next, base}).exitCode, 0);

    const Result markdown = compare({QStringLiteral("--format"), QStringLiteral("markdown"), QStringLiteral("--fail-on"), QStringLiteral("p99>5%"), base, next});
    QCOMPARE(markdown.exitCode, 1);
    QVERIFY2(markdown.out.contains(QStringLiteral("| Statistic | Base | New | Change | Relative | Verdict |\n|---|")), qPrintable(markdown.out));
    QVERIFY2(markdown.out.contains(QStringLiteral("| render time p99 | 20.00 ms | 24.00 ms | +4.00 ms | +20.0% | worse? |")), qPrintable(markdown.out));
    QVERIFY2(markdown.out.contains(QStringLiteral("- fail-on `p99>5%`")), qPrintable(markdown.out));
}

void TestCompare::plotPixels()
{
    bool ok = false;
    const RunRecord one = madeUpRun(0, &ok);
    QVERIFY(ok);
    const RunRecord other = madeUpRun(1.5, &ok);
    QVERIFY(ok);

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
    QImage drawn(both.size(), QImage::Format_RGB32);
    drawn.fill(Qt::white);
    QPainter painter(&drawn);
    renderer.render(&painter);
    painter.end();
    checkPicture(drawn, both, true);

    // Written whole or not at all: a failed write leaves what was there.
    const QString png = path(QStringLiteral("frames.png"));
    QVERIFY(single.write(png, &error));
    QCOMPARE(QImage(png).size(), single.size());
    QVERIFY(!single.write(path(QStringLiteral("nosuchdir/frames.png")), &error));
    QVERIFY2(error.contains(QStringLiteral("nosuchdir/frames.png")), qPrintable(error));
}

void TestCompare::runPlotErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString scene = QStringLiteral(TVX_TEST_SCENES "/item.qml");
    QTest::newRow("unknown format") << QStringList{QStringLiteral("--plot"), path(QStringLiteral("frames.jpg")), scene} << 1 << "unknown plot format \"jpg\"";
    QTest::newRow("missing directory") << QStringList{QStringLiteral("--plot"), QStringLiteral("/nonexistent-perfoverlay-dir/p.svg"), scene} << 1 << "cannot write /nonexistent-perfoverlay-dir/p.svg";
    QTest::newRow("no file name") << QStringList{QStringLiteral("--plot="), scene} << 2 << "--plot needs a file name";
    QTest::newRow("a program's run") << QStringList{QStringLiteral("--plot"), path(QStringLiteral("p.png")), QStringLiteral("--"), QStringLiteral("/bin/true")} << 2 << "--plot draws a scene's run";
}

void TestCompare::runPlotErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    // Found before anything runs.
    const Result result = runProgram(QStringList{QStringLiteral("--duration"), QStringLiteral("60000")} + arguments);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
}

void TestCompare::unchangedScene()
{
    // Two runs of the same scene side by side, so that the machine's load falls on both.
    DemoRun first;
    DemoRun second;
    const QStringList frames{QStringLiteral("--frames"), QStringLiteral("110")};
    startDemo(&first, m_dir.path(), 2, QStringLiteral("first"), frames);
    startDemo(&second, m_dir.path(), 2, QStringLiteral("second"), frames, {QStringLiteral("--plot"), path(QStringLiteral("second.png"))});
    finishDemo(&first);
    finishDemo(&second);
    const QImage plot(path(QStringLiteral("second.png")));
    QCOMPARE(plot.size(), QSize(1200, 860));

    // A run compared with itself: nothing changed, at any limit.
    const Result self = compare({QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("--fail-on"),
                                 QStringLiteral("median>0%,p99>0%,max>0%"), first.report, first.report});
    QCOMPARE(self.exitCode, 0);
    QJsonObject result = QJsonDocument::fromJson(self.out.toUtf8()).object();
    const QJsonObject test = result.value(QStringLiteral("tests")).toObject().value(QStringLiteral("renderTime")).toObject();
    QCOMPARE(test.value(QStringLiteral("p")).toDouble(), 1.0);
    QCOMPARE(test.value(QStringLiteral("baseValues")).toInt(), 100);
    QCOMPARE(test.value(QStringLiteral("baseBatches")).toInt(), 10);
    QCOMPARE(test.value(QStringLiteral("newBatches")).toInt(), 10);
    for (const QJsonValue &value : result.value(QStringLiteral("statistics")).toArray())
        QCOMPARE(value.toObject().value(QStringLiteral("verdict")).toString(), QStringLiteral("same"));

    // Two runs: whatever their values, no change stands out of the noise.
    const Result pair = compare({QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("--fail-on"),
                                 QStringLiteral("median>20%,p95>20%"), first.report, second.report});
    QVERIFY2(pair.exitCode == 0, qPrintable(pair.out + pair.err));
    result = QJsonDocument::fromJson(pair.out.toUtf8()).object();
    QVERIFY(result.value(QStringLiteral("base")).toObject().value(QStringLiteral("log")).toString().endsWith(QStringLiteral("first.csv")));
    const double p = result.value(QStringLiteral("tests")).toObject().value(QStringLiteral("renderTime")).toObject().value(QStringLiteral("p")).toDouble();
    qInfo("unchanged scene, %s loop: p = %.4f", qPrintable(result.value(QStringLiteral("base")).toObject().value(QStringLiteral("renderLoop")).toString()), p);
    for (const QJsonValue &value : result.value(QStringLiteral("statistics")).toArray()) {
        const QJsonObject statistic = value.toObject();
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
    startDemo(&base, m_dir.path(), 1, QStringLiteral("base"), duration);
    startDemo(&heavy, m_dir.path(), 6, QStringLiteral("heavy"), duration);
    finishDemo(&base);
    finishDemo(&heavy);

    const QString plot = path(QStringLiteral("compare.png"));
    const Result result = compare({QStringLiteral("--fail-on"), QStringLiteral("median>20%,p95>20%"), QStringLiteral("--plot"), plot, base.report, heavy.report});
    qInfo().noquote() << result.out;
    QVERIFY2(result.exitCode == 1, qPrintable(result.out + result.err));
    QVERIFY2(result.out.contains(QRegularExpression(QStringLiteral("render time median .* WORSE\n"))), qPrintable(result.out));
    QVERIFY2(result.out.contains(QStringLiteral("fail-on median>20% (render time median): +")), qPrintable(result.out));
    QVERIFY2(result.out.contains(QStringLiteral("over the limit: regression")), qPrintable(result.out));

    const Result json = compare({QStringLiteral("--format"), QStringLiteral("json"), base.report, heavy.report});
    QCOMPARE(json.exitCode, 0); // no limits, no failure
    const QJsonObject comparison = QJsonDocument::fromJson(json.out.toUtf8()).object();
    const double p = comparison.value(QStringLiteral("tests")).toObject().value(QStringLiteral("renderTime")).toObject().value(QStringLiteral("p")).toDouble();
    qInfo("heavier scene, %s loop: p = %.6f", qPrintable(comparison.value(QStringLiteral("base")).toObject().value(QStringLiteral("renderLoop")).toString()), p);
    QVERIFY(p < 0.01);
    QVERIFY(statisticNamed(comparison, QStringLiteral("renderTimeMs.median")).value(QStringLiteral("beyondNoise")).toBool());

    // Both runs in the picture: the base's render time and the heavy one's, in their colours.
    const QImage image(plot);
    QCOMPARE(image.size(), QSize(1200, 860));
    int baseColoured = 0;
    int newColoured = 0;
    for (int y = 70; y < 440; ++y) {
        for (int x = 70; x < 1180; ++x) {
            baseColoured += near(image.pixel(x, y), RunPlot::renderTimeColor(0), 8);
            newColoured += near(image.pixel(x, y), RunPlot::renderTimeColor(1), 8);
        }
    }
    QVERIFY2(baseColoured > 100 && newColoured > 100, qPrintable(QStringLiteral("%1 %2").arg(baseColoured).arg(newColoured)));
}

QTEST_MAIN(TestCompare)
#include "tst_compare.moc"
