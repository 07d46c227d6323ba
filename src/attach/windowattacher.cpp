#include "windowattacher.h"

#include "attachedwindow.h"
#include "attachsignals.h"
#include "outputfiles.h"
#include "runreport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QTimer>
#include <QtGui/QImageWriter>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtQuick/QQuickWindow>
#include <QtQuick/QSGRendererInterface>

#include <cstdio>
#include <dlfcn.h>

namespace {

// The directory this plugin was loaded from.
QString pluginDirectory()
{
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void *>(&pluginDirectory), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
}

QString windowName(const AttachedWindow &record)
{
    const QString title = record.window() ? record.window()->title() : record.title();
    return title.isEmpty() ? QStringLiteral("window %1").arg(record.index())
                           : QStringLiteral("window %1 (\"%2\")").arg(record.index()).arg(title);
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

const char *endName(int end)
{
    static const char *names[] = {"quit", "frames", "duration", "signal"};
    return names[end];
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
    for (const char *name : {"PERFORMANCE_OVERLAY_REPORT", "PERFORMANCE_OVERLAY_LOG", "PERFORMANCE_OVERLAY_SCREENSHOT"})
        qunsetenv(name);

    // In a build tree the modules lie in <build>/qml beside <build>/plugins/generic.
    const QString imports = QDir::cleanPath(pluginDirectory() + QStringLiteral("/../../qml"));
    if (QFileInfo::exists(imports + QStringLiteral("/Talvor/PerformanceOverlay/qmldir")))
        m_importPath = imports;

    QCoreApplication *app = QCoreApplication::instance();
    app->installEventFilter(this);
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { finish(End::Quit); });
    if (m_options.measuring()) {
        m_signals = new AttachSignals(this);
        connect(m_signals, &AttachSignals::received, this, [this](int signal) {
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

bool WindowAttacher::eventFilter(QObject *watched, QEvent *event)
{
    // Every event of the application passes here: only a window being shown is looked at.
    if (event->type() == QEvent::Show && watched->isWindowType()) {
        if (auto *window = qobject_cast<QQuickWindow *>(watched))
            follow(window);
    }
    return false;
}

void WindowAttacher::follow(QQuickWindow *window)
{
    if (m_finished)
        return;
    for (const std::unique_ptr<AttachedWindow> &record : m_windows) {
        if (record->window() == window)
            return;
    }
    const QSGRendererInterface::GraphicsApi api = window->rendererInterface()->graphicsApi();
    if (api != QSGRendererInterface::OpenGL) {
        if (!m_explained)
            printMessage(QStringLiteral("Qt Quick renders with %1, not OpenGL: no overlay, nothing measured").arg(apiName(api)));
        m_explained = true;
        return;
    }

    m_windows.push_back(std::make_unique<AttachedWindow>(window, int(m_windows.size()) + 1, m_options));
    AttachedWindow *record = m_windows.back().get();
    connect(record, &AttachedWindow::frameLimitReachedChanged, this, &WindowAttacher::checkFrameLimit, Qt::QueuedConnection);
    // Once the application has finished setting the window up: its content, and so its engine.
    QMetaObject::invokeMethod(this, [this, record] { attach(record); }, Qt::QueuedConnection);

    if (!m_started) {
        m_started = true;
        if (m_options.durationMs > 0)
            QTimer::singleShot(m_options.durationMs, this, [this] { finish(End::Duration); });
    }
}

void WindowAttacher::attach(AttachedWindow *record)
{
    if (m_finished || !record->window())
        return;
    QQmlEngine *engine = engineFor(record->window());
    addImportPath(engine);
    QString error;
    if (!record->attach(engine, &error)) {
        printMessage(QStringLiteral("cannot attach the overlay to %1: %2").arg(windowName(*record), error));
        m_explained = true;
    }
}

QQmlEngine *WindowAttacher::engineFor(QQuickWindow *window)
{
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
        if (!record->attached() || record->finished() || !record->window() || !record->window()->isVisible())
            continue;
        if (!record->frameLimitReached())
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
    // A limit reached asks the application to quit, as if its user had.
    if (end == End::Frames || end == End::Duration)
        QCoreApplication::quit();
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
    OutputFiles files;
    for (const std::unique_ptr<AttachedWindow> &record : m_windows) {
        if (!record->attached())
            continue;
        if (!m_options.screenshot.isEmpty()) {
            const QString path = AttachOptions::pathForWindow(m_options.screenshot, record->index());
            const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
            QIODevice *device = files.open(path);
            if (record->screenshot().isNull()) {
                files.fail(path, QStringLiteral("%1 could not be grabbed (it showed no frame)").arg(windowName(*record)));
            } else if (!QImageWriter::supportedImageFormats().contains(format)) {
                files.fail(path, QStringLiteral("unknown image format \"%1\" (use .png)").arg(QString::fromLatin1(format)));
            } else {
                QImageWriter writer(device, format);
                if (!writer.write(record->screenshot()))
                    files.fail(path, writer.errorString());
            }
        }
        if (!m_options.log.isEmpty())
            RunReport(record->monitor(), m_options.warmup).writeLog(files.open(AttachOptions::pathForWindow(m_options.log, record->index())));
    }
    writeReport(end, &files);
    if (files.commit())
        return true;
    printMessage(files.errors().join(QStringLiteral("; ")) + QStringLiteral("; nothing written"));
    return false;
}

void WindowAttacher::writeReport(End end, OutputFiles *files)
{
    const QString requested = qEnvironmentVariable("QSG_RENDER_LOOP");
    QJsonArray windows;
    for (const std::unique_ptr<AttachedWindow> &record : m_windows) {
        if (!record->attached())
            continue;
        QJsonObject extra;
        extra.insert(QStringLiteral("window"), record->index());
        extra.insert(QStringLiteral("title"), record->title());
        extra.insert(QStringLiteral("durationMs"), record->monitor().elapsedMs());
        extra.insert(QStringLiteral("timerType"), m_options.timerType);
        extra.insert(QStringLiteral("periodMs"), m_options.periodMs);
        extra.insert(QStringLiteral("samplingIntervalMs"), m_options.samplingIntervalMs);
        const QString loop = RunReport::renderLoopName(record->monitor().renderThread());
        extra.insert(QStringLiteral("renderLoop"), loop.isEmpty() ? QJsonValue() : QJsonValue(loop));
        extra.insert(QStringLiteral("renderLoopRequested"), requested.isEmpty() ? QJsonValue() : QJsonValue(requested));
        extra.insert(QStringLiteral("overlay"), record->overlayState());
        // Where the frames are, for whoever compares this run with another.
        extra.insert(QStringLiteral("log"), m_options.log.isEmpty() ? QJsonValue()
                                                                    : QJsonValue(QFileInfo(AttachOptions::pathForWindow(m_options.log, record->index())).absoluteFilePath()));
        RunReport measured(record->monitor(), m_options.warmup);
        const double refreshRate = record->refreshRate() > 0 ? record->refreshRate() : 60.0;
        measured.setFrameBudget(m_options.budgetMs > 0 ? m_options.budgetMs : 1000.0 / refreshRate, refreshRate);
        windows.append(measured.toJson(extra));
    }

    // The first window's figures at the top, as a scene's report has them; every window's in
    // "windows".
    QJsonObject report = windows.first().toObject();
    report.insert(QStringLiteral("program"), QCoreApplication::applicationFilePath());
    report.insert(QStringLiteral("arguments"), QJsonArray::fromStringList(QCoreApplication::arguments().mid(1)));
    report.insert(QStringLiteral("end"), QLatin1String(endName(int(end))));
    report.insert(QStringLiteral("windows"), windows);

    if (!m_options.quiet) {
        // On standard error: standard output is the application's.
        for (const QJsonValue &window : windows) {
            QJsonObject named = window.toObject();
            named.insert(QStringLiteral("program"), report.value(QStringLiteral("program")));
            std::fputs(qPrintable(RunReport::summary(named)), stderr);
        }
        std::fflush(stderr);
    }
    if (!m_options.report.isEmpty())
        files->open(m_options.report)->write(RunReport::toText(report));
}
