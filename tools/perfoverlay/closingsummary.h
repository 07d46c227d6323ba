#ifndef PERFOVERLAY_CLOSINGSUMMARY_H
#define PERFOVERLAY_CLOSINGSUMMARY_H

#include <QtCore/QJsonObject>
#include <QtCore/QString>

struct RunOptions;

// The summary's last lines: how long the run measured, why it ended, and where each output
// went.
class ClosingSummary
{
public:
    // For the report of a run written with `options`; `screenshotWritten` false when the run
    // ended with nothing on screen to grab.
    static QString text(const QJsonObject &report, const RunOptions &options, bool screenshotWritten = true);
    // The report's endReason, and for a program how it ended, in words.
    static QString reason(const QJsonObject &report);
};

#endif
