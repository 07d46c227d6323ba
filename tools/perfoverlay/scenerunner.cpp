#include "scenerunner.h"

#include "closingsummary.h"
#include "commitguard.h"
#include "methodwarning.h"
#include "outputfiles.h"
#include "overlaysource.h"
#include "overlaytoggle.h"
#include "reportformat.h"
#include "runplot.h"
#include "runprogress.h"
#include "runrecord.h"
#include "runreport.h"
#include "splashscreen.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QTemporaryFile>
#include <QtCore/QTimer>
#include <QtCore/QtMath>
#include <QtGui/QGuiApplication>
#include <QtGui/QImageWriter>
#include <QtGui/QScreen>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlError>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuick/QSGRendererInterface>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

using namespace ReportFormat;

namespace {

constexpr int defaultWidth = 800;
constexpr int defaultHeight = 600;
// How long a scene whose root makes windows may take to show one.
constexpr int windowWaitMs = 10000;

void printError(const QString &message)
{
    ProgressLine::clearCurrent();
    std::fprintf(stderr, "perfoverlay: %s\n", qPrintable(message));
}

qint64 steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

SceneRunner::SceneRunner(const RunOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_progress(!options.quiet)
    , m_monitor(options.frames)
{
    // From the runner's own timer: the scene gets no frame and no work per frame for it.
    m_progressTimer.setInterval(250);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] {
        m_progress.show(RunProgress::of(m_monitor).line(m_options.frames, m_options.durationMs));
    });
}

SceneRunner::~SceneRunner()
{
    // Hiding waits for the render thread to finish with the window, so that no frame is
    // being rendered while the items below are destroyed.
    if (m_window) {
        disconnect(m_window, nullptr, this, nullptr);
        m_window->hide();
    }
}

QString SceneRunner::qmlTypeName(const QObject *object)
{
    // A type declared in QML carries a generated class name; its nearest C++ base names it.
    const QMetaObject *meta = object->metaObject();
    while (meta->superClass() && QByteArray(meta->className()).contains("_QML_"))
        meta = meta->superClass();
    const QByteArray name = meta->className();
    if (name == "QObject")
        return QStringLiteral("QtObject");
    if (name.startsWith("QQuick"))
        return QString::fromLatin1(name.mid(6));
    return QString::fromLatin1(name);
}

void SceneRunner::printErrors(const QQmlComponent &component)
{
    for (const QQmlError &error : component.errors()) {
        const QString file = error.url().isLocalFile() ? error.url().toLocalFile() : error.url().toString();
        QString where = file.isEmpty() ? QStringLiteral("<overlay>") : file;
        if (error.line() > 0)
            where += QLatin1Char(':') + QString::number(error.line());
        if (error.column() > 0)
            where += QLatin1Char(':') + QString::number(error.column());
        std::fprintf(stderr, "%s: %s\n", qPrintable(where), qPrintable(error.description()));
    }
}

int SceneRunner::exec()
{
    // Each path added goes first. In the end: the build tree's modules, then -I, then the
    // modules installed under this program's own prefix, then Qt's own path.
    const QString programDir = QCoreApplication::applicationDirPath();
    const auto addIfOverlayThere = [this](const QString &path) {
        if (QFileInfo::exists(path + QStringLiteral("/Talvor/PerformanceOverlay/qmldir")))
            m_engine.addImportPath(QDir::cleanPath(path));
    };
    addIfOverlayThere(programDir + QStringLiteral("/../" TVX_INSTALL_QML_DIR));
    for (int i = m_options.importPaths.size() - 1; i >= 0; --i)
        m_engine.addImportPath(m_options.importPaths.at(i));
    addIfOverlayThere(programDir + QStringLiteral("/../qml"));

    // Connected before the scene runs, and queued: the scene may ask as it is created.
    connect(&m_watchdog, &Watchdog::endRequested, this, [this](const QString &reason) { finish(reason); }, Qt::QueuedConnection);
    connect(&m_engine, &QQmlEngine::quit, this, [this] { finish(EndReason::quit, 0); }, Qt::QueuedConnection);
    connect(&m_engine, &QQmlEngine::exit, this, [this](int code) { finish(EndReason::quit, code); }, Qt::QueuedConnection);
    m_watchdog.setForcedEndHook([this](const QString &reason) { writeForcedReport(reason); });
    // Until measuring starts, the limit also covers a scene that never finishes starting.
    if (m_options.durationMs > 0)
        m_watchdog.setDeadline(m_options.durationMs);

    if (!load())
        return 1;
    m_watchdog.alive();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    if (m_window) {
        if (!startMeasuring())
            return 1;
        return QCoreApplication::exec();
    }

    // None of the scene's windows is shown yet: the first one shown is measured.
    for (QQuickWindow *window : qAsConst(m_candidateWindows)) {
        connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
            if (!visible || m_window || m_finished)
                return;
            m_window = window;
            m_measuredWindow = int(m_sceneWindowList.indexOf(window)) + 1;
            for (QQuickWindow *other : qAsConst(m_candidateWindows))
                disconnect(other, &QWindow::visibleChanged, this, nullptr);
            if (!startMeasuring())
                QCoreApplication::exit(1);
        });
    }
    QTimer::singleShot(windowWaitMs, this, [this] {
        if (m_window || m_finished)
            return;
        printError(QStringLiteral("none of the %1 windows that %2 made was shown within %3 s")
                           .arg(QString::number(m_sceneWindowList.size()), m_options.scene, QString::number(windowWaitMs / 1000)));
        m_finished = true;
        QCoreApplication::exit(1);
    });
    return QCoreApplication::exec();
}

bool SceneRunner::startMeasuring()
{
    if (!createOverlay())
        return false;
    m_watchdog.alive();
    // Known once a window exists.
    if (QQuickWindow::sceneGraphBackend() == QLatin1String("software"))
        printError(QStringLiteral("the software scene graph draws no graphs and its render times are not the GPU's: "
                                  "render times need an OpenGL scene graph (QT_QUICK_BACKEND is \"software\")"));

    QString error;
    if (!m_monitor.watchOverlay(m_overlay.get(), &error)) {
        printError(error);
        return false;
    }
    m_monitor.setWarmup(m_options.warmup);
    m_monitor.watchWindow(m_window);
    // The overlay can be hidden and shown again; the run measures on.
    QKeySequence toggleKey;
    OverlayToggle::parseKey(m_options.toggleKey, &toggleKey);
    m_toggle = std::make_unique<OverlayToggle>(toggleKey);
    connect(m_toggle.get(), &OverlayToggle::shownChanged, m_overlay.get(), &QQuickItem::setVisible);
    // Asked for, every frame asks for the next, so that a still scene's cost per frame is
    // measured; else the scene draws as it would alone.
    if (m_options.continuous)
        m_redraw = connect(m_window, &QQuickWindow::frameSwapped, m_window, &QQuickWindow::update, Qt::QueuedConnection);
    // Only a window that has shown a frame can be grabbed.
    connect(m_window, &QQuickWindow::frameSwapped, this, [this] {
        m_frameShown = true;
        m_watchdog.alive();
    }, Qt::QueuedConnection);
    // Queued: under the basic loop the limit is reached inside a frame's rendering.
    connect(&m_monitor, &RunMonitor::frameLimitReached, this, [this] { finish(EndReason::frames); }, Qt::QueuedConnection);
    m_window->installEventFilter(this);
    // A window the scene hides shows nothing more to measure.
    connect(m_window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            finish(EndReason::windowHidden);
    });

    // The statistics and the log are made as the frames come.
    m_files = std::make_unique<OutputFiles>();
    m_report = std::make_unique<RunReport>(m_monitor, m_options.warmup);
    m_report->setFrameBudget(frameBudgetMs(), m_window->screen() ? m_window->screen()->refreshRate() : 60.0);
    if (!m_options.log.isEmpty()) {
        if (QIODevice *log = m_files->openStreamed(m_options.log))
            m_report->addLog(log);
    }
    if (!m_options.plot.isEmpty()) {
        m_plotLog = std::make_unique<QTemporaryFile>(QDir::temp().filePath(QStringLiteral("perfoverlay-XXXXXX")));
        if (m_plotLog->open())
            m_report->addLog(m_plotLog.get());
        else
            m_files->fail(m_options.plot, m_plotLog->errorString());
    }
    connect(&m_monitor, &RunMonitor::framesRecorded, this, [this] { m_report->update(); });

    m_monitor.start();
    m_startedAt.store(steadyNow());
    if (m_progress.isEnabled())
        m_progressTimer.start();
    if (m_options.durationMs > 0)
        m_watchdog.setDeadline(m_options.durationMs);
    // Asked to end while starting: the run ends with nothing shown.
    if (!m_watchdog.endAsked())
        m_window->show();
    return true;
}

bool SceneRunner::load()
{
    const QUrl url = m_options.sceneUrl();
    // Windows that exist before the scene are not the scene's.
    const QWindowList before = QGuiApplication::topLevelWindows();
    QQmlComponent component(&m_engine, url);
    if (component.isError()) {
        printError(QStringLiteral("cannot load %1:").arg(m_options.scene));
        printErrors(component);
        return false;
    }
    m_root.reset(component.create());
    if (!m_root) {
        printError(QStringLiteral("cannot create %1:").arg(m_options.scene));
        printErrors(component);
        return false;
    }

    if (auto *window = qobject_cast<QQuickWindow *>(m_root.get())) {
        m_window = window;
        return true;
    }
    auto *item = qobject_cast<QQuickItem *>(m_root.get());
    if (!item) {
        // A root that makes its own windows, as a QtObject holding Windows does: the first one
        // it shows is measured, else the first one it made.
        QVector<QQuickWindow *> windows;
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && !before.contains(window))
                windows.append(quick);
        }
        if (windows.isEmpty()) {
            printError(QStringLiteral("the root of %1 is a %2 that creates no Window; the root must be an Item, "
                                      "a Window, or an object that creates Windows")
                               .arg(m_options.scene, qmlTypeName(m_root.get())));
            return false;
        }
        // A splash screen goes before the scene proper: it is measured only when there is nothing else.
        m_sceneWindowList = windows;
        for (QQuickWindow *window : qAsConst(windows)) {
            if (!SplashScreen::isSplash(window))
                m_candidateWindows.append(window);
        }
        if (m_candidateWindows.isEmpty())
            m_candidateWindows = windows;
        m_sceneWindows = windows.size();
        const auto shown = std::find_if(m_candidateWindows.cbegin(), m_candidateWindows.cend(),
                                        [](QQuickWindow *w) { return w->isVisible(); });
        if (shown != m_candidateWindows.cend()) {
            m_window = *shown;
            m_measuredWindow = int(windows.indexOf(m_window)) + 1;
        }
        return true;
    }
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    m_ownWindow = std::make_unique<QQuickWindow>();
    m_window = m_ownWindow.get();
    m_window->setTitle(QFileInfo(path).fileName() + QStringLiteral(" - perfoverlay"));
    // Beyond the limit (infinity included), no window could have the size, nor an int hold it.
    if (item->width() > maximumWindowSize || item->height() > maximumWindowSize) {
        printError(QStringLiteral("the root item of %1 is %2 x %3, larger than a window can be (%4 x %4)")
                           .arg(m_options.scene, QString::number(item->width()), QString::number(item->height()))
                           .arg(maximumWindowSize));
        return false;
    }
    const int width = item->width() > 0 ? qCeil(item->width()) : defaultWidth;
    const int height = item->height() > 0 ? qCeil(item->height()) : defaultHeight;
    m_window->resize(width, height);
    item->setParentItem(m_window->contentItem());
    item->setSize(QSizeF(width, height));
    connect(m_window, &QWindow::widthChanged, item, [item](int w) { item->setWidth(w); });
    connect(m_window, &QWindow::heightChanged, item, [item](int h) { item->setHeight(h); });
    return true;
}

bool SceneRunner::createOverlay()
{
    QQmlComponent component(&m_engine);
    component.setData(overlaySource(m_options.timerTypeEnumName(), m_options.periodMs, m_options.samplingIntervalMs,
                                    m_options.cornerEnumName(), frameBudgetMs(), m_options.stages),
                      QUrl());
    std::unique_ptr<QObject> object(component.isError() ? nullptr : component.create());
    auto *overlay = qobject_cast<QQuickItem *>(object.get());
    if (!overlay) {
        printError(QStringLiteral("cannot create the overlay (import path: %1):")
                           .arg(m_engine.importPathList().join(QLatin1Char(':'))));
        printErrors(component);
        return false;
    }
    object.release();
    m_overlay.reset(overlay);
    m_overlay->setParentItem(m_window->contentItem());
    // A query method asked for by name is used, but said to mislead where the renderer runs on
    // the processor.
    new MethodWarning(m_overlay.get(), m_options.timerType,
                      QStringLiteral("perfoverlay: warning: %1 draws on the processor; its timer queries time when commands "
                                     "were queued, not the drawing (--timer-type trivial measures that)"),
                      m_overlay.get());
    return true;
}

double SceneRunner::frameBudgetMs() const
{
    if (m_options.budgetMs > 0)
        return m_options.budgetMs;
    const double refreshRate = m_window->screen() ? m_window->screen()->refreshRate() : 60.0;
    return 1000.0 / (refreshRate > 0 ? refreshRate : 60.0);
}

bool SceneRunner::eventFilter(QObject *watched, QEvent *event)
{
    // Closing the window ends the run, with the window still there to grab.
    if (watched == m_window && event->type() == QEvent::Close)
        finish(EndReason::windowClosed);
    return QObject::eventFilter(watched, event);
}

void SceneRunner::finish(const QString &reason, int sceneExitCode)
{
    if (m_finished)
        return;
    m_finished = true;
    m_progressTimer.stop();
    m_progress.clear();
    m_watchdog.beginFinishing();
    if (!m_overlay) {
        // Ended before any window of the scene was shown: nothing was measured.
        printError(QStringLiteral("the run ended (%1) before %2 showed a window; nothing was measured").arg(reason, m_options.scene));
        m_watchdog.finished(1);
        QCoreApplication::exit(1);
        return;
    }
    m_monitor.stop();
    disconnect(m_redraw);
    const int code = writeOutputs(reason, sceneExitCode);
    m_watchdog.finished(code);
    if (CommitGuard::closed()) {
        // A second signal came while the outputs were put in place: now they are, it ends the run.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }
    QCoreApplication::exit(code);
}

QJsonObject SceneRunner::overlayState() const
{
    return RunReport::overlayState(m_overlay.get());
}

QString SceneRunner::renderLoopName() const
{
    return RunReport::renderLoopName(m_monitor.renderThread());
}

QString SceneRunner::backendName() const
{
    if (m_frameShown) {
        switch (m_window->rendererInterface()->graphicsApi()) {
        case QSGRendererInterface::Software:
            return QStringLiteral("software");
        case QSGRendererInterface::OpenGL:
            return QStringLiteral("opengl");
        default:
            break;
        }
    }
    const QString requested = QQuickWindow::sceneGraphBackend();
    return requested.isEmpty() ? QStringLiteral("opengl") : requested;
}

QJsonObject SceneRunner::settings() const
{
    QJsonObject result;
    result.insert(Key::mode, Mode::scene);
    result.insert(Key::target, m_options.sceneName());
    result.insert(Key::timerType, m_options.timerType);
    result.insert(Key::openGlRequested, m_options.openGl.isEmpty() ? QJsonValue() : QJsonValue(m_options.openGl));
    result.insert(Key::periodMs, m_options.periodMs);
    result.insert(Key::samplingIntervalMs, m_options.samplingIntervalMs);
    result.insert(Key::continuous, m_options.continuous);
    const QString requested = qEnvironmentVariable("QSG_RENDER_LOOP");
    result.insert(Key::renderLoopRequested, requested.isEmpty() ? QJsonValue() : QJsonValue(requested));
    return result;
}

int SceneRunner::writeOutputs(const QString &reason, int sceneExitCode)
{
    // The graphs' state first: the grab below draws exactly this.
    const QJsonObject overlay = overlayState();
    // Every output, or none: a run whose screenshot cannot be grabbed replaces no file.
    OutputFiles &files = *m_files;
    bool screenshotMissing = false;
    if (!m_options.screenshot.isEmpty()) {
        // Before its first frame, or once hidden, a window has nothing on screen, and grabbing
        // it can crash the threaded render loop.
        if (!m_frameShown || !m_window->isVisible()) {
            printError(QStringLiteral("%1 not written: the run ended with no frame on screen (%2)").arg(m_options.screenshot, reason));
            screenshotMissing = true;
        } else {
            const QImage image = m_window->grabWindow();
            if (image.isNull()) {
                printError(QStringLiteral("cannot grab the window for %1; no output written").arg(m_options.screenshot));
                return 1;
            }
            QImageWriter writer(files.open(m_options.screenshot), OutputFiles::imageFormat(m_options.screenshot));
            if (!writer.write(image))
                files.fail(m_options.screenshot, writer.errorString());
        }
    }

    // The swap of the last frame measured may have come after the run stopped.
    m_monitor.collectSwaps();
    RunReport &report = *m_report;
    report.finish();
    QJsonObject extra = settings();
    if (m_sceneWindows > 0) {
        // Which of the windows that the scene's root created was measured, counted from 1.
        QJsonObject measured;
        measured.insert(Window::index, m_measuredWindow);
        measured.insert(Window::of, m_sceneWindows);
        measured.insert(Window::title, m_window->title());
        extra.insert(Key::window, measured);
    }
    extra.insert(Key::complete, true);
    extra.insert(Key::endReason, reason);
    extra.insert(Key::exitCode, sceneExitCode >= 0 ? QJsonValue(sceneExitCode) : QJsonValue());
    extra.insert(Key::sceneGraphBackend, backendName());
    extra.insert(Key::durationMs, m_monitor.elapsedMs());
    const QString loop = renderLoopName();
    extra.insert(Key::renderLoop, loop.isEmpty() ? QJsonValue() : QJsonValue(loop));
    extra.insert(Key::overlay, overlay);
    // Where the frames are, for whoever compares this run with another.
    extra.insert(Key::log, m_options.log.isEmpty() || m_options.log == QLatin1String("-")
                                                ? QJsonValue() : QJsonValue(QFileInfo(m_options.log).absoluteFilePath()));
    const QJsonObject json = report.toJson(extra);

    if (!m_options.report.isEmpty())
        files.open(m_options.report)->write(RunReport::toText(json));
    // Drawn from the report and the log as they would be read back.
    if (m_plotLog && m_plotLog->isOpen()) {
        RunRecord run;
        run.setStagesKept(RunPlot::stagesDrawn());
        QString error;
        if (!m_plotLog->seek(0))
            error = QStringLiteral("cannot read back %1: %2").arg(m_plotLog->fileName(), m_plotLog->errorString());
        if (!error.isEmpty() || !run.setReport(json, m_options.scene, &error) || !run.readLog(m_plotLog.get(), m_options.plot, &error)
                || !RunPlot({&run}, {}).write(files.open(m_options.plot), m_options.plot, &error)) {
            printError(error);
            files.fail(m_options.plot, QStringLiteral("cannot draw the plot"));
        }
    }

    if (!files.commit()) {
        for (const QString &error : files.errors())
            printError(error);
        printError(QStringLiteral("no output written; existing files are as they were"));
        return 1;
    }
    // Too few frames to judge is no failure of the run, nor a measurement to pass as one.
    const QString fewFrames = RunReport::fewFramesLine(json, m_options.frames, QStringLiteral("--continuous"));
    const int code = screenshotMissing ? 1 : sceneExitCode > 0 ? sceneExitCode : fewFrames.isEmpty() ? 0 : RunOptions::nothingMeasuredExitCode;
    m_watchdog.finished(code);

    if (!m_options.quiet) {
        // Standard output stays the report's or the log's alone when one goes there.
        const bool taken = m_options.report == QLatin1String("-") || m_options.log == QLatin1String("-");
        std::FILE *stream = taken ? stderr : stdout;
        std::fputs(qPrintable(RunReport::summary(json) + fewFrames + ClosingSummary::text(json, m_options, !screenshotMissing)), stream);
        std::fflush(stream);
    } else if (!fewFrames.isEmpty()) {
        printError(fewFrames.trimmed());
    }
    return code;
}

void SceneRunner::writeForcedReport(const QString &reason)
{
    if (m_options.report.isEmpty())
        return;
    // Only what other threads publish: the settings, set before this thread ran, and atomics.
    QJsonObject json = settings();
    json.insert(Key::formatVersion, ReportFormat::version);
    json.insert(Key::complete, false);
    json.insert(Key::endReason, reason);
    json.insert(Key::frames, m_monitor.frameCount());
    const qint64 started = m_startedAt.load();
    json.insert(Key::durationMs, started > 0 ? double(steadyNow() - started) / 1e6 : 0.0);
    OutputFiles files;
    files.open(m_options.report)->write(QJsonDocument(json).toJson(QJsonDocument::Indented));
    if (!files.commit()) {
        for (const QString &error : files.errors())
            printError(error);
    }
}
