#ifndef PERFOVERLAY_RUNRECORD_H
#define PERFOVERLAY_RUNRECORD_H

#include "batchsummary.h"
#include "sampleview.h"

#include <QtCore/QJsonObject>
#include <QtCore/QLatin1String>
#include <QtCore/QPointF>
#include <QtCore/QString>

#include <vector>

class QIODevice;

// One finished run read back: its JSON report and, when there is one, its per-frame log.
class RunRecord
{
public:
    // Reads `reportPath` and the log: `logPath`, else the one the report names, else none.
    // A log named by the report but moved is looked for beside the report, then given up on
    // with a note (`logNote()`). False with a one-line error for anything unreadable.
    static bool load(const QString &reportPath, const QString &logPath, RunRecord *record, QString *error);

    // Takes a report already in memory; false if `report` is not one, or holds a number out of
    // its range (the error names its key).
    bool setReport(const QJsonObject &report, const QString &name, QString *error);
    // Reads a CSV log; false with an error naming `name` and the line at fault (a field not a
    // number, or out of its range). Of each frame it keeps 8 bytes, or 4 without intervals,
    // and 4 for each stage kept that the log gives (twice that for times not in whole
    // nanoseconds); a stage column with no value costs nothing. Stages summarised but not
    // kept cost nothing a frame: their fields are read again in a second pass over the log
    // (held until the end only where the device cannot go back).
    bool readLog(QIODevice *device, const QString &name, QString *error);

    // The stages a log gives per frame, by index: ReportFormat::Stage names, in the log's order.
    static constexpr int stageCount = 8;
    static QLatin1String stageName(int stage);
    // The index of a stage's log column, -1 for a name that has none (gpu: the render time).
    static int stageIndex(const QString &name);
    // Which stage columns readLog() keeps, a bit per index (all by default), and which it
    // summarises for the noise test as it reads them (none by default); the others are
    // skipped unread.
    void setStagesKept(unsigned stages) { m_stagesKept = stages; }
    void setStagesSummarised(unsigned stages) { m_stagesSummarised = stages; }

    QString name() const { return m_name; }
    const QJsonObject &report() const { return m_report; }
    bool hasLog() const { return m_hasLog; }
    bool hasIntervals() const { return m_hasIntervals; }
    QString logPath() const { return m_logPath; }
    QString logNote() const { return m_logNote; }
    int frameCount() const { return int(m_renderMs.size()); }
    // Every frame's render time in ms, in the log's order; NaN where the measurement failed.
    const FrameColumn &frameRenderMs() const { return m_renderMs; }
    // Every frame's interval in ms; NaN where not recorded (the first frame). Empty for a log
    // without intervals.
    const FrameColumn &frameIntervalMs() const { return m_intervalMs; }
    // Whether the log gave the stage in any frame; every frame's time of it in ms, NaN where the
    // frame had none (empty when the log has none, or the stage was not kept).
    bool hasStage(int stage) const { return m_stagesGiven >> stage & 1; }
    const FrameColumn &frameStageMs(int stage) const { return m_stageMs[stage]; }
    // The last frame's time in ms since the start, and the warm-up's last frame's; NaN when unknown.
    double lastFrameMs() const { return m_lastFrameMs; }
    double warmupEndMs() const { return m_warmupEndMs; }

    int warmupFrames() const;
    // The scene's (or program's) file name, and the timing method that measured (or, in older reports, the
    // one asked for).
    QString scene() const;
    QString method() const;
    QString renderLoop() const;
    // Whether every frame asked for the next. Reports from before the key were all of runs that
    // redrew so.
    bool continuous() const;
    // The frame budget in ms the run was measured against, NaN when the report gives none.
    double budgetMs() const;

    // After the warm-up, measured frames only: what the report's statistics are made of.
    SampleView renderTimes() const;
    SampleView intervals() const;
    SampleView stageTimes(int stage) const;
    // What the noise test takes of a stage's times after the warm-up: as summarised while
    // read, else made from the frames kept.
    BatchSummary stageSummary(int stage) const;
    // CPU samples over the whole run: (ms since start, percent), and those after the warm-up.
    std::vector<QPointF> cpuSamples() const;
    std::vector<double> cpuAfterWarmup() const;
    // The resident set at each CPU sample that gives it: (ms since start, bytes).
    std::vector<QPointF> residentSamples() const;

private:
    // Whether the log is the report's: as many frames, and the same statistics made from them.
    bool checkLog(const QString &reportName, QString *error) const;

    QString m_name;
    QJsonObject m_report;
    bool m_hasLog = false;
    bool m_hasIntervals = false;
    QString m_logPath;
    QString m_logNote;
    FrameColumn m_renderMs;
    FrameColumn m_intervalMs;
    FrameColumn m_stageMs[stageCount];
    BatchSummary m_stageSummaries[stageCount];
    unsigned m_stagesKept = ~0u;
    unsigned m_stagesSummarised = 0;
    unsigned m_stagesGiven = 0;
    unsigned m_stagesSummarisedRead = 0;
    double m_lastFrameMs = 0;
    double m_warmupEndMs = 0;
};

#endif
