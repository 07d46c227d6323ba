#ifndef TALVOR_ATTACHEDWINDOW_H
#define TALVOR_ATTACHEDWINDOW_H

#include "runmonitor.h"
#include "runreport.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryFile>
#include <QtGui/QImage>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <memory>

class QQmlEngine;
class WidgetSupport;
struct AttachOptions;

// One Qt Quick window or QQuickWidget of the host application with an overlay attached, and
// what it measured: the record outlives the window, which the application may delete any time.
class AttachedWindow : public QObject
{
    Q_OBJECT

public:
    // Starts following `window` for its context and render thread; attach() adds the overlay.
    // For a QQuickWidget, `window` is its offscreen window and `widgets` answers for `widget`.
    AttachedWindow(QQuickWindow *window, int index, const AttachOptions &options, QObject *widget = nullptr,
                   const WidgetSupport *widgets = nullptr, QObject *parent = nullptr);
    ~AttachedWindow() override;

    // Creates the overlay in `engine` and puts it over the window's content; false with a
    // message when the overlay cannot be created.
    bool attach(QQmlEngine *engine, QString *error);
    // Stops measuring and keeps the overlay's state and, if asked for, the window's picture.
    void finish();
    // Keeps what the window shows now, as it may go soon (its top-level window is closing).
    void keepPicture();
    // Shows or hides the overlay; it measures all the same.
    void setOverlayShown(bool shown);
    // Asks for no more frames: the application is exiting without quitting.
    void stopFrames();

    QQuickWindow *window() const { return m_window; }
    // The QQuickWidget measured, or null for a window of its own (or a widget deleted since).
    QObject *widget() const { return m_widget; }
    bool isWidget() const { return m_widgets != nullptr; }
    int index() const { return m_index; }
    // A splash screen by its looks as it was shown (SplashScreen::isSplash).
    bool isSplash() const { return m_splash; }
    // How long it was on screen before it was first hidden, closed or deleted; -1 while shown.
    qint64 shownForMs() const { return m_shownForMs; }
    // How long since it was shown.
    qint64 ageMs() const { return m_shownAt.elapsed(); }
    // Whether an overlay was put over it: it is measured and reported, whatever became of it.
    bool attached() const { return m_attached; }
    // Whether the window (or widget) is still there.
    bool exists() const;
    // Whether it is shown on screen now.
    bool isShown() const;
    bool finished() const { return m_finished; }
    // Whether it has recorded all the frames it was asked to.
    bool frameLimitReached() const { return m_frameLimitReached; }
    const RunMonitor &monitor() const { return m_monitor; }
    // Its statistics and log, made as the frames come; complete once finished.
    RunReport &report() { return m_report; }
    const RunReport &report() const { return m_report; }
    // Writes its log as it is measured, into a temporary file of its own: its name among the
    // outputs is known only once the run has ended and the windows reported are known.
    bool streamLog(QString *error);
    // That file, or null; read from its start once finished.
    QIODevice *log() const { return m_log.get(); }
    QString title() const;
    QJsonObject overlayState() const { return m_overlayState; }
    QImage screenshot() const { return m_screenshot; }
    // The refresh rate of the window's screen when it was last seen; 0 when unknown.
    double refreshRate() const { return m_refreshRate; }

Q_SIGNALS:
    void frameLimitReachedChanged();
    // Its first frame has been measured.
    void firstFrameMeasured();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Q_DISABLE_COPY(AttachedWindow)

    // Keeps what the report and the screenshot need while the window can still give it.
    void keepState(bool grab);
    void gone();
    bool canGrab() const;

    const AttachOptions &m_options;
    QPointer<QQuickWindow> m_window;
    QObject *m_windowObject;  // for comparisons only: the window may be half destroyed
    QPointer<QObject> m_widget;
    const WidgetSupport *m_widgets;
    int m_index;
    QString m_title;
    RunMonitor m_monitor;
    RunReport m_report;
    std::unique_ptr<QTemporaryFile> m_log;
    QPointer<QQuickItem> m_overlay;
    QJsonObject m_overlayState;
    QImage m_screenshot;
    double m_refreshRate = 0;
    QElapsedTimer m_shownAt;
    qint64 m_shownForMs = -1;
    bool m_splash = false;
    QMetaObject::Connection m_continuous;
    QMetaObject::Connection m_firstFrame;
    bool m_attached = false;
    bool m_finished = false;
    bool m_frameLimitReached = false;
    bool m_hiddenStateKept = false;  // what it showed when it was hidden, not to be overwritten
};

#endif
