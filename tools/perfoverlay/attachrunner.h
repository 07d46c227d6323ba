#ifndef PERFOVERLAY_ATTACHRUNNER_H
#define PERFOVERLAY_ATTACHRUNNER_H

#include "quitsignals.h"
#include "runoptions.h"

#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <memory>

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
    void checkPluginDone();
    void endProgram();
    void interrupt();
    void sendSignal(int signal);
    int finished(int exitCode, QProcess::ExitStatus status);

    RunOptions m_options;
    QTemporaryDir m_workDir;
    std::unique_ptr<QProcess> m_process;
    QuitSignals m_quitSignals;
    QTimer m_pollTimer;
    QTimer m_graceTimer;
    QString m_programPath;
    int m_interrupts = 0;
    bool m_terminated = false;  // the program had to be told to terminate
    bool m_signalled = false;   // a signal it got came from this runner
};

#endif
