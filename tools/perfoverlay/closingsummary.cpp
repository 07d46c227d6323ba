/*
 * Turns a finished run's JSON report into the lines that close its summary. text() builds one line
 * from the measured seconds and the wording of reason(), then a second naming the outputs that the
 * options asked for. For a program, reason() also appends the exit status that programEnd() reads.
 * No state is kept and nothing is printed here; the strings go back to the caller.
 */
#include "closingsummary.h"

#include "attachoptions.h"
#include "reportformat.h"
#include "runoptions.h"

#include <QtCore/QJsonArray>
#include <QtCore/QStringList>

#include <cstring>

using namespace ReportFormat;

namespace {

// How a program ended, from the runner's keys: "exited with code 0", "killed by signal 9 (Killed)".
QString programEnd(const QJsonObject &report)
{
    // isDouble() tells a number from a missing key, so an exit code of 0 is still reported. A
    // report holding both keys is described by its signal.
    if (report.value(Key::exitSignal).isDouble()) {
        const int signal = report.value(Key::exitSignal).toInt();
        const char *name = ::strsignal(signal);
        return QStringLiteral("ended by signal %1 (%2)").arg(signal).arg(QString::fromLocal8Bit(name ? name : "unknown"));
    }
    if (report.value(Key::exitCode).isDouble())
        return QStringLiteral("exited with code %1").arg(report.value(Key::exitCode).toInt());
    // With neither key present the result is empty, and reason() then appends nothing.
    return QString();
}

// `path`, or for a program of several windows, the names of every window's file.
QString paths(const QString &path, int windows)
{
    if (path == QLatin1String("-"))
        return QStringLiteral("standard output");
    if (windows <= 1)
        return path;
    // For three windows this gives the path as passed in, "to", and the name pathForWindow() makes
    // for 3.
    return QStringLiteral("%1 to %2").arg(path, AttachOptions::pathForWindow(path, windows));
}

} // namespace

QString ClosingSummary::reason(const QJsonObject &report)
{
    const bool program = report.value(Key::mode).toString() == Mode::program;
    const QString reason = report.value(Key::endReason).toString();
    QString text;
    // The program's quit must be tested before the plain one, which would match it too. A reason
    // not listed passes through in the report's own spelling.
    if (reason == EndReason::frames)
        text = QStringLiteral("ended at its frame limit");
    else if (reason == EndReason::duration)
        text = QStringLiteral("ended at its time limit");
    else if (reason == EndReason::windowClosed)
        text = QStringLiteral("its window was closed");
    else if (reason == EndReason::windowHidden)
        text = QStringLiteral("its window was hidden");
    else if (reason == EndReason::sigint)
        text = QStringLiteral("interrupted (SIGINT, Ctrl+C)");
    else if (reason == EndReason::sigterm)
        text = QStringLiteral("terminated (SIGTERM)");
    else if (reason == EndReason::quit && program)
        text = QStringLiteral("the program quit");
    else if (reason == EndReason::quit)
        text = report.value(Key::exitCode).toInt() > 0 ? QStringLiteral("the scene called Qt.exit(%1)").arg(report.value(Key::exitCode).toInt())
                                                       : QStringLiteral("the scene quit");
    else
        text = reason;
    const QString end = program ? programEnd(report) : QString();
    // After a quit the two parts read as one event, "the program quit and exited with code 0";
    // otherwise as a sequence, "ended at its frame limit; the program then exited with code 0".
    if (!end.isEmpty())
        text += reason == EndReason::quit ? QStringLiteral(" and ") + end : QStringLiteral("; the program then ") + end;
    return text;
}

QString ClosingSummary::text(const QJsonObject &report, const RunOptions &options, bool screenshotWritten)
{
    // A report without a windows array counts as one window, so paths() gives plain file names.
    const int windows = std::max(1, int(report.value(Key::windows).toArray().size()));
    QString text = QStringLiteral("  run          %1 s measured; %2\n")
                           .arg(QString::number(report.value(Key::durationMs).toDouble() / 1000, 'f', 1), reason(report));
    QStringList written;
    if (!options.report.isEmpty())
        written.append(QStringLiteral("report ") + paths(options.report, 1));
    if (!options.log.isEmpty())
        written.append(QStringLiteral("log ") + paths(options.log, windows));
    if (!options.screenshot.isEmpty() && screenshotWritten)
        written.append(QStringLiteral("screenshot ") + paths(options.screenshot, windows));
    if (!options.plot.isEmpty())
        written.append(QStringLiteral("plot ") + paths(options.plot, 1));
    if (!written.isEmpty())
        text += QStringLiteral("  written      ") + written.join(QStringLiteral(", ")) + QLatin1Char('\n');
    return text;
}
