#include "scenerunner.h"

#include "runplot.h"
#include "runrecord.h"
#include "runreport.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QTimer>
#include <QtCore/QtMath>
#include <QtGui/QGuiApplication>
#include <QtGui/QImageWriter>
#include <QtGui/QScreen>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlError>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int defaultWidth = 800;
constexpr int defaultHeight = 600;
constexpr qreal overlayZ = 1e9;

void printError(const QString &message)
{
    std::fprintf(stderr, "perfoverlay: %s\n", qPrintable(message));
}

// Opens `path` for writing, "-" being standard output.
bool openOutput(QFile *file, const QString &path)
{
    if (path == QLatin1String("-"))
        return file->open(stdout, QIODevice::WriteOnly);
    file->setFileName(path);
    return file->open(QIODevice::WriteOnly | QIODevice::Truncate);
}

} // namespace

SceneRunner::SceneRunner(const RunOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_monitor(options.frames)
{
}

SceneRunner::~SceneRunner()
{
    // Hiding waits for the render thread to finish with the window, so that no frame is
    // being rendered while the items below are destroyed.
    if (m_window)
        m_window->hide();
}

QString SceneRunner::checkWritable(const QString &path)
{
    if (path == QLatin1String("-"))
        return QString();
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("cannot write %1: it is a directory").arg(path);
    const bool existed = info.exists();
    // Appending leaves an existing file as it is.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    file.close();
    if (!existed)
        file.remove();
    return QString();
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

    if (!load() || !createOverlay())
        return 1;

    QString error;
    if (!m_monitor.watchOverlay(m_overlay.get(), &error)) {
        printError(error);
        return 1;
    }
    m_monitor.watchWindow(m_window);
    // A scene that stands still still gets measured: every frame asks for the next.
    connect(m_window, &QQuickWindow::frameSwapped, m_window, &QQuickWindow::update, Qt::QueuedConnection);
    // Queued: under the basic loop the limit is reached inside a frame's rendering.
    connect(&m_monitor, &RunMonitor::frameLimitReached, this, &SceneRunner::finish, Qt::QueuedConnection);
    m_window->installEventFilter(this);
    // Interrupted runs (Ctrl+C, kill) end like closed ones, with everything written.
    connect(&m_quitSignals, &QuitSignals::received, this, &SceneRunner::finish);
    if (m_options.durationMs > 0)
        QTimer::singleShot(m_options.durationMs, this, &SceneRunner::finish);

    QGuiApplication::setQuitOnLastWindowClosed(false);
    m_monitor.start();
    m_window->show();
    return QCoreApplication::exec();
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
        const auto shown = std::find_if(windows.cbegin(), windows.cend(), [](QQuickWindow *w) { return w->isVisible(); });
        m_window = shown != windows.cend() ? *shown : windows.first();
        m_sceneWindows = windows.size();
        m_measuredWindow = int(windows.indexOf(m_window)) + 1;
        return true;
    }
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    m_ownWindow = std::make_unique<QQuickWindow>();
    m_window = m_ownWindow.get();
    m_window->setTitle(QFileInfo(path).fileName() + QStringLiteral(" - perfoverlay"));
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
    const QString source = QStringLiteral(
            "import QtQuick 2.15\n"
            "import Talvor.PerformanceMetrics 1.0\n"
            "import Talvor.PerformanceOverlay 1.0\n"
            "PerformanceOverlay {\n"
            "    active: true\n"
            "    timerType: RenderingTimes.%1\n"
            "    period: %2\n"
            "    samplingInterval: %3\n"
            "    corner: Qt.%4\n"
            "}\n")
            .arg(m_options.timerTypeEnumName())
            .arg(m_options.periodMs)
            .arg(m_options.samplingIntervalMs)
            .arg(m_options.cornerEnumName());
    QQmlComponent component(&m_engine);
    component.setData(source.toUtf8(), QUrl());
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
    m_overlay->setZ(overlayZ);
    // A query method asked for by name is used, but said to mislead where the renderer runs on
    // the processor.
    if (m_options.timerType == QLatin1String("arb") || m_options.timerType == QLatin1String("ext"))
        connect(m_overlay.get(), SIGNAL(softwareRendererChanged()), this, SLOT(warnOfSoftwareRenderer()));
    return true;
}

void SceneRunner::warnOfSoftwareRenderer()
{
    if (!m_overlay->property("softwareRenderer").toBool())
        return;
    const QObject *renderingTimes = m_overlay->property("renderingTimes").value<QObject *>();
    const QString renderer = renderingTimes ? renderingTimes->property("glRenderer").toString() : QString();
    std::fprintf(stderr,
                 "perfoverlay: warning: %s draws on the processor; its timer queries time when commands were "
                 "queued, not the drawing (--timer-type trivial measures that)\n",
                 qPrintable(renderer));
    disconnect(m_overlay.get(), SIGNAL(softwareRendererChanged()), this, SLOT(warnOfSoftwareRenderer()));
}

bool SceneRunner::eventFilter(QObject *watched, QEvent *event)
{
    // Closing the window ends the run, with the window still there to grab.
    if (watched == m_window && event->type() == QEvent::Close)
        finish();
    return QObject::eventFilter(watched, event);
}

void SceneRunner::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_monitor.stop();
    disconnect(m_window, &QQuickWindow::frameSwapped, m_window, &QQuickWindow::update);

    // The graphs' state first: the grab below draws exactly this.
    m_overlayState = overlayState();
    if (!m_options.screenshot.isEmpty())
        m_screenshot = m_window->grabWindow();
    QCoreApplication::exit(writeOutputs() ? 0 : 1);
}

QJsonObject SceneRunner::overlayState() const
{
    return RunReport::overlayState(m_overlay.get());
}

QString SceneRunner::renderLoopName() const
{
    return RunReport::renderLoopName(m_monitor.renderThread());
}

bool SceneRunner::writeOutputs()
{
    bool ok = true;
    if (!m_options.screenshot.isEmpty()) {
        QImageWriter writer(m_options.screenshot);
        if (m_screenshot.isNull()) {
            printError(QStringLiteral("cannot grab the window for %1").arg(m_options.screenshot));
            ok = false;
        } else if (!writer.write(m_screenshot)) {
            printError(QStringLiteral("cannot write %1: %2").arg(m_options.screenshot, writer.errorString()));
            ok = false;
        }
    }

    // The swap of the last frame measured may have come after the run stopped.
    m_monitor.collectSwaps();
    RunReport report(m_monitor, m_options.warmup);
    const double refreshRate = m_window->screen() ? m_window->screen()->refreshRate() : 60.0;
    const double budget = m_options.budgetMs > 0 ? m_options.budgetMs : 1000.0 / (refreshRate > 0 ? refreshRate : 60.0);
    report.setFrameBudget(budget, refreshRate);
    QJsonObject extra;
    extra.insert(QStringLiteral("scene"), m_options.sceneName());
    if (m_sceneWindows > 0) {
        // Which of the windows that the scene's root created was measured, counted from 1.
        QJsonObject measured;
        measured.insert(QStringLiteral("index"), m_measuredWindow);
        measured.insert(QStringLiteral("of"), m_sceneWindows);
        measured.insert(QStringLiteral("title"), m_window->title());
        extra.insert(QStringLiteral("sceneWindow"), measured);
    }
    extra.insert(QStringLiteral("durationMs"), m_monitor.elapsedMs());
    extra.insert(QStringLiteral("timerType"), m_options.timerType);
    extra.insert(QStringLiteral("periodMs"), m_options.periodMs);
    extra.insert(QStringLiteral("samplingIntervalMs"), m_options.samplingIntervalMs);
    const QString loop = renderLoopName();
    extra.insert(QStringLiteral("renderLoop"), loop.isEmpty() ? QJsonValue() : QJsonValue(loop));
    const QString requested = qEnvironmentVariable("QSG_RENDER_LOOP");
    extra.insert(QStringLiteral("renderLoopRequested"), requested.isEmpty() ? QJsonValue() : QJsonValue(requested));
    extra.insert(QStringLiteral("overlay"), m_overlayState);
    // Where the frames are, for whoever compares this run with another.
    extra.insert(QStringLiteral("log"), m_options.log.isEmpty() || m_options.log == QLatin1String("-")
                                                ? QJsonValue() : QJsonValue(QFileInfo(m_options.log).absoluteFilePath()));
    const QJsonObject json = report.toJson(extra);

    if (!m_options.report.isEmpty()) {
        QFile file;
        const QByteArray text = RunReport::toText(json);
        if (!openOutput(&file, m_options.report) || file.write(text) != text.size() || !file.flush()) {
            printError(QStringLiteral("cannot write %1: %2").arg(m_options.report, file.errorString()));
            ok = false;
        }
    }

    if (!m_options.log.isEmpty()) {
        QFile file;
        if (!openOutput(&file, m_options.log)) {
            printError(QStringLiteral("cannot write %1: %2").arg(m_options.log, file.errorString()));
            ok = false;
        } else {
            report.writeLog(&file);
            if (!file.flush() || file.error() != QFileDevice::NoError) {
                printError(QStringLiteral("cannot write %1: %2").arg(m_options.log, file.errorString()));
                ok = false;
            }
        }
    }
    // Drawn from the report and the log as they would be read back.
    if (!m_options.plot.isEmpty()) {
        QBuffer log;
        log.open(QIODevice::ReadWrite);
        report.writeLog(&log);
        log.seek(0);
        RunRecord run;
        QString error;
        if (!run.setReport(json, m_options.scene, &error) || !run.readLog(&log, m_options.plot, &error)
                || !RunPlot({&run}, {}).write(m_options.plot, &error)) {
            printError(error);
            ok = false;
        }
    }

    if (!m_options.quiet) {
        // Standard output stays the report's alone when it goes there.
        std::FILE *stream = m_options.report == QLatin1String("-") ? stderr : stdout;
        std::fputs(qPrintable(RunReport::summary(json)), stream);
        std::fflush(stream);
    }

    return ok;
}
