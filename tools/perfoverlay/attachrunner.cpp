#include "attachrunner.h"

#include "runreport.h"
#include "scenerunner.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>

#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr int runFailed = 1;
// How long a program may take to quit once asked, and then to end once terminated.
constexpr int quitGraceMs = 5000;
constexpr int terminateGraceMs = 3000;
// How long an interrupted program may take to write its outputs and end.
constexpr int interruptGraceMs = 10000;

const QString pluginFile = QStringLiteral("generic/libtalvorperformanceattach.so");

void printError(const QString &message)
{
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
    , m_process(std::make_unique<GroupProcess>())
{
    m_pollTimer.setInterval(100);
    m_graceTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, &AttachRunner::checkPluginDone);
    connect(&m_graceTimer, &QTimer::timeout, this, &AttachRunner::endProgram);
    connect(&m_quitSignals, &QuitSignals::received, this, &AttachRunner::interrupt);
}

AttachRunner::~AttachRunner()
{
    if (m_process->state() != QProcess::NotRunning) {
        sendSignal(SIGKILL);
        m_process->waitForFinished(terminateGraceMs);
    }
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
    for (const char *name : {"FRAMES", "DURATION", "LOG", "SCREENSHOT", "BUDGET"})
        env.remove(QStringLiteral("PERFORMANCE_OVERLAY_") + QLatin1String(name));
    set("REPORT", m_workDir.filePath(QStringLiteral("report.json")));
    set("CONTINUOUS", QStringLiteral("1"));
    // The summary comes from here, with how the program ended.
    set("QUIET", QStringLiteral("1"));
    if (m_options.budgetMs > 0)
        set("BUDGET", QString::number(m_options.budgetMs, 'g', 17));
    set("TIMER_TYPE", m_options.timerType);
    set("WARMUP", QString::number(m_options.warmup));
    set("PERIOD", QString::number(m_options.periodMs));
    set("SAMPLING_INTERVAL", QString::number(m_options.samplingIntervalMs));
    if (m_options.frames > 0)
        set("FRAMES", QString::number(m_options.frames));
    if (m_options.durationMs > 0)
        set("DURATION", QString::number(m_options.durationMs));
    if (!m_options.log.isEmpty())
        set("LOG", m_options.log == QLatin1String("-") ? m_options.log : QFileInfo(m_options.log).absoluteFilePath());
    if (!m_options.screenshot.isEmpty())
        set("SCREENSHOT", QFileInfo(m_options.screenshot).absoluteFilePath());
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
    if (m_options.frames > 0 || m_options.durationMs > 0)
        m_pollTimer.start();
    // A program that never reaches its limit, because it shows no window the plugin measures,
    // is ended some time after its duration.
    if (m_options.durationMs > 0)
        QTimer::singleShot(m_options.durationMs + quitGraceMs, this, [this] {
            if (!m_graceTimer.isActive() && !m_terminated)
                endProgram();
        });
    if (!done)
        QCoreApplication::exec();
    return exitCode;
}

void AttachRunner::checkPluginDone()
{
    // The plugin writes its report when the limit is reached, then asks the program to quit.
    if (!QFileInfo::exists(m_workDir.filePath(QStringLiteral("report.json"))))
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

void AttachRunner::interrupt()
{
    // The first interruption is passed on, for the program to end with everything written;
    // the second ends it at once.
    ++m_interrupts;
    sendSignal(m_interrupts == 1 ? SIGTERM : SIGKILL);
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
    m_signalled = true;
    // The whole group, as a terminal would: helper processes the program started go too.
    if (::kill(-pid_t(pid), signal) != 0)
        ::kill(pid_t(pid), signal);
}

int AttachRunner::finished(int exitCode, QProcess::ExitStatus status)
{
    m_pollTimer.stop();
    m_graceTimer.stop();
    const bool crashed = status == QProcess::CrashExit;
    const QString program = m_options.program.first();

    QFile file(m_workDir.filePath(QStringLiteral("report.json")));
    QJsonObject report;
    if (file.open(QIODevice::ReadOnly))
        report = QJsonDocument::fromJson(file.readAll()).object();

    bool ok = true;
    if (crashed && !m_signalled) {
        printError(QStringLiteral("%1 crashed: killed by signal %2 (%3)").arg(program).arg(exitCode).arg(signalName(exitCode)));
        ok = false;
    } else if (!crashed && exitCode != 0) {
        printError(QStringLiteral("%1 exited with code %2").arg(program).arg(exitCode));
        ok = false;
    }
    if (report.isEmpty()) {
        if (ok && m_interrupts > 0)
            printError(QStringLiteral("%1 was interrupted before it was measured").arg(program));
        else if (ok)
            printError(QStringLiteral("%1 was not measured: it showed no Qt Quick window the overlay could attach to")
                               .arg(program));
        return runFailed;
    }

    report.insert(QStringLiteral("program"), m_programPath);
    report.insert(QStringLiteral("arguments"), QJsonArray::fromStringList(m_options.program.mid(1)));
    report.insert(QStringLiteral("exitCode"), crashed ? QJsonValue() : QJsonValue(exitCode));
    report.insert(QStringLiteral("exitSignal"), crashed ? QJsonValue(exitCode) : QJsonValue());
    report.insert(QStringLiteral("terminated"), m_terminated);
    if (!m_options.report.isEmpty()) {
        const QByteArray json = RunReport::toText(report);
        if (m_options.report == QLatin1String("-")) {
            QFile out;
            if (!out.open(stdout, QIODevice::WriteOnly) || out.write(json) != json.size() || !out.flush()) {
                printError(QStringLiteral("cannot write to standard output: %1").arg(out.errorString()));
                ok = false;
            }
        } else {
            QSaveFile save(m_options.report);
            if (!save.open(QIODevice::WriteOnly) || save.write(json) != json.size() || !save.commit()) {
                printError(QStringLiteral("cannot write %1: %2").arg(m_options.report, save.errorString()));
                ok = false;
            }
        }
    }
    if (!m_options.quiet) {
        // Standard output stays the report's alone when it goes there.
        std::FILE *stream = m_options.report == QLatin1String("-") ? stderr : stdout;
        std::fputs(qPrintable(RunReport::summary(report)), stream);
        std::fflush(stream);
    }
    return ok ? 0 : runFailed;
}
