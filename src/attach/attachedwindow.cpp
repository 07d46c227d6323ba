#include "attachedwindow.h"

#include "attachoptions.h"
#include "overlaysource.h"
#include "runreport.h"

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

AttachedWindow::AttachedWindow(QQuickWindow *window, int index, const AttachOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_window(window)
    , m_windowObject(window)
    , m_index(index)
    , m_title(window->title())
    , m_monitor(options.frames)
{
    m_monitor.watchWindow(window);
    window->installEventFilter(this);
    connect(&m_monitor, &RunMonitor::frameLimitReached, this, [this] {
        m_frameLimitReached = true;
        Q_EMIT frameLimitReachedChanged();
    });
}

AttachedWindow::~AttachedWindow()
{
    // The overlay stays with its window; what followed the window for this record goes.
    if (m_window) {
        m_window->removeEventFilter(this);
        m_window->disconnect(&m_monitor);
        m_window->disconnect(this);
    }
}

bool AttachedWindow::attach(QQmlEngine *engine, QString *error)
{
    QQmlComponent component(engine);
    component.setData(overlaySource(m_options.timerTypeEnumName(), m_options.periodMs, m_options.samplingIntervalMs,
                                    QLatin1String(cornerName(m_options.corner))),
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
    overlay->setParentItem(m_window->contentItem());
    m_overlay = overlay;

    QString watchError;
    if (!m_monitor.watchOverlay(overlay, &watchError)) {
        *error = watchError;
        return false;
    }
    if (m_options.continuous)
        m_continuous = connect(m_window, &QQuickWindow::frameSwapped, m_window, &QQuickWindow::update, Qt::QueuedConnection);
    m_monitor.start();
    m_window->update();
    return true;
}

void AttachedWindow::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_monitor.stop();
    disconnect(m_continuous);
    if (!m_window || !m_overlay)
        return;
    m_title = m_window->title();
    if (QScreen *screen = m_window->screen())
        m_refreshRate = screen->refreshRate();
    // The graphs' state first: the grab below draws exactly this.
    m_overlayState = RunReport::overlayState(m_overlay);
    // A window that has not rendered yet is left alone: the threaded render loop knows it
    // only once it is exposed, and grabbing it before then would crash inside Qt.
    if (!m_options.screenshot.isEmpty() && m_window->isExposed()
            && m_monitor.renderThread() != RunMonitor::RenderThread::Unknown)
        m_screenshot = m_window->grabWindow();
}

bool AttachedWindow::eventFilter(QObject *watched, QEvent *event)
{
    // A closed window ends its measurement, with the window still there to grab. A window
    // being destroyed is no longer a QQuickWindow: it is not touched.
    if (event->type() == QEvent::Close && watched == m_windowObject && qobject_cast<QQuickWindow *>(watched) && m_overlay)
        finish();
    return QObject::eventFilter(watched, event);
}
