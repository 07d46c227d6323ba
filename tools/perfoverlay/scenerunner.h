#ifndef PERFOVERLAY_SCENERUNNER_H
#define PERFOVERLAY_SCENERUNNER_H

#include "progressline.h"
#include "runmonitor.h"
#include "runoptions.h"
#include "watchdog.h"

#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtCore/QVector>
#include <QtQml/QQmlEngine>

#include <atomic>
#include <memory>

class OutputFiles;
class OverlayToggle;
class QQmlComponent;
class QQuickItem;
class QQuickWindow;
class QTemporaryFile;
class RunReport;

// Loads a scene, shows it with the overlay over it, and writes what was asked for at the end.
class SceneRunner : public QObject
{
    Q_OBJECT

public:
    explicit SceneRunner(const RunOptions &options, QObject *parent = nullptr);
    ~SceneRunner() override;

    // Runs the scene to its end; returns the process's exit code.
    int exec();

    // The largest window the runner opens for a root Item, in either direction.
    static constexpr int maximumWindowSize = 16384;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Q_DISABLE_COPY(SceneRunner)

    bool load();
    // Puts the overlay over m_window and starts the run.
    bool startMeasuring();
    bool createOverlay();
    // The budget frames are judged against: --budget, else one refresh of the window's screen.
    double frameBudgetMs() const;
    // Ends the run: `reason` is the report's endReason; `sceneExitCode` that of Qt.exit(), or -1.
    void finish(const QString &reason, int sceneExitCode = -1);
    QJsonObject overlayState() const;
    QString renderLoopName() const;
    QString backendName() const;
    QJsonObject settings() const;
    int writeOutputs(const QString &reason, int sceneExitCode);
    // On the watchdog's thread, with the GUI thread possibly blocked: a report of what is known
    // without it.
    void writeForcedReport(const QString &reason);

    static void printErrors(const QQmlComponent &component);
    // The QML name of an object's type, for messages: "QtObject" rather than a generated name.
    static QString qmlTypeName(const QObject *object);

    RunOptions m_options;
    // How far the run has come, on a terminal, a few times a second.
    ProgressLine m_progress;
    QTimer m_progressTimer;
    // Declared in the order that lets each object outlive those that depend on it.
    QQmlEngine m_engine;
    RunMonitor m_monitor;
    // The outputs, the log among them written as the run goes.
    std::unique_ptr<OutputFiles> m_files;
    std::unique_ptr<RunReport> m_report;
    std::unique_ptr<QTemporaryFile> m_plotLog; // the log again, for the plot to read back
    // Published for the watchdog's thread: the steady-clock time measuring began, in ns, or 0.
    std::atomic<qint64> m_startedAt{0};
    // After what its forced-end hook reads, so that its thread stops first.
    Watchdog m_watchdog;
    std::unique_ptr<QQuickWindow> m_ownWindow;
    std::unique_ptr<QObject> m_root;
    std::unique_ptr<QQuickItem> m_overlay;
    std::unique_ptr<OverlayToggle> m_toggle;
    QQuickWindow *m_window = nullptr;
    bool m_finished = false;
    // For a root that created windows: how many, and which was measured (from 1); else 0.
    int m_sceneWindows = 0;
    QVector<QQuickWindow *> m_sceneWindowList;
    QVector<QQuickWindow *> m_candidateWindows; // those that may be measured
    int m_measuredWindow = 0;
    bool m_frameShown = false;
    QMetaObject::Connection m_redraw; // --continuous: each frame asks for the next
};

#endif
