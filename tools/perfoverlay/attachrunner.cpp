#include "attachrunner.h"

#include "attachoptions.h"
#include "closingsummary.h"
#include "openglchoice.h"
#include "outputfiles.h"
#include "overlaytoggle.h"
#include "reportformat.h"
#include "runplot.h"
#include "runrecord.h"
#include "runprogress.h"
#include "runreport.h"
#include "scenerunner.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QStandardPaths>

#include <algorithm>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ReportFormat;

namespace {

// The runner's own exit codes in a program's run; otherwise the program's own (docs/overlay.md).
constexpr int runFailed = 1;        // the program could not be run, or an output not written
constexpr int nothingMeasured = RunOptions::nothingMeasuredExitCode; // no window measured, or too few frames
// How a shell reports a program killed by a signal.
constexpr int signalExitBase = 128;
// How long a program may take to quit once asked, and then to end once terminated.
constexpr int quitGraceMs = 5000;
constexpr int terminateGraceMs = 3000;
// How long an interrupted program may take to write its outputs and end.
constexpr int interruptGraceMs = 10000;
// How long a program may run before the attach plugin is heard from: a Qt program loads it as
// its application object is made, within a second or two even on a busy machine.
constexpr int pluginSilenceMs = 10000;

const QString pluginFile = QStringLiteral("generic/libtalvorperformanceattach.so");

void printError(const QString &message)
{
    ProgressLine::clearCurrent();
    std::fprintf(stderr, "perfoverlay: %s\n", qPrintable(message));
}

// SIGINT and SIGTERM, which the runner blocks while it starts the program.
sigset_t quitSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// The program in its own process group: a Ctrl+C reaches it once, through this runner. It is
// told to terminate if the runner dies first, so that it is never left running alone. It gets
// the default actions back before the signals are unblocked, so that one sent before it runs
// ends it instead of reaching the runner's handler in the forked copy.
class GroupProcess : public QProcess
{
protected:
    void setupChildProcess() override
    {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        const sigset_t set = quitSignalSet();
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
};

QString signalName(int signal)
{
    const char *name = ::strsignal(signal);
    return name ? QString::fromLocal8Bit(name) : QStringLiteral("unknown signal");
}

} // namespace

AttachRunner::AttachRunner(const RunOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_progress(!options.quiet)
    , m_process(std::make_unique<GroupProcess>())
    , m_toggleSignal(std::make_unique<OverlayToggle>(QKeySequence()))
{
    // Asked of the plugin from the runner's timer: the program gets no frame and no work per
    // frame for it.
    m_progressTimer.setInterval(250);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] {
        if (!m_measuring || m_controlFd < 0)
            return;
        // Dropped when the pipe is full: a plugin that is not reading is asked again next time.
        const ssize_t written = ::write(m_controlFd, "progress\n", 9);
        Q_UNUSED(written)
    });
    m_pollTimer.setInterval(100);
    m_graceTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, &AttachRunner::checkPluginDone);
    connect(&m_graceTimer, &QTimer::timeout, this, &AttachRunner::endProgram);
    m_silenceTimer.setSingleShot(true);
    connect(&m_silenceTimer, &QTimer::timeout, this, &AttachRunner::pluginSilent);
    connect(&m_quitSignals, &QuitSignals::received, this, &AttachRunner::interrupt);
    connect(m_toggleSignal.get(), &OverlayToggle::shownChanged, this, [this] {
        // To the program alone, not its group: a helper it started would end at the signal.
        // Before the plugin is there, the program's own action for it would end it.
        const qint64 pid = m_process->processId();
        if (m_pluginLoaded && pid > 0 && m_process->state() == QProcess::Running)
            ::kill(pid_t(pid), SIGUSR1);
        else
            printError(QStringLiteral("SIGUSR1 not passed on: the attach plugin is not in %1 (yet)").arg(m_options.program.first()));
    });
}

AttachRunner::~AttachRunner()
{
    if (m_process->state() != QProcess::NotRunning) {
        sendSignal(SIGKILL);
        m_process->waitForFinished(terminateGraceMs);
    }
    m_statusNotifier.reset();
    for (int fd : {m_statusFd, m_statusKeepOpen, m_controlFd, m_controlKeepOpen}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool AttachRunner::openStatus(QString *error)
{
    const QByteArray path = QFile::encodeName(m_workDir.filePath(QStringLiteral("status")));
    if (::mkfifo(path.constData(), 0600) != 0) {
        *error = QStringLiteral("cannot make %1: %2").arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_statusFd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    m_statusKeepOpen = m_statusFd < 0 ? -1 : ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_statusFd < 0 || m_statusKeepOpen < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // And the other way, to ask the plugin for its outputs: a reader of its own, so that a
    // write finds one even before the plugin opens the pipe, or without it.
    const QByteArray control = QFile::encodeName(m_workDir.filePath(QStringLiteral("control")));
    if (::mkfifo(control.constData(), 0600) != 0
            || (m_controlKeepOpen = ::open(control.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0
            || (m_controlFd = ::open(control.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        *error = QStringLiteral("cannot make %1: %2").arg(QFile::decodeName(control), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_statusNotifier = std::make_unique<QSocketNotifier>(m_statusFd, QSocketNotifier::Read);
    connect(m_statusNotifier.get(), &QSocketNotifier::activated, this, &AttachRunner::readStatus);
    return true;
}

void AttachRunner::readStatus()
{
    char buffer[512];
    ssize_t size;
    while ((size = ::read(m_statusFd, buffer, sizeof buffer)) > 0)
        m_statusBuffer.append(buffer, int(size));
    int end;
    while ((end = m_statusBuffer.indexOf('\n')) >= 0) {
        statusLine(m_statusBuffer.left(end));
        m_statusBuffer.remove(0, end + 1);
    }
}

void AttachRunner::statusLine(const QByteArray &line)
{
    // A word alone is a line of its own: QByteArray::left(-1) would give nothing.
    const int space = line.indexOf(' ');
    const QByteArray word = space < 0 ? line : line.left(space);
    const QString text = QString::fromUtf8(line.mid(word.size() + 1));
    if (word == "loaded") {
        // Late, on a machine busier than expected: what was said is taken back.
        if (m_silenceTimer.isActive())
            m_silenceTimer.stop();
        else if (!m_unmeasurable.isEmpty())
            printError(QStringLiteral("the attach plugin was loaded into %1 after all").arg(m_options.program.first()));
        m_pluginLoaded = true;
        m_unmeasurable.clear();
    } else if (word == "attached") {
        m_attached = true;
    } else if (word == "measuring" && !m_measuring) {
        m_measuring = true;
        if (m_progress.isEnabled())
            m_progressTimer.start();
        // The plugin counts the duration from the first frame measured; a program that does not
        // end by then is ended some time after.
        if (m_options.durationMs > 0)
            QTimer::singleShot(int(std::min<qint64>(qint64(m_options.durationMs) + quitGraceMs, INT_MAX)), this, [this] {
                if (!m_graceTimer.isActive() && !m_terminated)
                    endProgram();
            });
    } else if (word == "progress") {
        RunProgress progress;
        if (RunProgress::fromStatus(line.mid(word.size() + 1), &progress) && m_progressTimer.isActive())
            m_progress.show(progress.line(m_options.frames, m_options.durationMs));
    } else if (word == "finished") {
        // Measuring is over; the program is on its way out.
        m_progressTimer.stop();
        m_progress.clear();
    } else if (word == "unwritten") {
        m_pluginWriteError = text;
    } else if (word == "written" && m_interrupts > 0) {
        // Interrupted, with everything written: a program still running a while later is not
        // waited for any longer.
        QTimer::singleShot(quitGraceMs, this, [this] {
            if (m_process->state() == QProcess::NotRunning)
                return;
            printError(QStringLiteral("%1 did not end; killing it").arg(m_options.program.first()));
            sendSignal(SIGKILL);
        });
    } else if (word == "unmeasurable" && !m_attached) {
        m_unmeasurable = text;
        giveUp(QStringLiteral("%1 shows nothing to measure: %2").arg(m_options.program.first(), text));
    }
}

void AttachRunner::pluginSilent()
{
    if (m_pluginLoaded || m_process->state() != QProcess::Running)
        return;
    m_unmeasurable = QStringLiteral("the attach plugin was not loaded into it");
    giveUp(QStringLiteral("no word from the attach plugin %1 s after %2 started: it was not loaded (the program may set "
                          "QT_QPA_GENERIC_PLUGINS itself, or not be a Qt 5 GUI program)")
                   .arg(pluginSilenceMs / 1000)
                   .arg(m_options.program.first()));
}

void AttachRunner::giveUp(const QString &what)
{
    if (!m_options.endUnmeasurable) {
        printError(what + QStringLiteral("; waiting for a window that can be measured (--unmeasurable end ends the run instead)"));
        return;
    }
    printError(what + QStringLiteral("; ending it"));
    m_pollTimer.stop();
    m_graceTimer.stop();
    sendSignal(SIGTERM);
    m_graceTimer.start(terminateGraceMs);
    m_terminated = true;
}

QString AttachRunner::findProgram(QString *error) const
{
    const QString name = m_options.program.first();
    QString path = name;
    if (!name.contains(QLatin1Char('/'))) {
        path = QStandardPaths::findExecutable(name);
        if (path.isEmpty()) {
            *error = QStringLiteral("cannot run %1: no such program in PATH").arg(name);
            return QString();
        }
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        *error = QStringLiteral("cannot run %1: no such file").arg(name);
        return QString();
    }
    if (info.isDir() || !info.isExecutable()) {
        *error = QStringLiteral("cannot run %1: not an executable file").arg(name);
        return QString();
    }
    return info.absoluteFilePath();
}

QString AttachRunner::findPluginPath() const
{
    // The build tree's plugins, then those installed beside this program.
    const QString programDir = QCoreApplication::applicationDirPath();
    for (const QString &dir : {programDir + QStringLiteral("/../plugins"),
                               programDir + QStringLiteral("/../" TVX_INSTALL_PLUGINS_DIR)}) {
        if (QFileInfo::exists(dir + QLatin1Char('/') + pluginFile))
            return QDir::cleanPath(dir);
    }
    return QString();
}

QProcessEnvironment AttachRunner::environment(const QString &pluginPath) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const auto prepend = [&env](const QString &name, const QStringList &paths) {
        QStringList list = paths;
        if (!env.value(name).isEmpty())
            list.append(env.value(name));
        if (!list.isEmpty())
            env.insert(name, list.join(QLatin1Char(':')));
    };
    prepend(QStringLiteral("QT_PLUGIN_PATH"), {pluginPath});
    QStringList imports;
    for (const QString &path : m_options.importPaths)
        imports.append(QFileInfo(path).absoluteFilePath());
    prepend(QStringLiteral("QML2_IMPORT_PATH"), imports);

    QStringList plugins = env.value(QStringLiteral("QT_QPA_GENERIC_PLUGINS")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (!plugins.contains(QStringLiteral("performanceoverlay")))
        plugins.append(QStringLiteral("performanceoverlay"));
    env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), plugins.join(QLatin1Char(',')));

    // What the plugin measures and writes; the report comes here first, to be completed.
    const auto set = [&env](const char *name, const QString &value) {
        env.insert(QStringLiteral("PERFORMANCE_OVERLAY_") + QLatin1String(name), value);
    };
    for (const char *name : {"FRAMES", "DURATION", "LOG", "SCREENSHOT", "BUDGET", "OPENGL", "CORNER", "STAGES", "CONTINUOUS", "STATUS",
                             "CONTROL", "TOGGLE_KEY"})
        env.remove(QStringLiteral("PERFORMANCE_OVERLAY_") + QLatin1String(name));
    set("REPORT", workReport());
    // Only asked for: else the program draws as it would alone.
    if (m_options.continuous)
        set("CONTINUOUS", QStringLiteral("1"));
    // The summary comes from here, with how the program ended.
    set("QUIET", QStringLiteral("1"));
    if (m_options.budgetMs > 0)
        set("BUDGET", QString::number(m_options.budgetMs, 'g', 17));
    set("TIMER_TYPE", m_options.timerType);
    set("WARMUP", QString::number(m_options.warmup));
    set("PERIOD", QString::number(m_options.periodMs));
    set("SAMPLING_INTERVAL", QString::number(m_options.samplingIntervalMs));
    OpenGlChoice::Api api;
    if (!m_options.openGl.isEmpty() && OpenGlChoice::fromName(m_options.openGl, &api)) {
        set("OPENGL", m_options.openGl);
        OpenGlChoice::prepareEnvironment(api, &env);
    }
    if (m_options.frames > 0)
        set("FRAMES", QString::number(m_options.frames));
    if (m_options.durationMs > 0)
        set("DURATION", QString::number(m_options.durationMs));
    set("CORNER", m_options.corner);
    set("TOGGLE_KEY", m_options.toggleKey);
    if (m_options.stages)
        set("STAGES", QStringLiteral("1"));
    set("STATUS", m_workDir.filePath(QStringLiteral("status")));
    set("CONTROL", m_workDir.filePath(QStringLiteral("control")));
    // Every output comes into the work directory first: the runner delivers the whole set, to
    // paths only it may be able to open (its own /dev/fd/N), and all or none.
    // The plot is drawn from the frames' log, asked for then too.
    if (!m_options.log.isEmpty() || !m_options.plot.isEmpty())
        set("LOG", workLog());
    if (!m_options.screenshot.isEmpty())
        set("SCREENSHOT", workScreenshot());
    return env;
}

int AttachRunner::exec()
{
    QString error;
    m_programPath = findProgram(&error);
    if (m_programPath.isEmpty()) {
        printError(error);
        return runFailed;
    }
    const QString pluginPath = findPluginPath();
    if (pluginPath.isEmpty()) {
        printError(QStringLiteral("cannot find the attach plugin (%1) beside %2")
                           .arg(pluginFile, QCoreApplication::applicationFilePath()));
        return runFailed;
    }
    if (!m_workDir.isValid()) {
        printError(QStringLiteral("cannot make a temporary directory: %1").arg(m_workDir.errorString()));
        return runFailed;
    }
    if (!openStatus(&error)) {
        printError(error);
        return runFailed;
    }

    m_process->setProgram(m_programPath);
    m_process->setArguments(m_options.program.mid(1));
    m_process->setProcessEnvironment(environment(pluginPath));
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    m_process->setInputChannelMode(QProcess::ForwardedInputChannel);

    int exitCode = runFailed;
    bool done = false;
    connect(m_process.get(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            [this, &exitCode, &done](int code, QProcess::ExitStatus status) {
                exitCode = finished(code, status);
                done = true;
                QCoreApplication::exit(exitCode);
            });
    connect(m_process.get(), &QProcess::errorOccurred, this, [this, &exitCode, &done](QProcess::ProcessError processError) {
        if (processError != QProcess::FailedToStart)
            return;
        printError(QStringLiteral("cannot run %1: %2").arg(m_options.program.first(), m_process->errorString()));
        exitCode = runFailed;
        done = true;
        QCoreApplication::exit(exitCode);
    });

    // Blocked around the fork: an interruption now is taken once the program has started,
    // and passed on to it.
    const sigset_t quit = quitSignalSet();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &quit, &previous);
    m_process->start();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    m_silenceTimer.start(pluginSilenceMs);
    if (m_options.frames > 0 || m_options.durationMs > 0)
        m_pollTimer.start();
    if (!done)
        QCoreApplication::exec();
    // The exit code is decided and the outputs written: a late Ctrl+C changes neither.
    ::pthread_sigmask(SIG_BLOCK, &quit, nullptr);
    return exitCode;
}

void AttachRunner::checkPluginDone()
{
    // The plugin writes its report when the limit is reached, then asks the program to quit.
    if (!QFileInfo::exists(workReport()))
        return;
    m_pollTimer.stop();
    m_graceTimer.start(quitGraceMs);
}

void AttachRunner::endProgram()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    if (!m_terminated) {
        printError(QStringLiteral("%1 did not quit; terminating it").arg(m_options.program.first()));
        m_terminated = true;
        sendSignal(SIGTERM);
        m_graceTimer.start(terminateGraceMs);
        return;
    }
    printError(QStringLiteral("%1 did not end; killing it").arg(m_options.program.first()));
    sendSignal(SIGKILL);
}

void AttachRunner::interrupt(int signal)
{
    // The first interruption is passed on as it came, as a terminal would pass a Ctrl+C on, for
    // the program to end with everything written; the second ends it at once.
    ++m_interrupts;
    m_progressTimer.stop();
    m_progress.clear();
    sendSignal(m_interrupts == 1 ? signal : SIGKILL);
    // A program that ignores the signal, or handles it without quitting, is measured all the
    // same: the plugin is asked for its outputs too, and told what ended the run.
    const char *finish = signal == SIGINT ? "finish SIGINT\n" : "finish SIGTERM\n";
    const ssize_t length = ssize_t(std::strlen(finish));
    if (m_interrupts == 1 && m_controlFd >= 0 && ::write(m_controlFd, finish, size_t(length)) != length)
        printError(QStringLiteral("cannot ask the attach plugin for its outputs: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    // Whatever the moment the signal came at (even before the program could watch for it), the
    // runner does not wait for ever.
    if (m_interrupts == 1)
        QTimer::singleShot(interruptGraceMs, this, [this] {
            if (m_process->state() == QProcess::NotRunning)
                return;
            printError(QStringLiteral("%1 did not end; killing it").arg(m_options.program.first()));
            sendSignal(SIGKILL);
        });
}

void AttachRunner::sendSignal(int signal)
{
    const qint64 pid = m_process->processId();
    if (pid <= 0)
        return;
    m_sentSignals |= quint64(1) << signal;
    // The whole group, as a terminal would: helper processes the program started go too.
    if (::kill(-pid_t(pid), signal) != 0)
        ::kill(pid_t(pid), signal);
}

QString AttachRunner::workReport() const
{
    return m_workDir.filePath(QStringLiteral("report.json"));
}

QString AttachRunner::workLog() const
{
    return m_workDir.filePath(QStringLiteral("log.csv"));
}

QString AttachRunner::workScreenshot() const
{
    // The suffix names the image format: PNG for a device such as /dev/null, whatever its name.
    return m_workDir.filePath(QStringLiteral("screenshot.") + QString::fromLatin1(OutputFiles::imageFormat(m_options.screenshot)));
}

bool AttachRunner::deliver(QJsonObject *report)
{
    // The plugin's files, from the work directory, under the names asked for: every window's log
    // and screenshot (numbered as the plugin numbers them), each window's plot, then the report.
    // A destination that takes one output only (a device, a pipe, standard output) gets the
    // first window's.
    OutputFiles files;
    bool ok = true;
    const auto copy = [&files, &ok](const QString &from, const QString &to) {
        QFile file(from);
        if (!file.open(QIODevice::ReadOnly)) {
            files.open(to);
            files.fail(to, QStringLiteral("the program's copy is missing (%1)").arg(file.errorString()));
            ok = false;
            return;
        }
        // A piece at a time: a long run's log does not pass through memory whole.
        QIODevice *out = files.openStreamed(to);
        if (!out) {
            ok = false;
            return;
        }
        while (!file.atEnd()) {
            const QByteArray piece = file.read(1 << 16);
            if (piece.isEmpty() || out->write(piece) != piece.size())
                break;
        }
        if (file.error() != QFileDevice::NoError) {
            files.fail(to, QStringLiteral("cannot read the program's copy (%1)").arg(file.errorString()));
            ok = false;
        }
    };
    QJsonArray windows = report->value(Key::windows).toArray();
    for (int i = 0; i < windows.size(); ++i) {
        QJsonObject window = windows.at(i).toObject();
        const int index = window.value(Key::window).toObject().value(Window::index).toInt(i + 1);
        if (!m_options.screenshot.isEmpty()) {
            // A window gone before it could be grabbed has none: the plugin has said so.
            const QString shot = AttachOptions::pathForWindow(workScreenshot(), index);
            const QString to = AttachOptions::pathForWindow(m_options.screenshot, index);
            if (!to.isEmpty() && QFileInfo::exists(shot))
                copy(shot, to);
        }
        if (!m_options.log.isEmpty()) {
            const QString log = AttachOptions::pathForWindow(m_options.log, index);
            if (!log.isEmpty())
                copy(AttachOptions::pathForWindow(workLog(), index), log);
            // Where the frames are, for whoever compares this run with another.
            window.insert(Key::log, log.isEmpty() || log == QLatin1String("-") ? QJsonValue() : QJsonValue(QFileInfo(log).absoluteFilePath()));
        }
        windows.replace(i, window);
        if (i == 0 && !m_options.log.isEmpty())
            report->insert(Key::log, window.value(Key::log));
    }
    report->insert(Key::windows, windows);
    if (!m_options.plot.isEmpty()) {
        // Each window's frames, drawn from its report and its log as they would be read back.
        for (int i = 0; i < windows.size(); ++i) {
            QJsonObject window = windows.at(i).toObject();
            const int index = window.value(Key::window).toObject().value(Window::index).toInt(i + 1);
            const QString plot = AttachOptions::pathForWindow(m_options.plot, index);
            if (plot.isEmpty())
                continue;
            // The report a reader would have, with the program's end.
            for (const QLatin1String &key : {Key::target, Key::arguments, Key::exitCode, Key::exitSignal, Key::terminated, Key::openGlRequested})
                window.insert(key, report->value(key));
            QFile log(AttachOptions::pathForWindow(workLog(), index));
            RunRecord run;
            QString error;
            if (!log.open(QIODevice::ReadOnly)) {
                files.open(plot);
                files.fail(plot, QStringLiteral("the program's log of its frames is missing (%1)").arg(log.errorString()));
            } else if (!run.setReport(window, m_options.program.first(), &error) || !run.readLog(&log, plot, &error)
                       || !RunPlot({&run}, {}).write(files.open(plot), plot, &error)) {
                printError(error);
                files.open(plot);
                files.fail(plot, QStringLiteral("cannot draw the plot"));
            }
        }
    }
    if (!m_options.report.isEmpty())
        files.open(m_options.report)->write(RunReport::toText(*report));
    if (files.commit() && ok)
        return true;
    for (const QString &error : files.errors())
        printError(error);
    printError(QStringLiteral("no output written; existing files are as they were"));
    return false;
}

QString AttachRunner::windowLines(const QJsonObject &report)
{
    // One line for each window measured: which, and the figures that tell them apart.
    QString text;
    for (const QJsonValue &value : report.value(Key::windows).toArray()) {
        const QJsonObject window = value.toObject();
        const QJsonObject which = window.value(Key::window).toObject();
        const QJsonValue median = window.value(Key::renderTimeMs).toObject().value(Summary::median);
        const QJsonValue fps = window.value(Key::fps);
        const int measured = window.value(Key::frames).toInt() - window.value(Key::warmupFrames).toInt();
        const QString title = which.value(Window::title).toString();
        // In one pass: a title's own "%1" stays as it is.
        text += QStringLiteral("  %1%2: %3 %4 measured, render time median %5, %6\n")
                        .arg(QStringLiteral("window %1").arg(which.value(Window::index).toInt()).leftJustified(13),
                             title.isEmpty() ? QStringLiteral("(no title)") : QLatin1Char('"') + title + QLatin1Char('"'),
                             QString::number(std::max(measured, 0)), QLatin1String(measured == 1 ? "frame" : "frames"),
                             median.isDouble() ? QString::number(median.toDouble(), 'f', 2) + QStringLiteral(" ms") : QStringLiteral("n/a"),
                             fps.isDouble() ? QString::number(fps.toDouble(), 'f', 1) + QStringLiteral(" fps") : QStringLiteral("n/a fps"));
    }
    return text;
}

int AttachRunner::finished(int exitCode, QProcess::ExitStatus status)
{
    m_progressTimer.stop();
    m_progress.clear();
    m_pollTimer.stop();
    m_graceTimer.stop();
    m_silenceTimer.stop();
    readStatus();
    const bool killed = status == QProcess::CrashExit;
    const QString program = m_options.program.first();

    QFile file(workReport());
    QJsonObject report;
    if (file.open(QIODevice::ReadOnly))
        report = QJsonDocument::fromJson(file.readAll()).object();

    // How the program ended: by itself with a code of its own, by a signal of its own (a crash),
    // or by this runner's doing. Unless this runner ended it or passed an interruption on, a
    // failing program's status is the runner's; else the run's own outcome is.
    const bool sentByRunner = killed && exitCode > 0 && exitCode < 64 && (m_sentSignals & (quint64(1) << exitCode));
    int programStatus = 0;
    if (killed && !sentByRunner) {
        printError(QStringLiteral("%1 crashed: killed by signal %2 (%3)").arg(program, QString::number(exitCode), signalName(exitCode)));
        programStatus = signalExitBase + exitCode;
    } else if (!killed && exitCode != 0) {
        printError(QStringLiteral("%1 exited with code %2").arg(program, QString::number(exitCode)));
        programStatus = exitCode;
    }
    if (m_interrupts > 0 || m_terminated)
        programStatus = 0;
    const bool programFailed = programStatus != 0;

    if (report.isEmpty()) {
        if (!m_pluginWriteError.isEmpty()) {
            printError(QStringLiteral("the attach plugin could not write what it measured of %1 (%2); no output written; "
                                      "existing files are as they were").arg(program, m_pluginWriteError));
            return programFailed ? programStatus : runFailed;
        }
        if (m_measuring) {
            printError(QStringLiteral("%1 was measured, but ended before the attach plugin could write what it measured "
                                      "(it ended without quitting, was killed, or ran another program in its place); "
                                      "no output written; existing files are as they were").arg(program));
            return programFailed ? programStatus : runFailed;
        }
        if (programFailed)
            ;
        else if (m_interrupts > 0)
            printError(QStringLiteral("%1 was interrupted before it was measured").arg(program));
        else if (!m_unmeasurable.isEmpty())
            printError(QStringLiteral("%1 was not measured: %2").arg(program, m_unmeasurable));
        else if (m_attached)
            printError(QStringLiteral("%1 was not measured: it rendered no frame").arg(program));
        else
            printError(QStringLiteral("%1 was not measured: it showed no Qt Quick window the overlay could attach to")
                               .arg(program));
        return programFailed ? programStatus : nothingMeasured;
    }
    int frames = 0;
    for (const QJsonValue &window : report.value(Key::windows).toArray())
        frames += window.toObject().value(Key::frames).toInt();
    if (frames <= 0)
        printError(QStringLiteral("%1 was not measured: its windows rendered no frame").arg(program));
    // A still program draws a frame now and then: too few to judge is said in the summary.
    const QString fewFrames = frames > 0 ? RunReport::fewFramesLine(report, m_options.frames, QStringLiteral("--continuous")) : QString();
    const bool measuredWell = frames > 0 && fewFrames.isEmpty();

    report.insert(Key::target, m_programPath);
    report.insert(Key::arguments, QJsonArray::fromStringList(m_options.program.mid(1)));
    report.insert(Key::exitCode, killed ? QJsonValue() : QJsonValue(exitCode));
    report.insert(Key::exitSignal, killed ? QJsonValue(exitCode) : QJsonValue());
    report.insert(Key::terminated, m_terminated);
    report.insert(Key::openGlRequested, m_options.openGl.isEmpty() ? QJsonValue() : QJsonValue(m_options.openGl));
    if (!deliver(&report))
        return programFailed ? programStatus : runFailed;
    if (!m_options.quiet) {
        // Standard output stays the report's or the log's alone when one goes there.
        const bool taken = m_options.report == QLatin1String("-") || m_options.log == QLatin1String("-");
        std::FILE *stream = taken ? stderr : stdout;
        std::fputs(qPrintable(RunReport::summary(report) + windowLines(report) + fewFrames + ClosingSummary::text(report, m_options)), stream);
        std::fflush(stream);
    } else if (!fewFrames.isEmpty()) {
        printError(fewFrames.trimmed());
    }
    if (programFailed)
        return programStatus;
    return measuredWell ? 0 : nothingMeasured;
}
