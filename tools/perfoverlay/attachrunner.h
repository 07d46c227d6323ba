#ifndef PERFOVERLAY_ATTACHRUNNER_H
#define PERFOVERLAY_ATTACHRUNNER_H

#include "progressline.h"
#include "quitsignals.h"
#include "runoptions.h"

#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QProcess>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <memory>

class OverlayToggle;

// Runs a Qt Quick program as it is, with the attach plugin loaded into it, and reports on it:
// the plugin measures and writes, this waits, ends the program at the run's limits, and adds
// how the program ended.
class AttachRunner : public QObject
{
    Q_OBJECT

public:
    explicit AttachRunner(const RunOptions &options, QObject *parent = nullptr);
    ~AttachRunner() override;

    // Runs the program to its end; returns the process's exit code.
    int exec();

private:
    Q_DISABLE_COPY(AttachRunner)

    QString findProgram(QString *error) const;
    QString findPluginPath() const;
    QProcessEnvironment environment(const QString &pluginPath) const;
    bool openStatus(QString *error);
    void readStatus();
    void statusLine(const QByteArray &line);
    void pluginSilent();
    void giveUp(const QString &what);
    void checkPluginDone();
    void endProgram();
    void interrupt(int signal);
    void sendSignal(int signal);
    int finished(int exitCode, QProcess::ExitStatus status);
    // Puts the plugin's outputs, the plots and the completed report in place, all or none.
    bool deliver(QJsonObject *report);
    // The summary's lines for each window measured.
    static QString windowLines(const QJsonObject &report);
    QString workReport() const;
    QString workLog() const;
    QString workScreenshot() const;

    RunOptions m_options;
    // How far the run has come, as the plugin tells it, on a terminal.
    ProgressLine m_progress;
    QTimer m_progressTimer;
    QTemporaryDir m_workDir;
    std::unique_ptr<QProcess> m_process;
    QuitSignals m_quitSignals;
    // SIGUSR1 to the runner, passed on to the program to show or hide its overlays.
    std::unique_ptr<OverlayToggle> m_toggleSignal;
    QTimer m_pollTimer;
    QTimer m_graceTimer;
    QTimer m_silenceTimer;
    QString m_programPath;
    // What the plugin tells, through a named pipe of the work directory.
    int m_statusFd = -1;
    int m_statusKeepOpen = -1;  // a writer of its own, so that the pipe never reads as ended
    // What the runner asks of the plugin, through another.
    int m_controlFd = -1;
    int m_controlKeepOpen = -1;
    std::unique_ptr<QSocketNotifier> m_statusNotifier;
    QByteArray m_statusBuffer;
    bool m_pluginLoaded = false;
    bool m_attached = false;
    bool m_measuring = false;   // a window's first frame has been measured
    QString m_pluginWriteError; // why the plugin wrote nothing, as it said
    QString m_unmeasurable;     // what the plugin found instead of a window to measure
    int m_interrupts = 0;
    bool m_terminated = false;  // the program had to be told to terminate
    quint64 m_sentSignals = 0;  // the signals this runner sent it, bit n for signal n
};

#endif
