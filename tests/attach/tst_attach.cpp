// Attaches the overlay to compiled applications that know nothing of it, through the generic
// plugin (QT_QPA_GENERIC_PLUGINS) and through `perfoverlay --`, and checks what they write.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtTest/QtTest>

#include <cmath>
#include <csignal>

namespace {

const QString pluginDir = QStringLiteral(TVX_PLUGIN_DIR);
const QString perfoverlay = QStringLiteral(TVX_PERFOVERLAY);
const QString host = QStringLiteral(TVX_ATTACH_HOST);

struct Run
{
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString err;
};

// The environment a user sets to load the plugin from the build tree, with no module path.
QProcessEnvironment pluginEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QML2_IMPORT_PATH"));
    env.remove(QStringLiteral("PERFORMANCE_OVERLAY"));
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), pluginDir);
    env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("performanceoverlay"));
    return env;
}

Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env, int terminateAfterMs = 0)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted())
        return result;
    if (terminateAfterMs > 0 && !process.waitForFinished(terminateAfterMs))
        process.terminate();
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitCode();
    result.exitStatus = process.exitStatus();
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The CSV log's rows after its header, or -1 if a row is not the next frame's.
int logRows(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    QTextStream in(&file);
    const int columns = in.readLine().split(QLatin1Char(',')).size();
    int rows = 0;
    while (!in.atEnd()) {
        const QStringList fields = in.readLine().split(QLatin1Char(','));
        if (fields.size() != columns || fields.first().toInt() != rows + 1)
            return -1;
        ++rows;
    }
    return rows;
}

bool near(QRgb pixel, const QColor &color, int tolerance)
{
    return std::abs(qRed(pixel) - color.red()) <= tolerance && std::abs(qGreen(pixel) - color.green()) <= tolerance
            && std::abs(qBlue(pixel) - color.blue()) <= tolerance;
}

// The overlay as the screenshot shows it: its budget line, and the bars of the frames its
// ring holds, in the bars' colours.
bool overlayDrawn(const QImage &shot, const QJsonObject &overlay, QString *why)
{
    const QJsonObject graph = overlay.value(QStringLiteral("renderTimeGraph")).toObject();
    const int x0 = graph.value(QStringLiteral("x")).toInt();
    const int y0 = graph.value(QStringLiteral("y")).toInt();
    const int width = graph.value(QStringLiteral("width")).toInt();
    const int height = graph.value(QStringLiteral("height")).toInt();
    const int shift = graph.value(QStringLiteral("shift")).toInt();
    const QJsonArray values = graph.value(QStringLiteral("values")).toArray();
    if (width <= 0 || height <= 0 || values.size() != width || x0 + width > shot.width() || y0 + height > shot.height()) {
        *why = QStringLiteral("graph geometry unusable");
        return false;
    }
    const int lineY = y0 + height - 1 - int(std::floor(16.7 / 33.4 * height));
    if (!near(shot.pixel(x0 + 2, lineY), QColor(QStringLiteral("#ffcc00")), 8)) {
        *why = QStringLiteral("no budget line at %1,%2").arg(x0 + 2).arg(lineY);
        return false;
    }
    int bars = 0;
    for (int column = 1; column + 1 < width; ++column) {
        const auto value = [&](int c) { return values.at((c + shift) % width).toInt(); };
        if (value(column) < 2 || value(column - 1) < 2 || value(column + 1) < 2)
            continue;
        const QRgb pixel = shot.pixel(x0 + column, y0 + height - 1);
        const QColor expected(value(column) > 16.7 ? QStringLiteral("#ff3b30") : QStringLiteral("#4cd964"));
        if (!near(pixel, expected, 8)) {
            *why = QStringLiteral("column %1 (value %2): pixel #%3").arg(column).arg(value(column)).arg(pixel & 0xffffff, 6, 16);
            return false;
        }
        ++bars;
    }
    if (bars == 0) {
        *why = QStringLiteral("no bar of 2 ms or more to check");
        return false;
    }
    return true;
}

} // namespace

class TestAttach : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void measured_data();
    void measured();
    void terminated_data();
    void terminated();
    void hosts_data();
    void hosts();
    void runnerErrors_data();
    void runnerErrors();
    void notQuitting();
    void programInheritsNoSocket();
};

void TestAttach::measured_data()
{
    QTest::addColumn<QString>("example");
    QTest::addColumn<bool>("runner");

    for (const char *example : {TVX_EXAMPLE_ENGINE, TVX_EXAMPLE_VIEW}) {
        const QString name = QFileInfo(QString::fromUtf8(example)).fileName();
        QTest::newRow(qPrintable(name + QStringLiteral(", plugin"))) << QString::fromUtf8(example) << false;
        QTest::newRow(qPrintable(name + QStringLiteral(", perfoverlay --"))) << QString::fromUtf8(example) << true;
    }
}

void TestAttach::measured()
{
    QFETCH(QString, example);
    QFETCH(bool, runner);

    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString log = dir.filePath(QStringLiteral("frames.csv"));
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    const int frames = 30;
    const int warmup = 5;

    Run result;
    if (runner) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QML2_IMPORT_PATH"));
        result = run(perfoverlay,
                     {QStringLiteral("--frames"), QString::number(frames), QStringLiteral("--warmup"), QString::number(warmup),
                      QStringLiteral("--timer-type"), QStringLiteral("trivial"), QStringLiteral("--report"), report,
                      QStringLiteral("--log"), log, QStringLiteral("--screenshot"), shot, QStringLiteral("--"), example},
                     env);
    } else {
        QProcessEnvironment env = pluginEnvironment();
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_FRAMES"), QString::number(frames));
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_WARMUP"), QString::number(warmup));
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_TIMER_TYPE"), QStringLiteral("trivial"));
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_REPORT"), report);
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_LOG"), log);
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_SCREENSHOT"), shot);
        result = run(example, {}, env);
    }
    // The frame limit ends the application cleanly: it quits as if its user had.
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QVERIFY2(!result.err.contains(QStringLiteral("did not quit")), qPrintable(result.err));

    const QJsonObject json = readJson(report);
    QCOMPARE(json.value(QStringLiteral("frames")).toInt(), frames);
    QCOMPARE(json.value(QStringLiteral("warmupFrames")).toInt(), warmup);
    QCOMPARE(json.value(QStringLiteral("renderTimeMs")).toObject().value(QStringLiteral("count")).toInt(), frames - warmup);
    QCOMPARE(json.value(QStringLiteral("end")).toString(), QStringLiteral("frames"));
    QCOMPARE(json.value(QStringLiteral("timerTypeInForce")).toString(), QStringLiteral("trivial"));
    QCOMPARE(json.value(QStringLiteral("windows")).toArray().size(), 1);
    QCOMPARE(json.value(QStringLiteral("program")).toString(), QFileInfo(example).absoluteFilePath());
    const QString loop = qEnvironmentVariable("QSG_RENDER_LOOP");
    if (!loop.isEmpty())
        QCOMPARE(json.value(QStringLiteral("renderLoop")).toString(), loop);
    if (runner) {
        QCOMPARE(json.value(QStringLiteral("exitCode")).toInt(-1), 0);
        QVERIFY(json.value(QStringLiteral("exitSignal")).isNull());
        QCOMPARE(json.value(QStringLiteral("terminated")).toBool(true), false);
    }
    QCOMPARE(logRows(log), frames);

    const QImage image(shot);
    QCOMPARE(image.size(), QSize(640, 400));
    QString why;
    QVERIFY2(overlayDrawn(image, json.value(QStringLiteral("overlay")).toObject(), &why), qPrintable(why));
    // The application's own scene, untouched beside the overlay.
    QVERIFY(near(image.pixel(630, 20), QColor(QStringLiteral("#202830")), 2));
}

void TestAttach::terminated_data()
{
    QTest::addColumn<bool>("runner");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("plugin") << false << 2500;
    QTest::newRow("perfoverlay --") << true << 2500;
    // Before the window can have rendered (shown but not yet exposed, at some of these
    // moments): nothing may crash on the way out.
    for (int delay : {150, 250, 350, 500})
        QTest::newRow(qPrintable(QStringLiteral("plugin, after %1 ms").arg(delay))) << false << delay;
    QTest::newRow("perfoverlay --, at once") << true << 150;
}

void TestAttach::terminated()
{
    QFETCH(bool, runner);
    QFETCH(int, delayMs);

    // No limit: SIGTERM ends the run, with everything written.
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString log = dir.filePath(QStringLiteral("frames.csv"));
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    const QString example = QStringLiteral(TVX_EXAMPLE_ENGINE);
    Run result;
    if (runner) {
        result = run(perfoverlay, {QStringLiteral("--report"), report, QStringLiteral("--log"), log, QStringLiteral("--screenshot"),
                                   shot, QStringLiteral("--"), example},
                     QProcessEnvironment::systemEnvironment(), delayMs);
        QVERIFY2(!result.err.contains(QStringLiteral("crashed")), qPrintable(result.err));
        if (delayMs < 1000) {
            // Killed by the signal itself before it could watch for it, or ended cleanly.
            QVERIFY2(result.exitStatus == QProcess::NormalExit ? result.exitCode <= 1 : result.exitCode == SIGTERM,
                     qPrintable(result.err));
            return;
        }
        QCOMPARE(result.exitStatus, QProcess::NormalExit);
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    } else {
        QProcessEnvironment env = pluginEnvironment();
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_REPORT"), report);
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_LOG"), log);
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_SCREENSHOT"), shot);
        result = run(example, {}, env, delayMs);
        // The application still ends by the signal, as it would have without the plugin.
        QCOMPARE(result.exitStatus, QProcess::CrashExit);
        QCOMPARE(result.exitCode, SIGTERM);
    }

    const QJsonObject json = readJson(report);
    if (delayMs < 1000)
        return;
    const int frames = json.value(QStringLiteral("frames")).toInt();
    QVERIFY2(frames > 0, qPrintable(result.err));
    QCOMPARE(json.value(QStringLiteral("end")).toString(), QStringLiteral("signal"));
    if (runner)
        QCOMPARE(json.value(QStringLiteral("exitSignal")).toInt(), SIGTERM);
    QCOMPARE(logRows(log), frames);
    QCOMPARE(QImage(shot).size(), QSize(640, 400));
}

void TestAttach::hosts_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("message");  // on stderr; empty: no line from the plugin at all
    QTest::addColumn<int>("windows");      // in the report; 0: no report

    // More frames than the first window can render before the second is shown.
    const QStringList measuring{QStringLiteral("PERFORMANCE_OVERLAY_FRAMES=40")};
    QTest::newRow("Qt Quick, only shown") << "quick" << QStringList() << QString() << 0;
    QTest::newRow("QtWidgets") << "widgets" << measuring << "no Qt Quick window was shown: nothing measured" << 0;
    QTest::newRow("QGuiApplication, no Qt Quick") << "raster" << measuring << "no Qt Quick window was shown: nothing measured" << 0;
    QTest::newRow("software scene graph")
            // Under the basic loop: the software renderer's own threaded loop now and then hangs
            // at exit on a loaded machine, with or without the plugin.
            << "quick" << (measuring + QStringList{QStringLiteral("QT_QUICK_BACKEND=software"), QStringLiteral("QSG_RENDER_LOOP=basic")})
            << "Qt Quick renders with the software renderer, not OpenGL: no overlay, nothing measured" << 0;
    QTest::newRow("two windows, one without QML") << "twowindows" << measuring << QString() << 2;
    QTest::newRow("in the bottom-right corner") << "quick" << (measuring + QStringList{QStringLiteral("PERFORMANCE_OVERLAY_CORNER=bottom-right")})
                                                << QString() << 1;
    QTest::newRow("unusable setting") << "quick" << (measuring + QStringList{QStringLiteral("PERFORMANCE_OVERLAY_WARMUP=some")})
                                      << "ignoring PERFORMANCE_OVERLAY_WARMUP=\"some\"" << 1;
    QTest::newRow("module missing") << "quick" << (measuring + QStringList{QStringLiteral("TVX_PLUGIN_ALONE=1")})
                                    << "cannot attach the overlay to window 1 (\"quick\"): module \"Talvor.PerformanceOverlay\" is not installed"
                                    << 0;
}

void TestAttach::hosts()
{
    QFETCH(QString, form);
    QFETCH(QStringList, environment);
    QFETCH(QString, message);
    QFETCH(int, windows);

    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString log = dir.filePath(QStringLiteral("frames.csv"));
    QProcessEnvironment env = pluginEnvironment();
    for (const QString &assignment : environment)
        env.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
    if (env.contains(QStringLiteral("TVX_PLUGIN_ALONE"))) {
        // The plugin away from the build tree's modules, and none installed where it looks.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("plugins/generic"))));
        QVERIFY(QFile::copy(pluginDir + QStringLiteral("/generic/libtalvorperformanceattach.so"),
                            dir.filePath(QStringLiteral("plugins/generic/libtalvorperformanceattach.so"))));
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), dir.filePath(QStringLiteral("plugins")));
        env.insert(QStringLiteral("QML2_IMPORT_PATH"), dir.path());
    }
    if (env.contains(QStringLiteral("PERFORMANCE_OVERLAY_FRAMES"))) {
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_REPORT"), report);
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_LOG"), log);
    }

    // The host quits by itself after 3 s (one that is measured, 20 s), or when the plugin's
    // frame limit asks it to, and exits with its own code either way.
    const Run result = run(host, {form, QString::number(windows > 0 ? 20000 : 3000)}, env);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QVERIFY2(result.exitCode == 7, qPrintable(result.err));
    const QStringList lines = result.err.split(QLatin1Char('\n')).filter(QStringLiteral("performanceoverlay:"));
    // Only shown, the overlay tells nothing at the end, not even a summary.
    if (!env.contains(QStringLiteral("PERFORMANCE_OVERLAY_FRAMES")))
        QVERIFY2(!result.err.contains(QStringLiteral("perfoverlay:")), qPrintable(result.err));
    if (message.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(result.err));
    } else {
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(message), qPrintable(result.err));
    }

    const QJsonObject json = readJson(report);
    QCOMPARE(json.value(QStringLiteral("windows")).toArray().size(), windows);
    for (int i = 0; i < windows; ++i) {
        const QJsonObject window = json.value(QStringLiteral("windows")).toArray().at(i).toObject();
        QCOMPARE(window.value(QStringLiteral("window")).toInt(), i + 1);
        QCOMPARE(window.value(QStringLiteral("frames")).toInt(), 40);
        QCOMPARE(logRows(i == 0 ? log : dir.filePath(QStringLiteral("frames-%1.csv").arg(i + 1))), 40);
    }
    if (windows > 0)
        QCOMPARE(json.value(QStringLiteral("end")).toString(), QStringLiteral("frames"));
    const QJsonObject overlay = json.value(QStringLiteral("overlay")).toObject();
    const auto at = [&overlay](const char *key) { return overlay.value(QLatin1String(key)).toDouble(); };
    if (env.value(QStringLiteral("PERFORMANCE_OVERLAY_CORNER")) == QLatin1String("bottom-right")) {
        QCOMPARE(at("x") + at("width"), 320.0 - 8);
        QCOMPARE(at("y") + at("height"), 240.0 - 8);
    } else if (windows > 0) {
        QCOMPARE(at("x"), 8.0);
        QCOMPARE(at("y"), 8.0);
    }
}

void TestAttach::runnerErrors_data()
{
    QTest::addColumn<QStringList>("program");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("reported");

    QTest::newRow("not found") << QStringList{QStringLiteral("no-such-program-here")} << "cannot run no-such-program-here: no such program in PATH" << false;
    QTest::newRow("no such file") << QStringList{QStringLiteral("./no/such/program")} << "cannot run ./no/such/program: no such file" << false;
    QTest::newRow("not executable") << QStringList{QStringLiteral(TVX_ATTACH_SOURCE_DIR "/hostscene.qml")} << "not an executable file" << false;
    QTest::newRow("crashed") << QStringList{host, QStringLiteral("crash")} << "crashed: killed by signal 6" << false;
    QTest::newRow("non-zero exit") << QStringList{host, QStringLiteral("quick"), QStringLiteral("1000")} << "exited with code 7" << true;
    QTest::newRow("no Qt Quick window") << QStringList{host, QStringLiteral("widgets"), QStringLiteral("500")} << "exited with code 7" << false;
}

void TestAttach::runnerErrors()
{
    QFETCH(QStringList, program);
    QFETCH(QString, message);
    QFETCH(bool, reported);

    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const Run result = run(perfoverlay, QStringList{QStringLiteral("--report"), report, QStringLiteral("--")} + program,
                           QProcessEnvironment::systemEnvironment());
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains(QStringLiteral("perfoverlay: ") ) && result.err.contains(message), qPrintable(result.err));
    // What was measured is still reported, with how the program ended.
    const QJsonObject json = readJson(report);
    QCOMPARE(!json.isEmpty(), reported);
    if (reported)
        QCOMPARE(json.value(QStringLiteral("exitCode")).toInt(), 7);
}

void TestAttach::notQuitting()
{
    // Asked to quit at the frame limit, the program carries on; it is terminated, and the run
    // still succeeds with everything written.
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const Run result = run(perfoverlay, {QStringLiteral("--frames"), QStringLiteral("20"), QStringLiteral("--report"), report,
                                         QStringLiteral("--"), host, QStringLiteral("stubborn")},
                           QProcessEnvironment::systemEnvironment());
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QVERIFY2(result.err.contains(QStringLiteral("did not quit; terminating it")), qPrintable(result.err));
    const QJsonObject json = readJson(report);
    QCOMPARE(json.value(QStringLiteral("frames")).toInt(), 20);
    QCOMPARE(json.value(QStringLiteral("terminated")).toBool(), true);
    QCOMPARE(json.value(QStringLiteral("exitSignal")).toInt(), SIGTERM);
}

void TestAttach::programInheritsNoSocket()
{
    // The runner's own sockets stay with the runner: the program sees only what it was given.
    QTemporaryDir dir;
    const QString listing = dir.filePath(QStringLiteral("fds.txt"));
    const Run result = run(perfoverlay, {QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                         QStringLiteral("ls -l /proc/$$/fd > \"$0\""), listing},
                           QProcessEnvironment::systemEnvironment());
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QFile file(listing);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(result.err));
    const QString fds = QString::fromLocal8Bit(file.readAll());
    QVERIFY2(fds.contains(QStringLiteral("/dev/")) || fds.contains(listing), qPrintable(fds));
    QVERIFY2(!fds.contains(QStringLiteral("socket:")), qPrintable(fds));
}

QTEST_GUILESS_MAIN(TestAttach)
#include "tst_attach.moc"
