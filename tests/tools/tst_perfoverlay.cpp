// Runs the built perfoverlay program as a user would and checks what it prints and writes.
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <QtCore/QThread>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QOpenGLContext>
#include <QtTest/QtTest>

#include "processrun.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <limits>
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A reported statistic that is within `precision` of the exact value, relatively, and says so.
bool withinPrecision(const QJsonValue &reported, double exact, double precision)
{
    // A field that is missing or not a number becomes NaN here. Comparisons with NaN are false, so
    // the check below fails on it, where the usual default of 0 could pass for a real value.
    const double value = reported.toDouble(std::numeric_limits<double>::quiet_NaN());
    // The tolerance scales with the exact value: 8.0 at a precision of 0.001 allows 0.008 either
    // way. The 1e-12 on top keeps an exact value of 0 from demanding bit equality, since the
    // relative part vanishes there.
    const bool close = std::abs(value - exact) <= precision * std::abs(exact) + 1e-12;
    if (!close)
        qWarning("reported %.9g, exactly %.9g: more than %g apart", value, exact, precision);
    return close;
}

// QStringLiteral needs a string literal, so the build has to define the macro with its quotes.
// Scene names are appended with their own slash, and runErrors_data also passes the bare directory
// as a scene that is no file.
const QString scenes = QStringLiteral(TVX_TEST_SCENES);
const QString stageScenes = QStringLiteral(TVX_STAGE_SCENES);

using Result = ProcessRun;

// The default argument is evaluated at each call, so a run gets the test's environment as it is
// then. Several expectations are derived from the same variables, such as QSG_RENDER_LOOP and
// Mesa's overrides, and hold only because the child inherits them.
Result runRunner(const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    return runProcess(QStringLiteral(TVX_PERFOVERLAY), arguments, environment);
}

// A run the test talks to while it goes: its output, both channels, is read as it comes.
class LiveRun
{
public:
    // Starting does not wait for the program to be up. If it cannot be started, its state turns to
    // NotRunning, which waitFor() reports as false and signal() refuses to act on.
    explicit LiveRun(const QStringList &arguments)
    {
        // The channel mode takes effect at the start, so it has to be set first. Merged, what the
        // scene prints and what the runner prints on either channel land in one buffer that
        // waitFor() can search.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(TVX_PERFOVERLAY), arguments);
        m_clock.start();
    }
    // A failed QVERIFY returns from the test function at once, and this is then what ends the
    // child. Many live runs are given no limit and would otherwise outlast their test. The wait
    // after the kill reaps the process before the QProcess is destroyed.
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
        // This clock is separate from m_clock so that the timeout counts from this call and not
        // from the start of the run.
        QElapsedTimer clock;
        clock.start();
        // The whole output so far is searched on each pass, so text that came during an earlier
        // call is found at once, and text split over two reads is found when its second half
        // arrives.
        while (!m_output.contains(text.toUtf8())) {
            // The text is looked for before the state is checked. What a program printed just
            // before it ended is read in the pass that notices the end, and the loop condition
            // still finds it before this line could give up.
            if (m_process.state() == QProcess::NotRunning || clock.elapsed() > timeoutMs)
                return false;
            // The wait is cut into slices of 100 ms so that the end of the process and the
            // deadline are noticed soon even if nothing is printed. It also lets QProcess update
            // its state, as no event loop runs here.
            m_process.waitForReadyRead(100);
            m_output += m_process.readAll();
        }
        return true;
    }
    // Never with a pid of 0, which would signal the whole process group.
    bool signal(int number)
    {
        const qint64 pid = m_process.processId();
        // True means that the signal was sent, not that the program has acted on it. The caller
        // has to wait for the effect, by finish() or by watching the outputs.
        return m_process.state() == QProcess::Running && pid > 0 && ::kill(pid_t(pid), number) == 0;
    }
    // Waits for the end; false if it does not come within `timeoutMs`.
    bool finish(int timeoutMs = 60000)
    {
        // QProcess::waitForFinished() also returns false for a process whose end it has already
        // noticed, so finish() is meant to be called once per run, after the last signal.
        const bool ended = m_process.waitForFinished(timeoutMs);
        // Read whether or not the wait succeeded, so that a test that fails on a timeout can still
        // show in its message what the program had printed.
        m_output += m_process.readAll();
        return ended;
    }
    // To be read after finish(), as is exitCode(): before the process has ended there is no
    // outcome to report. A program ended by a signal counts as crashed, one that handles the
    // signal and exits does not.
    bool crashed() const { return m_process.exitStatus() != QProcess::NormalExit; }
    int exitCode() const { return m_process.exitCode(); }
    // This holds what waitFor() and finish() have read so far. It does not fetch newer output
    // itself, so text that arrived since then is missing from it until one of them is called.
    QString output() const { return QString::fromLocal8Bit(m_output); }
    qint64 elapsedMs() const { return m_clock.elapsed(); }

private:
    QProcess m_process;
    // It grows for the whole run and is not cleared between calls, which is what lets waitFor()
    // match text printed before it was called.
    QByteArray m_output;
    QElapsedTimer m_clock;
};

// A file that cannot be opened gives an empty array, the same as an empty file. Where a test
// compares with "old", a file that has disappeared therefore fails the comparison.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only if the whole content was taken: a short write returns a smaller count and an error
// returns -1. Tests use it to plant the "old" files whose survival or replacement they check
// later.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

// A missing file, malformed JSON and a root that is no object all end as an empty object. Values
// looked up in it are undefined, so tests notice through isEmpty() or through the first comparison
// with a real figure.
QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    return error.error == QJsonParseError::NoError ? document.object() : QJsonObject();
}

// Five fixed columns come first and the stage columns after them. The tail has to name the stages
// in the order of stageColumns, since readLog() assigns fields by position and the tests compare
// this line as a whole.
const QString logHeader = QStringLiteral("frame,elapsed_ms,render_time_ns,interval_ns,timer_type,"
                                         "gui_ns,polish_ns,animations_ns,blocked_ns,sync_ns,render_ns,swap_ns,wait_ns");
// The stage columns, in the log's order, by their report names.
const QStringList stageColumns{QStringLiteral("gui"), QStringLiteral("polish"), QStringLiteral("animations"),
                               QStringLiteral("blocked"), QStringLiteral("sync"), QStringLiteral("render"),
                               QStringLiteral("swap"), QStringLiteral("wait")};

// readLog() fills this by position with a braced list, so the order of the members is part of the
// contract: a member added or moved here needs the same change there.
struct LogRow
{
    // Counts from 1, while the rows are indexed from 0. Row `warmup` is therefore the first one
    // after the warm-up: with 5 warm-up frames, index 5 holds frame 6.
    int frame;
    double elapsedMs;
    // In nanoseconds. A value of 0 or less stands for a measurement that failed, which
    // zeroTimesFail() counts apart from the statistics.
    qint64 renderTime;
    qint64 interval; // -1 when the log gives none
    QString timerType;
    std::vector<qint64> stages; // in stageColumns' order, -1 where empty

    // The name has to be one of stageColumns. For another one indexOf() gives -1, which as a
    // size_t lies far outside the vector. That is why stages() treats "gpu", which the report has
    // but the log does not, on a path of its own.
    qint64 stage(const QString &name) const { return stages[size_t(stageColumns.indexOf(name))]; }
};

// Returns the rows and puts the first line into `header`. If the file cannot be opened the rows
// are empty and `header` is left as it was, so comparing the row count with the report's frames
// catches both a missing and a damaged log.
QVector<LogRow> readLog(const QString &path, QString *header)
{
    QVector<LogRow> rows;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return rows;
    QTextStream in(&file);
    *header = in.readLine();
    // An empty field becomes -1 so that "not measured" stays apart from a measured 0 ns. The
    // checks test for >= 0 for that reason. A field that holds no number reads as 0.
    const auto number = [](const QString &field) { return field.isEmpty() ? -1 : field.toLongLong(); };
    while (!in.atEnd()) {
        // split() keeps empty parts, so a row whose last stages were not measured still yields its
        // 5 + 8 = 13 fields.
        const QStringList fields = in.readLine().split(QLatin1Char(','));
        // One row with the wrong number of fields discards the whole log, not just itself. A
        // cut-off last line thus shows up as a row count of 0 and cannot pass for a slightly
        // shorter run.
        if (fields.size() != 5 + stageColumns.size())
            return {};
        // Only the interval goes through number(), as it may be empty. The closing braces are the
        // still empty stages, which the loop below appends in column order so that LogRow::stage()
        // can index them.
        LogRow row{fields[0].toInt(), fields[1].toDouble(), fields[2].toLongLong(), number(fields[3]), fields[4], {}};
        for (int i = 0; i < stageColumns.size(); ++i)
            row.stages.push_back(number(fields[5 + i]));
        rows.append(row);
    }
    return rows;
}

// Compares each colour channel by itself and leaves alpha out. The tolerance is inclusive: for
// #4cd964, whose red is 76, a tolerance of 8 accepts reds from 68 to 84.
bool near(QRgb pixel, const QColor &color, int tolerance)
{
    return std::abs(qRed(pixel) - color.red()) <= tolerance && std::abs(qGreen(pixel) - color.green()) <= tolerance
            && std::abs(qBlue(pixel) - color.blue()) <= tolerance;
}

// The overlay's default colours.
const QColor renderTimeColor(QStringLiteral("#4cd964"));
// Passed to checkGraph() as the colour of bars whose value is over the budget.
const QColor warningColor(QStringLiteral("#ff3b30"));
// Looked for at a single pixel near the right end of the line, where the label at the left end
// cannot cover it.
const QColor budgetLineColor(QStringLiteral("#ffcc00"));
// Passed to checkGraph() as both bar colours, since the CPU graph is checked without a budget and
// none of its bars changes colour.
const QColor cpuColor(QStringLiteral("#34aadc"));
// The budget line's label, at the line's left end: at most this wide and high, in pixels.
constexpr int budgetLabelWidth = 48;
// checkGraph() applies this height both above and below the line, so it does not depend on which
// side the label is drawn.
constexpr int budgetLabelHeight = 14;

// The result of checkGraph(). A failed check returns a fresh object with zero counts, so a caller
// has to test `ok` before the counts mean anything.
struct GraphCheck
{
    // Becomes true only after the last column has been checked, so an early return for any reason
    // reads as a failure.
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
    // The counts gathered here are returned only if every checked pixel agrees. Callers use them
    // to show that the check had something to look at, since a graph without bars would pass the
    // pixel test as well.
    GraphCheck check;
    // The position is that of the graph's top left corner in pixels of the screenshot. Fields that
    // are absent read as 0 and are caught by the size test below.
    const int x0 = graph.value(QStringLiteral("x")).toInt();
    const int y0 = graph.value(QStringLiteral("y")).toInt();
    const int width = graph.value(QStringLiteral("width")).toInt();
    const int height = graph.value(QStringLiteral("height")).toInt();
    const int samples = graph.value(QStringLiteral("samples")).toInt();
    // Tells where in the ring the leftmost bar is. It is not reduced to the ring's length, so it
    // has to be taken modulo `samples` before it is used as an index.
    const int shift = graph.value(QStringLiteral("shift")).toInt();
    const QJsonArray values = graph.value(QStringLiteral("values")).toArray();
    // The checks keep the arithmetic below valid: `samples` is a divisor in the modulo, `width` in
    // the column position, and a graph reaching past the right or bottom edge would have pixels
    // read outside the image.
    if (width <= 0 || height <= 0 || samples <= 0 || values.size() != samples || x0 + width > shot.width()
            || y0 + height > shot.height()) {
        qWarning() << "graph geometry or ring unusable" << graph;
        return GraphCheck{};
    }
    // The row of the budget line, counted from the bottom. A budget of half the range in a graph
    // 40 high gives row 20. Without a budget, -10 is far enough below row 0 that no row counts as
    // being next to the line.
    const double lineRow = budget >= 0 ? std::floor(budget / range * height) : -10;

    for (int column = 0; column < width; ++column) {
        // The column's centre measured in samples. With 200 columns for 20 samples, column 14 lies
        // at 14.5 / 200 * 20 = 1.45, within sample 1.
        const double position = (column + 0.5) / width * samples;
        // With 200 columns for 20 samples, the first and last column of each ten (0.05 and 0.95)
        // are skipped and the eight between are checked. With one sample per column the fraction
        // is always 0.5, so nothing is skipped.
        if (position - std::floor(position) < 0.1 || position - std::floor(position) > 0.9)
            continue; // on the border between two samples
        // Turns the sample's place on screen into its slot in the ring. With a shift of 45 and 20
        // samples, the fourth sample from the left is slot (3 + 45) % 20 = 8.
        const int index = (int(std::floor(position)) + shift) % samples;
        // toInt() accepts whole numbers only, so a ring that held fractions would read as zeros
        // and fail against the bars drawn.
        const int value = values.at(index).toInt();
        // A value above the range fills the graph and no more: 50 in a range of 33 gives the full
        // height, as 33 does. Without the cap, rows would be expected to be compared with a bar
        // taller than the graph.
        const double barHeight = std::min<double>(value, range) / range * height;
        // A value equal to the budget is still within it and keeps the normal colour. A negative
        // budget means there is none, so the warning colour is then never expected.
        const QColor &expected = budget >= 0 && value > budget ? overColor : barColor;
        for (int row = 0; row < height; ++row) { // row 0 is the bottom one
            const double centre = row + 0.5;
            // For a bar 12.3 pixels high, the rows with centres 11.5 and 12.5 are skipped, since
            // smoothing may mix their colours. The row at 13.5 is checked again and has to be free
            // of the bar.
            if (std::abs(row - lineRow) <= 1 || std::abs(centre - barHeight) < 1.0)
                continue;
            // The label's text and backing are neither bar nor background, so the rectangle it may
            // cover is left out on both sides of the line. This applies only where a budget, and
            // with it a line, is expected.
            if (budget >= 0 && column < budgetLabelWidth && std::abs(row - lineRow) <= budgetLabelHeight)
                continue;
            // Image rows count from the top and the graph's from the bottom, so row 0 of the graph
            // is y0 + height - 1 of the screenshot.
            const QRgb pixel = shot.pixel(x0 + column, y0 + height - 1 - row);
            const bool inBar = centre < barHeight;
            // Inside a bar the colour is known and has to match closely. Outside, whatever lies
            // behind the graph shows, so the test only demands that it is clearly neither bar
            // colour. The gap between 8 and 40 makes a washed-out bar fail both ways.
            const bool ok = inBar ? near(pixel, expected, 8)
                                  : !near(pixel, barColor, 40) && !near(pixel, overColor, 40);
            if (!ok) {
                qWarning("column %d (sample %d, value %d), row %d from the bottom: pixel #%06x, %s expected", column,
                         index, value, row, pixel & 0xffffff, inBar ? "bar" : "no bar");
                // The first wrong pixel ends the check. One message locates the problem, where a
                // misplaced graph would otherwise print thousands.
                return GraphCheck{};
            }
        }
        // Counted by the ring's value and not by what was seen, as the pixels have just been found
        // to agree with it. A recorded 0 counts as empty, like a slot that was never filled.
        ++(value > 0 ? check.barColumns : check.emptyColumns);
    }
    check.ok = true;
    return check;
}

} // namespace

// Every test starts perfoverlay as a child process and judges it by exit code, output and files. A
// function ending in _data fills a table, and Qt Test runs the function of the same name once for
// each row, so column names and QFETCH names have to match.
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
    void budgetScale_data();
    void budgetScale();
    void windowRoot();
    void pacing_data();
    void pacing();
    void summary_data();
    void summary();
    void summaryOfOneFrame();
    void stages_data();
    void stages();
    void methodInForce_data();
    void methodInForce();
    void corner_data();
    void corner();
    void stagesShown_data();
    void stagesShown();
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
    void interruptedEarly_data();
    void interruptedEarly();
    void interruptedWhileWriting();
    void endedByScene_data();
    void endedByScene();
    void outputFailure_data();
    void outputFailure();
    void pipeOutput();
    void pipeReadOnce();
    void standardOutput_data();
    void standardOutput();
    void boundedByMeasurement_data();
    void boundedByMeasurement();
    void zeroTimesFail();
    void softwareBackend();
    void slowTeardown();
    void openGl_data();
    void openGl();
    void cpusUsed_data();
    void cpusUsed();
    void progressLine_data();
    void progressLine();
    void toggled_data();
    void toggled();
    void ownFrames_data();
    void ownFrames();
    void animationOwnFrames();

private:
    // Used by the sameFile tests, whose data function creates files and puts their paths into the
    // rows. The directory has to outlive that function and serve every row, so it belongs to the
    // test object and not to a local variable.
    QTemporaryDir m_files;
};

void TestPerfOverlay::usageErrors_data()
{
    // Each row is a complete command line and a part of the message it has to cause. The exit code
    // is not a column, since usageErrors() expects 2 for all of them.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // A scene that works is given in the rows about options, so that the option is the only thing
    // wrong with the command line.
    const QString scene = scenes + QStringLiteral("/item.qml");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--fps"), QStringLiteral("60"), scene} << "Unknown option 'fps'";
    QTest::newRow("missing value") << QStringList{scene, QStringLiteral("--frames")} << "Missing value after '--frames'";
    QTest::newRow("frames not a number") << QStringList{QStringLiteral("--frames"), QStringLiteral("ten"), scene} << "--frames: \"ten\"";
    QTest::newRow("frames zero") << QStringList{QStringLiteral("--frames"), QStringLiteral("0"), scene} << "--frames: \"0\"";
    QTest::newRow("frames negative") << QStringList{QStringLiteral("--frames=-5"), scene} << "--frames: \"-5\"";
    QTest::newRow("frames fractional") << QStringList{QStringLiteral("--frames"), QStringLiteral("2.5"), scene} << "--frames: \"2.5\"";
    QTest::newRow("duration not a number") << QStringList{QStringLiteral("--duration"), QStringLiteral("5s"), scene} << "--duration: \"5s\"";
    QTest::newRow("warmup negative") << QStringList{QStringLiteral("--warmup=-1"), scene} << "--warmup: \"-1\"";
    // The smallest warm-up that has to be refused: with 10 of 10 frames spent warming up, none
    // would be left to measure. One frame less would be accepted by the rule the message states.
    QTest::newRow("warmup covers every frame") << QStringList{QStringLiteral("--frames"), QStringLiteral("10"), QStringLiteral("--warmup"), QStringLiteral("10"), scene} << "--warmup (10) must be less than --frames (10)";
    QTest::newRow("budget zero") << QStringList{QStringLiteral("--budget"), QStringLiteral("0"), scene} << "--budget: \"0\"";
    QTest::newRow("budget not a number") << QStringList{QStringLiteral("--budget"), QStringLiteral("16ms"), scene} << "--budget: \"16ms\"";
    // Text such as "nan" can be converted to a number, so rejecting what does not convert is not
    // enough. A budget of NaN would compare false with every interval and no frame would count as
    // late.
    QTest::newRow("budget not finite") << QStringList{QStringLiteral("--budget=nan"), scene} << "--budget: \"nan\"";
    QTest::newRow("period zero") << QStringList{QStringLiteral("--period"), QStringLiteral("0"), scene} << "--period: \"0\"";
    QTest::newRow("sampling interval zero") << QStringList{QStringLiteral("--sampling-interval"), QStringLiteral("0"), scene} << "--sampling-interval: \"0\"";
    QTest::newRow("unknown corner") << QStringList{QStringLiteral("--corner"), QStringLiteral("middle"), scene} << "--corner: \"middle\"";
    QTest::newRow("unknown OpenGL") << QStringList{QStringLiteral("--opengl"), QStringLiteral("gles"), scene} << "--opengl: \"gles\"";
    QTest::newRow("unknown timer type") << QStringList{QStringLiteral("--timer-type"), QStringLiteral("gpu"), scene} << "--timer-type: \"gpu\"";
    // The program after the -- would succeed if it were started, so an exit code of 2 shows that
    // the option was judged first.
    QTest::newRow("unknown unmeasurable") << QStringList{QStringLiteral("--unmeasurable"), QStringLiteral("later"), QStringLiteral("--"), QStringLiteral("true")}
                                          << "--unmeasurable: \"later\" (expected wait or end)";
    QTest::newRow("no scene") << QStringList{QStringLiteral("--frames"), QStringLiteral("5")} << "no QML file given";
    QTest::newRow("two scenes") << QStringList{scene, scene} << "only one QML file";
    QTest::newRow("nothing after --") << QStringList{QStringLiteral("--frames"), QStringLiteral("5"), QStringLiteral("--")} << "no program given after --";
    QTest::newRow("scene and program") << QStringList{scene, QStringLiteral("--"), QStringLiteral("true")} << "either a QML file or a program after --";
    QTest::newRow("empty report name") << QStringList{QStringLiteral("--report="), scene} << "--report needs a file name";
    // The minute's duration is there for the case where the suffix is looked at only when the
    // image is saved: the test would then be held up for the whole run and not get its exit code
    // of 2.
    QTest::newRow("screenshot format unknown") << QStringList{QStringLiteral("--duration"), QStringLiteral("60000"), QStringLiteral("--screenshot"), QStringLiteral("shot.xyz"), scene}
                                               << "cannot write shot.xyz: unknown image format \"xyz\"";
    QTest::newRow("screenshot without suffix") << QStringList{QStringLiteral("--duration"), QStringLiteral("60000"), QStringLiteral("--screenshot"), QStringLiteral("shot"), scene}
                                               << "cannot write shot: unknown image format \"\"";
}

void TestPerfOverlay::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    const Result result = runRunner(arguments);
    // Checked before the code, since the exit code of a crashed process means nothing.
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    // 2 stands for a command line that cannot be used. Errors met with a valid command line give
    // 1, as runErrors() checks.
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QVERIFY2(result.err.contains(QStringLiteral("--help")), qPrintable(result.err));
    // The complaint belongs on standard error: a caller that pipes standard output gets nothing it
    // could take for a result.
    QVERIFY(result.out.isEmpty());
}

void TestPerfOverlay::runErrors_data()
{
    // Each row is a valid command line that cannot be carried out, with the texts its error
    // message has to contain. More than one text is listed where both the cause and the place
    // matter.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("messages");

    // A run that would take a minute if the error were found only at its end.
    const QStringList longRun{QStringLiteral("--duration"), QStringLiteral("60000")};
    const QString scene = scenes + QStringLiteral("/item.qml");
    // Ends in a slash, so that a file name is appended directly and the expected message shows the
    // path exactly as it was passed.
    const QString missingDir = QStringLiteral("/nonexistent-perfoverlay-dir/");

    QTest::newRow("missing file") << QStringList{scenes + QStringLiteral("/nosuch.qml")}
                                  << QStringList{QStringLiteral("nosuch.qml: no such file")};
    // The directory exists, so a test for existence alone would let it through. It has to be told
    // apart from a file that can be read.
    QTest::newRow("directory as scene") << QStringList{scenes} << QStringList{QStringLiteral("not a readable file")};
    // The 5 is the line in broken.qml where the error is reported. Editing that scene above the
    // error moves it, and the expectation has to follow.
    QTest::newRow("syntax error") << (longRun + QStringList{scenes + QStringLiteral("/broken.qml")})
                                  << QStringList{QStringLiteral("cannot load"), QStringLiteral("/broken.qml:5:")};
    QTest::newRow("unknown type") << (longRun + QStringList{scenes + QStringLiteral("/unknowntype.qml")})
                                  << QStringList{QStringLiteral("/unknowntype.qml:5:"), QStringLiteral("NoSuchType is not a type")};
    QTest::newRow("root neither Item nor Window") << (longRun + QStringList{scenes + QStringLiteral("/notanitem.qml")})
                                                  << QStringList{QStringLiteral("is a QtObject that creates no Window")};
    // The name has the form of a resource URL but no resource bears it. It has to be reported like
    // a missing file, under the URL as the user typed it.
    QTest::newRow("qrc URL of nothing") << QStringList{QStringLiteral("qrc:/nosuch.qml")}
                                        << QStringList{QStringLiteral("cannot read qrc:/nosuch.qml: no such resource")};
    QTest::newRow("network URL") << QStringList{QStringLiteral("https://example.org/scene.qml")}
                                 << QStringList{QStringLiteral("only files, file: and qrc: URLs")};
    QTest::newRow("screenshot in missing directory") << (longRun + QStringList{QStringLiteral("--screenshot"), missingDir + QStringLiteral("shot.png"), scene})
                                                     << QStringList{QStringLiteral("cannot write ") + missingDir + QStringLiteral("shot.png")};
    QTest::newRow("report in missing directory") << (longRun + QStringList{QStringLiteral("--report"), missingDir + QStringLiteral("r.json"), scene})
                                                 << QStringList{QStringLiteral("cannot write ") + missingDir + QStringLiteral("r.json")};
    QTest::newRow("report is a directory") << (longRun + QStringList{QStringLiteral("--report"), scenes, scene})
                                           << QStringList{QStringLiteral("it is a directory")};
    // The size is finite but far beyond the limit of 16384 that the message names. Neither this
    // row nor the next has a time or frame limit, so their runs end through the refusal alone.
    QTest::newRow("root item 1e12 wide") << QStringList{QStringLiteral("--screenshot"), QStringLiteral("shot.png"), scenes + QStringLiteral("/hugeitem.qml")}
                                         << QStringList{QStringLiteral("is 1e+12 x 300"), QStringLiteral("(16384 x 16384)")};
    QTest::newRow("root item infinitely high") << QStringList{scenes + QStringLiteral("/infiniteitem.qml")}
                                               << QStringList{QStringLiteral("is 400 x inf"), QStringLiteral("(16384 x 16384)")};
    QTest::newRow("log in missing directory") << (longRun + QStringList{QStringLiteral("--log"), missingDir + QStringLiteral("l.csv"), scene})
                                              << QStringList{QStringLiteral("cannot write ") + missingDir + QStringLiteral("l.csv")};
}

void TestPerfOverlay::runErrors()
{
    // The arguments are whole command lines here too, so a row can leave out the long duration
    // where the scene is refused by its name alone.
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, messages);

    const Result result = runRunner(arguments);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    // A run error, apart from the 2 of a wrong command line. A script can tell from it whether to
    // correct its options or the files they name.
    QCOMPARE(result.exitCode, 1);
    for (const QString &message : messages)
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
    // Found before the scene ran, not after its minute.
    QVERIFY2(result.elapsedMs < 30000, qPrintable(QString::number(result.elapsedMs)));
}

void TestPerfOverlay::helpAndVersion()
{
    // Asking for help is no error, so the exit code is 0 and the text is on standard output,
    // unlike the hint after a wrong option.
    const Result help = runRunner({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    for (const char *option : {"--frames", "--duration", "--screenshot", "--report", "--warmup", "--log",
                               "--timer-type", "--period", "--sampling-interval", "-I", "--help", "--version", "--budget", "--quiet", "--corner", "--stages", ".jpg", "qrc:"})
        QVERIFY2(help.out.contains(QLatin1String(option)), option);
    // Every command, and lines a terminal holds.
    QVERIFY2(help.out.contains(QStringLiteral("perfoverlay [options] compare [options] BASE.json NEW.json")), qPrintable(help.out));
    QVERIFY2(help.out.contains(QStringLiteral("-- PROGRAM")), qPrintable(help.out));
    for (const QString &line : help.out.split(QLatin1Char('\n')))
        QVERIFY2(line.size() <= 80, qPrintable(line));
    // The manual page knows every option the help names, the compare command's too.
    QFile manual(QStringLiteral(TVX_MAN_PAGE));
    // Opened for reading without text conversion. If the path the build gives is wrong, the test
    // stops here and does not go on to report every option as missing from an empty page.
    QVERIFY(manual.open(QIODevice::ReadOnly));
    // In roff source a literal hyphen is written with a backslash before it. The escapes are
    // undone first, since a name such as --frames would otherwise not be found in the page.
    const QString roff = QString::fromUtf8(manual.readAll()).replace(QStringLiteral("\\-"), QStringLiteral("-"));
    const Result compareHelp = runRunner({QStringLiteral("compare"), QStringLiteral("--help")});
    QCOMPARE(compareHelp.exitCode, 0);
    // Matches option lines in the help: two spaces, perhaps a short option and a comma, then the
    // long name. From "  -h, --help" it captures "--help". MultilineOption makes ^ match at every
    // line and not only at the start of the text.
    static const QRegularExpression optionName(QStringLiteral("^  (?:-\\w, )?(--[a-z-]+)"), QRegularExpression::MultilineOption);
    // The names are taken from the help as printed, so an option added to the program but not to
    // the manual page fails here without this test being edited.
    for (const QString &text : {help.out, compareHelp.out}) {
        QRegularExpressionMatchIterator it = optionName.globalMatch(text);
        while (it.hasNext()) {
            const QString name = it.next().captured(1);
            // This one is exempt from the rule, so the manual page may leave it out.
            if (name != QLatin1String("--help-all"))
                QVERIFY2(roff.contains(name), qPrintable(name));
        }
    }

    const Result version = runRunner({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    // The two literals are joined by the compiler, so the version comes from the same build
    // definition as the test and needs no edit when it changes.
    QCOMPARE(version.out.trimmed(), QStringLiteral("perfoverlay " TVX_VERSION));
}

void TestPerfOverlay::noDisplay()
{
    // Starts from the test's own environment so that library paths and Qt settings stay as they
    // are, and changes just the two variables that decide about the display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    // Without this the child could follow a platform chosen for the test run, one that needs no
    // display, and would not meet the error at all.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    const Result run = runRunner({scenes + QStringLiteral("/item.qml")}, environment);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    // The process has to end by itself with a run error. Without the check of exitStatus above,
    // Qt's abort on a missing platform could be mistaken for it.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("no display")), qPrintable(run.err));

    // Options are still checked, and help still given.
    QCOMPARE(runRunner({QStringLiteral("--frames"), QStringLiteral("x"), scenes + QStringLiteral("/item.qml")}, environment).exitCode, 2);
    // The environment still lacks a display, so these two runs show that the command line is dealt
    // with before the platform is needed: code 2 for a wrong option and 0 for the help.
    QCOMPARE(runRunner({QStringLiteral("--help")}, environment).exitCode, 0);

    // A platform without OpenGL is refused with a message, where Qt Quick would abort.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The copy of the environment is used again with only the platform replaced. Five frames bound
    // the run, should the platform give a context after all.
    const Result offscreen = runRunner({QStringLiteral("--frames"), QStringLiteral("5"), scenes + QStringLiteral("/item.qml")}, environment);
    QCOMPARE(offscreen.exitStatus, QProcess::NormalExit);
    QCOMPARE(offscreen.exitCode, 1);
    QVERIFY2(offscreen.err.contains(QStringLiteral("no OpenGL context on the \"offscreen\" platform")), qPrintable(offscreen.err));
}

void TestPerfOverlay::duration()
{
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const Result run = runRunner({QStringLiteral("--duration"), QStringLiteral("1500"), QStringLiteral("--report"), report,
                                  scenes + QStringLiteral("/item.qml")});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject json = readJson(report);
    // The limit is a lower bound: the run must not end early. The upper bound leaves ten seconds
    // beyond it for a slow machine, so it catches a limit that is ignored and not one that is a
    // little late.
    QVERIFY(json.value(QStringLiteral("durationMs")).toDouble() >= 1500);
    QVERIFY(json.value(QStringLiteral("durationMs")).toDouble() < 1500 + 10000);
    // A run limited by time alone still has to count frames. No number is expected, as it depends
    // on the screen and the machine.
    QVERIFY(json.value(QStringLiteral("frames")).toInt() > 0);
}

void TestPerfOverlay::endedByUser_data()
{
    QTest::addColumn<QString>("scene");
    QTest::addColumn<bool>("terminate");

    // The scene closes its window itself, so the test sends nothing and just waits. In the other
    // row the scene would go on forever and the test has to end it.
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
    // The tests that need a signal or an output redirected before the end use QProcess directly or
    // LiveRun, since runRunner() hands back its result only after the program has ended.
    QProcess process;
    // Redrawn without pause: closing.qml stands still.
    process.start(QStringLiteral(TVX_PERFOVERLAY), {QStringLiteral("--continuous"), QStringLiteral("--report"), report, QStringLiteral("--log"),
                                                    log, QStringLiteral("--screenshot"), shot, scenes + QLatin1Char('/') + scene});
    QVERIFY(process.waitForStarted());
    if (terminate) {
        // Gives the program time to show its window and measure some frames. qWait() runs the
        // event loop, so a run that ended early is noticed, and the next line fails on it before a
        // signal is sent to nothing.
        QTest::qWait(1500);
        QCOMPARE(process.state(), QProcess::Running);
        // Sends SIGTERM on Unix. The exit checked below still has to be a normal one with code 0,
        // so the program must handle the signal and write its outputs.
        process.terminate();
    }
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());

    const QJsonObject json = readJson(report);
    const int frames = json.value(QStringLiteral("frames")).toInt();
    QVERIFY(frames > 0);
    QString header;
    // Each frame the report counts has its row in the log, also in a run that was cut short. A log
    // written from a buffer that was not flushed would come up short here.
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
    // With 5 of 41 frames as warm-up, 36 are measured. An even count makes the median the mean of
    // the two middle times, the case that is easier to get wrong.
    const int frames = 41;
    const int warmup = 5;

    // The CPU clock is chosen because it gives a time for every frame on any context. The period
    // and interval are set so that the CPU graph gets 4000 / 200 = 20 samples, which is checked
    // further down.
    const Result run = runRunner({QStringLiteral("--timer-type"), QStringLiteral("trivial"), QStringLiteral("--frames"),
                                  QString::number(frames), QStringLiteral("--warmup"), QString::number(warmup),
                                  QStringLiteral("--period"), QStringLiteral("4000"), QStringLiteral("--sampling-interval"),
                                  QStringLiteral("200"), QStringLiteral("--report"), report, QStringLiteral("--log"), log,
                                  QStringLiteral("--screenshot"), shot, scene});
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // Nothing the runner prints comes from the overlay's QML, at exit neither.
    QVERIFY2(!run.err.contains(QStringLiteral("Talvor/PerformanceOverlay/")), qPrintable(run.err));

    // The log: one row per measured frame, numbered, in time order.
    QString header;
    // The log is the reference for what follows: the report's statistics are computed again from
    // its rows and compared, so it is itself checked first.
    const QVector<LogRow> rows = readLog(log, &header);
    QCOMPARE(header, logHeader);
    QCOMPARE(rows.size(), frames);
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].frame, i + 1);
        // Equal times are allowed, as two frames may arrive within the resolution of the column.
        // The first row is compared with 0, the start of the measurement.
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
    // The loop lets the first and last rows go without an interval. This narrows it for the first,
    // which has no swap before it to measure from. The last one's swap may or may not come before
    // the run ends.
    QCOMPARE(rows[0].interval, -1);

    const QJsonObject json = readJson(report);
    QVERIFY(!json.isEmpty());
    // The version of the report's layout. A change of layout that raises it has to be made here as
    // well, together with the fields this test reads.
    QCOMPARE(json.value(QStringLiteral("formatVersion")).toInt(), 2);
    QCOMPARE(json.value(QStringLiteral("mode")).toString(), QStringLiteral("scene"));
    // The report names the scene by its absolute path however it was given, so that a report still
    // identifies its scene when read from another directory.
    QCOMPARE(json.value(QStringLiteral("target")).toString(), QFileInfo(scene).absoluteFilePath());
    QCOMPARE(json.value(QStringLiteral("frames")).toInt(), frames);
    QCOMPARE(json.value(QStringLiteral("warmupFrames")).toInt(), warmup);
    QCOMPARE(json.value(QStringLiteral("failedFrames")).toInt(), 0);
    QCOMPARE(json.value(QStringLiteral("timerType")).toString(), QStringLiteral("trivial"));
    QCOMPARE(json.value(QStringLiteral("periodMs")).toInt(), 4000);
    QCOMPARE(json.value(QStringLiteral("samplingIntervalMs")).toInt(), 200);
    const double duration = json.value(QStringLiteral("durationMs")).toDouble();
    // Ties the two outputs together: the run lasted at least until the last frame in the log,
    // measured from the same start.
    QVERIFY(duration >= rows.last().elapsedMs);

    // The render loop, as observed, is the one asked for.
    const QString loop = qEnvironmentVariable("QSG_RENDER_LOOP");
    // Without a request the field has to be null, and either loop is accepted since the platform
    // chooses. With one, both the request and what was observed have to name it, which shows that
    // the setting reached the scene graph.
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
    // The index starts at `warmup` because frame numbers start at 1: with 5 warm-up frames, rows 0
    // to 4 are frames 1 to 5 and are left out.
    for (int i = warmup; i < rows.size(); ++i)
        times.push_back(double(rows[i].renderTime) / 1e6);
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    const QJsonObject stats = json.value(QStringLiteral("renderTimeMs")).toObject();
    QCOMPARE(stats.value(QStringLiteral("count")).toInt(), frames - warmup);
    // The extremes are compared without the percentile precision, since they are single logged
    // values and need no estimate.
    QCOMPARE(stats.value(QStringLiteral("min")).toDouble(), times.front());
    QCOMPARE(stats.value(QStringLiteral("max")).toDouble(), times.back());
    // The median and percentiles within the precision the report states.
    const double precision = json.value(QStringLiteral("percentilePrecision")).toDouble();
    // The precision is read from the report but also pinned, so that a report that claimed a
    // coarser one could not make the next three checks pass.
    QCOMPARE(precision, 0.001);
    // For the 36 measured frames this is the mean of times[17] and times[18], the 18th and 19th in
    // order.
    QVERIFY(withinPrecision(stats.value(QStringLiteral("median")), n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2, precision));
    // The percentile by nearest rank, with 1 taken off for the index. Of 36 times p95 is rank
    // ceil(34.2) = 35, the second largest, and p99 is rank ceil(35.64) = 36, the largest.
    QVERIFY(withinPrecision(stats.value(QStringLiteral("p95")), times[size_t(std::ceil(0.95 * n)) - 1], precision));
    QVERIFY(withinPrecision(stats.value(QStringLiteral("p99")), times[size_t(std::ceil(0.99 * n)) - 1], precision));
    double sum = 0;
    for (double t : times)
        sum += t;
    // The mean is a plain sum over the frames, so only the rounding of the additions is allowed
    // for and not the precision of the percentiles.
    QVERIFY(std::abs(stats.value(QStringLiteral("mean")).toDouble() - sum / n) < 1e-9);

    const QJsonObject cpu = json.value(QStringLiteral("cpuUsagePercent")).toObject();
    // The default of -1 makes an absent field fail the next line. With toInt()'s own default of 0
    // it would pass for a run without samples.
    const int cpuSamples = cpu.value(QStringLiteral("samples")).toInt(-1);
    QVERIFY(cpuSamples >= 0);
    // 41 frames may be over before enough time has passed for a sample. In that case the figures
    // have to be null, which a reader cannot mistake for a processor that stood idle at 0.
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
    // Mesa accepts a suffix after the number, as in "3.3COMPAT", while the context's version
    // string starts with the number itself. The first three characters are what both have in
    // common.
    const QString versionOverride = qEnvironmentVariable("MESA_GL_VERSION_OVERRIDE");
    if (!versionOverride.isEmpty())
        QVERIFY2(version.startsWith(versionOverride.left(3)), qPrintable(version));
    const QJsonObject extensions = gl.value(QStringLiteral("timerQueryExtensions")).toObject();
    // A desktop context lists exactly these two extensions, present or not. A context of OpenGL ES
    // has a different one, as openGl() checks.
    QCOMPARE(extensions.size(), 2);
    QVERIFY(extensions.value(QStringLiteral("GL_ARB_timer_query")).isBool());
    QVERIFY(extensions.value(QStringLiteral("GL_EXT_timer_query")).isBool());
    // A run of the tests that takes the extension away from Mesa has to see it reported as false.
    // Without that override its value is left open, as it depends on the driver.
    if (qEnvironmentVariable("MESA_EXTENSION_OVERRIDE").contains(QStringLiteral("-GL_EXT_timer_query")))
        QCOMPARE(extensions.value(QStringLiteral("GL_EXT_timer_query")).toBool(), false);

    // The overlay, in its corner, with the options passed on to its graphs.
    const QJsonObject overlay = json.value(QStringLiteral("overlay")).toObject();
    // The default corner is the top left, 8 pixels in from both edges. The other corners are
    // covered by corner().
    QCOMPARE(overlay.value(QStringLiteral("x")).toDouble(), 8.0);
    QCOMPARE(overlay.value(QStringLiteral("y")).toDouble(), 8.0);
    const QJsonObject renderGraph = overlay.value(QStringLiteral("renderTimeGraph")).toObject();
    const QJsonObject cpuGraph = overlay.value(QStringLiteral("cpuGraph")).toObject();
    // The period divided by the sampling interval: 20 bars, each several pixels wide. This is the
    // graph for which checkGraph() skips the columns at the borders between bars.
    QCOMPARE(cpuGraph.value(QStringLiteral("samples")).toInt(), 4000 / 200);
    // The render time graph has one sample for each pixel of its width, so every column lies in
    // the middle of a bar and is checked.
    QCOMPARE(renderGraph.value(QStringLiteral("samples")).toInt(), renderGraph.value(QStringLiteral("width")).toInt());
    // Every frame is at least one pixel: the ring holds them all, after the leading empty bar.
    const QJsonArray values = renderGraph.value(QStringLiteral("values")).toArray();
    // The shift counts on beyond the ring's length, so it can be compared with the number of
    // frames. Warm-up frames are included, since they are drawn in the graph even though the
    // statistics leave them out.
    QVERIFY(renderGraph.value(QStringLiteral("shift")).toInt() >= frames);
    QVERIFY(std::count_if(values.begin(), values.end(), [](const QJsonValue &v) { return v.toInt() > 0; }) >= frames - 1);

    // The screenshot shows those rings.
    const QImage image(shot);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), QSize(400, 300));
    // Drawn against the budget the report judges frames by, one refresh of the screen here,
    // with twice it at the full height.
    const double frameBudget = json.value(QStringLiteral("frameBudgetMs")).toDouble();
    // The budget defaults to one refresh: at 60 Hz, 1000 / 60 = 16.67 ms, and the graph's full
    // height then stands for 33.3 ms.
    QVERIFY(std::abs(frameBudget - 1000.0 / json.value(QStringLiteral("refreshRateHz")).toDouble()) < 1e-9);
    const GraphCheck render = checkGraph(image, renderGraph, 2 * frameBudget, frameBudget, renderTimeColor, warningColor);
    QVERIFY(render.ok);
    QVERIFY(render.barColumns >= frames - 1);
    // The ring is wider than the 41 frames, so some columns have to be empty. This shows that the
    // check also saw places where a bar would be wrong.
    QVERIFY(render.emptyColumns > 0);
    // The CPU graph runs from 0 to 100 per cent. The budget of -1 tells checkGraph() to expect
    // neither a line nor a bar in the warning colour.
    const GraphCheck cpuCheck = checkGraph(image, cpuGraph, 100, -1, cpuColor, cpuColor);
    QVERIFY(cpuCheck.ok);
    // 20 samples at 200 ms cover 4 seconds, and the run is shorter than that on an ordinary
    // screen, so part of the ring has not been filled yet.
    QVERIFY(cpuCheck.emptyColumns > 0);
    // The budget line crosses the render time graph halfway up.
    const int lineY = renderGraph.value(QStringLiteral("y")).toInt() + renderGraph.value(QStringLiteral("height")).toInt() - 1
            - int(std::floor(0.5 * renderGraph.value(QStringLiteral("height")).toInt()));
    // The last column but one: inside the graph, away from its edge, and far from the label at the
    // left end of the line.
    const int lineX = renderGraph.value(QStringLiteral("x")).toInt() + renderGraph.value(QStringLiteral("width")).toInt() - 2;
    QVERIFY(near(image.pixel(lineX, lineY), budgetLineColor, 8));
    // Away from the overlay, the scene is untouched.
    QVERIFY(near(image.pixel(200, 250), QColor(QStringLiteral("#202020")), 2));
}

void TestPerfOverlay::budgetScale_data()
{
    // The default budget is covered by endToEnd(). These rows give one far below it and one far
    // above, so that a graph still scaled by the refresh rate would show bars of the wrong height.
    QTest::addColumn<double>("budget");
    // Most frames over it, and all of them within it.
    QTest::newRow("2 ms") << 2.0;
    // The graph's full height stands for 100 ms here and for 4 ms in the other row. The same
    // frames thus have to be drawn 25 times as low.
    QTest::newRow("50 ms") << 50.0;
}

// The render time graph follows the budget it is given: the line halfway up, twice the budget
// at the full height, frames over it in the warning colour.
void TestPerfOverlay::budgetScale()
{
    QFETCH(double, budget);
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    // The trivial method is chosen so that every frame has a time to draw, and 40 frames give the
    // graph enough bars for the heights to be compared.
    const Result run = runRunner({QStringLiteral("--timer-type"), QStringLiteral("trivial"), QStringLiteral("--frames"),
                                  QStringLiteral("40"), QStringLiteral("--budget"), QString::number(budget),
                                  QStringLiteral("--report"), report, QStringLiteral("--screenshot"), shot,
                                  scenes + QStringLiteral("/item.qml")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QJsonObject json = readJson(report);
    // The budget passes through the command line as text and comes back from the report as a
    // number, so the comparison covers its parsing too.
    QCOMPARE(json.value(QStringLiteral("frameBudgetMs")).toDouble(), budget);
    const QJsonObject graph = json.value(QStringLiteral("overlay")).toObject().value(QStringLiteral("renderTimeGraph")).toObject();
    const QImage image(shot);
    QVERIFY(!image.isNull());
    // The range is derived from the budget of this row and not read from the report. The pixels
    // are therefore judged by the rule and not by the program's own statement of it.
    const GraphCheck check = checkGraph(image, graph, 2 * budget, budget, renderTimeColor, warningColor);
    QVERIFY(check.ok);
    QVERIFY(check.barColumns > 0);
    const int height = graph.value(QStringLiteral("height")).toInt();
    // Row floor(0.5 * height) from the bottom, turned into an image row. For a graph at y = 30
    // with height 40 that is 30 + 39 - 20 = 49.
    const int lineY = graph.value(QStringLiteral("y")).toInt() + height - 1 - int(std::floor(0.5 * height));
    const int lineX = graph.value(QStringLiteral("x")).toInt() + graph.value(QStringLiteral("width")).toInt() - 2;
    QVERIFY(near(image.pixel(lineX, lineY), budgetLineColor, 8));
}

void TestPerfOverlay::windowRoot()
{
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    // Redrawn without pause: the window stands still.
    const Result run = runRunner({QStringLiteral("--continuous"), QStringLiteral("--timer-type"), QStringLiteral("trivial"), QStringLiteral("--frames"),
                                  QStringLiteral("20"), QStringLiteral("--report"), report, QStringLiteral("--screenshot"),
                                  shot, scenes + QStringLiteral("/window.qml")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    const QJsonObject json = readJson(report);
    QCOMPARE(json.value(QStringLiteral("frames")).toInt(), 20);
    const QImage image(shot);
    // The size is that of the scene's own window and differs from the 400 x 300 of item.qml. It
    // shows that the scene's Window was measured and not wrapped in another one.
    QCOMPARE(image.size(), QSize(420, 320));
    const QJsonObject overlay = json.value(QStringLiteral("overlay")).toObject();
    const GraphCheck render = checkGraph(image, overlay.value(QStringLiteral("renderTimeGraph")).toObject(),
                                         2 * json.value(QStringLiteral("frameBudgetMs")).toDouble(),
                                         json.value(QStringLiteral("frameBudgetMs")).toDouble(), renderTimeColor, warningColor);
    QVERIFY(render.ok);
    // One column fewer than the 20 frames is allowed, as in endToEnd(), where the ring begins with
    // an empty bar.
    QVERIFY(render.barColumns >= 19);
}

void TestPerfOverlay::pacing_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The warm-up expected when the command line gives none. It is compared with the report first,
    // since the statistics of the wrong rows would fail in ways that are harder to read.
    QTest::addColumn<int>("warmup");

    // The default warm-up, and half of a short run.
    QTest::newRow("default budget") << QStringList{QStringLiteral("--frames"), QStringLiteral("60")} << 10;
    QTest::newRow("own budget") << QStringList{QStringLiteral("--frames"), QStringLiteral("60"), QStringLiteral("--budget"), QStringLiteral("4.5")} << 10;
    // With 12 frames, a warm-up of 10 would leave two to judge, so half the run, 6, is expected.
    // The tiny budget of 0.25 ms makes practically every interval late, which exercises both
    // counters.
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
    // Redrawn without pause: the basic loop renders a frame it does not swap when a window's
    // exposure (another test's window on the display) comes between an update and its request.
    const Result run = runRunner(arguments + QStringList{QStringLiteral("--continuous"), QStringLiteral("--quiet"), QStringLiteral("--report"), report,
                                                         QStringLiteral("--log"), log, scenes + QStringLiteral("/item.qml")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QString header;
    const QVector<LogRow> rows = readLog(log, &header);
    const QJsonObject json = readJson(report);
    QCOMPARE(json.value(QStringLiteral("warmupFrames")).toInt(), warmup);

    // The budget is read back from the row's own arguments. indexOf() gives -1 where the option is
    // absent, and one refresh of the screen is expected in its place.
    const int budgetAt = arguments.indexOf(QStringLiteral("--budget"));
    const double refreshRate = json.value(QStringLiteral("refreshRateHz")).toDouble();
    // Has to come before the division below. An unknown rate reported as 0 would make the budget
    // infinite and leave no frame late.
    QVERIFY(refreshRate > 0);
    const double budget = budgetAt >= 0 ? arguments.at(budgetAt + 1).toDouble() : 1000.0 / refreshRate;
    QCOMPARE(json.value(QStringLiteral("frameBudgetMs")).toDouble(), budget);

    std::vector<double> intervals;
    int over = 0;
    int overTwice = 0;
    for (int i = warmup; i < rows.size(); ++i) {
        // Rows without an interval are left out of the counts as well as of the statistics, so
        // that the -1 is not averaged in as a time.
        if (rows[i].interval < 0)
            continue;
        const double ms = double(rows[i].interval) / 1e6;
        intervals.push_back(ms);
        // The comparisons add 0 or 1. The two counters overlap: with a budget of 4.5 ms, an
        // interval of 10 ms counts as over the budget and as over twice the budget, one of 6 ms
        // only as the former.
        over += ms > budget;
        overTwice += ms > 2 * budget;
    }
    // Only the last frame's swap may come after the run ended.
    QVERIFY2(int(intervals.size()) >= rows.size() - warmup - 1, qPrintable(QString::number(intervals.size())));
    const QJsonObject stats = json.value(QStringLiteral("frameIntervalMs")).toObject();
    // The count has to agree exactly before the extremes and percentiles mean anything, since one
    // interval more or less would shift their ranks.
    QCOMPARE(stats.value(QStringLiteral("count")).toInt(), int(intervals.size()));
    std::sort(intervals.begin(), intervals.end());
    QCOMPARE(stats.value(QStringLiteral("min")).toDouble(), intervals.front());
    QCOMPARE(stats.value(QStringLiteral("max")).toDouble(), intervals.back());
    // The same nearest rank as for the render times: of 50 intervals, rank ceil(49.5) = 50, which
    // is the longest one.
    QVERIFY(withinPrecision(stats.value(QStringLiteral("p99")), intervals[size_t(std::ceil(0.99 * intervals.size())) - 1],
                            json.value(QStringLiteral("percentilePrecision")).toDouble()));
    double sum = 0;
    for (double ms : intervals)
        sum += ms;
    // The frame rate is the number of intervals over their total time and not the mean of the
    // single rates. Intervals of 10 and 30 ms give 2 * 1000 / 40 = 50 fps, where averaging 100 and
    // 33.3 would give 66.7.
    QVERIFY(std::abs(json.value(QStringLiteral("fps")).toDouble() - intervals.size() * 1000.0 / sum) < 1e-6);
    QCOMPARE(json.value(QStringLiteral("framesOverBudget")).toInt(), over);
    QCOMPARE(json.value(QStringLiteral("longFrames")).toInt(), overTwice);
    // The swaps are the frames': their intervals add up to the time between the first and
    // the last, as the GUI thread saw the frames arrive, give or take a frame.
    const double span = rows.last().elapsedMs - rows[warmup].elapsedMs;
    // `sum` includes the interval that ends at the first measured frame, which the span does not,
    // and the frames are seen a little after their swaps. Three of the longest intervals and 50 ms
    // cover both.
    QVERIFY2(std::abs(sum - span) < 3 * intervals.back() + 50, qPrintable(QStringLiteral("%1 %2").arg(sum).arg(span)));
}

void TestPerfOverlay::summary_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("summaryOn"); // "stdout", "stderr" or "none"
    QTest::addColumn<QString>("written");   // the summary's last line, or empty for none

    QTest::newRow("nothing else asked") << QStringList{} << "stdout" << QString();
    // The @report is replaced in summary(), because the temporary directory does not exist yet
    // when the rows are made.
    QTest::newRow("beside a report file") << QStringList{QStringLiteral("--report"), QStringLiteral("@report")} << "stdout"
                                          << "report @report";
    // With --quiet neither stream may carry the summary. The other rows differ only in which
    // stream they expect it on.
    QTest::newRow("quiet") << QStringList{QStringLiteral("--quiet")} << "none" << QString();
    QTest::newRow("report on stdout") << QStringList{QStringLiteral("--report"), QStringLiteral("-")} << "stderr"
                                      << "report standard output";
}

// A person gets a few lines at the end of every run, which agree with the report.
void TestPerfOverlay::summary()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, summaryOn);
    QFETCH(QString, written);

    QTemporaryDir dir;
    // QFETCH makes local copies, so the replacement affects this row only. The argument and the
    // expected last line get the same path and can be compared as text.
    arguments.replaceInStrings(QStringLiteral("@report"), dir.filePath(QStringLiteral("report.json")));
    written.replace(QStringLiteral("@report"), dir.filePath(QStringLiteral("report.json")));
    // 30 frames less the default warm-up of 10 give the "20 frames measured after 10 warm-up
    // frames" that is looked for below. The options and the expected texts have to be changed
    // together.
    const Result run = runRunner(arguments + QStringList{QStringLiteral("--frames"), QStringLiteral("30"),
                                                         QStringLiteral("--timer-type"), QStringLiteral("trivial"),
                                                         scenes + QStringLiteral("/item.qml")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // In the rows without a report file this is an empty object, and the comparison of figures at
    // the end is skipped for them.
    QJsonObject json = readJson(dir.filePath(QStringLiteral("report.json")));
    // contains() on a list compares whole entries, so only the row that passes "-" by itself is
    // meant, not one whose options begin with a hyphen.
    if (arguments.contains(QStringLiteral("-"))) {
        QJsonParseError error;
        json = QJsonDocument::fromJson(run.out.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(run.out)); // nothing but the report
    }

    // From here on a single string is examined, whichever stream the row expects the summary on.
    // The wrong stream does not contain it and fails at the first part looked for.
    const QString stream = summaryOn == QLatin1String("stdout") ? run.out : summaryOn == QLatin1String("stderr") ? run.err : QString();
    // A few lines, the last thing printed.
    const QString text = stream.mid(stream.indexOf(QStringLiteral("perfoverlay: item.qml")));
    // Standard output has to be empty altogether. Standard error may still hold warnings, so there
    // only a text of the summary itself is excluded.
    if (summaryOn == QLatin1String("none")) {
        QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
        QVERIFY(!run.err.contains(QStringLiteral("frame rate")));
        return;
    }
    // The summary names the render loop. If the environment asks for one, its name has to be
    // there, otherwise just the words that follow the name are looked for.
    const QString loop = qEnvironmentVariable("QSG_RENDER_LOOP");
    for (const QString &part : {QStringLiteral("item.qml"), QStringLiteral("20 frames measured after 10 warm-up frames"),
                                QStringLiteral(" fps"), QStringLiteral("frame interval p99 "), QStringLiteral("ms budget"),
                                QStringLiteral("render time  median "), QStringLiteral("CPU + glFinish"),
                                QStringLiteral("CPU usage    "), loop.isEmpty() ? QStringLiteral("render loop") : loop + QStringLiteral(" render loop")})
        QVERIFY2(text.contains(part), qPrintable(part + QStringLiteral(" in:\n") + text));
    // The newline and the padding are part of the search text: each label has to begin its own
    // line, with its value in the same column as the others.
    for (const QString &part : {QStringLiteral("\n  late frames  "), QStringLiteral("\n  low fps      1 % low "),
                                QStringLiteral("\n  memory       ")})
        QVERIFY2(text.contains(part), qPrintable(part + QStringLiteral(" in:\n") + text));
    // How long it measured and why it ended, and where the outputs went.
    QVERIFY2(text.contains(QStringLiteral("\n  run          ")) && text.contains(QStringLiteral(" s measured; ended at its frame limit\n")),
             qPrintable(text));
    if (written.isEmpty())
        QVERIFY2(!text.contains(QStringLiteral("written")), qPrintable(text));
    else
        QVERIFY2(text.endsWith(QStringLiteral("\n  written      ") + written + QLatin1Char('\n')), qPrintable(text));
    // The text runs from the summary's first line to the end of the stream, so this counts its
    // lines and also shows that nothing was printed after them. The ninth is the one about the
    // files written.
    QCOMPARE(text.count(QLatin1Char('\n')), written.isEmpty() ? 8 : 9);
    // Standard error is no terminal here: no line follows the run.
    QVERIFY2(!run.err.contains(QStringLiteral("Ctrl+C to stop")), qPrintable(run.err));
    if (!json.isEmpty()) {
        // The report holds the full number and the summary a rounded one, so the report's value is
        // formatted the same way, with two decimals for the median and one for the frame rate.
        const QString median = QString::number(json.value(QStringLiteral("renderTimeMs")).toObject().value(QStringLiteral("median")).toDouble(), 'f', 2);
        QVERIFY2(text.contains(QStringLiteral("median ") + median + QStringLiteral(" ms")), qPrintable(text));
        QVERIFY2(text.contains(QString::number(json.value(QStringLiteral("fps")).toDouble(), 'f', 1) + QStringLiteral(" fps")), qPrintable(text));
    }
}

// Counts of one read as one, and a run with no CPU sample says so rather than "n/a of 15 CPUs".
void TestPerfOverlay::summaryOfOneFrame()
{
    // Each option produces one of the rare texts: two frames with one as warm-up leave a single
    // one, ten minutes between samples mean none is taken, and a budget of 0.001 ms makes the one
    // interval late.
    const Result run = runRunner({QStringLiteral("--frames"), QStringLiteral("2"), QStringLiteral("--warmup"), QStringLiteral("1"),
                                  QStringLiteral("--sampling-interval"), QStringLiteral("600000"), QStringLiteral("--budget"),
                                  QStringLiteral("0.001"), scenes + QStringLiteral("/item.qml")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(QStringLiteral("1 frame measured after 1 warm-up frame,")), qPrintable(run.out));
    // The budget is shown with one decimal, so 0.001 ms reads as 0.0 while the comparison uses the
    // exact value. The noun has to be singular as well.
    QVERIFY2(run.out.contains(QStringLiteral("; 1 frame interval over the 0.0 ms budget")), qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("CPU usage    not sampled")), qPrintable(run.out));
    QVERIFY2(!run.out.contains(QStringLiteral("n/a")), qPrintable(run.out));
}

void TestPerfOverlay::stages_data()
{
    QTest::addColumn<QStringList>("command");
    // Given only where the scene is built to be late for a known reason. stages() then also
    // demands several late frames, so that the cause named rests on more than one of them.
    QTest::addColumn<QString>("cause"); // what the summary names first for the late frames; empty: any

    // The delay lies in the GUI thread and not in rendering, so a summary that blamed the renderer
    // for every late frame would fail here.
    QTest::newRow("busy GUI thread") << QStringList{QStringLiteral("--duration"), QStringLiteral("3000"),
                                                    stageScenes + QStringLiteral("/blockinggui.qml")}
                                     << "GUI thread busy";
    // A software rasterizer draws when the frame is swapped unless something waits for it, as
    // the CPU + glFinish method does.
    QTest::newRow("heavy shader") << QStringList{QStringLiteral("--frames"), QStringLiteral("40"), QStringLiteral("--timer-type"),
                                                 QStringLiteral("trivial"), stageScenes + QStringLiteral("/heavyshader.qml")}
                                  << "render";
    // Long enough for two CPU samples after the warm-up, however fast the frames come.
    QTest::newRow("program") << QStringList{QStringLiteral("--duration"), QStringLiteral("2500"), QStringLiteral("--"),
                                            QStringLiteral(TVX_ATTACH_HOST), QStringLiteral("quick"), QStringLiteral("60000")}
                             << QString();
}

// Every frame's stages in the log, their statistics, the late frames' shares and the low frame
// rates in the report agree with each other, and the summary says where the late frames' time
// went; each CPU sample has the resident set, summed up in the report.
void TestPerfOverlay::stages()
{
    QFETCH(QStringList, command);
    QFETCH(QString, cause);

    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString log = dir.filePath(QStringLiteral("frames.csv"));
    // The options come before the command because that may contain a --, and everything after it
    // belongs to the program being run.
    const Result run = runRunner(QStringList{QStringLiteral("--sampling-interval"), QStringLiteral("200"), QStringLiteral("--report"),
                                             report, QStringLiteral("--log"), log}
                                 + command);
    const QJsonObject json = readJson(report);
    // Whether the run came to a proper end is read from the report itself, so the test goes on to
    // compare figures only where they describe a whole run.
    QVERIFY2(json.value(QStringLiteral("complete")).toBool(), qPrintable(run.err));
    QString header;
    const QVector<LogRow> rows = readLog(log, &header);
    QCOMPARE(header, logHeader);
    const int warmup = json.value(QStringLiteral("warmupFrames")).toInt();
    // The statistics below need frames after the warm-up. Ten is a floor that catches a run cut
    // short and not an expected number.
    QVERIFY2(rows.size() > warmup + 10, qPrintable(QString::number(rows.size())));
    const bool threaded = json.value(QStringLiteral("renderLoop")).toString() == QLatin1String("threaded");
    // An unset variable counts as not threaded here, so the test has to be run with the loop named
    // wherever Qt would choose the threaded one by itself.
    QCOMPARE(threaded, qEnvironmentVariable("QSG_RENDER_LOOP") == QLatin1String("threaded"));

    // The rendering side's stages follow each other between two swaps, and under the basic loop
    // the GUI thread's work and idling before them too. 2 ms for the two stamps of each swap.
    const QStringList sequential = threaded ? QStringList{QStringLiteral("sync"), QStringLiteral("render"), QStringLiteral("swap")}
                                            : QStringList{QStringLiteral("wait"), QStringLiteral("gui"), QStringLiteral("sync"),
                                                          QStringLiteral("render"), QStringLiteral("swap")};
    QStringList overlong;
    int staged = 0;
    // Starts at the second row, as the first has no swap before it and so no interval to hold its
    // stages.
    for (int i = 1; i < rows.size(); ++i) {
        const LogRow &row = rows[i];
        // A row without a render stage was not observed by stage. It is not counted as staged, and
        // the check after the loop limits how many there may be.
        if (row.stage(QStringLiteral("render")) < 0)
            continue;
        ++staged;
        qint64 sum = 0;
        for (const QString &stage : sequential)
            sum += std::max<qint64>(row.stage(stage), 0);
        // 2000000 ns are the 2 ms allowed. In an interval of 16 ms, stages that add up to 17.5 ms
        // still pass and 18.5 ms are reported. The loop collects all such frames, so that the
        // failure shows whether it is one or a pattern.
        if (row.interval >= 0 && sum > row.interval + 2000000)
            overlong << QStringLiteral("frame %1: interval %2 ns, stages %3 ns").arg(row.frame).arg(row.interval).arg(sum);
    }
    // The loop looks at one row fewer than the log has, so of those at most one may be without
    // stages.
    QVERIFY2(staged >= rows.size() - 2, qPrintable(QString::number(staged)));
    QVERIFY2(overlong.isEmpty(), qPrintable(overlong.join(QLatin1Char('\n'))));

    // The report's statistics of each stage are those of the log's frames after the warm-up.
    const auto median = [](std::vector<double> values) {
        // The values are taken by copy, so sorting does not disturb the caller's. There has to be
        // at least one: with none, n / 2 - 1 would wrap around. The check for an empty list before
        // the call sees to that.
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    };
    const QJsonObject stagesMs = json.value(QStringLiteral("stagesMs")).toObject();
    // Within the precision the report states; the tail means, too.
    const double precision = json.value(QStringLiteral("percentilePrecision")).toDouble();
    // The precision the report states is used as a tolerance below, so it is bounded first. A
    // report that stated a large one would otherwise pass with any figures.
    QVERIFY(precision > 0 && precision <= 0.001);
    // The stages every run has, whichever loop is used. The list is compared with the report's
    // keys, so a stage that appears without having been measured fails as much as one that is
    // absent.
    QStringList expected{QStringLiteral("gui"), QStringLiteral("polish"), QStringLiteral("sync"), QStringLiteral("render"),
                         QStringLiteral("swap"), QStringLiteral("wait")};
    if (threaded)
        expected << QStringLiteral("animations") << QStringLiteral("blocked");
    std::vector<double> gpu;
    for (int i = warmup; i < rows.size(); ++i) {
        // A timer query measures the GPU's part by itself, so only frames timed by one belong to
        // this stage. The trivial method's time covers CPU work too and must not be counted as the
        // GPU's.
        if ((rows[i].timerType == QLatin1String("arb") || rows[i].timerType == QLatin1String("ext")) && rows[i].renderTime > 0)
            gpu.push_back(double(rows[i].renderTime) / 1e6);
    }
    if (!gpu.empty())
        expected << QStringLiteral("gpu");
    // QJsonObject returns its keys in sorted order, so the list has to be sorted before the two
    // can be compared.
    expected.sort();
    QCOMPARE(stagesMs.keys(), expected);
    for (const QString &stage : expected) {
        // Starts as the GPU times, which come from the render time column. For the other stages
        // they are replaced by the stage's own column, which LogRow::stage() can look up.
        std::vector<double> values = gpu;
        if (stage != QLatin1String("gpu")) {
            values.clear();
            for (int i = warmup; i < rows.size(); ++i) {
                if (rows[i].stage(stage) >= 0)
                    values.push_back(double(rows[i].stage(stage)) / 1e6);
            }
        }
        const QJsonObject stats = stagesMs.value(stage).toObject();
        QCOMPARE(stats.value(QStringLiteral("count")).toInt(), int(values.size()));
        QVERIFY2(!values.empty(), qPrintable(stage));
        const double exact = median(values);
        // The small constant matters where a stage takes no measurable time: with a median of 0
        // the relative tolerance is 0 as well.
        QVERIFY2(std::abs(stats.value(QStringLiteral("median")).toDouble() - exact) <= precision * std::abs(exact) + 1e-9, qPrintable(stage));
    }

    // The low frame rates: 1000 over the mean of the slowest 1 % (0.1 %) of the intervals.
    std::vector<double> intervals;
    for (int i = warmup; i < rows.size(); ++i) {
        if (rows[i].interval >= 0)
            intervals.push_back(double(rows[i].interval) / 1e6);
    }
    // Sorted with the longest first, so that the slowest frames are the first n entries.
    std::sort(intervals.begin(), intervals.end(), std::greater<double>());
    for (const auto &low : {std::make_pair("onePercentLowFps", 1.0), std::make_pair("pointOnePercentLowFps", 0.1)}) {
        // Rounded up and at least 1: of 250 intervals, the slowest 1 % are ceil(2.5) = 3 and the
        // slowest 0.1 % are ceil(0.25) = 1. A short run therefore bases its 0.1 % figure on its
        // single longest interval.
        const size_t n = std::max<size_t>(1, size_t(std::ceil(low.second / 100 * double(intervals.size()))));
        double sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum += intervals[i];
        const double fps = json.value(QLatin1String(low.first)).toDouble();
        // 1000 * n / sum is 1000 over the mean of those n intervals. Intervals of 40, 30 and 30 ms
        // give 3000 / 100 = 30 fps.
        QVERIFY2(std::abs(fps - 1000.0 * double(n) / sum) <= (precision + 1e-6) * fps, low.first);
    }

    // The late frames, by the budget the report counts against.
    const QJsonObject late = json.value(QStringLiteral("lateFrames")).toObject();
    QCOMPARE(late.value(QStringLiteral("budgetMs")).toDouble(), json.value(QStringLiteral("frameBudgetMs")).toDouble());
    const int lateCount = late.value(QStringLiteral("count")).toInt(-1);
    QVERIFY(lateCount >= 0);
    // Not an equality: the count may be lower than the number of intervals over the budget, but a
    // late frame that is not over the budget would be a contradiction.
    QVERIFY(lateCount <= json.value(QStringLiteral("framesOverBudget")).toInt());
    const QJsonObject share = late.value(QStringLiteral("share")).toObject();
    // The keys have to be there even if no frame was late. The list is in sorted order to match
    // QJsonObject, and the extra parentheses keep the macro from splitting it at its commas.
    QCOMPARE(share.keys(), (QStringList{QStringLiteral("gui"), QStringLiteral("render"), QStringLiteral("swap"), QStringLiteral("sync")}));
    // The shares divide up the time of the late frames, so they have to add up to 100 per cent.
    // Without late frames there is nothing to divide and their values are left open.
    if (lateCount > 0) {
        double total = 0;
        for (const QJsonValue &value : share)
            total += value.toDouble();
        QVERIFY2(std::abs(total - 100) < 1e-6, qPrintable(QString::number(total)));
    }

    // The resident set at each CPU sample; the report's figures are those after the warm-up.
    const QJsonObject samples = json.value(QStringLiteral("cpuSamples")).toObject();
    const QJsonArray resident = samples.value(QStringLiteral("residentBytes")).toArray();
    const QJsonArray frameCounts = samples.value(QStringLiteral("frameCount")).toArray();
    // The arrays of cpuSamples run in parallel, one entry for each sample. That has to hold before
    // the same index is used in two of them below.
    QCOMPARE(resident.size(), samples.value(QStringLiteral("percent")).toArray().size());
    std::vector<double> measured;
    for (int i = 0; i < resident.size(); ++i) {
        // A megabyte is far less than a process with a window needs. The floor catches a figure
        // reported in pages or kilobytes, and a 0 for a failed reading.
        QVERIFY2(resident.at(i).toDouble() > 1e6, qPrintable(QString::number(resident.at(i).toDouble())));
        // Samples are assigned by the number of frames drawn when they were taken. With a warm-up
        // of 10, one taken at 9 frames is left out and one taken at 10 is the first that counts.
        if (frameCounts.at(i).toInt() >= warmup)
            measured.push_back(resident.at(i).toDouble());
    }
    // Two are needed for the start and the end to be different samples and for a growth between
    // them to exist.
    QVERIFY2(measured.size() >= 2, qPrintable(QString::number(measured.size())));
    const QJsonObject memory = json.value(QStringLiteral("residentSet")).toObject();
    QCOMPARE(memory.value(QStringLiteral("startBytes")).toDouble(), measured.front());
    QCOMPARE(memory.value(QStringLiteral("endBytes")).toDouble(), measured.back());
    QCOMPARE(memory.value(QStringLiteral("peakBytes")).toDouble(), *std::max_element(measured.begin(), measured.end()));
    const double growth = memory.value(QStringLiteral("growthBytesPerMinute")).toDouble();
    // Only the direction is compared, as the rate depends on times that are not used here. If the
    // first and last sample are equal, both sides are false and the growth may not be positive.
    QCOMPARE(growth > 0, measured.back() > measured.front());

    // The summary: where the late frames' time went, the low frame rates, the memory.
    const QString text = run.out + run.err;
    // The dot does not match a newline, so the capture is the rest of this one line.
    const QRegularExpressionMatch lateLine = QRegularExpression(QStringLiteral("\n  late frames  (.*)\n")).match(text);
    QVERIFY2(lateLine.hasMatch(), qPrintable(text));
    if (!cause.isEmpty()) {
        QVERIFY2(lateCount >= 3, qPrintable(QString::number(lateCount)));
        // The line has to name the expected cause first, right after the count, since later
        // entries may name other stages with smaller shares.
        QVERIFY2(lateLine.captured(1).startsWith(QStringLiteral("%1 (work over the budget): %2 ").arg(lateCount).arg(cause)),
                 qPrintable(lateLine.captured(0)));
    }
    // arg() replaces only a per cent sign that is followed by a digit, so the signs in "1 % low"
    // stay as text while %1 and %2 are filled in.
    const QString lows = QStringLiteral("  low fps      1 % low %1 fps, 0.1 % low %2 fps\n")
                                 .arg(json.value(QStringLiteral("onePercentLowFps")).toDouble(), 0, 'f', 1)
                                 .arg(json.value(QStringLiteral("pointOnePercentLowFps")).toDouble(), 0, 'f', 1);
    QVERIFY2(text.contains(lows), qPrintable(lows + QStringLiteral(" in:\n") + text));
    // In megabytes of 1000000 bytes without decimals, as the summary rounds them. The first figure
    // is the last sample, the resident set at the end of the run.
    const QString memoryLine = QStringLiteral("  memory       %1 MB resident, peak %2 MB, ")
                                       .arg(measured.back() / 1e6, 0, 'f', 0)
                                       .arg(memory.value(QStringLiteral("peakBytes")).toDouble() / 1e6, 0, 'f', 0);
    QVERIFY2(text.contains(memoryLine), qPrintable(memoryLine + QStringLiteral(" in:\n") + text));
}

void TestPerfOverlay::methodInForce_data()
{
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("inForce");
    QTest::addColumn<bool>("warned");

    // On Mesa's llvmpipe, where these tests run; a method the context lacks (as Mesa's
    // overrides make it) is not set up, and nothing is warned of.
    const bool arb = qEnvironmentVariable("MESA_GL_VERSION_OVERRIDE") != QLatin1String("2.1");
    // Found out from the same variable the child inherits, so the table follows the configuration
    // the tests are run in.
    const bool ext = !qEnvironmentVariable("MESA_EXTENSION_OVERRIDE").contains(QStringLiteral("-GL_EXT_timer_query"));
    // On a software rasterizer the automatic choice falls on the trivial method, without a
    // warning, since the user did not ask for anything else.
    QTest::newRow("automatic") << "automatic" << "trivial" << false;
    QTest::newRow("trivial") << "trivial" << "trivial" << false;
    // A context with the extension uses it and warns. One without it falls back to trivial and is
    // silent, so `warned` has the same value as the availability.
    QTest::newRow("arb") << "arb" << (arb ? "arb" : "trivial") << arb;
    QTest::newRow("ext") << "ext" << (ext ? "ext" : "trivial") << ext;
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
    // The automatic row leaves the option out, so it tests the default and not a value that has to
    // be spelled out.
    if (requested != QLatin1String("automatic"))
        arguments << QStringLiteral("--timer-type") << requested;
    const Result run = runRunner(arguments);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    const QJsonObject json = readJson(report);
    QCOMPARE(json.value(QStringLiteral("timerType")).toString(), requested);
    QCOMPARE(json.value(QStringLiteral("timerTypeInForce")).toString(), inForce);
    const QJsonObject byType = json.value(QStringLiteral("framesByTimerType")).toObject();
    // A single key shows that the method did not change among the measured frames.
    QCOMPARE(byType.keys(), QStringList{inForce});
    // The 30 frames less the default warm-up of 10.
    QCOMPARE(byType.value(inForce).toInt(), 20);
    QString header;
    const QVector<LogRow> rows = readLog(log, &header);
    QCOMPARE(rows.size(), 30);
    // Starts after the warm-up, matching the frames that framesByTimerType counts. Rows before it
    // are not compared.
    for (int i = 10; i < rows.size(); ++i)
        QCOMPARE(rows[i].timerType, inForce);

    const QStringList warnings = run.err.split(QLatin1Char('\n')).filter(QStringLiteral("warning"));
    // The number matters as well as the text: a warning repeated for each frame would fail here.
    QCOMPARE(warnings.size(), warned ? 1 : 0);
    if (warned) {
        QVERIFY2(warnings.first().startsWith(QStringLiteral("perfoverlay: warning: llvmpipe")), qPrintable(warnings.first()));
        QVERIFY(warnings.first().contains(QStringLiteral("--timer-type trivial")));
    }
    // Three cases: an automatic choice says so, a method that could not be had is named next to
    // the one used in its place, and for a method that was granted just the word before its name
    // is looked for.
    QString method = QStringLiteral("by ");
    if (requested == QLatin1String("automatic"))
        method = QStringLiteral("by CPU + glFinish (automatic)");
    else if (requested != inForce)
        method = QStringLiteral("by CPU + glFinish (%1 asked for: not available here)")
                         .arg(requested == QLatin1String("arb") ? QStringLiteral("ARB timer query") : QStringLiteral("EXT timer query"));
    QVERIFY2(run.out.contains(method), qPrintable(run.out));
}

void TestPerfOverlay::stagesShown_data()
{
    // The two rows differ in one option only, so the difference in the same area of the screenshot
    // is due to it.
    QTest::addColumn<bool>("stages");
    QTest::newRow("--stages") << true;
    QTest::newRow("default") << false;
}

// --stages draws the stacked stages below the CPU graph, in the stages' colours; without it,
// the scene shows there.
void TestPerfOverlay::stagesShown()
{
    QFETCH(bool, stages);
    QTemporaryDir dir;
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    // The wide scene is used because the overlay takes its full layout there. In a narrow window
    // it is compact, as corner() checks, and the coordinates below would not apply.
    QStringList arguments{QStringLiteral("--timer-type"), QStringLiteral("trivial"), QStringLiteral("--frames"), QStringLiteral("40"),
                          QStringLiteral("--screenshot"), shot, QStringLiteral("--quiet"), scenes + QStringLiteral("/wide.qml")};
    // Put in front, as the list already ends with the scene.
    if (stages)
        arguments.prepend(QStringLiteral("--stages"));
    const Result run = runRunner(arguments);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QImage image(shot);
    QVERIFY(!image.isNull());
    // The overlay's full layout, 8 px in: its third row (below the 118 px it has without).
    const QColor colours[] = {QColor(QStringLiteral("#af52de")), QColor(QStringLiteral("#ff9500")), QColor(QStringLiteral("#4cd964")),
                              QColor(QStringLiteral("#5ac8fa"))};
    int stagePixels = 0;
    int scenePixels = 0;
    // The area examined is 37 rows of 184 columns, 6808 pixels. It belongs to the layout of the
    // overlay, so a change in the height of its rows has to be followed here.
    for (int y = 128; y < 165; ++y) {
        for (int x = 16; x < 200; ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Counts the pixels in the scene's plain grey, to be compared with the size of the
            // whole area in the row without the option.
            scenePixels += near(pixel, QColor(QStringLiteral("#202020")), 2);
            for (const QColor &colour : colours)
                stagePixels += near(pixel, colour, 2);
        }
    }
    if (stages) {
        // Bars as tall as the frames' stages, which a light scene keeps low: a few dozen pixels
        // of a band where, without the graph, there are none.
        QVERIFY2(stagePixels > 10, qPrintable(QStringLiteral("%1 pixels in the stages' colours").arg(stagePixels)));
    } else {
        // Without the graph not one pixel may have a stage's colour, and all 6808 have to be the
        // scene's. Together they show that the overlay ends above this area.
        QCOMPARE(stagePixels, 0);
        QCOMPARE(scenePixels, (165 - 128) * (200 - 16));
    }
}

void TestPerfOverlay::corner_data()
{
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QString>("corner");
    QTest::addColumn<bool>("compact");

    // Four corners with three sizes of window give twelve rows. The overlay is expected in its
    // full layout in the widest scene only.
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
    // The corner is tested with few frames, as the layout and not the timing is of interest.
    // Twelve still give the report and the screenshot a finished overlay.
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
    // The report's own statement that the overlay fits. The distances below check the same from
    // the coordinates, so the two cannot disagree unnoticed.
    QCOMPARE(overlay.value(QStringLiteral("inWindow")).toBool(), true);
    QCOMPARE(overlay.value(QStringLiteral("compact")).toBool(), compact);
    // Measured from whichever edge the corner touches. In a window 400 wide, an overlay 150 wide
    // in a right-hand corner has to be at x = 242, since 400 - 242 - 150 = 8.
    QCOMPARE(corner.endsWith(QLatin1String("left")) ? x : image.width() - x - width, 8.0);
    QCOMPARE(corner.startsWith(QLatin1String("top")) ? y : image.height() - y - height, 8.0);
    // The background is drawn there; the opposite corner shows the scene.
    const QColor background(QStringLiteral("#202020"));
    // Points just inside two opposite corners of the overlay must not show the scene's grey. That
    // ties the reported rectangle to what was really drawn.
    QVERIFY(!near(image.pixel(int(x + width) - 3, int(y + height) - 3), background, 3));
    QVERIFY(!near(image.pixel(int(x) + 2, int(y) + 2), background, 3));
    // For a corner at the left the point is at the right edge of the window, and for one at the
    // top it is at the bottom, so it lies as far from the overlay as possible.
    QVERIFY(near(image.pixel(corner.endsWith(QLatin1String("left")) ? image.width() - 2 : 1,
                             corner.startsWith(QLatin1String("top")) ? image.height() - 2 : 1), background, 2));
}

void TestPerfOverlay::sceneForms_data()
{
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("window"); // the title of the window measured among the scene's own

    // This column holds a URL in the first row and plain paths in the others. The test below has
    // to cope with both.
    QTest::newRow("file: URL") << QUrl::fromLocalFile(scenes + QStringLiteral("/item.qml")).toString() << QSize(400, 300) << QString();
    // Each scene with several windows gives the one to be measured its own title and size, so a
    // wrong choice shows in the report as well as in the screenshot.
    QTest::newRow("QtObject making windows") << scenes + QStringLiteral("/windows.qml") << QSize(360, 260) << "shown window";
    QTest::newRow("splash screen first") << scenes + QStringLiteral("/splash.qml") << QSize(380, 280) << "main window";
    QTest::newRow("small frameless window first") << scenes + QStringLiteral("/framelesssplash.qml") << QSize(380, 280) << "main window";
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
    // A plain path has no scheme and is therefore not a local file URL, which leads to the second
    // branch. Either way the report has to give the absolute path and not the URL.
    const QUrl url(scene);
    QCOMPARE(json.value(QStringLiteral("target")).toString(), url.isLocalFile() ? url.toLocalFile() : QFileInfo(scene).absoluteFilePath());
    const QImage image(shot);
    QCOMPARE(image.size(), size);
    const QJsonObject overlay = json.value(QStringLiteral("overlay")).toObject();
    const GraphCheck render = checkGraph(image, overlay.value(QStringLiteral("renderTimeGraph")).toObject(),
                                         2 * json.value(QStringLiteral("frameBudgetMs")).toDouble(),
                                         json.value(QStringLiteral("frameBudgetMs")).toDouble(), renderTimeColor, warningColor);
    QVERIFY(render.ok);
    const QJsonObject measured = json.value(QStringLiteral("window")).toObject();
    // A scene with a single window has no choice to report, so the object has to be absent or
    // empty, and there is nothing further to compare.
    if (window.isEmpty()) {
        QVERIFY(measured.isEmpty());
        return;
    }
    QCOMPARE(measured.value(QStringLiteral("title")).toString(), window);
    // The number of windows to choose from. Both belong to the scene, also the one that was passed
    // over.
    QCOMPARE(measured.value(QStringLiteral("of")).toInt(), 2);
    QVERIFY2(run.out.contains(QStringLiteral("window       \"%1\"").arg(window)), qPrintable(run.out));
}

void TestPerfOverlay::screenshotFormats_data()
{
    QTest::addColumn<QString>("suffix");
    // The first bytes of a file in each format. They show that the content has the format of the
    // suffix and was not written as PNG under another name.
    QTest::addColumn<QByteArray>("magic");

    QTest::newRow("png") << "png" << QByteArray("\x89PNG");
    QTest::newRow("jpg") << "jpg" << QByteArray("\xff\xd8\xff");
    // The suffix is understood without regard to case, and the long form means the same format as
    // "jpg", so the same first bytes are expected.
    QTest::newRow("JPEG in capitals") << "JPEG" << QByteArray("\xff\xd8\xff");
    QTest::newRow("bmp") << "bmp" << QByteArray("BM");
    // A device takes any output, as it does the report and the log.
    QTest::newRow("/dev/null") << "" << QByteArray();
}

// The screenshot is written in the format its name's suffix names.
void TestPerfOverlay::screenshotFormats()
{
    QFETCH(QString, suffix);
    QFETCH(QByteArray, magic);

    QTemporaryDir dir;
    // An empty suffix stands for the device row. The other rows write to a new file in the
    // temporary directory, which is removed at the end.
    const QString shot = suffix.isEmpty() ? QStringLiteral("/dev/null") : dir.filePath(QStringLiteral("shot.") + suffix);
    const Result run = runRunner({QStringLiteral("--quiet"), QStringLiteral("--frames"), QStringLiteral("3"),
                                  QStringLiteral("--screenshot"), shot, scenes + QStringLiteral("/item.qml")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // Nothing can be read back from /dev/null. For that row it is enough that the run accepted a
    // name without a suffix and ended with 0.
    if (suffix.isEmpty())
        return;
    QFile file(shot);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(magic.size()), magic);
    file.close();
    // Reading the image back shows that the file is complete, which the first bytes alone do not.
    QCOMPARE(QImage(shot).size(), QSize(400, 300));
}

void TestPerfOverlay::agreesWithQtsRenderTiming_data()
{
    QTest::addColumn<QString>("timerType");
    QTest::addColumn<bool>("agrees");

    // An empty name means that no option is passed, so this row tests whichever method the runner
    // chooses.
    QTest::newRow("default method") << QString() << true;
    // The timestamp queries: no read of theirs waits for the rasterizer, so Qt's render stage
    // holds none of its work (a blocking read put it there), whatever the queries report.
    QTest::newRow("timestamp queries") << "arb" << false;
}

// Qt's own render timing log, frame by frame, against the runner's log for a scene that takes
// the renderer several milliseconds: the default method, whose glFinish waits for the
// rasterizer inside the render stage, agrees within Qt's 1 ms resolution.
void TestPerfOverlay::agreesWithQtsRenderTiming()
{
    QFETCH(QString, timerType);
    QFETCH(bool, agrees);

    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("frames.csv"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Makes Qt Quick log the time of each frame on standard error, which is read from the same
    // run. Two separate runs could not be compared frame by frame.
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
        // Both the total and the render stage have to be 0 for a line to be dropped as an empty
        // pass. Keeping such lines would shift all the frames after them by one against the log.
        if (match.captured(1) == QLatin1String("0") && match.captured(3) == QLatin1String("0"))
            continue;
        qtRenderMs.append(match.captured(3).toInt());
    }
    QString header;
    const QVector<LogRow> rows = readLog(log, &header);
    // The exact count is needed because the two logs are paired by position below.
    QCOMPARE(rows.size(), 80);
    // Under the threaded loop Qt may render a frame or two past the runner's last.
    QVERIFY2(qtRenderMs.size() >= rows.size() && qtRenderMs.size() <= rows.size() + 4,
             qPrintable(QStringLiteral("%1 frames in Qt's log").arg(qtRenderMs.size())));

    int compared = 0;
    int agreeing = 0;
    int unwaited = 0;
    QStringList pairs;
    // Frame i of one log is compared with frame i of the other. The first ten are left out, as a
    // warm-up.
    for (int i = 10; i < rows.size(); ++i) {
        const double ms = double(rows[i].renderTime) / 1e6;
        ++compared;
        // Qt truncates to whole milliseconds and the two clocks do not cover quite the same span,
        // so its 12 accepts the runner's times from 11.0 to 13.0 ms.
        agreeing += ms >= qtRenderMs[i] - 1 && ms <= qtRenderMs[i] + 1;
        // Counts frames for which Qt saw almost no rendering time. A method that waits for the
        // rasterizer inside the render stage would leave few of them in this scene.
        unwaited += qtRenderMs[i] <= 1;
        pairs << QStringLiteral("%1/%2").arg(ms, 0, 'f', 2).arg(qtRenderMs[i]);
    }
    // 70 of the 80 frames are compared. The default method needs at least 63 of them to agree,
    // which leaves room for frames disturbed by other work on the machine. For the queries, 35
    // with a short render stage are enough.
    const double share = double(agreeing) / compared;
    qInfo("%d of %d frames agree with Qt's log, %d with a render stage of 1 ms or less (runner/Qt ms): %s", agreeing, compared,
          unwaited, qPrintable(pairs.mid(0, 12).join(QLatin1Char(' '))));
    if (agrees)
        QVERIFY2(share >= 0.9, qPrintable(pairs.join(QLatin1Char(' '))));
    else
        QVERIFY2(unwaited >= compared / 2, qPrintable(pairs.join(QLatin1Char(' '))));
}

void TestPerfOverlay::sameFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // A copy, so that a runner that failed to notice the clash would overwrite this file and not
    // the one the other tests use.
    const QString scene = m_files.filePath(QStringLiteral("scene.qml"));
    // The rows share the files made here, as the data function runs once before the first of them.
    // If one cannot be made the function returns, and no row runs on a false footing.
    QVERIFY(QFile::copy(scenes + QStringLiteral("/item.qml"), scene));
    QVERIFY(QFile::link(scene, m_files.filePath(QStringLiteral("link.qml"))));
    // QFile::link() makes symbolic links only, so the hard link needs the system call. It is a
    // second name for the same file that no cleaning up of paths can reveal: the files themselves
    // have to be compared.
    QVERIFY(::link(QFile::encodeName(scene).constData(), QFile::encodeName(m_files.filePath(QStringLiteral("hard.qml"))).constData()) == 0);
    // The directory has to exist for "sub/../same.out" to lead anywhere. That path and "same.out"
    // name one file in different words.
    QVERIFY(QDir(m_files.path()).mkdir(QStringLiteral("sub")));
    // No test creates this file. The clash has to be found from the names alone, before there is
    // anything on disk to compare.
    const QString out = m_files.filePath(QStringLiteral("same.out"));
    const QString png = m_files.filePath(QStringLiteral("a.png"));
    const QString r = QStringLiteral("--report");
    const QString l = QStringLiteral("--log");

    QTest::newRow("report and log") << QStringList{r, out, l, out, scene} << "--report and --log name the same file";
    QTest::newRow("screenshot and report") << QStringList{QStringLiteral("--screenshot"), png, r, png, scene}
                                           << "--screenshot and --report name the same file";
    // The options are given in the reverse order, yet the message names them in the same order as
    // in the first row.
    QTest::newRow("log and report, one through ..") << QStringList{l, out, r, m_files.filePath(QStringLiteral("sub/../same.out")), scene}
                                                    << "--report and --log name the same file";
    QTest::newRow("report on the scene") << QStringList{r, scene, scene} << "--report names the scene";
    QTest::newRow("log on a symlink to the scene") << QStringList{l, m_files.filePath(QStringLiteral("link.qml")), scene}
                                                   << "--log names the scene";
    QTest::newRow("report on a hard link to the scene") << QStringList{r, m_files.filePath(QStringLiteral("hard.qml")), scene}
                                                        << "--report names the scene";
    // Two outputs on standard output would run into each other, so this is refused like two
    // outputs to one file.
    QTest::newRow("report and log on standard output") << QStringList{r, QStringLiteral("-"), l, QStringLiteral("-"), scene}
                                                       << "cannot both write to standard output";
}

void TestPerfOverlay::sameFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    // Read from the original, which no row passes to the runner. The copy can then be compared
    // with it after each run.
    const QByteArray scene = readAll(scenes + QStringLiteral("/item.qml"));
    const Result result = runRunner(arguments);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    // A clash of names counts as a wrong command line, hence 2. It is decided before anything is
    // run.
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    // The runner was told to write over this file, by its own name or through a link. Its
    // unchanged content shows that the refusal came before an output was opened.
    QCOMPARE(readAll(m_files.filePath(QStringLiteral("scene.qml"))), scene);
    // Not even an empty file may be left, which checking an output by opening it would create.
    QVERIFY(!QFileInfo::exists(m_files.filePath(QStringLiteral("same.out"))));
    QVERIFY(!QFileInfo::exists(m_files.filePath(QStringLiteral("a.png"))));
}

namespace {

enum class Expect { Zero, Positive };

} // namespace

void TestPerfOverlay::interrupted_data()
{
    // Each row names a scene that prints a line when it reaches a certain point, the signals sent
    // there, and what has to come of it. Rows without signals rely on the --duration among their
    // options.
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("ready");      // what the scene prints at the moment to signal it
    QTest::addColumn<QVector<int>>("signalNumbers");
    QTest::addColumn<int>("exitCode");       // -1: 0 with the screenshot, or 1 without it
    QTest::addColumn<QString>("endReason");
    QTest::addColumn<int>("frames");         // -1: any number
    QTest::addColumn<bool>("forced");

    // The scenes print these lines themselves. Changing the text in a scene without changing it
    // here leaves the test waiting until its timeout.
    const QString starting = QStringLiteral("scene: starting");
    const QString running = QStringLiteral("scene: running");
    // Short enough to run out while the start-up is still blocked. The row for a block in mid-run
    // uses 3000 ms, so that the scene gets as far as running before its time is up.
    const QStringList duration{QStringLiteral("--duration"), QStringLiteral("300")};
    // Clean ends: everything measured is written.
    QTest::newRow("SIGTERM during start-up") << "startup.qml" << QStringList() << starting << QVector<int>{SIGTERM} << 1
                                             << "SIGTERM" << 0 << false;
    QTest::newRow("SIGINT before the first frame") << "firstframe.qml" << QStringList() << "scene: shown"
                                                   << QVector<int>{SIGINT} << -1 << "SIGINT" << -1 << false;
    // Frames have been shown at this point, so the screenshot can be taken and the code is 0.
    // During start-up there is no picture yet, and the same kind of signal gives 1.
    QTest::newRow("SIGINT mid-run") << "Ticking.qml" << QStringList() << running << QVector<int>{SIGINT} << 0 << "SIGINT" << 1 << false;
    // A GUI thread that never returns: ended by force, with an incomplete report.
    QTest::newRow("SIGTERM, blocked mid-run") << "blocking.qml" << QStringList() << running << QVector<int>{SIGTERM} << 3
                                              << "SIGTERM" << 1 << true;
    // The second signal is what is tested: it cuts short the time a blocked scene is otherwise
    // given to stop.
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
    // The word is shorter than any real output and valid in none of the formats. A file that still
    // holds it was certainly not written.
    for (const QString &path : {report, log, shot})
        QVERIFY(writeFile(path, "old"));

    // Redrawn without pause: the scenes stand still, and a run of few frames would say so.
    LiveRun run(options + QStringList{QStringLiteral("--continuous"), QStringLiteral("--report"), report, QStringLiteral("--log"), log,
                                      QStringLiteral("--screenshot"), shot, scenes + QLatin1Char('/') + scene});
    // The signal has to arrive at a known stage of the run, and a fixed delay would miss it on a
    // slow machine. The time is measured from here as well.
    QVERIFY2(run.waitFor(ready), qPrintable(run.output()));
    QElapsedTimer sinceReady;
    sinceReady.start();
    // Signals of the same kind are not queued: a second one sent while the first is pending is
    // lost. The pause lets the first be taken up, so that the runner sees two.
    for (int i = 0; i < signalNumbers.size(); ++i) {
        if (i > 0)
            QTest::qWait(200);
        QVERIFY2(run.signal(signalNumbers[i]), qPrintable(run.output()));
    }
    QVERIFY2(run.finish(), qPrintable(run.output()));
    // Contains the 200 ms between two signals, which is why the limit for that case is written as
    // 200 + 2000.
    const qint64 endedAfter = sinceReady.elapsed();
    QVERIFY2(!run.crashed(), qPrintable(run.output()));

    const QJsonObject json = readJson(report);
    // A report is written in every row, even where the run is ended by force, so an empty object
    // is a failure in all of them.
    QVERIFY2(!json.isEmpty(), qPrintable(run.output()));
    QCOMPARE(json.value(QStringLiteral("endReason")).toString(), endReason);
    QCOMPARE(json.value(QStringLiteral("complete")).toBool(), !forced);
    const int measured = json.value(QStringLiteral("frames")).toInt(-1);
    // 0 demands that no frame was counted and a positive number that some were, whichever number
    // it is. With -1 neither test applies, as the signal may fall on either side of the first
    // frame.
    if (frames == 0)
        QCOMPARE(measured, 0);
    else if (frames > 0)
        QVERIFY2(measured > 0, qPrintable(QString::number(measured)));

    if (forced) {
        // 3 stands for a run ended by force, apart from 0 for a clean end and 1 for an output that
        // could not be written.
        QVERIFY2(run.exitCode() == exitCode, qPrintable(run.output()));
        if (signalNumbers.size() > 1) {
            QVERIFY2(run.output().contains(QStringLiteral("a second %1; ending at once").arg(endReason)), qPrintable(run.output()));
            QVERIFY2(endedAfter < 200 + 2000, qPrintable(QString::number(endedAfter))); // at once, not after the grace
        } else {
            QVERIFY2(run.output().contains(QStringLiteral("did not stop within 3000 ms")), qPrintable(run.output()));
            // A little less than the 3000 ms named in the message, as the clock here starts when
            // the test has read the scene's line, some time after it was printed.
            QVERIFY2(endedAfter >= 2900, qPrintable(QString::number(endedAfter)));
        }
        // What only the blocked thread could write stays as it was.
        QCOMPARE(readAll(log), QByteArray("old"));
        // The picture needs the thread that is blocked, so the old file has to survive. The report
        // is the one output that has been replaced at this point.
        QCOMPARE(readAll(shot), QByteArray("old"));
        return;
    }

    QString header;
    // A run that ended cleanly has written its log, with as many rows as the report counts frames.
    // `measured` may be 0, and the log is then just its header.
    QCOMPARE(readLog(log, &header).size(), measured);
    QVERIFY(header.startsWith(QStringLiteral("frame,elapsed_ms,render_time_ns")));
    const int code = run.exitCode();
    // Where the outcome depends on timing, 0 and 1 are both accepted here. Which of them is right
    // is decided below, by whether the screenshot was written.
    if (exitCode >= 0)
        QVERIFY2(code == exitCode, qPrintable(run.output()));
    else
        QVERIFY2(code == 0 || code == 1, qPrintable(run.output()));
    // The summary is printed only if there was something to sum up, so its text is checked only
    // where it appears.
    if (run.output().contains(QStringLiteral("frames measured after"))) {
        const QString said = endReason == QLatin1String("SIGINT") ? QStringLiteral("interrupted (SIGINT, Ctrl+C)") : QStringLiteral("terminated (SIGTERM)");
        QVERIFY2(run.output().contains(QStringLiteral(" s measured; ") + said + QLatin1Char('\n')), qPrintable(run.output()));
        // What could not be grabbed is not said to be written.
        QCOMPARE(run.output().contains(QStringLiteral("screenshot ") + shot), code == 0);
    }
    // The code and the file have to tell the same story: with 0 there is a picture of the window,
    // otherwise a message says why there is none and the old file is untouched.
    if (code == 0) {
        QCOMPARE(QImage(shot).size(), QSize(400, 300));
    } else {
        // Nothing was on screen to grab.
        QVERIFY2(run.output().contains(shot + QStringLiteral(" not written: the run ended with no frame on screen")),
                 qPrintable(run.output()));
        QCOMPARE(readAll(shot), QByteArray("old"));
    }
}

namespace {

// Started as a script's background job is: with SIGINT and SIGTERM ignored, if asked.
class BackgroundProcess : public QProcess
{
public:
    // Has to be set before start(), as it is read in the child while the process is being started.
    bool ignoresEndSignals = false;

protected:
    // QProcess calls this in the child, after the fork and before the program is loaded. An
    // ignored signal stays ignored across the exec, so the runner begins in the state a background
    // job would give it. The test process itself is not affected.
    void setupChildProcess() override
    {
        if (ignoresEndSignals) {
            ::signal(SIGINT, SIG_IGN);
            ::signal(SIGTERM, SIG_IGN);
        }
    }
};

// Reads the number from the process's status file, in which the line looks like "Threads:"
// followed by a tab and the number. It gives 0 if the process is gone or the line is not there,
// which a caller waiting for two threads treats as not yet.
int threadCount(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return 0;
}

} // namespace

void TestPerfOverlay::interruptedEarly_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("ignored");
    // Two signals, each with its default action and ignored, give four rows. The ignored ones can
    // pass only if the runner sets up its own handling and does not rely on what it inherited.
    for (int signalNumber : {SIGINT, SIGTERM}) {
        for (bool ignored : {false, true})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(signalNumber == SIGINT ? "SIGINT" : "SIGTERM",
                                                                  ignored ? "ignored when started" : "default action")))
                    << signalNumber << ignored;
    }
}

void TestPerfOverlay::interruptedEarly()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, ignored);

    // The signal comes as Qt starts up, long before a window: it ends the run all the same,
    // even in a process that was started with it ignored.
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    // Used in all four rows. With the flag off it behaves like a plain QProcess.
    BackgroundProcess process;
    process.ignoresEndSignals = ignored;
    // There is no limit among the arguments, so nothing but the signal can end the run.
    process.start(QStringLiteral(TVX_PERFOVERLAY), {QStringLiteral("--report"), report, scenes + QStringLiteral("/item.qml")});
    QVERIFY(process.waitForStarted());
    const qint64 pid = process.processId();
    QVERIFY(pid > 0);
    // Its first thread beside the main one: main() has begun, Qt's start-up with it.
    QElapsedTimer clock;
    clock.start();
    // Looked at every 100 microseconds, because the interesting time is short: the signal should
    // fall into the start-up and not after it. The 30 seconds end the wait if no second thread
    // ever appears.
    while (threadCount(pid) < 2 && process.state() == QProcess::Running && clock.elapsed() < 30000)
        QThread::usleep(100);
    // Without this the signal might go to a process that has already ended, and the failure would
    // look like a lost signal.
    QCOMPARE(process.state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(pid), signalNumber), 0);
    // The run has no limit of its own, so a timeout means that the signal had no effect.
    QVERIFY2(process.waitForFinished(20000), "the signal was lost");
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // Nothing measured: it says so, unless an output could not be written.
    QVERIFY2(process.exitCode() == 4 || process.exitCode() == 1, qPrintable(err));
    // The report exists even though no window did, and gives the signal as the reason.
    QCOMPARE(readJson(report).value(QStringLiteral("endReason")).toString(),
             QString::fromLatin1(signalNumber == SIGINT ? "SIGINT" : "SIGTERM"));
}

void TestPerfOverlay::interruptedWhileWriting()
{
    // A second Ctrl+C as soon as the first output is in place: the others follow it before the
    // run ends, at once and with the exit code it decided.
    QTemporaryDir dir;
    // Three outputs are requested so that there are some left to write after the first one has
    // appeared.
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString log = dir.filePath(QStringLiteral("frames.csv"));
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    for (const QString &path : {report, log, shot})
        QVERIFY(writeFile(path, "old"));
    // The system calls below need the name in the file system's encoding and not as a QString.
    const QByteArray first = QFile::encodeName(shot); // the first put in place
    // The inode number identifies the old file. When a finished output is renamed into place, the
    // path leads to a different inode, which shows the moment of replacement without reading the
    // content.
    struct stat old = {};
    QCOMPARE(::stat(first.constData(), &old), 0);

    LiveRun run({QStringLiteral("--continuous"), QStringLiteral("--report"), report, QStringLiteral("--log"), log,
                 QStringLiteral("--screenshot"), shot, scenes + QStringLiteral("/Ticking.qml")});
    // Waits until frames are on screen, since the first output looked for is the screenshot, and
    // none is written without a frame.
    QVERIFY2(run.waitFor(QStringLiteral("scene: running")), qPrintable(run.output()));
    QVERIFY(run.signal(SIGINT));
    QElapsedTimer clock;
    clock.start();
    struct stat now = {};
    // Polls without a pause on purpose: the time between the first output and the last is very
    // short, and a sleep could miss it. A path that cannot be read for a moment counts as not yet
    // replaced. The clock bounds the loop.
    while ((::stat(first.constData(), &now) != 0 || now.st_ino == old.st_ino) && clock.elapsed() < 30000) {
    }
    // Tells apart the two ways out of the loop. After a timeout the inode is still the old one and
    // the test ends here, before the second signal.
    QVERIFY(now.st_ino != old.st_ino);
    // The result is not checked, as the run may be over by now. That is a valid outcome: all
    // outputs were then in place already.
    run.signal(SIGINT);
    QVERIFY2(run.finish(10000), qPrintable(run.output()));
    QVERIFY2(!run.crashed(), qPrintable(run.output()));
    // The code settled by the first signal. The second must not turn a run whose outputs are being
    // put in place into one ended by force, which would give 3.
    QVERIFY2(run.exitCode() == 0, qPrintable(run.output()));
    QVERIFY(readAll(report) != "old");
    QVERIFY(readAll(log) != "old");
    QCOMPARE(QImage(shot).size(), QSize(400, 300));
}

void TestPerfOverlay::endedByScene_data()
{
    QTest::addColumn<QString>("scene");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("endReason");
    // A null value and 0 mean different things here: null where the scene gave no exit code, 0
    // where it quit with one.
    QTest::addColumn<QJsonValue>("sceneExitCode"); // the report's exitCode
    QTest::addColumn<QString>("said");             // in the summary

    QTest::newRow("window hidden") << "hiding.qml" << 0 << "windowHidden" << QJsonValue() << "its window was hidden";
    QTest::newRow("window closed") << "closing.qml" << 0 << "windowClosed" << QJsonValue() << "its window was closed";
    QTest::newRow("Qt.quit()") << "quitting.qml" << 0 << "quit" << QJsonValue(0) << "the scene quit";
    // A code other than 0 that the scene chose becomes the runner's own exit code and is repeated
    // in the report.
    QTest::newRow("Qt.exit(4)") << "exiting.qml" << 4 << "quit" << QJsonValue(4) << "the scene called Qt.exit(4)";
}

void TestPerfOverlay::endedByScene()
{
    // The two codes are fetched apart because they differ for the rows with a window: the process
    // ends with 0 while the report holds null.
    QFETCH(QString, scene);
    QFETCH(int, exitCode);
    QFETCH(QString, endReason);
    QFETCH(QJsonValue, sceneExitCode);
    QFETCH(QString, said);

    // Far from the limits: the scene ends the run.
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString log = dir.filePath(QStringLiteral("frames.csv"));
    // Redrawn without pause: the scenes stand still until they end the run.
    const Result run = runRunner({QStringLiteral("--continuous"), QStringLiteral("--frames"), QStringLiteral("100000"), QStringLiteral("--duration"),
                                  QStringLiteral("30000"), QStringLiteral("--report"), report, QStringLiteral("--log"), log,
                                  scenes + QLatin1Char('/') + scene});
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
    // The run was ended by the scene but counts as complete, as its frames were all collected and
    // its outputs written.
    const QJsonObject json = readJson(report);
    QCOMPARE(json.value(QStringLiteral("endReason")).toString(), endReason);
    QCOMPARE(json.value(QStringLiteral("complete")).toBool(), true);
    // value() gives an undefined value for a key that is absent, which is not equal to null. The
    // key therefore has to be in the report even where the scene gave no code.
    QCOMPARE(json.value(QStringLiteral("exitCode")), sceneExitCode);
    const int frames = json.value(QStringLiteral("frames")).toInt();
    QVERIFY(frames > 0);
    QString header;
    QCOMPARE(readLog(log, &header).size(), frames);
    // The summary ends with why, and where the outputs went.
    static const QRegularExpression ending(QStringLiteral("\n  run          [0-9]+\\.[0-9] s measured; ([^\n]*)\n"
                                                          "  written      report ([^,]*), log ([^\n]*)\n$"));
    // The pattern is anchored at the end of the output, so these have to be its last two lines, in
    // this order. The report's name is captured up to the comma that separates it from the log's.
    const QRegularExpressionMatch match = ending.match(run.out);
    QVERIFY2(match.hasMatch(), qPrintable(run.out));
    QCOMPARE(match.captured(1), said);
    QCOMPARE(match.captured(2), report);
    QCOMPARE(match.captured(3), log);
}

void TestPerfOverlay::outputFailure_data()
{
    // A flat list of pairs, taken apart in steps of two by the test. Names are relative to its
    // temporary directory, which does not exist yet when the rows are made.
    QTest::addColumn<QStringList>("outputs");      // option, file name, ...; "-" for standard output
    QTest::addColumn<qint64>("fileSizeLimit");     // bytes, 0 for none
    QTest::addColumn<bool>("standardOutputFull");
    QTest::addColumn<QStringList>("messages");

    // With 300 frames the report takes about 6 KB, the log 27 KB and the screenshot 360 KB as BMP.
    const QString tooLarge = QStringLiteral(": File too large");
    // The limit of 1024 bytes lies well below the 6 KB of the report, so the write fails partway
    // through.
    QTest::newRow("report past the size limit")
            << QStringList{QStringLiteral("--report"), QStringLiteral("report.json")} << qint64(1024) << false
            << QStringList{QStringLiteral("report.json") + tooLarge};
    // 16384 bytes lie between the sizes of the two files, so the report alone could be written. It
    // still has to stay as it was: outputs are replaced together or not at all.
    QTest::newRow("log past the limit, report within it")
            << QStringList{QStringLiteral("--report"), QStringLiteral("report.json"), QStringLiteral("--log"), QStringLiteral("frames.csv")}
            << qint64(16384) << false << QStringList{QStringLiteral("frames.csv") + tooLarge};
    // Uncompressed, 400 x 300 pixels of 3 bytes are 360000 bytes, over the limit whatever the
    // picture shows. A compressed format might have fitted.
    QTest::newRow("screenshot past the limit, report within it")
            << QStringList{QStringLiteral("--screenshot"), QStringLiteral("shot.bmp"), QStringLiteral("--report"), QStringLiteral("report.json")}
            << qint64(16384) << false << QStringList{QStringLiteral("shot.bmp") + tooLarge};
    // The failure is on standard output and the log would succeed. Its old file has to survive
    // nevertheless.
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
    // Steps over the pairs of option and name. A "-" is passed on as it is and has no file to
    // protect, so it is not added to `files`.
    for (int i = 0; i + 1 < outputs.size(); i += 2) {
        const QString path = outputs[i + 1] == QLatin1String("-") ? outputs[i + 1] : dir.filePath(outputs[i + 1]);
        arguments << outputs[i] << path;
        if (path != QLatin1String("-")) {
            files << path;
            // An earlier output to lose. Without it the test could not tell a failed write that
            // left the old file from one that destroyed it.
            QVERIFY(writeFile(path, "old"));
        }
    }
    arguments << scenes + QStringLiteral("/item.qml");

    QProcess process;
    // Every write to /dev/full fails as if the disk were full, which tests the error path without
    // filling one.
    if (standardOutputFull)
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
    // prlimit sets the greatest size of a file the process may write and then runs the program in
    // its own place. Signals, exit code and standard error are thus those of the runner.
    if (fileSizeLimit > 0)
        process.start(QStringLiteral("prlimit"), QStringList{QStringLiteral("--fsize=%1").arg(fileSizeLimit), QStringLiteral(TVX_PERFOVERLAY)} + arguments);
    else
        process.start(QStringLiteral(TVX_PERFOVERLAY), arguments);
    QVERIFY(process.waitForFinished(120000));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    // By default the system ends a process that writes beyond the limit with SIGXFSZ. A normal
    // exit shows that the write returned an error in its place and was handled.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 1, qPrintable(err));
    for (const QString &message : messages)
        QVERIFY2(err.contains(message), qPrintable(err));
    // Every old file as it was, and no temporary file left behind.
    for (const QString &path : files)
        QCOMPARE(readAll(path), QByteArray("old"));
    // Hidden files are listed too, since temporary files often have names that begin with a dot.
    // The number has to be that of the files planted at the beginning.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), files.size());
}

void TestPerfOverlay::pipeOutput()
{
    // A named pipe is written through, not replaced by a file: no rename can stand in for it.
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("frames.fifo"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    // Opening a pipe for writing waits until somebody reads it. Without blocking, this end can be
    // opened first, before the runner exists, and it stays open so that the runner finds a reader.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    const Result run = runRunner({QStringLiteral("--quiet"), QStringLiteral("--frames"), QStringLiteral("12"), QStringLiteral("--log"),
                                  fifo, scenes + QStringLiteral("/item.qml")});
    // The log is read only after the run has ended, so the pipe has to hold all of it in the
    // meantime. 12 rows and a header are far less than the 64 KB a pipe holds on Linux by default.
    QByteArray received(1 << 16, Qt::Uninitialized);
    // The writer is gone by now and the data lies in the pipe, so one read fetches it. The
    // descriptor does not block, so an empty pipe cannot hang the test.
    const ssize_t size = ::read(reader, received.data(), size_t(received.size()));
    ::close(reader);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(size > 0);
    received.resize(int(size));
    // One line for the header and one for each frame, including the default warm-up.
    QCOMPARE(received.count('\n'), 1 + 12);
    QVERIFY(received.startsWith("frame,elapsed_ms,render_time_ns"));
    struct stat status;
    // The name still leads to a pipe. A runner that wrote a temporary file and renamed it would
    // have left a regular file here, and the reader without data.
    QVERIFY(::stat(QFile::encodeName(fifo).constData(), &status) == 0 && S_ISFIFO(status.st_mode));
    // QDir lists pipes only if asked for system files. One entry means that no temporary file was
    // left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), 1);
}

void TestPerfOverlay::pipeReadOnce()
{
    // A reader that ends at its first end of file, as a shell's process substitution does, gets
    // the whole log: checking the pipe up front hands it nothing.
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("frames.fifo"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QProcess reader;
    // cat opens the pipe once and ends at the first end of file. If the runner opened the pipe as
    // a test and closed it again, cat would end there with nothing.
    reader.start(QStringLiteral("cat"), {fifo});
    QVERIFY(reader.waitForStarted());
    QProcess runner;
    runner.start(QStringLiteral(TVX_PERFOVERLAY), {QStringLiteral("--quiet"), QStringLiteral("--frames"), QStringLiteral("12"),
                                                    QStringLiteral("--log"), fifo, scenes + QStringLiteral("/item.qml")});
    const bool ended = runner.waitForFinished(60000);
    // The runner is killed before the check, which leaves the function on failure. A process
    // blocked in opening the pipe would not end by itself.
    if (!ended)
        runner.kill();
    QVERIFY2(ended, "the runner blocked on a pipe whose reader had gone");
    QVERIFY2(runner.exitCode() == 0, runner.readAllStandardError().constData());
    // The reader ends when the last writer has closed the pipe, so this also shows that the runner
    // did not leave it open.
    QVERIFY(reader.waitForFinished(10000));
    const QByteArray received = reader.readAllStandardOutput();
    QCOMPARE(received.count('\n'), 1 + 12);
    QVERIFY(received.startsWith("frame,elapsed_ms,render_time_ns"));
}

void TestPerfOverlay::standardOutput_data()
{
    QTest::addColumn<QString>("option");
    // The two rows cover the outputs that consist of text. The test parses each in its own format.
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
        // The whole of standard output is handed to the parser, which reports anything after the
        // end of the object as an error. A stray line before or after the report thus fails.
        QJsonParseError error;
        const QJsonDocument json = QJsonDocument::fromJson(run.out.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(run.out));
        QCOMPARE(json.object().value(QStringLiteral("frames")).toInt(), 12);
    } else {
        // Without the empty parts, as the newline at the end of the last row would otherwise count
        // as a further line.
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1 + 12);
        QVERIFY(lines.first().startsWith(QStringLiteral("frame,elapsed_ms,render_time_ns")));
        // Every line has as many commas as the header. A message of the runner that got into the
        // output would hardly have the same number.
        for (const QString &line : lines)
            QCOMPARE(line.count(QLatin1Char(',')), lines.first().count(QLatin1Char(',')));
    }
    QVERIFY2(run.err.contains(QStringLiteral("item.qml, ")), qPrintable(run.err)); // the summary
}

void TestPerfOverlay::boundedByMeasurement_data()
{
    // The rows ask for extreme amounts: the largest int as the frame limit, 10000000 / 1 samples
    // in the ring, and 100 / 200, which as whole numbers is 0. A time limit added in the test ends
    // each run after 2 seconds.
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
    // The time ended the run, so the huge frame limit was accepted and simply not reached.
    QCOMPARE(json.value(QStringLiteral("endReason")).toString(), QStringLiteral("duration"));
    QVERIFY(json.value(QStringLiteral("frames")).toInt() > 0);
    // The size of the report has to follow what was measured. Ten million samples written out
    // would take at least two bytes each, some 20 MB, where 64 KB are allowed.
    QVERIFY2(QFileInfo(report).size() < 64 * 1024, qPrintable(QString::number(QFileInfo(report).size())));
}

void TestPerfOverlay::zeroTimesFail()
{
    // Frames of 0 ns are measurements that failed: counted as failed, out of the statistics.
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString log = dir.filePath(QStringLiteral("frames.csv"));
    // The scene stands still and counts frames: it is redrawn.
    const Result run = runRunner({QStringLiteral("--continuous"), QStringLiteral("--timer-type"), QStringLiteral("trivial"), QStringLiteral("--warmup"), QStringLiteral("0"),
                                  QStringLiteral("--report"), report, QStringLiteral("--log"), log, scenes + QStringLiteral("/zerotimes.qml")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QString header;
    const QVector<LogRow> rows = readLog(log, &header);
    // Counted apart from the failures, because the scene is there to produce zeros. A log may also
    // hold negative times, which are failures of another kind.
    const int zero = int(std::count_if(rows.begin(), rows.end(), [](const LogRow &row) { return row.renderTime == 0; }));
    const int failed = int(std::count_if(rows.begin(), rows.end(), [](const LogRow &row) { return row.renderTime <= 0; }));
    // Guards the test itself: if the scene no longer gave such frames, the comparisons below would
    // hold without having tested anything.
    QVERIFY2(zero > 0, "the scene gives frames of 0 ns");
    const QJsonObject json = readJson(report);
    QCOMPARE(json.value(QStringLiteral("failedFrames")).toInt(), failed);
    const QJsonObject stats = json.value(QStringLiteral("renderTimeMs")).toObject();
    // The warm-up was set to 0, so each row either counts in the statistics or as failed. With the
    // default warm-up, ten rows would be in neither.
    QCOMPARE(stats.value(QStringLiteral("count")).toInt(), rows.size() - failed);
    // If every frame failed there is no minimum to compare. Otherwise it has to be above 0, which
    // shows that no failed frame slipped into the statistics.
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
    // Makes Qt Quick draw without OpenGL. The runner has to carry on and say that there are no
    // render times, and not fail.
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    // Under the basic loop: the software renderer's own threaded loop now and then hangs at
    // exit on a loaded machine, whatever the runner does.
    environment.insert(QStringLiteral("QSG_RENDER_LOOP"), QStringLiteral("basic"));
    const Result software = runRunner(arguments, environment);
    QVERIFY2(software.exitedWith(0), software.describe().constData());
    // The exit code is still 0, so this message is the only sign to a user that a part of the
    // figures is absent.
    QVERIFY2(software.err.contains(QStringLiteral("render times need an OpenGL scene graph")), qPrintable(software.err));
    QCOMPARE(readJson(report).value(QStringLiteral("sceneGraphBackend")).toString(), QStringLiteral("software"));

    // The same command without the changed environment, as a counter-check. It writes to the same
    // report, so the backend read afterwards is that of the second run.
    const Result opengl = runRunner(arguments);
    QVERIFY2(opengl.exitedWith(0), opengl.describe().constData());
    // The message must not appear where render times can be measured, otherwise the first half of
    // the test would prove nothing.
    QVERIFY2(!opengl.err.contains(QStringLiteral("OpenGL scene graph")), qPrintable(opengl.err));
    QCOMPARE(readJson(report).value(QStringLiteral("sceneGraphBackend")).toString(), QStringLiteral("opengl"));
}

void TestPerfOverlay::slowTeardown()
{
    // Once the outputs are written, a teardown that hangs cannot keep the run from ending, nor
    // change its exit code.
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    // Redrawn without pause: the scene stands still.
    const Result run = runRunner({QStringLiteral("--continuous"), QStringLiteral("--frames"), QStringLiteral("10"), QStringLiteral("--report"), report,
                                  scenes + QStringLiteral("/slowteardown.qml")});
    // The exit code was settled when the outputs were written. Being stuck afterwards is reported
    // as a message and does not turn a good run into a failed one.
    QVERIFY2(run.exitStatus == QProcess::NormalExit && run.exitCode == 0, qPrintable(run.err));
    // Far more than ten frames need and still a limit: a runner that waited for the teardown
    // without a deadline would exceed it.
    QVERIFY2(run.elapsedMs < 20000, qPrintable(QString::number(run.elapsedMs)));
    QVERIFY2(run.err.contains(QStringLiteral("teardown did not finish")), qPrintable(run.err));
    QCOMPARE(readJson(report).value(QStringLiteral("frames")).toInt(), 10);
}

void TestPerfOverlay::openGl_data()
{
    QTest::addColumn<QString>("api");
    QTest::addColumn<QStringList>("program"); // empty: the scene is run
    // Differs from the API asked for in one row only, where the program has settled on its own
    // context before the runner can have a say.
    QTest::addColumn<QString>("apiMeasured");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("joined"); // --opengl=API rather than --opengl API

    // The same host program is used in several rows. Its arguments follow it here, as the list is
    // put after the -- as a whole.
    const QStringList host{QStringLiteral(TVX_ATTACH_HOST), QStringLiteral("quick"), QStringLiteral("60000")};
    QTest::newRow("es scene") << "es" << QStringList() << "es" << QString() << false;
    // The joined form has to mean the same as the separate one. The value is optional in neither.
    QTest::newRow("es scene, --opengl=es") << "es" << QStringList() << "es" << QString() << true;
    QTest::newRow("es program") << "es" << host << "es" << QString() << false;
    // A Qt built for OpenGL ES has no desktop OpenGL to give; an ES version asked of Mesa
    // changes nothing on desktop.
    if (QOpenGLContext::openGLModuleType() == QOpenGLContext::LibGL && qEnvironmentVariableIsEmpty("MESA_GLES_VERSION_OVERRIDE")) {
        // These rows are added only where a desktop context can be had and Mesa has not been told
        // which ES version to give, so the table is shorter in some configurations.
        QTest::newRow("desktop scene") << "desktop" << QStringList() << "desktop" << QString() << false;
        QTest::newRow("desktop program") << "desktop" << host << "desktop" << QString() << false;
        // The shared context exists before the plugin is loaded.
        QTest::newRow("es program sharing a desktop context")
                << "es" << QStringList{QStringLiteral(TVX_ATTACH_HOST), QStringLiteral("sharedcontext"), QStringLiteral("60000")}
                << "desktop" << "ignoring PERFORMANCE_OVERLAY_OPENGL=es: the application's shared OpenGL context" << false;
    }
}

// The scene, or the program, renders with the OpenGL asked for, and the report names the API,
// its version and the timer-query extensions of that kind of context.
void TestPerfOverlay::openGl()
{
    QFETCH(QString, api);
    QFETCH(QStringList, program);
    QFETCH(QString, apiMeasured);
    QFETCH(QString, message);
    QFETCH(bool, joined);

    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    // Both ways of writing the option come first in the list, before the -- that may follow.
    QStringList arguments = joined ? QStringList{QStringLiteral("--opengl=") + api} : QStringList{QStringLiteral("--opengl"), api};
    arguments << QStringLiteral("--frames") << QStringLiteral("20") << QStringLiteral("--quiet") << QStringLiteral("--report") << report;
    // The scene and the program exclude each other on the command line, so the row's empty list
    // decides which of the two forms is used.
    if (program.isEmpty())
        arguments << scenes + QStringLiteral("/item.qml");
    else
        arguments << QStringLiteral("--") << program;
    // On xcb, OpenGL ES comes through EGL, which the runner chooses unless told otherwise.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Taken out so that a value set for the test run cannot decide in the runner's place whether
    // GLX or EGL is used.
    environment.remove(QStringLiteral("QT_XCB_GL_INTEGRATION"));
    const Result run = runRunner(arguments, environment);
    // The report is looked for first, as everything below reads it. The exit code is required to
    // be 0 only for a scene.
    QVERIFY2(QFileInfo::exists(report), qPrintable(run.err));
    if (program.isEmpty())
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    if (!message.isEmpty())
        QVERIFY2(run.err.contains(message), qPrintable(run.err));

    const QJsonObject json = readJson(report);
    // What was asked for is recorded separately from what was measured, so the row with the shared
    // context shows "es" here and "desktop" below.
    QCOMPARE(json.value(QStringLiteral("openGlRequested")).toString(), api);
    QCOMPARE(json.value(QStringLiteral("frames")).toInt(), 20);
    // An unset variable gives an empty string, which no run reports, so this test has to be run
    // with QSG_RENDER_LOOP set.
    QCOMPARE(json.value(QStringLiteral("renderLoop")).toString(), qEnvironmentVariable("QSG_RENDER_LOOP"));
    const QJsonObject gl = json.value(QStringLiteral("gl")).toObject();
    QCOMPARE(gl.value(QStringLiteral("api")).toString(), apiMeasured);
    const QString version = gl.value(QStringLiteral("version")).toString();
    const QJsonObject extensions = gl.value(QStringLiteral("timerQueryExtensions")).toObject();
    if (apiMeasured == QLatin1String("es")) {
        // Mesa gives the highest version it has unless told otherwise.
        const QString asked = qEnvironmentVariable("MESA_GLES_VERSION_OVERRIDE", QStringLiteral("3.2"));
        // The space after the number is part of the comparison, so that the version ends there and
        // a longer number starting the same way does not pass.
        QVERIFY2(version.startsWith(QStringLiteral("OpenGL ES ") + asked + QLatin1Char(' ')), qPrintable(version));
        QCOMPARE(extensions.keys(), QStringList{QStringLiteral("GL_EXT_disjoint_timer_query")});
        // Compared as a JSON value, so that it has to be there and be true. toBool() would turn an
        // absent key into false without a trace.
        QCOMPARE(extensions.value(QStringLiteral("GL_EXT_disjoint_timer_query")), QJsonValue(true));
    } else {
        QVERIFY2(!version.startsWith(QStringLiteral("OpenGL ES")), qPrintable(version));
        // Only the names are checked. Whether a desktop context has them depends on Mesa's
        // overrides, which endToEnd() takes into account.
        QCOMPARE(extensions.keys(), (QStringList{QStringLiteral("GL_ARB_timer_query"), QStringLiteral("GL_EXT_timer_query")}));
    }
    // Ties the test to Mesa's software rasterizer: on a machine with another renderer this line
    // fails, whatever the API.
    QVERIFY(gl.value(QStringLiteral("renderer")).toString().contains(QStringLiteral("llvmpipe")));
}

void TestPerfOverlay::cpusUsed_data()
{
    QTest::addColumn<QStringList>("target");
    // The scene and the program take different paths to the same figures, so the affinity has to
    // be right in both.
    QTest::newRow("scene") << QStringList{scenes + QStringLiteral("/item.qml")};
    QTest::newRow("program") << QStringList{QStringLiteral("--"), QStringLiteral(TVX_ATTACH_HOST), QStringLiteral("quick"),
                                            QStringLiteral("60000")};
}

// Pinned to one processor with taskset, the run says how much of that one it used, beside its
// share of all of them.
void TestPerfOverlay::cpusUsed()
{
    QFETCH(QStringList, target);
    cpu_set_t set;
    CPU_ZERO(&set);
    // The 0 stands for the calling process, so this gives the processors that the test itself may
    // use.
    QVERIFY(::sched_getaffinity(0, sizeof set, &set) == 0);
    int cpu = 0;
    // Looks for the first processor in the set. Processor 0 may be closed to the test, for example
    // in a container, and taskset would then fail. After the successful call the set has at least
    // one, so the loop ends.
    while (!CPU_ISSET(cpu, &set))
        ++cpu;
    const QString taskset = QStandardPaths::findExecutable(QStringLiteral("taskset"));
    if (taskset.isEmpty())
        QSKIP("taskset (util-linux) is not installed");

    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    // taskset pins itself and then runs the runner in its place. The target comes last, since it
    // may contain a -- after which options would go to the program.
    const Result run = runProcess(taskset, QStringList{QStringLiteral("-c"), QString::number(cpu), QStringLiteral(TVX_PERFOVERLAY),
                                                       QStringLiteral("--frames"), QStringLiteral("40"),
                                                       QStringLiteral("--sampling-interval"), QStringLiteral("100"),
                                                       QStringLiteral("--report"), report} + target);
    QVERIFY2(QFileInfo::exists(report), run.describe().constData());
    const QJsonObject usage = readJson(report).value(QStringLiteral("cpuUsagePercent")).toObject();
    // `affinity` counts the processors the process is allowed to use: the one that taskset left
    // it.
    QCOMPARE(usage.value(QStringLiteral("affinity")).toInt(), 1);
    QCOMPARE(usage.value(QStringLiteral("available")).toDouble(), 1.0);
    // The default of -1 fails the next check, so an absent figure is not taken for an idle
    // processor.
    const double used = usage.value(QStringLiteral("cpusUsed")).toDouble(-1);
    // One processor can give no more than one CPU second a second, give or take a tick.
    QVERIFY2(used > 0 && used <= 1.05, qPrintable(QString::number(used)));
    const double processors = usage.value(QStringLiteral("processors")).toDouble();
    // The mean is a share of all the machine's processors: 0.8 of one processor on a machine with
    // 16 is 100 * 0.8 / 16 = 5 per cent.
    QVERIFY2(std::abs(usage.value(QStringLiteral("mean")).toDouble() - 100 * used / processors) < 0.01, qPrintable(QString::number(used)));
    // With one processor available, its share is 100 times the processors used, but capped: a
    // measured 1.02, possible through the resolution of the clock, has to read as 100.
    QVERIFY2(std::abs(usage.value(QStringLiteral("percentOfAvailable")).toDouble() - std::min(100.0, 100 * used)) < 1e-6,
             qPrintable(QString::number(used)));
    // On a machine with a single processor the affinity limits nothing, so there is no difference
    // for the summary to point out.
    if (processors > 1) {
        const QString summary = run.out + run.err;
        QVERIFY2(summary.contains(QStringLiteral(" CPUs used, ")) && summary.contains(QStringLiteral("of the 1 CPU it may use (affinity)")),
                 qPrintable(summary));
    }
}

void TestPerfOverlay::progressLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("shown");
    const QString scene = scenes + QStringLiteral("/item.qml");
    QTest::newRow("scene") << QStringList{scene} << true;
    // The program is named without a running time of its own here. The --duration that the test
    // adds ends the run.
    QTest::newRow("program") << QStringList{QStringLiteral("--"), QStringLiteral(TVX_ATTACH_HOST), QStringLiteral("quick")} << true;
    QTest::newRow("quiet") << QStringList{QStringLiteral("--quiet"), scene} << false;
}

// On a terminal, a line that follows the run as it goes, rewritten in place and cleared at the
// end; the program's run learns it from the plugin.
void TestPerfOverlay::progressLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, shown);

    // O_NOCTTY keeps the new terminal from becoming the test's controlling one, O_NONBLOCK lets a
    // read return when nothing is there, and O_CLOEXEC keeps the child from inheriting this end.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // The other end of the terminal can be opened only after these two calls. QProcess opens it by
    // name when the runner is started.
    QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
    // Closes the descriptor on every way out, including the return inside a failed check. It is
    // declared before the process and therefore runs after the process has been destroyed.
    const auto closeMaster = qScopeGuard([master] { ::close(master); });
    // Wide enough that no line is cut.
    struct winsize size = {};
    size.ws_col = 200;
    size.ws_row = 50;
    QVERIFY(::ioctl(master, TIOCSWINSZ, &size) == 0);

    QProcess process;
    // Only standard error is a terminal, standard output stays a pipe. The progress line has to
    // follow the former, while the summary can be read from the latter.
    process.setStandardErrorFile(QString::fromLocal8Bit(::ptsname(master)));
    process.start(QStringLiteral(TVX_PERFOVERLAY), QStringList{QStringLiteral("--duration"), QStringLiteral("1500")} + arguments);
    QByteArray terminal;
    // Fetches what has arrived and returns. With nothing to read the call gives -1 at once, as it
    // does when the runner has closed its end, and either ends the loop.
    const auto readTerminal = [&terminal, master] {
        char buffer[4096];
        ssize_t count;
        while ((count = ::read(master, buffer, sizeof buffer)) > 0)
            terminal.append(buffer, int(count));
    };
    QElapsedTimer clock;
    clock.start();
    // The terminal is emptied while the runner works. Its buffer is small, and a runner that found
    // it full would block in writing its progress.
    while (!process.waitForFinished(50) && clock.elapsed() < 60000)
        readTerminal();
    // Once more after the end, for what was written between the last read and the exit. The
    // sequence that clears the line is part of it.
    readTerminal();
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, terminal.constData());
    // The summary goes where it always goes, standard output here.
    QCOMPARE(process.readAllStandardOutput().contains("frames measured after"), shown);

    // A carriage return to the start of the line, then the terminal's command to clear from there
    // to the end. Clearing makes sure that a shorter line leaves no rest of a longer one.
    const QByteArray erase = "\r\033[K";
    const QByteArray stop = "; Ctrl+C to stop";
    if (!shown) {
        // With --quiet not even the clearing sequence may appear, as it would wipe a line of
        // something else on the same terminal.
        QVERIFY2(!terminal.contains(stop) && !terminal.contains(erase), terminal.constData());
        return;
    }
    // Lines that replace each other, the frames counting up, within the time asked for.
    static const QRegularExpression line(QStringLiteral("\r\033\\[K(\\d+) frames, [0-9.]+ s of 1.5 s, [0-9.]+ fps, "
                                                        "render median [0-9.]+ ms; Ctrl\\+C to stop"));
    // The frame counts of the progress lines in the order they were printed.
    QVector<int> counts;
    QRegularExpressionMatchIterator it = line.globalMatch(QString::fromLocal8Bit(terminal));
    while (it.hasNext())
        counts.append(it.next().captured(1).toInt());
    // One line alone would not show that it is being rewritten. In 1.5 seconds there is time for
    // several.
    QVERIFY2(counts.size() >= 2, terminal.constData());
    // Neighbouring lines may show the same count if no frame came between them, but from the first
    // to the last it has to rise.
    QVERIFY2(std::is_sorted(counts.cbegin(), counts.cend()) && counts.last() > counts.first(), terminal.constData());
    // No newline among them, and the last one cleared: nothing of it is left on the terminal.
    const int first = terminal.indexOf(erase);
    // The end of the last progress line is found by its closing words, its beginning by the
    // sequence that precedes every such line.
    const int last = terminal.lastIndexOf(stop);
    QVERIFY2(!terminal.mid(first, last - first).contains('\n'), terminal.constData());
    // What follows the last progress line has to begin with the clearing sequence, so the shell's
    // prompt or a message comes on an empty line.
    QVERIFY2(terminal.mid(last + stop.size()).startsWith(erase), terminal.constData());
}

void TestPerfOverlay::toggled_data()
{
    // One toggle leaves the overlay hidden at the end and two leave it shown. The second row tells
    // a signal that toggles from one that only hides.
    QTest::addColumn<int>("toggles");
    QTest::newRow("hidden") << 1;
    QTest::newRow("hidden and shown again") << 2;
}

// SIGUSR1 hides the scene's overlay, and the next one shows it again; the run measures on.
void TestPerfOverlay::toggled()
{
    QFETCH(int, toggles);
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    // LiveRun is used because the signals have to be sent while the scene runs, after it has said
    // so.
    LiveRun run({QStringLiteral("--continuous"), QStringLiteral("--report"), report, QStringLiteral("--screenshot"), shot,
                 scenes + QStringLiteral("/Ticking.qml")});
    QVERIFY2(run.waitFor(QStringLiteral("scene: running")), qPrintable(run.output()));
    // The pause after each signal gives it time to take effect and be drawn. It also keeps two
    // signals of the same kind from merging into one.
    for (int i = 0; i < toggles; ++i) {
        QVERIFY2(run.signal(SIGUSR1), qPrintable(run.output()));
        QTest::qWait(300);
    }
    // There is no limit on the run, so it is ended like a user would, by an interrupt, and has to
    // write both outputs.
    QVERIFY2(run.signal(SIGINT), qPrintable(run.output()));
    QVERIFY2(run.finish() && !run.crashed() && run.exitCode() == 0, qPrintable(run.output()));

    const QJsonObject json = readJson(report);
    // The overlay's being hidden must not stop the measurement, so frames have to be counted in
    // both rows.
    QVERIFY(json.value(QStringLiteral("renderTimeMs")).toObject().value(QStringLiteral("count")).toInt() > 0);
    const QJsonObject overlay = json.value(QStringLiteral("overlay")).toObject();
    const bool shown = toggles % 2 == 0;
    // The default is the opposite of what is expected, so a report without the field fails in both
    // rows.
    QCOMPARE(overlay.value(QStringLiteral("shown")).toBool(!shown), shown);
    // The overlay's dark background, or the scene's own grey where it would be.
    const QImage image(shot);
    // A point 3 pixels inside the overlay's corner. The position is read from the report for the
    // hidden overlay as well, so that the place where it would be can be examined.
    const QPoint point(overlay.value(QStringLiteral("x")).toInt() + 3, overlay.value(QStringLiteral("y")).toInt() + 3);
    const QRgb pixel = image.pixel(point);
    // The scene's grey has a red value of 0x20, that is 32. Within 2 of it, the scene shows. That
    // has to be so exactly when the overlay is hidden, hence the comparison with `shown`.
    QVERIFY2((std::abs(qRed(pixel) - 0x20) <= 2) != shown, qPrintable(QStringLiteral("#%1").arg(pixel & 0xffffff, 6, 16)));
}

void TestPerfOverlay::ownFrames_data()
{
    QTest::addColumn<QStringList>("target");
    QTest::addColumn<bool>("continuous");

    // Both targets stand still by themselves. The program has to behave like the scene, although
    // the overlay gets into it in another way.
    const QStringList scene{scenes + QStringLiteral("/still.qml")};
    const QStringList program{QStringLiteral("--"), QStringLiteral(TVX_ATTACH_HOST), QStringLiteral("still")};
    QTest::newRow("scene") << scene << false;
    QTest::newRow("scene, continuous") << scene << true;
    QTest::newRow("program") << program << false;
    QTest::newRow("program, continuous") << program << true;
}

// A still scene or program draws under the runner as it would alone, a frame now and then:
// too few to judge, which the summary says, naming --continuous, and the exit status tells.
// Its window is grabbed all the same, and the duration ends it cleanly. With --continuous every frame asks for the next, and
// the report and the summary say so.
void TestPerfOverlay::ownFrames()
{
    // The same checks run for a scene and for a program, and only the option divides the
    // expectations into two groups.
    QFETCH(QStringList, target);
    QFETCH(bool, continuous);

    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    QStringList arguments{QStringLiteral("--duration"), QStringLiteral("2000"), QStringLiteral("--report"), report,
                          QStringLiteral("--screenshot"), shot};
    if (continuous)
        arguments.append(QStringLiteral("--continuous"));
    // The runner's option decides, not a variable it was started with.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Set in every row, also where --continuous is not given. If the inherited variable counted,
    // the rows without the option would draw without pause and fail.
    environment.insert(QStringLiteral("PERFORMANCE_OVERLAY_CONTINUOUS"), QStringLiteral("1"));
    const Result run = runRunner(arguments + target, environment);
    const QJsonObject json = readJson(report);
    // toBool() would give false for a field that is absent, and the rows without the option would
    // pass. The type is therefore checked first.
    QVERIFY2(json.value(QStringLiteral("continuous")).isBool(), qPrintable(run.err));
    QCOMPARE(json.value(QStringLiteral("continuous")).toBool(), continuous);
    // Asked to end, an idle scene ends at once, not by force as one whose GUI thread is stuck.
    QCOMPARE(json.value(QStringLiteral("complete")).toBool(), true);
    const int frames = json.value(QStringLiteral("frames")).toInt();
    const double seconds = json.value(QStringLiteral("durationMs")).toDouble() / 1000;
    // 100 ms less than asked for are accepted. An end much before that would mean that a still
    // scene was given up and not waited for.
    QVERIFY2(seconds >= 1.9, qPrintable(QString::number(seconds)));
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    // Finds the first line of the summary that starts with the given label, or gives an empty
    // string. The same lambda thus serves to show that a line is there and that it is not.
    const auto line = [&lines](const QString &start) {
        const auto found = std::find_if(lines.cbegin(), lines.cend(), [&start](const QString &l) { return l.startsWith(start); });
        return found == lines.cend() ? QString() : *found;
    };
    // The two branches mirror each other: continuous drawing is announced and gives enough frames,
    // drawing as the scene wants is not announced and gives too few.
    if (continuous) {
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        // Well over what the scene draws by itself, even on a loaded machine.
        QVERIFY2(frames >= 40, qPrintable(QString::number(frames)));
        QVERIFY2(line(QStringLiteral("  redraw       continuous")).contains(QStringLiteral("not the")), qPrintable(run.out));
        QVERIFY2(line(QStringLiteral("  too few")).isEmpty(), qPrintable(run.out));
    } else {
        // 4 means that the run went well but measured too little to judge, so a script can tell it
        // from a run that failed, which gives 1.
        QVERIFY2(run.exitCode == 4, qPrintable(run.out + run.err));
        // At most five frames a second, so about ten in the two seconds of the run. The upper
        // limit catches a runner that makes a still scene draw, and the lower one a window that
        // was never shown.
        QVERIFY2(frames >= 1 && frames <= 5 * seconds, qPrintable(QString::number(frames)));
        QVERIFY2(line(QStringLiteral("  redraw")).isEmpty(), qPrintable(run.out));
        // The line has to name the option that would help, as it is the one thing the user can do
        // about it.
        QVERIFY2(line(QStringLiteral("  too few")).contains(QStringLiteral("--continuous")), qPrintable(run.out));
    }
    const QImage image(shot);
    // The scene and the program both have this size, so one expectation serves all four rows.
    QCOMPARE(image.size(), QSize(320, 240));
    // The point lies in the lower part of the window, away from the overlay in its top left
    // corner. The exact colour shows that a real frame was grabbed even though hardly any were
    // drawn.
    QCOMPARE(QColor(image.pixel(160, 200)), QColor(QStringLiteral("#203040")));
}

// An animation that stops: the frames it drew, at the pace it set, and none after it.
void TestPerfOverlay::animationOwnFrames()
{
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.json"));
    const QString log = dir.filePath(QStringLiteral("frames.csv"));
    // Without --continuous, so the frames are those the animation asks for. Six seconds leave a
    // long stretch after its end in which nothing should be drawn.
    const Result run = runRunner({QStringLiteral("--quiet"), QStringLiteral("--duration"), QStringLiteral("6000"), QStringLiteral("--report"),
                                  report, QStringLiteral("--log"), log, scenes + QStringLiteral("/stopping.qml")});
    // A code of 0 shows that the frames of the short animation were enough to judge, unlike those
    // of a still scene.
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QString header;
    const QVector<LogRow> rows = readLog(log, &header);
    const QJsonObject json = readJson(report);
    // Half a second at 60 Hz is about 30 frames. Half of that is demanded, which leaves room for a
    // machine that drops some.
    QVERIFY2(rows.size() >= 15, qPrintable(QString::number(rows.size())));
    // The animation lasts half a second from the window's showing. The threaded loop advances it
    // by a refresh each frame, so that frames slow on a loaded machine stretch it; even stretched
    // several times it was over well before the last 1.5 s, which bring no frame.
    const double end = json.value(QStringLiteral("durationMs")).toDouble();
    // With a duration of 6000 ms the last frame has to come before 4500. One that arrived later
    // would show that something other than the animation asks for frames.
    QVERIFY2(rows.last().elapsedMs < end - 1500, qPrintable(QStringLiteral("%1 of %2 ms").arg(rows.last().elapsedMs).arg(end)));
    // The basic loop paces an animation to the refresh rate; a frame asked for after each
    // would come at once, several times as often.
    if (qEnvironmentVariable("QSG_RENDER_LOOP") == QLatin1String("basic")) {
        std::vector<double> intervals;
        for (const LogRow &row : rows) {
            // The first row has no interval and is left out, as its -1 would otherwise be sorted
            // in as the shortest one.
            if (row.interval > 0)
                intervals.push_back(double(row.interval) / 1e6);
        }
        std::sort(intervals.begin(), intervals.end());
        // The length of one refresh in milliseconds, taken from the rate the report gives for the
        // screen used.
        const double refresh = 1000.0 / json.value(QStringLiteral("refreshRateHz")).toDouble();
        // The median has to exceed three quarters of a refresh, 12.5 ms at 60 Hz. It is used
        // because the one long gap around the end of the animation, or a few late frames, hardly
        // move it. The test for an empty list comes first, as the index needs an element.
        QVERIFY2(!intervals.empty() && intervals[intervals.size() / 2] > 0.75 * refresh,
                 qPrintable(QStringLiteral("median %1 ms, refresh %2 ms").arg(intervals.empty() ? 0 : intervals[intervals.size() / 2]).arg(refresh)));
    }
}

// Creates no GUI application, so the test process itself needs no display. The windows belong to
// the child processes, and the images here are only read from files.
QTEST_GUILESS_MAIN(TestPerfOverlay)
#include "tst_perfoverlay.moc"
