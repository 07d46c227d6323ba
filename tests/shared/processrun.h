#ifndef TVX_TESTS_PROCESSRUN_H
#define TVX_TESTS_PROCESSRUN_H

#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>
#include <QtCore/QStringList>

// How a program run by a test ended, and what it wrote.
struct ProcessRun
{
    bool started = false;
    bool timedOut = false; // killed at the time limit
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString out;
    QString err; // without Qt's notice of a missing XDG_RUNTIME_DIR, which every run under ctest prints
    qint64 elapsedMs = 0;

    bool exitedWith(int code) const { return exitStatus == QProcess::NormalExit && exitCode == code; }
    // How the run ended, and its standard error: the message of a failed check.
    QByteArray describe() const;
};

// Runs `program` to its end; after `terminateAfterMs` (if > 0) it is sent SIGTERM, after
// `timeoutMs` SIGKILL.
ProcessRun runProcess(const QString &program, const QStringList &arguments,
                      const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                      int terminateAfterMs = 0, int timeoutMs = 120000);

#endif
