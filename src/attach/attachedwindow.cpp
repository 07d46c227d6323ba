#include "attachedwindow.h"

#include <QtCore/QDir>

#include "attachoptions.h"
#include "methodwarning.h"
#include "overlaysource.h"
#include "runreport.h"
#include "splashscreen.h"
#include "widgetsupport.h"

#include <QtCore/QEvent>
#include <QtGui/QScreen>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlError>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <memory>

namespace {

// The Qt.Corner the overlay keeps to.
const char *cornerName(AttachOptions::Corner corner)
{
    switch (corner) {
    case AttachOptions::Corner::TopRight:
        return "TopRightCorner";
    case AttachOptions::Corner::BottomLeft:
        return "BottomLeftCorner";
    case AttachOptions::Corner::BottomRight:
        return "BottomRightCorner";
    case AttachOptions::Corner::TopLeft:
        break;
    }
    return "TopLeftCorner";
}

} // namespace

AttachedWindow::AttachedWindow(QQuickWindow *window, int index, const AttachOptions &options, QObject *widget,
                               const WidgetSupport *widgets, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_window(window)
    , m_windowObject(window)
    , m_widget(widget)
    , m_widgets(widget ? widgets : nullptr)
    , m_index(index)
    , m_monitor(options.frames)
    , m_report(m_monitor, options.warmup)
{
    m_title = title();
    m_monitor.setWarmup(options.warmup);
    m_shownAt.start();
    m_splash = !widget && SplashScreen::isSplash(window);
    connect(window, &QObject::destroyed, this, &AttachedWindow::gone);
    // A QQuickWidget's window renders offscreen: it swaps nothing, and is never shown itself.
    m_monitor.watchWindow(window, isWidget());
    if (isWidget()) {
        widget->installEventFilter(this);
    } else {
        window->installEventFilter(this);
        // Hidden, the window may go without a Close event of its own (a window container's,
        // with its widget): what it shows is kept while it still can be grabbed. A window
        // half destroyed is no longer a QQuickWindow, and is not touched.
        connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
            if (visible) {
                m_hiddenStateKept = false;
                return;
            }
            gone();
            if (!m_finished && qobject_cast<QQuickWindow *>(m_windowObject)) {
                keepState(true);
                m_hiddenStateKept = true;
            }
        });
    }
    connect(&m_monitor, &RunMonitor::framesRecorded, this, [this] { m_report.update(); });
    connect(&m_monitor, &RunMonitor::frameLimitReached, this, [this] {
        m_frameLimitReached = true;
        Q_EMIT frameLimitReachedChanged();
    });
}

AttachedWindow::~AttachedWindow()
{
    // The overlay stays with its window; what followed the window for this record goes.
    if (m_widget)
        m_widget->removeEventFilter(this);
    if (m_window) {
        m_window->removeEventFilter(this);
        m_window->disconnect(&m_monitor);
        m_window->disconnect(this);
    }
}

bool AttachedWindow::exists() const
{
    return isWidget() ? !m_widget.isNull() && !m_window.isNull() : !m_window.isNull();
}

bool AttachedWindow::isShown() const
{
    if (!exists())
        return false;
    return isWidget() ? m_widgets->isVisible(m_widget) : m_window->isVisible();
}

QString AttachedWindow::title() const
{
    if (!exists())
        return m_title;
    return isWidget() ? m_widgets->title(m_widget) : m_window->title();
}

bool AttachedWindow::attach(QQmlEngine *engine, QString *error)
{
    QQmlComponent component(engine);
    // The budget the report judges frames by, one refresh of the screen unless set.
    const double refreshRate = m_window->screen() && m_window->screen()->refreshRate() > 0 ? m_window->screen()->refreshRate() : 60.0;
    m_refreshRate = refreshRate;
    m_report.setFrameBudget(m_options.budgetMs > 0 ? m_options.budgetMs : 1000.0 / refreshRate, refreshRate);
    component.setData(overlaySource(m_options.timerTypeEnumName(), m_options.periodMs, m_options.samplingIntervalMs,
                                    QLatin1String(cornerName(m_options.corner)),
                                    m_options.budgetMs > 0 ? m_options.budgetMs : 1000.0 / refreshRate, m_options.stages),
                      QUrl());
    std::unique_ptr<QObject> object(component.isError() ? nullptr : component.create());
    auto *overlay = qobject_cast<QQuickItem *>(object.get());
    if (!overlay) {
        QStringList reasons;
        for (const QQmlError &qmlError : component.errors()) {
            if (!reasons.contains(qmlError.description()))
                reasons.append(qmlError.description());
        }
        QString reason = reasons.join(QStringLiteral("; "));
        if (reason.isEmpty())
            reason = QStringLiteral("it is not an item");
        *error = QStringLiteral("%1 (import path: %2)").arg(reason, engine->importPathList().join(QLatin1Char(':')));
        return false;
    }
    object.release();
    // Deleted with the window; the application's own items and focus are left as they are.
    overlay->setParent(m_window);
    QQuickItem *parentItem = m_window->contentItem();
    if (isWidget()) {
        // A QQuickWidget leaves its window's content item without a size: the overlay keeps to
        // the corners of an item of its own, as large as the widget.
        auto *frame = new QQuickItem(m_window->contentItem());
        frame->setParent(m_window);
        frame->setZ(overlay->z());
        const auto fit = [frame, window = m_window.data()] { frame->setSize(window->size()); };
        fit();
        connect(m_window, &QWindow::widthChanged, frame, fit);
        connect(m_window, &QWindow::heightChanged, frame, fit);
        parentItem = frame;
    }
    overlay->setParentItem(parentItem);
    m_overlay = overlay;
    m_attached = true;
    // The window being destroyed takes its items out of it first: the graphs are kept then.
    connect(overlay, &QQuickItem::windowChanged, this, [this](QQuickWindow *window) {
        if (!window && !m_finished && !m_hiddenStateKept)
            keepState(false);
    });

    QString watchError;
    if (!m_monitor.watchOverlay(overlay, &watchError)) {
        *error = watchError;
        return false;
    }
    // A query method asked for by name is used, but said to mislead on a software rasterizer.
    new MethodWarning(overlay, m_options.timerType,
                      QStringLiteral("performanceoverlay: warning: %1 draws on the processor; its timer queries time when "
                                     "commands were queued, not the drawing (PERFORMANCE_OVERLAY_TIMER_TYPE=trivial or "
                                     "perfoverlay --timer-type trivial measures that)"),
                      overlay);
    if (m_options.continuous)
        m_continuous = connect(m_window, isWidget() ? &QQuickWindow::afterRendering : &QQuickWindow::frameSwapped, m_window,
                               &QQuickWindow::update, Qt::QueuedConnection);
    // Looked at after each frame, once the measurement has come across to this thread.
    m_firstFrame = connect(m_window, isWidget() ? &QQuickWindow::afterRendering : &QQuickWindow::frameSwapped, this, [this] {
        if (m_monitor.frameCount() > 0) {
            disconnect(m_firstFrame);
            Q_EMIT firstFrameMeasured();
        }
    }, Qt::QueuedConnection);
    m_monitor.start();
    m_window->update();
    return true;
}

bool AttachedWindow::streamLog(QString *error)
{
    if (m_log)
        return true;
    auto log = std::make_unique<QTemporaryFile>(QDir(QDir::tempPath()).filePath(QStringLiteral("performanceoverlay-log-XXXXXX.csv")));
    if (!log->open()) {
        *error = QStringLiteral("cannot write a temporary file in %1: %2").arg(QDir::tempPath(), log->errorString());
        return false;
    }
    m_log = std::move(log);
    m_report.addLog(m_log.get());
    return true;
}

void AttachedWindow::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_monitor.stop();
    m_report.finish();
    disconnect(m_continuous);
    // One no longer shown keeps what it showed last.
    if (isShown())
        keepState(true);
    else if (m_overlayState.isEmpty())
        keepState(false);
}

void AttachedWindow::setOverlayShown(bool shown)
{
    if (m_overlay && !m_finished)
        m_overlay->setVisible(shown);
}

void AttachedWindow::stopFrames()
{
    disconnect(m_continuous);
}

void AttachedWindow::keepPicture()
{
    if (!m_finished && isShown())
        keepState(true);
}

void AttachedWindow::keepState(bool grab)
{
    if (!m_overlay)
        return;
    if (exists()) {
        m_title = title();
        if (QScreen *screen = m_window->screen())
            m_refreshRate = screen->refreshRate();
    }
    // The graphs' state first: the grab below draws exactly this. The state and the picture
    // are kept together: one without the other would not describe it.
    const QJsonObject state = RunReport::overlayState(m_overlay);
    if (!m_options.screenshot.isEmpty()) {
        const QImage shot = !grab || !canGrab() ? QImage() : isWidget() ? m_widgets->grab(m_widget) : m_window->grabWindow();
        if (!shot.isNull())
            m_screenshot = shot;
        else if (!m_screenshot.isNull())
            return;
    }
    m_overlayState = state;
}

void AttachedWindow::gone()
{
    if (m_shownForMs < 0)
        m_shownForMs = m_shownAt.elapsed();
}

bool AttachedWindow::canGrab() const
{
    // A window that has not rendered yet is left alone: the threaded render loop knows it
    // only once it is exposed, and grabbing it before then would crash inside Qt.
    if (!exists() || m_monitor.renderThread() == RunMonitor::RenderThread::Unknown)
        return false;
    return isWidget() || m_window->isExposed();
}

bool AttachedWindow::eventFilter(QObject *watched, QEvent *event)
{
    // A closed window ends its measurement, with the window still there to grab. A window
    // being destroyed is no longer a QQuickWindow: it is not touched.
    if (event->type() == QEvent::Close && watched == m_windowObject)
        gone();
    if (event->type() == QEvent::Close && watched == m_windowObject && qobject_cast<QQuickWindow *>(watched) && m_overlay)
        finish();
    // A hidden QQuickWidget (its window closed, its tab left) keeps its last picture.
    if (isWidget() && watched == m_widget && !m_finished) {
        if (event->type() == QEvent::Hide) {
            keepState(true);
            m_hiddenStateKept = true;
        } else if (event->type() == QEvent::Show) {
            m_hiddenStateKept = false;
        }
    }
    return QObject::eventFilter(watched, event);
}
