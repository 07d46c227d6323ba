// Runs the built perfoverlay program as a user would and checks what it prints and writes.
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtTest/QtTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString scenes = QStringLiteral(TVX_TEST_SCENES);

struct Result
{
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString out;
    QString err;
    qint64 elapsedMs = 0;
};

Result runRunner(const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(TVX_PERFOVERLAY), arguments);
    Result result;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    result.elapsedMs = clock.elapsed();
    result.exitCode = process.exitCode();
    result.exitStatus = process.exitStatus();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// A run the test talks to while it goes: its output, both channels, is read as it comes.
class LiveRun
{
public:
    explicit LiveRun(const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(TVX_PERFOVERLAY), arguments);
        m_clock.start();
    }
    ~LiveRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Waits until the output holds `text`.
    bool waitFor(const QString &text, int timeoutMs = 60000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_output.contains(text.toUtf8())) {
            if (m_process.state() == QProcess::NotRunning || clock.elapsed() > timeoutMs)
                return false;
            m_process.waitForReadyRead(100);
            m_output += m_process.readAll();
        }
        return true;
    }
    // Never with a pid of 0, which would signal the whole process group.
    bool signal(int number)
    {
        const qint64 pid = m_process.processId();
        return m_process.state() == QProcess::Running && pid > 0 && ::kill(pid_t(pid), number) == 0;
    }
    // Waits for the end; false if it does not come within `timeoutMs`.
    bool finish(int timeoutMs = 60000)
    {
        const bool ended = m_process.waitForFinished(timeoutMs);
        m_output += m_process.readAll();
        return ended;
    }
    bool crashed() const { return m_process.exitStatus() != QProcess::NormalExit; }
    int exitCode() const { return m_process.exitCode(); }
    QString output() const { return QString::fromLocal8Bit(m_output); }
    qint64 elapsedMs() const { return m_clock.elapsed(); }

private:
    QProcess m_process;
    QByteArray m_output;
    QElapsedTimer m_clock;
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    return error.error == QJsonParseError::NoError ? document.object() : QJsonObject();
}

struct LogRow
{
    int frame;
    double elapsedMs;
    qint64 renderTime;
    qint64 interval; // -1 when the log gives none
    QString timerType;
};

QVector<LogRow> readLog(const QString &path, QString *header)
{
    QVector<LogRow> rows;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return rows;
    QTextStream in(&file);
    *header = in.readLine();
    while (!in.atEnd()) {
        const QStringList fields = in.readLine().split(QLatin1Char(','));
        if (fields.size() != 5)
            return {};
        rows.append({fields[0].toInt(), fields[1].toDouble(), fields[2].toLongLong(),
                     fields[3].isEmpty() ? -1 : fields[3].toLongLong(), fields[4]});
    }
    return rows;
}

bool near(QRgb pixel, const QColor &color, int tolerance)
{
    return std::abs(qRed(pixel) - color.red()) <= tolerance && std::abs(qGreen(pixel) - color.green()) <= tolerance
            && std::abs(qBlue(pixel) - color.blue()) <= tolerance;
}

// The overlay's default colours.
const QColor renderTimeColor(QStringLiteral("#4cd964"));
const QColor warningColor(QStringLiteral("#ff3b30"));
const QColor budgetLineColor(QStringLiteral("#ffcc00"));
const QColor cpuColor(QStringLiteral("#34aadc"));
constexpr double renderTimeRange = 33.4;
constexpr double frameBudget = 16.7;

struct GraphCheck
{
    bool ok = false;
    int barColumns = 0;   // columns checked that hold a value
    int emptyColumns = 0; // columns checked that hold none
};

// Checks every pixel of a graph in the screenshot against the ring the report gives for it:
// bars of the right colour and height where the ring holds values, no bar where it does not.
// Pixels within a pixel of a bar's top or edge, or of the budget line, are left out.
GraphCheck checkGraph(const QImage &shot, const QJsonObject &graph, double range, double budget,
                      const QColor &barColor, const QColor &overColor)
{
    GraphCheck check;
    const int x0 = graph.value(QStringLiteral("x")).toInt();
    const int y0 = graph.value(QStringLiteral("y")).toInt();
    const int width = graph.value(QStringLiteral("width")).toInt();
    const int height = graph.value(QStringLiteral("height")).toInt();
    const int samples = graph.value(QStringLiteral("samples")).toInt();
    const int shift = graph.value(QStringLiteral("shift")).toInt();
    const QJsonArray values = graph.value(QStringLiteral("values")).toArray();
    if (width <= 0 || height <= 0 || samples <= 0 || values.size() != samples || x0 + width > shot.width()
            || y0 + height > shot.height()) {
        qWarning() << "graph geometry or ring unusable" << graph;
        return GraphCheck{};
    }
    const double lineRow = budget >= 0 ? std::floor(budget / range * height) : -10;

    for (int column = 0; column < width; ++column) {
        const double position = (column + 0.5) / width * samples;
        if (position - std::floor(position) < 0.1 || position - std::floor(position) > 0.9)
            continue; // on the border between two samples
        const int index = (int(std::floor(position)) + shift) % samples;
        const int value = values.at(index).toInt();
        const double barHeight = std::min<double>(value, range) / range * height;
        const QColor &expected = budget >= 0 && value > budget ? overColor : barColor;
        for (int row = 0; row < height; ++row) { // row 0 is the bottom one
            const double centre = row + 0.5;
            if (std::abs(row - lineRow) <= 1 || std::abs(centre - barHeight) < 1.0)
                continue;
            const QRgb pixel = shot.pixel(x0 + column, y0 + height - 1 - row);
            const bool inBar = centre < barHeight;
            const bool ok = inBar ? near(pixel, expected, 8)
                                  : !near(pixel, barColor, 40) && !near(pixel, overColor, 40);
            if (!ok) {
                qWarning("column %d (sample %d, value %d), row %d from the bottom: pixel #%06x, %s expected", column,
                         index, value, row, pixel & 0xffffff, inBar ? "bar" : "no bar");
                return GraphCheck{};
            }
        }
        ++(value > 0 ? check.barColumns : check.emptyColumns);
    }
    check.ok = true;
    return check;
}

} // namespace

class TestPerfOverlay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void usageErrors_data();
    void usageErrors();
    void runErrors_data();
    void runErrors();
    void helpAndVersion();
    void noDisplay();
    void duration();
    void endedByUser_data();
    void endedByUser();
    void endToEnd();
    void windowRoot();
    void pacing_data();
    void pacing();
    void summary_data();
    void summary();
    void methodInForce_data();
    void methodInForce();
    void corner_data();
    void corner();
    void sceneForms_data();
    void sceneForms();
    void screenshotFormats_data();
    void screenshotFormats();
    void agreesWithQtsRenderTiming_data();
    void agreesWithQtsRenderTiming();
    void sameFile_data();
    void sameFile();
    void interrupted_data();
    void interrupted();
    void endedByScene_data();
    void endedByScene();
    void outputFailure_data();
    void outputFailure();
    void pipeOutput();
    void standardOutput_data();
    void standardOutput();
    void boundedByMeasurement_data();
    void boundedByMeasurement();
    void zeroTimesFail();
    void softwareBackend();

private:
    QTemporaryDir m_files;
};

void TestPerfOverlay::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    const QString scene = scenes + QStringLiteral("/item.qml");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--fps"), QStringLiteral("60"), scene} << "Unknown option 'fps'";
    QTest::newRow("missing value") << QStringList{scene, QStringLiteral("--frames")} << "Missing value after '--frames'";
    QTest::newRow("frames not a number") << QStringList{QStringLiteral("--frames"), QStringLiteral("ten"), scene} << "--frames: \"ten\"";
    QTest::newRow("frames zero") << QStringList{QStringLiteral("--frames"), QStringLiteral("0"), scene} << "--frames: \"0\"";
    QTest::newRow("frames negative") << QStringList{QStringLiteral("--frames=-5"), scene} << "--frames: \"-5\"";
    QTest::newRow("frames fractional") << QStringList{QStringLiteral("--frames"), QStringLiteral("2.5"), scene} << "--frames: \"2.5\"";
    QTest::newRow("duration not a number") << QStringList{QStringLiteral("--duration"), QStringLiteral("5s"), scene} << "--duration: \"5s\"";
    QTest::newRow("warmup negative") << QStringList{QStringLiteral("--warmup=-1"), scene} << "--warmup: \"-1\"";
    QTest::newRow("warmup covers every frame") << QStringList{QStringLiteral("--frames"), QStringLiteral("10"), QStringLiteral("--warmup"), QStringLiteral("10"), scene} << "--warmup (10) must be less than --frames (10)";
    QTest::newRow("budget zero") << QStringList{QStringLiteral("--budget"), QStringLiteral("0"), scene} << "--budget: \"0\"";
    QTest::newRow("budget not a number") << QStringList{QStringLiteral("--budget"), QStringLiteral("16ms"), scene} << "--budget: \"16ms\"";
    QTest::newRow("budget not finite") << QStringList{QStringLiteral("--budget=nan"), scene} << "--budget: \"nan\"";
    QTest::newRow("period zero") << QStringList{QStringLiteral("--period"), QStringLiteral("0"), scene} << "--period: \"0\"";
    QTest::newRow("sampling interval zero") << QStringList{QStringLiteral("--sampling-interval"), QStringLiteral("0"), scene} << "--sampling-interval: \"0\"";
    QTest::newRow("unknown corner") << QStringList{QStringLiteral("--corner"), QStringLiteral("middle"), scene} << "--corner: \"middle\"";
    QTest::newRow("unknown timer type") << QStringList{QStringLiteral("--timer-type"), QStringLiteral("gpu"), scene} << "--timer-type: \"gpu\"";
    QTest::newRow("no scene") << QStringList{QStringLiteral("--frames"), QStringLiteral("5")} << "no QML file given";
    QTest::newRow("two scenes") << QStringList{scene, scene} << "only one QML file";
    QTest::newRow("nothing after --") << QStringList{QStringLiteral("--frames"), QStringLiteral("5"), QStringLiteral("--")} << "no program given after --";
    QTest::newRow("scene and program") << QStringList{scene, QStringLiteral("--"), QStringLiteral("true")} << "either a QML file or a program after --";
    QTest::newRow("empty report name") << QStringList{QStringLiteral("--report="), scene} << "--report needs a file name";
}

void TestPerfOverlay::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    const Result result = runRunner(arguments);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QVERIFY2(result.err.contains(QStringLiteral("--help")), qPrintable(result.err));
    QVERIFY(result.out.isEmpty());
}

void TestPerfOverlay::runErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("messages");

    // A run that would take a minute if the error were found only at its end.
    const QStringList longRun{QStringLiteral("--duration"), QStringLiteral("60000")};
    const QString scene = scenes + QStringLiteral("/item.qml");
    const QString missingDir = QStringLiteral("/nonexistent-perfoverlay-dir/");

    QTest::newRow("missing file") << QStringList{scenes + QStringLiteral("/nosuch.qml")}
                                  << QStringList{QStringLiteral("nosuch.qml: no such file")};
    QTest::newRow("directory as scene") << QStringList{scenes} << QStringList{QStringLiteral("not a readable file")};
    QTest::newRow("syntax error") << (longRun + QStringList{scenes + QStringLiteral("/broken.qml")})
                                  << QStringList{QStringLiteral("cannot load"), QStringLiteral("/broken.qml:5:")};
    QTest::newRow("unknown type") << (longRun + QStringList{scenes + QStringLiteral("/unknowntype.qml")})
                                  << QStringList{QStringLiteral("/unknowntype.qml:5:"), QStringLiteral("NoSuchType is not a type")};
    QTest::newRow("root neither Item nor Window") << (longRun + QStringList{scenes + QStringLiteral("/notanitem.qml")})
                                                  << QStringList{QStringLiteral("is a QtObject that creates no Window")};
    QTest::newRow("qrc URL of nothing") << QStringList{QStringLiteral("qrc:/nosuch.qml")}
                                        << QStringList{QStringLiteral("cannot read qrc:/nosuch.qml: no such resource")};
    QTest::newRow("network URL") << QStringList{QStringLiteral("https://example.org/scene.qml")}
                                 << QStringList{QStringLiteral("only files, file: and qrc: URLs")};
    QTest::newRow("screenshot in missing directory") << (longRun + QStringList{QStringLiteral("--screenshot"), missingDir + QStringLiteral("shot.png"), scene})
                                                     << QStringList{QStringLiteral("cannot write ") + missingDir + QStringLiteral("shot.png")};
    QTest::newRow("screenshot format unknown") << (longRun + QStringList{QStringLiteral("--screenshot"), QStringLiteral("shot.xyz"), scene})
                                               << QStringList{QStringLiteral("unknown image format \"xyz\"")};
    QTest::newRow("report in missing directory") << (longRun + QStringList{QStringLiteral("--report"), missingDir + QStringLiteral("r.json"), scene})
                                                 << QStringList{QStringLiteral("cannot write ") + missingDir + QStringLiteral("r.json")};
    QTest::newRow("report is a directory") << (longRun + QStringList{QStringLiteral("--report"), scenes, scene})
                                           << QStringList{QStringLiteral("it is a directory")};
    QTest::newRow("root item 1e12 wide") << QStringList{QStringLiteral("--screenshot"), QStringLiteral("shot.png"), scenes + QStringLiteral("/hugeitem.qml")}
                                         << QStringList{QStringLiteral("is 1e+12 x 300"), QStringLiteral("(16384 x 16384)")};
    QTest::newRow("root item infinitely high") << QStringList{scenes + QStringLiteral("/infiniteitem.qml")}
                                               << QStringList{QStringLiteral("is 400 x inf"), QStringLiteral("(16384 x 16384)")};
    QTest::newRow("log in missing directory") << (longRun + QStringList{QStringLiteral("--log"), missingDir + QStringLiteral("l.csv"), scene})
                                              << QStringList{QStringLiteral("cannot write ") + missingDir + QStringLiteral("l.csv")};
}

void TestPerfOverlay::runErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, messages);

    const Result result = runRunner(arguments);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 1);
    for (const QString &message : messages)
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
    // Found before the scene ran, not after its minute.
    QVERIFY2(result.elapsedMs < 30000, qPrintable(QString::number(result.elapsedMs)));
}

void TestPerfOverlay::helpAndVersion()
{
    const Result help = runRunner({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    for (const char *option : {"--frames", "--duration", "--screenshot", "--report", "--warmup", "--log",
                               "--timer-type", "--period", "--sampling-interval", "-I", "--help", "--version", "--budget", "--quiet", "--corner", ".jpg", "qrc:"})
        QVERIFY2(help.out.contains(QLatin1String(option)), option);

    const Result version = runRunner({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out.trimmed(), QStringLiteral("perfoverlay " TVX_VERSION));
}

void TestPerfOverlay::noDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    const Result run = runRunner({scenes + QStringLiteral("/item.qml")}, environment);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("no display")), qPrintable(run.err));

    // Options are still checked, and help still given.
    QCOMPARE(runRunner({QStringLiteral("--frames"), QStringLiteral("x"), scenes + QStringLiteral("/item.qml")}, environment).exitCode, 2);
    QCOMPARE(runRunner({QStringLiteral("--help")}, environment).exitCode, 0);
}

void TestPerfOverlay::duration()
{
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const Result run = runRunner({QStringLiteral("--duration"), QStringLiteral("1500"), QStringLiteral("--report"), report,
                                  scenes + QStringLiteral("/item.qml")});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject json = readJson(report);
    QVERIFY(json.value(QStringLiteral("durationMs")).toDouble() >= 1500);
    QVERIFY(json.value(QStringLiteral("durationMs")).toDouble() < 1500 + 10000);
    QVERIFY(json.value(QStringLiteral("frames")).toInt() > 0);
}

void TestPerfOverlay::endedByUser_data()
{
    QTest::addColumn<QString>("scene");
    QTest::addColumn<bool>("terminate");

    QTest::newRow("window closed") << QStringLiteral("closing.qml") << false;
    QTest::newRow("terminated") << QStringLiteral("item.qml") << true;
}

void TestPerfOverlay::endedByUser()
{
    QFETCH(QString, scene);
    QFETCH(bool, terminate);

    // No limit: the run lasts until the window is closed or the process told to stop, and
    // still writes everything.
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString log = dir.filePath(QStringLiteral("frames.csv"));
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    QProcess process;
    process.start(QStringLiteral(TVX_PERFOVERLAY), {QStringLiteral("--report"), report, QStringLiteral("--log"), log,
                                                    QStringLiteral("--screenshot"), shot, scenes + QLatin1Char('/') + scene});
    QVERIFY(process.waitForStarted());
    if (terminate) {
        QTest::qWait(1500);
        QCOMPARE(process.state(), QProcess::Running);
        process.terminate();
    }
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());

    const QJsonObject json = readJson(report);
    const int frames = json.value(QStringLiteral("frames")).toInt();
    QVERIFY(frames > 0);
    QString header;
    QCOMPARE(readLog(log, &header).size(), frames);
    QCOMPARE(QImage(shot).size(), QSize(400, 300));
}

void TestPerfOverlay::endToEnd()
{
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString log = dir.filePath(QStringLiteral("frames.csv"));
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    const QString scene = scenes + QStringLiteral("/item.qml");
    const int frames = 41;
    const int warmup = 5;

    const Result run = runRunner({QStringLiteral("--timer-type"), QStringLiteral("trivial"), QStringLiteral("--frames"),
                                  QString::number(frames), QStringLiteral("--warmup"), QString::number(warmup),
                                  QStringLiteral("--period"), QStringLiteral("4000"), QStringLiteral("--sampling-interval"),
                                  QStringLiteral("200"), QStringLiteral("--report"), report, QStringLiteral("--log"), log,
                                  QStringLiteral("--screenshot"), shot, scene});
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    // The log: one row per measured frame, numbered, in time order.
    QString header;
    const QVector<LogRow> rows = readLog(log, &header);
    QCOMPARE(header, QStringLiteral("frame,elapsed_ms,render_time_ns,interval_ns,timer_type"));
    QCOMPARE(rows.size(), frames);
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].frame, i + 1);
        QVERIFY(rows[i].elapsedMs >= (i ? rows[i - 1].elapsedMs : 0.0));
        QVERIFY2(rows[i].renderTime > 0, "the CPU clock measures every frame");
        QCOMPARE(rows[i].timerType, QStringLiteral("trivial"));
        // Swapped frames follow each other: every frame but the first has its interval, at
        // least as long as the part of it that rendering took.
        if (i == 0 || i == rows.size() - 1)
            QVERIFY(rows[i].interval == -1 || rows[i].interval > 0);
        else
            QVERIFY2(rows[i].interval >= rows[i].renderTime, qPrintable(QString::number(rows[i].interval)));
    }
    QCOMPARE(rows[0].interval, -1);

    const QJsonObject json = readJson(report);
    QVERIFY(!json.isEmpty());
    QCOMPARE(json.value(QStringLiteral("scene")).toString(), QFileInfo(scene).absoluteFilePath());
    QCOMPARE(json.value(QStringLiteral("frames")).toInt(), frames);
    QCOMPARE(json.value(QStringLiteral("warmupFrames")).toInt(), warmup);
    QCOMPARE(json.value(QStringLiteral("failedFrames")).toInt(), 0);
    QCOMPARE(json.value(QStringLiteral("timerType")).toString(), QStringLiteral("trivial"));
    QCOMPARE(json.value(QStringLiteral("periodMs")).toInt(), 4000);
    QCOMPARE(json.value(QStringLiteral("samplingIntervalMs")).toInt(), 200);
    const double duration = json.value(QStringLiteral("durationMs")).toDouble();
    QVERIFY(duration >= rows.last().elapsedMs);

    // The render loop, as observed, is the one asked for.
    const QString loop = qEnvironmentVariable("QSG_RENDER_LOOP");
    if (loop.isEmpty()) {
        QVERIFY(json.value(QStringLiteral("renderLoopRequested")).isNull());
        const QString observed = json.value(QStringLiteral("renderLoop")).toString();
        QVERIFY2(observed == QLatin1String("basic") || observed == QLatin1String("threaded"), qPrintable(observed));
    } else {
        QCOMPARE(json.value(QStringLiteral("renderLoopRequested")).toString(), loop);
        QCOMPARE(json.value(QStringLiteral("renderLoop")).toString(), loop);
    }

    // Statistics: those of the logged frames after the warm-up.
    std::vector<double> times;
    for (int i = warmup; i < rows.size(); ++i)
        times.push_back(double(rows[i].renderTime) / 1e6);
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    const QJsonObject stats = json.value(QStringLiteral("renderTimeMs")).toObject();
    QCOMPARE(stats.value(QStringLiteral("count")).toInt(), frames - warmup);
    QCOMPARE(stats.value(QStringLiteral("min")).toDouble(), times.front());
    QCOMPARE(stats.value(QStringLiteral("max")).toDouble(), times.back());
    QCOMPARE(stats.value(QStringLiteral("median")).toDouble(), n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2);
    QCOMPARE(stats.value(QStringLiteral("p95")).toDouble(), times[size_t(std::ceil(0.95 * n)) - 1]);
    QCOMPARE(stats.value(QStringLiteral("p99")).toDouble(), times[size_t(std::ceil(0.99 * n)) - 1]);
    double sum = 0;
    for (double t : times)
        sum += t;
    QVERIFY(std::abs(stats.value(QStringLiteral("mean")).toDouble() - sum / n) < 1e-9);

    const QJsonObject cpu = json.value(QStringLiteral("cpuUsagePercent")).toObject();
    const int cpuSamples = cpu.value(QStringLiteral("samples")).toInt(-1);
    QVERIFY(cpuSamples >= 0);
    if (cpuSamples > 0) {
        const double mean = cpu.value(QStringLiteral("mean")).toDouble(-1);
        const double max = cpu.value(QStringLiteral("max")).toDouble(-1);
        QVERIFY(mean >= 0 && mean <= max && max <= 100);
    } else {
        QVERIFY(cpu.value(QStringLiteral("mean")).isNull());
        QVERIFY(cpu.value(QStringLiteral("max")).isNull());
    }

    // The context's description, read from the context itself: Mesa's overrides show in it.
    const QJsonObject gl = json.value(QStringLiteral("gl")).toObject();
    QVERIFY(!gl.value(QStringLiteral("renderer")).toString().isEmpty());
    const QString version = gl.value(QStringLiteral("version")).toString();
    QVERIFY(!version.isEmpty());
    const QString versionOverride = qEnvironmentVariable("MESA_GL_VERSION_OVERRIDE");
    if (!versionOverride.isEmpty())
        QVERIFY2(version.startsWith(versionOverride.left(3)), qPrintable(version));
    const QJsonObject extensions = gl.value(QStringLiteral("timerQueryExtensions")).toObject();
    QCOMPARE(extensions.size(), 2);
    QVERIFY(extensions.value(QStringLiteral("GL_ARB_timer_query")).isBool());
    QVERIFY(extensions.value(QStringLiteral("GL_EXT_timer_query")).isBool());
    if (qEnvironmentVariable("MESA_EXTENSION_OVERRIDE").contains(QStringLiteral("-GL_EXT_timer_query")))
        QCOMPARE(extensions.value(QStringLiteral("GL_EXT_timer_query")).toBool(), false);

    // The overlay, in its corner, with the options passed on to its graphs.
    const QJsonObject overlay = json.value(QStringLiteral("overlay")).toObject();
    QCOMPARE(overlay.value(QStringLiteral("x")).toDouble(), 8.0);
    QCOMPARE(overlay.value(QStringLiteral("y")).toDouble(), 8.0);
    const QJsonObject renderGraph = overlay.value(QStringLiteral("renderTimeGraph")).toObject();
    const QJsonObject cpuGraph = overlay.value(QStringLiteral("cpuGraph")).toObject();
    QCOMPARE(cpuGraph.value(QStringLiteral("samples")).toInt(), 4000 / 200);
    QCOMPARE(renderGraph.value(QStringLiteral("samples")).toInt(), renderGraph.value(QStringLiteral("width")).toInt());
    // Every frame is at least one pixel: the ring holds them all, after the leading empty bar.
    const QJsonArray values = renderGraph.value(QStringLiteral("values")).toArray();
    QVERIFY(renderGraph.value(QStringLiteral("shift")).toInt() >= frames);
    QVERIFY(std::count_if(values.begin(), values.end(), [](const QJsonValue &v) { return v.toInt() > 0; }) >= frames - 1);

    // The screenshot shows those rings.
    const QImage image(shot);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), QSize(400, 300));
    const GraphCheck render = checkGraph(image, renderGraph, renderTimeRange, frameBudget, renderTimeColor, warningColor);
    QVERIFY(render.ok);
    QVERIFY(render.barColumns >= frames - 1);
    QVERIFY(render.emptyColumns > 0);
    const GraphCheck cpuCheck = checkGraph(image, cpuGraph, 100, -1, cpuColor, cpuColor);
    QVERIFY(cpuCheck.ok);
    QVERIFY(cpuCheck.emptyColumns > 0);
    // The budget line crosses the render time graph.
    const int lineY = renderGraph.value(QStringLiteral("y")).toInt() + renderGraph.value(QStringLiteral("height")).toInt() - 1
            - int(std::floor(frameBudget / renderTimeRange * renderGraph.value(QStringLiteral("height")).toInt()));
    const int lineX = renderGraph.value(QStringLiteral("x")).toInt() + 2;
    QVERIFY(near(image.pixel(lineX, lineY), budgetLineColor, 8));
    // Away from the overlay, the scene is untouched.
    QVERIFY(near(image.pixel(200, 250), QColor(QStringLiteral("#202020")), 2));
}

void TestPerfOverlay::windowRoot()
{
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    const Result run = runRunner({QStringLiteral("--timer-type"), QStringLiteral("trivial"), QStringLiteral("--frames"),
                                  QStringLiteral("20"), QStringLiteral("--report"), report, QStringLiteral("--screenshot"),
                                  shot, scenes + QStringLiteral("/window.qml")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    const QJsonObject json = readJson(report);
    QCOMPARE(json.value(QStringLiteral("frames")).toInt(), 20);
    const QImage image(shot);
    QCOMPARE(image.size(), QSize(420, 320));
    const QJsonObject overlay = json.value(QStringLiteral("overlay")).toObject();
    const GraphCheck render = checkGraph(image, overlay.value(QStringLiteral("renderTimeGraph")).toObject(),
                                         renderTimeRange, frameBudget, renderTimeColor, warningColor);
    QVERIFY(render.ok);
    QVERIFY(render.barColumns >= 19);
}

void TestPerfOverlay::pacing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("warmup");

    // The default warm-up, and half of a short run.
    QTest::newRow("default budget") << QStringList{QStringLiteral("--frames"), QStringLiteral("60")} << 10;
    QTest::newRow("own budget") << QStringList{QStringLiteral("--frames"), QStringLiteral("60"), QStringLiteral("--budget"), QStringLiteral("4.5")} << 10;
    QTest::newRow("short run") << QStringList{QStringLiteral("--frames"), QStringLiteral("12"), QStringLiteral("--budget"), QStringLiteral("0.25")} << 6;
}

// Frame pacing, from the swaps: the report's figures are those of the log's intervals after
// the warm-up, counted against the budget.
void TestPerfOverlay::pacing()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, warmup);

    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString log = dir.filePath(QStringLiteral("frames.csv"));
    const Result run = runRunner(arguments + QStringList{QStringLiteral("--quiet"), QStringLiteral("--report"), report,
                                                         QStringLiteral("--log"), log, scenes + QStringLiteral("/item.qml")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QString header;
    const QVector<LogRow> rows = readLog(log, &header);
    const QJsonObject json = readJson(report);
    QCOMPARE(json.value(QStringLiteral("warmupFrames")).toInt(), warmup);

    const int budgetAt = arguments.indexOf(QStringLiteral("--budget"));
    const double refreshRate = json.value(QStringLiteral("refreshRateHz")).toDouble();
    QVERIFY(refreshRate > 0);
    const double budget = budgetAt >= 0 ? arguments.at(budgetAt + 1).toDouble() : 1000.0 / refreshRate;
    QCOMPARE(json.value(QStringLiteral("frameBudgetMs")).toDouble(), budget);

    std::vector<double> intervals;
    int over = 0;
    int overTwice = 0;
    for (int i = warmup; i < rows.size(); ++i) {
        if (rows[i].interval < 0)
            continue;
        const double ms = double(rows[i].interval) / 1e6;
        intervals.push_back(ms);
        over += ms > budget;
        overTwice += ms > 2 * budget;
    }
    // Only the last frame's swap may come after the run ended.
    QVERIFY2(int(intervals.size()) >= rows.size() - warmup - 1, qPrintable(QString::number(intervals.size())));
    const QJsonObject stats = json.value(QStringLiteral("frameIntervalMs")).toObject();
    QCOMPARE(stats.value(QStringLiteral("count")).toInt(), int(intervals.size()));
    std::sort(intervals.begin(), intervals.end());
    QCOMPARE(stats.value(QStringLiteral("min")).toDouble(), intervals.front());
    QCOMPARE(stats.value(QStringLiteral("max")).toDouble(), intervals.back());
    QCOMPARE(stats.value(QStringLiteral("p99")).toDouble(), intervals[size_t(std::ceil(0.99 * intervals.size())) - 1]);
    double sum = 0;
    for (double ms : intervals)
        sum += ms;
    QVERIFY(std::abs(json.value(QStringLiteral("fps")).toDouble() - intervals.size() * 1000.0 / sum) < 1e-6);
    QCOMPARE(json.value(QStringLiteral("framesOverBudget")).toInt(), over);
    QCOMPARE(json.value(QStringLiteral("longFrames")).toInt(), overTwice);
    // The swaps are the frames': their intervals add up to the time between the first and
    // the last, as the GUI thread saw the frames arrive, give or take a frame.
    const double span = rows.last().elapsedMs - rows[warmup].elapsedMs;
    QVERIFY2(std::abs(sum - span) < 3 * intervals.back() + 50, qPrintable(QStringLiteral("%1 %2").arg(sum).arg(span)));
}

void TestPerfOverlay::summary_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("summaryOn"); // "stdout", "stderr" or "none"

    QTest::newRow("nothing else asked") << QStringList{} << "stdout";
    QTest::newRow("beside a report file") << QStringList{QStringLiteral("--report"), QStringLiteral("@report")} << "stdout";
    QTest::newRow("quiet") << QStringList{QStringLiteral("--quiet")} << "none";
    QTest::newRow("report on stdout") << QStringList{QStringLiteral("--report"), QStringLiteral("-")} << "stderr";
}

// A person gets a few lines at the end of every run, which agree with the report.
void TestPerfOverlay::summary()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, summaryOn);

    QTemporaryDir dir;
    arguments.replaceInStrings(QStringLiteral("@report"), dir.filePath(QStringLiteral("report.json")));
    const Result run = runRunner(arguments + QStringList{QStringLiteral("--frames"), QStringLiteral("30"),
                                                         QStringLiteral("--timer-type"), QStringLiteral("trivial"),
                                                         scenes + QStringLiteral("/item.qml")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QJsonObject json = readJson(dir.filePath(QStringLiteral("report.json")));
    if (arguments.contains(QStringLiteral("-"))) {
        QJsonParseError error;
        json = QJsonDocument::fromJson(run.out.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(run.out)); // nothing but the report
    }

    const QString stream = summaryOn == QLatin1String("stdout") ? run.out : summaryOn == QLatin1String("stderr") ? run.err : QString();
    // Four lines, the last thing printed.
    const QString text = stream.mid(stream.indexOf(QStringLiteral("perfoverlay: item.qml")));
    if (summaryOn == QLatin1String("none")) {
        QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
        QVERIFY(!run.err.contains(QStringLiteral("frame rate")));
        return;
    }
    const QString loop = qEnvironmentVariable("QSG_RENDER_LOOP");
    for (const QString &part : {QStringLiteral("item.qml"), QStringLiteral("20 frames measured after 10 warm-up frames"),
                                QStringLiteral(" fps"), QStringLiteral("frame interval p99 "), QStringLiteral("ms budget"),
                                QStringLiteral("render time  median "), QStringLiteral("CPU clock + glFinish"),
                                QStringLiteral("CPUs"), loop.isEmpty() ? QStringLiteral("render loop") : loop + QStringLiteral(" render loop")})
        QVERIFY2(text.contains(part), qPrintable(part + QStringLiteral(" in:\n") + text));
    QCOMPARE(text.count(QLatin1Char('\n')), 4);
    if (!json.isEmpty()) {
        const QString median = QString::number(json.value(QStringLiteral("renderTimeMs")).toObject().value(QStringLiteral("median")).toDouble(), 'f', 2);
        QVERIFY2(text.contains(QStringLiteral("median ") + median + QStringLiteral(" ms")), qPrintable(text));
        QVERIFY2(text.contains(QString::number(json.value(QStringLiteral("fps")).toDouble(), 'f', 1) + QStringLiteral(" fps")), qPrintable(text));
    }
}

void TestPerfOverlay::methodInForce_data()
{
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("inForce");
    QTest::addColumn<bool>("warned");

    // On Mesa's llvmpipe, where these tests run.
    QTest::newRow("automatic") << "automatic" << "trivial" << false;
    QTest::newRow("trivial") << "trivial" << "trivial" << false;
    QTest::newRow("arb") << "arb" << "arb" << true;
    if (!qEnvironmentVariable("MESA_EXTENSION_OVERRIDE").contains(QStringLiteral("-GL_EXT_timer_query")))
        QTest::newRow("ext") << "ext" << "ext" << true;
}

// The report and the log say which method measured, beside the one asked for; a query method
// asked for on a software rasterizer is used, with a warning.
void TestPerfOverlay::methodInForce()
{
    QFETCH(QString, requested);
    QFETCH(QString, inForce);
    QFETCH(bool, warned);

    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString log = dir.filePath(QStringLiteral("frames.csv"));
    QStringList arguments{QStringLiteral("--frames"), QStringLiteral("30"), QStringLiteral("--report"), report,
                          QStringLiteral("--log"), log, scenes + QStringLiteral("/item.qml")};
    if (requested != QLatin1String("automatic"))
        arguments << QStringLiteral("--timer-type") << requested;
    const Result run = runRunner(arguments);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    const QJsonObject json = readJson(report);
    QCOMPARE(json.value(QStringLiteral("timerType")).toString(), requested);
    QCOMPARE(json.value(QStringLiteral("timerTypeInForce")).toString(), inForce);
    const QJsonObject byType = json.value(QStringLiteral("framesByTimerType")).toObject();
    QCOMPARE(byType.keys(), QStringList{inForce});
    QCOMPARE(byType.value(inForce).toInt(), 20);
    QString header;
    const QVector<LogRow> rows = readLog(log, &header);
    QCOMPARE(rows.size(), 30);
    for (int i = 10; i < rows.size(); ++i)
        QCOMPARE(rows[i].timerType, inForce);

    const QStringList warnings = run.err.split(QLatin1Char('\n')).filter(QStringLiteral("warning"));
    QCOMPARE(warnings.size(), warned ? 1 : 0);
    if (warned) {
        QVERIFY2(warnings.first().startsWith(QStringLiteral("perfoverlay: warning: llvmpipe")), qPrintable(warnings.first()));
        QVERIFY(warnings.first().contains(QStringLiteral("--timer-type trivial")));
    }
    QVERIFY2(run.out.contains(requested == QLatin1String("automatic") ? QStringLiteral("by CPU clock + glFinish (automatic)")
                                                                        : QStringLiteral("by ")),
             qPrintable(run.out));
}

void TestPerfOverlay::corner_data()
{
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QString>("corner");
    QTest::addColumn<bool>("compact");

    for (const char *corner : {"top-left", "top-right", "bottom-left", "bottom-right"}) {
        QTest::addRow("%s, wide window", corner) << "wide.qml" << corner << false;
        QTest::addRow("%s, medium window", corner) << "item.qml" << corner << true;
        QTest::addRow("%s, narrow window", corner) << "small.qml" << corner << true;
    }
}

// The overlay keeps to the corner asked for, 8 pixels in, and inside the window whatever its size.
void TestPerfOverlay::corner()
{
    QFETCH(QString, scene);
    QFETCH(QString, corner);
    QFETCH(bool, compact);

    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    const Result run = runRunner({QStringLiteral("--quiet"), QStringLiteral("--frames"), QStringLiteral("12"),
                                  QStringLiteral("--corner"), corner, QStringLiteral("--report"), report,
                                  QStringLiteral("--screenshot"), shot, scenes + QLatin1Char('/') + scene});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QImage image(shot);
    QVERIFY(!image.isNull());
    const QJsonObject overlay = readJson(report).value(QStringLiteral("overlay")).toObject();
    const double x = overlay.value(QStringLiteral("x")).toDouble();
    const double y = overlay.value(QStringLiteral("y")).toDouble();
    const double width = overlay.value(QStringLiteral("width")).toDouble();
    const double height = overlay.value(QStringLiteral("height")).toDouble();
    QCOMPARE(overlay.value(QStringLiteral("inWindow")).toBool(), true);
    QCOMPARE(overlay.value(QStringLiteral("compact")).toBool(), compact);
    QCOMPARE(corner.endsWith(QLatin1String("left")) ? x : image.width() - x - width, 8.0);
    QCOMPARE(corner.startsWith(QLatin1String("top")) ? y : image.height() - y - height, 8.0);
    // The background is drawn there; the opposite corner shows the scene.
    const QColor background(QStringLiteral("#202020"));
    QVERIFY(!near(image.pixel(int(x + width) - 3, int(y + height) - 3), background, 3));
    QVERIFY(!near(image.pixel(int(x) + 2, int(y) + 2), background, 3));
    QVERIFY(near(image.pixel(corner.endsWith(QLatin1String("left")) ? image.width() - 2 : 1,
                             corner.startsWith(QLatin1String("top")) ? image.height() - 2 : 1), background, 2));
}

void TestPerfOverlay::sceneForms_data()
{
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("window"); // the title of the window measured among the scene's own

    QTest::newRow("file: URL") << QUrl::fromLocalFile(scenes + QStringLiteral("/item.qml")).toString() << QSize(400, 300) << QString();
    QTest::newRow("QtObject making windows") << scenes + QStringLiteral("/windows.qml") << QSize(360, 260) << "shown window";
    QTest::newRow("splash screen first") << scenes + QStringLiteral("/splash.qml") << QSize(380, 280) << "main window";
}

// Scenes given as a URL, and scenes whose root makes its windows: the first one shown, other
// than a splash screen, is measured.
void TestPerfOverlay::sceneForms()
{
    QFETCH(QString, scene);
    QFETCH(QSize, size);
    QFETCH(QString, window);

    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    const Result run = runRunner({QStringLiteral("--frames"), QStringLiteral("20"), QStringLiteral("--report"), report,
                                  QStringLiteral("--screenshot"), shot, scene});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QJsonObject json = readJson(report);
    QCOMPARE(json.value(QStringLiteral("frames")).toInt(), 20);
    const QUrl url(scene);
    QCOMPARE(json.value(QStringLiteral("scene")).toString(), url.isLocalFile() ? url.toLocalFile() : QFileInfo(scene).absoluteFilePath());
    const QImage image(shot);
    QCOMPARE(image.size(), size);
    const QJsonObject overlay = json.value(QStringLiteral("overlay")).toObject();
    const GraphCheck render = checkGraph(image, overlay.value(QStringLiteral("renderTimeGraph")).toObject(),
                                         renderTimeRange, frameBudget, renderTimeColor, warningColor);
    QVERIFY(render.ok);
    const QJsonObject measured = json.value(QStringLiteral("sceneWindow")).toObject();
    if (window.isEmpty()) {
        QVERIFY(measured.isEmpty());
        return;
    }
    QCOMPARE(measured.value(QStringLiteral("title")).toString(), window);
    QCOMPARE(measured.value(QStringLiteral("of")).toInt(), 2);
    QVERIFY2(run.out.contains(QStringLiteral("window       \"%1\"").arg(window)), qPrintable(run.out));
}

void TestPerfOverlay::screenshotFormats_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("magic");

    QTest::newRow("png") << "png" << QByteArray("\x89PNG");
    QTest::newRow("jpg") << "jpg" << QByteArray("\xff\xd8\xff");
    QTest::newRow("JPEG in capitals") << "JPEG" << QByteArray("\xff\xd8\xff");
    QTest::newRow("bmp") << "bmp" << QByteArray("BM");
}

// The screenshot is written in the format its name's suffix names.
void TestPerfOverlay::screenshotFormats()
{
    QFETCH(QString, suffix);
    QFETCH(QByteArray, magic);

    QTemporaryDir dir;
    const QString shot = dir.filePath(QStringLiteral("shot.") + suffix);
    const Result run = runRunner({QStringLiteral("--quiet"), QStringLiteral("--frames"), QStringLiteral("3"),
                                  QStringLiteral("--screenshot"), shot, scenes + QStringLiteral("/item.qml")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QFile file(shot);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(magic.size()), magic);
    file.close();
    QCOMPARE(QImage(shot).size(), QSize(400, 300));
}

void TestPerfOverlay::agreesWithQtsRenderTiming_data()
{
    QTest::addColumn<QString>("timerType");
    QTest::addColumn<bool>("agrees");

    QTest::newRow("default method") << QString() << true;
    // What the timestamp queries report on a software rasterizer: the oracle tells them apart.
    QTest::newRow("timestamp queries") << "arb" << false;
}

// Qt's own render timing log, frame by frame, against the runner's log for a scene that takes
// the renderer several milliseconds: the default method agrees within Qt's 1 ms resolution.
void TestPerfOverlay::agreesWithQtsRenderTiming()
{
    QFETCH(QString, timerType);
    QFETCH(bool, agrees);

    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("frames.csv"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QSG_RENDER_TIMING"), QStringLiteral("1"));
    QStringList arguments{QStringLiteral("--quiet"), QStringLiteral("--frames"), QStringLiteral("80"),
                          QStringLiteral("--log"), log, scenes + QStringLiteral("/heavy.qml")};
    if (!timerType.isEmpty())
        arguments << QStringLiteral("--timer-type") << timerType;
    const Result run = runRunner(arguments, environment);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    // "Frame rendered with 'basic' renderloop in 16ms, polish=0, sync=0, render=12, swap=0, ...",
    // whole milliseconds, truncated. The threaded loop also logs passes that rendered nothing,
    // all zero; every frame of this scene takes milliseconds.
    static const QRegularExpression line(QStringLiteral("Frame rendered with '\\w+' renderloop in (\\d+)ms, (.*)render=(\\d+), swap=(\\d+)"));
    QVector<int> qtRenderMs;
    for (const QString &text : run.err.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch())
            continue;
        if (match.captured(1) == QLatin1String("0") && match.captured(3) == QLatin1String("0"))
            continue;
        qtRenderMs.append(match.captured(3).toInt());
    }
    QString header;
    const QVector<LogRow> rows = readLog(log, &header);
    QCOMPARE(rows.size(), 80);
    // Under the threaded loop Qt may render a frame or two past the runner's last.
    QVERIFY2(qtRenderMs.size() >= rows.size() && qtRenderMs.size() <= rows.size() + 4,
             qPrintable(QStringLiteral("%1 frames in Qt's log").arg(qtRenderMs.size())));

    int compared = 0;
    int agreeing = 0;
    QStringList pairs;
    for (int i = 10; i < rows.size(); ++i) {
        const double ms = double(rows[i].renderTime) / 1e6;
        ++compared;
        agreeing += ms >= qtRenderMs[i] - 1 && ms <= qtRenderMs[i] + 1;
        pairs << QStringLiteral("%1/%2").arg(ms, 0, 'f', 2).arg(qtRenderMs[i]);
    }
    const double share = double(agreeing) / compared;
    qInfo("%d of %d frames agree with Qt's log (runner/Qt ms): %s", agreeing, compared, qPrintable(pairs.mid(0, 12).join(QLatin1Char(' '))));
    if (agrees)
        QVERIFY2(share >= 0.9, qPrintable(pairs.join(QLatin1Char(' '))));
    else
        QVERIFY2(share < 0.5, qPrintable(pairs.join(QLatin1Char(' '))));
}

void TestPerfOverlay::sameFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    const QString scene = m_files.filePath(QStringLiteral("scene.qml"));
    QVERIFY(QFile::copy(scenes + QStringLiteral("/item.qml"), scene));
    QVERIFY(QFile::link(scene, m_files.filePath(QStringLiteral("link.qml"))));
    QVERIFY(::link(QFile::encodeName(scene).constData(), QFile::encodeName(m_files.filePath(QStringLiteral("hard.qml"))).constData()) == 0);
    QVERIFY(QDir(m_files.path()).mkdir(QStringLiteral("sub")));
    const QString out = m_files.filePath(QStringLiteral("same.out"));
    const QString png = m_files.filePath(QStringLiteral("a.png"));
    const QString r = QStringLiteral("--report");
    const QString l = QStringLiteral("--log");

    QTest::newRow("report and log") << QStringList{r, out, l, out, scene} << "--report and --log name the same file";
    QTest::newRow("screenshot and report") << QStringList{QStringLiteral("--screenshot"), png, r, png, scene}
                                           << "--screenshot and --report name the same file";
    QTest::newRow("log and report, one through ..") << QStringList{l, out, r, m_files.filePath(QStringLiteral("sub/../same.out")), scene}
                                                    << "--report and --log name the same file";
    QTest::newRow("report on the scene") << QStringList{r, scene, scene} << "--report names the scene";
    QTest::newRow("log on a symlink to the scene") << QStringList{l, m_files.filePath(QStringLiteral("link.qml")), scene}
                                                   << "--log names the scene";
    QTest::newRow("report on a hard link to the scene") << QStringList{r, m_files.filePath(QStringLiteral("hard.qml")), scene}
                                                        << "--report names the scene";
    QTest::newRow("report and log on standard output") << QStringList{r, QStringLiteral("-"), l, QStringLiteral("-"), scene}
                                                       << "cannot both write to standard output";
}

void TestPerfOverlay::sameFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    const QByteArray scene = readAll(scenes + QStringLiteral("/item.qml"));
    const Result result = runRunner(arguments);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QCOMPARE(readAll(m_files.filePath(QStringLiteral("scene.qml"))), scene);
    QVERIFY(!QFileInfo::exists(m_files.filePath(QStringLiteral("same.out"))));
    QVERIFY(!QFileInfo::exists(m_files.filePath(QStringLiteral("a.png"))));
}

namespace {

enum class Expect { Zero, Positive };

} // namespace

void TestPerfOverlay::interrupted_data()
{
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("ready");      // what the scene prints at the moment to signal it
    QTest::addColumn<QVector<int>>("signalNumbers");
    QTest::addColumn<int>("exitCode");       // -1: 0 with the screenshot, or 1 without it
    QTest::addColumn<QString>("endReason");
    QTest::addColumn<int>("frames");         // -1: any number
    QTest::addColumn<bool>("forced");

    const QString starting = QStringLiteral("scene: starting");
    const QString running = QStringLiteral("scene: running");
    const QStringList duration{QStringLiteral("--duration"), QStringLiteral("300")};
    // Clean ends: everything measured is written.
    QTest::newRow("SIGTERM during start-up") << "startup.qml" << QStringList() << starting << QVector<int>{SIGTERM} << 1
                                             << "SIGTERM" << 0 << false;
    QTest::newRow("SIGINT before the first frame") << "firstframe.qml" << QStringList() << "scene: shown"
                                                   << QVector<int>{SIGINT} << -1 << "SIGINT" << -1 << false;
    QTest::newRow("SIGINT mid-run") << "Ticking.qml" << QStringList() << running << QVector<int>{SIGINT} << 0 << "SIGINT" << 1 << false;
    // A GUI thread that never returns: ended by force, with an incomplete report.
    QTest::newRow("SIGTERM, blocked mid-run") << "blocking.qml" << QStringList() << running << QVector<int>{SIGTERM} << 3
                                              << "SIGTERM" << 1 << true;
    QTest::newRow("two SIGINTs, blocked start-up") << "blockedstartup.qml" << QStringList() << starting
                                                   << QVector<int>{SIGINT, SIGINT} << 3 << "SIGINT" << 0 << true;
    QTest::newRow("duration, blocked start-up") << "blockedstartup.qml" << duration << starting << QVector<int>() << 3
                                                << "duration" << 0 << true;
    QTest::newRow("duration, blocked mid-run") << "blocking.qml" << QStringList{QStringLiteral("--duration"), QStringLiteral("3000")}
                                               << running << QVector<int>() << 3 << "duration" << 1 << true;
}

void TestPerfOverlay::interrupted()
{
    QFETCH(QString, scene);
    QFETCH(QStringList, options);
    QFETCH(QString, ready);
    QFETCH(QVector<int>, signalNumbers);
    QFETCH(int, exitCode);
    QFETCH(QString, endReason);
    QFETCH(int, frames);
    QFETCH(bool, forced);

    // Files of an earlier run: replaced only by outputs written whole.
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString log = dir.filePath(QStringLiteral("frames.csv"));
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    for (const QString &path : {report, log, shot})
        QVERIFY(writeFile(path, "old"));

    LiveRun run(options + QStringList{QStringLiteral("--report"), report, QStringLiteral("--log"), log,
                                      QStringLiteral("--screenshot"), shot, scenes + QLatin1Char('/') + scene});
    QVERIFY2(run.waitFor(ready), qPrintable(run.output()));
    QElapsedTimer sinceReady;
    sinceReady.start();
    for (int i = 0; i < signalNumbers.size(); ++i) {
        if (i > 0)
            QTest::qWait(200);
        QVERIFY2(run.signal(signalNumbers[i]), qPrintable(run.output()));
    }
    QVERIFY2(run.finish(), qPrintable(run.output()));
    const qint64 endedAfter = sinceReady.elapsed();
    QVERIFY2(!run.crashed(), qPrintable(run.output()));

    const QJsonObject json = readJson(report);
    QVERIFY2(!json.isEmpty(), qPrintable(run.output()));
    QCOMPARE(json.value(QStringLiteral("endReason")).toString(), endReason);
    QCOMPARE(json.value(QStringLiteral("complete")).toBool(), !forced);
    const int measured = json.value(QStringLiteral("frames")).toInt(-1);
    if (frames == 0)
        QCOMPARE(measured, 0);
    else if (frames > 0)
        QVERIFY2(measured > 0, qPrintable(QString::number(measured)));

    if (forced) {
        QVERIFY2(run.exitCode() == exitCode, qPrintable(run.output()));
        if (signalNumbers.size() > 1) {
            QVERIFY2(run.output().contains(QStringLiteral("a second %1; ending at once").arg(endReason)), qPrintable(run.output()));
            QVERIFY2(endedAfter < 200 + 2000, qPrintable(QString::number(endedAfter))); // at once, not after the grace
        } else {
            QVERIFY2(run.output().contains(QStringLiteral("did not stop within 3000 ms")), qPrintable(run.output()));
            QVERIFY2(endedAfter >= 2900, qPrintable(QString::number(endedAfter)));
        }
        // What only the blocked thread could write stays as it was.
        QCOMPARE(readAll(log), QByteArray("old"));
        QCOMPARE(readAll(shot), QByteArray("old"));
        return;
    }

    QString header;
    QCOMPARE(readLog(log, &header).size(), measured);
    QVERIFY(header.startsWith(QStringLiteral("frame,elapsed_ms,render_time_ns")));
    const int code = run.exitCode();
    if (exitCode >= 0)
        QVERIFY2(code == exitCode, qPrintable(run.output()));
    else
        QVERIFY2(code == 0 || code == 1, qPrintable(run.output()));
    if (code == 0) {
        QCOMPARE(QImage(shot).size(), QSize(400, 300));
    } else {
        // Nothing was on screen to grab.
        QVERIFY2(run.output().contains(shot + QStringLiteral(" not written: the run ended with no frame on screen")),
                 qPrintable(run.output()));
        QCOMPARE(readAll(shot), QByteArray("old"));
    }
}

void TestPerfOverlay::endedByScene_data()
{
    QTest::addColumn<QString>("scene");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("endReason");
    QTest::addColumn<QJsonValue>("sceneExitCode");

    QTest::newRow("window hidden") << "hiding.qml" << 0 << "windowHidden" << QJsonValue();
    QTest::newRow("window closed") << "closing.qml" << 0 << "windowClosed" << QJsonValue();
    QTest::newRow("Qt.quit()") << "quitting.qml" << 0 << "quit" << QJsonValue(0);
    QTest::newRow("Qt.exit(4)") << "exiting.qml" << 4 << "quit" << QJsonValue(4);
}

void TestPerfOverlay::endedByScene()
{
    QFETCH(QString, scene);
    QFETCH(int, exitCode);
    QFETCH(QString, endReason);
    QFETCH(QJsonValue, sceneExitCode);

    // Far from the limits: the scene ends the run.
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString log = dir.filePath(QStringLiteral("frames.csv"));
    const Result run = runRunner({QStringLiteral("--frames"), QStringLiteral("100000"), QStringLiteral("--duration"),
                                  QStringLiteral("30000"), QStringLiteral("--report"), report, QStringLiteral("--log"), log,
                                  scenes + QLatin1Char('/') + scene});
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
    const QJsonObject json = readJson(report);
    QCOMPARE(json.value(QStringLiteral("endReason")).toString(), endReason);
    QCOMPARE(json.value(QStringLiteral("complete")).toBool(), true);
    QCOMPARE(json.value(QStringLiteral("sceneExitCode")), sceneExitCode);
    const int frames = json.value(QStringLiteral("frames")).toInt();
    QVERIFY(frames > 0);
    QString header;
    QCOMPARE(readLog(log, &header).size(), frames);
}

void TestPerfOverlay::outputFailure_data()
{
    QTest::addColumn<QStringList>("outputs");      // option, file name, ...; "-" for standard output
    QTest::addColumn<qint64>("fileSizeLimit");     // bytes, 0 for none
    QTest::addColumn<bool>("standardOutputFull");
    QTest::addColumn<QStringList>("messages");

    // With 300 frames the report takes about 2 KB, the log 6 KB and the screenshot 9 KB.
    const QString tooLarge = QStringLiteral(": File too large");
    QTest::newRow("report past the size limit")
            << QStringList{QStringLiteral("--report"), QStringLiteral("report.json")} << qint64(1024) << false
            << QStringList{QStringLiteral("report.json") + tooLarge};
    QTest::newRow("log past the limit, report within it")
            << QStringList{QStringLiteral("--report"), QStringLiteral("report.json"), QStringLiteral("--log"), QStringLiteral("frames.csv")}
            << qint64(4096) << false << QStringList{QStringLiteral("frames.csv") + tooLarge};
    QTest::newRow("screenshot past the limit, report within it")
            << QStringList{QStringLiteral("--screenshot"), QStringLiteral("shot.png"), QStringLiteral("--report"), QStringLiteral("report.json")}
            << qint64(4096) << false << QStringList{QStringLiteral("shot.png") + tooLarge};
    QTest::newRow("report on a full standard output, log to a file")
            << QStringList{QStringLiteral("--report"), QStringLiteral("-"), QStringLiteral("--log"), QStringLiteral("frames.csv")}
            << qint64(0) << true << QStringList{QStringLiteral("cannot write standard output: No space left on device")};
}

void TestPerfOverlay::outputFailure()
{
    QFETCH(QStringList, outputs);
    QFETCH(qint64, fileSizeLimit);
    QFETCH(bool, standardOutputFull);
    QFETCH(QStringList, messages);

    QTemporaryDir dir;
    QStringList arguments{QStringLiteral("--timer-type"), QStringLiteral("trivial"), QStringLiteral("--frames"), QStringLiteral("300")};
    QStringList files;
    for (int i = 0; i + 1 < outputs.size(); i += 2) {
        const QString path = outputs[i + 1] == QLatin1String("-") ? outputs[i + 1] : dir.filePath(outputs[i + 1]);
        arguments << outputs[i] << path;
        if (path != QLatin1String("-")) {
            files << path;
            QVERIFY(writeFile(path, "old"));
        }
    }
    arguments << scenes + QStringLiteral("/item.qml");

    QProcess process;
    if (standardOutputFull)
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
    if (fileSizeLimit > 0)
        process.start(QStringLiteral("prlimit"), QStringList{QStringLiteral("--fsize=%1").arg(fileSizeLimit), QStringLiteral(TVX_PERFOVERLAY)} + arguments);
    else
        process.start(QStringLiteral(TVX_PERFOVERLAY), arguments);
    QVERIFY(process.waitForFinished(120000));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 1, qPrintable(err));
    for (const QString &message : messages)
        QVERIFY2(err.contains(message), qPrintable(err));
    // Every old file as it was, and no temporary file left behind.
    for (const QString &path : files)
        QCOMPARE(readAll(path), QByteArray("old"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), files.size());
}

void TestPerfOverlay::pipeOutput()
{
    // A named pipe is written through, not replaced by a file: no rename can stand in for it.
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("frames.fifo"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    const Result run = runRunner({QStringLiteral("--quiet"), QStringLiteral("--frames"), QStringLiteral("12"), QStringLiteral("--log"),
                                  fifo, scenes + QStringLiteral("/item.qml")});
    QByteArray received(1 << 16, Qt::Uninitialized);
    const ssize_t size = ::read(reader, received.data(), size_t(received.size()));
    ::close(reader);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(size > 0);
    received.resize(int(size));
    QCOMPARE(received.count('\n'), 1 + 12);
    QVERIFY(received.startsWith("frame,elapsed_ms,render_time_ns"));
    struct stat status;
    QVERIFY(::stat(QFile::encodeName(fifo).constData(), &status) == 0 && S_ISFIFO(status.st_mode));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), 1);
}

void TestPerfOverlay::standardOutput_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("report") << QStringLiteral("--report");
    QTest::newRow("log") << QStringLiteral("--log");
}

void TestPerfOverlay::standardOutput()
{
    QFETCH(QString, option);

    // Standard output holds the output sent there and nothing else.
    const Result run = runRunner({QStringLiteral("--frames"), QStringLiteral("12"), option, QStringLiteral("-"),
                                  scenes + QStringLiteral("/item.qml")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    if (option == QLatin1String("--report")) {
        QJsonParseError error;
        const QJsonDocument json = QJsonDocument::fromJson(run.out.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(run.out));
        QCOMPARE(json.object().value(QStringLiteral("frames")).toInt(), 12);
    } else {
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1 + 12);
        QVERIFY(lines.first().startsWith(QStringLiteral("frame,elapsed_ms,render_time_ns")));
        for (const QString &line : lines)
            QCOMPARE(line.count(QLatin1Char(',')), lines.first().count(QLatin1Char(',')));
    }
    QVERIFY2(run.err.contains(QStringLiteral("item.qml, ")), qPrintable(run.err)); // the summary
}

void TestPerfOverlay::boundedByMeasurement_data()
{
    QTest::addColumn<QStringList>("options");

    // Storage for every frame a limit allows would not fit in memory.
    QTest::newRow("largest frame limit") << QStringList{QStringLiteral("--frames"), QStringLiteral("2147483647")};
    // A CPU graph ring of ten million samples, of which a second fills a thousand.
    QTest::newRow("ring of ten million samples") << QStringList{QStringLiteral("--period"), QStringLiteral("10000000"),
                                                                QStringLiteral("--sampling-interval"), QStringLiteral("1")};
    // A period shorter than the interval: the CPU graph keeps its one sample.
    QTest::newRow("period below the sampling interval") << QStringList{QStringLiteral("--period"), QStringLiteral("100"),
                                                                       QStringLiteral("--sampling-interval"), QStringLiteral("200")};
}

void TestPerfOverlay::boundedByMeasurement()
{
    QFETCH(QStringList, options);

    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const Result run = runRunner(options + QStringList{QStringLiteral("--duration"), QStringLiteral("2000"), QStringLiteral("--report"),
                                                       report, scenes + QStringLiteral("/item.qml")});
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QJsonObject json = readJson(report);
    QCOMPARE(json.value(QStringLiteral("endReason")).toString(), QStringLiteral("duration"));
    QVERIFY(json.value(QStringLiteral("frames")).toInt() > 0);
    QVERIFY2(QFileInfo(report).size() < 64 * 1024, qPrintable(QString::number(QFileInfo(report).size())));
}

void TestPerfOverlay::zeroTimesFail()
{
    // Frames of 0 ns are measurements that failed: counted as failed, out of the statistics.
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString log = dir.filePath(QStringLiteral("frames.csv"));
    const Result run = runRunner({QStringLiteral("--timer-type"), QStringLiteral("trivial"), QStringLiteral("--warmup"), QStringLiteral("0"),
                                  QStringLiteral("--report"), report, QStringLiteral("--log"), log, scenes + QStringLiteral("/zerotimes.qml")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QString header;
    const QVector<LogRow> rows = readLog(log, &header);
    const int zero = int(std::count_if(rows.begin(), rows.end(), [](const LogRow &row) { return row.renderTime == 0; }));
    const int failed = int(std::count_if(rows.begin(), rows.end(), [](const LogRow &row) { return row.renderTime <= 0; }));
    QVERIFY2(zero > 0, "the scene gives frames of 0 ns");
    const QJsonObject json = readJson(report);
    QCOMPARE(json.value(QStringLiteral("failedFrames")).toInt(), failed);
    const QJsonObject stats = json.value(QStringLiteral("renderTimeMs")).toObject();
    QCOMPARE(stats.value(QStringLiteral("count")).toInt(), rows.size() - failed);
    if (rows.size() > failed)
        QVERIFY(stats.value(QStringLiteral("min")).toDouble() > 0);
}

void TestPerfOverlay::softwareBackend()
{
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QStringList arguments{QStringLiteral("--frames"), QStringLiteral("20"), QStringLiteral("--report"), report,
                                scenes + QStringLiteral("/item.qml")};

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    const Result software = runRunner(arguments, environment);
    QVERIFY2(software.exitCode == 0, qPrintable(software.err));
    QVERIFY2(software.err.contains(QStringLiteral("render times need an OpenGL scene graph")), qPrintable(software.err));
    QCOMPARE(readJson(report).value(QStringLiteral("sceneGraphBackend")).toString(), QStringLiteral("software"));

    const Result opengl = runRunner(arguments);
    QVERIFY2(opengl.exitCode == 0, qPrintable(opengl.err));
    QVERIFY2(!opengl.err.contains(QStringLiteral("OpenGL scene graph")), qPrintable(opengl.err));
    QCOMPARE(readJson(report).value(QStringLiteral("sceneGraphBackend")).toString(), QStringLiteral("opengl"));
}

QTEST_GUILESS_MAIN(TestPerfOverlay)
#include "tst_perfoverlay.moc"
