#include "windowattacher.h"

#include "attachcontrol.h"
#include "attachedwindow.h"
#include "attachsignals.h"
#include "exithook.h"
#include "openglchoice.h"
#include "outputfiles.h"
#include "overlaytoggle.h"
#include "reportformat.h"
#include "runprogress.h"
#include "runreport.h"
#include "splashscreen.h"
#include "widgetsupport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QLibrary>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QImageWriter>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtQuick/QQuickWindow>
#include <QtQuick/QSGRendererInterface>

#include <csignal>
#include <cstdio>
#include <dlfcn.h>

using namespace ReportFormat;

namespace {

// The directory this plugin was loaded from.
QString pluginDirectory()
{
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void *>(&pluginDirectory), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
}

// How long the application has to quit by itself once its windows are closed at a limit.
constexpr int closeGraceMs = 2000;
// How long after the first window is shown the plugin says that it found nothing to measure.
constexpr int measurableCheckMs = 500;
// How long exit() waits for the render threads to finish the frames they are drawing.
constexpr int exitRestMs = 1000;

const QString widgetSupportFile = QStringLiteral("libtalvorperformanceattachwidgets.so");

// `number`: as the report numbers it, when not as it was shown.
QString windowName(const AttachedWindow &record, int number = 0)
{
    const QString title = record.title();
    const int index = number > 0 ? number : record.index();
    return title.isEmpty() ? QStringLiteral("window %1").arg(index) : QStringLiteral("window %1 (\"%2\")").arg(index).arg(title);
}

QString apiName(QSGRendererInterface::GraphicsApi api)
{
    switch (api) {
    case QSGRendererInterface::Software:
        return QStringLiteral("the software renderer");
    case QSGRendererInterface::OpenVG:
        return QStringLiteral("OpenVG");
    case QSGRendererInterface::OpenGLRhi:
    case QSGRendererInterface::VulkanRhi:
    case QSGRendererInterface::MetalRhi:
    case QSGRendererInterface::Direct3D11Rhi:
    case QSGRendererInterface::NullRhi:
        return QStringLiteral("the RHI (QSG_RHI)");
    default:
        break;
    }
    return QStringLiteral("a renderer other than OpenGL");
}


} // namespace

WindowAttacher::WindowAttacher(QObject *parent)
    : QObject(parent)
{
    QStringList errors;
    m_options = AttachOptions::fromEnvironment(QProcessEnvironment::systemEnvironment(), &errors);
    for (const QString &error : errors)
        printMessage(error);
    // Programs this one starts show the overlay too, but do not write over its outputs.
    // Nor end themselves at this one's limits.
    for (const char *name : {"PERFORMANCE_OVERLAY_REPORT", "PERFORMANCE_OVERLAY_LOG", "PERFORMANCE_OVERLAY_SCREENSHOT",
                             "PERFORMANCE_OVERLAY_FRAMES", "PERFORMANCE_OVERLAY_DURATION"})
        qunsetenv(name);
    // Two outputs on one file would leave only the last: such a run is not made.
    const QString clash = OutputFiles::checkDistinct({{QStringLiteral("report"), m_options.report},
                                                      {QStringLiteral("log"), m_options.log},
                                                      {QStringLiteral("screenshot"), m_options.screenshot}},
                                                     QStringList());
    if (!clash.isEmpty()) {
        QString message = clash;
        static const QRegularExpression option(QStringLiteral("--(report|log|screenshot)\\b"));
        QRegularExpressionMatch match;
        while ((match = option.match(message)).hasMatch())
            message.replace(match.capturedStart(), match.capturedLength(),
                            QStringLiteral("PERFORMANCE_OVERLAY_") + match.captured(1).toUpper());
        printMessage(message.replace(QStringLiteral(" cannot both write to standard output"),
                                     QStringLiteral(" are both \"-\", standard output"))
                     + QStringLiteral(": nothing measured or written"));
        const AttachOptions defaults;
        m_options.report.clear();
        m_options.log.clear();
        m_options.screenshot.clear();
        m_options.frames = 0;
        m_options.durationMs = 0;
        m_options.continuous = defaults.continuous;
    }

    // The plugin is created with the application, before its first window.
    OpenGlChoice::Api api;
    if (OpenGlChoice::fromName(m_options.openGl, &api) && !OpenGlChoice::applyToDefaultFormat(api))
        printMessage(QStringLiteral("ignoring PERFORMANCE_OVERLAY_OPENGL=%1: the application's shared OpenGL context "
                                    "(Qt::AA_ShareOpenGLContexts) already exists with the other API")
                             .arg(m_options.openGl));

    // In a build tree the modules lie in <build>/qml beside <build>/plugins/generic.
    const QString imports = QDir::cleanPath(pluginDirectory() + QStringLiteral("/../../qml"));
    if (QFileInfo::exists(imports + QStringLiteral("/Talvor/PerformanceOverlay/qmldir")))
        m_importPath = imports;

    QCoreApplication *app = QCoreApplication::instance();
    loadWidgetSupport();
    app->installEventFilter(this);
    // Before the runner hears of the plugin: from then on it passes SIGUSR1 on.
    QKeySequence toggleKey;
    OverlayToggle::parseKey(m_options.toggleKey, &toggleKey);
    m_toggle = new OverlayToggle(toggleKey, this);
    connect(m_toggle, &OverlayToggle::shownChanged, this, [this](bool shown) {
        for (const std::unique_ptr<AttachedWindow> &record : m_windows)
            record->setOverlayShown(shown);
    });
    m_status.send("loaded");
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { finish(End::Quit); });
    if (m_options.measuring()) {
        // The runner, passing an interruption on, asks for the outputs too: a program that
        // ignores or handles the signal itself is then measured all the same.
        auto *control = new AttachControl(this);
        connect(control, &AttachControl::finishRequested, this, [this](int signal) {
            if (m_finished)
                return;
            m_endSignal = signal;
            finish(End::Signal);
        });
        connect(control, &AttachControl::progressRequested, this, &WindowAttacher::sendProgress);
        m_signals = new AttachSignals(this);
        connect(m_signals, &AttachSignals::received, this, [this](int signal) {
            m_endSignal = signal;
            finish(End::Signal);
            AttachSignals::reRaise(signal);
        });
    }
}

WindowAttacher::~WindowAttacher()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

void WindowAttacher::printMessage(const QString &message)
{
    std::fprintf(stderr, "performanceoverlay: %s\n", qPrintable(message));
}

void WindowAttacher::loadWidgetSupport()
{
    // Only into an application that has QtWidgets already: a QGuiApplication never gets them.
    if (m_widgetSupportTried || !QCoreApplication::instance()->inherits("QApplication"))
        return;
    m_widgetSupportTried = true;
    QLibrary library(pluginDirectory() + QLatin1Char('/') + widgetSupportFile);
    if (auto entry = reinterpret_cast<WidgetSupportEntry>(library.resolve(TALVOR_WIDGET_SUPPORT_ENTRY)))
        m_widgets = entry();
    else
        m_widgetSupportError = library.errorString();
}

bool WindowAttacher::eventFilter(QObject *watched, QEvent *event)
{
    // Every event of the application passes here: only a window or widget being shown, and a
    // window closing, are looked at.
    if (event->type() == QEvent::Close && watched->isWindowType()) {
        // Windows embedded in it go with it, without a Close event of their own, and hidden they
        // can no longer be grabbed under the basic render loop: their pictures are kept now.
        for (const std::unique_ptr<AttachedWindow> &record : m_windows) {
            for (QWindow *window = record->isWidget() || !record->window() ? nullptr : record->window()->parent(); window;
                 window = window->parent()) {
                if (window == watched) {
                    record->keepPicture();
                    break;
                }
            }
        }
        return false;
    }
    if (event->type() != QEvent::Show)
        return false;
    if (watched->isWindowType()) {
        if (auto *window = qobject_cast<QQuickWindow *>(watched))
            follow(window);
        windowShown(static_cast<QWindow *>(watched));
    } else if (watched->isWidgetType() && watched->inherits("QQuickWidget")) {
        loadWidgetSupport();
        if (m_widgets) {
            if (QQuickWindow *window = m_widgets->quickWindow(watched))
                follow(window, watched);
        } else if (!m_explained) {
            explain(QStringLiteral("cannot measure QQuickWidgets: %1").arg(m_widgetSupportError));
        }
    }
    return false;
}

void WindowAttacher::explain(const QString &reason)
{
    if (!m_explained)
        printMessage(reason);
    m_explained = true;
    if (!m_unmeasurable.contains(reason))
        m_unmeasurable.append(reason);
}

void WindowAttacher::follow(QQuickWindow *window, QObject *widget)
{
    if (m_finished)
        return;
    for (const std::unique_ptr<AttachedWindow> &record : m_windows) {
        if (record->window() == window)
            return;
    }
    const QSGRendererInterface::GraphicsApi api = window->rendererInterface()->graphicsApi();
    if (api != QSGRendererInterface::OpenGL) {
        explain(QStringLiteral("Qt Quick renders with %1, not OpenGL: no overlay, nothing measured").arg(apiName(api)));
        return;
    }

    m_windows.push_back(std::make_unique<AttachedWindow>(window, int(m_windows.size()) + 1, m_options, widget, m_widgets));
    AttachedWindow *record = m_windows.back().get();
    connect(record, &AttachedWindow::frameLimitReachedChanged, this, &WindowAttacher::checkFrameLimit, Qt::QueuedConnection);
    connect(record, &AttachedWindow::firstFrameMeasured, this, [this, record] { firstFrameMeasured(record); });
    if (record->isSplash()) {
        // A splash screen that stays the program's only window is what there is to measure.
        QTimer::singleShot(SplashScreen::aloneMs, this, [this] {
            for (const std::unique_ptr<AttachedWindow> &other : m_windows) {
                if (!other->isSplash() && other->attached())
                    return;
            }
            m_splashAlone = true;
            for (const std::unique_ptr<AttachedWindow> &other : m_windows) {
                if (other->monitor().frameCount() > 0)
                    firstFrameMeasured(other.get());
            }
            checkFrameLimit();
        });
    }
    // Until the first window has been shown long enough not to be a splash screen that goes
    // by its briefness, it does not end the run at the frame limit.
    if (m_windows.size() == 1)
        QTimer::singleShot(int(SplashScreen::briefMs), this, &WindowAttacher::checkFrameLimit);
    // Once the application has finished setting the window up: its content, and so its engine.
    QMetaObject::invokeMethod(this, [this, record] { attach(record); }, Qt::QueuedConnection);
}

bool WindowAttacher::counts(const AttachedWindow &record) const
{
    return !record.isSplash() || m_splashAlone;
}

std::vector<const AttachedWindow *> WindowAttacher::reported() const
{
    std::vector<const AttachedWindow *> all;
    std::vector<const AttachedWindow *> main;
    bool laterMain = false;  // a window other than a splash screen measured after the first
    for (const std::unique_ptr<AttachedWindow> &record : m_windows) {
        if (!record->attached())
            continue;
        all.push_back(record.get());
        laterMain = laterMain || (!record->isSplash() && record.get() != m_windows.front().get());
    }
    for (const AttachedWindow *record : all) {
        // The first window, gone soon after it was shown, made way for the program's own.
        const bool brief = record == m_windows.front().get() && record->shownForMs() >= 0
                && record->shownForMs() < SplashScreen::briefMs && laterMain;
        if (!record->isSplash() && !brief)
            main.push_back(record);
    }
    return main.empty() ? all : main;
}

void WindowAttacher::firstFrameMeasured(const AttachedWindow *record)
{
    // Installed once the OpenGL driver is loaded: exit handlers run in the reverse order of their
    // installation, so this one runs before the driver's and Qt's. An application that calls
    // exit() then leaves no render thread of a measured window drawing under them.
    ExitHook::install(this, [this] {
        QVector<QQuickWindow *> threaded;
        for (const std::unique_ptr<AttachedWindow> &record : m_windows) {
            record->stopFrames();
            if (record->exists() && !record->isWidget() && record->monitor().renderThread() == RunMonitor::RenderThread::OwnThread)
                threaded.append(record->window());
        }
        ExitHook::waitForRenderThreads(threaded, exitRestMs);
    });
    // The duration runs from the first frame measured: a program's start-up, splash screen
    // included, is not its run.
    if (m_started || m_finished || !counts(*record))
        return;
    m_started = true;
    m_status.send("measuring");
    if (m_options.durationMs > 0)
        QTimer::singleShot(m_options.durationMs, this, [this] { finish(End::Duration); });
}

void WindowAttacher::windowShown(QWindow *window)
{
    // Soon after the first window, whether anything shown can be measured.
    if (m_measurableChecked || window->parent())
        return;
    m_measurableChecked = true;
    QTimer::singleShot(measurableCheckMs, this, &WindowAttacher::checkMeasurable);
}

void WindowAttacher::checkMeasurable()
{
    for (const std::unique_ptr<AttachedWindow> &record : m_windows) {
        if (record->attached())
            return;
    }
    if (m_finished)
        return;
    // What there is: the reasons already given, then every other window shown, then scenes
    // rendered offscreen by the application itself.
    QStringList found = m_unmeasurable;
    QList<QQuickWindow *> known;
    for (const std::unique_ptr<AttachedWindow> &record : m_windows)
        known.append(record->window());
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible() || qobject_cast<QQuickWindow *>(window))
            continue;
        const QString title = window->title().isEmpty() ? QString() : QStringLiteral(" (\"%1\")").arg(window->title());
        if (window->inherits("QWidgetWindow"))
            found.append(QStringLiteral("a QtWidgets window%1").arg(title));
        else
            found.append(QStringLiteral("a %1%2").arg(QLatin1String(window->metaObject()->className()), title));
    }
    for (QWindow *window : QGuiApplication::allWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (quick && !quick->isVisible() && quick->isSceneGraphInitialized() && !known.contains(quick))
            found.append(QStringLiteral("a Qt Quick scene rendered offscreen by the application (QQuickRenderControl)"));
    }
    found.removeDuplicates();
    if (found.isEmpty())
        return;
    m_status.send("unmeasurable", found.join(QStringLiteral("; ")).toUtf8());
}

void WindowAttacher::attach(AttachedWindow *record)
{
    if (m_finished || !record->exists())
        return;
    QQmlEngine *engine = engineFor(*record);
    addImportPath(engine);
    QString error;
    const bool attached = record->attach(engine, &error);
    // Its log is written as it is measured; one attached and then lost is reported all the same.
    if (record->attached() && !m_options.log.isEmpty() && m_options.measuring()) {
        QString logError;
        if (!record->streamLog(&logError))
            printMessage(logError);
    }
    if (!attached) {
        const QString reason = QStringLiteral("cannot attach the overlay to %1: %2").arg(windowName(*record), error);
        printMessage(reason);
        m_explained = true;
        m_unmeasurable.append(reason);
        return;
    }
    record->setOverlayShown(m_toggle->isShown());
    m_status.send("attached", QByteArray::number(record->index()));
}

QQmlEngine *WindowAttacher::engineFor(const AttachedWindow &record)
{
    if (record.isWidget())
        return m_widgets->engine(record.widget());
    QQuickWindow *window = record.window();
    if (QQmlEngine *engine = qmlEngine(window))
        return engine;
    if (auto *view = qobject_cast<QQuickView *>(window))
        return view->engine();
    // The window's content, breadth first: the first item made by QML names its engine.
    QList<QQuickItem *> items = window->contentItem()->childItems();
    for (int i = 0; i < items.size() && i < 10000; ++i) {
        if (QQmlEngine *engine = qmlEngine(items.at(i)))
            return engine;
        items += items.at(i)->childItems();
    }
    if (!m_ownEngine)
        m_ownEngine = std::make_unique<QQmlEngine>();
    return m_ownEngine.get();
}

void WindowAttacher::addImportPath(QQmlEngine *engine) const
{
    if (!m_importPath.isEmpty() && !engine->importPathList().contains(m_importPath))
        engine->addImportPath(m_importPath);
}

void WindowAttacher::checkFrameLimit()
{
    if (m_finished || m_options.frames <= 0)
        return;
    // Every window still open has its frames.
    bool any = false;
    for (const std::unique_ptr<AttachedWindow> &record : m_windows) {
        if (!record->attached() || record->finished() || !record->isShown() || !counts(*record))
            continue;
        if (!record->frameLimitReached()
                || (record == m_windows.front() && m_windows.size() == 1 && record->ageMs() < SplashScreen::briefMs))
            return;
        any = true;
    }
    if (any)
        finish(End::Frames);
}

void WindowAttacher::finish(End end)
{
    if (m_finished)
        return;
    m_finished = true;
    for (const std::unique_ptr<AttachedWindow> &record : m_windows)
        record->finish();
    writeOutputs(end);
    m_status.send("finished");
    if (end == End::Frames || end == End::Duration)
        endApplication();
}

void WindowAttacher::sendProgress()
{
    // The window that has rendered the most: with one window, the run's own.
    const AttachedWindow *busiest = nullptr;
    for (const std::unique_ptr<AttachedWindow> &record : m_windows) {
        if (record->attached() && (!busiest || record->monitor().frameCount() > busiest->monitor().frameCount()))
            busiest = record.get();
    }
    if (busiest && !m_finished)
        m_status.send("progress", RunProgress::of(busiest->monitor()).toStatus());
}

void WindowAttacher::endApplication()
{
    // As its user would: every window closed, and the application left to quit by itself.
    // Only one that is still running after a while is asked to quit.
    QList<QPointer<QWindow>> windows;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible())
            windows.append(window);
    }
    for (const QPointer<QWindow> &window : windows) {
        if (window && window->isVisible())
            window->close();
    }
    QTimer::singleShot(closeGraceMs, this, [] { QCoreApplication::quit(); });
}

void WindowAttacher::copyLog(const AttachedWindow &record, const QString &path, OutputFiles *files)
{
    QIODevice *out = files->openStreamed(path);
    if (!out)
        return;
    QIODevice *log = record.log();
    if (!log || !log->seek(0)) {
        files->fail(path, log ? log->errorString() : QStringLiteral("its log could not be kept while it was measured"));
        return;
    }
    // In pieces: a long run's log is not held in memory.
    QByteArray piece;
    while (!log->atEnd()) {
        piece = log->read(1 << 16);
        if (piece.isEmpty() || out->write(piece) != piece.size()) {
            files->fail(path, piece.isEmpty() ? log->errorString() : out->errorString());
            return;
        }
    }
}

bool WindowAttacher::writeOutputs(End end)
{
    bool any = false;
    for (const std::unique_ptr<AttachedWindow> &record : m_windows)
        any = any || record->attached();
    if (!any) {
        // Once: a window that could not be measured has said why.
        if (!m_explained)
            printMessage(QStringLiteral("no Qt Quick window was shown: nothing measured"));
        return false;
    }
    // Only shown: nothing to write or tell.
    if (!m_options.measuring())
        return true;

    // Every output, or none: one that cannot be written replaces no file.
    if (!m_files)
        m_files = std::make_unique<OutputFiles>();
    OutputFiles &files = *m_files;
    const std::vector<const AttachedWindow *> windows = reported();
    for (size_t i = 0; i < windows.size(); ++i) {
        const AttachedWindow *record = windows[i];
        const int number = int(i) + 1;
        const QString path = AttachOptions::pathForWindow(m_options.screenshot, number);
        if (!path.isEmpty()) {
            const QByteArray format = OutputFiles::imageFormat(path);
            if (record->screenshot().isNull() && (!record->exists() || (!record->isShown() && record->monitor().frameCount() > 0))) {
                // Gone (or hidden, which the basic render loop cannot grab) before it could be
                // grabbed: its figures are written all the same.
                printMessage(QStringLiteral("%1 was gone before it could be grabbed: no screenshot of it").arg(windowName(*record, number)));
            } else if (record->screenshot().isNull()) {
                files.open(path);
                files.fail(path, QStringLiteral("%1 could not be grabbed%2")
                                         .arg(windowName(*record, number),
                                              record->monitor().frameCount() > 0 ? QString() : QStringLiteral(" (it showed no frame)")));
            } else if (!QImageWriter::supportedImageFormats().contains(format)) {
                files.open(path);
                files.fail(path, QStringLiteral("unknown image format \"%1\" (use .png)").arg(QString::fromLatin1(format)));
            } else {
                QImageWriter writer(files.open(path), format);
                if (!writer.write(record->screenshot()))
                    files.fail(path, writer.errorString());
            }
        }
        const QString logPath = AttachOptions::pathForWindow(m_options.log, number);
        if (!logPath.isEmpty())
            copyLog(*record, logPath, &files);
    }
    // The report last: it is put in place last, so that once it is there, so is every other.
    writeReport(end, &files);
    if (files.commit()) {
        m_status.send("written");
        return true;
    }
    const QString errors = files.errors().join(QStringLiteral("; "));
    printMessage(errors + QStringLiteral("; nothing written"));
    m_status.send("unwritten", errors.toUtf8());
    return false;
}

void WindowAttacher::writeReport(End end, OutputFiles *files)
{
    const QString requested = qEnvironmentVariable("QSG_RENDER_LOOP");
    QLatin1String reason = EndReason::quit;
    switch (end) {
    case End::Quit:
        break;
    case End::Frames:
        reason = EndReason::frames;
        break;
    case End::Duration:
        reason = EndReason::duration;
        break;
    case End::Signal:
        reason = m_endSignal == SIGINT ? EndReason::sigint : EndReason::sigterm;
        break;
    }
    const std::vector<const AttachedWindow *> measured = reported();
    QJsonArray windows;
    for (size_t i = 0; i < measured.size(); ++i) {
        const AttachedWindow *record = measured[i];
        const int number = int(i) + 1;
        QJsonObject window;
        window.insert(Window::index, number);
        window.insert(Window::of, int(measured.size()));
        window.insert(Window::title, record->title());
        QJsonObject extra;
        extra.insert(Key::mode, Mode::program);
        extra.insert(Key::target, QCoreApplication::applicationFilePath());
        extra.insert(Key::window, window);
        extra.insert(Key::complete, true);
        extra.insert(Key::endReason, reason);
        extra.insert(Key::durationMs, record->monitor().elapsedMs());
        extra.insert(Key::timerType, m_options.timerType);
        extra.insert(Key::periodMs, m_options.periodMs);
        extra.insert(Key::samplingIntervalMs, m_options.samplingIntervalMs);
        extra.insert(Key::continuous, m_options.continuous);
        const QString loop = RunReport::renderLoopName(record->monitor().renderThread());
        extra.insert(Key::renderLoop, loop.isEmpty() ? QJsonValue() : QJsonValue(loop));
        extra.insert(Key::renderLoopRequested, requested.isEmpty() ? QJsonValue() : QJsonValue(requested));
        extra.insert(Key::overlay, record->overlayState());
        // Where the frames are, for whoever compares this run with another.
        const QString logPath = AttachOptions::pathForWindow(m_options.log, number);
        extra.insert(Key::log, logPath.isEmpty() || logPath == QLatin1String("-") ? QJsonValue() : QJsonValue(QFileInfo(logPath).absoluteFilePath()));
        windows.append(record->report().toJson(extra));
    }

    // The first window's figures at the top, as a scene's report has them; every window's in
    // "windows".
    QJsonObject report = windows.first().toObject();
    report.insert(Key::arguments, QJsonArray::fromStringList(QCoreApplication::arguments().mid(1)));
    report.insert(Key::windows, windows);

    if (!m_options.quiet) {
        // On standard error: standard output is the application's.
        for (const QJsonValue &window : windows)
            std::fputs(qPrintable(RunReport::summary(window.toObject())), stderr);
        std::fputs(qPrintable(RunReport::fewFramesLine(report, m_options.frames, QStringLiteral("PERFORMANCE_OVERLAY_CONTINUOUS=1"))),
                   stderr);
        std::fflush(stderr);
    }
    if (!m_options.report.isEmpty())
        files->open(m_options.report)->write(RunReport::toText(report));
}
