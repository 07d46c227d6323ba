#include "attachrunner.h"
#include "comparecommand.h"
#include "outputfiles.h"
#include "runoptions.h"
#include "runplot.h"
#include "scenerunner.h"
#include "watchdog.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QGuiApplication>
#include <QtGui/QImageWriter>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

// Exit codes: 0 success, 1 the run failed, 2 the command line is wrong.
constexpr int runFailed = 1;
constexpr int usageError = 2;

// Whether a window can be opened: Qt aborts the process when its platform finds no display.
bool displayAvailable(int argc, char **argv)
{
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0)
            platform = argv[i + 1];
    }
    if (platform.isEmpty() || platform.startsWith("xcb"))
        return !qgetenv("DISPLAY").isEmpty();
    if (platform.startsWith("wayland"))
        return !qgetenv("WAYLAND_DISPLAY").isEmpty();
    return true;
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
    if (argc > 1 && qstrcmp(argv[1], "compare") == 0) {
        qputenv("QT_QPA_PLATFORM", "minimal:enable_fonts");
        QGuiApplication app(argc, argv);
        return CompareCommand::run(QCoreApplication::arguments());
    }

    // Without a display the options are still parsed and checked, and --help still works.
    const bool display = displayAvailable(argc, argv);
    // From here on, only the watchdog's thread takes SIGINT and SIGTERM: no thread started
    // before it, Qt's included, can take them while the GUI thread is blocked.
    Watchdog::reserveEndSignals();
    std::unique_ptr<QCoreApplication> app(display ? new QGuiApplication(argc, argv) : new QCoreApplication(argc, argv));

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
    if (!options.screenshot.isEmpty()) {
        const QByteArray format = QFileInfo(options.screenshot).suffix().toLower().toLatin1();
        if (!QImageWriter::supportedImageFormats().contains(format))
            return fail(QStringLiteral("cannot write %1: unknown image format \"%2\" (use %3)")
                                .arg(options.screenshot, QString::fromLatin1(format),
                                     QString::fromLatin1(QImageWriter::supportedImageFormats().join(", "))),
                        runFailed);
    }
    if (!options.plot.isEmpty() && !options.program.isEmpty())
        return fail(QStringLiteral("--plot draws a scene's run, not a program's; draw the program's report and log with "
                                   "'perfoverlay compare REPORT REPORT --plot FILE'"),
                    usageError);
    if (!options.plot.isEmpty()) {
        const QString error = RunPlot::checkFormat(options.plot);
        if (!error.isEmpty())
            return fail(error, runFailed);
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

    // A file-size limit then fails the write, which is reported, instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    if (!options.program.isEmpty()) {
        Watchdog::releaseEndSignals();
        AttachRunner runner(options);
        return runner.exec();
    }
    SceneRunner runner(options);
    return runner.exec();
}
