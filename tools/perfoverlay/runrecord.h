#ifndef PERFOVERLAY_RUNRECORD_H
#define PERFOVERLAY_RUNRECORD_H

#include <QtCore/QJsonObject>
#include <QtCore/QPointF>
#include <QtCore/QString>

#include <vector>

class QIODevice;

// One finished run read back: its JSON report and, when there is one, its per-frame log.
class RunRecord
{
public:
    struct Frame
    {
        int number = 0;
        double elapsedMs = 0;
        double renderMs = 0;   // NaN: the measurement failed
        double intervalMs = 0; // NaN: not recorded (the first frame, or a log without intervals)
    };

    // Reads `reportPath` and the log: `logPath`, else the one the report names, else none.
    // A log named by the report but moved is looked for beside the report, then given up on
    // with a note (`logNote()`). False with a one-line error for anything unreadable.
    static bool load(const QString &reportPath, const QString &logPath, RunRecord *record, QString *error);

    // Takes a report already in memory; false if `report` is not one.
    bool setReport(const QJsonObject &report, const QString &name, QString *error);
    // Reads a CSV log; false with an error naming `name` and the line at fault.
    bool readLog(QIODevice *device, const QString &name, QString *error);

    QString name() const { return m_name; }
    const QJsonObject &report() const { return m_report; }
    bool hasLog() const { return m_hasLog; }
    bool hasIntervals() const { return m_hasIntervals; }
    QString logPath() const { return m_logPath; }
    QString logNote() const { return m_logNote; }
    const std::vector<Frame> &frames() const { return m_frames; }

    int warmupFrames() const;
    // The scene's (or program's) file name, and the timing method that measured (or, in older reports, the
    // one asked for).
    QString scene() const;
    QString method() const;
    QString renderLoop() const;
    // The frame budget in ms the run was measured against, NaN when the report gives none.
    double budgetMs() const;

    // After the warm-up, measured frames only: what the report's statistics are made of.
    std::vector<double> renderTimes() const;
    std::vector<double> intervals() const;
    // CPU samples over the whole run: (ms since start, percent), and those after the warm-up.
    std::vector<QPointF> cpuSamples() const;
    std::vector<double> cpuAfterWarmup() const;

private:
    QString m_name;
    QJsonObject m_report;
    bool m_hasLog = false;
    bool m_hasIntervals = false;
    QString m_logPath;
    QString m_logNote;
    std::vector<Frame> m_frames;
};

#endif
