#include "attachrunner.h"
#include "comparecommand.h"
#include "openglchoice.h"
#include "outputfiles.h"
#include "runoptions.h"
#include "runplot.h"
#include "scenerunner.h"
#include "watchdog.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QGuiApplication>
#include <QtGui/QImageWriter>
#include <QtGui/QOpenGLContext>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include <unistd.h>

namespace {

// Exit codes: 0 success, 1 the run failed, 2 the command line is wrong (and after --, 4 nothing
// was measured, or the program's own status: attachrunner.cpp).
constexpr int runFailed = 1;
constexpr int usageError = 2;

// Whether a window can be opened: Qt aborts the process when its platform finds no display.
// The platform plugin Qt will load: QT_QPA_PLATFORM or -platform.
QByteArray platformName(int argc, char **argv)
{
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0)
            platform = argv[i + 1];
    }
    return platform;
}

bool displayAvailable(int argc, char **argv)
{
    const QByteArray platform = platformName(argc, argv);
    if (platform.isEmpty() || platform.startsWith("xcb"))
        return !qgetenv("DISPLAY").isEmpty();
    if (platform.startsWith("wayland"))
        return !qgetenv("WAYLAND_DISPLAY").isEmpty();
    return true;
}

// Once the outputs are written and the exit code is decided, the process's own teardown (the
// windows' render threads, the scene's destruction handlers, the program's runner) cannot be let
// to hold it up: a teardown that does not finish within this time ends the process with that code.
constexpr auto exitGrace = std::chrono::seconds(5);

int exitWithin(int code)
{
    std::thread([code] {
        std::this_thread::sleep_for(exitGrace);
        std::fprintf(stderr, "perfoverlay: the teardown did not finish within %lld s of the outputs being written; "
                             "ended with exit code %d\n", static_cast<long long>(exitGrace.count()), code);
        std::fflush(stderr);
        ::_exit(code);
    }).detach();
    return code;
}

// Whether Qt Quick is asked to draw without OpenGL.
bool softwareSceneGraph()
{
    for (const char *name : {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE"}) {
        if (qgetenv(name) == "software")
            return true;
    }
    return false;
}

int fail(const QString &message, int code)
{
    std::fprintf(stderr, "perfoverlay: %s\n", qPrintable(message));
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("perfoverlay"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TVX_VERSION));

    // Comparing draws with fonts but never opens a window: it needs no display.
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments.append(QString::fromLocal8Bit(argv[i]));
    if (RunOptions::commandAt(rawArguments) > 0) {
        qputenv("QT_QPA_PLATFORM", "minimal:enable_fonts");
        QGuiApplication app(argc, argv);
        // Qt's own options (-platform and the like) are gone from these.
        QStringList arguments = QCoreApplication::arguments();
        if (RunOptions::commandAt(arguments) < 1)
            arguments = rawArguments;
        return CompareCommand::run(RunOptions::commandArguments(arguments, RunOptions::commandAt(arguments)));
    }

    // Without a display the options are still parsed and checked, and --help still works.
    const bool display = displayAvailable(argc, argv);
    // The OpenGL asked for is set up before the QGuiApplication; parse() checks the name.
    OpenGlChoice::Api api = OpenGlChoice::Api::Default;
    if (OpenGlChoice::fromName(RunOptions::openGlBeforeParsing(argc, argv), &api)) {
        OpenGlChoice::prepareProcess(api);
        OpenGlChoice::applyToDefaultFormat(api);
    }
    // From here on, only the watchdog's thread takes SIGINT and SIGTERM: no thread started
    // before it, Qt's included, can take them while the GUI thread is blocked.
    Watchdog::reserveEndSignals();
    // A program's run starts the program and reads what its plugin writes: on X, where OpenGL
    // is a given, the runner itself opens no window and loads no OpenGL driver, whose
    // libraries and heap it would hold for the whole run. Elsewhere, or with Qt's -platform
    // option (which only a QGuiApplication takes), it checks for OpenGL first.
    // A plot is drawn with fonts, which only a QGuiApplication has.
    const QByteArray platform = platformName(argc, argv);
    const int programAt = rawArguments.indexOf(QStringLiteral("--"), 1);
    const bool plotted = std::any_of(rawArguments.cbegin() + 1, programAt > 0 ? rawArguments.cbegin() + programAt : rawArguments.cend(),
                                     [](const QString &argument) { return argument.startsWith(QLatin1String("--plot")); });
    const bool leanProgramRun = programAt > 0 && !plotted && !rawArguments.contains(QStringLiteral("-platform"))
            && (platform.isEmpty() || platform.startsWith("xcb"));
    std::unique_ptr<QCoreApplication> app(display && !leanProgramRun ? new QGuiApplication(argc, argv)
                                                                      : new QCoreApplication(argc, argv));

    RunOptions options;
    QString output;
    switch (RunOptions::parse(QCoreApplication::arguments(), &options, &output)) {
    case RunOptions::Parse::Help:
        std::fputs(qPrintable(output), stdout);
        return 0;
    case RunOptions::Parse::Error:
        return fail(output + QStringLiteral("\nTry 'perfoverlay --help' for more information."), usageError);
    case RunOptions::Parse::Run:
        break;
    }

    // Two outputs on one file would leave only the last; an output on the scene would destroy it.
    const QString clash = OutputFiles::checkDistinct({{QStringLiteral("screenshot"), options.screenshot},
                                                      {QStringLiteral("report"), options.report},
                                                      {QStringLiteral("log"), options.log},
                                                      {QStringLiteral("plot"), options.plot}},
                                                     !options.scene.isEmpty() && options.sceneUrl().isLocalFile() ? QStringList{options.sceneUrl().toLocalFile()} : QStringList());
    if (!clash.isEmpty())
        return fail(clash + QStringLiteral("\nTry 'perfoverlay --help' for more information."), usageError);

    // Everything that can be checked before the scene runs is, so that nobody waits for nothing.
    if (options.program.isEmpty()) {
        const QUrl url = options.sceneUrl();
        if (url.scheme() == QLatin1String("qrc")) {
            if (!QFile::exists(QLatin1Char(':') + url.path()))
                return fail(QStringLiteral("cannot read %1: no such resource in this program").arg(options.scene), runFailed);
        } else if (!url.isLocalFile()) {
            return fail(QStringLiteral("cannot read %1: only files, file: and qrc: URLs can be shown").arg(options.scene), runFailed);
        } else {
            const QFileInfo scene(url.toLocalFile());
            if (!scene.exists())
                return fail(QStringLiteral("cannot read %1: no such file").arg(options.scene), runFailed);
            if (!scene.isFile() || !scene.isReadable())
                return fail(QStringLiteral("cannot read %1: not a readable file").arg(options.scene), runFailed);
        }
    }
    if (!options.screenshot.isEmpty() && OutputFiles::imageFormat(options.screenshot).isEmpty())
        return fail(QStringLiteral("cannot write %1: unknown image format \"%2\" (use %3)")
                            .arg(options.screenshot, QFileInfo(options.screenshot).suffix(),
                                 QString::fromLatin1(QImageWriter::supportedImageFormats().join(", ")))
                            + QStringLiteral("\nTry 'perfoverlay --help' for more information."),
                    usageError);
    if (!options.plot.isEmpty()) {
        const QString error = RunPlot::checkFormat(options.plot);
        if (!error.isEmpty())
            return fail(error + QStringLiteral("\nTry 'perfoverlay --help' for more information."), usageError);
    }
    for (const QString &path : {options.screenshot, options.report, options.log, options.plot}) {
        if (path.isEmpty())
            continue;
        const QString error = OutputFiles::checkWritable(path);
        if (!error.isEmpty())
            return fail(error, runFailed);
    }
    if (!display)
        return fail(QStringLiteral("no display to open a window on (DISPLAY is not set); run under X or xvfb-run"), runFailed);
    // Qt Quick aborts the process where its platform has no OpenGL (offscreen without an X
    // display, minimal): asked here, the answer is a message.
    if (!(leanProgramRun && !options.program.isEmpty()) && !softwareSceneGraph()) {
        QOpenGLContext probe;
        if (!probe.create())
            return fail(QStringLiteral("no OpenGL context on the \"%1\" platform, and Qt Quick needs one to draw; run under X "
                                       "or xvfb-run with the xcb platform (the offscreen platform has OpenGL only with DISPLAY set)")
                                .arg(QGuiApplication::platformName()),
                        runFailed);
    }

    // A file-size limit then fails the write, which is reported, instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    if (!options.program.isEmpty()) {
        Watchdog::releaseEndSignals();
        int code = runFailed;
        {
            AttachRunner runner(options);
            code = exitWithin(runner.exec());
        }
        // Held back since the run ended: a signal that came since is dropped.
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGTERM, SIG_IGN);
        return code;
    }
    SceneRunner runner(options);
    return exitWithin(runner.exec());
}
