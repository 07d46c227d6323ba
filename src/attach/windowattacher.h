#ifndef TALVOR_WINDOWATTACHER_H
#define TALVOR_WINDOWATTACHER_H

#include "attachoptions.h"
#include "attachstatus.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <memory>
#include <vector>

class AttachedWindow;
class AttachSignals;
class OutputFiles;
class OverlayToggle;
class QQmlEngine;
class QQuickWindow;
class QWindow;
class WidgetSupport;

// Puts one overlay over every Qt Quick window and QQuickWidget the host application shows, and
// writes what they measured when the application quits, is interrupted, or reaches the
// asked-for limit.
class WindowAttacher : public QObject
{
    Q_OBJECT

public:
    explicit WindowAttacher(QObject *parent = nullptr);
    ~WindowAttacher() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Q_DISABLE_COPY(WindowAttacher)

    enum class End { Quit, Frames, Duration, Signal };

    void loadWidgetSupport();
    void follow(QQuickWindow *window, QObject *widget = nullptr);
    void attach(AttachedWindow *record);
    QQmlEngine *engineFor(const AttachedWindow &record);
    void firstFrameMeasured(const AttachedWindow *record);
    // Whether a splash screen's frames count now: for the limits, once it has been alone a while.
    bool counts(const AttachedWindow &record) const;
    // The windows the report holds, in order: every one measured but splash screens, unless
    // they are all there is.
    std::vector<const AttachedWindow *> reported() const;
    void windowShown(QWindow *window);
    void checkMeasurable();
    void explain(const QString &reason);
    void addImportPath(QQmlEngine *engine) const;
    void checkFrameLimit();
    void finish(End end);
    bool writeOutputs(End end);
    void writeReport(End end, OutputFiles *files);
    void endApplication();
    void sendProgress();

    static void printMessage(const QString &message);
    // Puts a window's log, written as it was measured, among the outputs as `path`.
    static void copyLog(const AttachedWindow &record, const QString &path, OutputFiles *files);

    AttachOptions m_options;
    // The outputs, the windows' logs among them written as the run goes; before the windows,
    // whose reports write to it.
    std::unique_ptr<OutputFiles> m_files;
    std::vector<std::unique_ptr<AttachedWindow>> m_windows;
    std::unique_ptr<QQmlEngine> m_ownEngine;
    AttachSignals *m_signals = nullptr;
    OverlayToggle *m_toggle = nullptr;
    int m_endSignal = 0;       // the signal that ended the run, with End::Signal
    AttachStatus m_status;
    const WidgetSupport *m_widgets = nullptr;
    QString m_widgetSupportError;
    QStringList m_unmeasurable;  // what was shown but could not be measured, for the runner
    QString m_importPath;
    bool m_started = false;    // a first frame has been measured
    bool m_finished = false;
    bool m_explained = false;  // why nothing is measured has been said
    bool m_widgetSupportTried = false;
    bool m_measurableChecked = false;
    bool m_splashAlone = false;  // splash screens were all the program showed for a while
};

#endif
