#ifndef TALVOR_ATTACHEDWINDOW_H
#define TALVOR_ATTACHEDWINDOW_H

#include "runmonitor.h"

#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

class QQmlEngine;
struct AttachOptions;

// One window of the host application with an overlay attached, and what it measured.
class AttachedWindow : public QObject
{
    Q_OBJECT

public:
    // Starts following `window` for its context and render thread; attach() adds the overlay.
    AttachedWindow(QQuickWindow *window, int index, const AttachOptions &options, QObject *parent = nullptr);
    ~AttachedWindow() override;

    // Creates the overlay in `engine` and puts it over the window's content; false with a
    // message when the overlay cannot be created.
    bool attach(QQmlEngine *engine, QString *error);
    // Stops measuring and keeps the overlay's state and, if asked for, the window's picture.
    void finish();

    QQuickWindow *window() const { return m_window; }
    int index() const { return m_index; }
    bool attached() const { return !m_overlay.isNull(); }
    bool finished() const { return m_finished; }
    // Whether it has recorded all the frames it was asked to.
    bool frameLimitReached() const { return m_frameLimitReached; }
    const RunMonitor &monitor() const { return m_monitor; }
    QString title() const { return m_title; }
    QJsonObject overlayState() const { return m_overlayState; }
    QImage screenshot() const { return m_screenshot; }
    // The refresh rate of the window's screen when it finished; 0 when unknown.
    double refreshRate() const { return m_refreshRate; }

Q_SIGNALS:
    void frameLimitReachedChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Q_DISABLE_COPY(AttachedWindow)

    const AttachOptions &m_options;
    QPointer<QQuickWindow> m_window;
    QObject *m_windowObject;  // for comparisons only: the window may be half destroyed
    int m_index;
    QString m_title;
    RunMonitor m_monitor;
    QPointer<QQuickItem> m_overlay;
    QJsonObject m_overlayState;
    QImage m_screenshot;
    double m_refreshRate = 0;
    QMetaObject::Connection m_continuous;
    bool m_finished = false;
    bool m_frameLimitReached = false;
};

#endif
