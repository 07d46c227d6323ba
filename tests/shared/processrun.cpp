/*
 * Runs a program to its end while the caller blocks, and turns what QProcess knows into a plain
 * ProcessRun that outlives the process. Both output channels are read only once the program has
 * ended, and describe() puts the result into words for a failed check.
 */
#include "processrun.h"

#include <QtCore/QElapsedTimer>

// The order of the tests matters: a run that never started still has the default CrashExit, and a
// killed one ends as a crash too, so both must be told apart before exitStatus is looked at.
QByteArray ProcessRun::describe() const
{
    QString how;
    if (!started)
        how = QStringLiteral("did not start");
    else if (timedOut)
        how = QStringLiteral("timed out after %1 ms and was killed").arg(elapsedMs);
    else if (exitStatus == QProcess::CrashExit)
        how = QStringLiteral("crashed (signal %1)").arg(exitCode);
    else
        how = QStringLiteral("exited with code %1").arg(exitCode);
    return (how + QStringLiteral("; standard error:\n") + err).toLocal8Bit();
}

ProcessRun runProcess(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                      int terminateAfterMs, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    ProcessRun run;
    run.started = process.waitForStarted();
    // The exit code stays -1 and the status CrashExit, so exitedWith() is false for every code.
    if (!run.started) {
        run.err = process.errorString();
        return run;
    }
    if (terminateAfterMs > 0 && !process.waitForFinished(terminateAfterMs))
        process.terminate();
    if (!process.waitForFinished(timeoutMs)) {
        run.timedOut = true;
        process.kill();
        process.waitForFinished();
    }
    run.elapsedMs = clock.elapsed();
    run.exitCode = process.exitCode();
    run.exitStatus = process.exitStatus();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    // Splitting and joining at the same character keeps a final newline: "a\n" becomes "a" and an
    // empty piece, then "a\n" again.
    const QStringList lines = QString::fromLocal8Bit(process.readAllStandardError()).split(QLatin1Char('\n'));
    QStringList kept;
    for (const QString &line : lines) {
        if (!line.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")))
            kept.append(line);
    }
    run.err = kept.join(QLatin1Char('\n'));
    return run;
}
