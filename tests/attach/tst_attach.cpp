// Attaches the overlay to compiled applications that know nothing of it, through the generic
// plugin (QT_QPA_GENERIC_PLUGINS) and through `perfoverlay --`, and checks what they write.
#include "attachoptions.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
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

#include "processrun.h"
#include "withoutmodules.h"

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const QString pluginDir = QStringLiteral(TVX_PLUGIN_DIR);
const QString perfoverlay = QStringLiteral(TVX_PERFOVERLAY);
const QString host = QStringLiteral(TVX_ATTACH_HOST);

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
    void ownFrames_data();
    void ownFrames();
    void measured_data();
    void measured();
    void untrustedMethod_data();
    void untrustedMethod();
    void terminated_data();
    void terminated();
    void hosts_data();
    void hosts();
    void runnerErrors_data();
    void runnerErrors();
    void notQuitting();
    void programInheritsNoSocket();
    void widgetHosts_data();
    void widgetHosts();
    void nothingToMeasure_data();
    void nothingToMeasure();
    void optionsReachPlugin_data();
    void optionsReachPlugin();
    void everyPluginVariableHasAnOption();
    void widgetSupportLoaded_data();
    void widgetSupportLoaded();
    void statusReaderGone();
    void deviceOutputs_data();
    void deviceOutputs();
    void unwritableOutputs_data();
    void unwritableOutputs();
    void standardOutputAlone_data();
    void standardOutputAlone();
    void durationFromFirstFrame();
    void largestDuration();
    void pluginOutputsClash_data();
    void pluginOutputsClash();
    void secondInterruption_data();
    void secondInterruption();
    void exitFromTimer_data();
    void exitFromTimer();
    void measuredThenGone();
    void limitsNotInherited();
    void interruptionIgnored();
    void pluginHeard();
    void nothingRendered();
    void windowsMeasured_data();
    void windowsMeasured();
    void interruptedBy_data();
    void interruptedBy();
    void onePerDevice_data();
    void onePerDevice();
    void programPlot();
    void toggled_data();
    void toggled();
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

    ProcessRun result;
    if (runner) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QML2_IMPORT_PATH"));
        result = runProcess(perfoverlay,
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
        result = runProcess(example, {}, env);
    }
    // The frame limit ends the application cleanly: it quits as if its user had.
    QVERIFY2(result.exitedWith(0), result.describe().constData());
    QVERIFY2(!result.err.contains(QStringLiteral("did not quit")), qPrintable(result.err));
    // Nothing in the application's output comes from the overlay's QML, at exit neither.
    QVERIFY2(!result.err.contains(QStringLiteral("/Talvor/PerformanceOverlay/")), qPrintable(result.err));

    const QJsonObject json = readJson(report);
    QCOMPARE(json.value(QStringLiteral("frames")).toInt(), frames);
    QCOMPARE(json.value(QStringLiteral("warmupFrames")).toInt(), warmup);
    QCOMPARE(json.value(QStringLiteral("renderTimeMs")).toObject().value(QStringLiteral("count")).toInt(), frames - warmup);
    QCOMPARE(json.value(QStringLiteral("formatVersion")).toInt(), 2);
    QCOMPARE(json.value(QStringLiteral("mode")).toString(), QStringLiteral("program"));
    QCOMPARE(json.value(QStringLiteral("endReason")).toString(), QStringLiteral("frames"));
    QCOMPARE(json.value(QStringLiteral("complete")).toBool(), true);
    QCOMPARE(json.value(QStringLiteral("timerTypeInForce")).toString(), QStringLiteral("trivial"));
    QCOMPARE(json.value(QStringLiteral("windows")).toArray().size(), 1);
    QCOMPARE(json.value(QStringLiteral("target")).toString(), QFileInfo(example).absoluteFilePath());
    const QString loop = qEnvironmentVariable("QSG_RENDER_LOOP");
    if (!loop.isEmpty())
        QCOMPARE(json.value(QStringLiteral("renderLoop")).toString(), loop);
    if (runner) {
        // The summary's last lines: why the run ended, how the program did, where the outputs went.
        QVERIFY2(result.out.contains(QStringLiteral(" s measured; ended at its frame limit; the program then exited with code 0\n")),
                 qPrintable(result.out));
        QVERIFY2(result.out.endsWith(QStringLiteral("\n  written      report %1, log %2, screenshot %3\n").arg(report, log, shot)),
                 qPrintable(result.out));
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

void TestAttach::untrustedMethod_data()
{
    QTest::addColumn<bool>("runner");
    QTest::addColumn<QString>("timerType");
    QTest::addColumn<bool>("warned");

    // On Mesa's llvmpipe, where these tests run.
    QTest::newRow("perfoverlay --timer-type arb") << true << "arb" << true;
    QTest::newRow("PERFORMANCE_OVERLAY_TIMER_TYPE=ext") << false << "ext" << true;
    QTest::newRow("automatic") << true << "automatic" << false;
}

// A query method asked for by name on a software rasterizer is used, with one warning, as in a
// scene's run.
void TestAttach::untrustedMethod()
{
    QFETCH(bool, runner);
    QFETCH(QString, timerType);
    QFETCH(bool, warned);

    ProcessRun result;
    if (runner) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QML2_IMPORT_PATH"));
        result = runProcess(perfoverlay, {QStringLiteral("--frames"), QStringLiteral("20"), QStringLiteral("--timer-type"), timerType,
                                   QStringLiteral("--"), QStringLiteral(TVX_EXAMPLE_ENGINE)},
                     env);
    } else {
        QProcessEnvironment env = pluginEnvironment();
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_FRAMES"), QStringLiteral("20"));
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_TIMER_TYPE"), timerType);
        result = runProcess(QStringLiteral(TVX_EXAMPLE_ENGINE), {}, env);
    }
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    const QStringList warnings = result.err.split(QLatin1Char('\n')).filter(QStringLiteral("warning"));
    QCOMPARE(warnings.size(), warned ? 1 : 0);
    if (warned) {
        QVERIFY2(warnings.first().startsWith(QStringLiteral("performanceoverlay: warning: llvmpipe")), qPrintable(warnings.first()));
        QVERIFY(warnings.first().contains(QStringLiteral("trivial")));
    }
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
    ProcessRun result;
    if (runner) {
        result = runProcess(perfoverlay, {QStringLiteral("--report"), report, QStringLiteral("--log"), log, QStringLiteral("--screenshot"),
                                   shot, QStringLiteral("--"), example},
                     QProcessEnvironment::systemEnvironment(), delayMs);
        QVERIFY2(!result.err.contains(QStringLiteral("crashed")), qPrintable(result.err));
        if (delayMs < 1000) {
            // Killed by the signal itself before it could watch for it, or ended cleanly: with
            // everything written (0), measured but not written (1), or interrupted before it
            // was measured (4).
            QVERIFY2(result.exitStatus == QProcess::NormalExit ? result.exitCode <= 1 || result.exitCode == 4 : result.exitCode == SIGTERM,
                     result.describe().constData());
            return;
        }
        QVERIFY2(result.exitedWith(0), result.describe().constData());
    } else {
        QProcessEnvironment env = pluginEnvironment();
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_REPORT"), report);
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_LOG"), log);
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_SCREENSHOT"), shot);
        result = runProcess(example, {}, env, delayMs);
        // The application still ends by the signal, as it would have without the plugin.
        QVERIFY2(result.exitStatus == QProcess::CrashExit && result.exitCode == SIGTERM, result.describe().constData());
    }

    const QJsonObject json = readJson(report);
    if (delayMs < 1000)
        return;
    const int frames = json.value(QStringLiteral("frames")).toInt();
    QVERIFY2(frames > 0, qPrintable(result.err));
    QCOMPARE(json.value(QStringLiteral("endReason")).toString(), QStringLiteral("SIGTERM"));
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
    // Redrawn without pause: the window without QML has nothing that moves.
    QTest::newRow("two windows, one without QML") << "twowindows" << (measuring + QStringList{QStringLiteral("PERFORMANCE_OVERLAY_CONTINUOUS=1")})
                                                  << QString() << 2;
    QTest::newRow("in the bottom-right corner") << "quick" << (measuring + QStringList{QStringLiteral("PERFORMANCE_OVERLAY_CORNER=bottom-right")})
                                                << QString() << 1;
    QTest::newRow("unusable setting") << "quick" << (measuring + QStringList{QStringLiteral("PERFORMANCE_OVERLAY_WARMUP=some")})
                                      << "ignoring PERFORMANCE_OVERLAY_WARMUP=\"some\"" << 1;
    QTest::newRow("misspelled setting") << "quick" << (measuring + QStringList{QStringLiteral("PERFORMANCE_OVERLAY_CORNERS=bottom-right")})
                                        << "ignoring PERFORMANCE_OVERLAY_CORNERS: no such setting; did you mean PERFORMANCE_OVERLAY_CORNER?" << 1;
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
    QString program = host;
    if (env.contains(QStringLiteral("TVX_PLUGIN_ALONE"))) {
        // The plugin away from the build tree's modules, and none installed where it looks:
        // not on the import path, nor in Qt's own QML directory.
        QString error;
        program = copyWithoutModules(host, dir.filePath(QStringLiteral("host")), ownQmlModules(), &error);
        QVERIFY2(!program.isEmpty(), qPrintable(error));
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
    const ProcessRun result = runProcess(program, {form, QString::number(windows > 0 ? 20000 : 3000)}, env);
    QVERIFY2(result.exitedWith(7), result.describe().constData());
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
        QCOMPARE(window.value(QStringLiteral("window")).toObject().value(QStringLiteral("index")).toInt(), i + 1);
        QCOMPARE(window.value(QStringLiteral("window")).toObject().value(QStringLiteral("of")).toInt(), windows);
        QCOMPARE(window.value(QStringLiteral("frames")).toInt(), 40);
        QCOMPARE(logRows(i == 0 ? log : dir.filePath(QStringLiteral("frames-%1.csv").arg(i + 1))), 40);
    }
    if (windows > 0)
        QCOMPARE(json.value(QStringLiteral("endReason")).toString(), QStringLiteral("frames"));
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
    QTest::addColumn<int>("code");  // the runner's exit code

    // The runner's own failures: the program could not be run (1), or nothing was measured (4).
    QTest::newRow("not found") << QStringList{QStringLiteral("no-such-program-here")} << "cannot run no-such-program-here: no such program in PATH" << false << 1;
    QTest::newRow("no such file") << QStringList{QStringLiteral("./no/such/program")} << "cannot run ./no/such/program: no such file" << false << 1;
    QTest::newRow("not executable") << QStringList{QStringLiteral(TVX_ATTACH_SOURCE_DIR "/hostscene.qml")} << "not an executable file" << false << 1;
    QTest::newRow("no Qt Quick window, exit 0") << QStringList{host, QStringLiteral("widgets"), QStringLiteral("500"), QStringLiteral("-"), QStringLiteral("0")}
                                                << "was not measured: it showed no Qt Quick window" << false << 4;
    // A program that fails by itself: its own status is the runner's, whatever the run gave.
    QTest::newRow("crashed") << QStringList{host, QStringLiteral("crash")} << "crashed: killed by signal 6" << false << 128 + SIGABRT;
    QTest::newRow("non-zero exit") << QStringList{host, QStringLiteral("quick"), QStringLiteral("1000")} << "exited with code 7" << true << 7;
    QTest::newRow("exit 3") << QStringList{host, QStringLiteral("quick"), QStringLiteral("1000"), QStringLiteral("-"), QStringLiteral("3")}
                            << "exited with code 3" << true << 3;
    // The same as a bad command line's, which is only ever said before the program starts.
    QTest::newRow("exit 2") << QStringList{host, QStringLiteral("quick"), QStringLiteral("1000"), QStringLiteral("-"), QStringLiteral("2")}
                            << "exited with code 2" << true << 2;
    QTest::newRow("no Qt Quick window, exit 7") << QStringList{host, QStringLiteral("widgets"), QStringLiteral("500")} << "exited with code 7" << false << 7;
}

void TestAttach::runnerErrors()
{
    QFETCH(QStringList, program);
    QFETCH(QString, message);
    QFETCH(bool, reported);
    QFETCH(int, code);

    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const ProcessRun result = runProcess(perfoverlay, QStringList{QStringLiteral("--report"), report, QStringLiteral("--")} + program,
                           QProcessEnvironment::systemEnvironment());
    QVERIFY2(result.exitedWith(code), result.describe().constData());
    QVERIFY2(result.err.contains(QStringLiteral("perfoverlay: ") ) && result.err.contains(message), qPrintable(result.err));
    // What was measured is still reported, with how the program ended.
    const QJsonObject json = readJson(report);
    QCOMPARE(!json.isEmpty(), reported);
    if (reported)
        QCOMPARE(json.value(QStringLiteral("exitCode")).toInt(), code);
}

void TestAttach::notQuitting()
{
    // Asked to quit at the frame limit, the program carries on; it is terminated, and the run
    // still succeeds with everything written.
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const ProcessRun result = runProcess(perfoverlay, {QStringLiteral("--frames"), QStringLiteral("20"), QStringLiteral("--report"), report,
                                         QStringLiteral("--"), host, QStringLiteral("stubborn")},
                           QProcessEnvironment::systemEnvironment());
    QVERIFY2(result.exitedWith(0), result.describe().constData());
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
    const ProcessRun result = runProcess(perfoverlay, {QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                         QStringLiteral("ls -l /proc/$$/fd > \"$0\""), listing},
                           QProcessEnvironment::systemEnvironment());
    QVERIFY2(result.exitStatus == QProcess::NormalExit, result.describe().constData());
    QFile file(listing);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(result.err));
    const QString fds = QString::fromLocal8Bit(file.readAll());
    QVERIFY2(fds.contains(QStringLiteral("/dev/")) || fds.contains(listing), qPrintable(fds));
    QVERIFY2(!fds.contains(QStringLiteral("socket:")), qPrintable(fds));
}

void TestAttach::widgetHosts_data()
{
    QTest::addColumn<QStringList>("host");     // the host's arguments
    QTest::addColumn<int>("frames");           // --frames; 0: none, the host ends the run
    QTest::addColumn<int>("terminateAfterMs"); // SIGTERM to the runner; 0: none
    QTest::addColumn<QString>("end");          // the report's endReason
    QTest::addColumn<int>("windows");
    QTest::addColumn<int>("exitCode");         // the runner's

    // Ended by the frame limit: the windows are closed and the application quits by itself.
    QTest::newRow("QQuickWidget, frame limit") << QStringList{QStringLiteral("quickwidget")} << 40 << 0 << "frames" << 1 << 0;
    // In the bottom-right corner of each widget.
    QTest::newRow("two QQuickWidgets, frame limit") << QStringList{QStringLiteral("twoquickwidgets")} << 40 << 0 << "frames" << 2 << 0;
    QTest::newRow("window container, frame limit") << QStringList{QStringLiteral("container")} << 40 << 0 << "frames" << 1 << 0;
    QTest::newRow("QQuickWidget made after start-up, frame limit") << QStringList{QStringLiteral("latequickwidget")} << 40 << 0 << "frames" << 1 << 0;
    // It crashes on a quit() with its window open, not when the window is closed.
    QTest::newRow("crashes on quit(), frame limit") << QStringList{QStringLiteral("container"), QStringLiteral("0"), QStringLiteral("crashonquit")}
                                                    << 40 << 0 << "frames" << 1 << 0;
    // Ended by the user closing the main window: a container's window goes with its widget,
    // without a Close event of its own.
    QTest::newRow("QQuickWidget, closed") << QStringList{QStringLiteral("quickwidget"), QStringLiteral("0"), QStringLiteral("close")}
                                          << 0 << 0 << "quit" << 1 << 0;
    QTest::newRow("window container, closed") << QStringList{QStringLiteral("container"), QStringLiteral("0"), QStringLiteral("close")}
                                              << 0 << 0 << "quit" << 1 << 0;
    // Ended by the application quitting by itself (with its exit code 7), and by SIGTERM.
    QTest::newRow("QQuickWidget, quits") << QStringList{QStringLiteral("quickwidget"), QStringLiteral("1500")} << 0 << 0 << "quit" << 1 << 7;
    QTest::newRow("window container, quits") << QStringList{QStringLiteral("container"), QStringLiteral("1500")} << 0 << 0 << "quit" << 1 << 7;
    QTest::newRow("QQuickWidget, SIGTERM") << QStringList{QStringLiteral("quickwidget")} << 0 << 2500 << "SIGTERM" << 1 << 0;
    QTest::newRow("window container, SIGTERM") << QStringList{QStringLiteral("container")} << 0 << 2500 << "SIGTERM" << 1 << 0;
    // Three windows one after the other, the first two deleted: every one is reported.
    QTest::newRow("windows reopened") << QStringList{QStringLiteral("reopen")} << 0 << 0 << "quit" << 3 << 0;
}

void TestAttach::widgetHosts()
{
    QFETCH(QStringList, host);
    QFETCH(int, frames);
    QFETCH(int, terminateAfterMs);
    QFETCH(QString, end);
    QFETCH(int, windows);
    QFETCH(int, exitCode);

    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString log = dir.filePath(QStringLiteral("frames.csv"));
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    QStringList arguments{QStringLiteral("--warmup"), QStringLiteral("5"), QStringLiteral("--report"), report,
                          QStringLiteral("--log"), log, QStringLiteral("--screenshot"), shot};
    if (frames > 0)
        arguments += {QStringLiteral("--frames"), QString::number(frames)};
    const bool bottomRight = host.first() == QLatin1String("twoquickwidgets");
    if (bottomRight)
        arguments += {QStringLiteral("--corner"), QStringLiteral("bottom-right")};
    const ProcessRun result = runProcess(perfoverlay, arguments + QStringList{QStringLiteral("--"), QStringLiteral(TVX_ATTACH_HOST)} + host,
                           QProcessEnvironment::systemEnvironment(), terminateAfterMs);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QVERIFY2(result.exitCode == exitCode, qPrintable(result.err));
    QVERIFY2(!result.err.contains(QStringLiteral("crashed")) && !result.err.contains(QStringLiteral("did not quit")), qPrintable(result.err));

    const QJsonObject json = readJson(report);
    QCOMPARE(json.value(QStringLiteral("endReason")).toString(), end);
    const QJsonArray measured = json.value(QStringLiteral("windows")).toArray();
    QCOMPARE(measured.size(), windows);
    for (int i = 0; i < windows; ++i) {
        const QJsonObject window = measured.at(i).toObject();
        const int count = window.value(QStringLiteral("frames")).toInt();
        if (frames > 0)
            QCOMPARE(count, frames);
        QVERIFY2(count > 0, qPrintable(result.err));
        QCOMPARE(logRows(i == 0 ? log : dir.filePath(QStringLiteral("frames-%1.csv").arg(i + 1))), count);
        const QImage image(i == 0 ? shot : dir.filePath(QStringLiteral("shot-%1.png").arg(i + 1)));
        if (image.isNull() && host.first() == QLatin1String("reopen") && i == 1 && qEnvironmentVariable("QSG_RENDER_LOOP") == QLatin1String("basic")) {
            // Hidden by the application, not closed: the basic loop cannot grab a window once it
            // is hidden. It is reported without its picture, and that is said.
            QVERIFY2(result.err.contains(QStringLiteral("window 2 (\"reopen 2\") was gone before it could be grabbed: no screenshot of it")),
                     qPrintable(result.err));
            continue;
        }
        QVERIFY2(!image.isNull(), qPrintable(QStringLiteral("window %1: no screenshot; %2").arg(i + 1).arg(result.err)));
        // The overlay over the scene, as it was when the window went.
        QString why;
        QVERIFY2(overlayDrawn(image, window.value(QStringLiteral("overlay")).toObject(), &why),
                 qPrintable(QStringLiteral("window %1: %2").arg(i + 1).arg(why)));
        const QJsonObject overlay = window.value(QStringLiteral("overlay")).toObject();
        QVERIFY(overlay.value(QStringLiteral("inWindow")).toBool());
        const auto at = [&overlay](const char *key) { return overlay.value(QLatin1String(key)).toDouble(); };
        if (bottomRight) {
            QCOMPARE(at("x") + at("width"), image.width() - 8.0);
            QCOMPARE(at("y") + at("height"), image.height() - 8.0);
        } else {
            QCOMPARE(at("x"), 8.0);
            QCOMPARE(at("y"), 8.0);
        }
        // The scene beside it, untouched.
        QVERIFY(near(image.pixel(bottomRight ? 10 : image.width() - 10, 10), QColor(QStringLiteral("#203040")), 2));
        QVERIFY(window.value(QStringLiteral("frameIntervalMs")).toObject().value(QStringLiteral("count")).toInt() > 0);
    }
    if (end == QLatin1String("SIGTERM"))
        QCOMPARE(json.value(QStringLiteral("exitSignal")).toInt(), SIGTERM);
}

void TestAttach::nothingToMeasure_data()
{
    QTest::addColumn<QStringList>("program");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("endIt");       // --unmeasurable end
    QTest::addColumn<QString>("message");  // what the runner says it found
    QTest::addColumn<int>("withinMs");     // of the program's start: it is said half a second
                                           // after its first window, whatever its start-up takes
    QTest::addColumn<int>("code");         // the runner's: 4 when it ended the program

    const QString hostPath = QStringLiteral(TVX_ATTACH_HOST);
    QTest::newRow("QQuickRenderControl of its own")
            << QStringList{hostPath, QStringLiteral("rendercontrol"), QStringLiteral("30000")} << QStringList() << true
            << "shows nothing to measure: a QRasterWindow (\"rendercontrol\"); a Qt Quick scene rendered offscreen by the application (QQuickRenderControl); ending it"
            << 5000 << 4;
    QTest::newRow("software renderer")
            << QStringList{hostPath, QStringLiteral("quick"), QStringLiteral("6000")}
            << QStringList{QStringLiteral("QT_QUICK_BACKEND=software"), QStringLiteral("QSG_RENDER_LOOP=basic")} << false
            << "shows nothing to measure: Qt Quick renders with the software renderer, not OpenGL: no overlay, nothing measured; "
               "waiting for a window that can be measured"
            << 5000 << 7;
    // The program clears the variable that loads the plugin.
    QTest::newRow("plugin not loaded")
            << QStringList{QStringLiteral("/usr/bin/env"), QStringLiteral("-u"), QStringLiteral("QT_QPA_GENERIC_PLUGINS"), hostPath,
                           QStringLiteral("quick"), QStringLiteral("30000")}
            << QStringList() << true << "no word from the attach plugin 10 s after /usr/bin/env started: it was not loaded" << 15000 << 4;
}

void TestAttach::nothingToMeasure()
{
    QFETCH(QStringList, program);
    QFETCH(QStringList, environment);
    QFETCH(bool, endIt);
    QFETCH(QString, message);
    QFETCH(int, withinMs);
    QFETCH(int, code);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &assignment : environment)
        env.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
    QStringList arguments{QStringLiteral("--frames"), QStringLiteral("20")};
    if (endIt)
        arguments += {QStringLiteral("--unmeasurable"), QStringLiteral("end")};
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    process.start(perfoverlay, arguments + QStringList{QStringLiteral("--")} + program);
    QVERIFY(process.waitForStarted());
    // Said while the program runs, soon after its window is shown.
    QString err;
    qint64 saidAtMs = -1;
    while (saidAtMs < 0 && process.state() == QProcess::Running && clock.elapsed() < 30000) {
        process.waitForReadyRead(100);
        err += QString::fromLocal8Bit(process.readAllStandardError());
        if (err.contains(message))
            saidAtMs = clock.elapsed();
    }
    if (process.state() != QProcess::NotRunning)
        QVERIFY2(process.waitForFinished(30000), qPrintable(err));
    err += QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(saidAtMs >= 0, qPrintable(err));
    QVERIFY2(saidAtMs < withinMs, qPrintable(QStringLiteral("said after %1 ms: %2").arg(saidAtMs).arg(err)));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), code);
    // Asked to, the run ends there, long before the program would have quit by itself.
    if (endIt) {
        QVERIFY2(clock.elapsed() < 19000, qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("was not measured")), qPrintable(err));
    }
}

namespace {

struct OptionRow
{
    QStringList option;
    QString variable;  // without PERFORMANCE_OVERLAY_
    QString value;     // as the plugin gets it; "*SUFFIX": a file of the runner's own with that suffix
};

// Every runner option the plugin has, with a value other than the default, so that a forgotten
// one shows.
std::vector<OptionRow> optionRows()
{
    const QString log = QDir::temp().filePath(QStringLiteral("frames.csv"));
    const QString shot = QDir::temp().filePath(QStringLiteral("shot.png"));
    return {
        {{QStringLiteral("--frames"), QStringLiteral("70")}, QStringLiteral("FRAMES"), QStringLiteral("70")},
        {{QStringLiteral("--duration"), QStringLiteral("60000")}, QStringLiteral("DURATION"), QStringLiteral("60000")},
        {{QStringLiteral("--warmup"), QStringLiteral("3")}, QStringLiteral("WARMUP"), QStringLiteral("3")},
        {{QStringLiteral("--budget"), QStringLiteral("12.5")}, QStringLiteral("BUDGET"), QStringLiteral("12.5")},
        {{QStringLiteral("--timer-type"), QStringLiteral("arb")}, QStringLiteral("TIMER_TYPE"), QStringLiteral("arb")},
        {{QStringLiteral("--period"), QStringLiteral("4000")}, QStringLiteral("PERIOD"), QStringLiteral("4000")},
        {{QStringLiteral("--sampling-interval"), QStringLiteral("200")}, QStringLiteral("SAMPLING_INTERVAL"), QStringLiteral("200")},
        {{QStringLiteral("--corner"), QStringLiteral("bottom-right")}, QStringLiteral("CORNER"), QStringLiteral("bottom-right")},
        {{QStringLiteral("--toggle-key"), QStringLiteral("Alt+F9")}, QStringLiteral("TOGGLE_KEY"), QStringLiteral("Alt+F9")},
        {{QStringLiteral("--stages")}, QStringLiteral("STAGES"), QStringLiteral("1")},
        {{QStringLiteral("--continuous")}, QStringLiteral("CONTINUOUS"), QStringLiteral("1")},
        {{QStringLiteral("--opengl"), QStringLiteral("es")}, QStringLiteral("OPENGL"), QStringLiteral("es")},
        // Outputs come to the runner first, under names of its own with the suffix kept.
        {{QStringLiteral("--log"), log}, QStringLiteral("LOG"), QStringLiteral("*.csv")},
        {{QStringLiteral("--screenshot"), shot}, QStringLiteral("SCREENSHOT"), QStringLiteral("*.png")},
    };
}

// The variables the runner sets by itself, whatever its options: the report comes to it first,
// the summary is its own, and it hears from the plugin and controls it through channels of its own.
const QStringList runnerOwnVariables{QStringLiteral("REPORT"), QStringLiteral("QUIET"), QStringLiteral("STATUS"), QStringLiteral("CONTROL")};

} // namespace

void TestAttach::optionsReachPlugin_data()
{
    QTest::addColumn<QStringList>("option");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    for (const OptionRow &row : optionRows())
        QTest::newRow(qPrintable(row.option.first())) << row.option << row.variable << row.value;
}

void TestAttach::optionsReachPlugin()
{
    QFETCH(QStringList, option);
    QFETCH(QString, variable);
    QFETCH(QString, value);

    // The program's environment as the runner sets it.
    QTemporaryDir dir;
    const QString dump = dir.filePath(QStringLiteral("environment"));
    runProcess(perfoverlay, option + QStringList{QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("env > \"$0\""), dump},
               QProcessEnvironment::systemEnvironment());
    QFile file(dump);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QProcessEnvironment env;
    for (const QString &line : QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        env.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    const QString given = env.value(QStringLiteral("PERFORMANCE_OVERLAY_") + variable);
    if (value.startsWith(QLatin1Char('*'))) {
        QVERIFY2(given.endsWith(value.mid(1)) && !option.contains(given), qPrintable(given));
    } else {
        QCOMPARE(given, value);
    }
    // And the plugin takes it as it is.
    QStringList errors;
    AttachOptions::fromEnvironment(env, &errors);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
}

void TestAttach::everyPluginVariableHasAnOption()
{
    // A variable the plugin reads is set by the runner from one of its options (a row above),
    // or by the runner itself.
    QStringList covered = runnerOwnVariables;
    for (const OptionRow &row : optionRows())
        covered.append(row.variable);
    for (const QString &variable : AttachOptions::variableNames())
        QVERIFY2(covered.contains(variable), qPrintable(QStringLiteral("PERFORMANCE_OVERLAY_%1 has no runner option in optionRows()").arg(variable)));
}

void TestAttach::widgetSupportLoaded_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("loaded");

    // A QGuiApplication never gets QtWidgets from the plugin; a QApplication gets its support.
    QTest::newRow("QGuiApplication") << QStringLiteral(TVX_EXAMPLE_ENGINE) << QStringList() << false;
    QTest::newRow("QApplication") << QStringLiteral(TVX_ATTACH_HOST) << QStringList{QStringLiteral("quickwidget")} << true;
}

void TestAttach::widgetSupportLoaded()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, loaded);

    QProcessEnvironment env = pluginEnvironment();
    env.insert(QStringLiteral("PERFORMANCE_OVERLAY_FRAMES"), QStringLiteral("10"));
    // The dynamic linker names every library it loads.
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    const ProcessRun result = runProcess(program, arguments, env);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QVERIFY2(result.err.contains(QStringLiteral("libtalvorperformanceattach.so")), "the plugin was not loaded");
    QCOMPARE(result.err.contains(QStringLiteral("libtalvorperformanceattachwidgets.so")), loaded);
    if (!loaded)
        QVERIFY(!result.err.contains(QStringLiteral("libQt5Widgets")));
}

void TestAttach::statusReaderGone()
{
    // A runner that went away (its end of the status pipe closed) leaves the host running on,
    // not ended by SIGPIPE at the plugin's next word.
    QTemporaryDir dir;
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("status")));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    QProcessEnvironment env = pluginEnvironment();
    env.insert(QStringLiteral("PERFORMANCE_OVERLAY_STATUS"), QFile::decodeName(fifo));
    env.insert(QStringLiteral("PERFORMANCE_OVERLAY_FRAMES"), QStringLiteral("20"));
    env.insert(QStringLiteral("PERFORMANCE_OVERLAY_REPORT"), dir.filePath(QStringLiteral("report.json")));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TVX_EXAMPLE_ENGINE), QStringList());
    QVERIFY(process.waitForStarted());
    // The plugin's first word, then no one listens.
    QByteArray heard;
    QElapsedTimer clock;
    clock.start();
    while (!heard.contains('\n') && clock.elapsed() < 20000) {
        char buffer[256];
        const ssize_t size = ::read(reader, buffer, sizeof buffer);
        if (size > 0)
            heard.append(buffer, int(size));
        else
            QTest::qWait(5);
    }
    ::close(reader);
    QVERIFY2(heard.startsWith("loaded\n"), heard.constData());
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(readJson(dir.filePath(QStringLiteral("report.json"))).value(QStringLiteral("frames")).toInt(), 20);
}

namespace {

bool isCharacterDevice(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISCHR(status.st_mode);
}

// The files of `dir` (hidden ones too: a temporary file left behind shows).
QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

bool writeOld(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write("old") == 3;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void TestAttach::deviceOutputs_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("option");
    for (const char *kind : {"device node", "named pipe", "runner's descriptor"}) {
        for (const char *option : {"--report", "--log"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(kind), QLatin1String(option)))) << kind << option;
    }
}

void TestAttach::deviceOutputs()
{
    QFETCH(QString, kind);
    QFETCH(QString, option);

    // Written through, never replaced by a regular file; a descriptor of the runner's own
    // (a shell's >(...)), which the program does not have, reaches its reader.
    QTemporaryDir dir;
    QString path;
    QProcess reader;
    if (kind == QLatin1String("device node")) {
        if (::geteuid() != 0)
            QSKIP("making a device node needs root");
        path = dir.filePath(QStringLiteral("null"));
        QCOMPARE(::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    } else if (kind == QLatin1String("named pipe")) {
        path = dir.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        reader.start(QStringLiteral("cat"), {path});
        QVERIFY(reader.waitForStarted());
    } else {
        path = QStringLiteral("/dev/fd/3");
    }
    // The shell gives the runner descriptor 3 on its standard output, a pipe.
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec \"$@\" 3>&1 1>&2"), QStringLiteral("sh"),
                                              perfoverlay, QStringLiteral("--quiet"), QStringLiteral("--frames"), QStringLiteral("12"),
                                              option, path, QStringLiteral("--"), QStringLiteral(TVX_EXAMPLE_ENGINE)});
    QVERIFY(process.waitForFinished(120000));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, qPrintable(err));
    QByteArray received;
    if (kind == QLatin1String("named pipe")) {
        QVERIFY(reader.waitForFinished(10000));
        received = reader.readAllStandardOutput();
        struct stat status;
        QVERIFY(::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISFIFO(status.st_mode));
    } else if (kind == QLatin1String("device node")) {
        QVERIFY(isCharacterDevice(path));
    } else {
        received = process.readAllStandardOutput();
    }
    if (kind != QLatin1String("device node")) {
        if (option == QLatin1String("--report"))
            QCOMPARE(QJsonDocument::fromJson(received).object().value(QStringLiteral("frames")).toInt(), 12);
        else
            QCOMPARE(received.count('\n'), 1 + 12);
    }
    QVERIFY(isCharacterDevice(QStringLiteral("/dev/null")));
    QVERIFY(isCharacterDevice(QStringLiteral("/dev/full")));
}

void TestAttach::unwritableOutputs_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("report on a full device") << "full device";
    QTest::newRow("past a file-size limit") << "size limit";
}

void TestAttach::unwritableOutputs()
{
    QFETCH(QString, kind);

    // No output is written, and every file is left as it was.
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString log = dir.filePath(QStringLiteral("frames.csv"));
    QVERIFY(writeOld(report));
    QVERIFY(writeOld(log));
    QStringList command{perfoverlay, QStringLiteral("--frames"), QStringLiteral("100"), QStringLiteral("--log"), log};
    QStringList files{QStringLiteral("frames.csv"), QStringLiteral("report.json")};
    if (kind == QLatin1String("full device")) {
        if (::geteuid() != 0)
            QSKIP("making a device node needs root");
        const QString full = dir.filePath(QStringLiteral("full"));
        QCOMPARE(::mknod(QFile::encodeName(full).constData(), S_IFCHR | 0666, makedev(1, 7)), 0);
        command << QStringLiteral("--report") << full;
        files.prepend(QStringLiteral("full"));
    } else {
        command.prepend(QStringLiteral("--fsize=1024"));
        command << QStringLiteral("--report") << report;
    }
    command << QStringLiteral("--") << QStringLiteral(TVX_EXAMPLE_ENGINE);
    const ProcessRun result = kind == QLatin1String("full device") ? runProcess(command.first(), command.mid(1), QProcessEnvironment::systemEnvironment())
                                                            : runProcess(QStringLiteral("prlimit"), command, QProcessEnvironment::systemEnvironment());
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QVERIFY2(result.exitCode == 1, qPrintable(result.err));
    QVERIFY2(result.err.contains(QStringLiteral("no output written; existing files are as they were")), qPrintable(result.err));
    QCOMPARE(contents(report), QByteArray("old"));
    QCOMPARE(contents(log), QByteArray("old"));
    files.sort();
    QCOMPARE(filesIn(dir.path()), files);
    if (kind == QLatin1String("full device"))
        QVERIFY(isCharacterDevice(dir.filePath(QStringLiteral("full"))));
}

void TestAttach::standardOutputAlone_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("report") << QStringLiteral("--report");
    QTest::newRow("log") << QStringLiteral("--log");
}

void TestAttach::standardOutputAlone()
{
    QFETCH(QString, option);

    // Standard output holds the output sent there, and the summary goes to standard error.
    QProcess process;
    process.start(perfoverlay, {QStringLiteral("--frames"), QStringLiteral("12"), option, QStringLiteral("-"), QStringLiteral("--"),
                                QStringLiteral(TVX_EXAMPLE_ENGINE)});
    QVERIFY(process.waitForFinished(120000));
    const QByteArray out = process.readAllStandardOutput();
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(process.exitCode() == 0, qPrintable(err));
    if (option == QLatin1String("--report")) {
        QJsonParseError error;
        const QJsonDocument json = QJsonDocument::fromJson(out, &error);
        QVERIFY2(error.error == QJsonParseError::NoError, out.constData());
        QCOMPARE(json.object().value(QStringLiteral("frames")).toInt(), 12);
        QVERIFY(json.object().value(QStringLiteral("log")).isNull());
    } else {
        const QList<QByteArray> lines = out.split('\n');
        QCOMPARE(lines.size(), 1 + 12 + 1);
        QVERIFY(lines.first().startsWith("frame,elapsed_ms,render_time_ns"));
        for (const QByteArray &line : lines.mid(0, 13))
            QCOMPARE(line.count(','), lines.first().count(','));
    }
    QVERIFY2(err.contains(QStringLiteral("frames measured")), qPrintable(err));
}

void TestAttach::durationFromFirstFrame()
{
    // A program that takes 6 s to show its window is measured for the duration asked for, from
    // its first frame, and then ends as at any limit.
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const ProcessRun result = runProcess(perfoverlay, {QStringLiteral("--duration"), QStringLiteral("1000"), QStringLiteral("--report"), report,
                                         QStringLiteral("--"), host, QStringLiteral("slowstart")},
                           QProcessEnvironment::systemEnvironment());
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    const QJsonObject json = readJson(report);
    QVERIFY2(json.value(QStringLiteral("frames")).toInt() > 0, qPrintable(result.err));
    QCOMPARE(json.value(QStringLiteral("endReason")).toString(), QStringLiteral("duration"));
    QCOMPARE(json.value(QStringLiteral("terminated")).toBool(true), false);
    const double duration = json.value(QStringLiteral("durationMs")).toDouble();
    QVERIFY2(duration >= 1000 && duration < 4000, qPrintable(QString::number(duration)));
}

void TestAttach::largestDuration()
{
    // The largest duration is a limit like any other, never reached here.
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const ProcessRun result = runProcess(perfoverlay, {QStringLiteral("--frames"), QStringLiteral("10"), QStringLiteral("--duration"),
                                         QStringLiteral("2147483647"), QStringLiteral("--report"), report, QStringLiteral("--"),
                                         QStringLiteral(TVX_EXAMPLE_ENGINE)},
                           QProcessEnvironment::systemEnvironment());
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QVERIFY2(!result.err.contains(QStringLiteral("negative")), qPrintable(result.err));
    QCOMPARE(readJson(report).value(QStringLiteral("endReason")).toString(), QStringLiteral("frames"));
}

void TestAttach::pluginOutputsClash_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    QTest::newRow("one file") << "x.json" << "PERFORMANCE_OVERLAY_REPORT and PERFORMANCE_OVERLAY_LOG name the same file";
    QTest::newRow("standard output") << "-" << "PERFORMANCE_OVERLAY_REPORT and PERFORMANCE_OVERLAY_LOG are both \"-\"";
}

void TestAttach::pluginOutputsClash()
{
    QFETCH(QString, path);
    QFETCH(QString, message);

    // Refused, as the runner refuses them: only the overlay is shown, and nothing is written.
    QTemporaryDir dir;
    const QString target = path == QLatin1String("-") ? path : dir.filePath(path);
    QProcessEnvironment env = pluginEnvironment();
    env.insert(QStringLiteral("PERFORMANCE_OVERLAY_REPORT"), target);
    env.insert(QStringLiteral("PERFORMANCE_OVERLAY_LOG"), target);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(host, {QStringLiteral("quick"), QStringLiteral("2000")});
    QVERIFY(process.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 7);
    QVERIFY2(err.contains(QStringLiteral("performanceoverlay: ") + message), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("nothing measured or written")), qPrintable(err));
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    QVERIFY(filesIn(dir.path()).isEmpty());
}

namespace {

// Waits, without sleeping, until `path` is another file than `inode`: an output put in place.
bool waitForReplacement(const QString &path, ino_t inode, int timeoutMs)
{
    const QByteArray name = QFile::encodeName(path);
    QElapsedTimer clock;
    clock.start();
    struct stat status;
    while (clock.elapsed() < timeoutMs) {
        if (::stat(name.constData(), &status) == 0 && status.st_ino != inode)
            return true;
    }
    return false;
}

} // namespace

void TestAttach::secondInterruption_data()
{
    QTest::addColumn<bool>("runner");
    QTest::addColumn<int>("delayMs"); // after the first; -1: as soon as the first output is in place
    for (int delay : {0, 10, 15, 30, 100, 300, -1})
        QTest::newRow(qPrintable(QStringLiteral("perfoverlay --, %1").arg(delay < 0 ? QStringLiteral("first output in place") : QStringLiteral("%1 ms later").arg(delay))))
                << true << delay;
    for (int delay : {0, 5, 10, 20, 30, -1})
        QTest::newRow(qPrintable(QStringLiteral("plugin, %1").arg(delay < 0 ? QStringLiteral("first output in place") : QStringLiteral("%1 ms later").arg(delay))))
                << false << delay;
}

void TestAttach::secondInterruption()
{
    QFETCH(bool, runner);
    QFETCH(int, delayMs);

    // A second Ctrl+C, then more until the process ends: every output written, or every file as
    // it was, and nothing left beside them. The runner exits with the code it decided; the
    // plugin's application ends by the signal, as it would without the plugin.
    QTemporaryDir dir;
    const QStringList names{QStringLiteral("frames.csv"), QStringLiteral("report.json"), QStringLiteral("shot.png")};
    for (const QString &name : names)
        QVERIFY(writeOld(dir.filePath(name)));
    // The screenshot is put in place first, the report last.
    struct stat old = {};
    QCOMPARE(::stat(QFile::encodeName(dir.filePath(names[2])).constData(), &old), 0);
    QProcess process;
    if (runner) {
        process.start(perfoverlay, {QStringLiteral("--log"), dir.filePath(names[0]), QStringLiteral("--report"), dir.filePath(names[1]),
                                    QStringLiteral("--screenshot"), dir.filePath(names[2]), QStringLiteral("--"),
                                    QStringLiteral(TVX_EXAMPLE_ENGINE)});
    } else {
        QProcessEnvironment env = pluginEnvironment();
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_LOG"), dir.filePath(names[0]));
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_REPORT"), dir.filePath(names[1]));
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_SCREENSHOT"), dir.filePath(names[2]));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TVX_EXAMPLE_ENGINE), QStringList());
    }
    QVERIFY(process.waitForStarted());
    const pid_t pid = pid_t(process.processId());
    QVERIFY(pid > 0);
    QVERIFY(!process.waitForFinished(3000));
    ::kill(pid, SIGINT);
    if (delayMs < 0)
        QVERIFY(waitForReplacement(dir.filePath(names[2]), old.st_ino, 30000));
    else if (delayMs > 0)
        QTest::qSleep(delayMs);
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 30000) {
        ::kill(pid, SIGINT);
        process.waitForFinished(5);
    }
    QVERIFY(process.waitForFinished(30000) || process.state() == QProcess::NotRunning);
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    bool written = false;
    if (runner) {
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // 1: measured, not written; 4: ended before anything was measured.
        QVERIFY2(process.exitCode() == 0 || process.exitCode() == 1 || process.exitCode() == 4, qPrintable(err));
        written = process.exitCode() == 0;
    } else {
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(process.exitCode(), SIGINT);
        written = contents(dir.filePath(names[1])) != "old";
    }
    int unchanged = 0;
    for (const QString &name : names)
        unchanged += contents(dir.filePath(name)) == "old";
    QVERIFY2(unchanged == (written ? 0 : 3), qPrintable(QStringLiteral("%1 of 3 files as they were, %2: %3")
                                                          .arg(unchanged).arg(written ? "written" : "not written", err)));
    // Once one file is in place, the others follow.
    if (delayMs < 0)
        QVERIFY(written);
    QCOMPARE(filesIn(dir.path()), names);
}

void TestAttach::exitFromTimer_data()
{
    QTest::addColumn<bool>("measuring");
    QTest::newRow("measuring") << true;
    QTest::newRow("overlay only") << false;
}

void TestAttach::exitFromTimer()
{
    QFETCH(bool, measuring);

    // An application that calls the C library's exit() from a timer: its exit handlers and
    // static destructors, and the OpenGL driver's unloading, run while its render thread goes
    // on. The plugin lets that thread finish the frame it is drawing first, and asks for no
    // more: the host's own exit handler, which runs after the plugin's, finds it at rest.
    QTemporaryDir dir;
    QProcessEnvironment env = pluginEnvironment();
    if (measuring)
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_REPORT"), dir.filePath(QStringLiteral("report.json")));
    // exit() leaves the application's objects as they were, Qt's among them: under the leak
    // checker every one of them would count as a leak.
    if (env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    for (int run = 0; run < 2; ++run) {
        const ProcessRun result = runProcess(host, {QStringLiteral("exit"), QStringLiteral("1000"), QStringLiteral("moving")}, env);
        QVERIFY2(result.exitedWith(0), result.describe().constData());
        QVERIFY2(result.err.contains(QStringLiteral("exit: the render thread was at rest")), qPrintable(result.err));
    }
}

void TestAttach::measuredThenGone()
{
    // Measured, then gone without quitting: said as it is, and nothing written.
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const ProcessRun result = runProcess(perfoverlay, {QStringLiteral("--report"), report, QStringLiteral("--"), host, QStringLiteral("vanish")},
                           QProcessEnvironment::systemEnvironment());
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains(QStringLiteral("was measured, but ended before the attach plugin could write what it measured")),
             qPrintable(result.err));
    QVERIFY2(!result.err.contains(QStringLiteral("was not measured")), qPrintable(result.err));
    QVERIFY(!QFileInfo::exists(report));
}

void TestAttach::limitsNotInherited()
{
    // A program the application starts neither writes over its outputs nor ends at its limits.
    QTemporaryDir dir;
    const QString dump = dir.filePath(QStringLiteral("environment"));
    QProcessEnvironment env = pluginEnvironment();
    env.insert(QStringLiteral("PERFORMANCE_OVERLAY_FRAMES"), QStringLiteral("20"));
    env.insert(QStringLiteral("PERFORMANCE_OVERLAY_DURATION"), QStringLiteral("60000"));
    env.insert(QStringLiteral("PERFORMANCE_OVERLAY_REPORT"), dir.filePath(QStringLiteral("report.json")));
    const ProcessRun result = runProcess(host, {QStringLiteral("child"), QStringLiteral("0"), dump}, env);
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    const QByteArray seen = contents(dump);
    QVERIFY2(seen.contains("QT_QPA_GENERIC_PLUGINS=performanceoverlay"), seen.constData());
    for (const char *name : {"PERFORMANCE_OVERLAY_FRAMES", "PERFORMANCE_OVERLAY_DURATION", "PERFORMANCE_OVERLAY_REPORT"})
        QVERIFY2(!seen.contains(name), name);
}

void TestAttach::interruptionIgnored()
{
    // A program that ignores SIGINT and SIGTERM: interrupted, what it measured is written before
    // it is killed, and the run succeeds.
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    QProcess process;
    process.start(perfoverlay, {QStringLiteral("--report"), report, QStringLiteral("--"), host, QStringLiteral("ignoreterm")});
    QVERIFY(process.waitForStarted());
    QVERIFY(!process.waitForFinished(3000));
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(process.exitCode() == 0, qPrintable(err));
    QVERIFY2(clock.elapsed() < 9000, qPrintable(QStringLiteral("ended %1 ms after the interruption").arg(clock.elapsed())));
    const QJsonObject json = readJson(report);
    QVERIFY2(json.value(QStringLiteral("frames")).toInt() > 0, qPrintable(err));
    QCOMPARE(json.value(QStringLiteral("endReason")).toString(), QStringLiteral("SIGINT"));
    QCOMPARE(json.value(QStringLiteral("exitSignal")).toInt(), SIGKILL);
}

void TestAttach::pluginHeard()
{
    // The plugin's word that it was loaded is heard: a program that runs on for more than the
    // time the runner waits for it is not said to be without the plugin.
    const ProcessRun result = runProcess(perfoverlay, {QStringLiteral("--"), host, QStringLiteral("quick"), QStringLiteral("11000")},
                           QProcessEnvironment::systemEnvironment());
    QVERIFY2(result.err.contains(QStringLiteral("exited with code 7")), qPrintable(result.err));
    QVERIFY2(!result.err.contains(QStringLiteral("no word from the attach plugin")), qPrintable(result.err));
}

void TestAttach::nothingRendered()
{
    // A window measured that rendered no frame past the warm-up: its report is written, and the
    // run fails.
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    QProcess process;
    process.start(perfoverlay, {QStringLiteral("--report"), report, QStringLiteral("--"), host, QStringLiteral("hidden")});
    QVERIFY(process.waitForStarted());
    QVERIFY(!process.waitForFinished(3000));
    ::kill(pid_t(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 4, qPrintable(err));
    // No frame at all, or those of the warm-up only: too few to judge, as the summary says.
    QVERIFY2(err.contains(QStringLiteral("was not measured: its windows rendered no frame"))
                     || out.contains(QStringLiteral("  too few      0 frames measured after the warm-up")),
             qPrintable(out + err));
    const QJsonObject json = readJson(report);
    QCOMPARE(json.value(QStringLiteral("renderTimeMs")).toObject().value(QStringLiteral("count")).toInt(-1), 0);
}

void TestAttach::windowsMeasured_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QStringList>("titles");  // of the windows reported, in order

    // A splash screen first, gone 700 ms later: a Qt::SplashScreen hidden and kept, as QML keeps
    // a Window, a small frameless window closed, an ordinary one closed. Only the main window is
    // reported, as the program's first.
    QTest::newRow("splash screen") << "splash" << QStringList{QStringLiteral("main")};
    QTest::newRow("small frameless window first") << "framelesssplash" << QStringList{QStringLiteral("main")};
    QTest::newRow("window closed soon after it was shown") << "briefsplash" << QStringList{QStringLiteral("main")};
    QTest::newRow("two windows") << "twowindows" << QStringList{QStringLiteral("first"), QStringLiteral("second, 100%1")};
}

void TestAttach::windowsMeasured()
{
    QFETCH(QString, form);
    QFETCH(QStringList, titles);

    // Every window measured is in the report and in the summary, one line each; the outputs
    // are numbered as the report numbers the windows.
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const int frames = 40;
    // Redrawn without pause: the second of two windows has nothing that moves, and would never
    // reach the frame limit.
    const ProcessRun result = runProcess(perfoverlay, {QStringLiteral("--continuous"), QStringLiteral("--frames"), QString::number(frames), QStringLiteral("--report"), report,
                                                       QStringLiteral("--log"), dir.filePath(QStringLiteral("frames.csv")),
                                                       QStringLiteral("--screenshot"), dir.filePath(QStringLiteral("shot.png")),
                                                       QStringLiteral("--"), host, form},
                                         QProcessEnvironment::systemEnvironment());
    QVERIFY2(result.exitedWith(0), result.describe().constData());
    QVERIFY2(!result.err.contains(QStringLiteral("no Qt Quick window")) && !result.out.contains(QStringLiteral("no Qt Quick window")),
             result.describe().constData());
    const QJsonObject json = readJson(report);
    QCOMPARE(json.value(QStringLiteral("window")).toObject().value(QStringLiteral("title")).toString(), titles.first());
    const QJsonArray windows = json.value(QStringLiteral("windows")).toArray();
    QCOMPARE(windows.size(), titles.size());
    QStringList expectedFiles{QStringLiteral("report.json")};
    for (int i = 0; i < windows.size(); ++i) {
        const QJsonObject window = windows.at(i).toObject();
        const QJsonObject which = window.value(QStringLiteral("window")).toObject();
        QCOMPARE(which.value(QStringLiteral("title")).toString(), titles.at(i));
        QCOMPARE(which.value(QStringLiteral("index")).toInt(), i + 1);
        QCOMPARE(which.value(QStringLiteral("of")).toInt(), titles.size());
        QCOMPARE(window.value(QStringLiteral("frames")).toInt(), frames);
        const QString suffix = i == 0 ? QString() : QStringLiteral("-%1").arg(i + 1);
        expectedFiles << QStringLiteral("frames%1.csv").arg(suffix) << QStringLiteral("shot%1.png").arg(suffix);
        QCOMPARE(logRows(dir.filePath(QStringLiteral("frames%1.csv").arg(suffix))), frames);
        QVERIFY(!QImage(dir.filePath(QStringLiteral("shot%1.png").arg(suffix))).isNull());
        // Its line in the summary: number, title, frames measured, median render time, frame rate.
        const QString line = QStringLiteral("  window %1     \"").arg(i + 1) + titles.at(i)
                + QStringLiteral("\": %1 frames measured, render time median %2 ms, %3 fps")
                          .arg(frames - window.value(QStringLiteral("warmupFrames")).toInt())
                          .arg(window.value(QStringLiteral("renderTimeMs")).toObject().value(QStringLiteral("median")).toDouble(), 0, 'f', 2)
                          .arg(window.value(QStringLiteral("fps")).toDouble(), 0, 'f', 1);
        QVERIFY2(result.out.split(QLatin1Char('\n')).contains(line), qPrintable(line + QStringLiteral("\n") + result.out));
    }
    expectedFiles.sort();
    QCOMPARE(filesIn(dir.path()), expectedFiles);
}

void TestAttach::interruptedBy_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl+C") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestAttach::interruptedBy()
{
    QFETCH(int, signal);

    // The signal that ended the runner is passed on as it came, and named as the run's end.
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    QProcess process;
    process.start(perfoverlay, {QStringLiteral("--report"), report, QStringLiteral("--"), host, QStringLiteral("quick")});
    QVERIFY(process.waitForStarted());
    QVERIFY(!process.waitForFinished(3000));
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // Interrupted with everything written: the run succeeded.
    QVERIFY2(process.exitCode() == 0, qPrintable(err));
    const QJsonObject json = readJson(report);
    QVERIFY2(json.value(QStringLiteral("frames")).toInt() > 0, qPrintable(err));
    QCOMPARE(json.value(QStringLiteral("endReason")).toString(), QLatin1String(signal == SIGINT ? "SIGINT" : "SIGTERM"));
    QCOMPARE(json.value(QStringLiteral("exitSignal")).toInt(), signal);
    QVERIFY(json.value(QStringLiteral("exitCode")).isNull());
}

void TestAttach::onePerDevice_data()
{
    QTest::addColumn<bool>("runner");
    QTest::newRow("plugin") << false;
    QTest::newRow("perfoverlay --") << true;
}

void TestAttach::onePerDevice()
{
    QFETCH(bool, runner);

    // A device takes the first window's output; no file is made beside it for the second.
    if (::geteuid() != 0)
        QSKIP("making a device node needs root");
    QTemporaryDir dir;
    const QString null = dir.filePath(QStringLiteral("null"));
    QCOMPARE(::mknod(QFile::encodeName(null).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    const QString report = dir.filePath(QStringLiteral("report.json"));
    ProcessRun result;
    if (runner) {
        // Redrawn without pause, here and below: the second window has nothing that moves.
        result = runProcess(perfoverlay, {QStringLiteral("--continuous"), QStringLiteral("--frames"), QStringLiteral("40"), QStringLiteral("--report"),
                                          report, QStringLiteral("--log"), null, QStringLiteral("--screenshot"), null, QStringLiteral("--"),
                                          host, QStringLiteral("twowindows"), QStringLiteral("0"), QStringLiteral("-"), QStringLiteral("0")},
                            QProcessEnvironment::systemEnvironment());
    } else {
        QProcessEnvironment env = pluginEnvironment();
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_FRAMES"), QStringLiteral("40"));
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_CONTINUOUS"), QStringLiteral("1"));
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_REPORT"), report);
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_LOG"), null);
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_SCREENSHOT"), null);
        result = runProcess(host, {QStringLiteral("twowindows"), QStringLiteral("0"), QStringLiteral("-"), QStringLiteral("0")}, env);
    }
    QVERIFY2(result.exitedWith(0), result.describe().constData());
    QCOMPARE(filesIn(dir.path()), (QStringList{QStringLiteral("null"), QStringLiteral("report.json")}));
    QVERIFY(isCharacterDevice(null));
    const QJsonArray windows = readJson(report).value(QStringLiteral("windows")).toArray();
    QCOMPARE(windows.size(), 2);
    QCOMPARE(windows.at(0).toObject().value(QStringLiteral("log")).toString(), null);
    QVERIFY(windows.at(1).toObject().value(QStringLiteral("log")).isNull());
}

void TestAttach::programPlot()
{
    // Each window's frames drawn, the plots named as the other outputs of a window; only the
    // outputs asked for are written.
    QTemporaryDir dir;
    // Redrawn without pause: the second window has nothing that moves.
    const ProcessRun result = runProcess(perfoverlay, {QStringLiteral("--continuous"), QStringLiteral("--frames"), QStringLiteral("40"), QStringLiteral("--plot"),
                                                       dir.filePath(QStringLiteral("plot.png")), QStringLiteral("--"), host,
                                                       QStringLiteral("twowindows"), QStringLiteral("0"), QStringLiteral("-"), QStringLiteral("0")},
                                         QProcessEnvironment::systemEnvironment());
    QVERIFY2(result.exitedWith(0), result.describe().constData());
    QCOMPARE(filesIn(dir.path()), (QStringList{QStringLiteral("plot-2.png"), QStringLiteral("plot.png")}));
    for (const char *name : {"plot.png", "plot-2.png"}) {
        const QImage plot(dir.filePath(QLatin1String(name)));
        QVERIFY2(!plot.isNull() && plot.width() > 600 && plot.height() > 400, name);
    }
}

void TestAttach::toggled_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("shown");

    QTest::newRow("SIGUSR1 to the program") << "self" << QStringList() << false;
    QTest::newRow("SIGUSR1 to perfoverlay") << "runner" << QStringList() << false;
    QTest::newRow("the key") << "key" << QStringList() << false;
    QTest::newRow("no key") << "key" << QStringList{QStringLiteral("--toggle-key"), QStringLiteral("none")} << true;
    QTest::newRow("another key") << "key" << QStringList{QStringLiteral("--toggle-key"), QStringLiteral("Ctrl+F11")} << true;
    // The application's own use of the combination comes first.
    QTest::newRow("the window takes the key") << "ownkey" << QStringList() << true;
    QTest::newRow("the application's shortcut") << "ownshortcut" << QStringList() << true;
}

// The overlay hidden at run time is gone from the picture, and every frame is still measured.
void TestAttach::toggled()
{
    QFETCH(QString, how);
    QFETCH(QStringList, options);
    QFETCH(bool, shown);

    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    const int frames = 90;
    const ProcessRun run = runProcess(perfoverlay, options + QStringList{QStringLiteral("--frames"), QString::number(frames),
                                                                         QStringLiteral("--timer-type"), QStringLiteral("trivial"),
                                                                         QStringLiteral("--report"), report, QStringLiteral("--screenshot"),
                                                                         shot, QStringLiteral("--"), host, QStringLiteral("toggle"),
                                                                         QStringLiteral("0"), how});
    QVERIFY2(run.exitedWith(0), run.describe().constData());
    QVERIFY2(run.err.contains(QStringLiteral("attachhost: toggle asked for")), run.describe().constData());
    const QJsonObject json = readJson(report);
    QCOMPARE(json.value(QStringLiteral("frames")).toInt(), frames);
    QCOMPARE(json.value(QStringLiteral("renderTimeMs")).toObject().value(QStringLiteral("count")).toInt(),
             frames - json.value(QStringLiteral("warmupFrames")).toInt());
    const QJsonObject overlay = json.value(QStringLiteral("overlay")).toObject();
    QCOMPARE(overlay.value(QStringLiteral("shown")).toBool(!shown), shown);

    const QImage image(shot);
    QVERIFY(!image.isNull());
    QString why;
    if (shown) {
        QVERIFY2(overlayDrawn(image, overlay, &why), qPrintable(why));
        return;
    }
    // Where the overlay would be, the scene.
    const int x = overlay.value(QStringLiteral("x")).toInt();
    const int y = overlay.value(QStringLiteral("y")).toInt();
    for (const QPoint &point : {QPoint(x + 3, y + 3), QPoint(x + 60, y + 40), QPoint(x + 150, y + 60)})
        QVERIFY2(near(image.pixel(point), QColor(QStringLiteral("#203040")), 2),
                 qPrintable(QStringLiteral("pixel #%1 at %2,%3").arg(image.pixel(point) & 0xffffff, 6, 16).arg(point.x()).arg(point.y())));
}


void TestAttach::ownFrames_data()
{
    QTest::addColumn<QString>("value");   // PERFORMANCE_OVERLAY_CONTINUOUS; empty: unset
    QTest::addColumn<bool>("continuous");
    QTest::newRow("unset") << QString() << false;
    QTest::newRow("0") << QStringLiteral("0") << false;
    QTest::newRow("1") << QStringLiteral("1") << true;
}

// The plugin measuring a still window, with outputs and a duration, redraws only when asked to.
void TestAttach::ownFrames()
{
    QFETCH(QString, value);
    QFETCH(bool, continuous);

    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    QProcessEnvironment env = pluginEnvironment();
    env.insert(QStringLiteral("PERFORMANCE_OVERLAY_DURATION"), QStringLiteral("2000"));
    env.insert(QStringLiteral("PERFORMANCE_OVERLAY_REPORT"), report);
    if (!value.isEmpty())
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_CONTINUOUS"), value);
    const ProcessRun result = runProcess(host, {QStringLiteral("still")}, env);
    QVERIFY2(result.exitedWith(0), result.describe().constData());
    const QJsonObject json = readJson(report);
    QCOMPARE(json.value(QStringLiteral("continuous")).toBool(!continuous), continuous);
    const int frames = json.value(QStringLiteral("frames")).toInt();
    const double seconds = json.value(QStringLiteral("durationMs")).toDouble() / 1000;
    QVERIFY2(continuous ? frames >= 40 : frames >= 1 && frames <= 5 * seconds, qPrintable(QStringLiteral("%1 frames in %2 s").arg(frames).arg(seconds)));
    // Its summary, on standard error, says which.
    QCOMPARE(result.err.contains(QStringLiteral("  redraw       continuous")), continuous);
    QCOMPARE(result.err.contains(QStringLiteral("  too few      ")) && result.err.contains(QStringLiteral("PERFORMANCE_OVERLAY_CONTINUOUS=1")),
             !continuous);
}

QTEST_GUILESS_MAIN(TestAttach)
#include "tst_attach.moc"
